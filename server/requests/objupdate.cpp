#include "server/requests/objupdate.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "extensions/trans/dbhitlist.h"
#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/changereply.h"
#include "server/requests/changeservices.h"
#include "server/session/findopen.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/access/aclrec.h"
#include "store/chat/chat.h"
#include "store/dispname/dispname.h"
#include "store/docedit/docedit.h"
#include "store/docs/upload.h"
#include "store/getinfo/getinfo.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/itemops/itemops.h"
#include "store/itemupd/itemupd.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/retrieve/dirnames.h"

namespace {

// privFlags bit 9: updating and moving objects, which rules the unread marks.
constexpr uint32_t kPrivUnreadControl = 1u << 9;

// Access-word bits.
constexpr uint32_t kAccessACL = 0x0001;
constexpr uint32_t kAccessWrite = 0x0020;
constexpr uint32_t kAccessWindow = 0x0040;

// Field ids with a meaning of their own.
constexpr uint16_t kFieldSubject = 9;
// The longest comment a file keeps.
constexpr uint8_t kCommentMost = 81;
constexpr uint16_t kFieldData = 12;
constexpr uint16_t kFieldUnread = 15;
constexpr uint16_t kFieldInfo = 16;
constexpr uint16_t kFieldWindow = 17;
constexpr uint16_t kFieldSettings = 18;
constexpr uint16_t kFieldRights = 29;
constexpr uint16_t kFieldRestore = 48;
constexpr uint16_t kFieldName = 8010;
constexpr uint16_t kFieldObject = 8012;
constexpr uint16_t kFieldRetention = 8020;
constexpr uint16_t kFieldNumber = 8056;
constexpr uint16_t kFirstFormField = 1000;

// Object id of the session itself.
constexpr int16_t kSessionObject = -3;
// Chat operation of an update.
constexpr int16_t kChatOpUpdate = 100;
// The calendar event form.
// Offsets in the user profile of the two values of field 17 on a server-information object.
constexpr size_t kProfileValue1 = 894;
constexpr size_t kProfileValue2 = 898;
// In-memory volumes whose external folders open a get-information form.
constexpr int16_t kVolumeAll = 32000;
constexpr int16_t kVolumeUser = 32001;

uint32_t PrivFlags() { return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0; }

bool IsContainer(int32_t type) {
  return type == kObjDeskTop || type == kObjConf || type == kObjFolder;
}

bool IsDocument(int32_t type) {
  switch (type) {
    case kObjConfItem: case kObjMessage: case kObjForm: case kObjFormDoc: case kObjMemForm:
    case kObjDocument: case kObjPermS: case kObjTempS:
      return true;
    default:
      return false;
  }
}

bool IsItemField(uint16_t field) {
  return field == 1 || field == 2 || field == kFieldInfo || field == kFieldRestore ||
         field == kFieldRetention || field == kFieldNumber;
}

// The bounds of what the request carries for the field: a form field's byte count at 8 (data
// from 10), a byte part's count at 10 (data from 12) and its 32-bit position at 6. 0, 1007 for
// a count past the record, 1020 for a negative position.
// Whether the field is a part of bytes: its position at 6, its count at 10, its bytes from 12.
bool IsBytePart(uint16_t field) {
  switch (field) {
    case 6: case kFieldData: case 20: case 32: case 36: case 41: case 42: case 44: case 67:
      return true;
    default:
      return false;
  }
}

int CheckCounts(const tReqData& request, uint16_t field) {
  if (field >= kFirstFormField && field != kFieldName && field != kFieldObject &&
      field != kFieldRetention && field != kFieldNumber) {
    if (size_t(request.U16(8)) > size_t(kQVPRecordSize - kUpdateValueAt)) return kUpdateDamaged;
    return 0;
  }
  if (!IsBytePart(field)) return 0;
  if (size_t(request.U16(10)) > size_t(kQVPRecordSize - kUpdateBytesAt)) return kUpdateDamaged;
  if (request.S32(6) < 0) return kUpdateBadPosition;
  return 0;
}

// An item field through its container: field 15 (unread), 48 (restore) or a ChangeItem.
int UpdateItem(const tReqData& request, tOCB* container, int32_t index, uint16_t field) {
  const tChangeServices& services = ChangeServices();
  tItemRec& item = container->item;
  switch (field) {
    case kFieldUnread: {
      const bool unread = request.U16(6) != 0;
      if (item.ObjType() == kObjConf) {
        if (services.confClrAll == nullptr) return 0;
        const uint32_t mark =
            !unread && services.currentSysID != nullptr ? services.currentSysID(item) : 0;
        return services.confClrAll(item, mark);
      }
      if (container->objType == kObjConf && ObjHasProp(item.ObjType(), kPropUnread)) {
        if (!unread) {
          return services.confClrUnRead != nullptr
                     ? services.confClrUnRead(container, item, container->descending)
                     : 0;
        }
        return services.confSetUnRead != nullptr ? services.confSetUnRead(container, item) : 0;
      }
      return ChangeItem(index, request.bytes, container, kChangeFieldUpdate, field, nullptr,
                        nullptr, -1, nullptr, 0, nullptr);
    }
    case kFieldRestore: {
      const int32_t operation = request.U16(6) != 0 ? kOpDeleteForGood : kOpUndelete;
      int32_t linked = 0;
      const uint32_t cid = sgd != nullptr ? sgd->clientID : 0;
      const int error = DeleteMoveItem(index, container, operation, &linked, 0, cid,
                                       sgd != nullptr ? sgd->userProfile : nullptr);
      if (error != 0) return error;
      if (operation == kOpUndelete && container->ofr != nullptr &&
          ReadItem(*container->ofr, uint32_t(index), &container->item) == 0) {
        GlobalItemUpdate(container, index, 0, 0, 0);
      }
      return 0;
    }
    default:
      return ChangeItem(index, request.bytes, container, kChangeFieldUpdate, field, nullptr,
                        nullptr, -1, nullptr, 0, nullptr);
  }
}

// A container as the target: window information, item fields, forms data.
int UpdateContainer(const tReqData& request, tOCB* container, int32_t index, uint16_t field,
                    bool schemaField) {
  switch (field) {
    case kFieldWindow: {
      if ((container->access & kAccessWindow) == 0) return 0;
      tWindowInfo info;
      for (int i = 0; i < 4; ++i) info.rect[i] = request.S16(size_t(6 + 2 * i));
      info.view = request.U16(14);
      UpdateWInfo(container, info);
      return 0;
    }
    case 1: case 2: case kFieldSubject: case kFieldInfo: case kFieldName: case kFieldRetention:
    case kFieldNumber: case kFieldUnread: case kFieldRestore:
      return UpdateItem(request, container, index, field);
    default:
      if (field < kFirstFormField) return kUpdateNotImplemented;
      if ((container->access & kAccessWindow) == 0) return kUpdateNotWritable;
      if (schemaField) return UpdateItem(request, container, index, field);
      return UpdateDoc(request.bytes, container);
  }
}

// A document: no edits while it still streams, read-only rules without the write right.
int UpdateDocument(const tReqData& request, tOCB* document, int32_t where) {
  if (where == kFoundInQueue) {
    const tChangeServices& services = ChangeServices();
    // The scheduler of an event form (its own test of the form) takes some fields early.
    const bool allowed = services.schedulerPickerField != nullptr &&
                         services.schedulerPickerField(document, request.bytes) != 0;
    if (!allowed) return kUpdateStillOpening;
  }
  if ((document->access & kAccessWrite) == 0)
    return FieldUpdateOnReadOnlyObject(document, request.bytes);
  return UpdateDoc(request.bytes, document);
}

int UpdateFile(const tReqData& request, tOCB* file, uint16_t field) {
  switch (field) {
    case kFieldData:
      return UpdateFileData(file, request.bytes + kUpdateBytesAt, request.U16(10), request.S32(6),
                            kPartDF);
    case kFieldSubject: {
      // The comment, at most 81 characters, kept in the open-file record.
      if (file->ofr == nullptr) return kUpdateNotWritable;
      const uint8_t* text = request.bytes + kUpdateBytesAt;
      const uint8_t length = std::min(text[0], kCommentMost);
      file->ofr->comment[0] = length;
      std::memcpy(file->ofr->comment + 1, text + 1, length);
      return 0;
    }
    default:
      return kUpdateNotWritable;
  }
}

int UpdateExternalFolder(tOCB* folder, uint16_t field) {
  switch (field) {
    case 1: case kFieldWindow:
      return 0;
    case kFieldInfo: {
      const int16_t volume = folder->ofr != nullptr ? folder->ofr->link.link.volume : 0;
      if (volume != kVolumeAll && volume != kVolumeUser) return kUpdateNotWritable;
      return OpenGetInfoForm(folder, folder->itemIndex, nullptr);
    }
    default:
      return kUpdateNotWritable;
  }
}

int UpdateAccessList(const tReqData& request, tOCB* list, int32_t index, uint16_t field) {
  if ((list->access & kAccessACL) == 0) return kUpdateAccessDenied;
  switch (field) {
    case kFieldRights: {
      if (list->ofr == nullptr) return kUpdateInvalidObjID;
      tACLRec entry;
      int32_t at = index;
      int error = StuffACLRec(list->ofr, &at, &entry, kMungeRead);
      if (error != 0) return error;
      entry.rights = request.U32(6);
      return StuffACLRec(list->ofr, &at, &entry, kMungeOverwrite);
    }
    case kFieldSettings:
      // The conference settings word goes with the permissions form (request 55) here.
      return kUpdateNotImplemented;
    default:
      if (field < kFirstFormField) return kUpdateNotImplemented;
      return UpdateDoc(request.bytes, list);
  }
}

int UpdateSysInfo(const tReqData& request, uint16_t field) {
  if (field != kFieldWindow) return kUpdateNotWritable;
  if (sgd == nullptr || sgd->userProfile == nullptr) return kUpdateNotWritable;
  uint8_t* profile = reinterpret_cast<uint8_t*>(&sgd->userProfile->profile);
  const uint32_t first = request.U32(6), second = request.U32(10);
  std::memcpy(profile + kProfileValue1, &first, sizeof first);
  std::memcpy(profile + kProfileValue2, &second, sizeof second);
  return 0;
}

// Step 4: by the target's type. *replied: nothing more is sent (a chat took it).
int UpdateTarget(const tReqData& request, tOCB* target, int32_t where, int32_t index,
                 uint16_t field, bool schemaField, bool* replied) {
  const int32_t type = target->objType;
  if (IsContainer(type)) return UpdateContainer(request, target, index, field, schemaField);
  if (IsDocument(type)) return UpdateDocument(request, target, where);
  switch (type) {
    case kObjFile: case kObjQVF:
      return UpdateFile(request, target, field);
    case kObjEF:
      return UpdateExternalFolder(target, field);
    case kObjACL:
      return UpdateAccessList(request, target, index, field);
    case kObjChat: {
      const int error = SendChatOp(target, kChatOpUpdate, request.bytes);
      *replied = error == 0;
      return error;
    }
    case kObjSysInfo:
      return UpdateSysInfo(request, field);
    case kObjSearch: {
      // The field goes to the hit list's extension as an update: a part of bytes (a service's
      // records to its own side, say) with its bytes, a form field with its value.
      if (IsBytePart(field))
        return DBPassPartToExtension(target, 0, int16_t(field), request.bytes + kUpdateBytesAt,
                                     request.U16(10), index, 1);
      const int32_t length = std::min<int32_t>(request.U16(8), kQVPRecordSize - kUpdateValueAt);
      return DBPassPartToExtension(target, 0, int16_t(field), request.bytes + kUpdateValueAt,
                                   length, index, 1);
    }
    default:
      return kUpdateNotWritable;
  }
}

}  // namespace

