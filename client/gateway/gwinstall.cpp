#include "client/gateway/gwinstall.h"

#include "client/gateway/gwclient.h"
#include "messaging/gateways/gwrun.h"
#include "task/zqtask.h"

namespace {

tGCB* Block(tGWClient* client) { return reinterpret_cast<tGCB*>(client); }

// While the link comes up the run gives the other tasks the processor.
void Wait() { ZQTaskYield(1, 0); }

int Open(uint32_t link, const tGatewayRec& record, int16_t charset, uint32_t options,
         tGWClient** client) {
  tGCB* gcb = nullptr;
  const int error = GatewayOpen(link, record.config.peerUserID, record.config.peerPassword,
                                charset, &gcb, Wait, options);
  *client = reinterpret_cast<tGWClient*>(gcb);
  return error;
}

}  // namespace

void InstallGatewayClient() {
  tGWRunServices runs = GWRunServices();
  runs.clientOpen = Open;
  runs.clientSetFilters = [](tGWClient* c, int32_t limit) { GatewaySetFilters(Block(c), limit); };
  runs.clientIdle = [](tGWClient* c) { GatewayIdle(Block(c)); };
  runs.clientState = [](tGWClient* c, int* result) { return GatewayStatus(Block(c), result); };
  runs.clientShutDown = [](tGWClient* c, int code) { GWShutDown(Block(c), code); };
  runs.clientClose = [](tGWClient* c) { GatewayClose(Block(c)); };
  runs.clientPacket = [](tGWClient* c, int16_t code, const uint8_t* reply) {
    GatewayHandlePacket(Block(c), code, reply, 0);
  };
  SetGWRunServices(runs);
}
