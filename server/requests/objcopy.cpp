/*
 * Answers request 16 by copying a whole item, or one component of it, into a destination that is
 * already open or is opened for the purpose. The handler finds and checks the source, then the
 * destination, then opens the source and copies. A stage runs only while the result is still 0, so
 * the first failure is the one replied. Cleanup runs on success and failure alike: the source
 * opened here is closed, a newly made copy is settled, the reply is sent, and a destination opened
 * here is closed last.
 */
#include "server/requests/objcopy.h"

#include <cstring>

#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/changereply.h"
#include "server/session/findopen.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/copy/copydoc.h"
#include "store/copy/copyobj.h"
#include "store/docs/attach.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/qvtree/qvtree.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/userobj/userobj.h"

namespace {

// privFlags bit 21: copying items.
constexpr uint32_t kPrivCopy = 1u << 21;
// Access-word bits.
constexpr uint32_t kAccessCopy = 0x1200;
constexpr uint32_t kAccessCopyExtra = 0x4000;
constexpr uint32_t kAccessRestricted = 0x0080;
constexpr uint32_t kAccessCreate = 0x0008;
constexpr uint32_t kAccessWrite = 0x0020;
// Item flags.
constexpr uint16_t kItemRestrictedCopy = 0x0002;
constexpr uint16_t kItemCopyNeedsExtra = 0x2000;
// Request 16's flags: always a copy into another container.
constexpr uint16_t kCopyElsewhere = 0x0001;
// Copy options of a whole object.
constexpr uint32_t kOptionsDated = 0x4000;
constexpr uint32_t kOptionsObject = 0x04B1;
constexpr uint32_t kOptionsObjectElsewhere = 0x05B1;
// The document header's reason word and its value for a copy; the history record of a copy.
constexpr uint32_t kDocReasonAt = 386;
constexpr uint16_t kReasonCopy = 20;
constexpr int16_t kHistoryCopied = 18;
// The store open of a copy's source.
constexpr int32_t kSourceAccess = 3;
// Calendar sub-types whose entries may be hidden.
constexpr uint16_t kCalendarSubtypes[] = {21, 22, 23, 28};

uint32_t PrivFlags() { return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0; }

bool IsContainerKind(int32_t type) { return ObjHasProp(uint32_t(type), kPropContainer); }
bool IsDocumentKind(int32_t type) { return ObjHasProp(uint32_t(type), kPropDocument); }
bool IsFileKind(int32_t type) { return ObjHasProp(uint32_t(type), kPropFileData); }

bool MyCalendar(const tOCB* container) {
  return container->ofr != nullptr &&
         IsMyCalendar(container->ofr->link.link.volume, container->ofr->link.link.dirID) != 0;
}

// The whole object copied into the destination (step 7).
int CopyWhole(tOCB* sourceObject, tOCB* sourceContainer, tItemRec* item, tOCB* destination,
              const tReqData& request, tOCB** made, int32_t* madeIndex) {
  uint32_t options = request.S16(8) == 0 ? kOptionsDated : 0;
  // With word 8 zero, the date comes from the request at byte 10. The item is the handler's own
  // copy, so this does not change the source container's row.
  if (request.S16(8) == 0) item->SetModified(request.U32(10));
  if (IsContainerKind(sourceObject->objType))
    return CopyFolder(sourceObject, destination, item, options);
  // Containers are compared by their ofr, so two OCBs sharing one ofr count as the same container.
  // A missing source container counts as elsewhere.
  const bool elsewhere =
      (request.U16(18) & kCopyElsewhere) != 0 ||
      (sourceContainer == nullptr || destination->ofr != sourceContainer->ofr);
  // Adding works like OR here because the bits do not overlap: a dated copy made elsewhere gets
  // 0x4000 + 0x05B1 = 0x45B1.
  options += elsewhere ? kOptionsObjectElsewhere : kOptionsObject;
  // Exactly one of copy and target is set. A container goes in as the target and copy starts null;
  // another kind of destination goes in as the copy itself.
  tOCB* copy = IsContainerKind(destination->objType) ? nullptr : destination;
  tOCB* target = IsContainerKind(destination->objType) ? destination : nullptr;
  *madeIndex = -1;
  const int error = CopyObject(sourceObject, target, &copy, options, item->IconID(), nullptr,
                               item, madeIndex);
  if (error != 0) return error;
  // A copy other than the destination is a new object, which the handler must settle with
  // KeepOrDestroy. After an error or a folder copy, made stays null and that step is skipped.
  if (copy != destination) *made = copy;
  if (copy != nullptr && copy->ofr != nullptr && IsDocumentKind(copy->objType)) {
    // The reason word is written into the document header in memory, so the dirty bit has to be
    // set with it.
    copy->ofr->Doc()->SetU16(kDocReasonAt, kReasonCopy);
    copy->ofr->dirty |= 1;
  }
  // The history record goes to the source, not to the copy. Its result is dropped, so a failure
  // here does not undo or fail a finished copy.
  if (IsDocumentKind(sourceObject->objType) && sgd != nullptr)
    (void)AppendHistRec(sourceObject, kHistoryCopied, sgd->userRec, 0, sgd->clientKind);
  return 0;
}

}  // namespace

bool FormUsedByOrgDirEntries(uint16_t form) {
  return form == 65 || form == 88 || form == 118 || form == 124 || form == 126;
}

