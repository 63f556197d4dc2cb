#include "store/copy/copyobj.h"

#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "store/access/access.h"
#include "store/area/vardata.h"
#include "store/io/objio.h"
#include "zqfile/file/zqfiletypes.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/record/storeerrors.h"
#include "store/userobj/userobj.h"

const tCopiedField kCopiedContainerFields[] = {
    {534, 4},   // the expiry period
    {538, 2},   // the open setting
    {548, 2},   // the message-handling flags
    {550, 10},  // window information and the view word
    {560, 2},   // the size limit
    {562, 2},   // the option word
    {564, 2},   // setting 564
    {682, 1},   // the forms data hold rules
};
const int kCopiedContainerFieldCount =
    int(sizeof kCopiedContainerFields / sizeof kCopiedContainerFields[0]);

namespace {

// Creation options of the new item by the copy flags.
int32_t CreationOptions(uint32_t flags) {
  int32_t options = 0;
  if ((flags & kCopyOptions12) != 0) options |= 12;
  if ((flags & kCopyOption2) != 0) options |= 2;
  if ((flags & kCopyOption10) != 0) options |= 0x10;
  return options;
}

int CopyACL(tOCB* source, tOCB* copy) {
  const tDirHeader& from = *source->ofr->Dir();
  const int32_t length = int32_t(from.ACLCount()) * 16;
  if (length == 0) return 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  int error = ReadDoc(source->ofr, source->objType, kVarACL, 0, length, bytes.data());
  if (error != 0) return error;
  // Entry by entry: each insert is whole on the disk (the area's undo journal).
  for (int32_t at = 0; at < length; at += 16) {
    tVarData change;
    change.kind = kVarACL;
    change.offset = int32_t(VarDataOffset(*copy->ofr->Dir(), kVarACL)) + at;
    change.delta = 16;
    change.length = 16;
    change.data = bytes.data() + at;
    error = AccommodateVarData(copy->ofr, change);
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace

int KeepOrDestroy(int32_t index, tOCB* parent, tOCB** object, int32_t keep) {
  if (object == nullptr || *object == nullptr) return 0;
  tOCB* ocb = *object;
  *object = nullptr;
  tOLink link = ocb->ofr != nullptr ? ocb->ofr->link : tOLink{};
  int result = CloseOCB(ocb, kCloseListNone, 1, keep != 0 ? kCloseSave : kCloseDiscard, 0);
  if (keep != 0 && result != 0) ZQprintf("KeepOrDestroy: Close and keep [%ld]\n", long(result));
  if (keep != 0 && result == 0) return 0;
  const tObjServices& services = ObjServices();
  if (parent == nullptr) {
    (void)(services.physDelete != nullptr ? services.physDelete : DefaultPhysDelete)(link);
  } else if (parent->ofr == nullptr || !ObjHasProp(uint16_t(parent->objType), kPropContainer)) {
    ZQprintf("KeepOrDestroy: DeleteMoveItem not called [%ld]\n", long(result));
  } else if (index >= 0) {
    (void)(services.removeItem != nullptr ? services.removeItem : DefaultRemoveItem)(parent, index);
  }
  return result;
}

int CopyContainer(tOCB* source, tOCB* target, uint32_t flags, const tItemRec& item, tOCB** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (source == nullptr || source->ofr == nullptr || target == nullptr || copy == nullptr) {
    return kStoreBadRecord;
  }
  const uint16_t type = uint16_t(source->objType);
  if (!ObjHasProp(type, kPropContainer)) return kStoreBadType;
  if ((flags & kCopyNoFlush) == 0) {
    int error = FlushData(source, nullptr, nullptr);
    if (error != 0) return error;
  }
  const tDirHeader& from = *source->ofr->Dir();
  const uint16_t subtype = (flags & kCopyOptions12) != 0 ? GetSubType(item) : from.Subtype();
  tOCB* parent = target;
  tOCB* made = nullptr;
  int32_t index = -1;
  int error = ItemCreate(type, item.Name(), item.IconID(), &parent, &index, &made, nullptr,
                         subtype, nullptr, &item, CreationOptions(flags));
  if (error != 0) return error;
  error = SetAccess(parent, made, (flags & kCopyOptions12) != 0 ? 1 : 0);
  if (error == 0) {
    tDirHeader* to = made->ofr->Dir();
    for (int i = 0; i < kCopiedContainerFieldCount; ++i) {
      const tCopiedField& f = kCopiedContainerFields[i];
      std::memcpy(to->bytes + f.offset, from.bytes + f.offset, f.length);
    }
    made->ofr->dirty |= 1;
    if (to->ACLCount() != 0 || to->DocCount() != 0 || to->FolderCount() != 0) {
      ZQprintf("ObjCopy: Cannot copy into non-empty folder\n");
    } else {
      error = CopyACL(source, made);
    }
  }
  if (error != 0) {
    (void)KeepOrDestroy(index, parent, &made, 0);
    return error;
  }
  *copy = made;
  return 0;
}

int CopyDocument(const tOLink& link, tOCB* target, tItemRec* item, int32_t* index) {
  if (index != nullptr) *index = -1;
  if (target == nullptr || item == nullptr) return kStoreBadRecord;
  tOLink open = link;
  tOCB* source = nullptr;
  int error = ObjOpen(&open, &source, fsReadWrite, 0, 0);
  if (error != 0) return error;
  const uint16_t type = uint16_t(source->objType);
  if (!ObjHasProp(type, kPropDocument) || source->ofr->Doc()->AttachCount() != 0) {
    (void)CloseObj(source, kCloseListNone);
    return kStoreBadOperation;
  }
  if (source->ofr->link == target->ofr->link) {
    (void)CloseObj(source, kCloseListNone);
    return kCopyIntoItself;
  }
  const tDocHeader header = *source->ofr->Doc();
  const int64_t size = DocVarSize(header);
  std::vector<uint8_t> data(size_t(size > 0 ? size : 0));
  int32_t at = 0;
  for (const tDocPartRow& row : kDocParts) {
    const int64_t length = DocPartLength(header, row.part);
    if (length <= 0 || error != 0) continue;
    error = ReadDoc(source->ofr, source->objType, row.part, 0, int32_t(length), data.data() + at);
    at += int32_t(length);
  }
  (void)CloseObj(source, kCloseListNone);
  if (error != 0) return error;

  tOCB* parent = target;
  tOCB* made = nullptr;
  int32_t made_index = -1;
  error = ItemCreate(type, item->Name(), item->IconID(), &parent, &made_index, &made, nullptr,
                     header.FormID(), nullptr, item, CreationOptions(kCopyDocumentFlags));
  if (error != 0) return error;
  _OFR* r = made->ofr;
  const uint32_t uid = r->Doc()->UID();
  std::memcpy(r->header, header.bytes, kDocHeaderSize);
  r->Doc()->SetUID(uid);
  r->Doc()->SetOriginUID(header.OriginUID());
  r->Doc()->SetOriginSiteID(header.OriginSiteID());
  if (smIsOpen(&r->data)) (void)smClose(&r->data);
  error = smOpen(int32_t(data.size()), int32_t(data.size()), &r->data, 0);
  if (error == 0) {
    if (!data.empty()) std::memcpy(smBytes(&r->data), data.data(), data.size());
    r->dataEditor = made;
    r->dirty |= 1;
  }
  const int result = KeepOrDestroy(made_index, parent, &made, error == 0 ? 1 : 0);
  if (error == 0) error = result;
  if (error == 0 && index != nullptr) *index = made_index;
  return error;
}
