#include "store/itemupd/itemupd.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/dispname/dispname.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrservices.h"
#include "store/scan/scan.h"

namespace {

constexpr uint32_t kAccessWrite = 0x20;

// The container is one of the session user's own: the mailbox, calendar, address book or the
// user's folder itself.
bool OwnContainer(const tOCB* container) {
  const tDiskLink& link = container->ofr->link.link;
  if (IsMailBox(link.volume, link.dirID) || IsMyCalendar(link.volume, link.dirID) ||
      IsMyAddressBook(link.volume, link.dirID))
    return true;
  return sgd != nullptr && sgd->userDirID != 0 && link.volume == sgd->userVolume &&
         link.dirID == sgd->userDirID;
}

void EchoToOwnClient(tOCB* container, int32_t index, int32_t noOwnEcho) {
  if (noOwnEcho == 0) (void)SendItemData(container->clientObjID, index, container, 0);
}

void ObjectServiceNotice(tOCB* parent, int32_t index) {
  if (parent == nullptr || parent->ofr == nullptr || index < 0) return;
  if (ReadItem(*parent->ofr, uint32_t(index), &parent->item) != 0) return;
  // The close that sends this notice has shown the item to its own client already.
  GlobalItemUpdate(parent, index, 0, 0, 1);
}

}  // namespace

void MakeItemChangeMsg(tOCB* container, int32_t index, int32_t newItem, const tItemRec& item,
                       uint8_t* payload) {
  std::memset(payload, 0, kItemMsgItemAt + kItemBufferSize);
  container->ofr->link.link.Encode(payload + kItemMsgLinkAt);
  ZQPutLE16(payload + kItemMsgLinkAt + tDiskLink::kStoredSize, container->ofr->link.type);
  ZQPutLE32(payload + kItemMsgIndexAt, uint32_t(index));
  ZQPutLE32(payload + kItemMsgNewAt, uint32_t(newItem));
  std::memcpy(payload + kItemMsgItemAt, item.bytes, kItemBufferSize);
}

void GlobalItemUpdate(tOCB* container, int32_t index, uint32_t clientID, int32_t ownContainer,
                      int32_t noOwnEcho) {
  if (container == nullptr || container->ofr == nullptr) return;
  _OFR* record = container->ofr;
  if (sgd != nullptr) {
    if (record->refCount <= 1) {
      EchoToOwnClient(container, index, noOwnEcho);
      return;
    }
    if (OwnContainer(container)) {
      if (sgd->userProfile == nullptr || sgd->userProfile->refCount <= 1) {
        EchoToOwnClient(container, index, noOwnEcho);
        return;
      }
      clientID = sgd->clientID;
    }
  } else if (clientID == 0 || ownContainer == 0) {
    if (record->refCount <= 1) return;
    clientID = 0;
  } else if (IsLoggedOn(clientID) == 0) {
    return;
  }
  uint8_t payload[kTaskMsgDataSize] = {};
  MakeItemChangeMsg(container, index, 0, container->item, payload);
  if (dbg >= 3)
    ZQprintf(clientID != 0 ? "Session Info broadcast (better)\n"
                              : "Global Info broadcast (costly)\n");
  SendSessReq(kTaskMsgItemChanged, payload, clientID, 1);
}

int ItemObjWriteable(tOCB* container, const tItemRec& item, uint16_t fieldID) {
  if (fieldID == 8044) return 0;
  const uint16_t type = item.ObjType();
  if (type >= kObjTypeCount || !ObjHasProp(type, kPropDocument)) return 0;
  if (fieldID == 8010) {
    switch (item.KindWord()) {
      case 65: case 88: case 105: case 106: case 118: case 124:
        return 0;
      default:
        break;
    }
  }
  const int32_t admin = ObjServices().isAdmin != nullptr ? ObjServices().isAdmin() : 0;
  uint32_t rights = container->access;
  uint32_t options = 0;
  ItemRights(admin, type, item.Flags(), item.Flags2(), &rights, &options);
  return (rights & kAccessWrite) != 0 ? 1 : 0;
}

int CheckUnRead(tOCB* container, int32_t index) {
  if (container == nullptr || container->ofr == nullptr) return 0;
  tItemRec& item = container->item;
  const uint16_t type = item.ObjType();
  const bool known = type < kObjTypeCount;
  bool readNow = false;
  if (sgd != nullptr && sgd->gatewaySession != 0 && sgd->clientBuild != 1658) {
    readNow = true;
  } else if (container->objType == kObjConf) {
    if (known && !ObjHasProp(type, kPropFolderKind) && HasUnread(item)) {
      tUPShared* profile = sgd != nullptr ? sgd->userProfile : nullptr;
      const tDiskLink& link = container->ofr->link.link;
      const auto& retr = RetrServices();
      const bool wasUnread =
          retr.itemUnread != nullptr &&
          retr.itemUnread(profile, link.volume, link.dirID, item.Sequence(), item.MsgNumber()) != 0;
      const auto& scan = ScanServices();
      const int error = scan.confClrUnRead != nullptr
                            ? scan.confClrUnRead(profile, link.volume, link.dirID, item.Sequence(),
                                                 item.MsgNumber())
                            : 0;
      if (error != 0) {
        ReportErr("Clearing UnRead flag", error);
        return 0;
      }
      readNow = wasUnread;
    }
  } else if (container->objType == kObjFolder && (item.Flags() & 0x0080) != 0) {
    int error = ReadItem(*container->ofr, uint32_t(index), &item);
    if (error == 0) {
      item.SetFlags(uint16_t(item.Flags() & ~0x0080u));
      error = WriteItem(*container->ofr, uint32_t(index), &item);
    }
    if (error != 0) {
      ReportErr("Clearing UnRead flag", error);
      return 0;
    }
    readNow = true;
  }
  return readNow && known && ObjHasProp(type, kPropMailable) && (item.Flags() & 0x0008) == 0
             ? 1
             : 0;
}

int ForceSessionOff(tSessionRec* session) {
  tTaskMsg* message = GetTaskMsg();
  if (message == nullptr) return 1002;
  message->code = kTaskMsgForceOff;
  ZQPutLE32(message->data, 1);
  SendTaskMsg(session, message);
  return 0;
}

void CheckCloseParentOCB(tOCB** ocb, int32_t* openFlags) {
  if ((*openFlags & 8) == 0) return;
  if (*ocb != nullptr) (void)CloseObj(*ocb, kCloseListNone);
  *ocb = nullptr;
  *openFlags &= ~8;
}

void InstallItemUpdates() {
  tObjServices services = ObjServices();
  services.globalItemUpdate = ObjectServiceNotice;
  SetObjServices(services);
}
