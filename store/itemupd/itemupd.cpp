#include "store/itemupd/itemupd.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "base/text/zqtranslate.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/dispname/dispname.h"
#include "store/docedit/docedit.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/memform/formopen.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrservices.h"
#include "store/scan/scan.h"

namespace {

constexpr uint32_t kAccessWrite = 0x20;
constexpr uint32_t kAccessMoveIcons = 0x40;
constexpr uint32_t kAccessApprove = 0x80;
constexpr int kNotAllowed = 1030;
constexpr int kNotImplemented = 1017;
constexpr uint16_t kFlags2InView = 0x0008;
constexpr int32_t kApprovalEvent = 27;
constexpr int kBadObjID = 1005;
// A directory list's entries in its listing buffer: a name record in 130 bytes each.

tMailNotifyServices gNotify;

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
      // The mailbox's notice may follow: nothing unread left there.
      CheckMailBoxNotifyState(link.volume, link.dirID, 0);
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

namespace {

bool IsAdminSession() {
  return ObjServices().isAdmin != nullptr && ObjServices().isAdmin() != 0;
}

bool MayChange(tOCB* container, const tItemRec& item, uint16_t fieldID) {
  if (fieldID == 16) return (container->access & kAccessApprove) != 0;
  if (sgd == nullptr) return true;
  if ((container->access & kAccessWrite) != 0) return true;
  return item.Creator() == sgd->clientID && (item.Flags() & kItemForeignCreator) == 0;
}

// The length-prefixed text of a field-9 or field-8010 request (cut to `room` characters).
void RequestText(const uint8_t* request, uint32_t room, uint8_t* out) {
  uint32_t length = request[kUpdateBytesAt];
  if (length > room) length = room;
  out[0] = uint8_t(length);
  std::memcpy(out + 1, request + kUpdateBytesAt + 1, length);
}

void CopyCut(const uint8_t* text, uint32_t room, uint8_t* out) {
  uint32_t length = text[0];
  if (length > room) length = room;
  out[0] = uint8_t(length);
  std::memcpy(out + 1, text + 1, length);
}

void LogApproval(tOCB* container, const tItemRec& item, bool withheld) {
  MonitorLog(kApprovalEvent, nullptr);
  if (Stats.events[kApprovalEvent] == 0) return;
  Str255 folder = {0};
  const tDiskLink& link = container->ofr->link.link;
  DirIDtoPath(link.volume, link.dirID, nullptr, folder, 255);
  char folderText[256];
  PtoCstrncpy(folderText, folder, 255);
  uint8_t subject[256];
  GetItemDataStr(item, 9, subject, 81);
  StatsLog(kApprovalEvent, "%s,%#s,%lu,%s", withheld ? "0" : "1", subject,
           static_cast<unsigned long>(item.UID()), folderText);
}

// Fields 1 and 2: the list entry of the request into the item.
void ApplyListEntry(const uint8_t* request, tOCB* container, uint16_t fieldID,
                    const tItemRec* templ, tItemRec* item, uint8_t* name, uint8_t* subject,
                    bool* haveName, bool* haveSubject) {
  const uint8_t* entry = request + kListEntryAt;
  if (fieldID == 1 && templ == nullptr) {
    CopyCut(entry + 16, 23, name);
    CopyCut(entry + 40, 29, subject);
    *haveName = *haveSubject = true;
  }
  const uint16_t flags = ZQGetLE16(entry + 6);
  item->SetFlags(uint16_t((item->Flags() & ~kItemHighPriority) | (flags & kItemHighPriority)));
  item->SetIconID(int16_t(ZQGetLE16(entry + 12)));
  if (templ != nullptr) {
    const uint16_t type = item->ObjType();
    const bool known = type < kObjTypeCount;
    if (known && ObjHasProp(type, kPropMessage)) item->SetExpiry(templ->Expiry());
    const bool admin = IsAdminSession();
    if (admin) {
      // Only the administrator retypes an item: the type decides what may be done with it.
      item->SetObjType(entry[0]);
      if (entry[0] < kObjTypeCount && ObjHasProp(entry[0], kPropContainer))
        item->SetKindWord(uint32_t(int32_t(int8_t(entry[1]))));
      item->SetModified(ZQGetLE32(entry + 2));
    }
    if (admin || ProtectedAccessAllowed(container) == 1) {
      const uint16_t keep = uint16_t(kItemProtected | 0x8000);
      item->SetFlags(uint16_t((item->Flags() & ~keep) | (flags & keep)));
    }
    item->SetU16(154, uint16_t((item->Flags2() & 0x0FFF) | (templ->Flags2() & 0xF000)));
  }
  if ((container->access & kAccessMoveIcons) != 0) {
    const int16_t v = int16_t(ZQGetLE16(entry + 8));
    const int16_t h = int16_t(ZQGetLE16(entry + 10));
    item->SetIconPos(h, v);
    if (dbg >= 5) ZQprintf("Location %d,%d\n", h, v);
  }
}

// The stored record with this change's own edits on it: the record is read again, as a task
// that ran while this one waited (a move, a delete) may have changed it, and only what the
// change made differ from the record it started from is taken over: flag bits one by one, the
// soft data whole, other bytes one by one. 0, or kStoreBadIndex when the index now holds
// another object.
int MergeIntoStored(tOCB* container, int32_t index, const tItemRec& original, tItemRec* item) {
  tItemRec stored;
  const int error = ReadItem(*container->ofr, uint32_t(index), &stored);
  if (error != 0) return error;
  if (!(stored.Link() == original.Link())) return kStoreBadIndex;
  for (uint32_t at = 0; at < kItemFixedSize; ++at) {
    const uint8_t made = uint8_t(item->bytes[at] ^ original.bytes[at]);
    const bool flagByte = at == 14 || at == 15 || at == 154 || at == 155;
    if (flagByte) {
      stored.bytes[at] = uint8_t((stored.bytes[at] & ~made) | (item->bytes[at] & made));
    } else if (made != 0) {
      stored.bytes[at] = item->bytes[at];
    }
  }
  if (std::memcmp(item->SoftData(), original.SoftData(), kMaxItemWidth) != 0) {
    std::memcpy(stored.SoftData(), item->SoftData(), kMaxItemWidth);
  }
  *item = stored;
  return 0;
}

int ChangeItemFields(int32_t index, const uint8_t* request, tOCB* container, int32_t requestKind,
                     uint16_t fieldID, const uint8_t* newName, const uint8_t* newSubject,
                     int32_t viewFlag, const tItemRec* templ, int32_t softLength,
                     const uint8_t* softData) {
  tItemRec& item = container->item;
  int error = ReadItem(*container->ofr, uint32_t(index), &item);
  if (error != 0) return error;
  if (!MayChange(container, item, fieldID)) return kNotAllowed;
  const tItemRec original = item;
  bool toDocument = false;
  if (requestKind != kChangeFieldUpdate) {
    item.SetExpiry(ZQGetLE32(request + 6));
  } else {
    uint8_t name[256] = {0};
    uint8_t subject[256] = {0};
    bool haveName = false, haveSubject = false;
    const uint32_t valueLength = ZQGetLE16(request + 8);
    const uint8_t* value = request + kUpdateValueAt;
    const uint32_t room = uint32_t(kReplyRecordSize - kUpdateValueAt);
    switch (fieldID) {
      case 1:
      case 2:
        ApplyListEntry(request, container, fieldID, templ, &item, name, subject, &haveName,
                       &haveSubject);
        if (templ != nullptr && softLength > 2 && softData != nullptr) {
          error = MungeItemRec(&item, 1, ZQGetLE16(softData), 0, softData + 2, softLength - 2);
          if (error != 0) return error;
        }
        break;
      case 9:
        RequestText(request, 81, subject);
        haveSubject = true;
        toDocument = ItemObjWriteable(container, item, 9) != 0;
        break;
      case 15:
        item.SetFlags(uint16_t((item.Flags() & ~kItemUnread) |
                               ((ZQGetLE16(request + 6) & 1) != 0 ? kItemUnread : 0)));
        break;
      case 16: {
        const bool withheld = (ZQGetLE16(request + 6) & 1) != 0;
        item.SetFlags(uint16_t((item.Flags() & ~kItemUnapproved) |
                               (withheld ? kItemUnapproved : 0)));
        LogApproval(container, item, withheld);
        break;
      }
      case 8010:
        RequestText(request, 63, name);
        haveName = true;
        break;
      case 8020: {
        uint32_t retention = item.U32(176);
        if (valueLength > room || UpdateLongField(value, valueLength, &retention) == 0)
          return kStoreBadIndex;
        item.SetU32(176, retention);
        break;
      }
      case 8056: {
        uint32_t number = 0;
        if (valueLength > room || UpdateLongField(value, valueLength, &number) == 0)
          return kStoreBadIndex;
        item.SetU16(154, uint16_t((item.Flags2() & 0x0FFF) | ((number & 0xF) << 12)));
        break;
      }
      default:
        if (InListSchema(container, fieldID, kSchemaListColumn) == 0) return kNotImplemented;
        if (ItemObjWriteable(container, item, fieldID) != 0) {
          toDocument = true;
        } else {
          if (valueLength > room) return kStoreBadIndex;
          error = MungeItemRec(&item, 1, fieldID, int16_t(ZQGetLE16(request + 4)), value,
                               int32_t(valueLength));
          if (error != 0) return error;
        }
        break;
    }
    if (fieldID == 1 || fieldID == 2 || fieldID == 9 || fieldID == 8010) {
      if (newSubject != nullptr) {
        CopyCut(newSubject, 81, subject);
        haveSubject = true;
      }
      if (newName != nullptr) {
        CopyCut(newName, 63, name);
        haveName = true;
      }
      if (haveSubject) {
        uint8_t stored[256];
        GetItemDataStr(item, 9, stored, 81);
        if (subject[0] != stored[0] || std::memcmp(subject + 1, stored + 1, subject[0]) != 0) {
          error = SetItemDataStr(&item, 9, subject);
          if (error != 0) return error;
          if (fieldID != 9 && ItemObjWriteable(container, item, 9) != 0) {
            uint8_t subjectRequest[kReplyRecordSize] = {};
            ZQPutLE16(subjectRequest, ZQGetLE16(request));
            ZQPutLE16(subjectRequest + 2, 9);
            std::memcpy(subjectRequest + kUpdateBytesAt, subject, size_t(subject[0]) + 1);
            // The document's close may rebuild the item; the write below takes what is stored
            // then, with this change's own edits on it.
            error = UpdateListDoc(container, index, item, subjectRequest);
            if (error != 0) return error;
          }
        }
      }
      if (haveName && (item.Flags() & kItemProtected) == 0) {
        error = ChangeObjName(item, name, container->access, container, nullptr, SessionPGList());
        if (error != 0) return error;
        error = SetItemDataStr(&item, 8010, name);
        if (error != 0) return error;
      }
      if (viewFlag == 0 || viewFlag == 1) {
        const bool inView = (item.Flags2() & kFlags2InView) != 0;
        if (inView != (viewFlag == 1)) {
          const uint16_t type = item.ObjType();
          if (viewFlag == 1)
            PlaceInView(type < kObjTypeCount && ObjHasProp(type, kPropFolderKind),
                        *container->ofr->Dir(), &item);
          item.SetU16(154, uint16_t(viewFlag == 1 ? item.Flags2() | kFlags2InView
                                                  : item.Flags2() & ~kFlags2InView));
        }
      }
    }
  }
  if (toDocument) return UpdateListDoc(container, index, item, request);
  // Opening the document or renaming the object may have let other tasks run: never write back
  // what they changed meanwhile.
  error = MergeIntoStored(container, index, original, &item);
  if (error != 0) return error;
  return WriteItem(*container->ofr, uint32_t(index), &item);
}

}  // namespace

int ChangeItem(int32_t index, const uint8_t* request, tOCB* container, int32_t requestKind,
               uint16_t fieldID, const uint8_t* newName, const uint8_t* newSubject,
               int32_t viewFlag, const tItemRec* templ, int32_t softLength,
               const uint8_t* softData) {
  if (container == nullptr || container->ofr == nullptr) return kStoreBadRecord;
  const int error = ChangeItemFields(index, request, container, requestKind, fieldID, newName,
                                     newSubject, viewFlag, templ, softLength, softData);
  if (error == 0) {
    GlobalItemUpdate(container, index, 0, 0, 0);
  } else if (sgd != nullptr) {
    // Show the user's own sessions the record as it is stored.
    if (ReadItem(*container->ofr, uint32_t(index), &container->item) == 0)
      GlobalItemUpdate(container, index, sgd->clientID, 0, 0);
  }
  return error;
}

int UpdateListDoc(tOCB* container, int32_t index, const tItemRec& item, const uint8_t* request) {
  tOLink link;
  link.link = item.Link();
  link.type = item.ObjType();
  tOCB* document = nullptr;
  int error = ObjOpen(&link, &document, fsReadWrite, 0, 0);
  if (error != 0) return error;
  LinkOCB(document, container);
  document->itemIndex = index;
  document->access = container->access;
  uint8_t converted[kReplyRecordSize];
  std::memcpy(converted, request, kReplyRecordSize);
  const uint16_t fieldID = ZQGetLE16(converted + 2);
  const uint16_t from = StoreCharset();
  const uint16_t to = GetOCBCharSet(document);
  if (from != to) {
    if (fieldID == 9) {
      uint8_t text[256];
      CopyCut(converted + kUpdateBytesAt, 81, text);
      uint8_t out[256] = {0};
      // Text no translator takes stays as it came rather than being lost.
      if (ZQTranslate(out, to, 81, text, from) != 0 || text[0] == 0)
        std::memcpy(converted + kUpdateBytesAt, out, size_t(out[0]) + 1);
    } else if (fieldID >= 1000 && ZQGetLE16(converted + 8) >= 2 &&
               ZQGetBE16(converted + kUpdateValueAt) == 0) {
      // A text value: the type word, then the characters.
      const uint32_t length = ZQGetLE16(converted + 8) - 2u;
      const uint32_t room = uint32_t(kReplyRecordSize - kUpdateValueAt - 2);
      if (length <= room) {
        uint8_t out[kReplyRecordSize];
        uint16_t outLength = uint16_t(room);
        if (ZQTranslate(converted + kUpdateValueAt + 2, uint16_t(length), from, out, &outLength,
                        to, kEOLSource) == length) {
          std::memcpy(converted + kUpdateValueAt + 2, out, outLength);
          ZQPutLE16(converted + 8, uint16_t(outLength + 2));
        }
      }
    }
  }
  error = UpdateDoc(converted, document);
  if (error == 0) document->ofr->dirty |= 1;
  const int closed = CloseObj(document, kCloseListNone);
  return error != 0 ? error : closed;
}

void SetMailNotifyServices(const tMailNotifyServices& services) { gNotify = services; }
const tMailNotifyServices& MailNotifyServices() { return gNotify; }

void CheckMailBoxNotifyState(int16_t volume, int32_t dirID, int32_t force) {
  if (IsMailBox(volume, dirID) == 0 || sgd == nullptr) return;
  const auto& retr = RetrServices();
  const bool unread = retr.confHasUnread != nullptr &&
                      retr.confHasUnread(sgd->userProfile, volume, dirID) == 1;
  if (force == 0 && unread) return;
  if (gNotify.setNotifyState != nullptr)
    gNotify.setNotifyState(volume, dirID, force != 0 ? 2 : 0, unread ? 0 : 1);
  if (gNotify.isVoiceUser != nullptr && gNotify.isVoiceUser(sgd->clientID) != 0 &&
      gNotify.notifyServices != nullptr) {
    const int32_t userClass = sgd->userRec != nullptr ? int32_t(sgd->userRec->kind & 0xFF) : 1;
    gNotify.notifyServices(11, unread ? 0 : 1, sgd->clientID,
                           sgd->userRec != nullptr ? sgd->userRec->pgList : nullptr, userClass);
  }
}

int ForceUserOff(const tForceOffTarget& target) {
  if (target.clientObjID == 0) {
    uint8_t payload[kTaskMsgDataSize] = {};
    GlobalSessReq(kTaskMsgForceOff, payload, 0);
    return 0;
  }
  uint8_t name[32] = {0};
  std::memcpy(name, target.name, std::min<size_t>(size_t(target.name[0]) + 1, sizeof name));
  if (name[0] > 31) name[0] = 31;
  uint32_t clientID = 0;
  if (target.clientObjID > 0) {
    tOCB* ocb = FindClientOCB(target.clientObjID);
    if (ocb == nullptr) return kBadObjID;
    if (ocb->objType == kObjSysInfo) {
      if (target.index >= 0 && target.index < MaxSessions && Sessions != nullptr &&
          Sessions[target.index] != nullptr)
        (void)ForceSessionOff(Sessions[target.index]);
      return 0;
    }
    if (ocb->objType != kObjDirList) return kNotImplemented;
    tDirListName listed;
    const int error = ReadDirListName(ocb, target.index, &listed);
    if (error != 0) return error;
    clientID = listed.ClientID();
    name[0] = 0;
  }
  int ended = 0;
  for (int32_t i = 0; i < MaxSessions && Sessions != nullptr; ++i) {
    tSessionRec* session = Sessions[i];
    if (session == nullptr || session->state <= 5) continue;
    const bool byName = name[0] != 0 && ZQApproxCompString(session->userID, name) == 0;
    const bool byID = clientID != 0 && session->clientID == clientID;
    if ((byName || byID) && ForceSessionOff(session) == 0) ++ended;
  }
  return ended != 0 ? 0 : 1051;
}
