// The home-server gateway's main form in the running server: its close action, its buttons and
// the system profile's request of anybody but the administrator.
#include "messaging/gateways/zelmain.h"
#include "messaging/gateways/zelnames.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwinbound.h"
#include "messaging/gateways/gwtable.h"
#include "poadmin/buttons/buttons.h"
#include "poadmin/sysprof/sysprof.h"
#include "store/object/objservices.h"

namespace {

// Only a run of the home-server gateway tells the gateway who its peer is.
void HomePeerLogin(const uint8_t* gatewayName, int32_t siteID, const uint8_t* name,
                   int32_t calendars) {
  const tGatewayRec* home = GetZELGatewayRec();
  if (home == nullptr || ZQCompString(home->name, gatewayName) != 0) return;
  ZELSetHostGWInfo(siteID, name, calendars);
}

// Only the home server's session data name the owner (the run of the home-server gateway's
// account: its first login renames the gateway after its peer).
void HomeSessionData(uint32_t accountCID, const uint8_t* reply, uint16_t charset) {
  const tGatewayRec* home = GetZELGatewayRec();
  if (home == nullptr || accountCID == 0 || home->account.ClientID() != accountCID) return;
  ZELHandleSessionData(reply, charset);
}

}  // namespace

void InstallZELMainForm() {
  gGWPeerLoginProc = HomePeerLogin;
  gGWSessionDataProc = HomeSessionData;
  RegisterMemFormAction(uint16_t(kZELMainForm), DoZELMainConfig);
  tButtonServices buttons = ButtonServices();
  buttons.zelButton = ZELMainButton;
  SetButtonServices(buttons);
  tSysProfServices sysprof = SysProfServices();
  sysprof.gatewayForm = OpenZELMainConfigForm;
  SetSysProfServices(sysprof);
}
