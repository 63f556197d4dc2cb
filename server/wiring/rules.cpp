// Container rules: compiled when a rule document is saved, a rules folder changes, is made or is
// copied; run at deliveries and deletes; their forwards and scripts made by messaging and the
// batch administration; their addresses found as name validation finds them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "admin/batch/batch.h"
#include "messaging/delivery/msglink.h"
#include "messaging/notices/autofwd.h"
#include "messaging/notices/autoreply.h"
#include "messaging/notices/msgcb.h"
#include "messaging/rules/itemsearch.h"
#include "messaging/rules/rulecomp.h"
#include "messaging/rules/ruleeval.h"
#include "messaging/unread/profiles.h"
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
// Where a user's profile names his mailbox (volume, folder; little-endian).
constexpr size_t kProfileMailboxVolume = 4;
constexpr size_t kProfileMailboxDirID = 6;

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

// A user who can be notified: his profile can be read and names his mailbox, whose volume and
// folder go into the identity (where the new-mail listeners watch).
int NotifyValues(tNameID* name) {
  tUPShared* profile = nullptr;
  if (GetUserProf(name->HomeVolume(), name->HomeDirID(), int32_t(name->ClientID()), kUPIOPart12,
                  &profile, 0, nullptr) != 0 || profile == nullptr)
    return 0;
  const int16_t volume = int16_t(ZQGetLE16(profile->profile.bytes + kProfileMailboxVolume));
  const int32_t folder = int32_t(ZQGetLE32(profile->profile.bytes + kProfileMailboxDirID));
  UnlinkUserProfile(&profile);
  if (volume == 0 || folder == 0) return 0;
  name->SetS16(44, volume);
  name->SetS32(46, folder);
  return 1;
}

// A notify action: the listeners watching the user's mailbox hear of the item.
void Notify(const tNameID& user, tOCB* container, const tItemRec& item) {
  const tLinkServices& links = LinkServices();
  if (links.checkNotify == nullptr) return;
  tOLink mailbox = FolderObjectLink(user.HomeVolume(), user.HomeDirID(), kContainerRecord, kObjConf);
  links.checkNotify(mailbox, container != nullptr ? container->name : nullptr, item);
}

// Whether a name is an Internet address, as the delivery's services say when it asks.
int IsInternetName(const tNameID& name) {
  const tLinkServices& links = LinkServices();
  return links.isInternetName != nullptr ? links.isInternetName(name) : 0;
}

// The object a reply or a script takes its text from (the rule document or its attachment).
struct tSourceObject {
  tOCB* object = nullptr;
  explicit tSourceObject(const tCallerActions& a) {
    if (a.replySource != kReplyDocument && a.replySource != kReplyAttachment) return;
    tOLink link = a.replyLink;
    if (ObjOpen(&link, &object, 1, 0, 0) != 0) object = nullptr;
  }
  ~tSourceObject() {
    if (object != nullptr) (void)CloseObj(object, kCloseListNone);
  }
};

std::string ActionText(const tCallerActions& a) {
  return a.replySource == kReplyText
             ? std::string(reinterpret_cast<const char*>(a.replyText + 1), a.replyText[0])
             : std::string();
}

// A rule's automatic reply or reply to an address: the body from the action's text, the rule
// document's long text of the action, or a copy of the document attached to the rule.
int Reply(tOCB* message, const tNameID& from, const tNameID* to, const uint8_t* address,
          const tCallerActions& a) {
  const tSourceObject source(a);
  if ((a.replySource == kReplyDocument || a.replySource == kReplyAttachment) &&
      source.object == nullptr)
    return 0;  // the rule's text is gone: no reply
  const int32_t kind = a.replySource == kReplyDocument     ? kAutoReplyField
                       : a.replySource == kReplyAttachment ? kAutoReplyCopy
                                                           : kAutoReplyText;
  const std::string text = ActionText(a);
  return SendAutoMsgReply(message, from, to,
                          address != nullptr && address[0] != 0 ? address : nullptr, kind,
                          text.c_str(), a.actionNumber, source.object,
                          a.replyTitle[0] != 0 ? a.replyTitle : nullptr);
}

// A rule's script: the action's text or the rule document's long text of the action, run on a
// copy of the message's form; or the document attached to the rule, run as it is.
int32_t RunScript(tOCB* message, const tCallerActions& a) {
  if (a.replySource == kReplyNone) return 0;
  const tSourceObject source(a);
  if (a.replySource == kReplyAttachment)
    return source.object != nullptr ? ProcessRuleBADocument(source.object) : 0;
  std::string text = ActionText(a);
  if (a.replySource == kReplyDocument) {
    constexpr uint16_t kFieldActionText = 13832;
    if (source.object == nullptr ||
        FieldText(source.object, kFieldActionText, a.actionNumber, &text) != 0)
      return 0;
  }
  return ProcessRuleBAScript(message, text.c_str());
}

// The rules of a request: the container's compiled rules of the event on the item.
int CollectRequestRules(int32_t event, tOCB* container, tOCB* object, tItemRec* item,
                        tRequestRules* out) {
  tRuleRun run;
  const int error = CollectRules(event, container, object, item, &run);
  out->fired = run.fired;
  out->refuse = run.refuse;
  out->changed = run.changed;
  out->moved = run.moved;
  return error;
}

int Forward(tOCB* message, const tNameID& owner, const tNameID& target, const uint8_t* address,
            int32_t variant, const tItemRec* item) {
  return SendAutoForward(message, owner, &target, address != nullptr && address[0] != 0 ? address : nullptr,
                         item != nullptr ? item->IconID() : 0, 0, variant == 8 ? 1 : 0, item);
}

// The delivery's rules as the link takes them.
int DeliveryApplyRules(tOCB* container, tOCB* message, const tItemRec& item,
                       const tNameID& recipient, tDeliveryRuleActions* actions) {
  tDeliveryOutcome outcome;
  if (DeliveryRules(container, message, item, recipient, &outcome) == 0) return 0;
  actions->reject = outcome.reject;
  actions->discard = outcome.discard;
  actions->markRead = outcome.markRead;
  actions->move = outcome.move;
  actions->moveTo = outcome.moveTo;
  actions->owner = outcome.owner;
  return 1;
}

}  // namespace

void InstallContainerRules() {
  tRuleCompileServices compile;
  compile.resolveAddress = ResolveAddress;
  compile.notifyValues = NotifyValues;
  SetRuleCompileServices(compile);
  tRuleSearchServices run = RuleSearchServices();
  run.searchObject = SearchRulePart;
  run.runScript = RunScript;
  run.reply = Reply;
  run.notify = Notify;
  run.isInternetName = IsInternetName;
  run.forward = Forward;
  run.allowResponse = AllowAutoResponse;
  SetRuleSearchServices(run);
  tLinkServices links = LinkServices();
  links.applyRules = DeliveryApplyRules;
  SetLinkServices(links);
  tChangeServices changes = ChangeServices();
  changes.applyRules = DeleteApplyRules;
  changes.executeRuleActions = DeleteExecuteRuleActions;
  changes.collectRules = CollectRequestRules;
  changes.runRules = RunCollectedRules;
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
