/*
 * Works out the access word of an object just opened, for the session that opened it. SetAccess
 * picks a starting point: fixed rights for the user's own mailbox or calendar, the parent's word,
 * or the object's existing word. Outside the own-container case the access lists may then
 * overwrite it, through SetListAccess, CheckACL and CheckConfACL, before status, ownership and
 * type trim or widen it. The order matters, because steps rewrite the word the earlier ones left.
 * Two replaceable procedures, one describing the session and one finding a group's folder, are the
 * shared state; each has a fallback when null.
 */
#include "store/access/access.h"

#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "seams/server/engineseam.h"
#include "store/access/aclrec.h"
#include "store/access/confsettings.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"
#include "store/record/storeerrors.h"

namespace {

void (*gSessionProc)(tAccessSession*) = nullptr;

void DefaultSession(tAccessSession* s) {
  *s = tAccessSession{};
  // Without a current session, present stays false, and SetAccess then grants administrator
  // standing, as for a system task.
  if (sgd == nullptr) return;
  const tObjServices& services = ObjServices();
  s->present = true;
  s->admin = services.isAdmin != nullptr && services.isAdmin() != 0;
  s->privFlags = services.privFlags != nullptr ? services.privFlags() : 0;
  s->userCID = int32_t(sgd->clientID);
  s->hasProfile = sgd->userProfile != nullptr;
  if (services.mailboxLink != nullptr) s->hasMailbox = services.mailboxLink(&s->mailbox) == 1;
}

// Names are length-prefixed, with the length capped at 31 so that the compare stays within the
// name field: a length byte of 40 counts as 31. The compare is bytewise, so case matters.
bool SameLink(const tOLink& a, const tDiskLink& b) {
  if (a.link.volume != b.volume || a.link.dirID != b.dirID) return false;
  const uint8_t n = a.link.name[0] < 31 ? a.link.name[0] : 31;
  const uint8_t m = b.name[0] < 31 ? b.name[0] : 31;
  return n == m && std::memcmp(a.link.name + 1, b.name + 1, n) == 0;
}

// Reads entry i of the container's list where the area is now; the area may move while the
// task waits in the read, so the read is repeated until the position before and after agree.
int ReadACLEntry(_OFR* container, int32_t i, tACLRec* entry) {
  for (int tries = 0; tries < 100; ++tries) {
    // The offset is taken afresh on each try, because one computed before a wait may point into
    // another area afterwards.
    const int64_t before = VarDataOffset(*container->Dir(), kVarACL);
    if (before < 0) return kStoreDamaged;
    uint8_t bytes[kACLRecSize];
    const int error = ObjRead(container, int32_t(kDirHeaderSize + before + int64_t(i) * kACLRecSize),
                              int32_t(kACLRecSize), bytes);
    if (error != 0) return error;
    if (VarDataOffset(*container->Dir(), kVarACL) == before) {
      *entry = DecodeACLRec(bytes);
      return 0;
    }
  }
  // After 100 tries that each saw the area move, the read gives up with the lock error instead of
  // looping on; *entry is then untouched.
  return kStoreNoLock;
}

_OFR* (*gGroupFolderProc)(int32_t) = nullptr;

_OFR* TableGroupFolder(int32_t group) {
  // The range test keeps the cast to int16_t lossless and turns an absent predefined group (-1)
  // into no folder, which CheckACL skips.
  if (group < 0 || group > INT16_MAX) return nullptr;
  tGroupPrivs record;
  if (GetGroupRec(int16_t(group), &record) != 0 || record.folder == nullptr) return nullptr;
  return record.folder->ofr;
}

// The class group of a conference: "All Calendars", "All Mailboxes" or "All Conferences".
int32_t ClassGroup(uint16_t kind) {
  if (IsCalendarFolderKind(kind)) return prAllCalendars;
  if (kind == 1) return prAllMailboxes;
  return prAllConfs;
}

bool HasBit(uint32_t word, int bit) { return (word >> bit) & 1; }

}  // namespace

_OFR* AccessGroupFolder(int32_t group) {
  return gGroupFolderProc != nullptr ? gGroupFolderProc(group) : TableGroupFolder(group);
}

void SetAccessGroupFolderProc(_OFR* (*proc)(int32_t)) { gGroupFolderProc = proc; }

bool IsCalendarFolderKind(uint16_t kind) {
  return kind == 21 || kind == 22 || kind == 23 || kind == 28;
}

