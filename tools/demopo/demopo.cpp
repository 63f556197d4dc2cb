// Making a new post office with one user (demopo.h). Each step is one of the landed routines
// the server itself uses on a post office; only the registry's two files are written here from
// their records, since the registry reads and rewrites them but never makes the first ones.
#include "demopo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/shell/zqshell.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/docs/attach.h"
#include "store/docs/docinstall.h"
#include "store/docs/upload.h"
#include "store/io/objio.h"
#include "store/item/itemrecs.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/names/stuffname.h"
#include "store/record/newids.h"
#include "task/zqticks.h"
#include "zqfile/fid/fidrecords.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fid/fidvolumes.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqsysfolders.h"
#include "zqfile/fork/zqwholefile.h"

namespace {

constexpr int16_t kPOVolume = 1;          // the primary volume as the volume table's first entry
constexpr uint16_t kPOCharset = 10000;    // Macintosh Roman, the post office's default
constexpr uint32_t kFirstFolderID = 0xD001;  // the post-office folder's record in VOLUME.FID

// The profile's fields this maker sets (the user profile's byte table).
constexpr int32_t kUPVersionStamp = 0;
constexpr int32_t kUPMailboxVolume = 4;
constexpr int32_t kUPMailboxDirID = 6;
constexpr int32_t kUPOptionBits = 538;
constexpr int32_t kUPCreated = 640;
// The user's own privileges: the bits set to yes in privFlags. A new post office has no
// privilege groups yet, so the demo user, the owner of the post office, is given there what a
// user works with in the own mailbox: logging in with a desktop client (bit 0), creating items
// and replying (3, 4), uploading (6), sending mail (8 and 17), downloading and opening documents
// (12), object access (14), opening objects (15, 19), updating documents (20, 23) and changing
// the own password (24). Administration (7, 10), conferences and permissions (11), chats (5) and
// the configuration forms (26) are not among them.
constexpr int32_t kUPOwnPrivFlags = 852;
// The user's own disk quota (kilobytes; 0: the groups' or unlimited) and the privileges denied.
constexpr int32_t kUPOwnDiskQuota = 862;
constexpr int32_t kUPOwnPrivDeny = 870;
// The second privilege word and its denials (privFlags2 and privDeny2 of the own privileges).
constexpr int32_t kUPOwnPrivFlags2 = 878;
constexpr int32_t kUPOwnPrivDeny2 = 882;
constexpr uint32_t kUPDesktopLogin = 1;
constexpr uint32_t kUPOwnerWork = kUPDesktopLogin | 1u << 3 | 1u << 4 | 1u << 6 | 1u << 8 |
                                  1u << 12 | 1u << 14 | 1u << 15 | 1u << 17 | 1u << 19 |
                                  1u << 20 | 1u << 23 | 1u << 24;
// The second user is an administrator by the own privilege bit 7.
constexpr uint32_t kUPAdministrator = 1u << 7;
constexpr uint16_t kUPNewUserOptions = 0x1 | 0x4;

// The network configuration: the standard TCP client port, written out so that the port
// clients connect to is there to read and change.
std::string NetInfoText() {
  return "/ The TCP port of the clients (the standard port; UDPPORT, TCPGUIPORT2 and the others\r\n"
         "/ are off while not set).\r\n"
         "TCPGUIPORT " + std::to_string(kDemoTCPPort) + "\r\n";
}

// The mailbox of a new user.
constexpr char kMailboxName[] = "MailBox";
constexpr uint16_t kMailboxItemFlags = 4;
constexpr int16_t kMailboxIcon = 23009;
constexpr int16_t kMailboxTitleList = 1090;
constexpr int16_t kMailboxTitleEntry = 3;

// Step names for the caller's message.
struct Failure {
  int32_t code = 0;
  const char* step = "";
};

bool Fail(Failure* failure, int32_t code, const char* step) {
  if (code == 0) return false;
  failure->code = code;
  failure->step = step;
  return true;
}

bool Printable(const std::string& text, bool commaAllowed) {
  for (unsigned char c : text) {
    if (c < 32 || c == 127) return false;
    if (!commaAllowed && c == ',') return false;
  }
  return true;
}

void SetP(uint8_t* field, const std::string& text) {
  field[0] = uint8_t(text.size());
  std::memcpy(field + 1, text.data(), text.size());
}

// Points file at the folder that holds the post office, as the registry's relative mode finds
// it: [QVSetup] PostOfficeHome when set, else the program (home) folder.
int32_t PointAtPOBase(CFile* file) {
  char text[256] = "";
  ZQGetPrivateProfileString("QVSetup", "PostOfficeHome", "", text, 256);
  if (text[0] == '\0') return file->IAppRelative();
  char path[256] = "";
  const int32_t error = ZQPathFromConfig(text, path, 256);
  if (error != 0) return error;
  return file->IByPath(path);
}

// Makes the post-office folder; kDemoPOExists when something of that name is there.
int32_t MakePOFolder(CFile* file) {
  int32_t error = PointAtPOBase(file);
  if (error == 0) error = file->ILastComponent(fsGetQVPOName(), 0);
  if (error != 0) return error;
  if (file->Exists()) return kDemoPOExists;
  error = file->CreateDir();
  return error == fsErrExists ? kDemoPOExists : error;
}

int32_t WriteNew(CFile* folder, const char* leaf, const uint8_t* bytes, uint32_t size) {
  char path[256] = "";
  int32_t error = folder->GetPath(path, 256);
  if (error != 0) return error;
  CFile* file = CFile::NewDiskFile();
  if (file == nullptr) return 1002;
  error = file->IByPath(path);
  if (error == 0) error = file->ILastComponent(leaf, 0);
  if (error == 0) error = file->Create();
  if (error == 0) error = ZQReplaceFileContents(file, bytes, size);
  CRoot::DisposeObject(file);
  return error;
}

// The registry in relative mode with the primary volume alone: the master file and the
// volume's folder file with the post-office folder's record (the registry's start-up puts the
// record under the program folder's node).
int32_t WriteRegistry(CFile* poFolder) {
  const uint32_t refID = AllocRefID();
  uint8_t master[kMHdrSize + kMVolSize];
  tMHdr header;
  header.lastVID = kFidPrimaryVolume;
  EncodeMHdr(header, master);
  tMVol volume;
  volume.vid = kFidPrimaryVolume;
  volume.drive = ZQGetAppDrive();
  volume.refID = refID;
  EncodeMVol(volume, master + kMHdrSize);
  int32_t error = WriteNew(poFolder, "MASTER.FID", master, sizeof master);
  if (error != 0) return error;

  uint8_t folders[kVHdrSize + kVDirSize];
  tVHdr vheader;
  vheader.vid = kFidPrimaryVolume;
  vheader.refID = refID;
  vheader.lastDID = int32_t(kFirstFolderID);
  vheader.count = 1;
  vheader.flags = kVHdrSorted;  // one record: sorted, with nothing deleted
  EncodeVHdr(vheader, folders);
  tVDir po;
  po.id = int32_t(kFirstFolderID);
  po.flags = kVDirPostOffice;
  std::strncpy(po.name, fsGetQVPOName(), sizeof po.name - 1);
  EncodeVDir(po, folders + kVHdrSize);
  return WriteNew(poFolder, "VOLUME.FID", folders, sizeof folders);
}

// A drive letter for the post office's second volume ('\0': none).
char gDemoSecondDrive = '\0';

// The second volume registered for full use on its drive: its folder file in the drive's
// post-office folder. The registry's volume id in *vid.
int32_t RegisterSecondVolume(int16_t* vid) {
  const char root[4] = {gDemoSecondDrive, ':', '\\', '\0'};
  int16_t drive = kFidNoDrive;
  int32_t error = ZQGetDriveFromPath(root, &drive);
  tVolInfo* vol = nullptr;
  if (error == 0) error = AddVol(drive, 1, 0, nullptr, &vol);
  if (error == 0) error = MakePermanentID(vol->vid, 1);
  if (error == 0) *vid = vol->vid;
  return error;
}

// The volume table with the registry's primary volume as volume 1, approved for full use.
int32_t MakeVolumeTable() {
  FreeVolTable(&VolTable);
  VolTable.entries = static_cast<tVolRec*>(std::calloc(size_t(kVolExtraEntries), sizeof(tVolRec)));
  if (VolTable.entries == nullptr) return 1002;
  VolTable.count = kVolExtraEntries;
  tVolRec& entry = VolTable.entries[0];
  const char* label = "Selvo";
  entry.name[0] = uint8_t(std::strlen(label));
  std::memcpy(entry.name + 1, label, entry.name[0]);
  entry.vref = kFidPrimaryVolume;
  entry.state = uint16_t(kVolApprovedFull | kVolMountedFlag);
  entry.poFlags = kVolPostOffice;
  // The mounted volumes as the server's start-up finds them: the same primary volume takes
  // entry 1 and nothing else is added in relative mode.
  if (gDemoSecondDrive == '\0') {
    (void)FindVolumes(&VolTable);
    return 0;
  }
  // In absolute mode the second volume takes entry 2, a volume of the post office approved for
  // full use.
  int16_t vid = 0;
  const int32_t error = RegisterSecondVolume(&vid);
  if (error != 0) return error;
  (void)FindVolumes(&VolTable);
  for (int32_t i = 1; i < VolTable.count; ++i) {
    tVolRec& second = VolTable.entries[i];
    if (second.name[0] == 0 || second.vref != vid) continue;
    second.state = uint16_t(second.state | kVolApprovedFull | kVolApprovedLimited);
    second.poFlags = uint16_t(second.poFlags | kVolPostOffice);
    return 0;
  }
  return fsErrNoVolume;
}

int32_t Folder(const char* path, int32_t* id) {
  uint8_t p[64];
  CtoPstrcpy(p, path);
  *id = kFidPostOffice;
  return GetDirID(kPOVolume, id, p, 1);
}

void SetText(uint8_t* field, size_t capacity, const std::string& text) {
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  field[0] = uint8_t(n);
  std::memcpy(field + 1, text.data(), n);
}

int32_t gDemoMessages = 0;
std::string gDemoSecondUser;
std::string gDemoSecondPassword;
std::vector<std::pair<std::string, std::string>> gDemoMoreUsers;
std::string gDemoListName;
std::vector<std::string> gDemoListMembers;
uint16_t gDemoSecondKind = 1;
uint32_t gDemoFirstDeny = 0;
uint32_t gDemoFirstQuota = 0;
uint32_t gDemoGranted = 0;
uint32_t gDemoGranted2 = 0;
uint32_t gDemoFirstDeny2 = 0;
bool gDemoAttachment = false;
size_t gDemoFirstBodyBytes = 0;
std::vector<size_t> gDemoBodySizes;
std::string gDemoGroupName;
bool gDemoGroupEveryone = false;
std::string gDemoGroupBlocks;
// The group's number (the first of its directory entry's group list).
constexpr int16_t kDemoGroupNumber = 16;
// The privilege-group form and its download block list field.
constexpr uint16_t kPrivilegeGroupForm = '|';
constexpr uint16_t kBlockListField = 1281;
constexpr int32_t kDocFormsDataSize = 230;

// The demo attachment of the first message: its file object in the mailbox's folder, its record
// in the message (partial until both forks are uploaded), then its forks, data fork first, in
// blocks of 1000 bytes as a client's upload arrives.
int AttachDemoFile(tOCB* message) {
  tMacFileInfo info;
  info.type = 0x54584554;     // 'TEXT' as stored
  info.creator = 0x7474786E;  // 'nxtt' as stored
  SetP(info.name, kDemoAttachmentName);
  const uint32_t now = ZQTaskRoughDateTime(nullptr);
  info.created = now;
  info.modified = now;
  return AttachNewFile(message, info, DemoAttachmentData(), DemoAttachmentRez(), 1000);
}
tDemoDesktopStep gDemoDesktopStep = nullptr;

// One message in the mailbox: its file, its item, its subject and body.
int MakeMessage(tOCB* mailbox, const tOLink& box, int32_t number) {
  tOLink link{};
  link.link.volume = box.link.volume;
  link.link.dirID = box.link.dirID;
  SetP(link.link.name, "M" + std::to_string(number));
  link.type = kObjMessage;
  uint8_t subject[82] = {0};
  const std::string text = "Message " + std::to_string(number);
  subject[0] = uint8_t(text.size());
  std::memcpy(subject + 1, text.data(), text.size());
  // The new item, as the create takes it from the container's item buffer.
  int32_t statsEvent = 0;
  int error = NewItemRec(kObjMessage, link.link.name, subject, mailbox->ofr->Dir(), &mailbox->item,
                         &statsEvent, 0, ZQTaskRoughDateTime(nullptr));
  if (error != 0) return error;
  tOCB* message = nullptr;
  int32_t index = -1;
  error = ObjCreate(&link, mailbox, &message, &index, 0, 0);
  if (error != 0) return error;
  _OFR* record = message->ofr;
  tDocHeader* doc = record->Doc();
  doc->SetSubject(subject);
  const std::string body = DemoMessageBody(number);
  doc->SetU32(220, uint32_t(body.size()));
  const int64_t at = DocOffset(*doc, kPartBody, 1);
  error = at < 0 ? 1007 : ObjWrite(record, int32_t(at), int32_t(body.size()), body.data());
  if (error == 0) error = ObjWrite(record, 0, int32_t(kDocHeaderSize), record->header);
  if (error == 0 && number == 1 && gDemoAttachment) {
    message->access |= 0x20;  // the maker may change what it makes
    error = AttachDemoFile(message);
  }
  record->dirty |= 1;
  record->itemStale = 1;
  const int closed = CloseObj(message, kCloseListNone);
  return error != 0 ? error : closed;
}

int MakeMessages(tOCB* mailbox, const tOLink& box) {
  for (int32_t i = 1; i <= gDemoMessages; ++i) {
    const int error = MakeMessage(mailbox, box, i);
    if (error != 0) return error;
  }
  return 0;
}

// The user's desktop in bucket folder U/0 named by the CID, the mailbox in it and the profile,
// as a new user's folders are laid out; *desktopID gets the desktop's folder.
bool MakeUserFolders(int32_t cid, const std::string& password, bool first, bool administrator,
                     int32_t* desktopID, Failure* failure) {
  int32_t bucket = 0;
  if (Fail(failure, Folder("U\\0", &bucket), "making the users folder U\\0")) return true;
  SysProfile.userBucket = 0;

  tOLink desktop{};
  desktop.link.volume = kPOVolume;
  desktop.link.dirID = bucket;
  const std::string name = std::to_string(cid);
  SetP(desktop.link.name, name);
  desktop.type = kObjDeskTop;
  tOCB* desktopOCB = nullptr;
  int32_t index = -1;
  if (Fail(failure, ObjCreate(&desktop, nullptr, &desktopOCB, &index, 0, 0),
           "creating the desktop")) {
    return true;
  }
  *desktopID = desktop.link.dirID;

  // The mailbox's item in the desktop, as a new user's is laid out: a conference dated now,
  // placed in the desktop's view, flag bit value 4, the icon 23009 and its title (string list
  // 1090 entry 3; the container's own name when the program's resources lack the list).
  tItemRec& item = desktopOCB->item;
  item = tItemRec{};
  item.SetObjType(kObjConf);
  const uint32_t now = ZQTaskRoughDateTime(nullptr);
  item.SetCreated(now);
  item.SetModified(now);
  item.SetFlags(kMailboxItemFlags);
  item.SetIconID(kMailboxIcon);
  PlaceInView(true, *desktopOCB->ofr->Dir(), &item);
  uint8_t title[256] = {0};
  ZQGetIndString(title, kMailboxTitleList, kMailboxTitleEntry);
  if (title[0] == 0) CtoPstrcpy(title, kMailboxName);
  if (title[0] > 31) title[0] = 31;
  item.SetName(title);

  tOLink mailbox{};
  mailbox.link.volume = kPOVolume;
  mailbox.link.dirID = *desktopID;
  SetP(mailbox.link.name, kMailboxName);
  mailbox.type = kObjConf;
  tOCB* mailboxOCB = nullptr;
  index = -1;
  int error = ObjCreate(&mailbox, desktopOCB, &mailboxOCB, &index, 0, 0);
  if (error == 0 && first) error = MakeMessages(mailboxOCB, mailbox);
  if (mailboxOCB != nullptr) {
    const int closed = CloseObj(mailboxOCB, kCloseListNone);
    if (error == 0) error = closed;
  }
  if (error == 0 && gDemoDesktopStep != nullptr) error = gDemoDesktopStep(desktopOCB, kPOVolume);
  const int closeError = CloseObj(desktopOCB, kCloseListNone);
  if (Fail(failure, error, "creating the mailbox")) return true;
  if (Fail(failure, closeError, "closing the desktop")) return true;

  tUserProfile profile{};
  uint8_t* p = profile.bytes;
  std::memcpy(p + kUPVersionStamp, &gStampVersion, sizeof gStampVersion);
  ZQPutLE16(p + kUPMailboxVolume, uint16_t(mailbox.link.volume));
  ZQPutLE32(p + kUPMailboxDirID, uint32_t(mailbox.link.dirID));
  ZQPutLE16(p + kUPOptionBits, kUPNewUserOptions);
  SetText(p + kUPLoginPassword, kUPPasswordField, password);
  ZQPutLE32(p + kUPCreated, ZQTaskRoughDateTime(nullptr));
  ZQPutLE32(p + kUPOwnPrivFlags,
            (administrator ? kUPOwnerWork | kUPAdministrator : kUPOwnerWork) | gDemoGranted);
  ZQPutLE32(p + kUPOwnPrivFlags2, gDemoGranted2);
  if (first) {
    ZQPutLE32(p + kUPOwnPrivDeny, gDemoFirstDeny);
    ZQPutLE32(p + kUPOwnPrivDeny2, gDemoFirstDeny2);
    ZQPutLE32(p + kUPOwnDiskQuota, gDemoFirstQuota);
  }
  ZQPutLE16(p + kUPFormat, 2);
  ZQPutLE16(p + kUPFlags, uint16_t(kUPFlagMailbox | kUPFlagLayout1 | kUPFlagLayout2));
  tUPShared shared;
  shared.table = NewCITTTable();
  error = RWUserProf(kPOVolume, *desktopID, 0, &profile, &shared, kUPIOAll, nullptr);
  if (shared.table != 0) ZQDispose(&shared.table);
  // The caller's copy held the password in the clear: nothing of it stays in memory.
  volatile uint8_t* wipe = p + kUPLoginPassword;
  for (int32_t i = 0; i < kUPPasswordField; ++i) wipe[i] = 0;
  return Fail(failure, error, "writing the user profile");
}

// The privilege group's form, as the administrator keeps it: the folder "Privilege Groups" on
// the administrator's desktop holding a form document named as the group, of the group form,
// whose form data holds the block list (one text field record).
int MakeGroupForm(int32_t desktopDirID) {
  tOLink desktop{};
  desktop.link.volume = kPOVolume;
  desktop.link.dirID = desktopDirID;
  SetP(desktop.link.name, "KRInfo");
  desktop.type = kObjDeskTop;
  // The maker acts as the administrator, who alone edits group forms.
  const tObjServices before = ObjServices();
  tObjServices admin = before;
  admin.isAdmin = [] { return 1; };
  SetObjServices(admin);
  tOCB* desk = nullptr;
  int error = ObjOpen(&desktop, &desk, fsReadWrite, 0, 0);
  if (error != 0) {
    SetObjServices(before);
    return error;
  }
  // The folder, as a client's create places it on the desktop.
  tOLink folderLink{};
  folderLink.link.volume = kPOVolume;
  folderLink.link.dirID = desktopDirID;
  SetP(folderLink.link.name, "Privilege Groups");
  folderLink.type = kObjFolder;
  tItemRec& item = desk->item;
  item = tItemRec{};
  item.Clear();
  item.SetObjType(kObjFolder);
  item.SetName(folderLink.link.name);
  tOCB* folder = nullptr;
  int32_t index = -1;
  error = ObjCreate(&folderLink, desk, &folder, &index, 0, 0);
  tOCB* form = nullptr;
  if (error == 0) {
    tOLink formLink{};
    formLink.link.volume = kPOVolume;
    formLink.link.dirID = folder->ofr->link.link.dirID;
    SetP(formLink.link.name, gDemoGroupName);
    formLink.type = kObjFormDoc;
    int32_t statsEvent = 0;
    error = NewItemRec(kObjFormDoc, formLink.link.name, formLink.link.name, folder->ofr->Dir(),
                       &folder->item, &statsEvent, 0, ZQTaskRoughDateTime(nullptr));
    if (error == 0) error = ObjCreate(&formLink, folder, &form, &index, 0, 0);
  }
  if (error == 0) {
    // The block list as a text field's value: its type, a length byte, the text.
    std::vector<uint8_t> value = {0, uint8_t(kFVString),
                                  uint8_t(std::min<size_t>(gDemoGroupBlocks.size(), 255))};
    value.insert(value.end(), gDemoGroupBlocks.begin(), gDemoGroupBlocks.end());
    tURecHeader header;
    const uint32_t headerSize = MakeURecHeader(kBlockListField, 0, uint32_t(value.size()), &header);
    std::vector<uint8_t> data(header.bytes, header.bytes + headerSize);
    data.insert(data.end(), value.begin(), value.end());
    _OFR* record = form->ofr;
    tDocHeader* doc = record->Doc();
    doc->SetFormID(kPrivilegeGroupForm);
    doc->SetU32(kDocFormsDataSize, uint32_t(data.size()));
    const int64_t at = DocOffset(*doc, kPartForm, 1);
    error = at < 0 ? 1007 : ObjWrite(record, int32_t(at), int32_t(data.size()), data.data());
    if (error == 0) error = ObjWrite(record, 0, int32_t(kDocHeaderSize), record->header);
    record->dirty |= 1;
    record->itemStale = 1;
  }
  for (tOCB* made : {form, folder, desk}) {
    if (made == nullptr) continue;
    const int closed = CloseObj(made, kCloseListNone);
    if (error == 0) error = closed;
  }
  SetObjServices(before);
  return error;
}

// The directory in the fixed layout, opened, with the user's entry added. The directory names
// its folders by the registry's own volume reference, as its folder seam resolves them.
struct DemoUser {
  uint16_t kind = 1;  // a network user
  int32_t cid = 0;
  std::string name;
  int32_t desktopID = 0;
  bool inGroup = false;  // a member of the privilege group
};

tClientRec UserEntry(const DemoUser& user) {
  tClientRec entry;
  std::memset(&entry, 0, sizeof entry);
  entry.kind = user.kind;
  entry.homeVolume = kPOVolume;
  entry.homeFolder = user.desktopID;
  entry.cid = user.cid;
  SetText(entry.lastName, sizeof entry.lastName, user.name);
  SetText(entry.userID, sizeof entry.userID, user.name);
  if (user.inGroup) (void)AddPGtoPGList(entry.pgList, kDemoGroupNumber, kPGListCapacity);
  return entry;
}

// The mail list's document: a message named by the list's client ID in the folder "Lists" whose
// To part holds the members' names, as the delivery opens a list. *entry gets its directory
// entry.
bool MakeMailList(const std::vector<DemoUser>& users, tClientRec* entry, Failure* failure) {
  int32_t folder = 0;
  if (Fail(failure, Folder("Lists", &folder), "making the mail lists' folder")) return true;
  int32_t cid = 0;
  if (Fail(failure, NewCID(&cid), "taking the mail list's client ID")) return true;
  std::memset(entry, 0, sizeof *entry);
  entry->kind = 12;
  entry->homeVolume = kPOVolume;
  entry->homeFolder = folder;
  entry->cid = cid;
  SetText(entry->lastName, sizeof entry->lastName, gDemoListName);
  SetText(entry->userID, sizeof entry->userID, gDemoListName);
  tOLink link{};
  link.link.volume = kPOVolume;
  link.link.dirID = folder;
  SetP(link.link.name, std::to_string(cid));
  link.type = kObjMessage;
  tOCB* list = nullptr;
  int32_t index = -1;
  if (Fail(failure, ObjCreate(&link, nullptr, &list, &index, 0, 0), "creating the mail list"))
    return true;
  int error = 0;
  int32_t position = 0;
  for (const std::string& member : gDemoListMembers) {
    const auto user = std::find_if(users.begin(), users.end(),
                                   [&](const DemoUser& u) { return u.name == member; });
    if (user == users.end()) {
      error = kDemoPOBadArgument;
      break;
    }
    tNameID name;
    CRtoNameID(UserEntry(*user), &name);
    error = StuffNameMsg(list, kPartTo, position++, name.bytes, kNameInsert);
    if (error != 0) break;
  }
  list->ofr->dirty |= 1;
  const int closed = CloseObj(list, kCloseListNone);
  if (Fail(failure, error, "naming the mail list's members")) return true;
  return Fail(failure, closed, "closing the mail list");
}

bool MakeDirectory(const std::vector<DemoUser>& users, const tClientRec* group, Failure* failure) {
  int32_t orgDirID = 0;
  int32_t rootID = 0;
  if (Fail(failure, GetQVPOLink(kPOVolume, &rootID), "finding the post-office folder")) return true;
  if (Fail(failure, InitLangProcs(), "loading the collation tables")) return true;
  if (Fail(failure,
           MakeOrgDir(kFidPrimaryVolume, rootID, "OrgDir", kPOCharset, kODLayoutFixed, 0, 0,
                      &orgDirID),
           "making the directory")) {
    return true;
  }
  if (Fail(failure, OpenOD(kFidPrimaryVolume, orgDirID, 0, 0), "opening the directory")) return true;
  std::vector<tClientRec> entries;
  for (const DemoUser& user : users) entries.push_back(UserEntry(user));
  if (!gDemoListName.empty()) {
    tClientRec list;
    if (MakeMailList(users, &list, failure)) {
      (void)CloseOD();
      return true;
    }
    entries.push_back(list);
  }
  int32_t error = 0;
  for (tClientRec& entry : entries) {
    const uint8_t prefix[14] = {};
    SetExtCRInfo(&entry, prefix, NullAlias);
    CleanCRName(entry.lastName);
    CleanCRName(entry.userID);
    error = PreAddCheck(entry);
    if (error == 0) error = AddDirectoryEntry(entry);
    if (error != 0) break;
  }
  if (error == 0 && group != nullptr) error = AddDirectoryEntry(*group);
  const int32_t closeError = CloseOD();
  if (Fail(failure, error, "adding the user's directory entry")) return true;
  return Fail(failure, closeError, "closing the directory");
}

// The globals the steps used, as before.
void Forget() {
  ODForgetForTests();
  FreeOFT();
  FreeVolTable(&VolTable);
  VolTable = tVolTable{};
  ForgetScramblerKey();
  fidForgetForTests();
  gServerVRef = 0;
  gServerDirID = 0;
}

// Every step after the post-office folder exists.
bool MakeInside(CFile* poFolder, const std::string& userName, const std::string& password,
                Failure* failure) {
  if (Fail(failure, WriteRegistry(poFolder), "writing the folder-ID registry")) return true;
  if (Fail(failure, fidInit(gDemoSecondDrive != '\0' ? 1 : 0), "starting the folder-ID registry"))
    return true;
  if (Fail(failure, MakeVolumeTable(), "making the volume table")) return true;
  gServerVRef = kFidPrimaryVolume;  // the server folder by the registry's reference
  gServerDirID = kFidPostOffice;

  NewSysProfile(&SysProfile);
  SysProfile.siteID = 1;  // a new post office: the first start makes it this edition's
  (void)InitSysProfile(&SysProfile);
  SysProfile.postOfficeCharset = int16_t(kPOCharset);
  SysProfile.messageCharset = int16_t(kPOCharset);
  if (Fail(failure, RWSysProfile(kPOVolume, kFidPostOffice, nullptr, &SysProfile, 0),
           "writing the system profile")) {
    return true;
  }
  NextUID = 0;
  NextCID = 0;
  if (Fail(failure, ReserveIDsAtStartUp(), "reserving identifiers")) return true;

  int32_t folder = 0;
  for (const char* name : {"Server", "LogFiles", "Stats.Dir", "U"}) {
    if (Fail(failure, Folder(name, &folder), "making the server folders")) return true;
  }
  const std::string netInfo = NetInfoText();
  if (Fail(failure, WriteNew(poFolder, "NetInfo", reinterpret_cast<const uint8_t*>(netInfo.data()),
                            uint32_t(netInfo.size())),
           "writing the network configuration")) {
    return true;
  }
  if (Fail(failure, InitOFT(2), "making the open-file table")) return true;
  sgd = nullptr;
  SetObjServices(tObjServices{});
  // Item records and attachments are kept as the server keeps them.
  InstallItemRecords();
  InstallDocumentServices();

  std::vector<DemoUser> users(1);
  users[0].name = userName;
  std::vector<std::string> passwords = {password};
  if (!gDemoSecondUser.empty()) {
    users.emplace_back();
    users[1].name = gDemoSecondUser;
    users[1].kind = gDemoSecondKind;
    passwords.push_back(gDemoSecondPassword);
  }
  for (const auto& [name, secret] : gDemoMoreUsers) {
    users.emplace_back();
    users.back().name = name;
    passwords.push_back(secret);
  }
  for (size_t i = 0; i < users.size(); ++i) {
    DemoUser& user = users[i];
    if (Fail(failure, NewCID(&user.cid), "taking the user's client ID")) return true;
    if (MakeUserFolders(user.cid, passwords[i], i == 0, i == 1, &user.desktopID, failure)) {
      return true;
    }
  }
  // The privilege group: its directory entry, the first user its member, its form on the
  // desktop of the administrator's account (the second user when there is one), which the
  // system profile names.
  tClientRec group;
  if (!gDemoGroupName.empty()) {
    users[0].inGroup = true;
    if (gDemoGroupEveryone)
      for (DemoUser& user : users) user.inGroup = true;
    const DemoUser& admin = users.size() > 1 ? users[1] : users[0];
    SetText(SysProfile.adminName, sizeof SysProfile.adminName, admin.name);
    std::memset(&group, 0, sizeof group);
    uint8_t name[32];
    SetText(name, sizeof name, gDemoGroupName);
    if (Fail(failure, NewCID(&group.cid), "taking the group's client ID")) return true;
    if (Fail(failure, MakePGCR(&group, name, kDemoGroupNumber, kPGKindPrivilege),
             "making the group's directory entry")) {
      return true;
    }
    if (Fail(failure, MakeGroupForm(admin.desktopID), "making the group's form")) return true;
  }
  if (MakeDirectory(users, gDemoGroupName.empty() ? nullptr : &group, failure)) return true;
  FlushVolumes();

  // The counters as a clean shutdown leaves them: the exact next identifiers, one regular user.
  SysProfile.nextClientID = NextCID;
  SysProfile.nextUserID = NextUID;
  SysProfile.regularUsers = int32_t(users.size());
  // A new post office holds nothing to audit: its first audit comes at the next audit hour.
  SysProfile.lastAuditTime = ZQTaskRoughDateTime(nullptr);
  if (Fail(failure, RWSysProfile(kPOVolume, kFidPostOffice, nullptr, &SysProfile, 0),
           "writing the system profile")) {
    return true;
  }
  Folder("Stats.Dir", &folder);
  std::memset(&Statistics, 0, sizeof Statistics);
  Statistics.startTime = ZQTaskRoughDateTime(nullptr);
  Statistics.format = 1;
  Statistics.usersAdded = uint32_t(users.size());
  if (Fail(failure, RWStats(kPOVolume, folder, &Statistics, 0, nullptr),
           "writing the statistics record")) {
    return true;
  }
  return Fail(failure, RWVolTable(kPOVolume, kFidPostOffice, 0, &VolTable, 0, nullptr),
              "writing the volume table");
}

}  // namespace

