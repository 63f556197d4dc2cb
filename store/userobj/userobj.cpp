/*
 * Turns what a session asks for (a kind of folder, a user's name, a position in some list) into
 * links to stored objects, and subscribes desktops to containers. The link makers feed
 * FindTypedFolder and FindItemWithParent, which open a container, scan it, and either close it or
 * hand it to the caller still open. FindUserObject first reduces its source to one target user
 * through FromSource and its helpers, then picks the object by the target's class and the kind
 * asked for. All of it reads the current session from sgd, which may be null. The service tables
 * gFixed, gUserObj and gBackLink are filled by their setters, and their procedure pointers are
 * tested for null before use.
 */
#include "store/userobj/userobj.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "postoffice/stats/statslog.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/access/aclrec.h"
#include "store/dispname/dispname.h"
#include "store/docs/additem.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/itemupd/itemupd.h"
#include "store/memform/formopen.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/backlinkrec.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/scan/scan.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

// While this is null, Subscribe looks for an existing conference subscription by scanning the
// desktop itself.
tSubscribeBackLink gBackLink = nullptr;

constexpr int kNotImplemented = 1017;
constexpr uint16_t kItemLinkedContainer = 0x1000;
constexpr uint32_t kScanNotLinkedContainer = 0x100000;

// room counts the length byte as well, so at most room - 1 characters are kept and longer text is
// cut. It must not exceed 256, or the length would not fit its byte.
void SetText(uint8_t* out, size_t room, const char* text) {
  size_t n = std::strlen(text);
  if (n > room - 1) n = room - 1;
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

// Without a session or a home folder the link is left untouched and kStoreBadRecord is returned.
int UserFolderLink(const char* name, uint16_t type, tOLink* link) {
  if (sgd == nullptr || sgd->userDirID == 0) return kStoreBadRecord;
  *link = tOLink{};
  link->link.volume = sgd->userVolume;
  link->link.dirID = sgd->userDirID;
  SetText(link->link.name, sizeof link->link.name, name);
  link->type = type;
  return 0;
}

// What a desktop's typed folder of the kind is called and shown with when it is created.
struct tTypedFolderRow {
  int32_t kind;
  const char* name;  // null: never created here
  int16_t icon;
};
// An empty name is not the same as null: such a folder may still be created, but FindTypedFolder
// sends the client no item data for it.
const tTypedFolderRow kTypedFolders[] = {
    {kTypedMailbox, nullptr, 0},
    {kTypedOffline, "Offline Conferences", 23016},
    {kTypedAddressBook, "", 0},
    {kTypedHomePage, "Home Page Folder", 23018},
    {kTypedUnnamed, "", 0},
    {kTypedVoiceGreetings, "Voice Greetings", 24088},
    {kTypedCalendar, "Calendar", 24011},
    {kTypedMemos, "Memos", 24004},
    {kTypedMyDocuments, "My Documents", 26093},
    {kTypedMySharedDocuments, "My Shared Documents", 23055},
};

const tTypedFolderRow* TypedFolderRow(int32_t kind) {
  for (const tTypedFolderRow& row : kTypedFolders)
    if (row.kind == kind) return &row;
  return nullptr;
}

// With a session, access is worked out at once, and a refusal closes the object and nulls the
// pointer, so the caller has nothing to close on error. Without a session the container is opened
// with no access step.
int OpenContainer(const tOLink& link, tOCB** ocb) {
  tOLink copy = link;
  int error = ObjOpen(&copy, ocb, fsReadWrite, 0, 0);
  if (error != 0) return error;
  if (sgd != nullptr) {
    error = SetAccess(nullptr, *ocb, 0);
    if (error != 0) {
      (void)CloseObj(*ocb, kCloseListNone);
      *ocb = nullptr;
    }
  }
  return error;
}

tFixedFolders gFixed;
constexpr int kNotFixed = -1;

// Without a session every bit is set, so the server's own work passes. A session with no privilege
// record asks the installed service, and without that service it has no bits at all.
uint32_t PrivMask1() {
  if (sgd == nullptr) return ~0u;
  if (sgd->privs != nullptr) return sgd->privs->privFlags;
  return ObjServices().privFlags != nullptr ? ObjServices().privFlags() : 0;
}

void ServerFolderLink(int32_t dirID, const char* name, uint16_t type, tOLink* link) {
  *link = tOLink{};
  link->link.volume = gFixed.volume;
  link->link.dirID = dirID;
  SetText(link->link.name, sizeof link->link.name, name);
  link->type = type;
}

// Kinds that only name a fixed link: 0 or the refusal; kNotFixed for the kinds kept on a desktop.
int FixedTypedFolder(int32_t kind, tOLink* link) {
  const int16_t clientKind = sgd != nullptr ? sgd->clientKind : 0;
  const bool bit31 = (PrivMask1() & (1u << 31)) != 0;
  // Kinds 3, 4 and 14 end at syncConference below the switch, the first two only after their
  // privilege test. The others return from inside it.
  switch (kind) {
    case 3:
      if (sgd != nullptr && !bit31 && clientKind != 10 && clientKind != 11 && clientKind != 23 &&
          clientKind != 24 && clientKind != 6)
        return kAccessDenied;
      break;
    case 4:
      if (sgd != nullptr && !bit31) return kAccessDenied;
      break;
    case 9:
    case 10: {
      // The user class is the low byte of the record's kind word. Both tests must hold, and
      // without a session both values are 0, so the request is refused.
      const int32_t userClass = sgd != nullptr && sgd->userRec != nullptr ? sgd->userRec->kind & 0xFF
                                                                          : 0;
      if (clientKind != 24 || userClass != 4) return kAccessDenied;
      if (kind == 9) GetGroupsLink(link); else GetMailListsLink(link);
      return 0;
    }
    case 12:
    case 13:
    case 30:
      if (sgd == nullptr || ((sgd->sessionFlags & 1) == 0 && clientKind != 10 && clientKind != 24))
        return kAccessDenied;
      return gFixed.serviceContainer != nullptr ? gFixed.serviceContainer(kind, link)
                                                : kStoreNotFound;
    case 14:
      break;
    default:
      return kNotFixed;
  }
  return gFixed.syncConference != nullptr ? gFixed.syncConference(kind, link) : kStoreNotFound;
}

}  // namespace

