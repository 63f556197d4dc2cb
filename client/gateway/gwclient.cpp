/*
 * Runs the client side of a gateway session over one link: waits for the link to come up, logs in,
 * passes the peer's replies to the scan and ends with a logout. GatewayOpen makes the control
 * block; its owner then feeds GatewayHandlePacket, calls GatewayIdle regularly until GatewayStatus
 * gives kGWCOver, and frees the block with GatewayClose. Control follows gcb->state: a request
 * sets a waiting state and a reply deadline, replies move the state on, and errors after the
 * connection go through GWShutDown. The scan, the builder and the progress display are reached
 * through gScan, one table shared by all runs.
 */
#include "client/gateway/gwclient.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/time/zqtimezone.h"
#include "client/gateway/gwcb.h"
#include "client/gateway/gwkeyx.h"
#include "protocol/qvprecord.h"
#include "task/zqticks.h"
#include "transport/link/droot.h"
#include "transport/link/loginproof.h"
#include "transport/port/portapi.h"

int gGWClientTrace = 0;
// Replaces the clock behind all deadlines here when set; it must count in the same unit as
// ZQTimer::GetZQTickCount(1), since kGWReplyTicks is added to either.
uint32_t (*gGWClientTicks)() = nullptr;

namespace {

// Each entry may be null and is tested before its call, so a run works with part of the services;
// without openDesktop it logs in and ends.
tGWScanServices gScan;

// Request and reply codes.
constexpr int16_t kLogin = 4;
constexpr int16_t kLogout = 5;
constexpr int16_t kOpen = 7;
constexpr int16_t kObjectData = 8;
constexpr int16_t kUpdate = 9;
constexpr int16_t kDelete = 11;
constexpr int16_t kClose = 12;
constexpr int16_t kDownload = 22;
constexpr int16_t kWarnLogoff = 38;
constexpr int16_t kQuiet = 48;
constexpr int16_t kNewMail = 54;
constexpr int16_t kOpenByIndex = 63;

// The login request's fields.
constexpr int kLoginPasswordAt = 16;
constexpr int kLoginVersionAt = 32;
constexpr int kLoginFlagsAt = 34;
constexpr int kLoginCharsetAt = 36;
constexpr int kLoginMethodAt = 38;
constexpr uint16_t kClientVersion = 6200;
constexpr uint16_t kFlagReturnRun = 0x80;
constexpr uint16_t kFlagGateway = 0x40;
// The login reply's fields.
constexpr int kReplyDesktopAt = 2;
constexpr int kReplyZoneAt = 26;
// The peers that take the challenge method.
constexpr int32_t kChallengeVersion = 7100;
// The text value type of a form field.
constexpr uint16_t kValueText = 122;
// The embedded open reply of an open by parent and index.
constexpr int kEmbeddedAt = 8;

uint16_t U16(const uint8_t* record, int at) { return ZQGetLE16(record + at); }
int16_t S16(const uint8_t* record, int at) { return int16_t(ZQGetLE16(record + at)); }

uint32_t Ticks() {
  return gGWClientTicks != nullptr ? gGWClientTicks() : ZQTimer::GetZQTickCount(1);
}
// The signed difference keeps the test right when the tick counter wraps: with due 0xFFFFFFF0 and
// now 0x10 it is 32, so the deadline has passed. A due of 0 means no deadline.
bool Due(uint32_t due) { return due != 0 && int32_t(Ticks() - due) >= 0; }
uint32_t DueIn(uint32_t ticks) {
  const uint32_t due = Ticks() + ticks;
  // A sum that wraps to exactly 0 would read as no deadline, so it becomes 1, one tick late.
  return due == 0 ? 1 : due;
}

// OPENSSL_cleanse is used because a plain memset of a buffer about to go out of scope may be
// optimized away.
void Wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }

// Copies a length-prefixed string, cut to most characters; null gives an empty one. The target
// needs most + 1 bytes, and bytes after the text keep their old values.
void CopyText(uint8_t* to, const uint8_t* from, uint8_t most) {
  const uint8_t n = from != nullptr ? std::min(from[0], most) : 0;
  to[0] = n;
  if (n != 0) std::memcpy(to + 1, from + 1, n);
}

void Trace(int level, const char* format, const char* text = "") {
  if (gGWClientTrace >= level) ZQprintf(format, text);
}