void SetDemoMessages(int32_t count) { gDemoMessages = count < 0 ? 0 : count; }
void SetDemoBlockGroup(const std::string& name, const std::string& blockList) {
  gDemoGroupName = name;
  gDemoGroupBlocks = blockList;
}
void SetDemoGroupEveryone(bool on) { gDemoGroupEveryone = on; }
void SetDemoDesktopStep(tDemoDesktopStep step) { gDemoDesktopStep = step; }
void SetDemoSecondVolume(char drive) { gDemoSecondDrive = drive; }

void SetDemoAttachment(bool on) { gDemoAttachment = on; }
void SetDemoFirstBodyBytes(size_t bytes) { gDemoFirstBodyBytes = bytes; }
void SetDemoBodySizes(const std::vector<size_t>& sizes) { gDemoBodySizes = sizes; }

void SetDemoMoreUsers(const std::vector<std::pair<std::string, std::string>>& users) {
  gDemoMoreUsers = users;
}

void SetDemoMailList(const std::string& name, const std::vector<std::string>& members) {
  gDemoListName = name;
  gDemoListMembers = members;
}

void SetDemoSecondUser(const std::string& userName, const std::string& password) {
  gDemoSecondUser = userName;
  gDemoSecondPassword = password;
}
void SetDemoSecondUserKind(uint16_t kind) { gDemoSecondKind = kind; }
void SetDemoFirstUserLimits(uint32_t deniedPrivileges, uint32_t diskQuotaKB) {
  gDemoFirstDeny = deniedPrivileges;
  gDemoFirstQuota = diskQuotaKB;
}