// This replaces the whole table, folder IDs included, so a call made after SetFixedFolderDirs
// overwrites the IDs set there.
void SetFixedFolders(const tFixedFolders& folders) { gFixed = folders; }
const tFixedFolders& FixedFolders() { return gFixed; }
void SetFixedFolderDirs(int32_t groupsDirID, int32_t mailListsDirID, int32_t cluiDirID) {
  gFixed.groupsDirID = groupsDirID;
  gFixed.mailListsDirID = mailListsDirID;
  gFixed.cluiDirID = cluiDirID;
}
void GetGroupsLink(tOLink* link) { ServerFolderLink(gFixed.groupsDirID, "KRInfo", kObjFolder, link); }
void GetMailListsLink(tOLink* link) {
  ServerFolderLink(gFixed.mailListsDirID, "KRInfo", kObjFolder, link);
}
// For any other number only volume, folder and type are set; the name in the caller's link stays
// as it was. The result is 0 in every case.
int FindCLUIInfo(tOLink* link, int32_t which) {
  switch (which) {
    case 0: ServerFolderLink(gFixed.cluiDirID, "KRInfo", kObjFolder, link); break;
    case 1: ServerFolderLink(gFixed.cluiDirID, "Welcome", kObjDocument, link); break;
    case 2: ServerFolderLink(gFixed.cluiDirID, "General", kObjDocument, link); break;
    default:
      link->link.volume = gFixed.volume;
      link->link.dirID = gFixed.cluiDirID;
      link->type = kObjDocument;
      break;
  }
  return 0;
}

// The kind word is a subtype only for containers and for type 16 with a value up to 3; anything
// else gives 0. The range test comes before the property lookup.
uint16_t GetSubType(const tItemRec& item) {
  const uint16_t type = item.ObjType();
  if (type < kObjTypeCount && ObjHasProp(type, kPropContainer)) return uint16_t(item.KindWord());
  if (type == 16 && item.KindWord() <= 3) return uint16_t(item.KindWord());
  return 0;
}

// The same kind word that GetSubType reads for containers holds the form ID in a form document.
uint16_t GetFormDocFormID(const tItemRec& item) {
  return item.ObjType() == kObjFormDoc ? uint16_t(item.KindWord()) : 0;
}

int MakeDeskTopLink(tOLink* link) { return UserFolderLink("KRInfo", kObjDeskTop, link); }
int MakeUserPrefsLink(tOLink* link) { return UserFolderLink("UserPref", kObjFormDoc, link); }
int MakeSearchLink(tOLink* link) { return UserFolderLink("Search", kObjFormDoc, link); }

// A null container means the session user's own desktop. For the kinds kept on a desktop, link and
// index are written only on success. When containerOut is given and the call succeeds, the
// container stays open and belongs to the caller.
int FindTypedFolder(tOLink* link, const tOLink* container, int32_t kind, int32_t create,
                    uint32_t* access, tOCB** containerOut, int32_t* index, int32_t* openFlags) {
  if (containerOut != nullptr) *containerOut = nullptr;
  const int fixed = FixedTypedFolder(kind, link);
  if (fixed != kNotFixed) return fixed;
  const tTypedFolderRow* row = TypedFolderRow(kind);
  if (row == nullptr) return kNotImplemented;
  tItemRec templ;
  templ.SetKindWord(uint32_t(kind));
  uint32_t flags = kScanContainerKind;
  if (kind == kTypedAddressBook) {
    uint8_t name[32];
    SetText(name, sizeof name, "Address Book");
    templ.SetName(name);
    flags |= kScanName;
  } else if (kind == kTypedMailbox) {
    tOLink mailbox;
    if (ObjServices().mailboxLink == nullptr || ObjServices().mailboxLink(&mailbox) == 0)
      return kStoreNotFound;
    templ.SetLink(mailbox.link);
    // The flags are replaced, not extended: the mailbox is recognised by where its item points, so
    // its container kind plays no part in the scan.
    flags = kScanLink;
  } else if (kind == kTypedCalendar) {
    // The calendar privilege is asked only for the session's own desktop. A caller that names a
    // container, as FindUserObject does for greetings, is not tested here, and a missing privilege
    // service counts as a refusal.
    if (container == nullptr && sgd != nullptr &&
        (ObjServices().privFlags == nullptr || (ObjServices().privFlags() & kPrivCalendar) == 0))
      return kAccessDenied;
    flags |= kScanNotLinkedContainer;
  }
  tOLink where;
  if (container != nullptr) {
    where = *container;
  } else {
    const int error = MakeDeskTopLink(&where);
    if (error != 0) return error;
  }
  tOCB* ocb = nullptr;
  int error = OpenContainer(where, &ocb);
  if (error != 0) return error;
  if (access != nullptr) *access = ocb->access;
  // Found or made under the container's lock: two sessions asking at once get one folder.
  _OFR* const locked = create != 0 ? ocb->ofr : nullptr;
  if (locked != nullptr && WaitLockExclusive(locked, 1) == 0) {
    (void)CloseObj(ocb, kCloseListNone);
    return kStoreNoLock;
  }
  int32_t position = 0;
  error = ScanFileList(ocb, 1, &position, templ, flags);
  // The scan reports no match as a negative position with error 0, so both values have to be
  // looked at.
  if (error == 0 && position < 0) {
    if (create == 0 || row->name == nullptr) {
      error = kStoreNotFound;
    } else {
      uint8_t name[32];
      SetText(name, sizeof name, row->name);
      const uint16_t type = kind == kTypedCalendar ? kObjConf : kObjFolder;
      // ItemCreate takes the parent by address. Passing a second variable keeps ocb pointing at
      // the container opened here, which is still to be unlocked and closed.
      tOCB* parent = ocb;
      tOCB* made = nullptr;
      int32_t madeIndex = -1;
      error = ItemCreate(type, name, row->icon, &parent, &madeIndex, &made, nullptr,
                         uint32_t(kind), nullptr, nullptr, kind == kTypedCalendar ? 0x45 : 5);
      // The new folder itself is closed straight away; callers get its link and, if they ask, its
      // parent container.
      if (made != nullptr) (void)CloseObj(made, kCloseListNone);
      if (error == 0) {
        position = madeIndex;
        // Reading the new item back puts it in ocb->item, from which the link is taken below.
        error = ReadItem(*ocb->ofr, uint32_t(position), &ocb->item);
        if (error == 0 && row->name[0] != 0 && sgd != nullptr)
          (void)SendItemData(ocb->clientObjID, position, ocb, kSendItemNewBit);
      }
    }
  }
  if (locked != nullptr) WaitUnlockExclusive(locked);
  if (error == 0) {
    if (index != nullptr) *index = position;
    *link = tOLink{};
    link->link = ocb->item.Link();
    link->type = ocb->item.ObjType();
  }
  // Ownership is settled here: the container is either handed over, with the close flag added to
  // whatever openFlags already held, or closed.
  if (error == 0 && containerOut != nullptr) {
    *containerOut = ocb;
    if (openFlags != nullptr) *openFlags |= kOpenFlagCloseContainer;
  } else {
    (void)CloseObj(ocb, kCloseListNone);
  }
  return error;
}

