// The privilege-group table: one slot per group number, holding the group's privileges, the link
// of its model folder, its two group lists, its organisational-unit settings and, for folder
// groups, its open group folder. Directory entries name their groups by number; everything that
// needs a group's settings copies its slot (GetGroupRec) rather than keeping a pointer into the
// table, which may move when it grows.
//
// Slot states: 0 free, 1 live, 2 deleted, 3 deleted and aged. A deleted slot becomes free only
// after two runs of PurgePrivGroups, so a deleted group's number is not reused at once.
//
// What needs the object store (opening a group folder, its expiry, making and deleting model
// folders, telling sessions of a changed entry) comes through tPGServices, which the store's group
// loader installs; until then folders are never open and nothing is told.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/privs/privileges.h"

struct tOCB;
struct tClientRec;

constexpr int32_t kMaxPGSlots = 32000;
constexpr int32_t kPGGrowStep = 10;
constexpr int32_t kPGListSize = 102;  // a group list of at most 100 groups
constexpr int32_t kPGListCapacity = 100;
constexpr int32_t kPGLongTextMax = 10000;

// Slot states.
constexpr int32_t kPGFree = 0;
constexpr int32_t kPGLive = 1;
constexpr int32_t kPGDeleted = 2;
constexpr int32_t kPGAged = 3;

// Client kinds of group entries.
constexpr int32_t kPGKindPrivilege = 11;   // form type '|'
constexpr int32_t kPGKindConference = 16;  // form type 'X'
constexpr int32_t kPGKindCalendar = 19;    // form type 'A'

// The task message that makes a session compute its privileges again.
constexpr int32_t kSessReqRecomputePrivs = 15;

// The address of a group's model folder ("KRInfo" in it, type 2).
struct tPGLink {
  int16_t volume = 0;
  int32_t dirID = 0;
  uint8_t name[32] = {0};
  uint16_t type = 0;
};

struct tGroupPrivs {
  int32_t state = 0;
  uint8_t name[32] = {0};        // at most 31 characters
  int32_t kind = 0;              // 11, 16 or 19
  tPrivileges privs{};
  tPGLink model;
  tOCB* folder = nullptr;        // the open group folder of a folder group
  uint8_t viewList[kPGListSize] = {0};
  uint8_t adminList[kPGListSize] = {0};
  uint8_t ouLabel[100] = {0};    // field 1262, at most 99 characters
  int16_t ouPriority = 0;        // field 1272; 0: not an organisational unit
  int16_t field1275 = 0;
  uint8_t text1277[65] = {0};
  int16_t field3409 = 0;
  uint8_t field1281[2] = {0};    // one-character text: non-empty means a long text
  uint8_t* longText = nullptr;   // 32-bit count and characters (ZQNewPtr), owned by the slot
  uint8_t text1280[21] = {0};
  uint8_t text1278[21] = {0};
  uint8_t text1279[101] = {0};
  int16_t field1282 = 0;
  int16_t field1291 = 0;
};

// ---- Globals ----
extern int32_t MaxGroupPrivs;  // number of slots
extern int32_t PGTableReady;   // 1 once the start-up load has finished
// The predefined groups (-1 when absent); prAllUsers, prNetwork, prTelecom, prOtherSites,
// prAllConfs and prAllCalendars are the directory's (postoffice/dir/odclient.h).
extern int32_t prCLUI, prAutoRegister, prWindows, prMacintosh, prDOS, prOfflineUsers, prFinger,
    prHTTP, prUserCalendars, prGroupCalendars, prResourceCalendars, prLocationCalendars,
    prAllMailboxes, prGuestUsers;

// ---- What the table takes from the object store ----
struct tPGServices {
  // Opens the group folder of a folder group (open mode 3): 0 and *folder, or an error.
  int32_t (*openGroup)(const tPGLink& link, tOCB** folder) = nullptr;
  // Closes an open group folder.
  void (*closeGroup)(tOCB* folder) = nullptr;
  // The mailbox expiry setting of an open folder's header (seconds).
  int32_t (*folderExpiry)(tOCB* folder) = nullptr;
  // Makes (or finds) the model folder of a group, filling *link; the result is not used.
  int32_t (*checkMakeModel)(ConstStringPtr name, tPGLink* link, int16_t number,
                            int32_t isNew) = nullptr;
  // Deletes the model folder's whole tree of the named group and renames the folder to a unique
  // name.
  int32_t (*deleteModel)(ConstStringPtr name, int16_t number, const tPGLink& link) = nullptr;
  // Pushes a changed group entry to logged-in sessions (1 new, 3 changed). Default: every
  // logged-in session is asked to compute its privileges again (task message 15).
  void (*updatedCR)(const tClientRec& entry, int32_t kind) = nullptr;
};
void SetPGServices(const tPGServices& services);
const tPGServices& PGServices();

