/*
 * Compiles the rule documents of a rules folder into condition, action and resource tables stored
 * in the container that holds the folder. CompileRules checks the caller's rights, opens that
 * container and walks the folder in order: ReadRule loads one document into per-rule tables,
 * PrepareAction resolves addresses, folders and links, and the records are appended to the tables
 * of the whole container. StoreTables then saves tables and counts together. Log lines collect in
 * memory and are appended to the log document at the end. The address services must be set
 * beforehand; without a resolver, actions that need an address make their rule faulty.
 */
#include "messaging/rules/rulecomp.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/mem/zqbyteorder.h"
#include "base/time/zqdatetext.h"
#include "base/text/zqresource.h"
#include "messaging/rules/ruletables.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/access/singlewriter.h"
#include "store/docedit/docedit.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/record/storeerrors.h"
#include "store/scan/scan.h"
#include "store/schema/schema.h"
#include "task/zqticks.h"
#include "postoffice/server/voltable.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

tRuleCompileServices gServices;

constexpr uint16_t kLogType = kObjDocument;
constexpr const char* kLogName = "Rules Log";
// Indexed by event number, so the order is part of the meaning: 0 is Delivery and 1 is Send.
constexpr const char* kEventNames[] = {"Delivery", "Send",   "Create", "Delete",
                                       "Move",     "Open",   "Expiry", "Modified",
                                       "Reply",    "Forward", "Manual"};
// For these two tests the condition's text is a group name, which CompileRules looks up and stores
// as a group number.
constexpr int16_t kGroupTest = 131;
constexpr int16_t kNotGroupTest = 132;
constexpr uint32_t kPrivRules = 1u << 3;

// Converts a length-prefixed string: byte 0 holds the length and the characters follow without a
// terminator.
std::string P(const uint8_t* text) { return std::string(reinterpret_cast<const char*>(text + 1), text[0]); }

// The reverse of P. The text is cut to most characters, so out needs most + 1 bytes, and most must
// not exceed 255 to fit the length byte.
void SetP(uint8_t* out, size_t most, const std::string& text) {
  const size_t n = std::min(text.size(), most);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text.data(), n);
}

// What the Delivery conditions of a component cost each delivery.
int32_t ComponentCost(int16_t component) {
  // The weights are summed over the conditions of Delivery rules, and the total is compared with
  // the warning limit. Conditions on components 1, 13 and 6 add 10 + 5 + 1 = 16.
  switch (component) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 10: case 11: case 23:
    case 24: case 25: case 31: case 32:
      return 10;
    case 13: case 21: case 22: case 28: case 30:
      return 5;
    case 6: case 12: case 15: case 16: case 18: case 19: case 20: case 26: case 29: case 36:
      return 1;
    default:
      return 0;
  }
}

bool ComponentBuilt(int16_t component) {
  // A condition on a component refused here is still stored, but it marks its rule faulty, which
  // disables the rule's actions.
  return component >= 0 && component <= 38 && component != 14 && component != 17 &&
         component != 27 && component != 37;
}

// The parent folder of a folder in the registry; 0 when there is none.
int32_t ParentFolder(int16_t volume, int32_t dirID) {
  fidStartOp();
  tDirInfo* node = nullptr;
  const int32_t error = fidID2Dir(&node, volume > 0 ? VolIDtoVRef(volume) : volume, dirID);
  // The parent's number is copied out before the operation ends, so the registry node is not
  // touched afterwards. A failed lookup and a folder without a parent both give 0, which
  // CompileRules treats as no folder.
  const int32_t parent = error == 0 && node != nullptr && node->parent != nullptr ? node->parent->id : 0;
  (void)fidEndOp();
  return parent;
}