// The connection's failure by its progress code.
int ConnectFailure(uint16_t progress) {
  switch (progress) {
    case 10:
      return kGWCLineBusy;
    case 11:
      return kGWCNoDialTone;
    case 12:
      return kGWCNoAnswer;
    default:
      return kGWCNoResponse;
  }
}

// Polls the link until it is up, has failed or the run is over. The status text is reported only
// when the state changes; starting from -1 makes the first state count as a change.
int MakeConnection(tGCB* gcb, void (*wait)()) {
  int32_t lastProgress = -1;
  for (;;) {
    int error = QVPIdle(gcb->link);
    if (error != 0) return error;
    uint32_t bits = 0;
    tQVPStatus status;
    error = QVPStatus(gcb->link, &bits, &status);
    if (error != 0) return error;
    if (int32_t(status.state) != lastProgress) {
      lastProgress = int32_t(status.state);
      if (gScan.progress != nullptr) gScan.progress(status.text);
    }
    if ((bits & kQVPStatusUp) != 0) return 0;
    if ((bits & kQVPStatusFailed) != 0) return ConnectFailure(status.state);
    if (gcb->state == kGWCOver) return kGWCLoggedOff;
    if (wait != nullptr) wait();
  }
}

// The challenge's response as an update of the peer's login form (not awaited).
void GWSendAuthData(tGCB* gcb, const char* response) {
  tReqData request = {};
  // The text starts at byte 12, so it is cut to what the record still holds. The size field also
  // counts the two bytes of the value type: 32 characters give 34.
  const size_t n = std::min<size_t>(std::strlen(response), kQVPRecordSize - 12);
  request.SetS16(0, kGWLoginFormID);
  request.SetU16(2, kGWResponseField);
  request.SetU16(8, uint16_t(n + 2));
  ZQPutBE16(request.bytes + 10, kValueText);
  std::memcpy(request.bytes + 12, response, n);
  (void)QVPSend(gcb->link, kUpdate, request.bytes, 0);
  Wipe(request.bytes, sizeof request.bytes);
}

void LoginConnection(tGCB* gcb, const char* response) {
  // The response must go out before the login request, which carries no password under this
  // method. A null response is sent as an empty one.
  if (gcb->loginMethod == kGWLoginMD5) GWSendAuthData(gcb, response != nullptr ? response : "");
  tReqData request = {};
  // The length byte and up to 15 characters take bytes 0 to 15, just below the password field at
  // 16. The record starts zeroed, so a password not copied leaves an empty field.
  CopyText(request.bytes, gcb->userID, 15);
  if (gcb->loginMethod == kGWLoginClassic) CopyText(request.bytes + kLoginPasswordAt, gcb->password, 12);
  request.SetU16(kLoginVersionAt, kClientVersion);
  const uint16_t kind = (gcb->options & kGWOptKind8) != 0 ? 8 : 6;
  // The flags come to 0xC6 normally and 0xC8 with kGWOptKind8.
  request.SetU16(kLoginFlagsAt, uint16_t(kFlagReturnRun | kFlagGateway | kind));
  request.SetU16(kLoginCharsetAt, uint16_t(gcb->loginCharset));
  request.SetU16(kLoginMethodAt, uint16_t(gcb->loginMethod));
  (void)GWMakeServerRequest(gcb, kLogin, request.bytes);
  Wipe(request.bytes, sizeof request.bytes);
  // Must follow GWMakeServerRequest, which sets kGWCWaiting. Leaving kGWCCreated also makes
  // ObjectData ignore any further challenge or key exchange data.
  gcb->state = kGWCLoginSent;
  Trace(2, "GWC: > Login (%s)\n", gcb->loginMethod == kGWLoginMD5 ? "MD5" : "Classic");
}

