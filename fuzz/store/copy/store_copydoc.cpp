// Copies untrusted bytes opened as a stored message on a scratch post office: every part the
// copy takes, one at a time, into a new message of 122-byte names (with the copied-name mark
// every other run), then the whole message as a standalone copy with every copy flag, its
// attachments and forwarding chain included. Whatever the header claims, the destination's
// parts must stay as long as its header says, and no copy may read or write outside its bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/storescratch.h"
#include "store/copy/copydoc.h"
#include "store/copy/copyobj.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"

namespace {

bool gMark = false;

void Copy() {
  tOLink link = storescratch::InputLink(kObjMessage);
  tOCB* source = nullptr;
  if (ObjOpen(&link, &source, fsReadWrite, 0, 0) != 0) return;
  source->access = 0xFFFFFFFF;
  tOCB* copy = nullptr;
  int32_t index = -1;
  // An empty standalone message, then each part copied into it.
  if (CopyObject(source, nullptr, &copy, kCopySubject, 0, nullptr, nullptr, &index) == 0) {
    copy->access = 0xFFFFFFFF;
    uint8_t buffer[700];
    for (const int16_t part : {kPartTo, kPartCc, kPartBcc, kPartFwd, kPartX, kPartBody,
                               kPartStyle, kPartDocEd, kPartForm, kPartTh, kPartHis}) {
      (void)CopyDoc(source, copy, part, buffer, sizeof buffer, gMark ? 0x2000u : 0u);
      int64_t size = 0;
      int64_t offset = 0;
      if (ObjVarSize(copy->ofr, &size, &offset) == 0 && smIsOpen(&copy->ofr->data) &&
          size != copy->ofr->data.length) {
        __builtin_trap();
      }
    }
    int32_t position = -1;
    (void)CopyComponent(source, copy, kPartTo, 0, kPartCc, &position);
    (void)KeepOrDestroy(-1, nullptr, &copy, 0);
  }
  copy = nullptr;
  if (CopyObject(source, nullptr, &copy, 0x3FFF & ~0x0800u, 0, nullptr, nullptr, &index) == 0) {
    (void)KeepOrDestroy(-1, nullptr, &copy, 0);
  }
  (void)CloseObj(source, kCloseListNone);
  gMark = !gMark;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string* input = storescratch::InputFile();
  if (input == nullptr || size > 1 << 16) return 0;
  fidscratch::Write(*input, data, size);
  Copy();
  return 0;
}