// The identity of the session's user (the System's, named by its string, for a system task).
tNameID CompilingUser() {
  constexpr int32_t kSystemName = 2703;
  constexpr uint16_t kClassPerson = 1;
  constexpr uint16_t kClassSystem = 9;
  tNameID id;
  char name[40] = {0};
  if (sgd != nullptr) {
    // At most 39 characters fit, because the zero-filled buffer must keep a terminator for strlen.
    // With the length byte the name then fills bytes 0 to 39, just below the client number at
    // offset 40.
    const size_t n = std::min<size_t>(sgd->userID[0], 39);
    std::memcpy(name, sgd->userID + 1, n);
    id.SetU32(40, sgd->clientID);
  } else if (ZQGetSingleString(name, kSystemName, 24) == 0) {
    std::strcpy(name, "Server");
  }
  id.bytes[0] = uint8_t(std::strlen(name));
  std::memcpy(id.bytes + 1, name, id.bytes[0]);
  id.SetNameFlags(sgd != nullptr ? kClassPerson : kClassSystem);
  return id;
}

// One compilation: its log lines and whether anything went wrong.
struct tCompile {
  std::string log;
  bool problem = false;
  void Line(const std::string& text, bool isProblem = false, int32_t error = 0) {
    // Compile messages belong to no event; -1 leaves the event name out of the line.
    log += RulesLogLine(-1, error, text);
    problem = problem || isProblem || error != 0;
  }
};

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  // Longer results are cut to 599 characters; vsnprintf still terminates them.
  char text[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Resolves the address of an action (its text when `second` is false): false, logged, when it is
// not exactly one recipient, or (notify) no person who can be notified.
bool ResolveAction(tCompile* c, const std::string& rule, tRuleAction* action, bool second,
                   bool notify) {
  const uint8_t* address = second ? action->text2 : action->text;
  tNameID name;
  int16_t outside = 0;
  // A missing resolver, an empty address and any result other than 1 all end as an unknown
  // address, so the rule is disabled rather than left with an unresolved recipient.
  const bool found = gServices.resolveAddress != nullptr && address[0] != 0 &&
                     gServices.resolveAddress(address, &name, &outside) == 1;
  if (!found) {
    c->Line(Fmt(" Rule '%s': specifies ambiguous/unknown address '%s'.\r", rule.c_str(),
                P(address).c_str()),
            true);
    return false;
  }
  // Notification needs a person in the directory: an outside address is refused before
  // notifyValues is asked.
  if (notify && (outside != 0 || gServices.notifyValues == nullptr ||
                 gServices.notifyValues(&name) == 0)) {
    c->Line(Fmt(" Rule '%s': cannot notify address '%s'.\r", rule.c_str(), P(address).c_str()),
            true);
    return false;
  }
  // The identity as the directory gave it; an address outside the directory keeps its text.
  std::memcpy(action->name, name.bytes, sizeof action->name);
  // Copies the length byte and up to 200 characters, so a longer address cannot overrun the copy.
  if (outside != 0) std::memcpy(action->address, address, std::min<size_t>(address[0] + 1, 201));
  return true;
}

// The link of the rule document's attachment (number > 0) or of the document (0).
bool ReplySource(tCompile* c, const std::string& rule, tOCB* document, const tOLink& docLink,
                 tRuleAction* action, bool mailbox) {
  if (action->value == 0) {
    EncodeRuleLink(docLink, action->link);
    return true;
  }
  if (action->value < 0) {
    if (!mailbox)
      c->Line(Fmt(" Rule '%s': action does not apply to conference\r", rule.c_str()), true);
    return true;
  }
  // Attachments are numbered from 1 in the rule but from 0 in the document, so value 1 reads item
  // 0. The call leaves the item in document->item, from which the link is made.
  if (ReadNextItem(document, action->value - 1) != 0) {
    c->Line(Fmt(" Rule '%s': no attachment found (%d)\r", rule.c_str(), int(action->value)), true);
    return false;
  }
  tOLink link;
  MakeOLink(document->item.Link(), document->item.ObjType(), &link);
  EncodeRuleLink(link, action->link);
  return true;
}

// Compile-time preparation of one action; false marks the rule faulty.
bool PrepareAction(tCompile* c, const std::string& rule, tOCB* owner, tOCB* document,
                   const tOLink& docLink, tRuleAction* action, bool mailbox) {
  // Works on the caller's copy of the action and fills in what can be settled at compile time.
  // Kinds without a case need no preparation and pass unchanged. False does not drop the action;
  // CompileRules still appends it and later disables the whole rule.
  switch (action->kind) {
    case 1: {
      // The lookup leaves its result in owner->item. An item of the right name that is not a
      // container is reported as a missing folder.
      if (FindByName(owner, action->text) == 0 &&
          ObjHasProp(owner->item.ObjType(), kPropContainer)) {
        tOLink link;
        MakeOLink(owner->item.Link(), owner->item.ObjType(), &link);
        EncodeRuleLink(link, action->link);
        return true;
      }
      c->Line(Fmt(" Rule '%s': could not find folder '%s'\r", rule.c_str(), P(action->text).c_str()),
              true);
      return false;
    }
    case 4:
      return ReplySource(c, rule, document, docLink, action, mailbox);
    case 6: case 7: case 8:
      return ResolveAction(c, rule, action, false, false);
    case 9:
      return ResolveAction(c, rule, action, false, true);
    case 10:
      // The recipient is in the second text here. If it cannot be resolved, the reply source is
      // not examined, so one action logs one problem.
      return ResolveAction(c, rule, action, true, false) &&
             ReplySource(c, rule, document, docLink, action, mailbox);
    case 25:
      if (action->value == 0) {
        // The number may arrive as text: "15" becomes value 15 and the text is emptied. Text
        // without leading digits yields 0.
        action->value = std::atoi(P(action->text).c_str());
        action->text[0] = 0;
      }
      return true;
    case 26:
      if (action->text[0] >= 31) EncodeRuleLink(docLink, action->link);
      return true;
    case 45: {
      // A script runs with the server's rights: only an administrator's own session may make
      // such a rule; a system task copying a rules folder does not make it runnable.
      const tAccessSession session = CurrentAccessSession();
      if (!session.present || !session.admin) {
        c->Line(Fmt(" Rule '%s': Reserved action. (%d)\r", rule.c_str(), kRulesNoRight), true);
        return false;
      }
      return ResolveAction(c, rule, action, true, false) &&
             ReplySource(c, rule, document, docLink, action, mailbox);
    }
    default:
      return true;
  }
}

// The first three tables gather the records of the whole container. The last two hold a single
// rule and are cleared by ReadRule before each document, so nothing carries over from one rule to
// the next.
struct tTables {
  tConditionTable conditions;
  tActionTable actions;
  tResourceTable resources;
  tConditionTable ruleConditions;
  tActionTable ruleActions;
};

// Reads one rule document's conditions and actions into the per-rule tables.
int ReadRule(tOCB* document, tTables* t) {
  ClearConditionTable(&t->ruleConditions);
  ClearActionTable(&t->ruleActions);
  // Condition 0 without an event of its own takes the form's default.
  t->ruleConditions.entries[0].f13801 = -1;
  int32_t start = 0;
  int32_t length = 0;
  // The order matters: the span locates the form data, the load brings it into memory, and
  // ProcessForm then reads that span into both tables. The first failure skips the remaining steps
  // and is returned.
  int error = FormSpan(document, &start, &length);
  if (error == 0) error = LoadObjData(document);
  if (error == 0)
    error = ProcessForm(nullptr, -1, document, &t->ruleConditions, ListRulesTemplate,
                        &t->ruleActions, RuleDocActionsTemplate, length, start);
  return error;
}

// Writes the tables into the owner's forms data and its header; reloads its conditions.
int StoreTables(tOCB* owner, tTables* t) {
  const uint32_t access = owner->access;
  // The right is added for this one call and taken back before the error is examined, so no return
  // path leaves the owner with wider access.
  owner->access |= kRightI;
  int error = LoadLockConfFormsDataIntoSM(owner);
  owner->access = access;
  if (error != 0) return error;
  _OFR* r = owner->ofr;
  int32_t length = int32_t(r->Dir()->U32(566));
  // The length stored in the header is capped by the data actually loaded.
  length = std::min(length, r->data.length);
  // Old rule records are cleared before the new ones are written; otherwise a shorter table would
  // leave rows of the previous compilation behind. The same length variable runs through all the
  // clearing and writing calls, and its final value goes into the header.
  error = ClearFieldDataRange(&r->data, 13800, 13899, &length, 0);
  if (error == 0) error = ClearFieldDataRange(&r->data, 13400, 13410, &length, 0);
  if (error == 0)
    error = StructToFormData(owner, &t->conditions, ListRulesTemplate, &length, kFormPut, 0, 0);
  if (error == 0)
    error = StructToFormData(owner, &t->actions, RuleActionsTemplate, &length, kFormPut, 0, 0);
  if (error == 0 && t->resources.head.count > 0)
    error = StructToFormData(owner, &t->resources, RuleResourcesTemplate, &length, kFormPut, 0, 0);
  // The counts go into the header that is written with the forms data, in one change: a crash
  // leaves the old tables and counts or the new ones.
  tDirHeader* header = r->Dir();
  // Kept so that a failed save can put the counts and the flag back.
  const uint16_t oldConditions = header->RuleCount();
  const uint16_t oldActions = header->U16(kDirActionCount);
  const uint8_t oldFlag = header->bytes[kDirRulesFlag];
  if (error != 0) {
    // Nothing half-cleared is saved: the stored tables and counts stay as they were.
    smClose(&r->data);
    ReleaseSingleWriter(owner);
    r->dataEditor = nullptr;
    return error;
  }
  header->SetU32(566, uint32_t(length));
  header->SetU16(690, uint16_t(t->conditions.head.count));
  header->SetU16(kDirActionCount, uint16_t(t->actions.head.count));
  // The flag is set when there are conditions but not cleared when there are none.
  if (t->conditions.head.count > 0) header->bytes[kDirRulesFlag] = 1;
  error = SaveConfFormsData(owner);
  if (error != 0) {
    header->SetU16(690, oldConditions);
    header->SetU16(kDirActionCount, oldActions);
    header->bytes[kDirRulesFlag] = oldFlag;
    if (r->dataEditor == owner) r->dataEditor = nullptr;
    return error;
  }
  r->dirty |= 1;
  int rebuilt = 0;
  error = FlushData(owner, &rebuilt, nullptr);
  if (error == 0) error = LoadSchemaRules(owner);
  return error;
}

// The rules log of the folder: found among its items, else created. Its link into *link.
int FindLog(tOCB* folder, tOLink* link) {
  // Looks for an existing log first, passing over removed items, so repeated compilations go on
  // writing to the same document.
  for (int32_t i = 0; ReadNextItem(folder, i) == 0; ++i) {
    if (IsRulesLog(folder->item, folder) != 0 && (folder->item.Flags() & kItemRemoved) == 0) {
      MakeOLink(folder->item.Link(), folder->item.ObjType(), link);
      return 0;
    }
  }
  // The byte \x09 is the length of "Rules Log". This name, the one written to the item below and
  // kLogName must agree: IsRulesLog finds the log by name, and a mismatch would create another log
  // at the next compilation.
  tOLink made = FolderObjectLink(folder->ofr->link.link.volume, folder->ofr->link.link.dirID,
                                 reinterpret_cast<const uint8_t*>("\x09Rules Log"), kLogType);
  tOCB* log = nullptr;
  int32_t index = -1;
  int error = ObjCreate(&made, folder, &log, &index, 0, 0);
  if (error != 0) return error;
  // The new document is not needed open. Only its link and the item index set by ObjCreate are
  // used from here on.
  error = CloseObj(log, kCloseListNone);
  // The folder lists it by its name.
  tItemRec item;
  if (error == 0) error = ReadItem(*folder->ofr, uint32_t(index), &item);
  if (error == 0) {
    item.SetName(reinterpret_cast<const uint8_t*>("\x09Rules Log"));
    error = WriteItem(*folder->ofr, uint32_t(index), &item);
  }
  *link = made;
  return error;
}

}  // namespace

