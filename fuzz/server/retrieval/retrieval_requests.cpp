// Retrieval restarts (request 66) of a stored message that a logged-in session has open, with
// the part and start the client names, each followed by the engine's retrieval passes: every
// reader a restart reaches (names with the Bcc filter, attachments, form, body blocks, history)
// starts where the request says, or the request is refused. Input: a flag byte (bit 0 the
// object is the message's history, as an open in history mode makes it; bit 1 the session has
// the history right; bit 2 the open was extended; bit 3 the session is a replicating gateway),
// a 16-bit length and that many bytes of the stored message, then request records of 18 bytes:
// the operation, start, part, end position, end part, scan word and direction of request 66
// (little-endian, as the request carries them after the object id).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/storescratch.h"
#include "postoffice/dir/odclient.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "seams/transport/transportseam.h"
#include "server/retrieval/retrctl.h"
#include "server/retrieval/retrstream.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/objtypes.h"
#include "store/retrieve/retrieval.h"

namespace {

constexpr int16_t kObjID = 3;
constexpr size_t kRecord = 18;
constexpr uint32_t kHistoryRight = 0x10000;

int Discard(uint32_t, int16_t, const uint8_t*, int32_t packedLength) {
  return packedLength > kReplyRecordSize ? 1019 : 0;
}
uint32_t SmallPackets(uint32_t) { return 232; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string* input = storescratch::InputFile();
  if (input == nullptr || size < 3 || size > 1 << 16) return 0;
  const uint8_t flags = data[0];
  const size_t length = size_t(data[1]) | size_t(data[2]) << 8;
  if (length > size - 3) return 0;
  fidscratch::Write(*input, data + 3, length);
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
  session.clientBuild = 7000;
  session.packedNames = 1;
  session.loginOptions = kLoginNewerClient;
  session.sessionFlags = (flags & 8) != 0 ? 2 : 0;
  tSessionRec* saved = sgd;
  sgd = &session;

  tOLink link = storescratch::InputLink(kObjMessage);
  tOCB* ocb = nullptr;
  if (ObjOpen(&link, &ocb, fsRead, 0, 0) == 0) {
    if ((flags & 1) != 0) ocb->objType = kObjHistory;
    ocb->access = (flags & 2) != 0 ? 0xFFFFFFFFu : ~kHistoryRight;
    InitOCBRetrieval(ocb, 1);
    ocb->openAttrs = (flags & 4) != 0 ? kRetrExtended : 0;
    ocb->clientObjID = kObjID;
    LinkOpen(ocb);
    for (size_t at = 3 + length; at + kRecord <= size; at += kRecord) {
      tReqData request{};
      request.SetS16(0, kObjID);
      std::memcpy(request.bytes + 2, data + at, kRecord);
      (void)doObjRetrieval(request.bytes, kReqObjRetrieval);
      // Each pass sends at most one piece: bounded by the parts' sizes.
      for (int pass = 0; pass < 400 && storescratch::Queued(session, ocb); ++pass)
        if (engine::DriveRetrievals() != 0) break;
    }
    if (storescratch::Queued(session, ocb)) UnlinkQ(ocb);
    else UnlinkOpen(ocb);
    (void)CloseObj(ocb, kCloseListNone);
  }
  sgd = saved;
  EngineSetReplyProc(nullptr);
  TransportSetPacketSizeProc(nullptr);
  return 0;
}
