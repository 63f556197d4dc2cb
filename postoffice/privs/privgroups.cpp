/*
 * Keeps the groups' slots in one growable vector and answers questions about them by number, name,
 * model link or group list. A record normally enters through UpdatePGRec, which finds or makes its
 * directory entry, takes the number from that entry's group list and moves the record into the
 * slot. Lookups then read the slots, nearly always accepting live ones only. GrowPGTable may move
 * the vector, so a slot reference must not be kept across anything that can grow it. PGTableBuilt
 * belongs after the initial load, because until then UpdatePGRec makes no directory entries.
 */
#include "postoffice/privs/privgroups.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/crypto/zqcrc.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"

int32_t MaxGroupPrivs = 0;
int32_t PGTableReady = 0;
int32_t prCLUI = -1, prAutoRegister = -1, prWindows = -1, prMacintosh = -1, prDOS = -1,
        prOfflineUsers = -1, prFinger = -1, prHTTP = -1, prUserCalendars = -1,
        prGroupCalendars = -1, prResourceCalendars = -1, prLocationCalendars = -1,
        prAllMailboxes = -1, prGuestUsers = -1;

namespace {

std::vector<tGroupPrivs>* gTable = nullptr;
tPGServices gServices;
int32_t (*gNewCID)(int32_t* cid) = nullptr;

// Also serves as the loop condition of the scans below: without a table it is false at once, so
// they end without touching a slot.
bool InRange(int32_t number) { return number >= 0 && number < MaxGroupPrivs && gTable != nullptr; }
tGroupPrivs& Slot(int32_t number) { return (*gTable)[size_t(number)]; }

// Cuts the source to capacity characters; the destination needs capacity + 1 bytes. A 40-character
// name copied with capacity 31 gives a length byte of 31 and 32 bytes written.
void PCopy(uint8_t* destination, ConstStringPtr source, int capacity) {
  const int length = std::min<int>(source[0], capacity);
  destination[0] = uint8_t(length);
  std::memcpy(destination + 1, source + 1, size_t(length));
}

// Case-insensitive equality of two length-prefixed names.
bool SameName(ConstStringPtr a, ConstStringPtr b) { return ZQCompString(a, b) == 0; }

// Clearing the caller's pointer makes a second call on the same slot do nothing.
void FreeLongText(uint8_t** text) {
  if (*text != nullptr) ZQDisposPtr(*text);
  *text = nullptr;
}

void DefaultUpdatedCR(const tClientRec& entry, int32_t kind) {
  (void)entry;
  (void)kind;
  GlobalSessReq(kSessReqRecomputePrivs, nullptr, 1);
}

// Ties the resource number of a predefined group's name to the global that receives its group
// number. FindPrivGroups fills the globals through these rows and FreePrivGroups resets them.
struct tPredefined {
  int32_t string;
  int32_t* global;
};
const tPredefined kPredefined[] = {
    {2710, &prNetwork},      {2711, &prTelecom},     {2712, &prCLUI},
    {2713, &prAutoRegister}, {2714, &prAllUsers},    {2730, &prOfflineUsers},
    {2722, &prMacintosh},    {2721, &prWindows},     {2731, &prDOS},
    {2727, &prOtherSites},   {2737, &prHTTP},        {2736, &prFinger},
    {2735, &prAllConfs},     {2743, &prAllCalendars}, {2747, &prAllMailboxes},
    {2748, &prGuestUsers},
};

}  // namespace

void SetPGServices(const tPGServices& services) { gServices = services; }
const tPGServices& PGServices() { return gServices; }
void SetPGNewCID(int32_t (*newCID)(int32_t* cid)) { gNewCID = newCID; }
bool PGNewCIDInstalled() { return gNewCID != nullptr; }

tPGLink ModelFID;

void InitPrivGroups(int32_t count) {
  if (gTable == nullptr) gTable = new (std::nothrow) std::vector<tGroupPrivs>();
  if (gTable == nullptr) {
    ReportErr("InitPGs", 1002);
    return;
  }
  const int32_t error = GrowPGTable(count);
  if (error != 0) ReportErr("InitPGs", error);
}

