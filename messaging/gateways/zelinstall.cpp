// The home-server gateway's main form in the running server: its close action, its buttons and
// the system profile's request of anybody but the administrator.
#include "messaging/gateways/zelmain.h"
#include "poadmin/buttons/buttons.h"
#include "poadmin/sysprof/sysprof.h"
#include "store/object/objservices.h"

void InstallZELMainForm() {
  RegisterMemFormAction(uint16_t(kZELMainForm), DoZELMainConfig);
  tButtonServices buttons = ButtonServices();
  buttons.zelButton = ZELMainButton;
  SetButtonServices(buttons);
  tSysProfServices sysprof = SysProfServices();
  sysprof.gatewayForm = OpenZELMainConfigForm;
  SetSysProfServices(sysprof);
}
