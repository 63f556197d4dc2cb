/*
 * Edits a container's variable data as one all-or-nothing step. AccommodateVarData checks the
 * request against the header, journals the bytes that may change and hands over to Accommodate,
 * which moves the item records when more room is needed, edits the used part in memory and writes
 * it back, then the header. On an error the old header goes back into the record and the journal
 * is undone. RecycleItem is a ready-made removal built on the same path. The record's header copy
 * is the shared state: offsets are computed from it, so counts must change before the new size is
 * asked for.
 */
#include "store/area/vardata.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/mem/zqbyteorder.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "store/area/filemunger.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/io/openobj.h"
#include "store/record/container.h"
#include "store/record/storeerrors.h"

// Rounds up by integer division: 1 and 4096 both give 4096, 4097 gives 8192, and 0 stays 0.
int64_t SizeInWholeBlocks(int64_t size) {
  return (size + kVarDataBlock - 1) / kVarDataBlock * kVarDataBlock;
}

namespace {

int WriteHeader(_OFR* record) {
  ZQFileWriteStep();
  return ObjWrite(record, 0, int32_t(kDirHeaderSize), record->header);
}

// The change itself, inside the journal opened by the caller.
int Accommodate(_OFR* record, const tVarData& change, int64_t region, int64_t used) {
  // This points at the record's own header, so each setter below changes the live copy. The caller
  // keeps the old one for a failure.
  tDirHeader* header = record->Dir();
  int error = 0;
  const int64_t free = region - used;
  if (change.delta > 0 && change.delta > free) {
    // Example: with region 4096, used 4080 and delta 50, only 16 bytes are free. The region
    // becomes 8192, the item records move up by 4096 and the items start goes from 5062 to 9158.
    const int64_t grown = SizeInWholeBlocks(region + change.delta);
    error = MungeFileTail(record, int32_t(header->ItemsStart()), int32_t(grown - region));
    if (error != 0) return error;
    header->SetItemsStart(uint32_t(grown + kDirHeaderSize));
    error = WriteHeader(record);
    if (error != 0) return error;
    region = grown;
  }
  // The larger of the two sizes, so that the buffer holds the used part both before and after the
  // change. The extra byte in the allocation keeps the request above zero for an empty region.
  const int64_t capacity = region > used + change.delta ? region : used + change.delta;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(capacity) + 1]);
  if (!block) return kStoreNoMemory;
  if (used > 0) {
    error = ObjRead(record, int32_t(kDirHeaderSize), int32_t(used), block.get());
    if (error != 0) return error;
  }
  uint8_t* at = block.get() + change.offset;
  if (change.delta > 0) {
    // The bytes behind the insertion point move up first; copying the new data in before that
    // would destroy them.
    std::memmove(at + change.delta, at, size_t(used - change.offset));
  } else if (change.delta < 0) {
    if (change.kind == kVarRecycle && change.data != nullptr)
      std::memcpy(change.data, at, kRecycleEntrySize);
    // With used 200, offset 100 and delta -50, the 50 bytes at 150 move down to 100. The removed
    // bytes must be copied out before this, because the move overwrites them.
    std::memmove(at, at - change.delta, size_t(used - change.offset + change.delta));
  }
  if (change.length > 0 && change.data != nullptr) {
    // The length is independent of delta, so it is checked against the buffer by itself. The item
    // records may have moved by now; the caller's undo puts them back.
    if (int64_t(change.offset) + change.length > capacity) return kStoreBadIndex;
    std::memcpy(at, change.data, size_t(change.length));
  }
  // A replacement in place (delta 0) leaves the counts as they are.
  const int step = change.delta > 0 ? 1 : change.delta < 0 ? -1 : 0;
  switch (change.kind) {
    case kVarFormsRoom:
      // Forms data has a size instead of a count, so the new length is stored directly. Flags are
      // only added here, since they are ORed in.
      header->SetU32(570, uint32_t(change.length));
      header->SetU16(676, uint16_t(header->FormsFlags() | uint16_t(change.flags)));
      break;
    case kVarACL:
      header->SetACLCount(uint16_t(header->ACLCount() + step));
      break;
    case kVarRecycle:
      header->SetRecycleCount(uint16_t(header->RecycleCount() + step));
      break;
  }
  // Asks for the end of the used part again, now with the new counts and sizes. A result larger
  // than the region or the buffer stops the change before the edited bytes are written.
  const int64_t newUsed = VarDataOffset(*header, kVarFree);
  if (newUsed < 0 || newUsed > region || newUsed > capacity) return kStoreDamaged;
  if (newUsed > 0) {
    ZQFileWriteStep();
    error = ObjWrite(record, int32_t(kDirHeaderSize), int32_t(newUsed), block.get());
    if (error != 0) return error;
  }
  return WriteHeader(record);
}

}  // namespace