void FreePrivGroups() {
  if (gTable != nullptr) {
    // The slots hold plain pointers that the vector does not release, so folders and long texts
    // must go before the vector is deleted.
    for (tGroupPrivs& slot : *gTable) {
      if (slot.folder != nullptr && gServices.closeGroup != nullptr) gServices.closeGroup(slot.folder);
      FreeLongText(&slot.longText);
    }
    delete gTable;
    gTable = nullptr;
  }
  MaxGroupPrivs = 0;
  PGTableReady = 0;
  ModelFID = tPGLink{};
  for (const tPredefined& row : kPredefined) *row.global = -1;
}

// Success can move every slot, which makes earlier references and pointers into the table invalid.
// A count equal to the present size is accepted and changes nothing.
int32_t GrowPGTable(int32_t count) {
  if (gTable == nullptr) gTable = new (std::nothrow) std::vector<tGroupPrivs>();
  if (gTable == nullptr) return 1002;
  if (count < MaxGroupPrivs) return 1019;
  if (count > kMaxPGSlots) {
    if (MaxGroupPrivs >= kMaxPGSlots) return 1018;
    count = kMaxPGSlots;
  }
  try {
    gTable->resize(size_t(count));
  } catch (const std::bad_alloc&) {
    return 1002;
  }
  MaxGroupPrivs = count;
  return 0;
}

int32_t NewPGPreCheck() {
  if (MaxGroupPrivs < kMaxPGSlots) return 1;
  for (int32_t i = 0; i < MaxGroupPrivs && i < kMaxPGSlots; ++i) {
    if (Slot(i).state == kPGFree) return 1;
  }
  return 0;
}

int32_t NewPGNumber(int16_t kind, ConstStringPtr name) {
  // The second pass exists to find the slots the first one added: with 40 slots all taken, the
  // table grows to 50 and the next pass returns 40. At 32000 slots growing fails with 1018 and the
  // answer is -1.
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (int32_t i = 0; InRange(i); ++i) {
      tGroupPrivs& slot = Slot(i);
      if (slot.state != kPGFree) continue;
      slot = tGroupPrivs{};
      slot.state = kPGLive;
      slot.kind = kind;
      PCopy(slot.name, name, 31);
      return i;
    }
    if (GrowPGTable(MaxGroupPrivs + kPGGrowStep) != 0) return -1;
  }
  return -1;
}

// Out of range, *out is left untouched; otherwise it is filled even when the answer is an error.
// The copy is shallow: its folder and long text still belong to the slot, so the caller must not
// close or free them.
int32_t GetGroupRec(int16_t number, tGroupPrivs* out) {
  if (!InRange(number)) return 1081;
  *out = Slot(number);
  if (out->state == kPGLive) return 0;
  return out->state == kPGDeleted ? 1048 : 1081;
}

int32_t CopyPGName(StringPtr name, int16_t number) {
  name[0] = 0;
  if (!InRange(number)) return -1;
  const tGroupPrivs& slot = Slot(number);
  if (slot.state != kPGLive) return 0;
  PCopy(name, slot.name, 31);
  return slot.kind;
}

int32_t NameToPGNum(ConstStringPtr name) {
  for (int32_t i = 0; InRange(i); ++i) {
    if (Slot(i).state == kPGLive && SameName(Slot(i).name, name)) return i;
  }
  return -1;
}

int32_t ModelLinkToPGNum(int16_t volume, int32_t dirID) {
  for (int32_t i = 0; InRange(i); ++i) {
    const tGroupPrivs& slot = Slot(i);
    if (slot.state == kPGLive && slot.model.volume == volume && slot.model.dirID == dirID) return i;
  }
  return -1;
}

int32_t PGDeleted(int16_t number) {
  return InRange(number) && Slot(number).state == kPGLive ? 0 : 1;
}

