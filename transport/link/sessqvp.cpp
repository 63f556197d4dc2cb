/*
 * Runs both ends of the connect exchange over a data link. The requesting side calls ISessQVP to
 * bind the link, then SessReq, then SessReply until it sets *connected or returns an error. The
 * answering side is the free function QVPAnswerConnect, which holds no session and works on the
 * link it is given.
 */
#include "transport/link/sessqvp.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/text/zqkeyword.h"
#include "protocol/qvpconvert.h"
#include "protocol/qvprecord.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/qvpconst.h"

int CSessQVP::ISessQVP(CDLinkBase* link) {
  // link_ can end up null here and 0 is still returned; SessReq, RepeatSessReq and SessReply each
  // test it before use.
  link_ = link != nullptr ? link->AsDataLink() : nullptr;
  trace = 0;
  return 0;
}

void CSessQVP::Debug(const char* keywords) {
  if (keywords == nullptr) return;
  static const tKeyWordList kKeywords[] = {{"SLDBG", kKWLong, 0, 0, 0}, {"", 0, 0, 0, 0}};
  KWStrToStruct(keywords, kKeywords, &trace, 0, nullptr);
}

int CSessQVP::SessReq() {
  if (link_ == nullptr) return kQVPErrLinkFailed;
  tConnReq request{};
  const CDLink::tConfig& c = link_->Config();
  request.window = static_cast<uint16_t>(c.window);
  request.packetSize = static_cast<uint16_t>(c.packetSize);
  if ((c.protocol2 & 1) != 0) request.flags |= kConnFlagProtocol2;
  if (c.encrypt != 0) request.flags |= kConnFlagLegacy;
  if (c.newEncrypt != 0) request.flags |= kConnFlagNewKeyExchange;
  request.lookahead = static_cast<uint16_t>(c.lookahead);
  link_->PreConnReq();
  link_->GetConnAddr(request);
  uint8_t record[kQVPRecordSize] = {};
  // Copied only after GetConnAddr has had the request; the rest of the record stays zero.
  std::memcpy(record, &request, sizeof(request));
  return link_->XmitPacket(kQVPConnectCode, -1, record, nullptr, 0, 0, 0);
}

int CSessQVP::RepeatSessReq() {
  if (link_ == nullptr) return kQVPErrLinkFailed;
  // A failed reset returns at once, so no request is queued on a link in its old state.
  if (int err = link_->ResetTxRx(1)) return err;
  return SessReq();
}

int CSessQVP::SessReply(int* connected, int timedOut) {
  *connected = 0;
  if (timedOut != 0) return kQVPErrLinkFailed;
  if (link_ == nullptr) return kQVPErrLinkFailed;
  int code = 0, reply = 0;
  uint8_t record[kQVPRecordSize] = {};
  if (int err = link_->RcvPacket(&code, record, &reply)) return err;
  if (code != kQVPConnectCode) return 0;  // nothing yet, or another record: dropped
  // The request unpacker left the 22-byte reply in wire order.
  QVConvertReply(record, kQVPConnectCode);
  tConnReqReply answer;
  std::memcpy(&answer, record, sizeof(answer));
  // A refusal leaves *connected at 0 and the link's settings unapplied.
  if (answer.error != 0) return answer.error;
  link_->ConnReply(answer, 1, 0, trace);
  *connected = 1;
  return 0;
}

int QVPAnswerConnect(CDLink& link, const tConnReq& request, uint16_t serverVersion, int trace) {
  tConnReq defaults = request;
  char text[96];
  QVPConnReqToCfg(defaults, text, sizeof(text));
  if (trace != 0 && AgentDebug == 0) ZQprintf("Connreq: %s\n", text);
  tConnReqReply answer{};
  QVPGetConnCfg(link, request, answer, serverVersion);
  // Sent from a copy: packing converts the record in place.
  uint8_t record[kQVPRecordSize] = {};
  std::memcpy(record, &answer, sizeof(answer));
  if (int err = link.XmitPacket(kQVPConnectCode, -1, record, nullptr, 0, 1, 0)) return err;
  // The reply has gone out with its own seed; from here the requester's seed is the one applied to
  // this link. A failed send returns earlier and applies nothing.
  answer.seed = request.seed;
  QVPSetConnCfg(link, answer, trace);
  return 0;
}
