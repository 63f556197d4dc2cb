#include "store/docs/additem.h"

#include "base/format/zqprintf.h"
#include "postoffice/report/events.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/messagingseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/profile/userprof.h"
#include "store/record/newids.h"
#include "store/record/storeerrors.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

constexpr uint32_t kMsgBitmapAt = 22;

// REQUIRES: the container's append lock.
int AppendLocked(tOCB* container, int32_t* number, tItemRec* item, int32_t giveUID) {
  _OFR* r = container->ofr;
  tDirHeader* header = r->Dir();
  const int32_t count = int32_t(header->FolderCount()) + header->DocCount();
  if (count >= kMaxContainerItems) return kContainerFull;
  const tDirHeader before = *header;
  item->SetU16(140, 0);
  if (ObjHasProp(item->ObjType(), kPropContainer)) {
    item->SetU32(136, 0);
  } else {
    if (HasUnread(*item)) {
      const int32_t bit = FindIDBit(header->bytes + kMsgBitmapAt);
      if (bit < 0) return kContainerFull;
      item->SetU16(140, uint16_t(bit));
    }
    uint32_t uid = 0;
    if (giveUID != 0 || item->UID() == 0) {
      // May yield while the system profile is written; the lock keeps the place.
      const int error = NewUID(&uid);
      if (error != 0) {
        *header = before;
        return error;
      }
    }
    item->SetU32(136, giveUID != 0 ? uid : 0);
    if (uid != 0) {
      if (item->UID() == 0) item->SetUID(uid);
      // A file's kind word holds the fork of a partial upload, not an origin.
      if (item->KindWord() == 0 && !ObjHasProp(item->ObjType(), kPropFileData)) item->SetKindWord(uid);
    }
    const uint32_t site = uint32_t(SysProfile.siteID);
    if (item->SiteID() == 0) item->SetSiteID(site);
    if (item->OriginSiteID() == 0) item->SetOriginSiteID(site);
  }
  if (dbg >= 5) ZQprintf("UID = %ld.%d\n", int32_t(item->U32(136)), int(item->MsgNumber()));
  const uint32_t size = header->RecordSize();
  const int64_t at = int64_t(header->ItemsStart()) + int64_t(count) * size;
  if (at + size > INT32_MAX) {
    *header = before;
    return kStoreDamaged;
  }
  // The record goes past the counted ones first; the header that counts it follows in one
  // write, so a crash between them leaves the container as it was.
  ZQFileWriteStep();
  int error = ObjWrite(r, int32_t(at), int32_t(size), item->bytes);
  if (error == 0) {
    if (ObjHasProp(item->ObjType(), kPropFolderKind)) {
      header->SetFolderCount(uint16_t(header->FolderCount() + 1));
    } else {
      header->SetDocCount(uint16_t(header->DocCount() + 1));
    }
    ZQFileWriteStep();
    error = ObjWrite(r, 0, int32_t(kDirHeaderSize), header->bytes);
  }
  if (error != 0) {
    *header = before;
    return error;
  }
  *number = count;
  return 0;
}

}  // namespace

int AddItem(tOCB* container, int32_t* number, tItemRec* item, int32_t giveUID) {
  _OFR* r = container != nullptr ? container->ofr : nullptr;
  if (r == nullptr || !ObjHasProp(r->objType, kPropContainer)) return kStoreBadType;
  CheckItemWidth(*r, item);
  if (WaitLockAppend(r, 1) == 0) return kStoreNoLock;
  if (dbg >= 4) ZQprintf("Adding ItemRec to Obj %d\n", container->clientObjID);
  const int error = AppendLocked(container, number, item, giveUID);
  WaitUnlockAppend(r);
  return error;
}
