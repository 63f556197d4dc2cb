// The transaction layer's readers of what an extension answers: statuses, part ids, part
// lengths of any value (negative, past the room) and part bytes, fed from the input to a login's
// authentication, a directory look-up, a rule helper's polls, the persistent transactions'
// polls, a statistics event and a hit list's results streamed to a session (its hits then read
// back, located and given a client's part); and the helper table read from the input as form
// data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/text/zqstring.h"
#include "extensions/host/dbhost.h"
#include "extensions/trans/dbhelper.h"
#include "extensions/trans/dbhitlist.h"
#include "extensions/trans/dbserver.h"
#include "extensions/trans/dbtrans.h"
#include "postoffice/dir/odclient.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/record/container.h"

namespace {

const uint8_t* gAt = nullptr;
size_t gLeft = 0;
uint32_t gTicks = 0;

template <typename T>
T Take() {
  T value{};
  const size_t n = gLeft < sizeof value ? gLeft : sizeof value;
  std::memcpy(&value, gAt, n);
  gAt += n;
  gLeft -= n;
  return value;
}

// An extension whose every answer comes from the input; once the input is used up it is done.
void FromInput(tDBParamBlock* block) {
  ++gTicks;
  block->rc = gLeft == 0 ? 0 : int16_t(Take<uint8_t>() == 0xFF ? Take<int16_t>() : 0);
  switch (block->selector) {
    case kDBSelNewTrans:
      block->transID = Take<uint32_t>() | 1;
      return;
    case kDBSelGetStatus:
      block->area.status.availCode = 1;
      block->area.status.transFlags = Take<int16_t>();
      block->area.status.kind = Take<int16_t>();
      return;
    case kDBSelObjAvail:
      block->area.avail.status = gLeft == 0 ? kDBStatusDone : Take<uint8_t>() % 7;
      block->area.avail.followUpID = Take<int32_t>();
      return;
    case kDBSelNextPart: {
      tDBObjectGetNextPart& next = block->area.next;
      next.partID = Take<int16_t>();
      const int32_t length = Take<int32_t>();
      next.last = Take<int16_t>();
      next.index = Take<int32_t>();
      // The bytes the extension writes stay within the room it was given.
      size_t n = next.length > 0 ? size_t(next.length) : 0;
      if (n > gLeft) n = gLeft;
      std::memcpy(next.buffer, gAt, n);
      gAt += n;
      gLeft -= n;
      next.length = length;
      return;
    }
    case kDBSelHitInfo: {
      // A length byte of any value: the text area holds 200 characters at most.
      uint8_t* text = block->area.hitInfo.text;
      text[0] = Take<uint8_t>();
      std::memset(text + 1, 'w', 200);
      return;
    }
    case kDBSelPathComp:
      block->area.pathComp.length = Take<int32_t>();
      return;
    default:
      return;
  }
}

void FreeHitList(tOCB* ocb) {
  DBEndHitList(ocb);
  UnlinkQ(ocb);
  UnlinkOpen(ocb);
  FreeOCB(ocb);
}

// A hit list of the session: its results until done (at most 8 passes), then its hits.
void HitList(tSessionRec* session) {
  tOCB* list = nullptr;
  if (DBStartHitListFor(&DBExtensions[1], 8100, 0, Take<uint32_t>() | 1, 0, nullptr, &list) != 0 ||
      list == nullptr)
    return;
  for (int pass = 0; pass < 8; ++pass) {
    bool done = false, idle = false, quiet = false;
    tOCB* at = list;
    const int error = DBSendHitPart(&at, &done, &idle, &quiet);
    if (at == nullptr) {
      list = nullptr;
      break;
    }
    if (error != 0 || done) break;
  }
  if (list != nullptr) {
    const int32_t index = Take<int16_t>();
    tItemRec item;
    (void)DBGetHitItem(list, index, &item);
    uint32_t rights = 0;
    (void)DBGetObjRights(list, index, &rights);
    uint8_t text[256] = {0};
    text[0] = Take<uint8_t>() % 201;
    DBAppendWhereStr(list, index, text);
    uint8_t path[512];
    (void)DBGetPathComp(list, index, path, int32_t(Take<uint16_t>() % sizeof path));
    const int16_t part = Take<int16_t>();
    const int16_t mode = int16_t(Take<uint8_t>() & 1);
    const int16_t last = int16_t(Take<uint8_t>() & 1);
    const int32_t length = int32_t(gLeft < 64 ? gLeft : 64);
    (void)DBPassPartToExtension(list, mode, part, gAt, length, index, last);
    (void)DBOpenUID(list, index);
  }
  // The list if it is nowhere else, and every list the session holds now (follow-ups and
  // reopened hits included).
  bool queued = false;
  for (tOCB* at = session->ocbQueue; at != nullptr; at = at->next) queued = queued || at == list;
  if (list != nullptr && !queued) FreeHitList(list);
  while (session->ocbQueue != nullptr) FreeHitList(session->ocbQueue);
  while (session->openList != nullptr) FreeHitList(session->openList);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    DBResetForTests();
    CtoPstrcpy(DBExtensions[1].name, "Fuzz.DLL");
    DBExtensions[1].entry = FromInput;
    DBExtensions[1].flags = kDBFlagAuthenticator;
    NDBExtensions = 2;
    gDBTickProc = [] { return gTicks; };
    gDBYieldProc = [] {};
    gDBSessionCurrentProc = [] { return true; };
    gDBCloseObjectProc = FreeHitList;
    EngineSetReplyProc([](uint32_t, int16_t, const uint8_t*, int32_t) { return 0; });
    ready = true;
  }
  gAt = data;
  gLeft = size;
  DBClearStats();
  (void)LoadFormHelpers(data, int32_t(size));
  uint8_t user[8], password[8], name[8];
  CtoPstrcpy(user, "demo");
  CtoPstrcpy(password, "pw");
  CtoPstrcpy(name, "Fuzz");
  (void)DBGetAuthentication(0, data, int32_t(size), user, password);
  tDBDirRCB rcb;
  if (DBBeginDirTrans(&rcb, name, name) == 0) {
    for (int records = 0; records < 8 && rcb.transID != 0; ++records) {
      int16_t match = 0;
      tClientRec record;
      if (DBGetNextDirRec(&rcb, &match, &record) != 0 || match == 0) break;
    }
    DBEndDirTrans(&rcb);
  }
  (void)DBRunHelperTrans(nullptr, 300, 0, name);
  (void)DBOpenFacelessTrans(&DBExtensions[1], kDBTransPersistent, -8000, 0, nullptr);
  (void)DBForEachPersistentTrans(0, nullptr);
  DBSubscribersStatsEvent(1, reinterpret_cast<const char*>(data), uint32_t(size), 0);
  tSessionRec session;
  session.qvpLink = 1;
  session.clientBuild = 7200;
  sgd = &session;
  HitList(&session);
  sgd = nullptr;
  (void)DBForEachPersistentTrans(2, nullptr);
  DBEndStatsSubscribers();
  return 0;
}
