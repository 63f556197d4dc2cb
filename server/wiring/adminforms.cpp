// The administrator's configuration documents in the running server: the statistics form read
// with the others at start-up, and the documents whose saving acts at once (the special forms of
// the close), each going to the part of the server that owns it; the users' mail lists and
// preferences, whose saving acts at once too.
#include "extensions/trans/dbhelper.h"
#include "messaging/addressing/addrbook.h"
#include "messaging/gateways/gwconfig.h"
#include "messaging/gateways/multisite.h"
#include "server/login/prefsdoc.h"
#include "server/wiring/wiring.h"
#include "store/admincfg/admincfg.h"
#include "store/admincfg/statsform.h"
#include "store/object/objservices.h"
#include "store/pgforms/pgforms.h"
#include "store/record/container.h"
#include "store/retrieve/retrservices.h"
#include "store/userobj/userobj.h"

namespace {

int SavedHelperForm(uint16_t, const tItemRec& item) { return ProcessDBHelperForm(item, 1, 0); }
int SavedGroupForm(uint16_t, const tItemRec& item) { return ProcessPGFile(item, 1, 0); }
int SavedGatewayForm(uint16_t, const tItemRec& item) { return ProcessGWFile(item, 1, 0); }
int SavedMailList(uint16_t, const tItemRec& item) { return UpdateMailList(item); }
int SavedPreferences(uint16_t, const tItemRec& item) { return ApplySavedPreferences(item); }
// A saved multi-site set-up schedules the next synchronisations again.
int SavedMultiSiteForm(uint16_t, const tItemRec& item) {
  ProcessMSForm(item, 0, 0, 1);
  return 0;
}

// The listing class of the administration's folders that the configuration loader found on the
// administrator's desktop (6 gateways, 9 privilege groups, 10 mail lists); 0 for any other.
int ServerFolderClass(int16_t volume, int32_t dirID) {
  constexpr int kClassGateways = 6, kClassGroups = 9, kClassMailLists = 10;
  if (dirID == 0 || volume != FixedFolders().volume) return 0;
  if (dirID == ServerDir.gateways) return kClassGateways;
  if (dirID == ServerDir.groups) return kClassGroups;
  if (dirID == ServerDir.mailLists) return kClassMailLists;
  return 0;
}

}  // namespace

void InstallAdminFormProcessing() {
  tAdminConfigServices admin = AdminConfigServices();
  admin.statsFile = StatsFormFile;                 // statistics files <- the start-up load
  SetAdminConfigServices(admin);
  tRetrServices retrieval = RetrServices();
  retrieval.serverFolderClass = ServerFolderClass;  // listings <- the loader's folders
  SetRetrServices(retrieval);
  RegisterSpecialForm(57, SavedHelperForm);        // extensions' helper application setup
  for (const uint16_t form : {65, 88, 124})
    RegisterSpecialForm(form, SavedGroupForm);     // privilege groups (65 and 124 older forms)
  RegisterSpecialForm(104, SavedMultiSiteForm);    // multi-site set-up
  RegisterSpecialForm(117, StatsFormSaved);        // statistics files
  RegisterSpecialForm(126, SavedGatewayForm);      // gateways
  RegisterSpecialForm(118, SavedMailList);         // a mail list -> the sessions' directory copies
  RegisterSpecialForm(127, SavedPreferences);      // a user's preferences -> the user's session
}