// The peer's challenge (the login form's field 1006): the response keyed with the user digest.
void Challenge(tGCB* gcb, const uint8_t* reply) {
  char challenge[kGWChallengeMost + 1] = {0};
  if (U16(reply, ObjData::kDataType) == kGWChallengeField) {
    const int32_t part = U16(reply, ObjData::kDataSize) & ObjData::kCountMask;
    const int32_t room = kQVPRecordSize - ObjData::kData - 2;
    // The part is limited by its stated size, by the buffer and by what the record holds after the
    // two bytes skipped before the text. The zeroed buffer has one byte more than
    // kGWChallengeMost, so the text stays terminated.
    const int32_t n = std::min({part, kGWChallengeMost, room});
    if (n > 0) std::memcpy(challenge, reply + ObjData::kData + 2, size_t(n));
  }
  char response[33] = {0};
  if (challenge[0] != 0) {
    uint8_t key[34] = {0};
    MD5User(gcb->userID, gcb->password, key);
    char keyText[34] = {0};
    // MD5User gives the key with a length byte in front, while CRAM_MD5_Compute takes a terminated
    // string; the zeroed keyText supplies the terminator.
    std::memcpy(keyText, key + 1, key[0]);
    CRAM_MD5_Compute(keyText, challenge, response);
    Wipe(key, sizeof key);
    Wipe(keyText, sizeof keyText);
  }
  // The login is sent even when no challenge text was found, then with an empty response, and the
  // peer's login reply decides the outcome.
  LoginConnection(gcb, response);
  Wipe(response, sizeof response);
}

// Tells whether the peer has a session here that should delay the logout. A return run answers
// false, so it is not held waiting for another one.
bool PeerLoggedIn(tGCB* gcb) {
  return (gcb->options & kGWOptReturnRun) == 0 && gScan.peerLoggedIn != nullptr &&
         gScan.peerLoggedIn(gcb);
}

void LogoutConnection(tGCB* gcb) {
  tReqData request = {};
  (void)GWMakeServerRequest(gcb, kLogout, request.bytes);
  // Cleared on sending, not on the reply, so that a later GWShutDown or GatewayClose does not send
  // a second logout. The caller sets the state afterwards, as the request left it at kGWCWaiting.
  gcb->loggedIn = 0;
  Trace(2, "GWC: > Logout\n");
}

void GWLoginReply(tGCB* gcb, const uint8_t* reply) {
  const int result = U16(reply, LoginReply::kResult);
  if (result != 0) {
    // loggedIn is still 0 here, so the run is over at once without a logout. Further down it is 1,
    // and the same call sends a logout first.
    GWShutDown(gcb, result);
    return;
  }
  gcb->loggedIn = 1;
  gcb->desktop = S16(reply, kReplyDesktopAt);
  const int32_t version = U16(reply, LoginReply::kServerBuild);
  // A reply without a build number keeps the version that GatewayOpen took from the link.
  if (version != 0) {
    gcb->serverVersion = version;
    QVPSetServerVersion(gcb->link, version);
  }
  const int8_t zone = int8_t(reply[kReplyZoneAt]);
  // The peer's zone is a signed byte in steps of 900 seconds: -20 is -18000, so a local zone of
  // 3600 gives an offset of 21600.
  gcb->timeOffset = ZQGetTimeZone() - 900 * int32_t(zone);
  CopyText(gcb->serverName, reply + LoginReply::kServerText, 23);
  if (gScan.constructor != nullptr) {
    const int error = gScan.constructor(gcb, reply);
    if (error != 0) {
      GWShutDown(gcb, error);
      return;
    }
    // Set only after the constructor succeeded, so GatewayClose calls the destructor just for a
    // builder that exists.
    gcb->builder = true;
  }
  if (gScan.openDesktop != nullptr) {
    gScan.openDesktop(gcb);
  } else {
    // Nothing to pull.
    GWShutDown(gcb, 0);
  }
}

// Sorts object data by object id: the key, login and session data ids are handled here and do not
// reach the scan, even when they are ignored for the state or options.
void ObjectData(tGCB* gcb, const uint8_t* reply) {
  const int16_t object = S16(reply, ObjData::kObjID);
  if (object == kGWKeyFormID) {
    if (gcb->state != kGWCCreated) return;
    const int error = GWKeyExchangeData(gcb, reply);
    if (error != 0) {
      GWError(gcb, "Key exchange failed");
      GWShutDown(gcb, error);
    }
    return;
  }
  if (object == kGWLoginFormID) {
    if (gcb->loginMethod == kGWLoginMD5 && gcb->state == kGWCCreated) Challenge(gcb, reply);
    return;
  }
  if (object == kGWSessionDataID) {
    if ((gcb->options & kGWOptKind8) != 0 && gScan.sessionData != nullptr) gScan.sessionData(gcb, reply);
    return;
  }
  if (gScan.objectData != nullptr) gScan.objectData(gcb, reply);
}