// The container is opened for reading and writing and scanned. The match is read again into
// ocb->item, so a container handed over through containerOut carries the found item. No match
// gives kStoreNotFound, and then item and index are not written.
int FindItemWithParent(const tOLink& container, const tItemRec& templ, uint32_t flags,
                       tItemRec* item, int32_t* index, tOCB** containerOut) {
  if (containerOut != nullptr) *containerOut = nullptr;
  tOCB* ocb = nullptr;
  int error = OpenContainer(container, &ocb);
  if (error != 0) return error;
  int32_t position = 0;
  error = ScanFileList(ocb, 1, &position, templ, flags);
  if (error == 0 && position < 0) error = kStoreNotFound;
  if (error == 0) error = ReadItem(*ocb->ofr, uint32_t(position), &ocb->item);
  if (error == 0) {
    if (item != nullptr) *item = ocb->item;
    if (index != nullptr) *index = position;
  }
  if (error == 0 && containerOut != nullptr) {
    *containerOut = ocb;
  } else {
    (void)CloseObj(ocb, kCloseListNone);
  }
  return error;
}

void SetSubscribeBackLink(tSubscribeBackLink proc) { gBackLink = proc; }
bool SubscribeBackLinkInstalled() { return gBackLink != nullptr; }

// With volume 0 the caller's open desktop is used and left open; otherwise the desktop in the
// given folder is opened and closed here. A result of 0 with *newIndex still -1 means the
// container was already on the desktop.
int Subscribe(int16_t volume, int32_t dirID, tOCB* sessionDesktop, tItemRec* item,
              int32_t* newIndex, int32_t placeIcon, uint32_t clientID, int32_t notify,
              int32_t backLinkCheck) {
  *newIndex = -1;
  const tDiskLink target = item->Link();
  // Volume IDs start at 1 and the table at 0, hence the minus 1. ValidVolID has to come first
  // because it guards the index.
  if (ValidVolID(target.volume) &&
      (VolTable.entries[target.volume - 1].state & kVolApprovedLimited) == 0)
    return kAccessDenied;
  tOCB* desktop = sessionDesktop;
  bool opened = false;
  if (volume != 0) {
    tOLink link;
    link.link.volume = volume;
    link.link.dirID = dirID;
    SetText(link.link.name, sizeof link.link.name, "KRInfo");
    link.type = kObjDeskTop;
    const int error = OpenContainer(link, &desktop);
    if (error != 0) return error;
    opened = true;
  } else if (desktop == nullptr) {
    return kStoreBadRecord;
  }
  // Set before the back link and the desktop item are made, so both get the marked item. The
  // caller's own record is changed even if a later step fails.
  item->SetFlags(uint16_t(item->Flags() | kItemLinkedContainer));
  int error = 0;
  bool present = false;
  const uint16_t type = item->ObjType();
  if (type == kObjConf && gBackLink != nullptr) {
    error = gBackLink(*item, desktop->ofr->link, clientID);
    // 1702 says the back link exists already. That counts as success, but it keeps a second item
    // from being added.
    if (error == 1702) {
      present = true;
      error = 0;
    }
  } else if (type == kObjConf || ((type == kObjFolder || type == kObjEF) && backLinkCheck)) {
    // Without back links the desktop itself tells whether the container is there already.
    tItemRec templ;
    templ.SetLink(target);
    int32_t position = 0;
    // Conferences reach this scan only while no back-link procedure is installed; folders and
    // kObjEF containers reach it only when the caller passes a nonzero backLinkCheck.
    error = ScanFileList(desktop, 1, &position, templ, kScanLink);
    present = error == 0 && position >= 0;
  }
  if (error == 0 && !present) {
    if (placeIcon != 0) {
      int32_t count = 0;
      (void)ItemCount(desktop->ofr, &count);
      int16_t h = 0, v = 0;
      const tDirHeader& header = *desktop->ofr->Dir();
      // The position depends on how many items there are and on the window's width, and it must be
      // in the item before AddItem stores it.
      StorePlaceIcon(count, &h, &v, int16_t(header.WindowRight() - header.WindowLeft()));
      item->SetIconPos(h, v);
    }
    int32_t number = -1;
    error = AddItem(desktop, &number, item, 0);
    if (error == 0) {
      *newIndex = number;
      // Other sessions are told only after the item is really in the desktop, because the message
      // carries its new index.
      if (notify != 0) {
        uint8_t payload[kTaskMsgDataSize] = {};
        MakeItemChangeMsg(desktop, number, 1, *item, payload);
        GlobalSessReq(kTaskMsgItemChanged, payload, 1);
      }
    }
  }
  if (opened) (void)CloseObj(desktop, kCloseListNone);
  return error;
}

