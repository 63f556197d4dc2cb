/*
 * Most of these functions come in pairs: the handle version looks up the data link and calls the
 * version that takes the link itself. A handle that gives no data link ends in kQVPErrLinkFailed
 * with the reply untouched. Reading and applying both end in the link's ConnReply, told apart by
 * its second argument.
 */
#include "transport/link/connreqcfg.h"

#include <cstdio>

#include "base/format/zqprintf.h"
#include "transport/link/qvpconst.h"

int32_t AgentDebug = 0;

void QVPConnReqToCfg(tConnReq& request, char* text, size_t room) {
  // Defaults go in before the text check, so the request is completed even when text is null or
  // room is 0.
  if (request.window == 0) request.window = 4;
  if (request.packetSize == 0) request.packetSize = 232;
  if (text == nullptr || room == 0) return;
  std::snprintf(text, room, "SESSION 1 QVPWINSZ %d QVPPKTSZ %d QVP2 %d QVPENCRYPT %d",
                int{request.window}, int{request.packetSize},
                (request.flags & kConnFlagProtocol2) != 0 ? 1 : 0,
                (request.flags & kConnFlagLegacy) != 0 ? 1 : 0);
  if (AgentDebug != 0) ZQprintf("Connreq: %s\n", text);
}

CDLink* QVPDataLink(tLinkCB link) {
  CQVP* qvp = nullptr;
  if (QVPCheckLink(link, &qvp) != tLinkCheck::kValid) return nullptr;
  return qvp->link != nullptr ? qvp->link->AsDataLink() : nullptr;
}

void QVPGetConnCfg(CDLink& link, const tConnReq& request, tConnReqReply& reply,
                   uint16_t serverVersion) {
  reply.flags = request.flags;
  reply.packetSize = request.packetSize;
  reply.window = request.window;
  reply.lookahead = request.lookahead;
  reply.serverVersion = serverVersion;
  link.ConnReply(reply, 0, 0, 0);
}

int QVPGetConnCfg(tLinkCB link, const tConnReq& request, tConnReqReply& reply,
                  uint16_t serverVersion) {
  CDLink* dl = QVPDataLink(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  QVPGetConnCfg(*dl, request, reply, serverVersion);
  return 0;
}

void QVPSetConnCfg(CDLink& link, tConnReqReply& reply, int trace) {
  link.ConnReply(reply, 1, 0, trace);
}

int QVPSetConnCfg(tLinkCB link, tConnReqReply& reply, int trace) {
  CDLink* dl = QVPDataLink(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  QVPSetConnCfg(*dl, reply, trace);
  return 0;
}

void QVPGetConnAddr(CDLink& link, tConnReqReply& reply) {
  // Starts zeroed, so a link that fills in just its seed, as CDLink does, yields address 0 and
  // session 0.
  tConnReq request{};
  link.GetConnAddr(request);
  reply.address = request.address;
  reply.session = request.session;
}

int QVPGetConnAddr(tLinkCB link, tConnReqReply& reply) {
  CDLink* dl = QVPDataLink(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  QVPGetConnAddr(*dl, reply);
  return 0;
}

int SetQVP1Cfg(tLinkCB link) {
  // Zero flags select the 7-byte header and no cipher; ConnReply itself replaces the zero window
  // and packet size.
  tConnReqReply zero{};
  return QVPSetConnCfg(link, zero, 0);
}