int32_t ChangePGName(int16_t number, ConstStringPtr name) {
  if (!InRange(number) || Slot(number).state != kPGLive) return 0;
  if (Slot(number).name[0] == 0 && gServices.checkMakeModel != nullptr) {
    // The service works on a local copy of the link and the slot is looked up again afterwards, so
    // no reference into the table is held during the call.
    tPGLink link = Slot(number).model;
    (void)gServices.checkMakeModel(name, &link, number, 1);
    Slot(number).model = link;
  }
  PCopy(Slot(number).name, name, 31);
  return 0;
}

int32_t MakePGCR(tClientRec* entry, ConstStringPtr name, int16_t number, int16_t kind) {
  // Saved before the entry is cleared below: when a number is passed in, the entry keeps the CID
  // it came with.
  int32_t cid = entry->cid;
  if (number < 0) {
    const int32_t taken = NewPGNumber(kind, name);
    if (taken < 0) return 1018;
    number = int16_t(taken);
    if (gNewCID == nullptr) return 1002;
    const int32_t error = gNewCID(&cid);
    if (error != 0) {
      // Gives the number taken above back, since no entry will refer to it.
      Slot(number).state = kPGFree;
      return error;
    }
  }
  std::memset(entry, 0, sizeof *entry);
  entry->kind = uint16_t(kind);
  entry->flags = kCRHasExtension;
  (void)AddPGtoPGList(entry->pgList, number, kPGListCapacity);
  entry->cid = cid;
  PCopy(entry->lastName, name, 31);
  PCopy(entry->userID, name, 31);
  return 0;
}

// For a live record the number comes from the directory entry and storedNumber is ignored; a
// deleted record uses storedNumber and no entry is looked up. The slot is replaced only if it is
// not live or has the same name, ignoring case.
int32_t UpdatePGRec(ConstStringPtr name, tGroupPrivs* record, int32_t deleted,
                    int32_t storedNumber) {
  int32_t number = -1;
  bool isNew = false;
  tClientRec entry{};
  if (deleted != 0) {
    record->state = kPGDeleted;
    record->model.volume = 0;
    number = storedNumber;
  } else {
    record->state = kPGLive;
    int32_t match = 0;
    const int32_t error = FindUser(name, &match, &entry, 0x42010);
    if (error != 0) return error;
    if (match == 0) {
      // During the initial load a group without a directory entry is passed over and 0 is
      // returned; no entry is made for it.
      if (PGTableReady == 0) return 0;
      Report("Adding Group '%#s'", name);
      // Taking a new number already makes its slot live under this name, so the conflict test
      // further down sees the same name and lets the record in.
      int32_t made = MakePGCR(&entry, name, -1, int16_t(record->kind));
      if (made == 0) made = AddDirectoryEntry(entry);
      if (made != 0) return made;
      isNew = true;
    }
    if (entry.pgList[0] == 0) {
      Report("Group '%#s' is inconsistent.", name);
      return 0;
    }
    number = GetIndexPG(entry.pgList, 0);
    if (gServices.checkMakeModel != nullptr) {
      (void)gServices.checkMakeModel(name, &record->model, int16_t(number), isNew ? 1 : 0);
    }
  }
  PCopy(record->name, name, 31);
  if (number < 0) return 0;
  if (number >= MaxGroupPrivs) {
    // Leaves some room beyond the number: number 45 in a table of 40 slots grows it to 55. Near
    // the limit the size is cut, so 31995 gives 32000, and a number of 32000 or more still fails
    // the next test with 1018.
    const int32_t error = GrowPGTable(std::min(number + kPGGrowStep, kMaxPGSlots));
    if (error != 0) return error;
    if (number >= MaxGroupPrivs) return 1018;
  }
  // Taken only after the table has grown, as growing may move the slots.
  tGroupPrivs& slot = Slot(number);
  // A live group under another name keeps its number and settings; the record is not entered and
  // keeps its own pointers.
  if (slot.state == kPGLive && !SameName(slot.name, record->name)) {
    Report("Group '%#s' conflicts with '%#s'. Ignored.", record->name, slot.name);
  } else {
    if (slot.state == kPGLive) {
      // A live group keeps its open folder; a group entering as deleted closes it.
      if (record->state == kPGLive) {
        record->folder = slot.folder;
      } else if (slot.folder != nullptr && gServices.closeGroup != nullptr) {
        gServices.closeGroup(slot.folder);
      }
      // The folder has now been handed to the record or closed. Without this the close further
      // down would close it again, even though the record may be about to use it.
      slot.folder = nullptr;
      FreeLongText(&slot.longText);
    }
    // Only conference and calendar groups have a group folder. A failed open is just reported, and
    // the group is entered without a folder.
    if (record->state == kPGLive && record->folder == nullptr &&
        (record->kind == kPGKindConference || record->kind == kPGKindCalendar) &&
        gServices.openGroup != nullptr) {
      tOCB* folder = nullptr;
      const int32_t error = gServices.openGroup(record->model, &folder);
      if (error != 0) {
        Report("Loading Group %#s", record->name);
      } else {
        record->folder = folder;
      }
    }
    if (slot.folder != nullptr && gServices.closeGroup != nullptr) gServices.closeGroup(slot.folder);
    FreeLongText(&slot.longText);
    slot = *record;
    // The slot now owns the long text and the folder; clearing the record's pointers keeps the
    // caller from releasing them a second time.
    record->longText = nullptr;
    record->folder = nullptr;
  }
  // A deleted record is not announced, because its entry was never filled.
  if (deleted == 0) {
    (gServices.updatedCR != nullptr ? gServices.updatedCR : DefaultUpdatedCR)(entry, isNew ? 1 : 3);
  }
  return 0;
}