namespace {

tUserObjServices gUserObj;

constexpr int kNoSuchUser = 1003;
constexpr int kBadObjID = 1005;
constexpr int kBadType = 1014;
constexpr int kBadIndex = 1020;
constexpr int kNoResume = 1043;
constexpr int kHandedToVoice = 1068;
constexpr int kNoCalendar = 1097;
constexpr int16_t kVoiceClient = 11;
// How a gateway or route name is looked up among the user's address entries.
constexpr int32_t kAddrBookSearchOption = 105;
// The access word of a group's entry opened for someone other than the administrator, and the
// mark every opened group entry carries.
constexpr uint32_t kGroupEntryAccess = 0x15F00;
constexpr uint32_t kGroupEntryMark = 0x8000;
// Open flags of an object opened here for the caller: it closes it (8), and it is a child open.
constexpr int32_t kOpenFlagsOpenedHere = 0x28;

// Unlike PrivMask1, this gives 0 without a session, so every Has1 and Has2 test then refuses. Bits
// count from 0: Has1(2) tests 0x4.
uint32_t Mask1() { return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0; }
uint32_t Mask2() { return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags2 : 0; }
bool Has1(int bit) { return (Mask1() & (1u << bit)) != 0; }
bool Has2(int bit) { return (Mask2() & (1u << bit)) != 0; }
bool IsAdministrator() { return ObjServices().isAdmin != nullptr && ObjServices().isAdmin() != 0; }

// An installed lookup replaces the standard one entirely; its null answer is not followed by a
// second search.
tOCB* FindClientObject(int32_t clientObjID) {
  if (gUserObj.findOpen != nullptr) return gUserObj.findOpen(clientObjID);
  return FindClientOCB(clientObjID);
}

// The user a resolution aims at.
struct tTarget {
  // Three states are possible. With self set, the fields are filled later from the session; with
  // resolved set, only link counts; otherwise the identity fields describe the user. userClass
  // stays 1 unless a directory entry, the session or a privilege group supplies another.
  uint32_t clientID = 0;
  int16_t volume = 0;
  int32_t dirID = 0;
  int32_t userClass = 1;
  uint8_t name[64] = {0};
  bool self = false;
  bool resolved = false;  // the link below is the object itself (an address-book entry)
  tOLink link;
};

void FromEntry(const tClientRec& entry, tTarget* target) {
  target->clientID = uint32_t(entry.cid);
  target->volume = entry.homeVolume;
  target->dirID = entry.homeFolder;
  target->userClass = CRKind(entry);
  // The name is cut to 31 bytes, the longest a link or an item name is given elsewhere here.
  const uint32_t n = std::min<uint32_t>(entry.userID[0], 31);
  target->name[0] = uint8_t(n);
  std::memcpy(target->name + 1, entry.userID + 1, n);
}

int ByClientID(uint32_t clientID, tTarget* target) {
  tClientRec entry{};
  int32_t match = 0;
  const int error = FindCID(int32_t(clientID), &match, &entry, 0);
  if (error != 0) return error;
  // A client ID that matches no single entry ends as 1043 here, while a direct lookup in
  // FindUserObject answers 1003.
  if (match != 1) return kNoResume;
  FromEntry(entry, target);
  return 0;
}

// A name identity: by its client ID, or (a name from outside the directory) its own folder.
int FromNameID(const tNameID& name, tTarget* target) {
  // A client ID of 0 marks a name the directory does not know. Its volume and folder come from the
  // name record itself, and the target's class stays at the default 1.
  if (name.ClientID() == 0) {
    const uint32_t n = std::min<uint32_t>(name.DisplayName()[0], 39);
    target->name[0] = uint8_t(n);
    std::memcpy(target->name + 1, name.DisplayName() + 1, n);
    target->volume = name.HomeVolume();
    target->dirID = name.HomeDirID();
    return 0;
  }
  return ByClientID(name.ClientID(), target);
}

// A gateway or route name the user keeps among the address entries: 0 and the entry, 1081 when
// there is none, or an error.
int FromAddressBook(tOCB* document, const tNameID& name, tTarget* target) {
  uint8_t subject[64] = {0};
  MakeExtName(document, name, subject, 41, kShowAddressOnly);
  uint8_t stored[tDiskLink::kStoredSize] = {0};
  uint16_t type = 0;
  const int error = SearchAddrBookSubj(name.bytes, subject, kAddrBookSearchOption, stored, &type);
  if (error != 0) return error;
  // The target is touched only after a successful search, so FromDocument can fall back to the
  // plain name when the entry is not found.
  target->resolved = true;
  target->link = tOLink{};
  target->link.link = tDiskLink::Decode(stored);
  target->link.type = type;
  return 0;
}

// A document's name at the index: 0 the sender, then To, Cc and Forward, then Bcc.
int FromDocument(tOCB* source, int32_t index, tTarget* target) {
  // This has to succeed before the header is read through source->ofr.
  int error = GetIntoSM(source);
  if (error != 0) return error;
  const tDocHeader& header = *source->ofr->Doc();
  tNameID name;
  if (index == 0) {
    GetClassicNameID(header, &name);
  } else {
    const int16_t lists[] = {kPartTo, kPartCc, kPartFwd, kPartBcc};
    // With two To names, one Cc, no Forward and three Bcc names, index 4 starts as position 3,
    // drops to 1 after To and to 0 after Cc, stays 0 past the empty Forward list and lands on the
    // first Bcc name.
    int32_t position = index - 1;
    int16_t list = -1;
    for (int16_t part : lists) {
      const int32_t count = DocNameCount(header, part);
      if (position < count) {
        list = part;
        break;
      }
      position -= count;
    }
    // A negative index gives a position below any count and would match the To list at once, so it
    // is refused separately.
    if (list < 0 || index < 0) return kBadIndex;
    tNameID author;
    GetClassicNameID(header, &author);
    // For such a reader any blind-copy index resolves to the reader's own record instead of
    // failing. Without a session the real name is returned.
    if (list == kPartBcc && sgd != nullptr && author.ClientID() != sgd->clientID) {
      // A reader who did not write the message learns nothing of its blind copies.
      target->self = true;
      return 0;
    }
    error = StuffName(source, list, position, &name, kNameRead, nullptr);
    if (error != 0) return error;
  }
  const int32_t nameClass = name.NameFlags() & 0xFF;
  // These two name classes are tried in the address book first. Only a missing entry falls through
  // to the name's own identity; other errors end the search.
  if (nameClass == 4 || nameClass == 10) {
    error = FromAddressBook(source, name, target);
    if (error != kStoreNotFound) return error;
  }
  return FromNameID(name, target);
}

// The folder of the container itself (a mailbox has no resume).
int FromContainer(const tDiskLink& link, tTarget* target) {
  if (IsMailBox(link.volume, link.dirID)) return kNoResume;
  target->volume = link.volume;
  target->dirID = link.dirID;
  return 0;
}

// An access list: -1 its container; 1 to n its entries; then the subscribers of the container's
// back links; then the container's privilege groups.
int FromAccessList(tOCB* source, int32_t index, tTarget* target) {
  _OFR* record = source->ofr;
  if (record == nullptr) return kBadType;
  if (index < 0) return FromContainer(record->link.link, target);
  if (index == 0) return kBadIndex;
  // With three entries and two back links, index 5 gives rest 4, then 1 after the entries, which
  // is the second back link. Index 6 ends at 0 after both lists and picks the first privilege
  // group.
  int32_t rest = index - 1;
  const int32_t entries = int32_t(record->Dir()->ACLCount());
  if (rest < entries) {
    tACLRec entry;
    const int error = StuffACLRec(record, &rest, &entry, kMungeRead);
    if (error != 0) return error;
    return ByClientID(uint32_t(entry.cid), target);
  }
  rest -= entries;
  tOLink backLinks = record->link;
  backLinks.type = kObjBL;
  SetText(backLinks.link.name, sizeof backLinks.link.name, "BackLink");
  tOCB* file = nullptr;
  int error = ObjOpen(&backLinks, &file, fsRead, 0, 0);
  if (error == 0) {
    // The first header word is the number of links. A negative value is taken as 0, so that
    // subtracting it cannot push the group index upwards.
    const int32_t links = std::max<int32_t>(int32_t(ZQGetLE32(file->ofr->header)), 0);
    tBackLink link;
    // The outcome is remembered so that the file can be closed before any return; the link was
    // copied into a local record by then.
    const bool listed = rest < links;
    if (listed) error = ReadBackLink(file->ofr, rest, &link, 1);
    (void)CloseObj(file, kCloseListNone);
    if (listed) return error != 0 ? error : ByClientID(uint32_t(link.key), target);
    rest -= links;
  } else if (error != fsErrNotFound) {  // a container without back links has none to count
    return error;
  }
  uint8_t groups[tDirHeader::kConfGroupsSize];
  record->Dir()->ConfGroups(groups);
  const int32_t group = GetIndexPG(groups, rest);
  if (group < 0) return kBadIndex;
  uint8_t name[256] = {0};
  // The result of CopyPGName serves as the target's class. A group has no client ID, so its name
  // is the only handle FindUserObject has for finding its entry.
  const int32_t kind = CopyPGName(name, int16_t(group));
  if (kind <= 0 || name[0] == 0) return kNoResume;
  target->userClass = kind;
  target->clientID = 0;
  const uint32_t n = std::min<uint32_t>(name[0], 31);
  target->name[0] = uint8_t(n);
  std::memcpy(target->name + 1, name + 1, n);
  return 0;
}

// A history: 0 and 1 the document's author, then its records; a private record only for the
// author and the record's own user.
int FromHistory(tOCB* source, int32_t index, tTarget* target) {
  if (source->ofr == nullptr) return kBadType;
  if (index < 0) return kBadIndex;
  tNameID author;
  GetClassicNameID(*source->ofr->Doc(), &author);
  // Two positions belong to the author, so records start at index 2, which reads record 0.
  if (index <= 1) return FromNameID(author, target);
  tHistory record;
  const int error = ReadHistRec(source, index - 2, &record);
  if (error == kStoreEndOfData) return kBadIndex;
  if (error != 0) return error;
  const uint32_t me = sgd != nullptr ? sgd->clientID : 0;
  // Without a session me is 0 and a private record is refused outright, even where the stored
  // client ID is 0 too.
  if ((record.Action() & kHistoryBcc) != 0 &&
      (me == 0 || (author.ClientID() != me && record.ClientID() != me)))
    return kNoResume;
  return ByClientID(record.ClientID(), target);
}

int FromSource(tOCB* source, int32_t index, tTarget* target) {
  switch (source->objType) {
    case kObjDeskTop:
    case kObjConf:
    case kObjFolder: {
      if (source->ofr == nullptr) return kBadType;
      tDiskLink link = source->ofr->link.link;
      // A negative index means the container itself. Otherwise the item at that index must be a
      // conference, and the folder it links to becomes the target.
      if (index >= 0) {
        tItemRec item;
        const int error = ReadNextItem(*source->ofr, uint32_t(index), &item);
        if (error != 0) return error;
        if (item.ObjType() != kObjConf) return kBadType;
        link = item.Link();
      }
      return FromContainer(link, target);
    }
    case kObjDirList: {
      tDirListName listed;
      const int error = ReadDirListName(source, index, &listed);
      if (error != 0) return error;
      tNameID name;
      std::memcpy(name.bytes, listed.bytes, kNameRecordSize);
      return FromNameID(name, target);
    }
    case kObjACL:
      return FromAccessList(source, index, target);
    case kObjHistory:
      return FromHistory(source, index, target);
    case kObjChat: {
      uint32_t clientID = 0;
      if (gUserObj.chatParticipant == nullptr || index < 0) return kBadIndex;
      const int error = gUserObj.chatParticipant(source, index, &clientID);
      if (error != 0) return error;
      return ByClientID(clientID, target);
    }
    // The index plays no part: an invitation has one inviter.
    case kObjInvite: {
      uint32_t clientID = 0;
      if (gUserObj.inviter == nullptr) return kBadType;
      const int error = gUserObj.inviter(source, &clientID);
      if (error != 0) return error;
      return ByClientID(clientID, target);
    }
    case kObjSysInfo:
      if (source->subtype != 0) return kNoResume;
      if (index < 0 || index >= MaxSessions || Sessions == nullptr) return kBadIndex;
      // Only sessions in state 6 or 7 can be resolved to a user; empty slots and other states
      // answer 1043.
      if (Sessions[index] == nullptr || (Sessions[index]->state != 6 && Sessions[index]->state != 7))
        return kNoResume;
      return ByClientID(Sessions[index]->clientID, target);
    default:
      // The range is tested before the cast, since a negative type would turn into a huge unsigned
      // one.
      if (source->objType >= 0 && source->objType < kObjTypeCount &&
          ObjHasProp(uint32_t(source->objType), kPropDocument))
        return FromDocument(source, index, target);
      return kBadType;
  }
}

// The buffer must have 32 bytes, as that is the room passed on to SetText.
void Decimal(uint32_t value, uint8_t* out) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  SetText(out, 32, text);
}

}  // namespace

