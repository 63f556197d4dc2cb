#include "store/userobj/userobj.h"

#include <cstring>

#include "postoffice/report/sessreq.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/docs/additem.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/scan/scan.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

tSubscribeBackLink gBackLink = nullptr;

constexpr int kNotImplemented = 1017;
constexpr uint16_t kItemLinkedContainer = 0x1000;
constexpr uint32_t kScanNotLinkedContainer = 0x100000;

void SetText(uint8_t* out, size_t room, const char* text) {
  size_t n = std::strlen(text);
  if (n > room - 1) n = room - 1;
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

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

}  // namespace

uint16_t GetSubType(const tItemRec& item) {
  const uint16_t type = item.ObjType();
  if (type < kObjTypeCount && ObjHasProp(type, kPropContainer)) return uint16_t(item.KindWord());
  if (type == 16 && item.KindWord() <= 3) return uint16_t(item.KindWord());
  return 0;
}

uint16_t GetFormDocFormID(const tItemRec& item) {
  return item.ObjType() == kObjFormDoc ? uint16_t(item.KindWord()) : 0;
}

int MakeDeskTopLink(tOLink* link) { return UserFolderLink("KRInfo", kObjDeskTop, link); }
int MakeUserPrefsLink(tOLink* link) { return UserFolderLink("UserPref", kObjFormDoc, link); }
int MakeSearchLink(tOLink* link) { return UserFolderLink("Search", kObjFormDoc, link); }

int FindTypedFolder(tOLink* link, const tOLink* container, int32_t kind, int32_t create,
                    uint32_t* access, tOCB** containerOut, int32_t* index, int32_t* openFlags) {
  if (containerOut != nullptr) *containerOut = nullptr;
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
    flags = kScanLink;
  } else if (kind == kTypedCalendar) {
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
  int32_t position = 0;
  error = ScanFileList(ocb, 1, &position, templ, flags);
  if (error == 0 && position < 0) {
    if (create == 0 || row->name == nullptr) {
      error = kStoreNotFound;
    } else {
      uint8_t name[32];
      SetText(name, sizeof name, row->name);
      const uint16_t type = kind == kTypedCalendar ? kObjConf : kObjFolder;
      tOCB* parent = ocb;
      tOCB* made = nullptr;
      int32_t madeIndex = -1;
      error = ItemCreate(type, name, row->icon, &parent, &madeIndex, &made, nullptr,
                         uint32_t(kind), nullptr, nullptr, kind == kTypedCalendar ? 0x45 : 5);
      if (made != nullptr) (void)CloseObj(made, kCloseListNone);
      if (error == 0) {
        position = madeIndex;
        error = ReadItem(*ocb->ofr, uint32_t(position), &ocb->item);
        if (error == 0 && row->name[0] != 0 && sgd != nullptr)
          (void)SendItemData(ocb->clientObjID, position, ocb, kSendItemNewBit);
      }
    }
  }
  if (error == 0) {
    if (index != nullptr) *index = position;
    *link = tOLink{};
    link->link = ocb->item.Link();
    link->type = ocb->item.ObjType();
  }
  if (error == 0 && containerOut != nullptr) {
    *containerOut = ocb;
    if (openFlags != nullptr) *openFlags |= kOpenFlagCloseContainer;
  } else {
    (void)CloseObj(ocb, kCloseListNone);
  }
  return error;
}

void SetSubscribeBackLink(tSubscribeBackLink proc) { gBackLink = proc; }

int Subscribe(int16_t volume, int32_t dirID, tOCB* sessionDesktop, tItemRec* item,
              int32_t* newIndex, int32_t placeIcon, uint32_t clientID, int32_t notify,
              int32_t backLinkCheck) {
  *newIndex = -1;
  const tDiskLink target = item->Link();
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
  item->SetFlags(uint16_t(item->Flags() | kItemLinkedContainer));
  int error = 0;
  bool present = false;
  const uint16_t type = item->ObjType();
  if (type == kObjConf && gBackLink != nullptr) {
    error = gBackLink(*item, desktop->ofr->link, clientID);
    if (error == 1702) {
      present = true;
      error = 0;
    }
  } else if (type == kObjConf || ((type == kObjFolder || type == kObjEF) && backLinkCheck)) {
    // Without back links the desktop itself tells whether the container is there already.
    tItemRec templ;
    templ.SetLink(target);
    int32_t position = 0;
    error = ScanFileList(desktop, 1, &position, templ, kScanLink);
    present = error == 0 && position >= 0;
  }
  if (error == 0 && !present) {
    if (placeIcon != 0) {
      int32_t count = 0;
      (void)ItemCount(desktop->ofr, &count);
      int16_t h = 0, v = 0;
      const tDirHeader& header = *desktop->ofr->Dir();
      StorePlaceIcon(count, &h, &v, int16_t(header.WindowRight() - header.WindowLeft()));
      item->SetIconPos(h, v);
    }
    int32_t number = -1;
    error = AddItem(desktop, &number, item, 0);
    if (error == 0) {
      *newIndex = number;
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
