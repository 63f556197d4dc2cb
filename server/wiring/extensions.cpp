// The extensions' transactions in the running server: logins by an authenticating extension,
// statistics events to the subscribing extensions, the helper application setup, the helpers of
// rule actions and the faceless transactions the extensions ask for.
#include <cstring>
#include <string>

#include "extensions/trans/dbhelper.h"
#include "extensions/trans/dbserver.h"
#include "extensions/trans/dbtrans.h"
#include "messaging/rules/ruleeval.h"
#include "seams/extensions/extensionseam.h"
#include "server/login/keyexchange.h"
#include "server/login/login.h"
#include "server/login/loginverify.h"
#include "server/requests/objopen.h"
#include "server/session/findopen.h"
#include "server/session/serviceloop.h"
#include "server/system/systasks.h"
#include "server/wiring/wiring.h"
#include "store/admincfg/admincfg.h"
#include "store/names/stuffname.h"
#include "store/io/openobj.h"

namespace {

// The login form's records and its form id go to the extension with the user and password.
int ExtensionLogin(ConstStringPtr userID, ConstStringPtr password) {
  std::string records;
  if (!gLoginFormRecordsProc(&records)) records.clear();
  int16_t formID = 0;
  const tOCB* form = FindOpen(kChallengeFormID, nullptr);
  if (form != nullptr && form->ofr != nullptr) formID = int16_t(form->ofr->Doc()->FormID());
  const int result = DBGetAuthentication(formID, reinterpret_cast<const uint8_t*>(records.data()),
                                         int32_t(records.size()), userID, password);
  volatile char* wipe = records.data();
  for (size_t i = 0; i < records.size(); ++i) wipe[i] = 0;
  return result;
}

// The session's retrieval pass, polling the helpers of its open documents first.
int (*gRetrievalsBeforeHelpers)() = nullptr;
int HelpersThenRetrievals() {
  if (gDBHelperDocuments > 0 && sgd != nullptr) {
    DBPollHelpers(sgd->openList);
    DBPollHelpers(sgd->ocbQueue);
  }
  return gRetrievalsBeforeHelpers != nullptr ? gRetrievalsBeforeHelpers() : 0;
}

// A rule's helper action: the named extension's helper transaction on the message, with its
// form and the access it was opened with. A message that holds a helper transaction of its own
// (a client's form helper) keeps it: the rule's helper then runs without the document.
int RuleHelper(const uint8_t* name, tOCB* message) {
  if (message == nullptr) return DBRunHelperTrans(nullptr, 0, 0, name);
  const int32_t formID = message->ofr != nullptr ? int32_t(message->ofr->Doc()->FormID()) : 0;
  tOCB* document = message->transaction == nullptr ? message : nullptr;
  return DBRunHelperTrans(document, formID, message->access, name);
}

}  // namespace

void InstallExtensionTransactions() {
  InstallDBTransHooks();
  DBClearStats();
  ExtensionsSetStatsEventProc(DBSubscribersStatsEvent);
  gDBGetAuthenticationProc = ExtensionLogin;
  gPollPersistentTransProc = [] { return DBForEachPersistentTrans(0, nullptr); };
  // Helper documents: started at their open, polled in the session's idle passes, ended with
  // the document.
  gCheckDBHelperProc = [](tOCB* document, int32_t formID) {
    (void)CheckDBHelperTrans(document, formID, document->access);
  };
  gEndTransactionProc = DBCloseHelperTrans;
  if (gDriveRetrievalsProc != HelpersThenRetrievals) {
    gRetrievalsBeforeHelpers = gDriveRetrievalsProc;
    gDriveRetrievalsProc = HelpersThenRetrievals;
  }
  tNameServices names = NameServices();
  names.passNameToExtension = [](tOCB* document, int32_t, int32_t position, const tNameID& name,
                                 int32_t op, const uint8_t* extra) {
    (void)DBPassNameToExtension(document, position, name, op, extra);
  };
  SetNameServices(names);
  tAdminConfigServices admin = AdminConfigServices();
  admin.dbHelperForm = ProcessDBHelperForm;
  SetAdminConfigServices(admin);
  tRuleSearchServices rules = RuleSearchServices();
  rules.helper = RuleHelper;  // rule actions -> the extension's helper transaction
  SetRuleSearchServices(rules);
}