void SetUserObjServices(const tUserObjServices& services) { gUserObj = services; }
const tUserObjServices& UserObjServices() { return gUserObj; }

// The kind is checked first, then the target user is found, and only then is a link built from the
// target's class. When result->opened is set, the caller receives an open container and must close
// it; openFlags says so. On the early returns for address-book entries, groups, calendars and
// greetings no statistics are written.
int FindUserObject(tOLink* link, int32_t objectID, int32_t* index, tOCB* source,
                   ConstStringPtr name, uint32_t clientID, int32_t kind, tUserObjResult* result) {
  // handled works both ways: nonzero on entry permits the detour through openUser, and on return
  // it says whether the detour was taken. It therefore has to be read before it is cleared.
  const bool allowDetour = result->handled != 0;
  result->handled = 0;
  result->mayCreate = 0;
  result->owner = 0;
  // 1. The kind and its object.
  const char* file = nullptr;
  uint16_t type = 0;
  switch (kind) {
    case kUserObjResume:
    case kUserObjResumeOnly:
      if (!Has1(2)) return kAccessDenied;
      file = "Resume", type = kObjDocument, result->mayCreate = 1;
      break;
    case kUserObjResumeAdmin:
      if (!Has1(22) || !Has1(2)) return kAccessDenied;
      file = "Resume", type = kObjDocument, result->mayCreate = 1;
      break;
    case kUserObjPrefs:
      if (sgd == nullptr || sgd->clientKind != kVoiceClient) return kAccessDenied;
      file = "UserPref", type = kObjFormDoc;
      break;
    case kUserObjCTI:
      if (!Has2(0)) return kAccessDenied;
      // A telephony request that carries a name and no index needs no target, so it is handed on
      // here with client ID 0. Has2 has already required a session, which is why sgd is used
      // without a test.
      if (name != nullptr && name[0] != 0 && *index == -1) {
        if (gUserObj.ctiUpdate != nullptr) gUserObj.ctiUpdate(sgd->clientID, 0, name);
        return kHandedToVoice;
      }
      break;
    case kUserObjCalendar:
      file = "KRInfo", type = kObjConf;
      break;
    case kUserObjGreetings:
      if (sgd == nullptr || sgd->clientKind != kVoiceClient) return kAccessDenied;
      file = "KRInfo", type = kObjFolder;
      break;
    case kUserObjNone:
      return kAccessDenied;
    default:
      return kNotImplemented;
  }
  // 2. and 3. The target.
  tTarget target;
  int error = 0;
  // Without a source, object ID 3 means the session's own user, an ID below 1 means a directory
  // lookup, and any other ID names an object the client has open. A source passed in wins over the
  // object ID.
  if (source == nullptr && objectID == 3) {
    target.self = true;
  } else if (source == nullptr && objectID < 1) {
    tClientRec entry{};
    int32_t match = 0;
    // A client ID takes precedence over the name. Without one, a negative object ID searches by
    // FindUser and 0 by FindName.
    if (clientID != 0) {
      error = FindCID(int32_t(clientID), &match, &entry, 0);
    } else if (objectID < 0) {
      error = FindUser(name, &match, &entry, 4196);
    } else {
      tODRCB cursor{};
      // The filter is 0x4A8 with or without a session; privilege bit 13 adds 4 and makes it 0x4AC.
      uint32_t filter = sgd != nullptr ? 0xA8u | 0x400u : 0x4A8u;
      if (Has1(13)) filter |= 4;
      error = FindName(name, &match, &entry, &cursor, filter);
      // The cursor is given up before the result is examined, so the error returns below leave
      // none behind.
      ODAbort(&cursor);
    }
    if (error != 0) return error;
    if (match != 1) return kNoSuchUser;
    FromEntry(entry, &target);
  } else {
    if (source == nullptr) source = FindClientObject(objectID);
    if (source == nullptr) return kBadObjID;
    error = FromSource(source, *index, &target);
    if (error != 0) return error;
    if (target.resolved) {
      // A name the user keeps in the address book: that entry, the user's own.
      *link = target.link;
      result->owner = 1;
      result->mayCreate = 0;
      return 0;
    }
  }
  // Reached both for object ID 3 and for a blind copy the reader may not see; FromDocument only
  // sets the mark and leaves the filling to this place.
  if (target.self) {
    if (sgd == nullptr) return kStoreBadRecord;
    target.clientID = sgd->clientID;
    target.volume = sgd->userVolume;
    target.dirID = sgd->userDirID;
    target.userClass = sgd->userRec != nullptr ? CRKind(*sgd->userRec) : 1;
    const uint32_t n = std::min<uint32_t>(sgd->userID[0], 31);
    target.name[0] = uint8_t(n);
    std::memcpy(target.name + 1, sgd->userID + 1, n);
  }
  // 4. The telephony request about the target.
  if (kind == kUserObjCTI) {
    if (gUserObj.ctiUpdate != nullptr && sgd != nullptr)
      gUserObj.ctiUpdate(sgd->clientID, target.clientID, nullptr);
    return kHandedToVoice;
  }
  // 5. By the target's class.
  const int32_t userClass = target.userClass;
  // Classes run from 1 to 23. The listed ones, and anything outside that range, have no object to
  // open whatever the kind asked for.
  switch (userClass) {
    case 6: case 7: case 9: case 13: case 14: case 15: case 21:
      return kNoResume;
    default:
      if (userClass < 1 || userClass > 23) return kNoResume;
      break;
  }
  if (userClass == 11 || userClass == 16 || userClass == 19) {
    // Bit 11 is needed for all three group classes; class 11 needs bit 22 as well, and class 19
    // needs bit 28.
    if (userClass == 11 && !Has1(22)) return kAccessDenied;
    if (userClass == 19 && !Has1(28)) return kAccessDenied;
    if (!Has1(11)) return kAccessDenied;
    // The group's entry in the groups folder, found by the group's name and opened with it.
    tOLink groups;
    GetGroupsLink(&groups);
    tItemRec templ;
    templ.SetName(target.name);
    tItemRec entry;
    tOCB* folder = nullptr;
    error = FindItemWithParent(groups, templ, kScanName, &entry, index, &folder);
    if (error != 0) return error;
    *link = tOLink{};
    link->link = entry.Link();
    link->type = entry.ObjType();
    result->owner = IsAdministrator() ? 1 : 0;
    // Anyone but an administrator gets the fixed access word in place of the one just computed.
    // The mark is added afterwards, so 0x15F00 becomes 0x1DF00; in the other order the assignment
    // would wipe it out.
    if (result->owner == 0) folder->access = kGroupEntryAccess;
    folder->access |= kGroupEntryMark;
    // From here the groups folder belongs to the result and is not closed in this function.
    result->opened = folder;
    result->openFlags |= kOpenFlagsOpenedHere;
    return 0;
  }
  const bool mailList = userClass == 12 || userClass == 22 || userClass == 23;
  *link = tOLink{};
  link->link.volume = target.volume;
  link->link.dirID = target.dirID;
  link->type = type;
  if (file != nullptr) SetText(link->link.name, sizeof link->link.name, file);
  if (mailList) {
    link->type = kObjFormDoc;
    // The list's document is named by its client ID in decimal, so list 1234 is the file "1234" in
    // the target's folder. This overwrites the name and type chosen for the kind.
    Decimal(target.clientID, link->link.name);
    result->mayCreate = 0;
    // A list the user keeps in the address book opens as the book's entry.
    tOLink book;
    if (sgd != nullptr &&
        FindTypedFolder(&book, nullptr, kTypedAddressBook, 0, nullptr, nullptr, nullptr,
                        nullptr) == 0) {
      tItemRec templ;
      // The entry is looked up by the link just built, so the volume, folder and decimal name must
      // be final before this point.
      templ.SetLink(link->link);
      tItemRec entry;
      tOCB* opened = nullptr;
      error = FindItemWithParent(book, templ, kScanLink, &entry, index, &opened);
      if (error == 0) {
        result->opened = opened;
        result->typedKind = kTypedAddressBook;
        opened->subtype = kTypedAddressBook;
        result->openFlags |= kOpenFlagsOpenedHere;
        return 0;
      }
      // Only a missing entry lets the list be opened by its own link; a failure to reach the
      // address book at all is passed over by the condition above.
      if (error != kStoreNotFound) return error;
    }
  }
  // The folder ID must be nonzero, or a target without a folder would match a session that has
  // none either.
  const bool own = sgd != nullptr && target.volume == sgd->userVolume &&
                   target.dirID == sgd->userDirID && sgd->userDirID != 0;
  // 6. The resume.
  if (kind == kUserObjResume || kind == kUserObjResumeOnly || kind == kUserObjResumeAdmin) {
    result->owner = own && Has2(4) ? 1 : 0;
    // The right to create, granted by kind at the top, is withdrawn here from everyone who is
    // neither the owner nor an administrator. Being on one's own folder is not enough for
    // ownership: bit 4 of the second mask is needed too.
    if (result->owner == 0 && !IsAdministrator()) result->mayCreate = 0;
    if (allowDetour && !own && target.clientID != 0 && !mailList && sgd != nullptr &&
        sgd->cmdLineSession == 0 && (kind == kUserObjResume || kind == kUserObjResumeAdmin) &&
        (Has1(22) || Has1(10)) && gUserObj.openUser != nullptr) {
      tClientRec entry{};
      int32_t match = 0;
      // If the entry cannot be read or openUser fails, the request simply goes on to the stored
      // resume. kUserObjResumeOnly does not get here.
      if (FindCID(int32_t(target.clientID), &match, &entry, 0) == 0 && match == 1 &&
          gUserObj.openUser(entry, result->clientRef) == 0) {
        result->handled = 1;
        return 0;
      }
    }
    if (link->link.volume == 0 || link->link.dirID == 0) return kNoResume;
  } else if (kind == kUserObjCalendar) {
    // 7. The target's calendar.
    result->typedKind = kTypedCalendar;
    // For classes 1 to 5 the service finds the calendar by client ID and fills the link. For 17,
    // 18 and 20 the link built above, the container file in the target's own folder, is already
    // the answer.
    if (userClass >= 1 && userClass <= 5) {
      if (gUserObj.userCalendar == nullptr) return kNoCalendar;
      return gUserObj.userCalendar(target.clientID, link);
    }
    if (userClass == 17 || userClass == 18 || userClass == 20) return 0;
    return kNoCalendar;
  } else if (kind == kUserObjGreetings) {
    // 8. The voice greetings on the target's desktop.
    result->typedKind = kTypedVoiceGreetings;
    tOLink desktop;
    desktop.link.volume = target.volume;
    desktop.link.dirID = target.dirID;
    SetText(desktop.link.name, sizeof desktop.link.name, "KRInfo");
    desktop.type = kObjDeskTop;
    // Create is 0, so asking for someone's greetings does not make the folder; a missing one comes
    // back as an error.
    return FindTypedFolder(link, &desktop, kTypedVoiceGreetings, 0, nullptr, nullptr, nullptr,
                           nullptr);
  } else if (link->link.volume == 0 || link->link.dirID == 0) {
    // Preference requests are the ones left for this test, because the telephony kind has returned
    // long before.
    return kNoResume;
  }
  // 10. Statistics.
  MonitorLog(13, target.name);
  StatsLog(13, "%#s,%lu,%u", target.name, static_cast<unsigned long>(target.clientID),
           unsigned(result->handled));
  return 0;
}

