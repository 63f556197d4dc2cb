// Loading an object's variable data into its record's data buffer.
#include <cstdint>

#include "zqfile/file/cffile.h"
#include "base/format/zqprintf.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/record/storeerrors.h"

namespace {

constexpr uint32_t kAccessChange = 0x0020;
constexpr int32_t kMemoryObjectRoom = 4096;

}  // namespace

int GetIntoSM(tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadRecord;
  if ((ocb->access & kAccessChange) == 0) return kStoreNoVarData;
  _OFR* r = ocb->ofr;
  if (r->data.tag == kSMTag) return 0;
  const int32_t billed = r->dataEditor == ocb ? 1 : 0;
  if (r->file == nullptr) return smOpen(0, kMemoryObjectRoom, &r->data, billed);
  int64_t size = 0;
  int64_t offset = 0;
  int error = ObjVarSize(r, &size, &offset);
  if (error != 0) return error;
  const int32_t end = r->file->Size();
  error = r->file->LastError();
  if (error != 0) return error;
  if (ObjHasProp(r->objType, kPropDocument) && int64_t(end) > offset + size) {
    // Whole history records appended while the parts were on the disk only; anything else past
    // the parts (a record cut short by a crash) is left out.
    const int64_t surplus = int64_t(end) - offset - size;
    tDocHeader* header = r->Doc();
    const int64_t added = surplus / kHistorySize;
    if (surplus % kHistorySize == 0 && header->HistCount() + added <= 0xFFFF) {
      header->SetU16(226, uint16_t(header->HistCount() + added));
      size += surplus;
    }
  }
  if (FileDbg != 0) ZQprintf("Load into SM Offset=%ld, Len=%ld\n", int32_t(offset), int32_t(size));
  if (size < 0 || size > INT32_MAX - kSMGrowStep || offset + size > INT32_MAX) return kStoreDamaged;
  // Parts said to reach past the end of their file cannot be read whole: refused before a buffer
  // is sized for them (a damaged header could ask for gigabytes).
  if (offset + size > int64_t(end)) return kStoreEndOfData;
  error = smOpen(int32_t(size), int32_t(size) + kSMGrowStep, &r->data, billed);
  if (error != 0) return error;
  if (size > 0) error = ObjRead(r, int32_t(offset), int32_t(size), smBytes(&r->data));
  if (error != 0) smClose(&r->data);
  return error;
}