void SetRuleCompileServices(const tRuleCompileServices& services) { gServices = services; }

tOLink FolderObjectLink(int16_t volume, int32_t dirID, const uint8_t* name, uint16_t type) {
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = dirID;
  link.type = type;
  SetLinkName(&link.link, name);
  return link;
}
const tRuleCompileServices& RuleCompileServices() { return gServices; }

void EncodeRuleLink(const tOLink& link, uint8_t out[40]) {
  // The encoded link comes first and the object type follows in little-endian order.
  // DecodeRuleLink reads the same layout, so the two must change together.
  link.link.Encode(out);
  ZQPutLE16(out + tDiskLink::kStoredSize, link.type);
}

tOLink DecodeRuleLink(const uint8_t in[40]) {
  tOLink link;
  link.link = tDiskLink::Decode(in);
  link.type = ZQGetLE16(in + tDiskLink::kStoredSize);
  return link;
}

std::string RulesLogLine(int32_t event, int32_t error, const std::string& text) {
  const uint32_t now = ZQTaskRoughDateTime(nullptr);
  char date[64] = {0};
  char time[64] = {0};
  ZQDateString(now, kZQShortDate, date);
  ZQTimeString(now, 1, time);
  std::string line = std::string("[") + date + " " + time + "] ";
  if (event >= 0 && event < int32_t(std::size(kEventNames))) line += std::string(kEventNames[event]) + " ";
  // The text is cut before the error number is added, so a long message cannot push the number
  // out. Event 0 with error 5 and text "x" gives the date and time in brackets, then "Delivery x
  // Error 5 " and a carriage return. A return already at the end is not doubled.
  line += text.substr(0, 500);
  if (error != 0) line += Fmt(" Error %d ", int(error));
  if (line.empty() || line.back() != '\r') line += '\r';
  return line;
}

