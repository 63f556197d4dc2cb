// Requests about objects of a logged-in session: opens (7 and 63; an index inside the access-list
// object presses its button), access lists (55), retrieval stops and restarts (66) and priority
// (18), and server control (53) of an administrator, read from their records as the handlers
// read them, each followed by two retrieval passes. Input: records of [request selector][length]
// [length bytes]; the selector's low two bits choose 7, 63, 66 or 18 (with bit 2 also set: 53 for
// 0, 55 for 1), the bytes fill the record from its start (the rest is zero). A control is
// always a forced log-off or an unknown code, the ones that read their argument area and change
// nothing but sessions. The session has a desktop, a message under it, a history, a directory list
// and an access list (read-only) open (their files are not open: what the handlers ask of the store fails as it does for a
// missing object), and no post office is loaded, so that opens that reach the store are refused
// there; an invitation to a chat held in memory (object 20) lets an open reach that chat. Every
// pass ends; beside chats and the invitation, the objects the session started with are all it
// holds at the end.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/format/zqconout.h"
#include "base/mem/zqtaskreport.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "postoffice/privs/privileges.h"
#include "server/system/control.h"
#include "server/requests/objopen.h"
#include "server/retrieval/retrctl.h"
#include "server/retrieval/retrstream.h"
#include "store/chat/chat.h"
#include "store/object/objclose.h"
#include "store/io/openobj.h"
#include "store/record/objtypes.h"

namespace {

int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}
int Swallow(uint32_t, int16_t, const uint8_t*, int32_t) { return 0; }

constexpr int16_t kCodes[4] = {7, 63, 66, 18};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  gPrintfHook = &Quiet;
  ZQTaskSetReporter(&QuietReport);
  // The chats' own closing (the presence list, an invitation's payload) as the server has it.
  static const bool ready = InitOFT(2) == 0 && (InstallChatServices(), true);
  if (!ready) abort();
  EngineSetReplyProc(Swallow);

  // The session's objects: a desktop, a message of it, a history, a directory list and an
  // access list the session may read and open the rules of.
  constexpr int kObjects = 5;
  tOCB objects[kObjects];
  const int32_t types[kObjects] = {kObjDeskTop, kObjMessage, kObjHistory, kObjDirList, kObjACL};
  for (int i = 0; i < kObjects; ++i) {
    objects[i].clientObjID = 10 + i;
    objects[i].objType = types[i];
    objects[i].refCount = 1;
    objects[i].access = i == 4 ? 0x8200u : 0xFFFFFFFFu;
  }
  objects[1].parent = &objects[0];
  objects[1].itemIndex = 0;
  objects[0].refCount = 2;
  tSessionRec session;
  session.qvpLink = 1;
  session.state = kSessLoggedIn;
  session.clientBuild = 7200;
  session.nextServerObjID = 20;
  tPrivileges privileges{};
  privileges.privFlags = kPrivAdmin;
  session.privs = &privileges;
  tSessionRec* saved = sgd;
  sgd = &session;
  for (tOCB& object : objects) LinkOpen(&object);
  // An invitation to a new private chat (its link, then its type, as the inviting session sends
  // them).
  {
    tTaskMsg invitation{};
    tOLink chat;
    MakePrivateChatLink(&chat);
    chat.link.Encode(invitation.data);
    invitation.data[38] = uint8_t(chat.type);
    (void)SendChatInvitation(invitation);
  }

  size_t at = 0;
  int passes = 0;
  while (at + 2 <= size && passes < 200) {
    const int16_t code = (data[at] & 7) == 4   ? kReqControl
                         : (data[at] & 7) == 5 ? kReqOpenACL
                                               : kCodes[data[at] & 3];
    const size_t length = data[at + 1];
    at += 2;
    uint8_t record[kQVPRecordSize] = {};
    const size_t take = length < size - at ? length : size - at;
    std::memcpy(record, data + at, take);
    at += take;
    if (code == 7 || code == 63) {
      int16_t reference = 0;
      std::memcpy(&reference, record + 4, sizeof reference);
      (void)doObjOpen(record, reference, 0, nullptr, code);
    } else if (code == kReqOpenACL) {
      (void)doOpenACL(record, code);
    } else if (code == kReqControl) {
      // A forced log-off, or a code past the known ones.
      const int16_t control = (record[0] & 1) != 0 ? int16_t(kControlForceLogoff) : int16_t(15 + record[1]);
      std::memcpy(record, &control, sizeof control);
      (void)doControl(record, code);
    } else if (code == 66) {
      (void)doObjRetrieval(record, code);
    } else {
      (void)doObjPrio(record, code);
    }
    for (int step = 0; step < 2; ++step) (void)engine::DriveRetrievals();
    ++passes;
  }

  // Chats opened and the invitation are closed; nothing else was opened: the session holds
  // exactly its own objects.
  for (;;) {
    tOCB* chat = nullptr;
    int32_t from = 0;
    for (tOCB* list : {session.openList, session.ocbQueue}) {
      for (tOCB* ocb = list; ocb != nullptr && chat == nullptr; ocb = ocb->next) {
        if (ocb->objType != kObjChat && ocb->objType != kObjInvite) continue;
        chat = ocb;
        from = list == session.openList ? kCloseListOpen : kCloseListQueue;
      }
    }
    if (chat == nullptr) break;
    (void)CloseOCB(chat, from, 1, 1, 0);
  }
  int held = 0;
  for (tOCB* list : {session.openList, session.ocbQueue}) {
    for (tOCB* ocb = list; ocb != nullptr; ocb = ocb->next) {
      if (ocb < &objects[0] || ocb > &objects[kObjects - 1]) abort();
      ++held;
    }
  }
  if (held != kObjects) abort();
  sgd = saved;
  EngineSetReplyProc(nullptr);
  return 0;
}
