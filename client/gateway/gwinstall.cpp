/*
 * Fills the callback tables that let a gateway run drive the client, and the client drive the scan
 * and the inbound builder. A run holds its client only as a tGWClient pointer, which is the
 * client's tGCB under another type; the run callbacks cast it back and forward the call. The scan
 * and run tables are read, changed in some fields and set again, so entries put there earlier
 * stay. The builder's session hangs on the control block between the constructor and destructor
 * callbacks.
 */
#include "client/gateway/gwinstall.h"

#include "client/gateway/gwcb.h"
#include "client/gateway/gwclient.h"
#include "client/gateway/gwkeypin.h"
#include "client/gateway/gwscan.h"
#include "messaging/gateways/gwinbound.h"
#include "messaging/gateways/gwrun.h"
#include "task/zqtask.h"

namespace {

// Undoes the cast at the end of Open; a null handle stays null.
tGCB* Block(tGWClient* client) { return reinterpret_cast<tGCB*>(client); }
tGWSessCB* Session(tGCB* gcb) { return static_cast<tGWSessCB*>(GWBuilderSession(gcb)); }

// While the link comes up the run gives the other tasks the processor.
void Wait() { ZQTaskYield(1, 0); }

int Open(uint32_t link, const tGatewayRec& record, int16_t charset, uint32_t options,
         tGWClient** client) {
  tGCB* gcb = nullptr;
  const int error = GatewayOpen(link, record.config.peerUserID, record.config.peerPassword,
                                charset, &gcb, Wait, options);
  // These fields belong to the run, not to the login. The peerKey callback below reads account and
  // gatewayName from here, and the pin refuses an account of 0.
  if (gcb != nullptr) {
    // The cut length is also the one stored, so prefix and text agree: a name of 60 characters is
    // kept as its first 39.
    const uint8_t n = record.name[0] < 39 ? record.name[0] : 39;
    gcb->inbound.gatewayName[0] = n;
    for (uint8_t i = 1; i <= n; ++i) gcb->inbound.gatewayName[i] = record.name[i];
    gcb->inbound.bodyLimitK = record.config.inboundBodyLimit;
    gcb->inbound.account = record.account;
    gcb->inbound.batchImport = record.config.baImport;
  }
  *client = reinterpret_cast<tGWClient*>(gcb);
  return error;
}

}  // namespace

void InstallGatewayBuilder() {
  InstallGatewayScan();
  tGWScanServices scan = GWScanServices();
  scan.constructor = [](tGCB* gcb, const uint8_t* reply) {
    tGWSessCB* session = nullptr;
    const int error = GWClientConstructor(reply, gcb->inbound, &session);
    // Stored even when an error is returned, so the destructor callback finds whatever the builder
    // left.
    SetGWBuilderSession(gcb, session);
    return error;
  };
  scan.sessionData = [](tGCB* gcb, const uint8_t* reply) { GWSessionData(Session(gcb), reply); };
  scan.destructor = [](tGCB* gcb) {
    GWClientDestructor(Session(gcb));
    // Cleared so that later callbacks don't reach the session just ended.
    SetGWBuilderSession(gcb, nullptr);
  };
  SetGWScanServices(scan);
  tGWBuilderServices builder;
  builder.objConstructor = [](tGCB* gcb, const uint8_t* reply, void** out) {
    tBuildMsgCB* b = nullptr;
    const int error = GWObjConstructor(Session(gcb), reply, &b);
    *out = b;
    return error;
  };
  builder.objHandlePart = [](void* b, const uint8_t* part) {
    GWObjHandlePart(static_cast<tBuildMsgCB*>(b), part);
  };
  builder.objDestructor = [](void* b, int result) {
    return GWObjDestructor(static_cast<tBuildMsgCB*>(b), result);
  };
  builder.flushTaken = [](tGCB* gcb) { return GWFlushTaken(Session(gcb)); };
  // The results of startFlush and flushEnded pass through untranslated, so the code for a running
  // flush must have one value on both sides.
  static_assert(kGWFlushRunning == kGWCFlushRunning);
  builder.startFlush = [](tGCB* gcb) { return GWStartFlushTaken(Session(gcb)); };
  builder.flushEnded = [](tGCB* gcb, bool wait) { return GWFlushEnded(Session(gcb), wait); };
  SetGWBuilderServices(builder);
}

void InstallGatewayClient() {
  // The peer's key: pinned on first use for the gateway's account.
  tGWScanServices scan = GWScanServices();
  scan.peerKey = [](tGCB* gcb, const char* fingerprint) {
    const std::string path = gGWKeyPinPath != nullptr ? gGWKeyPinPath() : std::string();
    return GWPinPeerKey(path, gcb->inbound.account.ClientID(), gcb->inbound.gatewayName,
                        fingerprint);
  };
  SetGWScanServices(scan);
  tGWRunServices runs = GWRunServices();
  runs.clientOpen = Open;
  runs.clientSetFilters = [](tGWClient* c, int32_t limit) { GatewaySetFilters(Block(c), limit); };
  runs.clientIdle = [](tGWClient* c) { GatewayIdle(Block(c)); };
  runs.clientState = [](tGWClient* c, int* result) { return GatewayStatus(Block(c), result); };
  runs.clientShutDown = [](tGWClient* c, int code) { GWShutDown(Block(c), code); };
  runs.clientClose = [](tGWClient* c) { GatewayClose(Block(c)); };
  runs.clientPacket = [](tGWClient* c, int16_t code, const uint8_t* reply) {
    // The run's callback carries no extra value, so the client gets 0.
    GatewayHandlePacket(Block(c), code, reply, 0);
  };
  runs.clientObjectList = [](tGWClient* c, uint8_t* list) { GetGWObjectList(Block(c), list); };
  SetGWRunServices(runs);
  // This reads the scan table again, so it has to follow the SetGWScanServices above: its own
  // fields are then added to a table that already holds peerKey.
  InstallGatewayBuilder();
}