int AppendRulesLog(const tOLink& log, const std::string& lines) {
  // A link that is not a log, or an empty text, counts as success; callers can pass whatever link
  // they have without testing it.
  if (log.type != kLogType || log.link.dirID == 0 || lines.empty()) return 0;
  tOLink link = log;
  tOCB* doc = nullptr;
  int error = ObjOpen(&link, &doc, fsReadWrite, 0, 0);
  if (error != 0) return error;
  error = GetIntoSM(doc);
  _OFR* r = doc->ofr;
  if (error == 0) {
    tDocHeader* header = r->Doc();
    const int64_t at = DocOffset(*header, kPartBody, 0);
    const uint32_t size = header->BodySize();
    if (at < 0) {
      error = kStoreDamaged;
    } else {
      // The lines go behind the present end of the body, and the size is raised only after the
      // write succeeded. A failed write therefore leaves the old body length in place.
      error = smWrite(&r->data, int32_t(at + size), int32_t(lines.size()), 0, lines.data());
      if (error == 0) {
        header->SetU32(220, size + uint32_t(lines.size()));
        r->dirty |= 1;
      }
    }
  }
  // The document is closed on failure too. An earlier error takes precedence over one from
  // closing.
  const int closed = CloseObj(doc, kCloseListNone);
  return error != 0 ? error : closed;
}

