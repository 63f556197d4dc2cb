/*
 * Carries the contents of a privilege group's model folder onto the desktops of its members.
 * ApplyModelToUser opens the model and one member's desktop and walks the model's items; each is
 * subscribed to, copied with its tree, created empty, or withdrawn, by its mode and the operation.
 * Changes of a user's groups reach it through list walks, and a changed model reaches it through a
 * run that goes over the directory one entry at a time. Items deleted from a model keep their
 * deleted mark until such a run has passed the members, because that mark is what withdraws the
 * members' subscriptions; PurgeModelFolder then retires them.
 */
#include "poadmin/models/models.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqresource.h"
#include "poadmin/backlink/backlink.h"
#include "poadmin/models/modelform.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "store/access/access.h"
#include "store/docedit/docedit.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/qvtree/qvtree.h"
#include "store/scan/scan.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/userobj/userobj.h"

const tFieldList ModelItemTemplate[] = {
    {kModelItemField, kFKShort, kFVShort, int16_t(offsetof(tModelItemField, mode)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

// IsSpecialModelItem reads the rows until string number 0, so the last row must stay. Type, kind
// and flag are what the member's new item gets: a folder matching the Calendar row becomes a
// conference of kind 21 with the flagged bit set.
const tModelItemInfo SpecialModelItems[] = {
    {2741, kObjConf, 21, 1, "Calendar"},
    {2756, kObjFolder, 7, 0, "Contacts"},
    {2725, kObjFolder, 7, 0, "Address Book"},
    {2734, kObjFolder, 15, 0, "Home Page Folder"},
    {2740, kObjFolder, 16, 0, "Bookmarks"},
    {2744, kObjFolder, 20, 0, "Voice Greetings"},
    {2754, kObjFolder, 32, 0, "My Documents"},
    {2755, kObjFolder, 33, 0, "My Shared Documents"},
    {0, 0, 0, 0, nullptr},
};

namespace {

constexpr uint16_t kStatusIgnored = 0x0001;   // bit 0
constexpr uint16_t kStatusFlagged = 0x0004;   // bit 2
constexpr uint16_t kStatusDeleted = 0x0010;   // bit 4
constexpr uint16_t kStatusLinked = 0x1000;    // bit 12
constexpr uint32_t kMailBoxKind = 1;
constexpr int32_t kSubjectMax = 29;
constexpr uint32_t kCalendarKind = 21;
constexpr uint16_t kItemNameField = 8010;
// The monitor event and statistics line of an apply-to-all run.
constexpr int32_t kApplyModelEvent = 36;
// The user profile's calendar folder: its volume and directory ID (host order in memory).
constexpr int32_t kUPCalendarVolume = 186;
constexpr int32_t kUPCalendarDirID = 188;
// The window placement of a container header: 10 bytes at 550, the word at 554 telling whether
// there is one.
constexpr size_t kPlacementAt = 550;
constexpr size_t kPlacementSize = 10;
constexpr size_t kPlacementWord = 554;

// Lengths must agree first; then the bytes are compared without regard to case. Byte 0 is the
// length, so the text starts at 1.
bool SameText(const uint8_t* a, const uint8_t* b) {
  if (a[0] != b[0]) return false;
  for (int i = 1; i <= a[0]; ++i) {
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  }
  return true;
}

bool SameText(const uint8_t* a, const char* b) {
  const size_t n = std::strlen(b);
  if (a[0] != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(a[i + 1]) != std::tolower(uint8_t(b[i]))) return false;
  }
  return true;
}

// Cuts the text to capacity - 1 characters, since the length byte takes one place: with a capacity
// of 24 at most 23 are kept. The capacity may not exceed 256, or the length would not fit its
// byte.
void PName(uint8_t* out, const char* text, size_t capacity) {
  const size_t n = std::min(std::strlen(text), capacity - 1);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

tOLink KRInfo(int16_t volume, int32_t dirID, uint16_t type) {
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = dirID;
  std::memcpy(link.link.name, "\x06KRInfo", 7);
  link.type = type;
  return link;
}

// NextPG moves the position past the number it reads. Positions start at 1 because byte 0 holds
// the list's length, so an empty list never enters the loop.
bool InList(ConstStringPtr list, int32_t group) {
  int32_t position = 1;
  while (position <= list[0]) {
    const int32_t g = NextPG(list, &position);
    if (g == group) return true;
  }
  return false;
}

// A group's name for the reports.
void GroupName(int16_t group, uint8_t name[32]) {
  name[0] = 0;
  (void)CopyPGName(name, group);
}

}  // namespace

// Group 12 gives "PG.12". CheckMakeModel both searches and creates under this name, so a change
// here would make it miss the existing models.
void ModelFolderName(int16_t group, uint8_t name[24]) {
  char text[24];
  std::snprintf(text, sizeof text, "PG.%d", int(group));
  PName(name, text, 24);
}

// A non-empty name takes precedence over the group number. An unknown name, a number outside 0 to
// MaxGroupPrivs - 1 and an unreadable group record all answer 1048.
int GetModelLink(ConstStringPtr name, int16_t group, tOLink* link) {
  int32_t number = group;
  if (name != nullptr && name[0] != 0) number = NameToPGNum(name);
  if (number < 0 || number >= MaxGroupPrivs) return 1048;
  tGroupPrivs record;
  const int32_t error = GetGroupRec(int16_t(number), &record);
  *link = KRInfo(record.model.volume, record.model.dirID, kObjFolder);
  return error == 0 ? 0 : 1048;
}

// Finds the group's model folder by name among the group forms, or creates it there. isNew only
// decides which case is worth reporting: a model already there for a new group, or one missing for
// an old group.
int CheckMakeModel(ConstStringPtr name, tOLink* link, int16_t group, int32_t isNew) {
  // The folder of the group forms; before any form was loaded, the administrator's groups folder.
  tOLink groups;
  if (ModelFID.dirID != 0) {
    groups = KRInfo(ModelFID.volume, ModelFID.dirID, kObjFolder);
  } else {
    GetGroupsLink(&groups);
  }
  tOCB* folder = nullptr;
  int error = ObjOpen(&groups, &folder, fsReadWrite, 0, 0);
  if (error != 0) {
    ReportStr("Unable to create model for new group %#s", name, error);
    return error;
  }
  folder->access = 0xFFFFFFFF;
  uint8_t modelName[24];
  ModelFolderName(group, modelName);
  error = FindByName(folder, modelName);
  // FindByName leaves the item it found in folder->item. An item of the right name that is not a
  // folder does not count as the model.
  if (error == 0 && folder->item.ObjType() == kObjFolder) {
    if (isNew != 0) ReportStr("Existing model found for new group %#s", name, 0);
    const tDiskLink found = folder->item.Link();
    *link = KRInfo(found.volume, found.dirID, kObjFolder);
    (void)CloseObj(folder, kCloseListNone);
    return 0;
  }
  if (isNew == 0) ReportStr("Creating new model for existing group %#s", name, 0);
  // The link names the parent directory and carries the new folder's name; the container's current
  // item gets the same name, so the item and the object agree.
  tOLink made = KRInfo(groups.link.volume, groups.link.dirID, kObjFolder);
  std::memcpy(made.link.name, modelName, modelName[0] + 1);
  folder->item = tItemRec{};
  folder->item.SetName(modelName);
  tOCB* model = nullptr;
  int32_t index = -1;
  error = ObjCreate(&made, folder, &model, &index, 0, 0);
  // The link is taken from the open object, so it must be copied before the close.
  if (error == 0) {
    *link = model->ofr->link;
    (void)CloseObj(model, kCloseListNone);
  } else {
    ReportStr("Unable to create model for new group %#s", name, error);
  }
  (void)CloseObj(folder, kCloseListNone);
  return error;
}

// The tests run from the general to the particular: only kinds 1 and 5 take models, and the
// administrator never does, not even that of prAllUsers. Three groups need no entry in the user's
// list: prAllUsers for both kinds, prTelecom for kind 5 and prNetwork for kind 1.
int32_t ModelApplies(int16_t group, const tClientRec& entry) {
  const int32_t kind = CRKind(entry);
  if (kind != 1 && kind != 5) return 0;
  if (SysProfile.adminName[0] != 0 && SameText(entry.userID, SysProfile.adminName)) return 0;
  if (group == prAllUsers) return 1;
  if (kind == 5 && group == prTelecom) return 1;
  if (kind == 1 && group == prNetwork) return 1;
  return InList(entry.pgList, group) ? 1 : 0;
}

// The server's fields follow the client's in the item's soft data, so reading starts after the
// client length. Lengths that do not fit the item give 0. The second test subtracts instead of
// adding, so two huge lengths cannot wrap round to a small sum.
int16_t ModelItemMode(const tItemRec& item) {
  const uint32_t client = item.ClientLength();
  const uint32_t server = item.ServerLength();
  if (client > kMaxItemWidth || server > kMaxItemWidth - client) return 0;
  tModelItemField field;
  FormBufToStruct(item.SoftData() + client, int32_t(server), &field, ModelItemTemplate);
  return field.mode;
}

// The value is two big-endian words, the field type and then the mode, which makes up the 4 bytes
// passed on. A mode of 2 is stored as the type word followed by 00 02.
int SetModelItemMode(tItemRec* item, int16_t mode) {
  uint8_t value[4];
  ZQPutBE16(value, kFVShort);
  ZQPutBE16(value + 2, uint16_t(mode));
  return MungeItemRec(item, 0, kModelItemField, 0, value, 4);
}

// Only real folders qualify, not links. Either the kind or the name is enough, and the first row
// that fits wins: a folder of kind 7 named "Address Book" already matches the "Contacts" row. That
// does no harm, as both rows give the same type, kind and flag.
const tModelItemInfo* IsSpecialModelItem(const tModelItemInfo* table, const tItemRec& item) {
  if (item.ObjType() != kObjFolder || (item.Flags() & kStatusLinked) != 0) return nullptr;
  for (const tModelItemInfo* row = table; row->stringNumber != 0; ++row) {
    if (item.KindWord() == uint32_t(row->kind) || SameText(item.Name(), row->name)) return row;
  }
  return nullptr;
}

// The mailbox is taken to be item 0 of the desktop. Only its look is changed: icon position, icon
// and subject; the name and the link stay the member's own.
int UpdateMailboxItem(tOCB* desktop, const tItemRec& model) {
  tItemRec box;
  int error = ReadItem(*desktop->ofr, 0, &box);
  if (error != 0) return error;
  box.SetIconPos(model.IconH(), model.IconV());
  box.SetIconID(model.IconID());
  uint8_t subject[kSubjectMax + 1];
  const uint8_t* from = model.Subject();
  // A longer subject is cut: one of 35 characters is stored as its first 29, which with the length
  // byte fill the 30-byte buffer.
  subject[0] = uint8_t(std::min<int>(from[0], kSubjectMax));
  std::memcpy(subject + 1, from + 1, subject[0]);
  box.SetSubject(subject);
  return WriteItem(*desktop->ofr, 0, &box);
}

// Gives the member an object of his own, either a copy of the item's whole tree or an empty one.
// An answer of 0 also covers the cases where nothing is made because the member has the item
// already, so applying a model again adds no duplicates.
int CopyModelItem(tOCB* model, const tItemRec& item, uint16_t type, int16_t kind, int16_t flag,
                  tOCB* desktop, const tClientRec& entry, int32_t copyTree) {
  (void)model;
  // An equal item on the desktop: the same type and name (the member's name substituted in a
  // copied tree) and, for containers with a kind, the same kind.
  tItemRec wanted = item;
  if (copyTree != 0) GetSubstituteItemName(&entry, &wanted);
  int32_t count = 0;
  int error = ItemCount(desktop->ofr, &count);
  if (error != 0) return error;
  const bool calendar = type == kObjConf && kind == int16_t(kCalendarKind);
  for (int32_t i = 0; i < count; ++i) {
    tItemRec have;
    error = ReadItem(*desktop->ofr, uint32_t(i), &have);
    if (error != 0) return error;
    // Ignored and deleted items do not count as present, so they do not keep the model's item from
    // being made.
    if ((have.Flags() & (kStatusIgnored | kStatusDeleted)) != 0) continue;
    if (have.ObjType() != type) continue;
    // With kind 0, or a type that is no container, the type and the name alone decide.
    const bool kindMatters = ObjHasProp(type, kPropContainer) && kind != 0;
    if (kindMatters && have.KindWord() != uint32_t(kind)) continue;
    // A member never has two calendars.
    if (calendar) return 0;
    uint8_t haveName[256];
    uint8_t wantedName[256];
    GetItemDataStr(have, kItemNameField, haveName, 63);
    GetItemDataStr(wanted, kItemNameField, wantedName, 63);
    if (SameText(haveName, wantedName)) return 0;
  }
  // A calendar needs the member's profile, which records the one calendar he has.
  tUserProfile profile{};
  if (calendar) {
    // The third argument is 1 here to read the profile and 0 below to write it back. When it
    // cannot be read no calendar is made, since it could not be recorded.
    if (RWUserProf(entry.homeVolume, entry.homeFolder, 1, &profile, nullptr, kUPIONoTable,
                   nullptr) != 0)
      return 0;
    int16_t volume = 0;
    int32_t dirID = 0;
    std::memcpy(&volume, profile.bytes + kUPCalendarVolume, 2);
    std::memcpy(&dirID, profile.bytes + kUPCalendarDirID, 4);
    // Either part being set means a calendar is recorded already, even if the walk above found
    // none on the desktop.
    if (volume != 0 || dirID != 0) return 0;
  }
  // The desktop's current item describes the object about to be made. Type and kind are set over
  // the model item's own because a row of SpecialModelItems may have changed them.
  desktop->item = wanted;
  desktop->item.SetObjType(type);
  if (ObjHasProp(type, kPropContainer)) desktop->item.SetKindWord(uint32_t(kind));
  // The new item must not start out deleted or ignored. A status of 0x1011 becomes 0x1000, and
  // 0x1004 when flag is set.
  uint16_t status = uint16_t(desktop->item.Flags() & ~(kStatusDeleted | kStatusIgnored));
  if (flag != 0) status = uint16_t(status | kStatusFlagged);
  desktop->item.SetFlags(status);
  if (copyTree != 0) {
    tOLink source;
    MakeOLink(item.Link(), item.ObjType(), &source);
    tOCB* from = nullptr;
    error = ObjOpen(&source, &from, fsReadWrite, 0, 0);
    if (error != 0) return error;
    from->access = kAdminRights;
    // The tree copy substitutes the member's variables in the names itself.
    tItemRec top = item;
    error = CopyTree(from, desktop, nullptr, &top, kCopyNewOption, &entry);
    (void)CloseObj(from, kCloseListNone);
    return error;
  }
  tOLink made;
  made.link.volume = desktop->ofr->link.link.volume;
  made.link.dirID = desktop->ofr->link.link.dirID;
  made.link.name[0] = 0;
  made.type = type;
  tOCB* object = nullptr;
  int32_t index = -1;
  error = ObjCreate(&made, desktop, &object, &index, 0, uint32_t(kind));
  if (error != 0) return error;
  // Copied while the object is open; the calendar's entry in the profile needs it after the close.
  const tDiskLink created = object->ofr->link.link;
  error = CloseObj(object, kCloseListNone);
  // Recorded only once the calendar was created and closed without error. The profile read above
  // is written back with just these two values changed.
  if (error == 0 && calendar) {
    // The member's own calendar, recorded in his profile.
    const int16_t volume = created.volume;
    const int32_t dirID = created.dirID;
    std::memcpy(profile.bytes + kUPCalendarVolume, &volume, 2);
    std::memcpy(profile.bytes + kUPCalendarDirID, &dirID, 4);
    error = RWUserProf(entry.homeVolume, entry.homeFolder, 0, &profile, nullptr, kUPIONoTable,
                       nullptr);
  }
  return error;
}

namespace {

// One model item for the member: what its type, mode and the operation ask for. A failed action
// is reported with the member and the item, and the walk goes on.
void ModelOneItem(tOCB* model, tOCB* desktop, const tItemRec& item, const tClientRec& entry,
                  int32_t op, int16_t append) {
  // An ignored item is one that PurgeModelFolder has retired: no operation acts on it any more.
  const uint16_t status = item.Flags();
  if ((status & kStatusIgnored) != 0) return;
  const bool deleted = (status & kStatusDeleted) != 0;
  if (op == kModelRemove && deleted) return;
  int16_t mode = ModelItemMode(item);
  // What was copied or created for the member belongs to him and stays when he leaves the group; a
  // removal takes back subscriptions only.
  if (op == kModelRemove && (mode == kModelCopyTree || mode == kModelCreateEmpty)) return;
  const uint16_t type = item.ObjType();
  bool folder = false;
  if (type == kObjFolder) {
    uint8_t mailBox[256];
    ZQGetIndString(mailBox, 1090, 3);
    // The mailbox is known by its name or its kind. It is neither subscribed to nor copied: an
    // apply passes on the look of a live item, and every other case leaves the member's mailbox
    // alone.
    if (SameText(item.Name(), mailBox) || item.KindWord() == kMailBoxKind) {
      if (!deleted && op != kModelRemove) {
        const int error = UpdateMailboxItem(desktop, item);
        if (error != 0) ReportErr("Model: Update mailbox", error);
      }
      return;
    }
    folder = true;
  } else if (type == kObjEF) {
    folder = true;
  } else if (type != kObjConf) {
    return;
  }
  uint16_t newType = type;
  int16_t kind = int16_t(item.KindWord());
  int16_t flag = (status & kStatusFlagged) != 0 ? 1 : 0;
  const tModelItemInfo* row = IsSpecialModelItem(SpecialModelItems, item);
  // Special folders are made for the member, not shared: any mode but copy-tree, subscribe
  // included, becomes create-empty. Deleting one from the model or leaving the group takes nothing
  // from the desktop.
  if (row != nullptr) {
    if (deleted || op == kModelRemove) return;
    if (mode != kModelCopyTree) mode = kModelCreateEmpty;
    newType = row->objType;
    kind = row->kind;
    flag = row->flag;
  } else if (mode == kModelNotSet) {
    mode = kModelSubscribe;
  }
  int error = 0;
  if (mode == kModelSubscribe) {
    tOLink target;
    MakeOLink(item.Link(), type, &target);
    // An item deleted from the model is withdrawn even during an apply. That is how a deletion
    // reaches the members, and why the purge has to wait until they have been visited.
    if (deleted || op == kModelRemove) {
      const tOLink desk = desktop->ofr->link;
      error = RemoveSubscription(target, -1, entry.cid, folder ? 1 : 0, &desk);
      // 1020 counts as success here, so it does not put a report in the log for the member.
      if (error == 1020) error = 0;
      if (error != 0) ReportErr("Model: Remove subscription", error);
    } else {
      tItemRec link = item;
      int32_t newIndex = -1;
      // append is passed on inverted: a non-zero append gives 0 in this place, and 0 gives 1.
      error = Subscribe(entry.homeVolume, entry.homeFolder, nullptr, &link, &newIndex, 0,
                        uint32_t(entry.cid), append != 0 ? 0 : 1, 1);
      // A member who is subscribed already is no failure; this is the usual outcome when a model
      // is applied again.
      if (error == kBackLinkPresent) error = 0;
      if (error != 0) ReportErr("Model: Subscribe", error);
    }
  } else if (mode == kModelCopyTree || mode == kModelCreateEmpty) {
    error = CopyModelItem(model, item, newType, kind, flag, desktop, entry,
                          mode == kModelCopyTree ? 1 : 0);
    if (error != 0) ReportErr("Model: Copy item", error);
  }
  // The report above tells which action failed; this one adds the member and the item.
  if (error != 0) {
    char text[200];
    std::snprintf(text, sizeof text, "       Modelling '%.*s' Item '%.*s'", int(entry.userID[0]),
                  reinterpret_cast<const char*>(entry.userID + 1), int(item.Name()[0]),
                  reinterpret_cast<const char*>(item.Name() + 1));
    ReportErr(text, error);
  }
}

// With the group's field 1291 at 2, the model folder's own forms data go to a desktop that has
// none, and its window placement to a desktop that has none.
void CopyModelLook(int16_t group, tOCB* model, tOCB* desktop) {
  tGroupPrivs record;
  if (GetGroupRec(group, &record) != 0 || record.field1291 != 2) return;
  tDirHeader* desk = desktop->ofr->Dir();
  const tDirHeader* source = model->ofr->Dir();
  // The sizes in the two headers are compared first, so nothing is loaded when the desktop has
  // forms data or the model has none.
  if (desk->Area0Size() == 0 && source->Area0Size() != 0) {
    int32_t base = 0, length = 0, deskBase = 0, deskLength = 0;
    tSM* from = nullptr;
    tSM* to = nullptr;
    int error = LoadFormsData(model, &base, &length, nullptr, &from);
    if (error == 0) error = LoadFormsData(desktop, &deskBase, &deskLength, nullptr, &to);
    if (error == 0 && deskLength == 0 && length > 0) {
      // The source bytes start at the model's own base and are written at the desktop's, as the
      // two can lie at different offsets.
      error = smWrite(to, deskBase, length, 0, smBytes(from) + base);
      if (error == 0) {
        SetFormsDataLength(desktop, length);
        desktop->ofr->dirty |= 1;
      }
    }
    if (error != 0) ReportErr("Model: Copy forms data", error);
  }
  // The word tested, at 554, lies inside the 10 bytes copied from 550 on. The copy therefore sets
  // it too, and a later apply leaves the placement alone.
  if (desk->U16(kPlacementWord) == 0 && source->U16(kPlacementWord) != 0) {
    std::memcpy(desk->bytes + kPlacementAt, source->bytes + kPlacementAt, kPlacementSize);
    desktop->ofr->dirty |= 1;
  }
}

}  // namespace

// A deleted group, or one whose model link cannot be had, is no error: there is nothing to apply.
// The result covers opening the two objects and reading the items; failures of single items are
// only reported.
int ApplyModelToUser(int16_t group, const tClientRec& entry, int32_t op, int16_t append) {
  if (PGDeleted(group) != 0) return 0;
  tOLink modelLink;
  if (GetModelLink(nullptr, group, &modelLink) != 0) return 0;
  tOCB* model = nullptr;
  tOCB* desktop = nullptr;
  int error = ObjOpen(&modelLink, &model, fsReadWrite, 0, 0);
  if (error == 0) {
    model->access = kAdminRights;
    tOLink deskLink = KRInfo(entry.homeVolume, entry.homeFolder, kObjDeskTop);
    error = ObjOpen(&deskLink, &desktop, fsReadWrite, 0, 0);
  }
  if (error == 0) {
    desktop->access = kAdminRights;
    int32_t count = 0;
    error = ItemCount(model->ofr, &count);
    for (int32_t i = 0; error == 0 && i < count; ++i) {
      tItemRec item;
      error = ReadItem(*model->ofr, uint32_t(i), &item);
      if (error == 0) ModelOneItem(model, desktop, item, entry, op, append);
    }
  }
  // The look is passed on after a complete walk and only when applying, never on a removal.
  if (error == 0 && op == kModelApply) CopyModelLook(group, model, desktop);
  if (error != 0) {
    uint8_t name[32];
    GroupName(group, name);
    char text[200];
    std::snprintf(text, sizeof text, "Linking user '%.*s' to model '%.*s' (ID=%d)",
                  int(entry.userID[0]), reinterpret_cast<const char*>(entry.userID + 1),
                  int(name[0]), reinterpret_cast<const char*>(name + 1), int(group));
    ReportErr(text, error);
  }
  // Either pointer is still null when its open was not reached, so each is tested before its
  // close.
  if (desktop != nullptr) (void)CloseObj(desktop, kCloseListNone);
  if (model != nullptr) (void)CloseObj(model, kCloseListNone);
  return error;
}

// Walks the list as it stands, without asking ModelApplies and without dropping repeats: a group
// listed twice is handled twice. Negative numbers from NextPG are passed over.
void ApplyModels(const tClientRec& entry, ConstStringPtr list, int32_t op, int16_t append) {
  int32_t position = 1;
  while (position <= list[0]) {
    const int32_t group = NextPG(list, &position);
    if (group >= 0) (void)ApplyModelToUser(int16_t(group), entry, op, append);
  }
}

// Handles only the difference between the two lists, removals first. With old groups 3 and 5 and
// new groups 5 and 8, model 3 is removed, 5 is not touched and 8 is applied.
void RemodelUser(const tClientRec& old, ConstStringPtr newList) {
  int32_t position = 1;
  while (position <= old.pgList[0]) {
    const int32_t group = NextPG(old.pgList, &position);
    if (group >= 0 && !InList(newList, group))
      (void)ApplyModelToUser(int16_t(group), old, kModelRemove, 0);
  }
  // The additions see the user with his new groups; the rest of the record is the old one.
  tClientRec now = old;
  std::memcpy(now.pgList, newList, size_t(newList[0]) + 1);
  position = 1;
  while (position <= newList[0]) {
    const int32_t group = NextPG(newList, &position);
    if (group >= 0 && !InList(old.pgList, group))
      (void)ApplyModelToUser(int16_t(group), now, kModelApply, 0);
  }
}

// Only an apply filters by ModelApplies and merges repeated groups; other operations take the list
// as given. The answer is 0 in either case, as failures are reported by ApplyModelToUser itself.
int32_t ApplyNewUserModels(const tClientRec& entry, ConstStringPtr groups, int32_t op,
                           int32_t append) {
  if (op != kModelApply) {
    ApplyModels(entry, groups, op, int16_t(append));
    return 0;
  }
  // Each listed group once, where its model applies to the user.
  uint8_t once[256] = {0};
  (void)MergePGLists(groups, once, 255);
  int32_t position = 1;
  while (position <= once[0]) {
    const int32_t group = NextPG(once, &position);
    if (group >= 0 && ModelApplies(int16_t(group), entry) != 0)
      (void)ApplyModelToUser(int16_t(group), entry, kModelApply, int16_t(append));
  }
  return 0;
}

int32_t RemodelChangedUser(const tClientRec& oldEntry, ConstStringPtr newGroups) {
  RemodelUser(oldEntry, newGroups);
  return 0;
}

// Turns deleted items into ignored ones, so that later walks skip them. The items stay in the
// folder and keep their positions. Run it only after the members were visited, or those left out
// would keep their subscriptions.
int PurgeModelFolder(int16_t group) {
  tOLink link;
  int error = GetModelLink(nullptr, group, &link);
  if (error != 0) return error;
  tOCB* model = nullptr;
  error = ObjOpen(&link, &model, fsReadWrite, 0, 0);
  if (error != 0) return error;
  int32_t count = 0;
  error = ItemCount(model->ofr, &count);
  for (int32_t i = 0; error == 0 && i < count; ++i) {
    tItemRec item;
    error = ReadItem(*model->ofr, uint32_t(i), &item);
    if (error != 0 || (item.Flags() & kStatusDeleted) == 0) continue;
    // A status of 0x0014 becomes 0x0005: the deleted bit goes, the ignored bit comes and the
    // flagged bit stays.
    item.SetFlags(uint16_t((item.Flags() & ~kStatusDeleted) | kStatusIgnored));
    error = WriteItem(*model->ofr, uint32_t(i), &item);
  }
  const int closing = CloseObj(model, kCloseListNone);
  return error != 0 ? error : closing;
}

int IsModelFolder(const tOLink& link) {
  return ModelLinkToPGNum(link.link.volume, link.link.dirID) >= 0 ? 1 : 0;
}

// Either sign is enough: bit 1 of the header word at 562, or a link that belongs to a group.
void CheckModelFolder(tOCB* folder) {
  if (folder == nullptr || folder->objType != kObjFolder || folder->ofr == nullptr) return;
  if ((folder->ofr->Dir()->U16(562) & 0x0002) != 0 || IsModelFolder(folder->ofr->link) != 0)
    folder->mode = kModelFolderMode;
}

int16_t ApplyModelPercent(int32_t processed, int32_t users) {
  // No users counted (a post office whose counts were never kept): the run is complete.
  if (users <= 0) return 100;
  // The product is taken in 64 bits so that it cannot overflow, and the division rounds down: 7 of
  // 30 gives 23. The user count may lag behind the directory, so 40 of 30, which gives 133, is
  // capped at 100.
  const int64_t percent = int64_t(std::max(processed, 0)) * 100 / users;
  return int16_t(std::min<int64_t>(percent, 100));
}

namespace {

void ShowEntry(const tClientRec& entry, int32_t processed, tProgressFields* progress) {
  uint8_t name[82];
  FormatName(entry, name, 80);
  std::memcpy(progress->text, name, size_t(name[0]) + 1);
  progress->percent = ApplyModelPercent(processed, SysProfile.regularUsers + SysProfile.remoteUsers);
}

}  // namespace

// Does the first directory entry at once and hands out a run only when more follow. *run stays
// null when the folder is no group's model, when the work ended here and on an error; otherwise
// the caller owns the run until ApplyModelNext answers 0 or EndApplyModel is called.
int BeginApplyModel(const tOLink& model, tApplyModelRun** run) {
  *run = nullptr;
  const int32_t group = ModelLinkToPGNum(model.link.volume, model.link.dirID);
  if (group < 0) return 0;
  auto* made = new (std::nothrow) tApplyModelRun;
  if (made == nullptr) {
    ReportErr("Apply model failed", 1002);
    return 1002;
  }
  made->group = int16_t(group);
  uint8_t name[32];
  GroupName(made->group, name);
  MonitorLog(kApplyModelEvent, name);
  if (Stats.events[kApplyModelEvent] != 0) StatsLog(kApplyModelEvent, "%#s", name);
  InitODRCB(&made->cursor);
  tClientRec entry;
  int32_t match = kMatchNone;
  const int32_t error = FindCIDs(&match, &entry, &made->cursor, kApplyModelFilter);
  // open is not set yet, so EndApplyModel would leave the cursor alone; it is aborted by hand
  // before the run is freed.
  if (error != 0) {
    ReportErr("Apply model failed", int(error));
    ODAbort(&made->cursor);
    delete made;
    return int(error);
  }
  made->open = true;
  if (match != kMatchNone) {
    const int32_t kind = CRKind(entry);
    // Users are counted whether or not the model applies to them, since the percentage is measured
    // against all users and not just the group's members.
    if (kind == 1 || kind == 5) ++made->processed;
    if (ModelApplies(made->group, entry) != 0)
      (void)ApplyModelToUser(made->group, entry, kModelApply, 0);
  }
  // Only kMatchMultiple promises further entries. With none or a single one the work is complete,
  // so the folder is purged and the run freed here.
  if (match != kMatchMultiple) {
    (void)PurgeModelFolder(made->group);
    EndApplyModel(made);
    return 0;
  }
  *run = made;
  return 0;
}

// Handles one directory entry per call and answers 1 while the run goes on. An answer of 0 means
// the run has been deleted, so the caller must drop its pointer without using it.
int ApplyModelNext(tApplyModelRun* run, tProgressFields* progress) {
  tClientRec entry;
  int32_t match = kMatchNone;
  const int32_t error = GetNextCR(&run->cursor, &match, &entry);
  if (error != 0) ReportErr("Apply model stopped", int(error));
  if (error != 0 || match == kMatchNone) {
    ZQGetIndString(progress->text, 1090, 18);
    // The built-in text stands in when the string resource gives nothing.
    if (progress->text[0] == 0) PName(progress->text, "Completed.", sizeof progress->text);
    progress->percent = 100;
    (void)PurgeModelFolder(run->group);
    EndApplyModel(run);
    return 0;
  }
  const int32_t kind = CRKind(entry);
  if (kind == 1 || kind == 5) ++run->processed;
  if (ModelApplies(run->group, entry) != 0) {
    ShowEntry(entry, run->processed, progress);
    (void)ApplyModelToUser(run->group, entry, kModelApply, 0);
  }
  return 1;
}

// Accepts null. For a run that is still under way this also aborts its directory cursor; nothing
// more is applied to the remaining members.
void EndApplyModel(tApplyModelRun* run) {
  if (run == nullptr) return;
  if (run->open) ODAbort(&run->cursor);
  delete run;
}

namespace {

// Fits CheckMakeModel to the group table's link type. On an error the table's link is left as it
// was.
int32_t MakeModelForTable(ConstStringPtr name, tPGLink* link, int16_t number, int32_t isNew) {
  tOLink made;
  const int error = CheckMakeModel(name, &made, number, isNew);
  if (error == 0) {
    link->volume = made.link.volume;
    link->dirID = made.link.dirID;
    std::memcpy(link->name, made.link.name, sizeof link->name);
    link->type = made.type;
  }
  return error;
}

}  // namespace

// Each set of services is read, changed in two places and put back, so entries installed earlier
// by others survive. From then on the group table makes and deletes models through this code, and
// the object layer has its test for model folders and its start of a run.
void InstallModels() {
  tPGServices services = PGServices();
  services.checkMakeModel = MakeModelForTable;
  services.deleteModel = DeleteModel;
  SetPGServices(services);
  tObjServices objects = ObjServices();
  objects.isModelFolder = IsModelFolder;
  objects.beginApplyModel = ApplyModelAfterClose;
  SetObjServices(objects);
}
