/*
 * Makes archive forms, strips documents of item soft data and closes what a session holds.
 * CreateArchiveForm builds a memory form, stores the result of ArchiveEstimate in it and attaches
 * a trimmed copy of the item; the link rate comes from gServices, which SetSessObjServices
 * replaces as a whole. DeleteIntServData edits a document's loaded form data through the caller's
 * OCB or one it opens itself. CloseAllObjects empties the session's two OCB lists while sgd points
 * at that session.
 */
#include "store/sessobj/sessobj.h"

#include <cstring>

#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/docs/attach.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/storeerrors.h"
#include "store/volumes/volumes.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

constexpr int16_t kArchiveFormID = 116;
constexpr uint16_t kArchiveEstimateField = 1007;
constexpr uint32_t kRightWrite = 0x20;
constexpr uint32_t kISDSizeAt = 306;

tSessObjServices gServices;

// Rounds up to whole kilobytes before the conversion to an item size: 0 bytes give 0, 1 byte gives
// 1 and 1025 bytes give 2.
int16_t KBOf(uint32_t bytes) { return int16_t(LongToItemSize(int32_t((bytes + 1023) / 1024))); }

}  // namespace

void SetSessObjServices(const tSessObjServices& services) { gServices = services; }
const tSessObjServices& SessObjServices() { return gServices; }

int16_t ArchiveEstimate(int64_t sizeKB, int32_t rate) {
  if (rate <= 0) return -1;
  // 600 KB at 4800 bytes per second give 614400 / 4800 = 128, returned as 188; 100 KB at 2400 give
  // 42, returned as 0.
  const int16_t estimate = int16_t(sizeKB * 1024 / rate);
  if (estimate < 60) return 0;
  return int16_t(estimate + 60);
}

int CreateArchiveForm(tOLink* link, const tItemRec& item, tOCB** form, uint16_t objType) {
  *form = nullptr;
  tOCB* made = nullptr;
  int error = CreateMemoryForm(kArchiveFormID, &made);
  if (error != 0) return error;
  const int32_t rate = gServices.linkRate != nullptr ? gServices.linkRate() : 0;
  const int16_t estimate = ArchiveEstimate(ItemSizeToLong(item.Size()), rate);
  const int32_t seconds = estimate;
  // The number follows the type byte high byte first, so 188 ends in 00 00 00 BC. An unknown
  // rate's -1 is sign-extended and stored as four FF bytes.
  uint8_t value[6] = {0, uint8_t(kFVLong), uint8_t(uint32_t(seconds) >> 24),
                      uint8_t(uint32_t(seconds) >> 16), uint8_t(uint32_t(seconds) >> 8),
                      uint8_t(seconds)};
  error = PutFormRec(made, kArchiveEstimateField, 0, value, sizeof value);
  tAttachment record;
  if (error == 0) {
    std::memcpy(record.bytes, item.bytes, kItemFixedSize);
    record.SetU32(168, 0);
    record.SetU32(172, 0);
    record.SetU16(0, kObjFile);
    if (objType == kObjSearch) {
      tMacFileInfo info;
      const tDiskLink disk = item.Link();
      if (GetMacInfo(disk.volume, disk.dirID, disk.name, &info) == 0) {
        const int16_t size = int16_t(KBOf(info.dataSize) + KBOf(info.rezSize));
        record.SetS16(22, size);
        // The local type is not read afterwards, so the record keeps the kObjFile set above. When
        // GetMacInfo fails, the size and icon copied from the item stay.
        uint16_t type = kObjFile;
        record.SetS16(20, SetIconType(info.type, info.creator, &type, nullptr));
      }
    }
    int32_t number = -1;
    error = StuffAttach(made, &number, &record, kAttInsert);
  }
  if (error != 0) {
    (void)CloseObj(made, kCloseListNone);
    return error;
  }
  *link = made->ofr->link;
  *form = made;
  return 0;
}

int DeleteIntServData(const tOLink& link, tOCB* ocb) {
  tOCB* opened = nullptr;
  if (ocb == nullptr) {
    tOLink copy = link;
    const int error = ObjOpen(&copy, &opened, fsReadWrite, 0, 0);
    if (error != 0) return error;
    ocb = opened;
  }
  int error = 0;
  tDocHeader* header = ocb->ofr->Doc();
  const uint32_t size = header->ISDSize();
  if (size > 0) {
    // The caller's OCB may lack the write right, so it is lent for this edit only; the saved
    // access is put back on the failure paths too.
    const uint32_t saved = ocb->access;
    ocb->access |= kRightWrite;
    error = GetIntoSM(ocb);
    const int64_t offset = error == 0 ? DocOffset(*header, kPartISD, 0) : -1;
    if (error == 0 && offset < 0) error = kStoreDamaged;
    if (error == 0) error = smWrite(&ocb->ofr->data, int32_t(offset), 0, int32_t(size), nullptr);
    if (error == 0) {
      // The size is cleared only after the bytes are gone, because DocOffset and the cut both need
      // the header as it was.
      header->SetU32(kISDSizeAt, 0);
      ocb->ofr->dirty |= 1;
    }
    ocb->access = saved;
  }
  if (opened != nullptr) {
    const int closed = CloseObj(opened, kCloseListNone);
    if (error == 0) error = closed;
  }
  return error;
}

void CloseAllObjects(tSessionRec* session) {
  if (session == nullptr) return;
  tSessionRec* const saved = sgd;
  sgd = session;
  for (tOCB** list : {&session->openList, &session->ocbQueue}) {
    const int32_t which = list == &session->openList ? kCloseListOpen : kCloseListQueue;
    while (*list != nullptr) {
      tOCB* head = *list;
      (void)CloseOCB(head, which, 1, 0, 0);
      // Only the pointer value is compared here; head is read again only if it is still first on
      // the list, since a closed OCB may be gone.
      if (*list == head) {
        // An OCB that stays (still referenced) is taken off the list so the walk ends.
        Report("CloseAllObjects: an object stayed open");
        *list = head->next;
      }
    }
  }
  sgd = saved;
}
