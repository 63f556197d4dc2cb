// Opens untrusted bytes as a message with attachments on a scratch post office: its parts
// loaded into memory (with history records appended to the file), every attachment record read,
// found by number and by name and turned into an item, the partial test, an attachment record
// replaced and one deleted, a history record appended in memory, and the message saved; then
// the bytes as a file object whose forks are patched and cut.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/storescratch.h"
#include "store/docs/attach.h"
#include "store/docs/upload.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"

namespace {

void Message() {
  tOLink link = storescratch::InputLink(kObjMessage);
  tOCB* ocb = nullptr;
  if (ObjOpen(&link, &ocb, fsReadWrite, 0, 0) != 0) return;
  if (GetIntoSM(ocb) == 0) {
    const int32_t count = ocb->ofr->Doc()->AttachCount();
    for (int32_t i = 0; i < count && i < 64; ++i) {
      int32_t number = i;
      tAttachFound found;
      tItemRec item;
      (void)GetAttachFID(ocb, &number, nullptr, &found, &item);
      tAttachment record;
      if (StuffAttach(ocb, &number, &record, kAttRead) == 0) AttachRecToItem(record, &item);
    }
    int32_t number = 0;
    tAttachFound found;
    (void)GetAttachFID(ocb, &number, reinterpret_cast<const uint8_t*>("\x05" "notes"), &found, nullptr);
    (void)HasPartialAttachments(ocb);
    (void)CheckBCCList(ocb, 17);
    tAttachment record;
    number = 0;
    if (StuffAttach(ocb, &number, &record, kAttRead) == 0) {
      (void)StuffAttach(ocb, &number, &record, kAttReplace);
      (void)StuffAttach(ocb, &number, &record, kAttDelete);
    }
    (void)AppendHistRec(ocb, 11, nullptr, 1, 3);
  }
  (void)CloseObj(ocb, kCloseListNone);
}

void FileObject() {
  tOLink link = storescratch::InputLink(kObjQVF);
  tOCB* ocb = nullptr;
  if (ObjOpen(&link, &ocb, fsReadWrite, 0, 0) != 0) return;
  const uint8_t patch[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  (void)UpdateFileData(ocb, patch, 8, 0, kPartDF);
  (void)UpdateFileData(ocb, patch, 8, 4, kPartRF);
  (void)DeleteFileData(ocb, -1, 16, kPartRF);
  (void)CloseObj(ocb, kCloseListNone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string* input = storescratch::InputFile();
  if (input == nullptr || size > 1 << 16) return 0;
  const std::string& path = *input;
  fidscratch::Write(path, data, size);
  Message();
  fidscratch::Write(path, data, size);
  FileObject();
  return 0;
}
