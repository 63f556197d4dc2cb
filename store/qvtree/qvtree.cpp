/*
 * Walks a folder tree depth first and, on top of that walk, copies a tree into another folder
 * while filling variables into the item names. QVTreeWalk calls one callback on entering and
 * leaving a container and another for the entries it does not descend into. CopyFolder and
 * CopyTree set up a tCopyContext, then RunCopy walks the source twice: once to refuse a target
 * inside it, once to copy. The copying callbacks share the context's copies array, where the
 * folder made on entering receives the contents and is closed on leaving. Hooks set with
 * SetTreeCopyServices are consulted during the copy, so they belong in place before it starts.
 */
#include "store/qvtree/qvtree.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/time/zqdatetext.h"
#include "base/time/zqtime.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "store/access/access.h"
#include "store/copy/copyobj.h"
#include "store/copy/substvars.h"
#include "store/io/openobj.h"
#include "zqfile/file/zqfiletypes.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/storeerrors.h"
#include "store/userobj/userobj.h"

namespace {

// Shared by all copies. Each hook is tested for null where it is used: without copyContainer or
// copyDocument the store's own functions run, without compileRules nothing is compiled, and
// without orgGroupName the group text stays empty.
tTreeCopyServices gServices;

// The header byte of a container whose forms data hold rules.
constexpr uint32_t kHeaderHasRules = 682;
// The right to open, as the access computation sets it.
constexpr uint32_t kAccessOpen = 0x200;
// Item name field.
constexpr uint16_t kFieldName = 8010;

// Guards the walk against loops by comparing volume and directory ID with the containers now being
// walked. Only ancestors are on the stack, so a folder reached through two different branches is
// still walked twice.
bool OnStack(const tTreeStack& stack, const tOLink& link) {
  for (int32_t i = 0; i < stack.depth && i < kTreeStackSize; ++i) {
    if (stack.links[i].link.volume == link.link.volume && stack.links[i].link.dirID == link.link.dirID) {
      return true;
    }
  }
  return false;
}

// Appends one big-endian record: field, length, type, data. The length counts the type as well as
// the data, so a 4-byte client ID of type 14 has length 6 and takes 10 bytes in all. A record that
// does not fit is dropped whole and the length stays as it was, so the buffer never ends in half a
// record.
void AppendRecord(uint8_t* buffer, int32_t* length, uint16_t field, uint16_t type,
                  const uint8_t* data, int32_t dataLength) {
  const int32_t need = 6 + dataLength;
  if (*length + need > kSubstDataMax) return;
  uint8_t* p = buffer + *length;
  const uint16_t valueLength = uint16_t(dataLength + 2);
  p[0] = uint8_t(field >> 8);
  p[1] = uint8_t(field);
  p[2] = uint8_t(valueLength >> 8);
  p[3] = uint8_t(valueLength);
  p[4] = uint8_t(type >> 8);
  p[5] = uint8_t(type);
  std::memcpy(p + 6, data, size_t(dataLength));
  *length += need;
}
// Writes the text as type 0 data with its length byte in front, cut to the maximum. "Ann" gives 4
// data bytes, a stored length of 6 and a record of 10 bytes.
void AppendText(uint8_t* buffer, int32_t* length, uint16_t field, const uint8_t* pstr,
                int32_t maximum) {
  uint8_t text[256];
  const int32_t count = pstr[0] < maximum ? pstr[0] : maximum;
  text[0] = uint8_t(count);
  std::memcpy(text + 1, pstr + 1, size_t(count));
  AppendRecord(buffer, length, field, 0, text, count + 1);
}
void AppendCText(uint8_t* buffer, int32_t* length, uint16_t field, const char* text,
                 int32_t maximum) {
  uint8_t pstr[256];
  size_t count = std::strlen(text);
  // A length byte holds at most 255; AppendText then cuts the text further to the field's own
  // maximum.
  if (count > 255) count = 255;
  pstr[0] = uint8_t(count);
  std::memcpy(pstr + 1, text, count);
  AppendText(buffer, length, field, pstr, maximum);
}

// ---- The copy walk's callbacks ----

int CopyDirProc(int32_t depth, int32_t entering, tOCB* container, tOCB* /*parent*/,
                tItemRec* item, void* caller, uint32_t /*flags*/) {
  auto* context = static_cast<tCopyContext*>(caller);
  // Keeps depth + 2, the highest slot used below, within kTreeStackSize + 1.
  if (depth < 1 || depth + 2 > kTreeStackSize + 1) return 0;
  if (entering == 0) {
    tOCB*& copy = context->copies[depth + 2];
    if (copy != nullptr && (copy->state & kOCBRulesPending) != 0) {
      // The rules folder is complete: its rules are compiled once, now.
      copy->state &= ~kOCBRulesPending;
      // At depth 1 the folder is the root of the copy, whose rules are not compiled here even if
      // it is a rules folder; only the pending flag is cleared.
      if (depth > 1 && gServices.compileRules != nullptr) {
        const int error = gServices.compileRules(copy);
        if (error != 0) ReportErr(error, "Compiling rules");
      }
    }
    // Closes only copies made by this callback: the lowest slot reached is 3, so the caller's
    // target in slot 2 stays open.
    if (copy != nullptr) (void)CloseObj(copy, kCloseListNone);
    copy = nullptr;
    return 0;
  }
  // Cleared before anything can fail. If this folder is not copied, its files find a null slot and
  // are skipped, and so are its sub-folders, instead of landing in the copy of an earlier sibling
  // left at the same depth.
  context->copies[depth + 2] = nullptr;
  tOCB* into = context->copies[depth + 1];
  if (into == nullptr || item == nullptr) return 0;
  // The name is substituted in a local copy, so the walk's own item keeps its original name.
  tItemRec named = *item;
  CopySubstituteItemName(context, &named);
  if (dbg >= 5) {
    ZQprintf("%*sCopying folder %.*s [%ld] to Dir %ld. New Dir = ", int(depth * 2), "",
             int(named.Name()[0]), reinterpret_cast<const char*>(named.Name() + 1),
             long(container->ofr->link.link.dirID), long(into->ofr->link.link.dirID));
  }
  // Folders below the root get the extra bit 0x4000; the root gets it only with kCopyNewOption.
  const uint32_t copyFlags =
      (depth > 1 || (context->options & kCopyNewOption) != 0) ? 0x4030u : 0x0030u;
  tOCB* copy = nullptr;
  auto copyContainer = gServices.copyContainer != nullptr ? gServices.copyContainer : CopyContainer;
  const int error = copyContainer(container, into, copyFlags, named, &copy);
  if (error != 0) {
    ReportErr(error, "Copy folder %ld,%ld", long(container->ofr->link.link.volume),
              long(container->ofr->link.link.dirID));
    // Answering 0 lets the walk go on. The empty slot makes it pass over this subtree without
    // copying, while the folder's siblings are still copied.
    return 0;
  }
  if (dbg >= 5) ZQprintf("%ld\n", long(copy->ofr->link.link.dirID));
  // A new rules folder compiles its rules only once it is complete.
  if (copy->ofr->Dir()->Subtype() == kRulesSubtype) copy->state |= kOCBRulesPending;
  context->copies[depth + 2] = copy;
  return 0;
}

// Copies a document, or makes a new alias for a linked entry, in the folder that CopyDirProc made
// at this depth. Failures are reported and counted in the context, because the walk ignores what
// an item callback returns.
int CopyFileProc(int32_t depth, tOCB* container, tItemRec* item, void* caller,
                 uint32_t /*flags*/) {
  auto* context = static_cast<tCopyContext*>(caller);
  if (depth < 1 || depth + 2 > kTreeStackSize + 1) return 0;
  tOCB* into = context->copies[depth + 2];
  if (into == nullptr) return 0;
  tItemRec named = *item;
  CopySubstituteItemName(context, &named);
  const uint16_t type = named.ObjType();
  // Tested before the linked flag, so a linked entry of a document type is copied as a document
  // and does not become an alias.
  if (type < kObjTypeCount &&
      (ObjHasProp(type, kPropDocument) || ObjHasProp(type, kPropFileData))) {
    // Leaves out documents only; linked entries of other types still reach the alias step below.
    if ((context->options & kCopyFoldersOnly) != 0) return 0;
    // The rules folder's log stays with the rules it records.
    const tAccessSession session = CurrentAccessSession();
    if (session.isRulesLog != nullptr && session.isRulesLog(container, named) != 0) return 0;
    tOLink link;
    MakeOLink(named.Link(), type, &link);
    auto copyDocument = gServices.copyDocument;
    int32_t index = -1;
    const int error = copyDocument != nullptr ? copyDocument(link, into, &named)
                                              : CopyDocument(link, into, &named, &index);
    if (error != 0) {
      ReportErr(error, "Copy failed");
      ++context->failures;
    }
    return 0;
  }
  if ((named.Flags() & kItemLinked) != 0) {
    int32_t newIndex = -1;
    const int error = Subscribe(0, 0, into, &named, &newIndex, 0,
                                context->hasName ? context->name.ClientID() : 0, 0, 0);
    if (error != 0) {
      ReportErr(error, "Copy alias failed");
      ++context->failures;
    }
  }
  return 0;
}

// Whether the walk from the source (as the copy walks it) reaches the target's container: a copy
// into the folder itself or one of its sub-folders, which would copy its own copies.
bool TargetInsideSource(tOCB* source, tOCB* target, tItemRec* item) {
  if (target == nullptr || target->ofr == nullptr) return false;
  struct Search {
    tOLink target;
    bool found = false;
  } search;
  search.target = target->ofr->link;
  // Entering the target's folder sets found. From then on every entered folder answers 1, which
  // skips its contents, so the search ends quickly. The leaving call answers 0, so the walk
  // reports no error for it.
  const tFolderProc find = [](int32_t, int32_t entering, tOCB* container, tOCB*, tItemRec*,
                              void* caller, uint32_t) {
    auto* s = static_cast<Search*>(caller);
    const tDiskLink& at = container->ofr->link.link;
    if (entering != 0 && at.volume == s->target.link.volume && at.dirID == s->target.link.dirID) {
      s->found = true;
    }
    return entering != 0 && s->found ? 1 : 0;  // nothing below it needs looking at
  };
  tTreeStack stack;
  (void)QVTreeWalk(&stack, source, nullptr, item, find, nullptr, &search, 0);
  return search.found;
}

// Checks before anything is created, so a refused copy leaves the target untouched. The answer is
// the walk's result: failures of single folders or items are reported as they happen and do not
// change it, so 0 does not mean that everything was copied.
int RunCopy(tOCB* source, tOCB* target, tItemRec* item, tCopyContext* context) {
  if (TargetInsideSource(source, target, item)) return kCopyIntoItself;
  // The root is walked at depth 1 and CopyDirProc looks for its destination at depth + 1, hence
  // slot 2. The root's copy goes to slot 3, where files at depth 1 and folders at depth 2 look for
  // their destination.
  context->copies[2] = target;
  tTreeStack stack;
  return QVTreeWalk(&stack, source, nullptr, item, CopyDirProc, CopyFileProc, context, kWalkCopy);
}

}  // namespace