int AccommodateVarData(_OFR* record, tVarData change) {
  if (record == nullptr || record->file == nullptr) return kStoreBadRecord;
  if (change.kind != kVarFormsRoom && change.kind != kVarACL && change.kind != kVarRecycle)
    return kStoreBadType;
  // A full copy, because Accommodate alters the record's header while it works and a failure needs
  // the old contents.
  const tDirHeader before = *record->Dir();
  if (before.ItemsStart() < kDirHeaderSize) return kStoreDamaged;
  const int64_t region = int64_t(before.ItemsStart()) - kDirHeaderSize;
  // The start of the free space is also the length of everything in front of it, hence the used
  // size.
  const int64_t used = VarDataOffset(before, kVarFree);
  if (used < 0 || used > region) return kStoreDamaged;
  // The change must lie inside the used part: an offset past it, or a removal passing it, would
  // move bytes that are not there.
  if (change.offset < 0 || change.offset > used || change.length < 0 ||
      (change.delta < 0 && int64_t(change.offset) - change.delta > used) ||
      (change.kind == kVarRecycle && change.delta < 0 && change.delta > -int32_t(kRecycleEntrySize)) ||
      region + int64_t(change.delta) + kVarDataBlock > INT32_MAX)
    return kStoreBadIndex;
  // Area 2 takes its new size from the length: one that is not the old size changed by delta
  // would leave the access and recycle lists where the header does not look for them.
  if (change.kind == kVarFormsRoom && int64_t(before.Area2Size()) + change.delta != change.length)
    return kStoreBadIndex;
  // A count cannot go below 0.
  if ((change.kind == kVarACL && change.delta < 0 && before.ACLCount() == 0) ||
      (change.kind == kVarRecycle && change.delta < 0 && before.RecycleCount() == 0))
    return kStoreBadIndex;
  // This must stay the same test as the one in Accommodate. When it is true the journal also
  // covers the item records to the end of the file, which MungeFileTail moves without saving them
  // itself.
  const bool grows = change.delta > 0 && change.delta > region - used;
  int error = grows ? BeginObjChange(record, {{0, int64_t(before.ItemsStart())},
                                              {int64_t(before.ItemsStart()), INT64_MAX}})
                    : BeginObjChange(record, {{0, int64_t(before.ItemsStart())}});
  if (error != 0) return error;
  error = Accommodate(record, change, region, used);
  if (error != 0) {
    *record->Dir() = before;
    (void)UndoObjChange(record);
    // The first error is returned, whatever the undo answered.
    return error;
  }
  return EndObjChange(record);
}

int RecycleItem(_OFR* record, tOLink* link, uint16_t type) {
  if (type != kObjMessage) return kStoreBadOperation;
  if (record == nullptr) return kStoreBadRecord;
  const tDirHeader* header = record->Dir();
  const uint16_t count = header->RecycleCount();
  if (count == 0) return kStoreBadIndex;
  uint8_t entry[kRecycleEntrySize];
  tVarData change;
  change.kind = kVarRecycle;
  // Entries lie one after another, so with 3 entries the last starts 100 bytes into the list.
  // Taking the last one leaves the other entries where they are.
  change.offset = int32_t(VarDataOffset(*header, kVarRecycle) + int64_t(count - 1) * kRecycleEntrySize);
  change.delta = -int32_t(kRecycleEntrySize);
  change.data = entry;
  const int error = AccommodateVarData(record, change);
  if (error != 0) return error;
  // The entry was filled by the removal, so it may be decoded only after success. The caller's
  // link is untouched on an error.
  link->link = tDiskLink::Decode(entry);
  link->type = ZQGetLE16(entry + 38);
  return 0;
}