// The object the client names as current comes first, then the head of the queue, then the head of
// the open list. The result can be null even with a session.
tOCB* GetCurrOCB() {
  if (sgd == nullptr) return nullptr;
  tOCB* current = FindClientObject(sgd->currentObjID);
  if (current != nullptr) return current;
  if (sgd->ocbQueue != nullptr) return sgd->ocbQueue;
  return sgd->openList;
}

// The link is built from the conference's own folder. It is not checked here whether the document
// exists there.
int FindConfInfo(tOLink* link) {
  tOCB* current = GetCurrOCB();
  if (current == nullptr || current->objType != kObjConf || current->ofr == nullptr)
    return kBadType;
  *link = tOLink{};
  link->link.volume = current->ofr->link.link.volume;
  link->link.dirID = current->ofr->link.link.dirID;
  SetText(link->link.name, sizeof link->link.name, "Resume");
  link->type = kObjDocument;
  return 0;
}

int FindUserDeskTop(ConstStringPtr userID, tOLink* link) {
  tClientRec entry{};
  int32_t match = 0;
  const int error = FindUser(userID, &match, &entry, 4196);
  if (error != 0) return error;
  if (match != 1) return kNoSuchUser;
  // An entry without a home volume or folder has no desktop to point at and is refused before the
  // permission flags are looked at.
  if (entry.homeVolume == 0 || entry.homeFolder == 0) return kBadType;
  // Either flag is enough. The one in the system profile applies to every user, whatever the entry
  // says.
  if ((entry.flags & 0x800) != 0 || (SysProfile.loginFlags & 0x200) != 0) return kAccessDenied;
  *link = tOLink{};
  link->link.volume = entry.homeVolume;
  link->link.dirID = entry.homeFolder;
  SetText(link->link.name, sizeof link->link.name, "KRInfo");
  const int32_t userClass = CRKind(entry);
  // The container file has the same name in both cases; only the type of the link differs, a
  // folder for classes 1 to 5 and a conference for the rest.
  link->type = userClass >= 1 && userClass <= 5 ? kObjFolder : kObjConf;
  return 0;
}