int doObjUpdate(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  int32_t objID = request.S16(0);
  const uint16_t field = request.U16(2);
  int32_t index = request.S16(4);
  if (dbg >= 4) ZQprintf("Update object %d Index %d Data %d\n", int(objID), int(index), int(field));
  // A subject or text value arrives length-prefixed at 6; the store's editors read it at 12.
  if (field == 8 || field == kFieldSubject)
    std::memmove(request.bytes + kUpdateBytesAt, request.bytes + 6, size_t(request.bytes[6]) + 1);
  int result = CheckCounts(request, field);
  bool itemLevel = IsItemField(field);
  bool schemaField = false;
  tOCB* target = nullptr;
  int32_t where = kFoundInOpenList;
  bool replied = false;
  if (result == 0 && field == kFieldUnread) {
    if ((PrivFlags() & kPrivUnreadControl) == 0) result = kUpdateAccessDenied;
    itemLevel = true;
  }
  if (result == 0 && field == kFieldObject && objID == kSessionObject) objID = index;
  if (result == 0 && !itemLevel) {
    if (objID == kSessionObject) {
      result = UpdateSessionData(request.bytes, kQVPRecordSize);
      return SendChangeReply(kReqObjUpdate, result, objID, index);
    }
    target = FindOpen(objID, &where);
    if (target == nullptr) {
      result = kUpdateInvalidObjID;
    } else if (IsContainer(target->objType) &&
               (field == kFieldSubject || field == kFieldName ||
                (field >= kFirstFormField &&
                 InListSchema(target, field, kSchemaListColumn) != 0))) {
      itemLevel = true;
      schemaField = field != kFieldSubject && field != kFieldName;
      target = nullptr;
    }
  }
  if (result == 0 && itemLevel) {
    tOLink link;
    tOCB* container = nullptr;
    uint32_t access = 0;
    result = FindObjID(objID, &index, &link, &container, &access);
    if (result == kLookupNotFound && (field == kFieldRestore || field == kFieldRetention))
      result = 0;
    if (result == 0 && container == nullptr) result = kUpdateInvalidObjID;
    if (result == 0) {
      target = container;
      where = kFoundInOpenList;
    }
  }
  if (result == 0 && target != nullptr)
    result = UpdateTarget(request, target, where, index, field, schemaField, &replied);
  if (replied) return 0;
  if (result == kUpdateDamaged && target != nullptr && target->ofr != nullptr)
    ReportFID(target->ofr->link, result, "Could not update (bad forms data?)");
  return SendChangeReply(kReqObjUpdate, result, objID, index);
}

void InstallObjUpdate() { (void)SetRequestHandler(kReqObjUpdate, doObjUpdate); }
