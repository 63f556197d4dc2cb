/*
 * Runs the session side of an AppleTalk link: it reads the settings, registers a listener's name
 * and steps the connect exchange. Open chooses between a listener, a session link that is open at
 * once, and an outbound request, which it refuses. Idle advances state_, and SessReply hands the
 * wait for a connect reply to the data link. A successful registration records its address in
 * registeredAt_, from which Close later removes the name.
 */
#include "transport/datagram/sessddp.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "base/format/zqprintf.h"
#include "base/text/zqkeyword.h"
#include "platform/netsock.h"
#include "transport/datagram/dlddp.h"
#include "transport/datagram/sessudp.h"
#include "transport/link/qvpconst.h"

namespace {

const tKeyWordList kDDPKeywords[] = {
    {"SERVER", kKWPString, offsetof(tDDPSessSettings, server), 31, 0},
    {"ZONE", kKWPString, offsetof(tDDPSessSettings, zone), 31, 0},
    {"SESSION", kKWShort, offsetof(tDDPSessSettings, session), 0, 0},
    {"", 0, 0, 0, 0},
};

constexpr int kErrNotNamedListener = 1019;
constexpr int kErrDuplicateName = 1045;

// The first byte is the character count and the text follows without needing a NUL.
std::string Text(const uint8_t* counted) {
  return std::string(reinterpret_cast<const char*>(counted + 1), counted[0]);
}

}  // namespace

CSessDDP::~CSessDDP() { (void)Close(); }

// The result is null when link_ is null or of another link type, so callers test it before use.
CDLDDP* CSessDDP::Ddp() const { return dynamic_cast<CDLDDP*>(link_); }

int CSessDDP::Open(tPortIOType, const tCfgRec* cfg, uint32_t answer) {
  settings_ = tDDPSessSettings{};
  if (cfg != nullptr) {
    for (const char* text : {cfg->connection, cfg->settings}) {
      if (text != nullptr) KWStrToStruct(text, kDDPKeywords, &settings_, 0, nullptr);
    }
  }
  // An absent zone becomes the counted text "*": length 1, then the character.
  if (settings_.zone[0] == 0) {
    settings_.zone[0] = 1;
    settings_.zone[1] = '*';
  }
  listening_ = answer != 0;
  registered_ = false;
  CDLDDP* ddp = Ddp();
  if (ddp == nullptr) return kQVPErrLinkFailed;
  int result = 0;
  if (listening_) {
    if (settings_.server[0] != 0) {
      result = SocketRegister(1);
      // Clearing the name makes later SocketRegister calls stop with 1019 instead of trying a name
      // this link does not hold.
      if (result != 0) settings_.server[0] = 0;
    }
    state_ = kOpen;
  } else if (settings_.session != 0) {
    state_ = kOpen;
  } else {
    if (settings_.server[0] != 0) {
      ZQprintf("QVP: Outbound AppleTalk connections not supported under Windows:\n");
    } else {
      ZQprintf("QVP: Outbound AppleTalk connection to unnamed destination:\n");
    }
    ZQprintf("     Connection request was for server '%s' in zone '%s'.\n",
             Text(settings_.server).c_str(), Text(settings_.zone).c_str());
    destination_ = tDDPAddr{};
    return kQVPErrServerNotFound;
  }
  if (trace != 0) ZQprintf("QVP: AppleTalk - Session using socket %02Xh\n", unsigned(ddp->Socket()));
  return result;
}

// Registers or removes the name at an address and updates registered_ only on success. The nested
// call passes flag 0, so the recursion goes one level deep.
int CSessDDP::SocketRegister(int flag) {
  CDLDDP* ddp = Ddp();
  if (!listening_ || settings_.session != 0 || settings_.server[0] == 0) {
    return kErrNotNamedListener;
  }
  // Registering twice on one listener: the name is cleared first.
  if (flag != 0) (void)SocketRegister(0);
  const std::string name = Text(settings_.server);
  // The clearing call before a first registration has nothing to remove, so it prints nothing and
  // its error is turned into 0 below.
  const bool shown = flag != 0 || registered_;
  if (shown) {
    ZQprintf("QVP: AppleTalk - %segistering server '%s' ... ", flag != 0 ? "R" : "Der",
             name.c_str());
  }
  uint8_t record[kDDPNameRecordBytes];
  int err = kWSAEINVAL;
  tDDPAddr at = registeredAt_;
  // Registration takes the link's present address, or a zero one without a socket; removal keeps
  // registeredAt_, since the name is held under that address.
  if (flag != 0) at = ddp != nullptr && ddp->Socket() >= 0 ? ddp->OwnAddress() : tDDPAddr{};
  if (BuildDDPNameRecord({name, "QVServer", "*"}, record)) {
    err = DDPNames().Option(flag != 0 ? kDDPRegisterName : kDDPDeregisterName, record,
                            sizeof record, at);
  }
  if (err == 0) {
    if (shown) ZQprintf("OK\n");
    registered_ = flag != 0;
    registeredAt_ = at;
    return 0;
  }
  if (shown) ZQprintf("ERROR\n");
  // err starts as kWSAEINVAL, so a record that cannot be built is also reported as 1045.
  if (flag != 0 && err == kWSAEINVAL) return kErrDuplicateName;
  if (shown) return TranslateDDPError(err, 1);
  return 0;
}

int CSessDDP::Close() {
  // The test makes a second Close harmless, which matters because the destructor calls Close again
  // after an explicit one.
  if (registered_) (void)SocketRegister(0);
  state_ = kClosed;
  return 0;
}

int CSessDDP::Status(uint32_t* flags, tQVPStatus* record) {
  if (record != nullptr) *record = tQVPStatus{};
  return DgramSessStatus(state_, flags, record);
}

int CSessDDP::Idle() {
  switch (state_) {
    case kSendRequest:
      // The reply comes from the session link the server opens: its host alone is heard.
      if (CDLDDP* ddp = Ddp()) ddp->SetDDPDestination(destination_, tPeerFilter::kHost);
      // The state moves on before the request is sent, so the next Idle waits for the reply even
      // if SessReq returns an error.
      state_ = kWaitReply;
      return SessReq();
    case kWaitReply:
      return DgramReplyStep(*this, &state_);
    default:
      return 0;
  }
}

int CSessDDP::SessReply(int* done, int) {
  *done = 0;
  CDLDDP* ddp = Ddp();
  if (ddp == nullptr) return kQVPErrLinkFailed;
  return ddp->AwaitConnectReply(done, trace,
                                {"QVP: AppleTalk - DDP Packet  SrcAddr=",
                                 "QVP: AppleTalk - client allocated to session %.4X\n"});
}

// A failed allocation gives null rather than an exception, so the caller must test the result.
CSessQVPBase* QVPMakeDDPSession(tPortIOType) { return new (std::nothrow) CSessDDP; }