// Gives the mailbox item on the desktop icon 23009, the one CreateUser sets for new users.
// Sessions with a client build below 1914 return early with the flag still 0, so a later session
// with a newer client can do the work.
void ConvertUser(int32_t* converted) {
  if (*converted != 0 || sgd == nullptr || sgd->clientBuild < 1914) return;
  tOLink desktop;
  tOCB* ocb = nullptr;
  int error = MakeDeskTopLink(&desktop);
  tOLink mailbox;
  if (error == 0 && (ObjServices().mailboxLink == nullptr || ObjServices().mailboxLink(&mailbox) == 0))
    error = kStoreNotFound;
  if (error == 0) error = OpenContainer(desktop, &ocb);
  if (error == 0) {
    tItemRec templ;
    // mailbox is filled only if the service answered; error is nonzero otherwise and this block is
    // not entered.
    templ.SetLink(mailbox.link);
    int32_t position = -1;
    error = ScanFileList(ocb, 1, &position, templ, kScanLink);
    if (error == 0 && position < 0) error = kStoreNotFound;
    if (error == 0) error = ReadItem(*ocb->ofr, uint32_t(position), &ocb->item);
    if (error == 0) {
      ocb->item.SetIconID(23009);
      error = WriteItem(*ocb->ofr, uint32_t(position), &ocb->item);
    }
    (void)CloseObj(ocb, kCloseListNone);
  }
  // A failure is reported but not returned, and the flag is set all the same, so the conversion is
  // not tried again.
  if (error != 0) ReportErr("Mailbox Icon", error);
  *converted = 1;
}