void DeletePrivGroup(ConstStringPtr name, int16_t removeFolders) {
  const int32_t number = NameToPGNum(name);
  if (number < 0) return;
  tGroupPrivs& slot = Slot(number);
  if (removeFolders != 0) {
    // The folder is closed before deleteModel removes the model folder's tree, and its pointer is
    // cleared so that FreePrivGroups does not close it again.
    if (slot.folder != nullptr && gServices.closeGroup != nullptr) gServices.closeGroup(slot.folder);
    slot.folder = nullptr;
    if (gServices.deleteModel != nullptr) {
      (void)gServices.deleteModel(slot.name, int16_t(number), slot.model);
    }
    slot.state = kPGDeleted;
  } else {
    slot.state = kPGFree;
  }
}

// The globals hold the numbers found at this moment, or -1. A predefined group added, renamed or
// deleted later shows in them only after another call.
void FindPrivGroups(int32_t) {
  for (const tPredefined& row : kPredefined) {
    char text[32] = {0};
    uint8_t name[32] = {0};
    (void)ZQGetSingleString(text, row.string, sizeof text);
    CtoPstrncpy(name, text, 31);
    *row.global = NameToPGNum(name);
  }
}

void PGTableBuilt() { PGTableReady = 1; }

void PurgePrivGroups() {
  // Aged slots must be freed before deleted ones are aged. In the other order a deleted slot would
  // pass through both steps in one run and its number would be free at once.
  for (int32_t i = 0; InRange(i); ++i) {
    if (Slot(i).state == kPGAged) {
      FreeLongText(&Slot(i).longText);
      Slot(i) = tGroupPrivs{};
    }
  }
  for (int32_t i = 0; InRange(i); ++i) {
    if (Slot(i).state == kPGDeleted) Slot(i).state = kPGAged;
  }
}

// The groups stay live without an open folder; UpdatePGRec opens it again when the group's record
// is next entered.
void CloseGroups() {
  for (int32_t i = 0; InRange(i); ++i) {
    tGroupPrivs& slot = Slot(i);
    if (slot.state == kPGLive && slot.folder != nullptr) {
      if (gServices.closeGroup != nullptr) gServices.closeGroup(slot.folder);
      slot.folder = nullptr;
    }
  }
}

void ShowPGs() {
  for (int32_t i = 0; InRange(i); ++i) {
    const tGroupPrivs& slot = Slot(i);
    if (slot.state == kPGFree) continue;
    // Conference and calendar groups both print as C, and aged slots print as Deleted too.
    ZQprintf("%cG: %#-23s (%d) [%d]%s\n", slot.kind == kPGKindPrivilege ? 'P' : 'C', slot.name,
             int(i), int(slot.ouPriority), slot.state != kPGLive ? " Deleted" : "");
  }
}