// Replaces the whole set of hooks. To change one, start from a copy of what TreeCopyServices
// answers, or the others are lost.
void SetTreeCopyServices(const tTreeCopyServices& services) { gServices = services; }
const tTreeCopyServices& TreeCopyServices() { return gServices; }

// Walks one container and calls itself for its sub-folders. A container passed in stays open for
// the caller; with a null one the item says what to open, and the walk closes it again. The
// stack's depth is raised while the container is being walked and is back to its old value on
// return, so one stack serves the whole recursion.
int QVTreeWalk(tTreeStack* stack, tOCB* container, tOCB* parent, tItemRec* item,
               tFolderProc folderProc, tItemProc itemProc, void* caller, uint32_t flags) {
  if (stack == nullptr) return kStoreBadRecord;
  if (stack->depth > kTreeMaxDepth) return kTreeTooDeep;
  tOCB* open = container;
  bool opened = false;
  if (open == nullptr) {
    if (item == nullptr) return kStoreBadRecord;
    tOLink link;
    MakeOLink(item->Link(), item->ObjType(), &link);
    int error = ObjOpen(&link, &open, fsReadWrite, 0, 0);
    if (error != 0) return error;
    opened = true;
    open->subtype = GetSubType(*item);
    if ((flags & kWalkCopy) != 0) {
      error = SetAccess(parent, open, 0);
      // In a copy, a container the user may not open is passed over silently: no callback sees it,
      // and the depth has not been raised yet.
      if (error != 0 || (open->access & kAccessOpen) == 0) {
        (void)CloseObj(open, kCloseListNone);
        return 0;
      }
    }
  }
  stack->links[stack->depth] = open->ofr->link;
  if (dbg >= 5) {
    ZQprintf("TreeStack[%d].FID = %d,%ld\n", int(stack->depth), int(open->ofr->link.link.volume),
             long(open->ofr->link.link.dirID));
  }
  ++stack->depth;
  const int32_t depth = stack->depth;

  // A non-zero answer skips the contents only. The leaving call below is still made, so a callback
  // can release what it set up on entering.
  int skip = folderProc != nullptr ? folderProc(depth, 1, open, parent, item, caller, flags) : 0;
  if (skip == 0) {
    const tDirHeader& header = *open->ofr->Dir();
    // The subtype test keeps a rules folder from looking for another rules folder inside itself.
    if (header.bytes[kHeaderHasRules] != 0 && open->subtype != kRulesSubtype) {
      // The rules folder: the sub-folder "Rules" of the container's folder.
      tItemRec rules;
      tDiskLink link = open->ofr->link.link;
      // Starts with the container's own directory ID in link.dirID; the lookup gets its address to
      // put the ID of "Rules" there. An item is then built by hand so that the folder can be
      // walked like a listed one, before the container's entries.
      int error = GetDirID(link.volume, &link.dirID,
                           reinterpret_cast<const uint8_t*>("\x05Rules"), 0);
      if (error == 0) {
        std::memset(link.name, 0, sizeof link.name);
        std::memcpy(link.name, "\x06KRInfo", 7);
        rules.SetObjType(kObjFolder);
        rules.SetLink(link);
        rules.SetName(reinterpret_cast<const uint8_t*>("\x05Rules"));
        rules.SetU32(142, kRulesSubtype);
        error = QVTreeWalk(stack, nullptr, open, &rules, folderProc, itemProc, caller, flags);
      }
      if (error != 0) ReportErr(error, "QVTreewalk: Rezfolder");
    }
    int32_t count = 0;
    // A container whose entries cannot be counted is walked as an empty one.
    if (ItemCount(open->ofr, &count) != 0) count = 0;
    for (int32_t i = 0; i < count; ++i) {
      tItemRec entry;
      if (ReadItem(*open->ofr, uint32_t(i), &entry) != 0) continue;
      if ((entry.Flags() & (kItemRemoved | kItemDeleted)) != 0) continue;
      const uint16_t type = entry.ObjType();
      // Container types that also have kPropMessage go to the item callback as a whole and are not
      // descended into.
      const bool ownDocument = type < kObjTypeCount && ObjHasProp(type, kPropMessage);
      const bool linked = (entry.Flags() & kItemLinked) != 0;
      const bool sub = type < kObjTypeCount && ObjHasProp(type, kPropContainer) && !ownDocument;
      // Without kWalkLinked a linked container goes to the item callback, which is how a copy
      // comes to make an alias of it.
      if (sub && (!linked || (flags & kWalkLinked) != 0)) {
        tOLink link;
        MakeOLink(entry.Link(), type, &link);
        if (OnStack(*stack, link) || stack->depth >= kTreeStackSize) continue;
        const int error =
            QVTreeWalk(stack, nullptr, open, &entry, folderProc, itemProc, caller, flags);
        // A failing sub-folder is reported and the loop goes on, so it neither stops its siblings
        // nor changes this container's result.
        if (error != 0) ReportErr(error, "QVTreewalk: Sub");
        continue;
      }
      if (itemProc != nullptr) (void)itemProc(depth, open, &entry, caller, flags);
    }
  }
  int result =
      folderProc != nullptr ? folderProc(depth, 0, open, parent, nullptr, caller, flags) : 0;
  --stack->depth;
  if (opened) (void)CloseObj(open, kCloseListNone);
  // Only the leaving call decides the result. The link is read from the stack because the
  // container may already be closed; the lowered depth is again the index of its entry.
  if (result != 0) {
    ReportErr(result, "QVTreewalk: %d,%ld", int(stack->links[stack->depth].link.volume),
              long(stack->links[stack->depth].link.dirID));
  }
  return result;
}