// Opens the session's own folder of the kind, creating it if necessary, as an object marked
// hidden. The result stays in the session's open list, so repeated calls get the same object.
int OpenHiddenOCB(int32_t kind, tOCB** out) {
  *out = nullptr;
  if (sgd == nullptr) return kStoreBadRecord;
  tOLink link;
  uint32_t access = 0;
  int error = FindTypedFolder(&link, nullptr, kind, 1, &access, nullptr, nullptr, nullptr);
  if (error != 0) return error;
  // Objects are compared by their place on the disk, so one that the session already opened in
  // another way is reused as it is, without the hidden mark being set.
  for (tOCB* ocb = sgd->openList; ocb != nullptr; ocb = ocb->next) {
    if (ocb->ofr != nullptr && ocb->ofr->link.link == link.link) {
      *out = ocb;
      return 0;
    }
  }
  tOCB* ocb = nullptr;
  error = ObjOpen(&link, &ocb, fsReadWrite, 0, 0);
  if (error != 0) return error;
  // The access word found on the parent container is put in first because SetAccess gets no parent
  // here.
  ocb->access = access;
  ocb->subtype = uint16_t(kind);
  error = SetAccess(nullptr, ocb, 0);
  if (error != 0) {
    (void)CloseObj(ocb, kCloseListNone);
    return error;
  }
  ocb->hidden = 1;
  ocb->clientObjID = ++sgd->nextServerObjID;
  // The object joins the list only once its access, subtype and ID are complete; the failing path
  // above closes it before it is ever linked.
  LinkOpen(ocb);
  *out = ocb;
  return 0;
}
