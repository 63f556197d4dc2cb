// Container rules: compiled when a rule document is saved, a rules folder changes, is made or is
// copied; run at deliveries and deletes; their forwards and scripts made by messaging and the
// batch administration; their addresses found as name validation finds them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "admin/batch/batch.h"
#include "messaging/delivery/msglink.h"
#include "messaging/notices/autofwd.h"
#include "messaging/notices/msgcb.h"
#include "messaging/rules/itemsearch.h"
#include "messaging/rules/rulecomp.h"
#include "messaging/rules/ruleeval.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odsearch.h"
#include "server/requests/changeservices.h"
#include "server/requests/nameval.h"
#include "server/wiring/wiring.h"
#include "store/admincfg/admincfg.h"
#include "store/docedit/docedit.h"
#include "store/itemops/itemops.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/qvtree/qvtree.h"
#include "store/record/document.h"
#include "task/zqtask.h"

namespace {

constexpr uint16_t kFirstRulesForm = 20;
constexpr uint16_t kLastRulesForm = 29;

int ResolveAddress(const uint8_t* address, tNameID* name, int16_t* outside) {
  int32_t match = kMatchNone;
  tClientRec entry{};
  if (LookupName(address, &match, &entry) != 0 || match != kMatchSingle) return 0;
  CRtoNameID(entry, name);
  *outside = 0;
  return 1;
}

// Compiles the folder when it is a rules folder: 0 or the compilation's error.
int CompileIfRules(tOCB* folder) {
  if (folder->ofr == nullptr || folder->ofr->Dir()->Subtype() != kRulesFolderKind) return 0;
  return CompileRules(folder);
}

// A saved rule document compiles the rules folder it lies in; the compilation's error (1030
// without the rules privilege) is the close's. The compilation opens and closes the rule
// documents itself: those closes compile nothing again. The mark is the compiling task's own: a
// compilation waits on the disk, and another task's save meanwhile compiles its own folder.
int RuleDocumentClosed(tOCB* document, int32_t saving, int32_t changed, int32_t) {
  static std::vector<uint32_t> compiling;
  const uint32_t task = ZQTaskGetID();
  if (std::find(compiling.begin(), compiling.end(), task) != compiling.end() || saving == 0 ||
      changed == 0 || document->ofr == nullptr)
    return 0;
  struct tGuard {
    uint32_t task;
    explicit tGuard(uint32_t id) : task(id) { compiling.push_back(id); }
    ~tGuard() { compiling.erase(std::find(compiling.begin(), compiling.end(), task)); }
  } guard(task);
  if (document->parent != nullptr) return CompileIfRules(document->parent);
  tOLink link = FolderObjectLink(document->ofr->link.link.volume, document->ofr->link.link.dirID,
                                 kContainerRecord, kObjFolder);
  tOCB* folder = nullptr;
  if (ObjOpen(&link, &folder, 3, 0, 0) != 0) return 0;
  const int error = CompileIfRules(folder);
  (void)CloseObj(folder, kCloseListNone);
  return error;
}

int Forward(tOCB* message, const tNameID& owner, const tNameID& target, const uint8_t* address,
            int32_t variant, const tItemRec* item) {
  return SendAutoForward(message, owner, &target, address != nullptr && address[0] != 0 ? address : nullptr,
                         item != nullptr ? item->IconID() : 0, 0, variant == 8 ? 1 : 0, item);
}

// A rule condition's text test through the item search: the part names one option, the test
// is the match kind, the number the history action or the form value compared.
int SearchRulePart(const tItemRec& item, tOCB* object, int32_t option, int32_t test,
                   const uint8_t* text, int32_t number, int32_t field, int32_t* found) {
  tSearchOptions o;
  o.kind = test;
  switch (option) {
    case kSearchTo: o.toNames = 1; break;
    case kSearchCc: o.ccNames = 1; break;
    case kSearchRecipients: o.recipients = 1; break;
    case kSearchFrom: o.sender = 1; break;
    case kSearchName: o.itemName = 1; break;
    case kSearchSubject: o.subject = 1; break;
    case kSearchAttachments: o.attachNames = 1; break;
    case kSearchContent: o.content = 1; break;
    case kSearchHistory:
      o.history = 1;
      o.historyAction = number;
      break;
    case kSearchFormData:
      o.formData = 1;
      o.formField = field;
      o.formValue = number;
      break;
    default:
      return kRuleBadTest;
  }
  char pattern[256];
  std::memcpy(pattern, text + 1, text[0]);
  pattern[text[0]] = 0;
  int32_t result = kSearchNotFound;
  const int error = SearchObject(item, object, o, pattern, &result, nullptr, 0);
  *found = result == kSearchFound ? 1 : 0;
  return error;
}

// The delivery's rules as the link takes them.
int DeliveryApplyRules(tOCB* container, tOCB* message, const tItemRec& item,
                       tDeliveryRuleActions* actions) {
  tDeliveryOutcome outcome;
  if (DeliveryRules(container, message, item, &outcome) == 0) return 0;
  actions->reject = outcome.reject;
  actions->discard = outcome.discard;
  actions->markRead = outcome.markRead;
  return 1;
}

}  // namespace

void InstallContainerRules() {
  tRuleCompileServices compile;
  compile.resolveAddress = ResolveAddress;
  SetRuleCompileServices(compile);
  tRuleSearchServices run = RuleSearchServices();
  run.searchObject = SearchRulePart;
  run.runScript = ProcessRuleBAScript;
  run.forward = Forward;
  run.allowResponse = AllowAutoResponse;
  SetRuleSearchServices(run);
  tLinkServices links = LinkServices();
  links.applyRules = DeliveryApplyRules;
  SetLinkServices(links);
  tChangeServices changes = ChangeServices();
  changes.applyRules = DeleteApplyRules;
  changes.executeRuleActions = DeleteExecuteRuleActions;
  SetChangeServices(changes);
  tDocEditServices edits = DocEditServices();
  edits.makeRulesSchema = MakeRulesSchema;
  SetDocEditServices(edits);
  tAdminConfigServices config = AdminConfigServices();
  config.makeRulesSchema = MakeRulesSchema;
  config.compileRules = CompileRules;
  SetAdminConfigServices(config);
  tTreeCopyServices copies = TreeCopyServices();
  copies.compileRules = CompileRules;
  SetTreeCopyServices(copies);
  tItemOpsServices items = ItemOpsServices();
  items.checkCompileRulesItem = CheckCompileRulesItem;
  SetItemOpsServices(items);
  for (uint16_t form = kFirstRulesForm; form <= kLastRulesForm; ++form)
    RegisterCloseFormAction(form, RuleDocumentClosed);
}
