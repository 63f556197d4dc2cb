/*
 * Walks a fixed table of folder names on the administrator's desktop, storing the directory IDs of
 * some and passing the items of others to handlers. LoadAdminConfigs drives this: it opens the
 * desktop, finds each row's folder, fills its slot, and lets LoadForms feed the handler that
 * Handler picks. Handlers come from gServices, so SetAdminConfigServices has to run before the
 * load for them to take part. Once the table is done, the privilege groups and fixed folder links
 * are finished from the collected slots. OpenRulesFolder is separate and serves a single
 * conference, sharing the service table and the text helper.
 */
#include "store/admincfg/admincfg.h"

#include <cstdio>
#include <cstring>

#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "seams/server/engineseam.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/pgforms/pgforms.h"
#include "store/record/storeerrors.h"
#include "store/scan/scan.h"
#include "store/userobj/userobj.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfiletypes.h"

tServerDirs ServerDir;

namespace {

constexpr int kNoSuchUser = 1003;
constexpr uint16_t kItemLinkedContainer = 0x1000;
constexpr uint16_t kPOConverted = 0x1000;
constexpr const char* kLoadError = "Loading Admin configuration files";

tAdminConfigServices gServices;

// Writes a length-prefixed string: out[0] holds the length and the text follows without a
// terminator. Text longer than room - 1 is cut; "KRInfo" in a 32-byte buffer gives length 6. The
// room must be at least 1 and no more than 256, or the length would not fit its byte.
void SetText(uint8_t* out, size_t room, const char* text) {
  size_t n = std::strlen(text);
  if (n > room - 1) n = room - 1;
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

enum tSlot { kSlotNone, kSlotGroups, kSlotGateways, kSlotMailLists, kSlotCLUI, kSlotInternet,
             kSlotVoice };

// One row of the load table. The slot is filled whenever the folder is found; load decides whether
// the folder is then opened, so a row with load false contributes its directory ID alone.
struct tAdminRow {
  const char* folder;
  int handler;  // 0 none, 1 sync, 2 groups, 3 gateways, 4 statistics, 5 core services
  uint16_t formID;
  const char* label;
  tSlot slot;
  bool load;
};

// The administration folders, in the order they are processed.
const tAdminRow kAdminRows[] = {
    {"Multi-Site Setup", 1, 0, "Sync ", kSlotNone, true},
    {"Privilege Groups", 2, 0, "PrivGroups\t", kSlotGroups, true},
    {"Groups", 2, 0, "Groups ", kSlotGroups, true},
    {"Gateways", 3, 126, "Gateways ", kSlotGateways, true},
    {"Gateways & Services", 3, 126, "Gateways ", kSlotGateways, true},
    {"Mail Lists", 0, 118, "", kSlotMailLists, true},
    {"Statistics & Billing", 4, 117, "Stats ", kSlotNone, true},
    {"Reports", 4, 117, "Reports ", kSlotNone, true},
    {"Core Services", 5, 0, "Core ", kSlotNone, true},
    {"CLUI Help", 0, 0, "", kSlotCLUI, false},
    // The services' configuration folders (the names their accounts' desktops use too).
    {"Internet Services", 0, 0, "Internet ", kSlotInternet, true},
    {"Voice Services", 0, 0, "", kSlotVoice, false},
};

// Looks the service up at the time of the call. A service that was not set gives null, except for
// privilege groups, which fall back to ProcessPGFile.
tFormHandler Handler(int which) {
  switch (which) {
    case 1: return gServices.syncFile;
    case 2: return gServices.pgFile != nullptr ? gServices.pgFile : ProcessPGFile;
    case 3: return gServices.gatewayFile;
    case 4: return gServices.statsFile;
    case 5: return ProcessCoreServices;
    default: return nullptr;
  }
}

// Runs for folders that were found, so a missing one leaves its slot as it was. Two rows can share
// a slot: if both "Privilege Groups" and "Groups" exist, the later row's ID remains.
void SetSlot(tSlot slot, int32_t dirID) {
  switch (slot) {
    case kSlotGroups: ServerDir.groups = dirID; break;
    case kSlotGateways: ServerDir.gateways = dirID; break;
    case kSlotMailLists: ServerDir.mailLists = dirID; break;
    case kSlotCLUI: ServerDir.cluiHelp = dirID; break;
    case kSlotInternet: ServerDir.internetServices = dirID; break;
    case kSlotVoice: ServerDir.voiceServices = dirID; break;
    case kSlotNone: break;
  }
}

// The item of the desktop with the name: 0 and the OCB positioned on it, 1081, or an error.
int FindNamed(tOCB* desktop, const char* name) {
  uint8_t text[32];
  SetText(text, sizeof text, name);
  tItemRec templ;
  templ.SetName(text);
  int32_t position = 0;
  const int error = ScanFileList(desktop, 1, &position, templ, kScanName);
  if (error != 0) return error;
  // A scan without a match still returns 0; the negative position is what tells it apart.
  return position < 0 ? kStoreNotFound : 0;
}

// The folder of the post office's "U" folder with the name (0 when there is none).
int32_t UsersChild(const char* name) {
  int32_t po = kFidPostOffice;
  (void)GetQVPOLink(1, &po);
  fidStartOp();
  tDirInfo* node = nullptr;
  tDirInfo* users = nullptr;
  tDirInfo* child = nullptr;
  int32_t error = fidID2Dir(&node, VolIDtoVRef(1), kFidPostOffice);
  if (error == 0) error = fidGetChild(&users, node, "U");
  // A missing "U" folder leaves users null without an error, so the pointer is tested as well.
  if (error == 0 && users != nullptr) error = fidGetChild(&child, users, name);
  (void)fidEndOp();
  return error == 0 && child != nullptr ? child->id : 0;
}

// Clears the linked-container flag of the desktop's items that link to the folders' containers.
int ConvertLinkedContainers(tOCB* desktop) {
  for (const char* name : {"News", "Conferences"}) {
    const int32_t dirID = UsersChild(name);
    // A post office without this folder has nothing to convert, which is no error.
    if (dirID == 0) continue;
    tItemRec templ;
    tDiskLink link;
    link.volume = 1;
    link.dirID = dirID;
    SetText(link.name, sizeof link.name, "KRInfo");
    templ.SetLink(link);
    // One scan from position 0 per name, so the first item linking to the folder is the one
    // converted.
    int32_t position = 0;
    int error = ScanFileList(desktop, 1, &position, templ, kScanLink);
    if (error != 0) return error;
    if (position < 0) continue;
    tItemRec item;
    error = ReadItem(*desktop->ofr, uint32_t(position), &item);
    // The item is written back when the flag was set, so an item already converted costs no write.
    if (error == 0 && (item.Flags() & kItemLinkedContainer) != 0) {
      item.SetFlags(uint16_t(item.Flags() & ~kItemLinkedContainer));
      error = WriteItem(*desktop->ofr, uint32_t(position), &item);
    }
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace

void SetAdminConfigServices(const tAdminConfigServices& services) { gServices = services; }
const tAdminConfigServices& AdminConfigServices() { return gServices; }

int OpenUserDesktop(ConstStringPtr userID, tOCB** ocb, int32_t* clientID, uint16_t objType,
                    const char* fileName, int32_t create, uint32_t filter) {
  *ocb = nullptr;
  tClientRec entry{};
  int32_t match = 0;
  const int32_t error = FindUser(userID, &match, &entry, filter);
  if (error != 0) return error;
  // No match and several matches fail alike, since a name that fits two users must not open either
  // desktop.
  if (match != 1) return kNoSuchUser;
  // Set before the open, so the caller has the client ID even when the open fails.
  if (clientID != nullptr) *clientID = entry.cid;
  tOLink link;
  link.link.volume = entry.homeVolume;
  link.link.dirID = entry.homeFolder;
  SetText(link.link.name, sizeof link.link.name, fileName);
  link.type = objType;
  return create != 0 ? ObjOpenOrCreate(&link, ocb, fsReadWrite, 0, 0)
                     : ObjOpen(&link, ocb, fsReadWrite, 0, 0);
}

int OpenAdminDesktop(tOCB** ocb, int32_t* clientID) {
  uint8_t admin[32];
  // Limits the name to 15 characters: a stored length of 20 is passed on as 15, with the length
  // byte rewritten to agree.
  const size_t n = SysProfile.adminName[0] < 15 ? SysProfile.adminName[0] : 15;
  admin[0] = uint8_t(n);
  std::memcpy(admin + 1, SysProfile.adminName + 1, n);
  return OpenUserDesktop(admin, ocb, clientID, kObjDeskTop, "KRInfo", 0, 4196);
}

void LoadForms(tOCB* container, tFormHandler handler, const char* label, uint16_t formID) {
  int32_t count = 0;
  // The count is taken once, before the walk; an error here skips the loop and is reported at the
  // end.
  int error = ItemCount(container->ofr, &count);
  for (int32_t i = 0; error == 0 && i < count; ++i) {
    tItemRec item;
    error = ReadItem(*container->ofr, uint32_t(i), &item);
    if (error != 0) break;
    if ((item.Flags() & kItemRemoved) != 0) continue;
    // A deleted item, unlike a removed one, still reaches the handler, with flag10 set to 1 so
    // that the handler can decide.
    const int32_t flag10 = (item.Flags() & kItemDeleted) != 0 ? 1 : 0;
    if (formID != 0) {
      if (item.ObjType() != kObjFormDoc) continue;
      if (GetFormDocFormID(item) != formID) {
        // A deleted form of the wrong kind is passed over silently; a live one is reported by
        // name.
        if (flag10 == 0) {
          char name[40];
          const uint8_t* p = item.Name();
          const size_t n = p[0] < 31 ? p[0] : 31;
          std::memcpy(name, p + 1, n);
          name[n] = 0;
          Report("%s - '%s' not expected.", label, name);
        }
        continue;
      }
    }
    // The handler's result is dropped, so one bad form does not keep the following items from
    // loading. A failed ReadItem does end the walk.
    if (handler != nullptr) (void)handler(item, 1, flag10);
  }
  if (error != 0) ReportErr(label, error);
}

int ProcessCoreServices(const tItemRec& item, int32_t value, int32_t flag10) {
  // The "Core Services" row has form ID 0, so LoadForms does not filter by form and the test has
  // to be made here.
  if (GetFormDocFormID(item) != 57 || gServices.dbHelperForm == nullptr) return 0;
  return gServices.dbHelperForm(item, value, flag10);
}

void LoadAdminConfigs() {
  ZQprintf("Load: ");
  tOCB* desktop = nullptr;
  int32_t clientID = 0;
  int error = gServices.openAdminDesktop != nullptr ? gServices.openAdminDesktop(&desktop, &clientID)
                                                    : OpenAdminDesktop(&desktop, &clientID);
  if (error != 0) {
    ReportErr(kLoadError, error);
    return;
  }
  // Inside the loop, error carries failures of the desktop scan; trouble within one folder stays
  // in opened or in LoadForms, so the remaining rows still run.
  for (const tAdminRow& row : kAdminRows) {
    if (row.folder[0] == 0) continue;
    error = FindNamed(desktop, row.folder);
    if (error == kStoreNotFound) {
      // Must be cleared, because an absent last folder would otherwise make the closing steps look
      // failed and be skipped.
      error = 0;
      continue;
    }
    if (error != 0) break;
    // FindNamed has left the desktop positioned on the match, so this is the item that links to
    // the folder.
    const tItemRec item = desktop->item;
    SetSlot(row.slot, item.Link().dirID);
    if (!row.load) continue;
    ZQprintf("%s", row.label);
    char label[80];
    const uint8_t* p = item.Name();
    std::snprintf(label, sizeof label, "Reading files in %.*s folder", p[0] < 31 ? p[0] : 31,
                  reinterpret_cast<const char*>(p + 1));
    tOLink link;
    MakeOLink(item.Link(), kObjFolder, &link);
    tOCB* folder = nullptr;
    // The groups' folders are opened for writing: loading a group's form makes the group's
    // model folder in them, through this same open record.
    const int32_t access = row.slot == kSlotGroups ? fsReadWrite : fsRead;
    const int opened = ObjOpen(&link, &folder, access, 0, 0);
    if (opened != 0) {
      ReportErr(label, opened);
      continue;
    }
    tFormHandler handler = Handler(row.handler);
    // A row with a form ID but no handler is still walked, so that unexpected forms get reported.
    // "Internet Services" has neither, so it is opened and closed without a walk.
    if (handler != nullptr || row.formID != 0) LoadForms(folder, handler, label, row.formID);
    (void)CloseObj(folder, kCloseListNone);
  }
  // Reached with an error if a scan broke off the loop; the slots may then be incomplete, so
  // nothing is built from them.
  if (error == 0) {
    if (gServices.loadServiceConfig != nullptr) {
      // The services' folders lie on the administrator's desktop's volume.
      const int16_t volume = desktop->ofr != nullptr ? desktop->ofr->link.link.volume : 0;
      // Called even when the Internet slot is 0, unlike the voice load below, which needs its
      // folder to have been found.
      gServices.loadServiceConfig(10, volume, ServerDir.internetServices, 1);
      if (ServerDir.voiceServices != 0)
        gServices.loadServiceConfig(11, volume, ServerDir.voiceServices, 1);
    }
    // Has to follow the table walk, during which the group rows feed their forms to the
    // privilege-group handler.
    FindPrivGroups(1);
    PGTableBuilt();
    // The fixed links of the server folders follow the slots.
    SetFixedFolderDirs(ServerDir.groups, ServerDir.mailLists, ServerDir.cluiHelp);
    if ((SysProfile.stateFlags & kPOConverted) == 0) {
      error = ConvertLinkedContainers(desktop);
      // Set after success alone, so a failed conversion leaves the flag clear and a later load
      // tries again.
      if (error == 0) SysProfile.stateFlags = uint16_t(SysProfile.stateFlags | kPOConverted);
    }
  }
  (void)CloseObj(desktop, kCloseListNone);
  if (error != 0) ReportErr(kLoadError, error);
}

namespace {

constexpr int kNoRight = 1030;
constexpr int kUnknownType = 1014;
constexpr uint32_t kAccessPermissions = 0x8000;
constexpr uint32_t kAccessA = 0x0001;
constexpr uint32_t kRulesWriteGain = 0x6C;
constexpr uint32_t kRulesWriteLose = 0x12C;
constexpr int32_t kRulesKind = 29;
constexpr int32_t kRulesLabel = 6;

// The "Rules" subfolder of the folder: its ID, or 0 when there is none.
int32_t RulesFolderID(int16_t volume, int32_t dirID) {
  fidStartOp();
  tDirInfo* node = nullptr;
  tDirInfo* child = nullptr;
  // Positive volume numbers are converted to a volume reference; zero and negative ones are passed
  // through unchanged.
  int32_t error = fidID2Dir(&node, volume > 0 ? VolIDtoVRef(volume) : volume, dirID);
  if (error == 0) error = fidGetChild(&child, node, "Rules");
  (void)fidEndOp();
  if (error != 0 || child == nullptr) return 0;
  // The registry answers for names it has not met on the disk too: the folder must be there.
  CFile* file = nullptr;
  // Failing to get a file object gives the same answer as a missing folder.
  if (MakeFileRef(&file) != 0) return 0;
  const int32_t id = child->id;
  error = file->IByFID(volume > 0 ? VolIDtoVRef(volume) : volume, id, nullptr);
  const bool there = error == 0 && file->IsDirectory() != 0;
  DestroyFileRef(file);
  return there ? id : 0;
}

}  // namespace

int OpenRulesFolder(tOCB* conference, tOLink* link, int32_t* openFlags, tRulesFolder* out) {
  *out = tRulesFolder{};
  // Without a session all privilege bits count as granted; a session without a privilege record
  // has none and is refused below.
  const uint32_t mask2 = sgd == nullptr ? ~0u : sgd->privs != nullptr ? sgd->privs->privFlags2 : 0;
  if ((conference->access & kAccessPermissions) == 0 || (mask2 & (1u << 3)) == 0) return kNoRight;
  if (conference->objType != kObjConf) return kUnknownType;
  tOLink confLink = conference->ofr->link;
  tOCB* parent = nullptr;
  int error = ObjOpen(&confLink, &parent, fsReadWrite, 0, 0);
  if (error != 0) return error;
  // The second open takes over the rights of the caller's object, not those its own open produced,
  // so the adjustments below start from what the caller holds.
  parent->access = conference->access;
  // Writing needs right A and a conference whose data nobody is editing. For example, access
  // 0x8001 with no editor becomes 0x806D; otherwise the write bits are cleared and a missing
  // folder will not be created.
  if ((parent->access & kAccessA) != 0 && conference->ofr->dataEditor == nullptr) {
    parent->access |= kRulesWriteGain;
    out->writable = 1;
  } else {
    parent->access &= ~kRulesWriteLose;
  }
  out->openAsChild = 1;
  out->typedKind = kRulesKind;
  out->label = kRulesLabel;
  out->index = -1;
  *openFlags |= 0x28;
  const int16_t volume = confLink.link.volume;
  const int32_t dirID = RulesFolderID(volume, confLink.link.dirID);
  *link = tOLink{};
  link->link.volume = volume;
  link->type = kObjFolder;
  if (dirID != 0) {
    link->link.dirID = dirID;
    SetText(link->link.name, sizeof link->link.name, "KRInfo");
  } else if (out->writable == 0) {
    error = kStoreNotFound;
  } else {
    // For creation the link names the conference's own directory with "Rules" as the name, where
    // an existing folder is addressed by its own directory ID and "KRInfo".
    link->link.dirID = confLink.link.dirID;
    SetText(link->link.name, sizeof link->link.name, "Rules");
    tOCB* rules = nullptr;
    int32_t index = -1;
    error = ObjCreate(link, nullptr, &rules, &index, 0, kRulesKind);
    if (error == 0) {
      rules->subtype = kRulesKind;
      if (gServices.makeRulesSchema != nullptr) error = gServices.makeRulesSchema(rules);
      if (error == 0 && gServices.compileRules != nullptr) error = gServices.compileRules(rules);
      // The new folder is closed whether or not its setup worked, and a close error counts when
      // nothing failed earlier.
      const int closed = CloseObj(rules, kCloseListNone);
      if (error == 0) error = closed;
    }
  }
  // On failure the conference opened here is closed again and out->parent stays null, so the
  // caller has nothing to close. On success ownership passes to the caller.
  if (error != 0) {
    (void)CloseObj(parent, kCloseListNone);
    return error;
  }
  out->parent = parent;
  return 0;
}