// The folder that holds the group forms ("KRInfo", a folder), taken from the first group form
// loaded; the groups' model folders are made in it. A zero folder ID until then, and again once
// the table is freed.
extern tPGLink ModelFID;

// ---- The table ----
// Makes the empty table and grows it to count slots; failures are reported as "InitPGs".
void InitPrivGroups(int32_t count);
// Frees the table and its long texts (open folders are closed); everything back to the start.
void FreePrivGroups();
// 0; 1019 when count is below the current size; 1018 when the table already has 32000 slots
// (counts above are cut to 32000); 1002 without memory. New slots are free.
[[nodiscard]] int32_t GrowPGTable(int32_t count);
// 1 when another group may be created (fewer than 32000 slots, or a free slot below 32000).
int32_t NewPGPreCheck();
// The first free slot, made live with the kind and name (growing by 10 when none is free); -1
// when the table cannot grow.
int32_t NewPGNumber(int16_t kind, ConstStringPtr name);
// Copies the slot: 0 for a live group, 1048 for a deleted one, 1081 otherwise.
[[nodiscard]] int32_t GetGroupRec(int16_t number, tGroupPrivs* out);
// The name of a live group (and its kind); empty and 0 for a slot not live; empty and -1 out of
// range.
int32_t CopyPGName(StringPtr name, int16_t number);
// The first live group of that name (case-insensitive), else -1.
int32_t NameToPGNum(ConstStringPtr name);
// The first live group whose model folder has that volume and directory ID, else -1.
int32_t ModelLinkToPGNum(int16_t volume, int32_t dirID);
// 1 when the number is negative, out of range or not live; else 0.
int32_t PGDeleted(int16_t number);
// Renames a live group (31 characters); a group without name first gets its model folder.
int32_t ChangePGName(int16_t number, ConstStringPtr name);
// Enters a filled record: deleted ones under their stored number as state 2, live ones under the
// number of their directory entry (made when missing once the table is ready). 0 or an error.
// On success the long text belongs to the table (record->longText becomes null).
[[nodiscard]] int32_t UpdatePGRec(ConstStringPtr name, tGroupPrivs* record, int32_t deleted,
                                  int32_t storedNumber);
// Deletes the live group of that name: with removeFolders its folders go and the slot becomes
// deleted (2), else free (0).
void DeletePrivGroup(ConstStringPtr name, int16_t removeFolders);
// Resolves the predefined groups by name.
void FindPrivGroups(int32_t);
void PGTableBuilt();
// Aged slots (3) become free, deleted ones (2) aged.
void PurgePrivGroups();
// Closes the group folder of every live group.
void CloseGroups();
void ShowPGs();
// CRC-16/CCITT over each group number (2 bytes, little-endian) and, for live groups, the model
// folder's 4-byte directory ID; stops at an entry that cannot be decoded.
uint16_t CalcPGListCRC(ConstStringPtr list);

// ---- Organisational units ----
// tOUCriteria: 0 highest priority, 1 highest among labelled groups, 3 lowest (below 32767) among
// groups with field 1282; 2 and 4 select lists (GetOUPGList).
using tOUCriteria = int32_t;
int32_t ChooseOUPG(ConstStringPtr list, tOUCriteria how);
[[nodiscard]] int32_t GetOUPGList(ConstStringPtr list, StringPtr out, tOUCriteria how);
void GetOUPGNames(ConstStringPtr list, StringPtr out, int32_t maxLen);

// For the directory entry of a new group (MakePGCR): the CID maker, installed by the store.
void SetPGNewCID(int32_t (*newCID)(int32_t* cid));
// True once a routine is installed (the default answers otherwise).
bool PGNewCIDInstalled();
// Fills a group's directory entry: with a negative number a new group number and CID are taken.
// 0, 1018 (no number) or the CID error.
[[nodiscard]] int32_t MakePGCR(tClientRec* entry, ConstStringPtr name, int16_t number, int16_t kind);