void OpenByIndex(tGCB* gcb, const uint8_t* reply, int32_t extra) {
  uint8_t embedded[kQVPRecordSize] = {0};
  // The open reply inside starts at byte 8, so the last 8 bytes of the copy stay zero. The outer
  // result then replaces its first two bytes, and the scan can read it like a plain open reply.
  std::memcpy(embedded, reply + kEmbeddedAt, kQVPRecordSize - kEmbeddedAt);
  std::memcpy(embedded, reply, 2);  // the result code
  const int32_t index = S16(reply, 2);
  if (gScan.openReply != nullptr) gScan.openReply(gcb, embedded, index, extra);
}

}  // namespace

void SetGWScanServices(const tGWScanServices& services) { gScan = services; }
const tGWScanServices& GWScanServices() { return gScan; }

int GatewayOpen(tLinkCB link, const uint8_t* userID, const uint8_t* password, int16_t charset,
                tGCB** out, void (*wait)(), uint32_t options) {
  *out = nullptr;
  tGCB* gcb = new (std::nothrow) tGCB();
  if (gcb == nullptr) return kGWCNoMemory;
  CopyText(gcb->userID, userID, 15);
  CopyText(gcb->password, password, 12);
  gcb->link = link;
  gcb->options = options;
  gcb->loginCharset = charset;
  const int error = MakeConnection(gcb, wait);
  if (error != 0) {
    // Nothing is logged in or built yet, so this sends no logout; it ends the messages, wipes the
    // password and frees the block. The caller's pointer stays null.
    GatewayClose(gcb);
    return error;
  }
  gcb->serverVersion = QVPGetServerVersion(link);
  if (gGWClientTrace >= 3) ZQprintf("GWC: QVP says server is version %d\n", int(gcb->serverVersion));
  if ((options & kGWOptReturnRun) != 0) {
    // The peer logged in here and sends no challenge on this link.
    gcb->loginMethod = kGWLoginClassic;
    LoginConnection(gcb, nullptr);
  } else {
    // Whatever the peer's version: the challenge method, never the password in the request.
    gcb->loginMethod = kGWLoginMD5;
    // The next step is the peer's: its challenge leads to the login. Until then GatewayIdle checks
    // this deadline in state kGWCCreated.
    gcb->replyDue = DueIn(kGWReplyTicks);
  }
  gcb->idleDue = DueIn(kGWReplyTicks);
  *out = gcb;
  return 0;
}

// Sends a request and starts its reply deadline. A caller wanting a state other than kGWCWaiting
// must set it after this call. The result is always 0; a missing reply is noticed by GatewayIdle.
int GWMakeServerRequest(tGCB* gcb, int16_t code, const uint8_t* request) {
  gcb->lastRequest = code;
  gcb->replyDue = DueIn(kGWReplyTicks);
  (void)QVPSend(gcb->link, code, request, 0);
  gcb->state = kGWCWaiting;
  return 0;
}

void GatewayIdle(tGCB* gcb) {
  if (gcb == nullptr) return;
  switch (gcb->state) {
    case kGWCOver:
      return;
    case kGWCCreated:
    case kGWCDesktopOpen:
    case kGWCWaiting:
    case kGWCLoginSent:
    case kGWCLogoutSent:
      if (Due(gcb->replyDue)) {
        GWError(gcb, "Reply timeout");
        GWShutDown(gcb, kGWCNoReply);
      }
      return;
    case kGWCHeld:
      // The peer's own session watches its return run's time; the logout follows its end.
      if (!PeerLoggedIn(gcb)) GWShutDown(gcb, gcb->endResult);
      return;
    // The other states await no reply, so an old replyDue has no effect in them and only the
    // peer's silence counts.
    default:
      if (Due(gcb->idleDue)) GWShutDown(gcb, kGWCStopped);
      return;
  }
}