void SetAccessSessionProc(void (*proc)(tAccessSession*)) { gSessionProc = proc; }
bool AccessSessionProcInstalled() { return gSessionProc != nullptr; }

// The description is built anew on every call, so callers that need one consistent view keep the
// returned copy.
tAccessSession CurrentAccessSession() {
  tAccessSession session;
  if (gSessionProc != nullptr) {
    gSessionProc(&session);
  } else {
    DefaultSession(&session);
  }
  return session;
}

int GroupMember(int16_t group, int32_t clientType, const tClientRec& entry) {
  const int32_t kind = CRKind(entry);
  // A predefined group that is absent (-1) names nothing.
  auto is = [group](int32_t predefined) { return predefined >= 0 && group == predefined; };
  if (is(prAllUsers)) return 1;
  if (is(prNetwork)) return kind == 1;
  if (is(prTelecom)) return kind == 5;
  if (is(prCLUI)) return clientType == 2;
  if (is(prWindows)) return clientType == 3;
  if (is(prMacintosh)) return clientType == 1;
  if (is(prHTTP)) return clientType == 14;
  if (is(prFinger)) return clientType == 17 || clientType == 18;
  if (is(prOfflineUsers)) return clientType == 8;
  if (is(prDOS)) return clientType == 4;
  if (is(prOtherSites)) return kind == 4 || kind == 10;
  if (group < 0) return 0;
  // Byte 0 of the list is its length, so entries start at position 1. NextPG advances the position
  // itself; the loop must not add to it.
  int32_t position = 1;
  while (position <= entry.pgList[0]) {
    if (NextPG(entry.pgList, &position) == group) return 1;
  }
  return 0;
}

// Rights change only on a match, and the search ends there, so the order of entries in a list is
// significant. A read error leaves *rights as it came in.
int CheckConfACL(_OFR* container, const tClientRec* entry, uint32_t* rights, bool* matched) {
  if (entry == nullptr || container == nullptr) return 0;
  const tAccessSession session = CurrentAccessSession();
  const int32_t clientType = session.present ? session.clientType : 0;
  // The count is read again on each round, since the task may wait in ReadACLEntry and the list
  // may change meanwhile.
  for (int32_t i = 0; i < int32_t(container->Dir()->ACLCount()); ++i) {
    tACLRec acl;
    const int error = ReadACLEntry(container, i, &acl);
    if (error != 0) return error;
    const bool match = acl.IsGroup()
                           ? GroupMember(int16_t(acl.GroupNumber()), clientType, *entry) != 0
                           : acl.cid == entry->cid;
    if (match) {
      *rights = acl.rights;
      if (matched != nullptr) *matched = true;
      return 0;
    }
  }
  return 0;
}

// Each CheckConfACL call replaces the whole word on a match and never merges, so the call order is
// the precedence. An error stops the walk with the rights of the lists already applied still in
// place.
int CheckACL(tOCB* ocb, const tClientRec* entry, uint32_t* rights, bool* matched) {
  _OFR* record = ocb->ofr;
  if (record == nullptr) return 0;
  const tDirHeader& header = *record->Dir();
  int error = 0;
  if (ocb->objType == kObjConf) {
    const uint16_t kind = header.Subtype();
    if (IsCalendarFolderKind(kind)) {
      // The calendars' class list speaks for every calendar: its busy times may be listed.
      *rights = kCalendarStartRights;
      if (matched != nullptr) *matched = true;
    }
    if (_OFR* folder = AccessGroupFolder(ClassGroup(kind))) {
      error = CheckConfACL(folder, entry, rights, matched);
      if (error != 0) return error;
    }
  }
  // The group list is copied first because the list reads below may wait while the header changes.
  // The length byte is capped to the bytes that follow it in the copy.
  uint8_t groups[kPGListSize];
  std::memcpy(groups, header.bytes + 574, sizeof groups);
  if (groups[0] > kPGListSize - 1) groups[0] = kPGListSize - 1;
  for (int32_t position = 1; position <= groups[0];) {
    const int32_t group = NextPG(groups, &position);
    if (_OFR* folder = AccessGroupFolder(group)) {
      error = CheckConfACL(folder, entry, rights, matched);
      if (error != 0) return error;
    }
  }
  return CheckConfACL(record, entry, rights, matched);
}

