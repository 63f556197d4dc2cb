/*
 * Runs the session side of an IPX link, including the search for a server by name. On a client,
 * Open broadcasts a service query and Idle polls for answers, repeating the query when the
 * interval runs out. A matching answer supplies the server's address, after which the session
 * either opens directly or sends a connect request and waits for its reply. A listener instead
 * puts its name into the process registry, and Close takes it out again.
 */
#include "transport/datagram/sessipx.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/format/zqprintf.h"
#include "task/zqticks.h"
#include "transport/datagram/dlipx.h"
#include "transport/datagram/sap.h"
#include "transport/link/qvpconst.h"

namespace {

uint32_t (*gClock)() = nullptr;
// A clock set through QVPSetIPXClock replaces the task tick count; setting null restores it.
uint32_t Now() { return gClock != nullptr ? gClock() : ZQTaskRoughTickCount(0); }

constexpr int kErrNotLoaded = 1074;
constexpr uint16_t kFoundIdent = 57;

std::string Text(const uint8_t* counted) {
  return std::string(reinterpret_cast<const char*>(counted + 1), counted[0]);
}

}  // namespace

void QVPSetIPXClock(uint32_t (*clock)()) { gClock = clock; }

CSessIPX::~CSessIPX() { (void)Close(); }

CDLIPX* CSessIPX::Ipx() const { return dynamic_cast<CDLIPX*>(link_); }

int CSessIPX::Open(tPortIOType, const tCfgRec* cfg, uint32_t answer) {
  ReadDgramSessSettings(cfg, &settings_);
  listening_ = answer != 0;
  CDLIPX* ipx = Ipx();
  if (ipx == nullptr) return kQVPErrLinkFailed;
  int result = 0;
  if (listening_) {
    // A listener without AGENT opens without registering a name. With it, a registration error
    // becomes the result of Open.
    if (settings_.agent != 0) result = SocketRegister(Text(settings_.server).c_str(), 1);
    state_ = kOpen;
  } else if (settings_.session != 0) {
    state_ = kOpen;
  } else {
    tIPXAddr to;
    // The query goes to all nodes on the service socket; without a network setting the network
    // number stays 0.
    std::memset(to.node, 0xFF, sizeof to.node);
    to.socket = kSAPSocket;
    if (settings_.network[0] != 0) {
      to.network = StrToNetwork(Text(settings_.network).c_str());
      if (trace != 0) ZQprintf("IPX: Route to network: %lX\n", static_cast<unsigned long>(to.network));
    }
    ipx->SetIPXDestination(to);
    ipx->Reset();
    // The count is set before the first send because that query is one of the kQueries attempts.
    queriesLeft_ = kQueries;
    if (int err = SendSAP()) return err;
    state_ = kSearching;
  }
  if (trace != 0) ZQprintf("CSessIPX: Using socket %X\n", unsigned(ipx->Socket()));
  return result;
}

int CSessIPX::Close() {
  state_ = kClosed;
  // Removal uses registeredAt_ and needs no data link, so it works even when Ipx() gives null.
  if (registered_) (void)SocketRegister(Text(settings_.server).c_str(), 0);
  return 0;
}

int CSessIPX::SendSAP() {
  // The time is taken before sending, so a failed send also waits a full interval before the next
  // try.
  lastQuery_ = Now();
  uint8_t query[kSAPQueryBytes];
  BuildSAPQuery(kSAPServerType, query);
  return Ipx()->SendPacket(query, sizeof query);
}

// Takes at most one packet per call and returns 1 once the destination has been switched to the
// server. No packet, a receive error and an answer without the name all return 0, leaving the
// search running.
int CSessIPX::SAPReply() {
  CDLIPX* ipx = Ipx();
  uint8_t* packet = nullptr;
  uint32_t length = 0;
  if (ipx->GetPacket(&packet, &length) != 0 || packet == nullptr) return 0;
  tSAPEntry found;
  const bool match = FindSAPServer(packet, length, Text(settings_.server).c_str(), &found);
  // found holds a copy of the entry, so the buffer can be released before it is used; this covers
  // the unmatched case too.
  ipx->RlsBuf(packet);
  if (!match) return 0;
  if (trace != 0) ZQprintf("SAP: %d Name=%s\n", int(kSAPGeneralResponse), found.name);
  tIPXAddr to;
  to.network = found.network;
  std::memcpy(to.node, found.node, sizeof to.node);
  to.socket = found.socket;
  ipx->SetIdentWord(kFoundIdent);
  // The connect reply comes from the session link the server opens: its host alone is heard.
  ipx->SetIPXDestination(to, tPeerFilter::kHost);
  ipx->Reset();
  return 1;
}

int CSessIPX::Idle() {
  switch (state_) {
    case kSearching:
      // Replies are read before the timer is checked, so an answer already waiting wins over an
      // expired interval.
      if (SAPReply() != 0) {
        // With AGENT set, finding the server is enough and no connect request is sent.
        if (settings_.agent != 0) {
          state_ = kOpen;
          return 0;
        }
        state_ = kWaitReply;
        return SessReq();
      }
      // Unsigned subtraction survives a wrap of the tick count: from FFFFFFF0h to 10h is 20h, or
      // 32 ticks.
      if (Now() - lastQuery_ > kQueryTicks) {
        // If kQueries were 3, Open would send the first query, two expiries would repeat it, and
        // the third would end the search.
        if (--queriesLeft_ <= 0) return kQVPErrServerNotFound;
        return SendSAP();
      }
      return 0;
    case kWaitReply:
      return DgramReplyStep(*this, &state_);
    default:
      return 0;
  }
}

int CSessIPX::SessReply(int* done, int) {
  *done = 0;
  CDLIPX* ipx = Ipx();
  if (ipx == nullptr) return kQVPErrLinkFailed;
  return ipx->AwaitConnectReply(
      done, trace, {"CSessIPX: IPX Packet  SrcAddr=", "QVP: IPX client Allocated to session %.4X\n"});
}

int CSessIPX::SocketRegister(const char* name, int flag) {
  CDLIPX* ipx = Ipx();
  // Only registration needs a live socket, because it must read the link's own address.
  if (flag != 0 && (ipx == nullptr || ipx->Socket() < 0)) {
    if (trace != 0) ZQprintf("QV/IPX: Could not get local address of socket.\n");
    return kErrNotLoaded;
  }
  if (trace != 0) {
    ZQprintf("QVP: IPX - %segistering server '%s' ...", flag != 0 ? "R" : "Der", name);
  }
  const tIPXAddr own = flag != 0 ? ipx->OwnAddress() : registeredAt_;
  const int err = flag != 0 ? IPXNames().Register(name, own) : IPXNames().Deregister(name, own);
  if (err != 0) {
    if (trace != 0) ZQprintf(" ERROR\n");
    return kErrNotLoaded;
  }
  if (trace != 0) ZQprintf(" OK\n");
  // Both fields change only after the registry accepts, so a failed removal leaves the name marked
  // as registered.
  registered_ = flag != 0;
  registeredAt_ = own;
  return 0;
}

int CSessIPX::Status(uint32_t* flags, tQVPStatus* record) {
  return DgramSessStatus(state_, flags, record);
}

CSessQVPBase* QVPMakeIPXSession(tPortIOType) { return new (std::nothrow) CSessIPX; }
