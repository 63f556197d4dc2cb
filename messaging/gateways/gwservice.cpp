/*
 * Finds service gateways in the gateway table, reads or replaces their service records, and sends
 * pokes and log-off warnings to sessions. Look-ups walk the slots in order and take the first
 * match. StartISConnection builds one message and offers it to PokeService for each listed
 * gateway, which filters by kind, setting and groups. The warning paths work on the current
 * session, sgd, whose state keeps the idle check from warning twice. Statistics calls are passed
 * on under the gateway's name.
 */
#include "messaging/gateways/gwservice.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqmbstring.h"
#include "base/text/zqstring.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"

namespace {

// Where the control reply keeps its sub-code and the poke its text (the user's client ID), and
// where the reply starts in the task message (after its code).
constexpr size_t kPokeSubCodeAt = 2;
constexpr size_t kPokeTextAt = 4;
constexpr size_t kPokeReplyAt = 2;

// The client ID wins over the name when both are given. An empty name is turned away here because
// FindGWR would answer it with the first listed gateway.
tGatewayRec* ServiceGateway(const uint8_t* name, uint32_t clientID) {
  if (clientID != 0) return FindGWRCID(clientID);
  if (name == nullptr || name[0] == 0) return nullptr;
  return FindGWR(name);
}

// Cuts the text to `most` characters; the target needs one more byte for the length.
void CopyName(uint8_t* to, const uint8_t* from, uint8_t most) {
  const uint8_t n = from[0] < most ? from[0] : most;
  to[0] = n;
  std::memcpy(to + 1, from + 1, n);
}

bool Admits(const tGatewayRec& r, const tClientRec* user) {
  if (user == nullptr || r.config.pgList[0] == 0) return true;
  return CRHasPGs(*user, r.config.pgList);
}

// The task message of a poke: the reply code, then the control reply with its sub-code.
void MakePoke(uint8_t data[kTaskMsgDataSize]) {
  std::memset(data, 0, kTaskMsgDataSize);
  ZQPutLE16(data, uint16_t(kGWPokeReply));
  // The reply starts at byte 2, so its sub-code lands at 2 + 2 = 4, and the text added later at 2
  // + 4 = 6.
  ZQPutLE16(data + kPokeReplyAt + kPokeSubCodeAt, uint16_t(kGWPokeSubCode));
}

}  // namespace

int GetSetServiceRec(int32_t write, const uint8_t* name, uint32_t clientID,
                     tServiceRec* service) {
  tGatewayRec* r = ServiceGateway(name, clientID);
  if (r == nullptr) return 1081;
  if (write != 0) {
    r->config.service = *service;
  } else {
    *service = r->config.service;
  }
  return 0;
}

int FindServiceByConfigFID(int32_t dirID, uint8_t* name, tServiceRec* service) {
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    const tGatewayRec& r = Gateways[slot];
    // Kind 0 is passed over, as a record without a service keeps folder 0 by default and would
    // match a dirID of 0.
    if (!GWListed(r) || r.config.service.kind == 0 || r.config.service.configDirID != dirID)
      continue;
    if (name != nullptr) CopyName(name, r.name, 31);
    if (service != nullptr) *service = r.config.service;
    return 0;
  }
  return 1081;
}

void GetActiveMailService(uint8_t* name, int16_t kind, const tClientRec* user) {
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    const tGatewayRec& r = Gateways[slot];
    if (GWListed(r) && r.config.service.kind == kind && r.config.service.active != 0 &&
        Admits(r, user)) {
      CopyName(name, r.name, 31);
      return;
    }
  }
  CtoPstrncpy(name, "Internet", 31);
}

bool IsInternetServicesName(const uint8_t* name) {
  const tGatewayRec* r = name != nullptr && name[0] != 0 ? FindGWR(name) : nullptr;
  return r != nullptr && r->config.service.kind == kServiceInternet;
}

int PokeService(tGatewayRec& record, const uint8_t* poke, const tClientRec* user) {
  if (record.config.service.kind != kServiceInternet || record.config.servicePoke == 0 ||
      !Admits(record, user)) {
    return 0;
  }
  const uint32_t account = record.account.ClientID();
  // The send's result is dropped, so a poke that fails does not stop the loop over the other
  // gateways.
  if (account != 0) (void)SendSessReq(kGWRawSendMsg, poke, account, 1);
  return 0;
}

void StartISConnection(uint32_t clientID, const tClientRec* user) {
  uint8_t poke[kTaskMsgDataSize];
  MakePoke(poke);
  // An account given by ID is poked without a text and without the kind, setting and group tests.
  if (clientID != 0) {
    (void)SendSessReq(kGWRawSendMsg, poke, clientID, 1);
    return;
  }
  if (user == nullptr) return;
  char text[16];
  ZQsnprintf(text, int32_t(sizeof text), "%lu", static_cast<unsigned long>(user->cid));
  CtoPstrncpy(poke + kPokeReplyAt + kPokeTextAt, text, 15);
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    if (GWListed(Gateways[slot])) (void)PokeService(Gateways[slot], poke, user);
  }
}

int DoWarnGatewayLogoff(int32_t kind) {
  if (sgd == nullptr) return 0;
  Report("Advising service to %s.", kind == 3 ? "shut down" : "disconnect");
  // Set before the reply goes out, so the session counts as warned even when the send fails.
  sgd->state = kSessWarnedState;
  uint8_t reply[kReplyRecordSize] = {};
  reply[2] = uint8_t(kind);
  ZQPutLE16(reply + 4, uint16_t(SysProfile.logoffWarningLead));
  return SendReply(sgd->qvpLink, kGWWarnLogoffReply, reply);
}

void IdleGatewaySession(uint16_t itemLimit) {
  tSessionRec* session = sgd;
  if (session == nullptr || session->state == kSessWarnedState) return;
  // Both limits are exclusive: 32000 objects pass, 32001 warn. The mailbox is counted only when
  // the object test did not already decide, and a failed count gives no warning.
  bool warn = session->nextServerObjID > kGWSessionObjectLimit;
  if (!warn && session->mailbox != nullptr && session->mailbox->ofr != nullptr) {
    int32_t items = 0;
    warn = ItemCount(session->mailbox->ofr, &items) == 0 && items > int32_t(itemLimit);
  }
  if (warn) (void)DoWarnGatewayLogoff(4);
}

int32_t GWCToServiceLog(int16_t kind) {
  switch (kind) {
    case kServiceInternet:
      return 1;
    case kServiceVoice:
      return 2;
    case kServiceES:
      return 3;
    default:
      return 4;
  }
}

int ResetServiceLog(const uint8_t* name) {
  tGatewayRec* r = ServiceGateway(name, 0);
  if (r == nullptr) return 1081;
  const tServiceRec& service = r->config.service;
  const int32_t error = StatsFileConfig(r->name, GWCToServiceLog(service.kind), service.logAction,
                                        int16_t(service.option2010), service.text2009);
  // The reopen follows only a configuration that was accepted.
  if (error != 0) return int(error);
  StatsFileReopen(r->name);
  return 0;
}

void ServiceStatsFileWriteLine(const uint8_t* name, const char* text) {
  StatsFileWriteLine(name, text);
}

void CloseServiceStatsFile(const uint8_t* name) { StatsFileClose(name); }