// Rebuilds the buffer from the start. Without a record the name parts and client ID are left out,
// full name and group are empty, and date and time are still given.
void GetGlobalSubstituteData(uint8_t* buffer, int32_t* length, const tClientRec* record) {
  *length = 0;
  std::memset(buffer, 0, kSubstDataMax);
  uint8_t full[256] = {0};
  if (record != nullptr) {
    AppendText(buffer, length, kSubstFirstName, record->firstName, 31);
    AppendText(buffer, length, kSubstLastName, record->lastName, 31);
    AppendText(buffer, length, kSubstInitials, record->initials, 3);
    // Stored high byte first like the record's other numbers: ID 258 becomes 0, 0, 1, 2.
    uint8_t cid[4] = {uint8_t(uint32_t(record->cid) >> 24), uint8_t(uint32_t(record->cid) >> 16),
                      uint8_t(uint32_t(record->cid) >> 8), uint8_t(record->cid)};
    AppendRecord(buffer, length, kSubstClientID, 14, cid, 4);
    FormatName(*record, full, 39);
  }
  AppendText(buffer, length, kSubstFullName, full, 39);
  uint32_t now = 0;
  ZQGetDateTime(&now);
  char text[64];
  ZQDateString(now, kZQShortDate, text);
  AppendCText(buffer, length, kSubstDate, text, 15);
  ZQTimeString(now, 1, text);
  AppendCText(buffer, length, kSubstTime, text, 15);
  uint8_t group[32] = {0};
  if (record != nullptr && gServices.orgGroupName != nullptr) gServices.orgGroupName(*record, group);
  AppendText(buffer, length, kSubstOrgGroup, group, 31);
}

