// Requests that create, add to and close objects of a logged-in session: creates (13), inserts
// (10), object data (8), closes (12) and the user-record requests (64, 65), read from
// their records as the handlers read them. Input: records of [request selector][length][length
// bytes]; the selector's low three bits choose 13, 10, 8, 12, 64 or 65 (6 and 7: 13 again), the
// bytes fill the record from its start (the rest is zero); with selector bit 3 the record's
// object id (its container id for a create) is pointed at one of the session's objects by the
// next byte. The session starts with a desktop, a conference under it, a message, a file and a
// search open (their files are not open: what the handlers ask of the store fails as it does
// for a missing object), and no post office is loaded, so that creates that reach the store are
// refused there. Every request ends; at the end the session holds only objects it started with,
// each once.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>

#include "base/format/zqconout.h"
#include "base/mem/zqtaskreport.h"
#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/objcreate.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/record/objtypes.h"

namespace {

int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}
int Swallow(uint32_t, int16_t, const uint8_t*, int32_t) { return 0; }

constexpr int16_t kCodes[8] = {13, 10, 8, 12, 64, 65, 13, 13};
constexpr int kObjects = 5;
constexpr int32_t kTypes[kObjects] = {kObjDeskTop, kObjConf, kObjMessage, kObjFile, kObjSearch};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  gPrintfHook = &Quiet;
  ZQTaskSetReporter(&QuietReport);
  static const bool ready = InitOFT(2) == 0;
  if (!ready) abort();
  EngineSetReplyProc(Swallow);

  tSessionRec session;
  session.qvpLink = 1;
  session.state = kSessLoggedIn;
  session.clientBuild = 7200;
  session.nextServerObjID = 20;
  tPrivileges privileges{};
  privileges.privFlags = 0xFFFFFFFFu;
  privileges.privFlags2 = 0xFFFFFFFFu;
  session.privs = &privileges;
  tSessionRec* saved = sgd;
  sgd = &session;

  // The session's objects: a desktop, a conference and a message under it, a file and a search.
  tOCB* objects[kObjects] = {};
  for (int i = 0; i < kObjects; ++i) {
    objects[i] = NewOCB();
    if (objects[i] == nullptr) abort();
    objects[i]->clientObjID = 10 + i;
    objects[i]->objType = kTypes[i];
    objects[i]->access = 0xFFFFFFFFu;
  }
  LinkOCB(objects[1], objects[0]);
  objects[1]->itemIndex = 0;
  LinkOCB(objects[2], objects[1]);
  objects[2]->itemIndex = 0;
  for (tOCB* object : objects) LinkOpen(object);
  const std::set<tOCB*> started(objects, objects + kObjects);

  size_t at = 0;
  int passes = 0;
  while (at + 2 <= size && passes < 200) {
    const uint8_t selector = data[at];
    const int16_t code = kCodes[selector & 7];
    const size_t length = data[at + 1];
    at += 2;
    uint8_t record[kQVPRecordSize] = {};
    const size_t take = length < size - at ? length : size - at;
    std::memcpy(record, data + at, take);
    at += take;
    if ((selector & 8) != 0 && at < size) {
      const int16_t id = int16_t(10 + data[at++] % (kObjects + 1));
      std::memcpy(record + (code == 13 ? 46 : 0), &id, sizeof id);
    }
    switch (code) {
      case 13: (void)doObjCreate(record, code); break;
      case 10: case 8: (void)doObjInsert(record, code); break;
      case 12: (void)doObjClose(record, code); break;
      case 64: (void)doObjOpenBySpec(record, code); break;
      default: (void)doObjDelBySpec(record, code); break;
    }
    ++passes;
  }

  // Nothing was opened on the way: what the session holds it started with, each once.
  std::set<tOCB*> held;
  for (tOCB* list : {session.openList, session.ocbQueue}) {
    for (tOCB* ocb = list; ocb != nullptr; ocb = ocb->next) {
      if (started.count(ocb) == 0 || !held.insert(ocb).second) abort();
    }
  }
  // Closed from the leaves up, as the session's end closes them.
  while (session.openList != nullptr) (void)CloseOCB(session.openList, kCloseListOpen, 1, 1, 0);
  while (session.ocbQueue != nullptr) (void)CloseOCB(session.ocbQueue, kCloseListQueue, 1, 1, 0);
  sgd = saved;
  EngineSetReplyProc(nullptr);
  return 0;
}
