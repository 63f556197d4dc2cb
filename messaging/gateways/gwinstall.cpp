// The gateways' place in the running server: the table made, the start-up walk's configuration
// documents read into it, the store's look-ups of gateways answered, the configuration form's
// live reaction, the service sessions' log-off warning, and the counters of a gateway's account
// told of each delivery into it. The engine's background pass runs the scheduler pass
// (gCheckGateWaysProc) once a minute.
#include "messaging/delivery/msglink.h"
#include "messaging/gateways/gwconfig.h"
#include "messaging/gateways/gwform.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/gwsecret.h"
#include "messaging/gateways/gwservice.h"
#include "poadmin/buttons/buttons.h"
#include "messaging/unread/usermarks.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "store/docedit/docedit.h"
#include "store/admincfg/admincfg.h"
#include "store/itemops/itemops.h"
#include "store/object/objservices.h"
#include "store/record/objtypes.h"
#include "store/retrieve/retrservices.h"

namespace {

constexpr int32_t kInitialGateways = 10;

// Whether the folder is the current session's mailbox: the one its user's profile records (also
// while the session ends, its objects closed), else the one the session holds open (the names a
// peer's gateway is sent from it are marked as its own).
int SessionMailbox(int16_t volume, int32_t dirID) {
  if (sgd != nullptr && sgd->userProfile != nullptr)
    return ProfileMailbox(sgd->userProfile, volume, dirID) ? 1 : 0;
  tOLink mailbox;
  if (ObjServices().mailboxLink == nullptr || ObjServices().mailboxLink(&mailbox) == 0) return 0;
  return mailbox.link.volume == volume && mailbox.link.dirID == dirID ? 1 : 0;
}

int FindGatewaySlot(const uint8_t* name) {
  const int32_t slot = FindGateway(name);
  return (slot & 0x8000) != 0 ? -1 : slot;
}

}  // namespace

void InstallGateways() {
  if (Gateways == nullptr) (void)InitGateways(kInitialGateways);
  InstallGatewayRuns();
  InstallGWPasswordSealing();
  tAdminConfigServices admin = AdminConfigServices();
  admin.gatewayFile = NoReturnProcessGWFile;
  SetAdminConfigServices(admin);
  tItemOpsServices ops = ItemOpsServices();
  ops.findGateway = FindGatewaySlot;
  ops.deleteGateway = DeleteGW;
  ops.gatewayAccountID = GetGWRevUserID;
  ops.renameGateway = ChangeGWName;
  SetItemOpsServices(ops);
  tOwnLinks own = OwnLinks();
  own.isMailBox = SessionMailbox;
  SetOwnLinks(own);
  tRetrServices retrieval = RetrServices();
  retrieval.gatewayOptions = GetGWByIndex;
  retrieval.equivalentMailService = EquivalentMailService;
  SetRetrServices(retrieval);
  tLinkServices links = LinkServices();
  links.gwCounterCheck = GWCounterCheck;
  SetLinkServices(links);
  tButtonServices buttons = ButtonServices();
  buttons.gatewayButton = GWButton;
  SetButtonServices(buttons);
  tDocEditServices edits = DocEditServices();
  edits.gatewayConfigField = GWCfgFieldUpdateRequest;
  SetDocEditServices(edits);
  tMessagingServices messaging = MessagingServices();
  messaging.warnGatewayLogoff = DoWarnGatewayLogoff;
  MessagingSetServices(messaging);
}
