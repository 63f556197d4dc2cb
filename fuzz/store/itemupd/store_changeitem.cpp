// Untrusted item changes of a client applied to a folder's item on a scratch post office: each
// change is a control byte (bit 0: the put-object-info request instead of a field update; bits
// 1-2: the view flag -1, 0 or 1; bit 3: the session has the write, icon and approve rights), a
// 16-bit little-endian length and that many bytes of the update request record (the rest zero).
// The field ID is the request's own (at 2) and the item index its index word (at 4), as the
// engine passes them. Names, subjects, list entries and numeric values must be cut or refused,
// never read or written past the request, the item record or the item's document; the other
// session's notices are taken off its queue.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "fuzz/storescratch.h"
#include "postoffice/report/sessreq.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"

namespace {

int Discard(uint32_t, int16_t, const uint8_t*, int32_t) { return 0; }

struct Folder {
  bool ready = false;
  tOLink link;
  int32_t index = -1;
  tItemRec original;
};

// The folder "Box" with one message, made once; every run starts from the message's first record.
Folder* MakeFolder() {
  auto* folder = new Folder;
  tOLink item;
  if (storescratch::NewFolderItem("Msg", kObjMessage, &folder->link, &item, &folder->index,
                                  [](tOCB*) { return 0; }) != 0)
    return folder;
  tOCB* box = nullptr;
  tOLink link = folder->link;
  if (ObjOpen(&link, &box, fsRead, 0, 0) != 0) return folder;
  const bool ok = ReadItem(*box->ofr, uint32_t(folder->index), &folder->original) == 0;
  folder->ready = CloseObj(box, kCloseListNone) == 0 && ok;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder* folder = MakeFolder();
  if (!folder->ready || size > (1 << 16)) return 0;
  EngineSetReplyProc(Discard);
  tSessReqKernel kernel{};
  kernel.wake = [](uint32_t, uint32_t) {};
  SessReqSetKernel(kernel);
  static tSessionRec sessions[2];
  tSessionRec* table[2] = {&sessions[0], &sessions[1]};
  for (int i = 0; i < 2; ++i) {
    sessions[i] = tSessionRec{};
    sessions[i].sessNum = int16_t(i + 1);
    sessions[i].sessionIndex = i;
    sessions[i].state = kSessLoggedIn;
    sessions[i].clientID = uint32_t(100 + i);
    sessions[i].qvpLink = 1;
    sessions[i].clientBuild = 8000;
  }
  Sessions = table;
  MaxSessions = 2;
  sgd = &sessions[0];
  tOLink link = folder->link;
  tOCB* box = nullptr;
  tOCB* other = nullptr;
  if (ObjOpen(&link, &box, fsReadWrite, 0, 0) == 0) {
    link = folder->link;
    sgd = &sessions[1];
    (void)ObjOpen(&link, &other, fsRead, 0, 0);
    sgd = &sessions[0];
    box->item = folder->original;
    if (WriteItem(*box->ofr, uint32_t(folder->index), &folder->original) == 0) {
      std::vector<uint8_t> request(kReplyRecordSize);
      size_t at = 0;
      while (at + 3 <= size) {
        const uint8_t control = data[at];
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) length = size - at;
        if (length > request.size()) length = request.size();
        std::fill(request.begin(), request.end(), 0);
        std::memcpy(request.data(), data + at, length);
        at += length;
        const int32_t kind = (control & 1) != 0 ? kChangePutObjInfo : kChangeFieldUpdate;
        const int32_t view = int32_t((control >> 1) & 3) % 3 - 1;
        box->access = (control & 8) != 0 ? 0x20u | 0x40u | 0x80u : 0u;
        const uint16_t field = ZQGetLE16(request.data() + 2);
        const int32_t index = int16_t(ZQGetLE16(request.data() + 4));
        (void)ChangeItem(index, request.data(), box, kind, field, nullptr, nullptr, view, nullptr,
                         0, nullptr);
        for (tSessionRec& session : sessions)
          while (tTaskMsg* message = TakeTaskMsg(&session)) DisposeTaskMsg(message);
      }
    }
    if (other != nullptr) (void)CloseObj(other, kCloseListNone);
    (void)CloseObj(box, kCloseListNone);
  }
  for (tSessionRec& session : sessions)
    while (tTaskMsg* message = TakeTaskMsg(&session)) DisposeTaskMsg(message);
  sgd = nullptr;
  Sessions = nullptr;
  MaxSessions = 0;
  SessReqSetKernel(tSessReqKernel{});
  EngineSetReplyProc(nullptr);
  return 0;
}
