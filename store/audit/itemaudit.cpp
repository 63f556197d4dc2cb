/*
 * Judges single records for the audit without opening or writing files. ValidateItemRec works from
 * the type outwards: the type decides which file names and locations are acceptable, and the soft
 * forms data comes last because it alone can be repaired. InspectACLRec and AuditPGList judge
 * access entries and group lists against the groups and client IDs known to the server. Changes
 * are made in the caller's memory and signalled by *changed or the return value, so storing them
 * is left to the caller.
 */
#include "store/audit/itemaudit.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "store/audit/auditreport.h"
#include "store/record/formdata.h"

namespace {

constexpr int kDamaged = 1007;
constexpr uint16_t kLowestStoredFolder = 0xD000;
constexpr int32_t kMaxMsgNumber = 4096;
constexpr uint8_t kMaxItemName = 31;
constexpr uint8_t kMaxItemSubject = 41;

bool IsContainerType(uint16_t type) {
  return type == kObjDeskTop || type == kObjConf || type == kObjFolder;
}

// Types whose items may refer to a volume that is not on disk.
bool MayBeVirtual(uint16_t type) { return type == 10 || type == 16 || type == 33 || type == 34; }

bool VirtualVolume(int16_t volume) {
  return volume == kVolAllVolumes || volume == kVolUserVolumes || volume == kVolMemory;
}

bool DosName(const uint8_t* name) {
  const int length = name[0];
  const char* text = reinterpret_cast<const char*>(name + 1);
  // Any name of 12 characters with a dot in ninth place passes here, even when an earlier dot
  // would fail the test below.
  if (length == 12 && text[8] == '.') return true;
  const void* dot = std::memchr(text, '.', size_t(length));
  if (dot == nullptr) return true;
  const int before = int(static_cast<const char*>(dot) - text);
  const int tail = length - before;  // the dot and what follows it
  // "REPORT.DOC" has 6 characters before the dot and a tail of 4, so it passes. "REPORT." has a
  // tail of 1 and "REPORT.HTML" one of 5, and both are refused.
  return before <= 8 && tail >= 2 && tail <= 4;
}

}  // namespace

int MailListFormID(uint32_t formID) {
  return formID == 105 || formID == 106 || formID == 118 ? 1 : 0;
}

int MemoryContainsData(const uint8_t* start, const uint8_t* end) {
  for (const uint8_t* p = start; p < end; ++p)
    if (*p != 0) return 1;
  return 0;
}

bool ValidItemFileName(uint16_t type, uint32_t formID, const uint8_t* name) {
  if (IsContainerType(type)) {
    // The comparison is byte by byte, so a different case is refused.
    return name[0] == 6 && std::memcmp(name + 1, kContainerFileName, 6) == 0;
  }
  if (name[0] < 1 || name[0] > 31) return false;
  // Digits are demanded only when the type has the message property and the form is a mail-list
  // form. Other items go on to the DOS test.
  if (ObjHasProp(type, kPropMessage) && MailListFormID(formID)) {
    for (int i = 1; i <= name[0]; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  }
  return DosName(name);
}

int ValidateItemRec(const tOLink& container, tItemRec* item, int32_t* changed, int32_t readOnly) {
  (void)container;
  const uint16_t type = item->ObjType();
  // Comes first because the name and location rules below depend on the type.
  if (!ValidItemType(type)) return kDamaged;
  const tDiskLink link = item->Link();
  const bool skipLocation = MayBeVirtual(type) && VirtualVolume(link.volume);
  // A container type has its file name checked even when its location is skipped.
  if (!IsContainerType(type) && skipLocation) {
    // A listing of volumes or memory objects: no file name to judge.
  } else if (!ValidItemFileName(type, item->KindWord(), link.name)) {
    return kDamaged;
  }
  if (!skipLocation) {
    // The cast turns a negative folder ID into a large number that passes the lower bound (-1
    // becomes 0xFFFFFFFF), so the sign is tested separately.
    if (!ValidVolID(link.volume) || uint32_t(link.dirID) < kLowestStoredFolder || link.dirID < 0)
      return kDamaged;
  }
  if (item->MsgNumber() > kMaxMsgNumber) return kDamaged;
  if (item->Name()[0] > kMaxItemName || item->Subject()[0] > kMaxItemSubject) return kDamaged;

  const uint32_t client = item->ClientLength();
  const uint32_t server = item->ServerLength();
  if (client == 0 && server == 0) return 0;
  const char* problem = nullptr;
  // The order matters. Testing each length alone first keeps the sum from wrapping around, and the
  // limit must hold before the lengths are used to walk the soft data.
  if (client > kMaxItemWidth || server > kMaxItemWidth || client + server > kMaxItemWidth) {
    problem = "Soft forms data exceeds limit.";
  } else if (ValidateFormData(item->SoftData(), int32_t(client)) != 0) {
    // The client part comes first in the soft data and the server part directly behind it, so the
    // server part is found only through a correct client length.
    problem = "Invalid client soft forms data.";
  } else if (ValidateFormData(item->SoftData() + client, int32_t(server)) != 0) {
    problem = "Invalid server soft forms data.";
  }
  if (problem == nullptr) return 0;
  char text[200];
  if (readOnly != 0) {
    ZQsnprintf(text, int32_t(sizeof text) - 1, "%s \"%#s\" : \"%#s\"", problem, item->Name(),
               item->Subject());
    AuditReport(kAuditFound, text, 0);
  } else {
    ZQsnprintf(text, int32_t(sizeof text) - 1, "Removed soft forms data. \"%#s\" : \"%#s\"",
               item->Name(), item->Subject());
    AuditReport(kAuditRepaired, text, 0);
    // Both parts are dropped even if only one is bad. The bytes stay in place, but with zero
    // lengths they no longer count.
    item->SetClientLength(0);
    item->SetServerLength(0);
    if (changed != nullptr) *changed = 1;
  }
  // Bad soft data does not make the item damaged, whether it was removed or only reported.
  return 0;
}

int32_t InspectACLRec(tACLRec entry) {
  // A group entry names its group, not a client: its client-ID field means nothing.
  if (entry.IsGroup()) {
    if (PGDeleted(int16_t(entry.GroupNumber())) != 0) return kACLObsolete;
  } else if (entry.cid <= 0 || entry.cid > SysProfile.nextClientID) {
    return kACLInvalid;
  }
  // Tested last, so a user entry with a bad client ID is called invalid even when it is also
  // marked for dropping.
  if ((entry.flags & kACLDropEntry) != 0) return kACLObsolete;
  return kACLKeep;
}

int32_t AuditPGList(StringPtr list) {
  uint8_t kept[256] = {0};
  bool dropped = false;
  int32_t position = 1;
  // Position 1 is the first byte after the length. NextPG moves the position on, so the loop
  // depends on it to make progress.
  while (position <= list[0]) {
    const int32_t group = NextPG(list, &position);
    // A byte that names no group is what is left of a deleted one: it goes too.
    if (group < 0 || PGDeleted(int16_t(group)) != 0) {
      dropped = true;
      continue;
    }
    if (AddPGtoPGList(kept, group, 255) != 0) break;
  }
  // The list is rewritten only when a group was dropped; otherwise its bytes stay exactly as they
  // were.
  if (!dropped) return 0;
  std::memcpy(list, kept, size_t(kept[0]) + 1);
  return 1;
}
