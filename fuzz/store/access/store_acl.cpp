// Untrusted container files through the access computation and the area changes: the first 8
// bytes choose a user (client ID, group) and an entry index, the rest is opened as a conference's
// "KRInfo"; its access lists are walked (with the container standing in as its own class and
// group folder), and entries are read, inserted and deleted, the recycle list emptied and the
// forms-data room resized, so that every count and area offset of the header meets the code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "fuzz/storescratch.h"
#include "postoffice/dir/odclient.h"
#include "store/access/access.h"
#include "store/access/aclrec.h"
#include "store/area/vardata.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/io/openobj.h"

namespace {

tClientRec gEntry;
_OFR* gRecord = nullptr;

void Session(tAccessSession* session) {
  *session = tAccessSession{};
  session->present = true;
  session->entry = &gEntry;
  session->userCID = gEntry.cid;
  session->clientType = 3;
}

_OFR* Folder(int32_t) { return gRecord; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string* input = storescratch::InputFile();
  if (input == nullptr || size < 8 || size > 1 << 16) return 0;
  std::memset(&gEntry, 0, sizeof gEntry);
  gEntry.kind = 1;
  gEntry.cid = int32_t(ZQGetLE32(data));
  (void)AddPGtoPGList(gEntry.pgList, data[4], 100);
  const int32_t index = int16_t(ZQGetLE16(data + 5));
  const uint8_t choice = data[7];
  fidscratch::Write(*input, data + 8, size - 8);
  tOLink link = storescratch::InputLink(kObjConf);
  tOCB* ocb = nullptr;
  if (ObjOpen(&link, &ocb, fsReadWrite, 0, 0) != 0) return 0;
  gRecord = ocb->ofr;
  SetAccessSessionProc(Session);
  SetAccessGroupFolderProc(Folder);
  (void)SetAccess(nullptr, ocb, choice & 1);
  _OFR* r = ocb->ofr;
  tACLRec entry;
  int32_t at = index;
  (void)StuffACLRec(r, &at, &entry, kMungeRead);
  entry.cid = gEntry.cid;
  at = index;
  if ((choice & 2) != 0) (void)StuffACLRec(r, &at, &entry, kMungeInsert);
  at = index;
  if ((choice & 4) != 0) (void)StuffACLRec(r, &at, &entry, kMungeDelete);
  if ((choice & 8) != 0 && r->Dir()->RecycleCount() != 0) {
    tOLink recycled;
    (void)RecycleItem(r, &recycled, kObjMessage);
  }
  const int64_t room = int64_t(r->Dir()->Area2Size()) + ((choice & 32) != 0 ? 64 : -64);
  if ((choice & 16) != 0 && room >= 0 && room <= 1 << 16) {
    std::vector<uint8_t> bytes(size_t(room) + 1, 0x33);
    tVarData change;
    change.kind = kVarFormsRoom;
    change.delta = (choice & 32) != 0 ? 64 : -64;
    change.length = int32_t(room);
    change.data = bytes.data();
    (void)AccommodateVarData(r, change);
  }
  uint32_t rights = 0;
  (void)CheckACL(ocb, &gEntry, &rights);
  (void)CloseObj(ocb, kCloseListNone);
  SetAccessSessionProc(nullptr);
  SetAccessGroupFolderProc(nullptr);
  gRecord = nullptr;
  return 0;
}