int IsRulesForm(int32_t formID) { return formID >= 20 && formID <= 29 ? 1 : 0; }

int IsRulesLog(const tItemRec& item, tOCB* container) {
  // Relies on the container's subtype being filled in. CompileRules sets it on its folder before
  // any item is tested.
  if (container == nullptr || container->subtype != kRulesFolderKind) return 0;
  if (item.ObjType() != kLogType) return 0;
  return P(item.Name()) == kLogName ? 1 : 0;
}

int CompileRules(tOCB* folder) {
  const tAccessSession session = CurrentAccessSession();
  // Without a session, as in a system task, compilation is allowed. A session needs administrator
  // status or the rules privilege bit.
  if (session.present && !session.admin && (session.privFlags2 & kPrivRules) == 0)
    return kRulesNoRight;
  if (folder == nullptr || folder->ofr == nullptr) return kRulesNoFolder;
  // Anything other than a rules folder is no error: there is nothing to compile, so the result is
  // 0.
  if (!ObjHasProp(uint32_t(folder->objType), kPropContainer) ||
      folder->ofr->Dir()->Subtype() != kRulesFolderKind)
    return 0;
  folder->subtype = kRulesFolderKind;
  const int16_t volume = folder->ofr->link.link.volume;
  // The rules act on the container around the rules folder, so the tables are stored in the parent
  // and not in the folder itself.
  const int32_t ownerID = ParentFolder(volume, folder->ofr->link.link.dirID);
  if (ownerID == 0) return kRulesNoFolder;
  tOLink ownerLink = FolderObjectLink(volume, ownerID, kContainerRecord, kObjConf);
  tOCB* owner = nullptr;
  if (ObjOpen(&ownerLink, &owner, fsReadWrite, 0, 0) != 0) return kRulesNoFolder;
  int error = 0;
  if (!ObjHasProp(uint32_t(owner->objType), kPropContainer)) error = kRulesNotContainer;
  const bool mailbox = owner->ofr->Dir()->Subtype() == 1 || owner->objType == kObjFolder;
  tOLink logLink;
  std::unique_ptr<tTables> t;
  tCompile c;
  if (error == 0) {
    const int logError = FindLog(folder, &logLink);
    // A missing log does not stop the compilation; the failure is reported and the rules are still
    // compiled.
    if (logError != 0) ReportErr(logError, "Rules: could not create the rules log");
    // The nothrow form turns a failed allocation into kRulesNoMemory, so the function still
    // reaches the code that closes the owner.
    t.reset(new (std::nothrow) tTables);
    if (t == nullptr) error = kRulesNoMemory;
  }
  int32_t rules = 0;
  int32_t cost = 0;
  if (error == 0) {
    ClearConditionTable(&t->conditions);
    ClearActionTable(&t->actions);
    t->resources.head = tTableHead{};
    std::memset(t->resources.entries, 0, sizeof t->resources.entries);
    t->resources.head.capacity = kRuleTableMax;
    c.Line("Compiling rules...");
    const tNameID user = CompilingUser();
    // The compiling user's identity is stored in the head of the action table, and the log's link
    // in the head of the condition table, so both are saved with the rules.
    std::memcpy(t->actions.head.owner, user.bytes, sizeof t->actions.head.owner);
    EncodeRuleLink(logLink, t->conditions.head.raw13858);
    for (int32_t index = 0; ReadNextItem(folder, index) == 0; ++index) {
      const tItemRec item = folder->item;
      if ((item.Flags() & (kItemRemoved | kItemDeleted)) != 0) continue;
      if (IsRulesLog(item, folder) != 0) continue;
      tOLink docLink;
      MakeOLink(item.Link(), item.ObjType(), &docLink);
      tOCB* document = nullptr;
      const bool isDocument = ObjHasProp(item.ObjType(), kPropDocument);
      if (isDocument && ObjOpen(&docLink, &document, fsRead, 0, 0) != 0) document = nullptr;
      const uint16_t form = document != nullptr ? document->ofr->Doc()->FormID() : 0;
      // Items that are not rule forms become resources, recorded by name and modification time.
      // This includes documents that could not be opened and objects that are not documents.
      // Beyond kRuleTableMax they are left out without a log line.
      if (document == nullptr || IsRulesForm(form) == 0) {
        if (document != nullptr) (void)CloseObj(document, kCloseListNone);
        if (t->resources.head.count < kRuleTableMax) {
          tRuleResource& resource = t->resources.entries[t->resources.head.count++];
          std::memcpy(resource.name, item.Name(), std::min<size_t>(item.Name()[0] + 1, 64));
          resource.changed = int32_t(item.Modified());
        }
        continue;
      }
      int16_t enabled = 1;
      if (ItemSoftShort(item, kRFEnabled, &enabled) == 1 && enabled == 0) {
        (void)CloseObj(document, kCloseListNone);
        continue;
      }
      // Counted before reading, so an unreadable rule still uses up a number. If the second of
      // three rules fails, the third keeps number 2, counting from 0. Disabled rules were skipped
      // above and take no number.
      ++rules;
      const std::string name = P(item.Name());
      const int readError = ReadRule(document, t.get());
      if (readError != 0) {
        c.Line(Fmt(" Rule '%s': Error %d compiling rule.\r", name.c_str(), readError), true);
        (void)CloseObj(document, kCloseListNone);
        continue;
      }
      tConditionTable& rc = t->ruleConditions;
      tActionTable& ra = t->ruleActions;
      // The counts are reduced to the table size before the loops below use them as limits for
      // reading the entries.
      if (rc.head.count > kRuleTableMax) {
        c.Line(Fmt(" Rule '%s': Too many conditions.\r", name.c_str()), true);
        rc.head.count = kRuleTableMax;
      }
      if (ra.head.count > kRuleTableMax) {
        c.Line(Fmt(" Rule '%s': Too many actions.\r", name.c_str()), true);
        ra.head.count = kRuleTableMax;
      }
      // At least one record of each kind is written, so a rule without conditions still has a
      // condition record to carry its event and number.
      rc.head.count = std::max(rc.head.count, 1);
      ra.head.count = std::max(ra.head.count, 1);
      int16_t event = rc.entries[0].f13801;
      // Without an event in the document the form decides: form 22 means event 1, Send, and the
      // others mean event 0, Delivery.
      if (event < 0) event = form == 22 ? 1 : 0;
      const int16_t combination = rc.entries[0].f13807;
      bool faulty = false;
      for (int32_t i = 0; i < rc.head.count; ++i) {
        if (t->conditions.head.count >= kRuleTableMax) {
          c.Line(" Too many conditions.\r", true);
          break;
        }
        tListRule record = rc.entries[i];
        if (record.f13806 == kGroupTest || record.f13806 == kNotGroupTest) {
          const int32_t group = NameToPGNum(record.s13822);
          if (group < 0) {
            c.Line(Fmt(" Rule '%s': Group '%s' not found.\r", name.c_str(), P(record.s13822).c_str()),
                   true);
            faulty = true;
          }
          // An unknown group is stored as 0 instead of a negative number. The rule is already
          // marked faulty, so its actions will not run on that value.
          record.f13821 = std::max(group, int32_t(0));
        }
        // Event and combination are taken from the rule's first condition and repeated in each of
        // its records, together with the rule number counted from 0.
        record.f13852 = int16_t(rules - 1);
        record.f13801 = event;
        record.f13807 = combination;
        if (event == 0) cost += ComponentCost(record.f13810);
        if (!ComponentBuilt(record.f13810)) {
          c.Line(Fmt(" Rule '%s': condition %d not implemented.\r", name.c_str(), int(record.f13806)),
                 true);
          faulty = true;
        }
        t->conditions.entries[t->conditions.head.count++] = record;
      }
      // Marks where this rule's actions begin, because a fault may show up after some of them have
      // been stored. With 5 actions already in the table and 2 from this rule, a fault sets the
      // kind of entries 5 and 6 to 0. The conditions stay, so rule numbers keep their order.
      const int32_t firstAction = t->actions.head.count;
      for (int32_t i = 0; i < ra.head.count; ++i) {
        if (t->actions.head.count >= kRuleTableMax) {
          c.Line(" Too many actions.\r", true);
          break;
        }
        tRuleAction action = ra.entries[i];
        if (!PrepareAction(&c, name, owner, document, docLink, &action, mailbox)) faulty = true;
        action.rule = int16_t(rules - 1);
        action.number = int16_t(i);
        SetP(action.ruleName, 31, name);
        t->actions.entries[t->actions.head.count++] = action;
      }
      // A faulty rule does nothing.
      if (faulty)
        for (int32_t i = firstAction; i < t->actions.head.count; ++i) t->actions.entries[i].kind = 0;
      (void)CloseObj(document, kCloseListNone);
    }
    // The rule numbers count the enabled rules in folder order: the tables are in order already.
    c.Line(Fmt("Compiled %d rules, %d conditions (Cost: %d) and %d actions.", int(rules),
               int(t->conditions.head.count), int(cost), int(t->actions.head.count)));
    if (cost > kRulesCostWarning)
      c.Line("** Warning: Selected rules may cause slow performance on this container.", true);
    if (t->resources.head.count > 0)
      c.Line(Fmt("Compiled %d resources.", int(t->resources.head.count)));
    error = StoreTables(owner, t.get());
  }
  // The log is written after a failure as well, so the folder's owner can read there why the rules
  // were not stored.
  if (error != 0) c.Line(Fmt("Error %d compiling rules.\r", error), true);
  (void)AppendRulesLog(logLink, c.log);
  (void)CloseObj(owner, kCloseListNone);
  if (error != 0) ReportErr(error, "compiling rules");
  return error;
}

