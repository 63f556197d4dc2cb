#include "poadmin/permforms/direntry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "poadmin/permforms/permforms.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "postoffice/unique/unique.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/newids.h"
#include "store/record/objtypes.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/dirnames.h"

namespace {

// The lookup of the entry under the old name: the rename's flags and these (unlisted entries,
// whole words).
constexpr uint32_t kRenameLookup = 0x80004;
// The organisational-unit selections: the groups that limit uniqueness, and every group.
constexpr int32_t kOUUnique = 2;
constexpr int32_t kOUAll = 4;
// The conference header's directory CID and its privilege-group list.
constexpr uint32_t kConfCIDAt = 542;
constexpr uint32_t kConfGroupsAt = 574;
constexpr int32_t kConfGroupsMax = 100;
// The directory classes of the entries made here.
constexpr uint16_t kClassMailList = 12;
constexpr uint16_t kClassGateway = 4;
// The gateway configuration form.
constexpr uint16_t kGatewayForm = 126;
constexpr int32_t kUpdatedChanged = 3;

void CopyName(uint8_t* to, const uint8_t* name) {
  const uint8_t length = std::min<uint8_t>(name[0], 31);
  to[0] = length;
  std::memcpy(to + 1, name + 1, length);
}

// The conference's entry: a new one gets a CID, which goes into the conference's header with
// the organisational groups merged into its group list; the entry takes that list.
int ConferenceEntry(const tItemRec& item, const uint8_t* newName, bool exists,
                    const uint8_t* groups, tClientRec* entry) {
  const tDiskLink link = item.Link();
  if (!exists) {
    *entry = tClientRec{};
    entry->flags = kCRHasExtension;
    int32_t cid = 0;
    const int32_t made = NewCID(&cid);
    if (made != 0) return made;
    entry->cid = cid;
  }
  entry->kind = uint16_t((entry->kind & 0xFF00) | uint16_t(ItemToUserClass(item)));
  CopyName(entry->lastName, newName);
  CopyName(entry->userID, newName);
  int error = PreAddCheck(*entry);
  if (error != 0) return error;
  tOLink conference;
  conference.link = link;
  conference.type = kObjConf;
  tOCB* ocb = nullptr;
  error = ObjOpen(&conference, &ocb, fsReadWrite, 0, 0);
  if (error != 0) return error;
  tDirHeader* header = ocb->ofr->Dir();
  header->SetU32(kConfCIDAt, uint32_t(entry->cid));
  uint8_t list[256] = {0};
  const uint8_t* stored = header->bytes + kConfGroupsAt;
  list[0] = std::min<uint8_t>(stored[0], kConfGroupsMax);
  std::memcpy(list + 1, stored + 1, list[0]);
  (void)MergePGLists(groups, list, kConfGroupsMax);
  std::memcpy(header->bytes + kConfGroupsAt, list, size_t(list[0]) + 1);
  ocb->ofr->dirty |= 1;
  (void)UpdateConfCR(entry, *header);
  const int closed = CloseObj(ocb, kCloseListNone);
  if (closed != 0) return closed;
  entry->homeVolume = link.volume;
  entry->homeFolder = link.dirID;
  return 0;
}

// A privilege group's entry: the old entry's group (a new group for a new entry), renamed.
int GroupEntry(uint16_t form, const uint8_t* newName, bool exists, tClientRec* entry) {
  const int16_t kind = form == 65 ? 19 : form == 88 ? 16 : 11;
  const int16_t number = exists ? int16_t(GetIndexPG(entry->pgList, 0)) : int16_t(-1);
  int32_t error = MakePGCR(entry, newName, number, kind);
  if (error == 0) error = PreAddCheck(*entry);
  if (error == 0) error = ChangePGName(int16_t(GetIndexPG(entry->pgList, 0)), newName);
  return int(error);
}

// A mail list's entry: at home in the folder holding the list document, whose name is the
// list's CID for a new entry.
int MailListEntry(const tItemRec& item, const uint8_t* newName, bool exists, tClientRec* entry) {
  const tDiskLink link = item.Link();
  int32_t cid = exists ? entry->cid : 0;
  if (!exists) {
    char digits[32] = {0};
    std::memcpy(digits, link.name + 1, std::min<size_t>(link.name[0], sizeof digits - 1));
    cid = int32_t(std::strtol(digits, nullptr, 10));
  }
  *entry = tClientRec{};
  entry->kind = kClassMailList;
  entry->cid = cid;
  CopyName(entry->lastName, newName);
  CopyName(entry->userID, newName);
  entry->homeVolume = link.volume;
  entry->homeFolder = link.dirID;
  return PreAddCheck(*entry);
}

// A gateway's account: a gateway-class entry named like the gateway under the gateway's account
// ID; the gateway renamed with it.
int GatewayEntry(const uint8_t* oldName, const uint8_t* newName, tClientRec* entry) {
  const tItemOpsServices& gateways = ItemOpsServices();
  if (gateways.gatewayAccountID == nullptr || gateways.renameGateway == nullptr)
    return kStoreBadOperation;
  entry->kind = uint16_t((entry->kind & 0xFF00) | kClassGateway);
  CopyName(entry->lastName, newName);
  uint8_t account[16] = {0};
  (void)gateways.gatewayAccountID(oldName, account);
  CopyName(entry->userID, account);
  const int error = PreAddCheck(*entry);
  return error != 0 ? error : gateways.renameGateway(oldName, newName);
}

}  // namespace

