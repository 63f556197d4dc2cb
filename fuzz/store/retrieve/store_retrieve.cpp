// Retrieves untrusted bytes as a message to a client on a scratch post office: every part the
// idle passes send (envelope, subject, runs of names with the Bcc filter, attachments, form
// chunks and fields, body, history) for a newer client with small packets, an older client
// with plain names and form fields, and a gateway session's gateway order; then the bytes as an
// update request's session data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/storescratch.h"
#include "postoffice/dir/odclient.h"
#include "seams/server/engineseam.h"
#include "seams/transport/transportseam.h"
#include "server/retrieval/retrstream.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/retrieval.h"

namespace {

int Discard(uint32_t, int16_t, const uint8_t*, int32_t packedLength) {
  return packedLength > kReplyRecordSize ? 1019 : 0;
}
uint32_t SmallPackets(uint32_t) { return 232; }

void Retrieve(tSessionRec* session, uint16_t options, int32_t firstPart) {
  tOLink link = storescratch::InputLink(kObjMessage);
  tOCB* ocb = nullptr;
  if (ObjOpen(&link, &ocb, fsRead, 0, 0) != 0) return;
  ocb->openOptions[0] = options;
  InitOCBRetrieval(ocb, 1);
  // As the open queues a document: its form data first.
  ocb->curPart = firstPart != 0 ? firstPart : kPartForm;
  ocb->clientObjID = 3;
  LinkQ(ocb);
  // Each pass sends at most one piece (a name run, a chunk): bounded by the parts' sizes.
  for (int32_t pass = 0; pass < 5000 && session->ocbQueue != nullptr; ++pass)
    if (engine::DriveRetrievals() != 0) break;
  if (session->ocbQueue == ocb) UnlinkQ(ocb);
  else UnlinkOpen(ocb);
  (void)CloseObj(ocb, kCloseListNone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string* input = storescratch::InputFile();
  if (input == nullptr || size > 1 << 16) return 0;
  fidscratch::Write(*input, data, size);
  EngineSetReplyProc(&Discard);
  TransportSetPacketSizeProc(&SmallPackets);
  static tClientRec user{};
  user.cid = 17;
  user.homeVolume = 1;
  user.homeFolder = 0xD001;
  tSessionRec session;
  session.state = kSessLoggedIn;
  session.qvpLink = 1;
  session.clientID = 17;
  session.userRec = &user;
  sgd = &session;
  session.clientBuild = 7000;
  session.packedNames = 1;
  session.loginOptions = kLoginNewerClient;
  Retrieve(&session, 0, 0);
  session.clientBuild = 1600;
  session.packedNames = 0;
  session.loginOptions = 0;
  Retrieve(&session, 0, kPartHis);
  session.clientBuild = 2200;
  session.gatewaySession = 1;
  Retrieve(&session, kOpenOptGateway, 0);
  (void)UpdateSessionData(data, int32_t(size));
  sgd = nullptr;
  EngineSetReplyProc(nullptr);
  TransportSetPacketSizeProc(nullptr);
  return 0;
}
