/*
 * Converts access-list entries between their 16-byte file form and tACLRec, and reads or changes
 * single entries in a container's file. StuffACLRec takes the lock and Stuff does the work: it
 * settles the index, finds the area and then either transfers 16 bytes in place or has
 * AccommodateVarData resize the area.
 */
#include "store/access/aclrec.h"

#include "base/mem/zqbyteorder.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "store/area/vardata.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/record/container.h"
#include "store/record/storeerrors.h"

void EncodeACLRec(const tACLRec& r, uint8_t out[kACLRecSize]) {
  ZQPutLE32(out, uint32_t(r.cid));
  ZQPutLE32(out + 4, r.rights);
  ZQPutLE16(out + 8, r.kept8);
  ZQPutLE16(out + 10, uint16_t(r.group));
  ZQPutLE16(out + 12, r.flags);
  ZQPutLE16(out + 14, r.kept14);
}

tACLRec DecodeACLRec(const uint8_t in[kACLRecSize]) {
  tACLRec r;
  r.cid = int32_t(ZQGetLE32(in));
  r.rights = ZQGetLE32(in + 4);
  r.kept8 = ZQGetLE16(in + 8);
  r.group = int16_t(ZQGetLE16(in + 10));
  r.flags = ZQGetLE16(in + 12);
  r.kept14 = ZQGetLE16(in + 14);
  return r;
}

namespace {

// Expects the caller to hold the record's exclusive lock, since the count and area offset read
// here must still hold at the transfer.
int Stuff(_OFR* record, int32_t* index, tACLRec* entry, tMungeOp op) {
  if (op < kMungeInsert || op > kMungeRead) return kStoreBadOperation;
  const tDirHeader& header = *record->Dir();
  const int32_t count = header.ACLCount();
  if (*index < 0) *index = 0;
  if (*index >= count) {
    if (op != kMungeInsert) return kStoreBadIndex;
    *index = count;
  }
  const int64_t area = VarDataOffset(header, kVarACL);
  if (area < 0) return kStoreDamaged;
  // Counted from the end of the directory header: area offset 100 and index 2 give 132. Direct
  // reads and writes add kDirHeaderSize; tVarData takes the offset without it.
  const int32_t at = int32_t(area + int64_t(*index) * kACLRecSize);
  uint8_t bytes[kACLRecSize];
  tVarData change;
  change.kind = kVarACL;
  change.offset = at;
  switch (op) {
    case kMungeRead: {
      const int error = ObjRead(record, int32_t(kDirHeaderSize) + at, int32_t(kACLRecSize), bytes);
      if (error == 0) *entry = DecodeACLRec(bytes);
      return error;
    }
    case kMungeOverwrite:
      EncodeACLRec(*entry, bytes);
      ZQFileWriteStep();
      return ObjWrite(record, int32_t(kDirHeaderSize) + at, int32_t(kACLRecSize), bytes);
    case kMungeInsert:
      EncodeACLRec(*entry, bytes);
      change.delta = int32_t(kACLRecSize);
      change.length = int32_t(kACLRecSize);
      change.data = bytes;
      return AccommodateVarData(record, change);
    case kMungeDelete:
      // A negative delta with no data removes the 16 bytes at the offset.
      change.delta = -int32_t(kACLRecSize);
      return AccommodateVarData(record, change);
  }
  return kStoreBadOperation;
}

}  // namespace

int StuffACLRec(_OFR* record, int32_t* index, tACLRec* entry, tMungeOp op) {
  if (record == nullptr) return kStoreBadRecord;
  if (WaitLockExclusive(record, 1) == 0) return kStoreNoLock;
  const int error = Stuff(record, index, entry, op);
  WaitUnlockExclusive(record);
  return error;
}