void CopySubstituteItemName(tCopyContext* context, tItemRec* item) {
  if (context == nullptr || item == nullptr) return;
  // CopyFolder sets neither variables nor data, so its items keep their names unchanged.
  if (context->variables == nullptr && context->substLength == 0) return;
  uint8_t name[256];
  const int32_t maximum = item->ObjType() == kObjConf ? 31 : 63;
  GetItemDataStr(*item, kFieldName, name, maximum);
  char out[256];
  (void)SubstituteVarsWithFieldData(out, maximum + 1, reinterpret_cast<const char*>(name + 1),
                                    name[0], context->variables, context->substData,
                                    context->substLength);
  uint8_t result[256];
  const size_t count = std::strlen(out);
  result[0] = uint8_t(count);
  std::memcpy(result + 1, out, count);
  (void)SetItemDataStr(item, kFieldName, result);
}

// Substitutes the record's data, date and time into one item's name without copying anything; no
// variables object takes part.
void GetSubstituteItemName(const tClientRec* record, tItemRec* item) {
  tCopyContext context;
  GetGlobalSubstituteData(context.substData, &context.substLength, record);
  CopySubstituteItemName(&context, item);
}

int CopyFolder(tOCB* source, tOCB* target, tItemRec* item, uint32_t options) {
  tCopyContext context;
  context.options = options;
  return RunCopy(source, target, item, &context);
}

// Unlike CopyFolder, fills variables into the names of the copied items. The data is gathered once
// before the walk, so all names in one copy carry the same date and time. The record may be null;
// its client ID otherwise goes to Subscribe for the aliases, which get 0 without it.
int CopyTree(tOCB* source, tOCB* target, tOCB* variables, tItemRec* item, uint32_t options,
             const tClientRec* record) {
  tCopyContext context;
  context.options = options;
  context.variables = variables;
  GetGlobalSubstituteData(context.substData, &context.substLength, record);
  if (record != nullptr) {
    CRtoNameID(*record, &context.name);
    context.hasName = true;
  }
  return RunCopy(source, target, item, &context);
}