// Objects that are not containers keep their word and report success, so SetAccess can call this
// for any type.
int SetListAccess(tOCB* ocb, bool* matched) {
  if (!ObjHasProp(uint16_t(ocb->objType), kPropContainer) || ocb->ofr == nullptr) return 0;
  const tAccessSession session = CurrentAccessSession();
  const int error = CheckACL(ocb, session.entry, &ocb->access, matched);
  if (error != 0) return error;
  if (ocb->objType == kObjConf) {
    ComputeConfSettings(*ocb->ofr->Dir(), &ocb->ofr->confSettings, ocb->ofr->Dir()->Subtype());
  }
  return 0;
}

void CheckDesktopCrtConf(tOCB* ocb) {
  const tAccessSession session = CurrentAccessSession();
  if (HasBit(session.privFlags, 11) || HasBit(session.privFlags2, 14) ||
      HasBit(session.privFlags2, 15))
    ocb->access |= kRightCrtConf;
}

void CheckReadOnlyDocument(tOCB* parent, tOCB* ocb, const tItemRec& item) {
  const tAccessSession session = CurrentAccessSession();
  if (session.isRulesLog != nullptr && session.isRulesLog(parent, item) != 0)
    ocb->access &= ~(kRightE | kRightW | kRightI);
}

// Runs after the lists, so the item's status can take away what a list granted.
void ItemRights(int32_t admin, uint16_t type, uint16_t status, uint16_t status2, uint32_t* rights,
                uint32_t* options) {
  if (admin != 0) {
    *rights |= kAdminRights;
    if (type == kObjFolder) *rights |= kRightI;
    if (HasBit(status, 2) && (type == 31 || type == 32 || HasBit(status2, 3))) *rights &= ~kRightW;
  }
  // The administrator passes this test, since kAdminRights, added above, contains bit 7. Anyone
  // else without that bit loses every right here.
  if (HasBit(status, 1) && (*rights & kRightAt) == 0) *rights = 0;
  if (ObjHasProp(type, kPropMailable)) {
    if (type != 31 && type != 32 && !HasBit(status2, 3) &&
        (HasBit(status, 5) || !HasBit(status, 3))) {
      *options |= 0x4;
      // D survives the mask. An administrator's word of 0x25FFED has no E, so it becomes 0x25FFED
      // & 0x1DF84 = 0x1DF84, which drops W.
      if ((*rights & kRightE) == 0) *rights &= kReadOnlyKeepDRights;
      if (HasBit(CurrentAccessSession().modeWord, 1)) *rights |= kRightW;
    }
  }
  if (type == kObjChat) {
    if (HasBit(status, 5) || HasBit(status, 2)) {
      *rights &= kReadOnlyKeepDRights;
    } else if ((*rights & kRightS) != 0) {
      *rights |= kRightW;
    }
  }
}

