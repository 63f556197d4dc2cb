// Requests that change, move, copy, transfer and describe objects of a logged-in session: field
// updates (9), deletes (11), moves (15), copies (16), links (17), information (19, 20), uploads
// (21), downloads (22), attachments (27) and histories (57), read from their records as the
// handlers read them. Input: records of [request selector][length][length bytes]; the
// selector's low four bits choose the request (modulo 11), the bytes fill the record from its
// start (the rest is zero); with selector bit 4 the record's object id (at 2 for uploads and
// attachments, else at 0) is pointed at one of the session's objects by the next byte, and with
// bit 5 its destination id (at 4) by the byte after. The session starts with a desktop, a
// conference and a folder under it, a message, a file, an access list, a chat and an invitation
// open (their files are not open: what the handlers ask of the store fails as it does for a
// missing object), and no post office is loaded. Every request ends; at the end the session
// holds only objects it started with, each once.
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
#include "server/requests/filexfer.h"
#include "server/requests/objcopy.h"
#include "server/requests/objdelete.h"
#include "server/requests/objinfo.h"
#include "server/requests/objmove.h"
#include "server/requests/objupdate.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/record/objtypes.h"

namespace {

int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}
int Swallow(uint32_t, int16_t, const uint8_t*, int32_t) { return 0; }

constexpr int16_t kCodes[11] = {9, 11, 15, 16, 17, 19, 20, 21, 22, 27, 57};
constexpr int kObjects = 8;
constexpr int32_t kTypes[kObjects] = {kObjDeskTop, kObjConf, kObjFolder, kObjMessage,
                                      kObjFile,    kObjACL,  kObjChat,   kObjInvite};

void Serve(int16_t code, const uint8_t* record) {
  switch (code) {
    case 9: (void)doObjUpdate(record, code); break;
    case 11: (void)doObjDelete(record, code); break;
    case 15: (void)doObjMove(record, code); break;
    case 16: (void)doObjCopy(record, code); break;
    case 17: (void)doObjLink(record, code); break;
    case 19: (void)doGetObjInfo(record, code); break;
    case 20: (void)doPutObjInfo(record, code); break;
    case 21: (void)doUpload(record, code); break;
    case 22: (void)doDownload(record, code); break;
    case 27: (void)doAttach(record, code); break;
    default: (void)doOpenHistory(record, code); break;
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
  session.privs = &privileges;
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
    const int16_t code = kCodes[(selector & 15) % 11];
    const size_t length = data[at + 1];
    at += 2;
    uint8_t record[kQVPRecordSize] = {};
    const size_t take = length < size - at ? length : size - at;
    std::memcpy(record, data + at, take);
    at += take;
    if ((selector & 0x10) != 0 && at < size) {
      const int16_t id = int16_t(10 + data[at++] % (kObjects + 1));
      std::memcpy(record + (code == 21 || code == 27 ? 2 : 0), &id, sizeof id);
    }
    if ((selector & 0x20) != 0 && at < size) {
      const int16_t id = int16_t(10 + data[at++] % (kObjects + 1));
      std::memcpy(record + 4, &id, sizeof id);
    }
    Serve(code, record);
    ++passes;
  }

  // Nothing was left open on the way: what the session holds it started with, each once.
  std::set<tOCB*> held;
  for (tOCB* list : {session.openList, session.ocbQueue}) {
    for (tOCB* ocb = list; ocb != nullptr; ocb = ocb->next) {
      if (started.count(ocb) == 0 || !held.insert(ocb).second) abort();
    }
  }
  while (session.openList != nullptr) (void)CloseOCB(session.openList, kCloseListOpen, 1, 1, 0);
  while (session.ocbQueue != nullptr) (void)CloseOCB(session.ocbQueue, kCloseListQueue, 1, 1, 0);
  sgd = saved;
  EngineSetReplyProc(nullptr);
  return 0;
}
