// Opens untrusted bytes as stored objects on a scratch post office: as a container (its header
// checks and every item record), a message (its header, its parts read wherever they are, a
// save of its data buffer against what the header records) and a file object, then closes them;
// then as the undo journal of an interrupted change beside a message that the open undoes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto/zqcrc.h"
#include "fuzz/storescratch.h"
#include "store/object/objclose.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/object/objopen.h"
#include "store/io/openobj.h"

namespace {

void OpenAndWalk(uint16_t type) {
  tOLink link = storescratch::InputLink(type);
  tOCB* ocb = nullptr;
  if (ObjOpen(&link, &ocb, fsReadWrite, 0, 0) != 0) return;
  _OFR* r = ocb->ofr;
  if (ObjHasProp(link.type, kPropContainer)) {
    const uint32_t count = r->Dir()->FolderCount() + r->Dir()->DocCount();
    tItemRec item;
    for (uint32_t i = 0; i < count && i < 64; ++i) (void)ReadNextItem(*r, i, &item);
  } else if (ObjHasProp(link.type, kPropDocument)) {
    uint8_t piece[256];
    for (int16_t part : {kPartTo, kPartBody, kPartAtt, kPartForm, kPartHis, kPartDocEd})
      (void)ReadDoc(r, link.type, part, 0, sizeof piece, piece);
    // An edit of the parts in memory, saved: the buffer holds what the file holds, which may
    // disagree with what the header records.
    int64_t size = 0;
    const int32_t fileSize = r->file->Size();
    if (r->file->LastError() == 0 && fileSize > int32_t(kDocHeaderSize)) size = fileSize - kDocHeaderSize;
    if (smOpen(int32_t(size), int32_t(size), &r->data, 0) == 0) {
      (void)ObjRead(r, int32_t(kDocHeaderSize), int32_t(size), smBytes(&r->data));
      r->dataEditor = ocb;
      r->dirty = 1;
    }
  }
  (void)CloseObj(ocb, kCloseListNone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string* input = storescratch::InputFile();
  if (input == nullptr || size > 1 << 16) return 0;
  const std::string& path = *input;
  for (uint16_t type : {uint16_t(kObjFolder), uint16_t(kObjMessage), uint16_t(kObjQVF)}) {
    fidscratch::Write(path, data, size);
    OpenAndWalk(type);
  }
  // The input as the undo journal of an interrupted change (its check added, so that the
  // fuzzer reaches the ranges) beside a message file: the open puts its ranges back.
  std::vector<uint8_t> journal(data, data + size);
  const uint32_t crc = CalcCRC32Long(journal.data(), uint32_t(journal.size()));
  for (int shift = 0; shift < 32; shift += 8) journal.push_back(uint8_t(crc >> shift));
  const std::vector<uint8_t> file(2048, 0x5A);
  fidscratch::Write(path, file.data(), file.size());
  fidscratch::Write(path + ".$UN", journal.data(), journal.size());
  ForgetKnownObjJournals();  // put there behind the store's back, as a killed process leaves it
  OpenAndWalk(kObjMessage);
  std::error_code ec;
  std::filesystem::remove(path + ".$UN", ec);
  return 0;
}
