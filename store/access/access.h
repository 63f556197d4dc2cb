// The rights of a session on an open object (its access word, tOCB::access) and what refines
// them: the access lists of a container, its class group folder ("All Conferences", "All
// Mailboxes" or "All Calendars") and its group folders; the session's privileges, administrator
// standing and ownership of mailboxes, calendars and items; the object type and the item's
// status.
//
// Access-list order: the class list, then the group folders' lists in the container's group-list
// order, then the container's own list. Every list with a match overwrites the rights, so the
// last list that matches decides (the container's own above all); within one list the first
// matching entry counts. Without any match the rights stay as they were; for a container opened
// without parent by a session that is not the administrator they are then kept within the
// desktop's rights (kDesktopRights), the most that opening it from the desktop could give.
//
// What the session is (privileges, directory entry, client, profile, own mailbox and calendar)
// comes through SetAccessSessionProc; the default reads the current session (sgd) and the store's
// services (store/object/objservices.h) and knows no directory entry, so lists grant nothing
// until the engine installs its own.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;
struct _OFR;
struct tClientRec;

// Access-word bits, by the letter of the access-list text form.
inline constexpr uint32_t AccessBit(int n) { return 1u << n; }
inline constexpr uint32_t kRightA = AccessBit(0);    // update, send, form access, ACL write
inline constexpr uint32_t kRightM = AccessBit(1);    // moderate chats
inline constexpr uint32_t kRightD = AccessBit(2);    // delete and move items
inline constexpr uint32_t kRightC = AccessBit(3);    // create, move, copy and link items into
inline constexpr uint32_t kRightE = AccessBit(4);    // edit documents
inline constexpr uint32_t kRightW = AccessBit(5);    // write, update, attach
inline constexpr uint32_t kRightI = AccessBit(6);    // insert into containers; document write
inline constexpr uint32_t kRightAt = AccessBit(7);   // change items, download; reach unapproved items
inline constexpr uint32_t kRightOwnD = AccessBit(8); // delete and move one's own items
inline constexpr uint32_t kRightR = AccessBit(9);    // read, open, walk paths
inline constexpr uint32_t kRightF = AccessBit(10);   // forward
inline constexpr uint32_t kRightS = AccessBit(11);   // create objects; automatic addresses
inline constexpr uint32_t kRightO = AccessBit(12);   // open objects
inline constexpr uint32_t kRightCrtConf = AccessBit(13);  // create conferences on the desktop
inline constexpr uint32_t kRightV = AccessBit(14);   // open objects
inline constexpr uint32_t kRightPerm = AccessBit(15);     // permissions and rules folder
inline constexpr uint32_t kRightH = AccessBit(16);   // history
inline constexpr uint32_t kRightAdmin = AccessBit(18);    // administrator only
inline constexpr uint32_t kRightCalendar = AccessBit(21); // calendars

// Masks.
inline constexpr uint32_t kReadOnlyRights = 0x1DF80;            // AND: bits 7-12, 14-16
inline constexpr uint32_t kReadOnlyKeepDRights = 0x1DF84;       // the same plus D
inline constexpr uint32_t kAdminRights = 0x25FFED;              // OR: 0, 2, 3, 5-16, 18, 21
inline constexpr uint32_t kOwnMailboxRights = 0x1DF6D;          // 0, 2, 3, 5, 6, 8-12, 14-16
inline constexpr uint32_t kDesktopRights = 0x1DF6C;             // the same without A
inline constexpr uint32_t kForcedRights = 0x15764;              // OR: 2, 5, 6, 8, 9, 10, 12, 14, 16
inline constexpr uint32_t kItemOwnerRights = 0x8089;            // OR 0, 3, 7, 15 (and clear E)
inline constexpr uint32_t kCalendarStartRights = 0x200F00;      // 8-11, 21

// Results.
inline constexpr int kAccessDenied = 1030;
inline constexpr int kAlreadyInUse = 1084;
inline constexpr int kVolumeWriteProtected = 1042;
inline constexpr int kNoUserDiskSpace = 1093;
inline constexpr int kNoDiskSpaceWriteable = 1094;
// Clients of this build or later are told of a write refused for the user's quota (1094).
inline constexpr uint32_t kQuotaErrorClientBuild = 5813;