void GatewayHandlePacket(tGCB* gcb, int16_t code, const uint8_t* reply, int32_t extra) {
  if (gcb == nullptr || gcb->state == kGWCOver) return;
  switch (code) {
    case kLogin:
      GWLoginReply(gcb, reply);
      break;
    case kLogout:
      // endResult stays as GWShutDown set it when the logout was sent.
      gcb->state = kGWCOver;
      gcb->replyDue = 0;
      break;
    case kOpen:
      if (gScan.openReply != nullptr) gScan.openReply(gcb, reply, 0, extra);
      break;
    case kObjectData:
      ObjectData(gcb, reply);
      break;
    // Other update replies, such as one to the challenge response, only renew the idle deadline.
    case kUpdate:
      // A refused key exchange ends the run with the peer's reason.
      if (S16(reply, 2) == kGWKeyFormID && S16(reply, 0) != 0) {
        GWError(gcb, "Key exchange refused");
        GWShutDown(gcb, S16(reply, 0));
        return;
      }
      break;
    case kDelete:
      break;
    case kClose:
      if (gScan.closeReply != nullptr) gScan.closeReply(gcb, reply);
      break;
    case kDownload:
      if (gScan.downloadReply != nullptr) gScan.downloadReply(gcb, reply);
      break;
    case kWarnLogoff:
      GWShutDown(gcb, kGWCLoggedOff);
      break;
    case kNewMail:
      Trace(1, "cNewNotify\n");
      break;
    case kOpenByIndex:
      OpenByIndex(gcb, reply, extra);
      break;
    case kQuiet:
      // Returns before the idle deadline is renewed, so a peer sending nothing but these still
      // runs into it; unknown codes are treated alike.
      return;
    default:
      ZQprintf("GWC: Packet not handled %d\n", int(code));
      return;
  }
  gcb->idleDue = DueIn(kGWReplyTicks);
}

int32_t GatewayStatus(const tGCB* gcb, int* result) {
  // A null block reads as a finished run with result 0, so a polling loop ends.
  if (gcb == nullptr) {
    if (result != nullptr) *result = 0;
    return kGWCOver;
  }
  if (result != nullptr) *result = gcb->endResult;
  return gcb->state;
}

void GatewaySetFilters(tGCB* gcb, int32_t sizeLimit) {
  if (gcb != nullptr) gcb->sizeLimit = sizeLimit;
}

// Ends the run in steps. Logged in, it sends a logout and keeps code as the result until the reply
// arrives; otherwise the run is over at once. While the logout is awaited, later codes are ignored
// except kGWCNoReply, which ends the run and replaces the result.
void GWShutDown(tGCB* gcb, int code) {
  if (gcb == nullptr) return;
  if (gcb->state == kGWCLogoutSent) {
    if (code != kGWCNoReply) return;
    gcb->loggedIn = 0;
  } else if (gcb->loggedIn != 0) {
    // Only a run ending without error is held. GatewayIdle calls again with the stored 0 once the
    // peer's session has gone, and then the logout is sent.
    if (code == 0 && PeerLoggedIn(gcb)) {
      gcb->state = kGWCHeld;
      gcb->replyDue = 0;
      gcb->endResult = 0;
      return;
    }
    LogoutConnection(gcb);
    gcb->state = kGWCLogoutSent;
    gcb->endResult = code;
    return;
  }
  gcb->state = kGWCOver;
  gcb->replyDue = 0;
  gcb->endResult = code;
}

void GatewayClose(tGCB* gcb) {
  if (gcb == nullptr) return;
  // Messages are ended before the logout and the builder is destroyed after it, both while the
  // block still exists. The logout sent here is not awaited, and the link itself is not closed.
  if (gScan.endMessages != nullptr) gScan.endMessages(gcb);
  if (gcb->loggedIn != 0) LogoutConnection(gcb);
  if (gcb->builder && gScan.destructor != nullptr) gScan.destructor(gcb);
  Wipe(gcb->password, sizeof gcb->password);
  GWKeyExchangeFree(gcb);
  delete gcb;
}

void GWError(const tGCB* gcb, const char* text) {
  ZQprintf("Gateway[%#s]: %s\n", gcb->serverName, text);
}

tLinkCB GWLink(const tGCB* gcb) { return gcb->link; }
uint32_t GWOptions(const tGCB* gcb) { return gcb->options; }
int32_t GWSizeLimit(const tGCB* gcb) { return gcb->sizeLimit; }
int32_t GWDesktopID(const tGCB* gcb) { return gcb->desktop; }
void GWSetState(tGCB* gcb, int32_t state) { gcb->state = state; }
int32_t GWTimeOffset(const tGCB* gcb) { return gcb->timeOffset; }
int32_t GWLoginMethod(const tGCB* gcb) { return gcb->loginMethod; }
const uint8_t* GWServerName(const tGCB* gcb) { return gcb->serverName; }