int CheckCopyItem(tOCB* container, const tItemRec& item, uint32_t access) {
  const uint32_t required =
      (item.Flags() & kItemCopyNeedsExtra) != 0 ? kAccessCopy | kAccessCopyExtra : kAccessCopy;
  // The masked value is compared with the whole mask, so every required bit must be there: access
  // 0x0200 alone fails against 0x1200.
  if ((access & required) != required) return kCopyAccessDenied;
  if ((item.Flags() & kItemRestrictedCopy) != 0 && (access & kAccessRestricted) == 0)
    return kCopyAccessDenied;
  if ((PrivFlags() & kPrivCopy) == 0) return kCopyAccessDenied;
  if (container != nullptr && container->ofr != nullptr) {
    const uint16_t subtype = container->ofr->Dir()->Subtype();
    bool calendar = false;
    for (uint16_t kind : kCalendarSubtypes) calendar = calendar || kind == subtype;
    if (calendar && FilteredItem(*container->ofr->Dir(), access, MyCalendar(container),
                                 sgd != nullptr ? sgd->clientID : 0, item) != 0)
      return kCopyAccessDenied;
  }
  // Tested last, so a session without the rights gets 1030 rather than 1017.
  if (FormUsedByOrgDirEntries(GetFormDocFormID(item))) return kCopyNotImplemented;
  return 0;
}

int doObjCopy(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  const int32_t sourceID = request.S16(0);
  int32_t sourceIndex = request.S16(2);
  const int32_t destID = request.S16(4);
  int32_t destIndex = request.S16(6);
  const int16_t component = request.S16(14);
  tOLink link;
  tOCB* container = nullptr;
  uint32_t access = 0;
  bool fromDirectory = false;
  // The index is passed by address, and the reply at the end sends back whatever value the lookup
  // leaves in it.
  int result = FindObjID(sourceID, &sourceIndex, &link, &container, &access);
  if (result == kLookupUnknownType && container != nullptr && container->objType == kObjDirList) {
    // The directory object itself is the source.
    fromDirectory = true;
    result = 0;
  } else if (result == 0 && container == nullptr) {
    result = kCopyInvalidObjID;
  }
  tItemRec item;
  item.Clear();
  if (result == 0 && !fromDirectory) {
    // Taken by value: the date change in CopyWhole and the later calls work on this copy.
    item = container->item;
    result = CheckCopyItem(container, item, access);
    const uint16_t type = item.ObjType();
    // The kind must be a document, container, file or text. The three types named last are refused
    // even when their properties would let them through.
    if (result == 0 && (!(IsDocumentKind(type) || IsContainerKind(type) || IsFileKind(type) ||
                          type == kObjText) ||
                        type == kObjPermS || type == kObjTempS || type == kObjDirList))
      result = kCopyUnknownType;
  }
  tOCB* destination = nullptr;
  tOLink destLink;
  uint32_t destAccess = 0;
  int32_t openedHere = 0;
  // Noted before the lookup, which gets destIndex by address and may change it. Index -1 means the
  // destination is the object with that ID itself, whose own access word then applies.
  const bool namedOpen = destIndex == -1;
  if (result == 0) {
    result = FindQVDirTarget(destID, &destIndex, &destination, &destLink, &destAccess,
                             &openedHere);
    if (result == 0 && namedOpen) destAccess = destination->access;
    if (result == kLookupUnknownType && destination != nullptr &&
        IsDocumentKind(destination->objType)) {
      if (!namedOpen && openedHere == 0) {
        // A form reached by an item index is no document to copy into.
        result = kCopyUnknownType;
      } else {
        result = 0;
        if (namedOpen) destAccess = destination->access;
      }
    }
  }
  if (result == 0) {
    const bool containerDest = IsContainerKind(destination->objType);
    // Creating in a container and writing into an object are separate rights: access 0x0008 is
    // enough for a container but not for a document.
    const uint32_t needed = containerDest ? kAccessCreate : kAccessWrite;
    if ((destAccess & needed) == 0 || destination->objType == kObjSearch ||
        destination->objType == kObjEF)
      result = kCopyAccessDenied;
  }
  tOCB* sourceObject = fromDirectory ? container : nullptr;
  bool sourceOpenedHere = false;
  if (result == 0 && !fromDirectory) {
    // The source is opened only after both ends have passed their checks. The flag below limits
    // the later close to this open, so a directory list used as the source stays open.
    result = ObjOpen(&link, &sourceObject, kSourceAccess, 0, 0);
    sourceOpenedHere = result == 0;
    if (result == 0) sourceObject->subtype = GetSubType(item);
  }
  tOCB* made = nullptr;
  int32_t madeIndex = -1;
  if (result == 0) {
    if (component == 0) {
      result = CopyWhole(sourceObject, container, &item, destination, request, &made, &madeIndex);
    } else {
      int32_t position = request.S16(22);
      result = CopyComponent(sourceObject, destination, component, request.S16(16),
                             request.S16(20), &position);
    }
  }
  if (sourceOpenedHere) (void)CloseObj(sourceObject, kCloseListNone);
  if (made != nullptr) {
    tOCB* parent = IsContainerKind(destination->objType) ? destination : nullptr;
    // A failure to keep the new copy becomes the result only if nothing failed before it.
    const int kept = KeepOrDestroy(madeIndex, parent, &made, result == 0 ? 1 : 0);
    if (result == 0) result = kept;
  }
  // Sent before the destination is closed. The send's result is held in a local because it is what
  // the handler returns.
  const int sent = SendChangeReply(kReqObjCopy, result, sourceID, sourceIndex);
  if (openedHere != 0 && destination != nullptr) (void)CloseObj(destination, kCloseListNone);
  return sent;
}

void InstallObjCopy() { (void)SetRequestHandler(kReqObjCopy, doObjCopy); }