// What the access computation needs of the current session.
struct tAccessSession {
  bool present = false;          // there is a current session (else: a system task)
  bool admin = false;            // the session is the administrator
  uint32_t privFlags = 0;
  uint32_t privFlags2 = 0;
  int32_t userCID = 0;           // the user's client ID
  int32_t clientType = 0;        // the client type the session logged in with
  uint32_t clientBuild = 0;      // the client's build number
  uint16_t modeWord = 0;         // the session's mode word (bit 1: documents stay writable)
  const tClientRec* entry = nullptr;  // the session's directory entry, or null
  bool hasProfile = false;       // the session has a user profile
  bool hasMailbox = false;       // its mailbox and calendar containers ("KRInfo")
  tOLink mailbox;
  bool hasCalendar = false;
  tOLink calendar;
  uint32_t diskQuota = 2147483647;  // kilobytes; 2147483647 unlimited
  int32_t diskUsed = 0;             // kilobytes already used
  // 1 when the document is in the user's address book. Null: never.
  int (*inAddressBook)(const tOLink& document) = nullptr;
  // 1 when the item is the container's rules log. Null: never.
  int (*isRulesLog)(tOCB* container, const tItemRec& item) = nullptr;
};
// Installs the routine that describes the current session (null: the default above).
void SetAccessSessionProc(void (*proc)(tAccessSession* session));
// True once a routine is installed (the default answers otherwise).
bool AccessSessionProcInstalled();
tAccessSession CurrentAccessSession();

// The open group folder of a live group (its open-file record), or null: by default the
// privilege-group table's folder of the group. Tests install their own.
_OFR* AccessGroupFolder(int32_t group);
void SetAccessGroupFolderProc(_OFR* (*proc)(int32_t group));

// 1 when the directory entry belongs to the group: "All Users" always; the predefined groups by
// client kind (network 1, telecom 5, other sites 4 and 10) or by the session's client type (CLUI
// 2, Windows 3, Macintosh 1, HTTP 14, Finger 17 and 18, offline 8, DOS 4); any other group when
// the entry's own group list holds it. The first test that names the group decides.
int GroupMember(int16_t group, int32_t clientType, const tClientRec& entry);

// Applies the container's own access list to the rights (see above); no entry: nothing.
// 0 or the read error. *matched (may be null) is set when an entry matched.
int CheckConfACL(_OFR* container, const tClientRec* entry, uint32_t* rights, bool* matched = nullptr);
// The class list, the group folders' lists and the container's own, in that order.
int CheckACL(tOCB* ocb, const tClientRec* entry, uint32_t* rights, bool* matched = nullptr);
// For containers: CheckACL with the session's entry on the OCB's access word; a conference's
// settings are computed again. 0 or the CheckACL error.
int SetListAccess(tOCB* ocb, bool* matched = nullptr);

// The session's access word on the object just opened (parent: the container or document it
// was opened from, or null). 0, 1030 (a calendar the session may not have, a private item of
// another's calendar) or the SetListAccess error.
[[nodiscard]] int SetAccess(tOCB* parent, tOCB* ocb, int32_t force);
// Trims the rights of an object opened from an item by the item's status (status: item flags,
// status2: the second flag word) and type; options is the OCB's option word.
void ItemRights(int32_t admin, uint16_t type, uint16_t status, uint16_t status2, uint32_t* rights,
                uint32_t* options);
// Sets c when privFlags bit 11 or privFlags2 bit 14 or 15 is set.
void CheckDesktopCrtConf(tOCB* ocb);
// The container's rules log is read-only: E, W and I cleared.
void CheckReadOnlyDocument(tOCB* parent, tOCB* ocb, const tItemRec& item);

// 1 for the calendar subtypes of containers (21, 22, 23, 28).
bool IsCalendarFolderKind(uint16_t kind);