// A group that stops being live adds only its number, so the value normally changes even though
// the list itself did not.
uint16_t CalcPGListCRC(ConstStringPtr list) {
  uint16_t crc = 0;
  int32_t position = 1;
  while (position <= list[0]) {
    const int32_t group = NextPG(list, &position);
    if (group < 0) break;
    // Low byte first whatever the machine's byte order: group 300 goes in as 2C 01.
    const uint8_t number[2] = {uint8_t(group), uint8_t(group >> 8)};
    crc = CalcCRC(number, 2, crc);
    if (InRange(group) && Slot(group).state == kPGLive) {
      const int32_t dirID = Slot(group).model.dirID;
      const uint8_t id[4] = {uint8_t(dirID), uint8_t(dirID >> 8), uint8_t(dirID >> 16),
                             uint8_t(dirID >> 24)};
      crc = CalcCRC(id, 4, crc);
    }
  }
  return crc;
}

// Groups that are not live or have priority 0 are passed over. On equal priorities the earlier
// group in the list wins, because only a strictly better one replaces it: 10, 30, 30 with
// criterion 0 gives the second group.
int32_t ChooseOUPG(ConstStringPtr list, tOUCriteria how) {
  int32_t chosen = -1;
  int32_t best = 0;
  int32_t position = 1;
  while (position <= list[0]) {
    const int32_t group = NextPG(list, &position);
    if (group < 0) break;
    if (!InRange(group) || Slot(group).state != kPGLive || Slot(group).ouPriority == 0) continue;
    const tGroupPrivs& slot = Slot(group);
    const int32_t priority = slot.ouPriority;
    switch (how) {
      case 0:
        // Testing chosen first lets the first candidate in whatever its priority, even a negative
        // one that would not beat the starting 0.
        if (chosen < 0 || priority > best) chosen = group, best = priority;
        break;
      case 1:
        if (slot.ouLabel[0] != 0 && (chosen < 0 || priority > best)) chosen = group, best = priority;
        break;
      case 3:
        if (slot.field1282 != 0 && priority < 32767 && (chosen < 0 || priority < best))
          chosen = group, best = priority;
        break;
      default:
        return -1;
    }
  }
  return chosen;
}

int32_t GetOUPGList(ConstStringPtr list, StringPtr out, tOUCriteria how) {
  ClearPGList(out);
  int32_t position = 1;
  while (position <= list[0]) {
    const int32_t group = NextPG(list, &position);
    if (group < 0) break;
    if (!InRange(group) || Slot(group).state != kPGLive || Slot(group).ouPriority == 0) continue;
    // Criterion 2 takes only groups with field1275 set and 4 takes every live unit; any other
    // value leaves the list empty.
    if (how == 2 && Slot(group).field1275 == 0) continue;
    if (how != 2 && how != 4) continue;
    const int32_t error = AddPGtoPGList(out, group, kPrivListCapacity);
    if (error != 0) return error;
  }
  return 0;
}

void GetOUPGNames(ConstStringPtr list, StringPtr out, int32_t maxLen) {
  out[0] = 0;
  int32_t position = 1;
  while (position <= list[0]) {
    const int32_t group = NextPG(list, &position);
    if (group < 0) break;
    if (!InRange(group) || Slot(group).state != kPGLive || Slot(group).ouPriority == 0) continue;
    const uint8_t* name = Slot(group).name;
    const int32_t added = name[0] + (out[0] != 0 ? 1 : 0);
    // The text stays below maxLen, and a name that does not fit is skipped while later, shorter
    // ones may still go in. With maxLen 10, Sales (5) fits, Support would make 13 and is left out,
    // and HR makes 8, giving "Sales,HR".
    if (out[0] + added >= maxLen || out[0] + added > 255) continue;
    if (out[0] != 0) out[++out[0]] = ',';
    std::memcpy(out + 1 + out[0], name + 1, name[0]);
    out[0] = uint8_t(out[0] + name[0]);
  }
}