void CheckCompileRulesItem(tOCB* folder) {
  if (folder == nullptr || folder->ofr == nullptr ||
      !ObjHasProp(uint32_t(folder->objType), kPropContainer) ||
      folder->ofr->Dir()->Subtype() != kRulesFolderKind)
    return;
  // CompileRules returns some refusals, such as a missing right, before its own report, so the
  // result is reported here as well.
  const int error = CompileRules(folder);
  if (error != 0) ReportErr(error, "Compiling rules");
}

int MakeRulesSchema(tOCB* folder) {
  if (folder == nullptr || folder->ofr == nullptr) return kRulesNoFolder;
  struct Column {
    int16_t field, option;
  };
  static constexpr Column kColumns[] = {{5, 0}, {10, 0}, {13800, 3}, {7, 0},
                                        {13801, 1}, {13830, 1}, {2, 0}, {6, 0}};
  static constexpr int16_t kAux[7][7] = {{1, 0, 17044, 16, 4, 210, 7},  {1, 0, 7021, 16, 4, 210, 12},
                                         {32, 20, 15001, 16, 0, 231, 1}, {0, 0, 0, 140, 0, 212, 1},
                                         {64, 20, 0, 100, 0, 212, 3},   {64, 20, 0, 100, 0, 212, 4},
                                         {16, 0, 0, 100, 0, 210, 4}};
  // Both tables are requested before either is checked; the free calls at the end cover the case
  // where only one was obtained, since free accepts null.
  tTableHead* schema = NewSchemaTable(8);
  tTableHead* aux = NewAuxSchemaTable(7);
  int error = schema == nullptr || aux == nullptr ? kRulesNoMemory : 0;
  if (error == 0) {
    schema->count = 8;
    for (int i = 0; i < 8; ++i) {
      SchemaColumns(schema)[i].fieldID = kColumns[i].field;
      SchemaColumns(schema)[i].attributes = kColumns[i].option;
    }
    aux->count = 7;
    for (int i = 0; i < 7; ++i) {
      tAuxListSchema& a = AuxColumns(aux)[i];
      a.f13201 = kAux[i][0];
      a.f13205 = kAux[i][1];
      a.f13206 = kAux[i][2];
      a.displayWidth = kAux[i][3];
      a.f13208 = kAux[i][4];
      a.f13210 = kAux[i][5];
      a.f13211 = kAux[i][6];
    }
    error = PutFormStruct(folder, schema, ListSchemaTemplate, 0);
    if (error == 0) error = PutFormStruct(folder, aux, AuxListSchemaTemplate, 0);
    const int32_t widest = 2147483647;
    uint8_t value[6];
    // The value is a two-byte type followed by a four-byte number, both big-endian. 2147483647 is
    // the largest signed 32-bit value.
    ZQPutBE16(value, kFVLong);
    ZQPutBE32(value + 2, uint32_t(widest));
    if (error == 0) error = PutFormRec(folder, 13065, 0, value, 6);
    if (error == 0) error = PutFormRec(folder, 13165, 0, value, 6);
    // The 32 bytes are a two-byte type, a two-byte count of 7 and seven pairs of field number and
    // display width: 4 + 7 * 4. Pair 6 starts at offset 28 and ends exactly at 32, so another pair
    // needs a larger block and a new count.
    uint8_t block[32];
    ZQPutBE16(block, kFVBlock);
    ZQPutBE16(block + 2, 7);
    for (int i = 0; i < 7; ++i) {
      ZQPutBE16(block + 4 + 4 * i, uint16_t(kColumns[i].field));
      ZQPutBE16(block + 6 + 4 * i, uint16_t(kAux[i][3]));
    }
    if (error == 0) error = PutFormRec(folder, 13000, 0, block, 32);
  }
  std::free(schema);
  std::free(aux);
  if (error != 0) return error;
  tDirHeader* header = folder->ofr->Dir();
  // Clears bits 15 and 11 and keeps the rest: 0x8801 becomes 0x0001. The header is changed only
  // after all form records were written without error.
  header->SetU16(558, uint16_t(header->U16(558) & ~((1u << 15) | (1u << 11))));
  header->bytes[kDirRulesFlag] = 1;
  folder->ofr->dirty |= 1;
  return 0;
}