int RenameDirEntry(const tItemRec& item, const uint8_t* oldName, const uint8_t* newName,
                   uint32_t searchFlags, uint32_t uniqueFlags, const uint8_t* pgList,
                   uint32_t* cid) {
  *cid = 0;
  const uint16_t type = item.ObjType();
  const uint16_t form = type == kObjFormDoc ? uint16_t(item.KindWord()) : 0;
  const bool group = form == 65 || form == 88 || form == 124;
  if (type != kObjConf && !group && form != 118 && form != kGatewayForm) return 0;
  // The entry under the old name; a conference's only at home in the conference's folder.
  tODRCB cursor;
  InitODRCB(&cursor);
  uint32_t flags = searchFlags | kRenameLookup;
  if (type == kObjConf) {
    cursor.templ.homeVolume = item.Link().volume;
    cursor.templ.homeFolder = item.Link().dirID;
    flags |= kODSameHome;
  }
  tClientRec found{};
  int32_t match = kMatchNone;
  int32_t error = FindName(oldName, &match, &found, &cursor, flags);
  if (match != kMatchNone) ODAbort(&cursor);
  if (error != 0) return int(error);
  const bool exists = match != kMatchNone;
  static const uint8_t kNoGroups[1] = {0};
  const uint8_t* groups = exists ? found.pgList : pgList != nullptr ? pgList : kNoGroups;
  uint8_t unique[256] = {0};
  uint8_t all[256] = {0};
  error = GetOUPGList(groups, unique, kOUUnique);
  if (error == 0) error = GetOUPGList(groups, all, kOUAll);
  if (error == 0) error = CheckNameUniqueness(newName, uniqueFlags, unique);
  if (error != 0) return int(error);
  // A gateway's account is renamed only when it exists; the gateway takes the new name.
  if (form == kGatewayForm && !exists) return 0;
  tClientRec entry = found;
  if (form == kGatewayForm) {
    error = GatewayEntry(oldName, newName, &entry);
  } else if (type == kObjConf) {
    error = ConferenceEntry(item, newName, exists, all, &entry);
  } else if (group) {
    error = GroupEntry(form, newName, exists, &entry);
  } else {
    error = MailListEntry(item, newName, exists, &entry);
  }
  if (error != 0) return int(error);
  entry.firstName[0] = 0;
  entry.initials[0] = 0;
  if (!exists) {
    error = AddDirectoryEntry(entry);
  } else {
    error = UpdateDirectoryEntry(found, entry, false);
    if (error != 0) ReportStr("Rename %#s", oldName, int(error));
  }
  if (error != 0) return int(error);
  (void)UpdatedCR(entry, 0, kUpdatedChanged);
  *cid = uint32_t(entry.cid);
  return 0;
}
