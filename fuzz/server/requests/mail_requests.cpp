// The mail and talk requests of a logged-in session: forwards (24), replies (25), sends (26),
// subscriptions (29), name validations (30, 59), selections from their lists (34), broadcasts
// (39), the system profile record (47), chat operations (58), password changes (33), user lists
// (41), user changes (37) and registrations (50; taken on this link, with registration switched
// off in the system profile), read from their records as the handlers read them. Input: records
// of [request selector][length][length bytes]; the selector's low four bits choose the request
// (modulo 14), the bytes fill the record from its
// start (the rest is zero); with selector bit 4 the record's object id (at 0) is pointed at one
// of the session's objects by the next byte. The session starts with a desktop, a conference
// and a folder under it, a message, a file, an access list, a chat and an invitation open (their
// files are not open: what the handlers ask of the store fails as it does for a missing object),
// and no post office is loaded. The user's profile holds a password and a history, and the
// password rules are on. Every request ends; at the end the session holds only objects it
// started with, each once.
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
#include "postoffice/server/sysprofile.h"
#include "server/login/autoreg.h"
#include "server/login/login.h"
#include "server/login/passwords.h"
#include "server/requests/msgcopy.h"
#include "server/requests/msgreply.h"
#include "server/requests/nameval.h"
#include "server/requests/send.h"
#include "server/requests/talk.h"
#include "server/requests/userlist.h"
#include "server/system/control.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/profile/userprof.h"
#include "store/record/objtypes.h"

namespace {

int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}
int Swallow(uint32_t, int16_t, const uint8_t*, int32_t) { return 0; }

constexpr int kCodeCount = 14;
constexpr int16_t kCodes[kCodeCount] = {24, 25, 26, 29, 30, 59, 39, 47, 58, 33, 50, 41, 34, 37};
constexpr int kObjects = 8;
constexpr int32_t kTypes[kObjects] = {kObjDeskTop, kObjConf, kObjFolder, kObjMessage,
                                      kObjFile,    kObjACL,  kObjChat,   kObjInvite};

void Serve(int16_t code, const uint8_t* record) {
  switch (code) {
    case 24: (void)doForward(record, code); break;
    case 25: (void)doReply(record, code); break;
    case 26: (void)doSend(record, code); break;
    case 29: (void)doSubscribe(record, code); break;
    case 39: (void)doBroadcast(record, code); break;
    case 47: (void)doPutSysProf(record, code); break;
    case 58: (void)doChat(record, code); break;
    case 33: (void)doChgPassword(record, code); break;
    case 50: (void)doAutoReg(record, code); break;
    case 41: (void)doListUsers(record, code); break;
    case 34: (void)doSelect(record, code); break;
    case 37: (void)doChgUser(record, code); break;
    default: (void)doNameVal(record, code); break;
  }
}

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
  privileges.passwordMinLen = 6;
  privileges.passwordMixed = kPwRuleOn;
  privileges.passwordNoReuse = kPwRuleOn;
  session.privs = &privileges;
  tUPShared profile;
  std::memcpy(profile.profile.bytes + kUPLoginPassword, "\x06secret", 7);
  PushPasswordHistory(&profile.profile, reinterpret_cast<const uint8_t*>("\x06secret"));
  session.userProfile = &profile;
  gAllowPlainTextLogin = 1;
  SysProfile.loginFlags = 0;
  tSessionRec* saved = sgd;
  sgd = &session;

  tOCB* objects[kObjects] = {};
  for (int i = 0; i < kObjects; ++i) {
    objects[i] = NewOCB();
    if (objects[i] == nullptr) abort();
    objects[i]->clientObjID = 10 + i;
    objects[i]->objType = kTypes[i];
    objects[i]->access = 0xFFFFFFFFu;
  }
  // The conference and the folder on the desktop, the message in the conference.
  for (int child : {1, 2}) {
    LinkOCB(objects[child], objects[0]);
    objects[child]->itemIndex = child - 1;
  }
  LinkOCB(objects[3], objects[1]);
  objects[3]->itemIndex = 0;
  for (tOCB* object : objects) LinkOpen(object);
  const std::set<tOCB*> started(objects, objects + kObjects);

  size_t at = 0;
  int passes = 0;
  while (at + 2 <= size && passes < 200) {
    const uint8_t selector = data[at];
    const int16_t code = kCodes[(selector & 15) % kCodeCount];
    const size_t length = data[at + 1];
    at += 2;
    uint8_t record[kQVPRecordSize] = {};
    const size_t take = length < size - at ? length : size - at;
    std::memcpy(record, data + at, take);
    at += take;
    if ((selector & 0x10) != 0 && at < size) {
      const int16_t id = int16_t(10 + data[at++] % (kObjects + 1));
      std::memcpy(record, &id, sizeof id);
    }
    Serve(code, record);
    ++passes;
  }

  // Nothing was left open on the way: what the session holds it started with, each once, and
  // the user and directory lists the listings and validations made for the client (one each,
  // no directory cursor kept: no directory is open, so none found several entries).
  std::set<tOCB*> held;
  for (tOCB* list : {session.openList, session.ocbQueue}) {
    for (tOCB* ocb = list; ocb != nullptr; ocb = ocb->next) {
      const bool userList =
          (ocb->objType == kObjUL || ocb->objType == kObjDirList) && ocb->dirCursor == nullptr;
      if ((started.count(ocb) == 0 && !userList) || !held.insert(ocb).second) abort();
    }
  }
  while (session.openList != nullptr) (void)CloseOCB(session.openList, kCloseListOpen, 1, 1, 0);
  while (session.ocbQueue != nullptr) (void)CloseOCB(session.ocbQueue, kCloseListQueue, 1, 1, 0);
  session.userProfile = nullptr;
  sgd = saved;
  EngineSetReplyProc(nullptr);
  return 0;
}
