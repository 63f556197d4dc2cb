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
#include <cstddef>
#include <cstdint>

#include "fuzz/server/requests/requestsession.h"
#include "protocol/qvprecord.h"
#include "server/requests/filexfer.h"
#include "server/requests/objcopy.h"
#include "server/requests/objdelete.h"
#include "server/requests/objinfo.h"
#include "server/requests/objmove.h"
#include "server/requests/objupdate.h"
#include "store/record/objtypes.h"

namespace {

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
  requestsession::Session session(kTypes, kObjects);
  // The conference and the folder on the desktop, the message in the conference.
  session.Link(1, 0, 0);
  session.Link(2, 0, 1);
  session.Link(3, 1, 0);
  session.Open();

  size_t at = 0;
  uint8_t selector = 0;
  uint8_t record[kQVPRecordSize];
  for (int passes = 0; passes < 200 && requestsession::NextRecord(data, size, &at, &selector,
                                                                  record);
       ++passes) {
    const int16_t code = kCodes[(selector & 15) % 11];
    if ((selector & 0x10) != 0)
      requestsession::PickObject(data, size, &at, kObjects, record,
                                 code == 21 || code == 27 ? 2 : 0);
    if ((selector & 0x20) != 0) requestsession::PickObject(data, size, &at, kObjects, record, 4);
    Serve(code, record);
  }
  return 0;
}
