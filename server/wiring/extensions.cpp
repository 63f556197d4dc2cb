// The extensions' transactions in the running server: logins by an authenticating extension,
// statistics events to the subscribing extensions, the helper application setup, the helpers of
// rule actions, the faceless transactions the extensions ask for, the external directories
// address resolution looks names up in, and the hit lists of searches.
#include <algorithm>
#include <cstring>
#include <string>

#include "extensions/host/dbhost.h"
#include "extensions/trans/dbhelper.h"
#include "extensions/trans/dbhitlist.h"
#include "extensions/trans/dbserver.h"
#include "extensions/trans/dbtrans.h"
#include "messaging/addressing/univdir.h"
#include "messaging/rules/ruleeval.h"
#include "postoffice/dir/odsearch.h"
#include "seams/extensions/extensionseam.h"
#include "server/login/keyexchange.h"
#include "server/login/login.h"
#include "server/login/loginverify.h"
#include "server/requests/objcreate.h"
#include "server/requests/objopen.h"
#include "server/session/findopen.h"
#include "server/session/serviceloop.h"
#include "server/system/systasks.h"
#include "server/wiring/wiring.h"
#include "store/admincfg/admincfg.h"
#include "store/names/stuffname.h"
#include "store/io/openobj.h"
#include "store/lookup/lookup.h"
#include "store/record/container.h"
#include "store/retrieve/retrservices.h"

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

// An external directory's look-up for the universal cursor: the first record is the candidate;
// only when a second one follows does the look-up stay open (for the cursor's next records).
int BeginDirectory(const uint8_t* extension, const uint8_t* query, void** transaction,
                   int32_t* match, tClientRec* first, tClientRec* second) {
  *transaction = nullptr;
  *match = kMatchNone;
  auto* rcb = new tDBDirRCB;
  int16_t found = kMatchNone, more = kMatchNone;
  int rc = DBBeginDirTrans(rcb, query, extension);
  if (rc == 0) rc = DBGetNextDirRec(rcb, &found, first);
  if (rc == 0 && found != kMatchNone) rc = DBGetNextDirRec(rcb, &more, second);
  if (rc != 0 || more == kMatchNone) {
    DBEndDirTrans(rcb);
    delete rcb;
    if (rc == 0 && found != kMatchNone) *match = kMatchSingle;
    return rc;
  }
  *transaction = rcb;
  *match = kMatchMultiple;
  return 0;
}

int NextDirectoryRecord(void* transaction, int32_t* match, tClientRec* record) {
  int16_t found = kMatchNone;
  const int rc = DBGetNextDirRec(static_cast<tDBDirRCB*>(transaction), &found, record);
  *match = found;
  return rc;
}

void EndDirectory(void* transaction) {
  auto* rcb = static_cast<tDBDirRCB*>(transaction);
  DBEndDirTrans(rcb);
  delete rcb;
}

// The transaction an object holds ends with it: a hit list's, or a helper document's.
void EndObjectTransaction(tOCB* ocb) {
  if (DBHitListOf(ocb) != nullptr)
    DBEndHitList(ocb);
  else
    DBCloseHelperTrans(ocb);
}

// A hit list its extension closes goes as if the client had closed it.
void CloseHitList(tOCB* ocb) {
  uint8_t request[kQVPRecordSize] = {};
  const int16_t objID = int16_t(ocb->clientObjID);
  std::memcpy(request, &objID, 2);
  request[2] = 1;
  (void)doObjClose(request, kReqObjClose);
}

// The rights of a hit found by its item: those of the hit list's entry with the same link.
void HitRights(tOCB* search, const tItemRec& item, uint32_t* access) {
  const tDBHitList* list = DBHitListOf(search);
  if (list == nullptr || (list->entryKind != 1 && list->entryKind != 2)) return;
  const tDiskLink wanted = item.Link();
  for (size_t at = 0; at + kDBHitEntrySize <= list->entries.size(); at += kDBHitEntrySize) {
    const uint8_t* entry = list->entries.data() + at;
    const tDiskLink link = tDiskLink::Decode(entry);
    if (link.volume != wanted.volume || link.dirID != wanted.dirID ||
        std::memcmp(link.name, wanted.name, size_t(std::min<uint8_t>(link.name[0], 31)) + 1) != 0)
      continue;
    std::memcpy(access, entry + 40, 4);
    return;
  }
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
  gEndTransactionProc = EndObjectTransaction;
  // Hit lists: closed by their extension as by the client; their hits' rights, locations and
  // path records come from the extension.
  gDBCloseObjectProc = CloseHitList;
  tSpecialServices special = SpecialServices();
  special.searchItemRights = HitRights;
  special.hitLocation = DBAppendWhereStr;
  SetSpecialServices(special);
  tRetrServices retrieval = RetrServices();
  retrieval.hitPath = DBGetPathComp;
  SetRetrServices(retrieval);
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
  // A login's session transactions; the session's end closes them with its other objects.
  gSessionTransactionsProc = [](tSessionRec*, int32_t start) {
    if (start != 0) (void)DBCreateSessionTrans();
  };
  tAddressingServices addressing = AddressingServices();
  addressing.extensionInstalled = IsDBExtension;
  addressing.beginDirTrans = BeginDirectory;
  addressing.nextDirRecord = NextDirectoryRecord;
  addressing.endDirTrans = EndDirectory;
  SetAddressingServices(addressing);
}