void SetDemoGrantedPrivileges(uint32_t privileges) { gDemoGranted = privileges; }
void SetDemoSecondPrivileges(uint32_t granted, uint32_t firstDenied) {
  gDemoGranted2 = granted;
  gDemoFirstDeny2 = firstDenied;
}

std::string DemoAttachmentData() {
  std::string data;
  for (int32_t line = 1; line <= 120; ++line)
    data += "Attachment line " + std::to_string(line) + " of the demo file.\n";
  return data;
}

std::string DemoAttachmentRez() {
  std::string rez;
  for (int32_t i = 0; i < 300; ++i) rez += char('a' + i % 26);
  return rez;
}

std::string DemoMessageBody(int32_t number) {
  std::string body = "Hello from the demo post office, message " + std::to_string(number) + ".\r";
  for (int32_t line = 0; line < number % 7; ++line)
    body += "Line " + std::to_string(line + 1) + " of the message text goes here.\r";
  size_t size = number == 1 ? gDemoFirstBodyBytes : 0;
  if (!gDemoBodySizes.empty() && number >= 1)
    size = gDemoBodySizes[size_t(number - 1) % gDemoBodySizes.size()];
  if (size > body.size()) {
    body.reserve(size + 64);
    for (int64_t line = 1; body.size() < size; ++line)
      body += "Long message line " + std::to_string(line) + " of the demo text.\r";
    body.resize(size);
  }
  return body;
}

