// The server's side of the connect exchange over link handles: the configuration text of a
// request, the reply a link gives, and applying a reply to a link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/link/connreq.h"
#include "transport/link/dlink.h"
#include "transport/link/qvp.h"

// The listeners' debug switch: when on, QVPConnReqToCfg prints the text it builds.
extern int32_t AgentDebug;

// Fills in a request's defaults in place (window 0 becomes 4, packet size 0 becomes 232) and
// writes "SESSION 1 QVPWINSZ %d QVPPKTSZ %d QVP2 %d QVPENCRYPT %d" into text (room bytes, cut
// and terminated); with AgentDebug on prints "Connreq: %s\n".
void QVPConnReqToCfg(tConnReq& request, char* text, size_t room);

// The reply a link gives to a request: flags, packet size, window and lookahead echo the request,
// the server version is set, then the link normalises it and puts in its seed (nothing applied).
void QVPGetConnCfg(CDLink& link, const tConnReq& request, tConnReqReply& reply,
                   uint16_t serverVersion);
int QVPGetConnCfg(tLinkCB link, const tConnReq& request, tConnReqReply& reply,
                  uint16_t serverVersion);
// Applies a reply to the link; with trace on the link prints what it now uses.
void QVPSetConnCfg(CDLink& link, tConnReqReply& reply, int trace);
int QVPSetConnCfg(tLinkCB link, tConnReqReply& reply, int trace);
// The address part of a reply (its address and session word) from the link's connect address.
void QVPGetConnAddr(CDLink& link, tConnReqReply& reply);
int QVPGetConnAddr(tLinkCB link, tConnReqReply& reply);
// Applies an all-zero reply: the link stays at protocol 1 with its defaults.
int SetQVP1Cfg(tLinkCB link);

// The data link behind a handle (null unless the handle is valid and the link is a CDLink).
CDLink* QVPDataLink(tLinkCB link);