// On success the result is in ocb->access. On an error or a refusal the word may already be partly
// filled in, so callers must go by the return value.
int SetAccess(tOCB* parent, tOCB* ocb, int32_t force) {
  const tAccessSession session = CurrentAccessSession();
  const bool admin = !session.present || session.admin;
  _OFR* record = ocb->ofr;
  const uint16_t type = uint16_t(ocb->objType);
  bool ownMailbox = false;
  bool ownCalendar = false;
  if (session.hasProfile && record != nullptr) {
    ownMailbox = session.hasMailbox && SameLink(session.mailbox, record->link.link);
    ownCalendar = session.hasCalendar && SameLink(session.calendar, record->link.link);
  }
  bool forced = force != 0;
  int error = 0;
  // This branch comes first and consults no access list, so an entry in the container's own list
  // cannot reduce its owner's rights, even when a parent is given.
  if ((ownMailbox || ownCalendar) && type == kObjConf) {
    ocb->access = kOwnMailboxRights;
    CheckDesktopCrtConf(ocb);
    if (ownCalendar) {
      if (!HasBit(session.privFlags, 28)) return kAccessDenied;
      ocb->access |= kRightAt | kRightCalendar;
      // The default subtype has to be set before ComputeConfSettings below, which takes it from
      // the OCB and not from the header.
      if (ocb->subtype == 0) ocb->subtype = 21;
    } else if (ocb->subtype == 0) {
      ocb->subtype = 1;
    }
    if (!admin) ocb->access &= ~kRightE;
    if (record != nullptr) {
      ComputeConfSettings(*record->Dir(), &record->confSettings, ocb->subtype);
    }
    forced = false;  // the own-container rights are final
  } else if (parent != nullptr) {
    ocb->access = parent->access;
    const tItemRec& item = parent->item;
    const uint16_t status = item.Flags();
    const bool container = ObjHasProp(type, kPropContainer);
    // The no-billing mark passes down: once a container has it, containers opened from it get it
    // too.
    if (container && (HasBit(status, 12) || (parent->state & kOCBNoDiskBill) != 0))
      ocb->state |= kOCBNoDiskBill;
    // Trimmed before the lists are read, so a matching list of a container can still grant more
    // than read-only rights.
    if (HasBit(status, 2) || HasBit(status, 12) ||
        ObjHasProp(uint16_t(parent->objType), kPropMessage))
      ocb->access &= kReadOnlyRights;
    error = SetListAccess(ocb);
    if (error != 0) return error;
    if (!admin && session.present) {
      if (item.ObjType() == kObjConf && int32_t(item.Creator()) == session.userCID)
        ocb->access = (ocb->access | kItemOwnerRights) & ~kRightE;
      // The sharing value is bits 2 to 4 of the document flags: 0x08 gives 2. Values 1 and 2 close
      // an item in a calendar to everyone but its creator, the calendar's owner and the
      // administrator.
      const uint16_t sharing = (item.DocFlags() >> 2) & 7;
      const bool parentCalendar = ObjHasProp(uint16_t(parent->objType), kPropContainer) &&
                                  IsCalendarFolderKind(parent->subtype);
      const bool parentOwnCalendar = parent->ofr != nullptr && session.hasCalendar &&
                                     SameLink(session.calendar, parent->ofr->link.link);
      if (parentCalendar && (sharing == 1 || sharing == 2) && !parentOwnCalendar &&
          int32_t(item.Creator()) != session.userCID)
        return kAccessDenied;
    }
    ItemRights(admin ? 1 : 0, type, status, item.Flags2(), &ocb->access, &ocb->state);
  } else {
    bool matched = false;
    error = SetListAccess(ocb, &matched);
    if (error != 0) return error;
    if (admin) {
      ocb->access |= kAdminRights;
      if (type == kObjChat) ocb->access |= kRightM;
      if (type == kObjDeskTop) ocb->access |= kDesktopRights;
    } else if (type == kObjDeskTop) {
      // A plain assignment: whatever the lists put in the word for a desktop is dropped here.
      ocb->access = kDesktopRights;
      if (session.present) {
        CheckDesktopCrtConf(ocb);
        if (!HasBit(session.privFlags, 14)) ocb->access &= ~kRightI;
      }
    } else {
      // A container no list speaks for keeps at most what the desktop it hangs from could give.
      if (ObjHasProp(type, kPropContainer) && !matched) ocb->access &= kDesktopRights;
      if (ObjHasProp(type, kPropDocument) && session.present && record != nullptr) {
        const tDocHeader* doc = record->Doc();
        // The owner's client ID is the 32-bit value at offset 50 of the document header.
        const bool owner = int32_t(ZQGetLE32(doc->bytes + 50)) == session.userCID;
        const uint16_t form = doc->FormID();
        if (form == 105 && !owner &&
            (session.inAddressBook == nullptr || session.inAddressBook(record->link) == 0))
          ocb->access &= ~kRightO;
        if (owner && (form == 105 || form == 106)) forced = true;
        if (type == kObjChat) {
          if (owner) ocb->access |= kRightM;
          forced = true;
        }
      }
    }
  }
  // Added after all list and status steps, so it reopens even a word that ItemRights cleared: 0
  // becomes 0x15764.
  if (forced) ocb->access |= kForcedRights;
  if (type == kObjEF) {
    if (record != nullptr && record->link.link.volume == 32001) ocb->access &= ~kRightAt;
    // Comes after the forced rights so that they cannot make this type writable: 0x15764 & 0x1DF80
    // = 0x15700.
    ocb->access &= kReadOnlyRights;
  }
  if (ObjHasProp(type, kPropDocument)) {
    if (type == kObjConfItem || type == kObjMessage) {
      ocb->access &= ~kRightI;
    } else if ((ocb->access & kRightW) != 0) {
      ocb->access |= kRightI;
    } else {
      ocb->access &= ~kRightI;
    }
  }
  return 0;
}