int32_t MakeDemoPostOffice(const std::string& homeFolder, const std::string& userName,
                           const std::string& password, std::string* problem) {
  if (problem != nullptr) problem->clear();
  if (userName.empty() || userName.size() > kDemoUserMax || !Printable(userName, false) ||
      password.empty() || password.size() > kDemoPasswordMax || !Printable(password, true)) {
    if (problem != nullptr) {
      *problem = "the user name must have 1 to 31 characters (no comma) and the password 1 to "
                 "12, without control characters";
    }
    return kDemoPOBadArgument;
  }
  if (!gDemoSecondUser.empty() &&
      (gDemoSecondUser.size() > kDemoUserMax || !Printable(gDemoSecondUser, false) ||
       gDemoSecondPassword.empty() || gDemoSecondPassword.size() > kDemoPasswordMax ||
       !Printable(gDemoSecondPassword, true) || gDemoSecondUser == userName)) {
    if (problem != nullptr) *problem = "the second user's name or password is unusable";
    return kDemoPOBadArgument;
  }
  for (size_t i = 0; i < gDemoMoreUsers.size(); ++i) {
    const auto& [name, secret] = gDemoMoreUsers[i];
    bool seen = name == userName || name == gDemoSecondUser;
    for (size_t j = 0; j < i; ++j) seen = seen || gDemoMoreUsers[j].first == name;
    if (gDemoSecondUser.empty() || name.empty() || name.size() > kDemoUserMax ||
        !Printable(name, false) || secret.empty() || secret.size() > kDemoPasswordMax ||
        !Printable(secret, true) || seen) {
      if (problem != nullptr) *problem = "a further user's name or password is unusable";
      return kDemoPOBadArgument;
    }
  }
  setenv("QVSZEL_HOME", homeFolder.c_str(), 1);
  static std::string ini;
  ini = homeFolder + "/QVSZEL.INI";
  const char* savedIni = gpInifile;
  gpInifile = ini.c_str();

  CFile* poFolder = CFile::NewDiskFile();
  if (poFolder == nullptr) {
    gpInifile = savedIni;
    return 1002;
  }
  Failure failure;
  const int32_t folderError = MakePOFolder(poFolder);
  if (folderError != 0) {
    failure.code = folderError;
    failure.step = folderError == kDemoPOExists ? "a post office is there already"
                                                : "making the post-office folder";
  } else {
    char path[256] = "";
    (void)poFolder->GetPath(path, 256);
    if (MakeInside(poFolder, userName, password, &failure)) {
      Forget();
      // Nothing half-made stays: the next try starts afresh.
      char native[1024] = "";
      if (ZQNativePathToPosix(path, native, int32_t(sizeof native)) == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(native, ignored);
      }
    } else {
      Forget();
    }
  }
  CRoot::DisposeObject(poFolder);
  gpInifile = savedIni;
  if (failure.code != 0 && problem != nullptr) *problem = failure.step;
  return failure.code;
}
