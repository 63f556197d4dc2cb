/*
 * Carries a datagram session from Open to its open state, one step per Idle call. Open reads the
 * settings and either declares the session open or arms the client exchange. Idle then sends the
 * request once and passes incoming datagrams through SessReply until one is accepted as the reply.
 * The settings reader, reply step and status helper are free functions that take their state as
 * arguments, so another datagram session class can use them.
 */
#include "transport/datagram/sessudp.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/text/zqkeyword.h"
#include "protocol/qvpconvert.h"
#include "transport/link/qvpcheck.h"
#include "transport/link/qvpconst.h"
#include "transport/datagram/dludp.h"

namespace {

const tKeyWordList kSessKeywords[] = {
    {"SERVER", kKWPString, offsetof(tDgramSessSettings, server), 31, 0},
    {"NETWORK", kKWPString, offsetof(tDgramSessSettings, network), 31, 0},
    {"AGENT", kKWShort, offsetof(tDgramSessSettings, agent), 0, 0},
    {"SESSION", kKWShort, offsetof(tDgramSessSettings, session), 0, 0},
    {"", 0, 0, 0, 0},
};

}  // namespace

void ReadDgramSessSettings(const tCfgRec* cfg, tDgramSessSettings* settings) {
  *settings = tDgramSessSettings{};
  if (cfg == nullptr) return;
  // Both texts fill the same struct, the connection text first; either may be null.
  for (const char* text : {cfg->connection, cfg->settings}) {
    if (text != nullptr) KWStrToStruct(text, kSessKeywords, settings, 0, nullptr);
  }
}

bool ReadConnectReply(const uint8_t* datagram, uint32_t length, tConnReqReply* reply) {
  constexpr uint32_t kHeader = 7;
  if (datagram == nullptr || length < kHeader || datagram[3] != kQVPConnectCode) return false;
  uint32_t payload = datagram[6];
  // The length byte must fit what arrived: a payload of 20 needs a datagram of at least 27 bytes.
  if (payload > length - kHeader) return false;
  uint8_t packet[kHeader + 255];
  std::memcpy(packet, datagram, kHeader + payload);
  const uint16_t sent = uint16_t((packet[4] << 8) | packet[5]);
  // The check is computed with its own two bytes as zero, so they are saved and cleared in the
  // copy first.
  packet[4] = packet[5] = 0;
  if (CalcCS(packet, kHeader + payload) != sent) return false;
  uint8_t record[sizeof(tConnReqReply)] = {};
  // A short payload leaves the rest of the record zero and a long one is cut, so reply is written
  // whole, and only after the checks pass.
  std::memcpy(record, packet + kHeader, payload < sizeof record ? payload : sizeof record);
  QVConvertReply(record, kQVPConnectCode);
  std::memcpy(reply, record, sizeof record);
  return true;
}

CDLUDP* CSessUDP::Udp() const { return dynamic_cast<CDLUDP*>(link_); }

int CSessUDP::Open(tPortIOType, const tCfgRec* cfg, uint32_t answer) {
  ReadDgramSessSettings(cfg, &settings_);
  listening_ = answer != 0;
  CDLUDP* udp = Udp();
  if (udp == nullptr) return kQVPErrLinkFailed;
  if (listening_ || settings_.session != 0) {
    state_ = kOpen;
  } else {
    udp->Reset();
    state_ = kSendRequest;
  }
  if (trace != 0) ZQprintf("CSessUDP: Using socket %X\n", unsigned(udp->Socket()));
  return 0;
}

int CSessUDP::Idle() {
  switch (state_) {
    case kSendRequest:
      if (settings_.agent != 0) {
        state_ = kOpen;
        return 0;
      }
      // The state moves before the send, so the request goes out once even if SessReq returns an
      // error.
      state_ = kWaitReply;
      return SessReq();
    case kWaitReply:
      return DgramReplyStep(*this, &state_);
    default:
      return 0;
  }
}

int CSessUDP::SessReply(int* done, int) {
  *done = 0;
  CDLUDP* udp = Udp();
  if (udp == nullptr) return kQVPErrLinkFailed;
  return udp->AwaitConnectReply(
      done, trace, {nullptr, "QVP: UDP client allocated to session %.4X\n"});
}

int DgramReplyStep(CSessQVP& session, int* state) {
  int done = 0;
  const int err = session.SessReply(&done, 0);
  if (done != 0) *state = CSessUDP::kOpen;
  return err;
}

int DgramSessStatus(int state, uint32_t* flags, tQVPStatus* record) {
  if (flags != nullptr) *flags = state == CSessUDP::kOpen ? kQVPStatusUp : 0;
  if (record != nullptr) {
    record->state = uint16_t(state);
    record->text[0] = 0;
  }
  return 0;
}

int CSessUDP::Status(uint32_t* flags, tQVPStatus* record) {
  return DgramSessStatus(state_, flags, record);
}

CSessQVPBase* QVPMakeUDPSession(tPortIOType) { return new (std::nothrow) CSessUDP; }
