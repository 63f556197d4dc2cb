// The gateways' place in the running server: the table made, the start-up walk's configuration
// documents read into it, the store's look-ups of gateways answered, the scheduler pass run
// every minute, and the counters of a gateway's account told of each delivery into it.
#include "messaging/delivery/msglink.h"
#include "messaging/delivery/systask.h"
#include "messaging/gateways/gwconfig.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/gwsecret.h"
#include "store/admincfg/admincfg.h"
#include "store/itemops/itemops.h"
#include "store/retrieve/retrservices.h"

namespace {

constexpr int32_t kInitialGateways = 10;

int FindGatewaySlot(const uint8_t* name) {
  const int32_t slot = FindGateway(name);
  return (slot & 0x8000) != 0 ? -1 : slot;
}

}  // namespace

void InstallGateways() {
  if (Gateways == nullptr) (void)InitGateways(kInitialGateways);
  InstallGatewayRuns();
  InstallGWPasswordSealing();
  gSysWorkMinuteProc = CheckGateWays;
  tLinkServices link = LinkServices();
  link.gwCounterCheck = GWCounterCheck;
  SetLinkServices(link);
  tAdminConfigServices admin = AdminConfigServices();
  admin.gatewayFile = NoReturnProcessGWFile;
  SetAdminConfigServices(admin);
  tItemOpsServices ops = ItemOpsServices();
  ops.findGateway = FindGatewaySlot;
  ops.deleteGateway = DeleteGW;
  SetItemOpsServices(ops);
  tRetrServices retrieval = RetrServices();
  retrieval.gatewayOptions = GetGWByIndex;
  retrieval.equivalentMailService = EquivalentMailService;
  SetRetrServices(retrieval);
}
