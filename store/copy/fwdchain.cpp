/*
 * Builds the forwarding history of a forwarded copy and refuses one that has begun to loop. The
 * source's Fwd names are read into memory in one piece, checked record by record, then written one
 * at a time into the copy through CopyName, with the source's sender added last if still missing.
 * Reading and checking come before the first write, so a detected loop leaves the destination
 * untouched. Stored records may be shorter than a full name record, so fields are fetched with
 * size checks.
 */
#include "store/copy/fwdchain.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/mem/zqtypes.h"
#include "seams/server/engineseam.h"
#include "store/dispname/dispname.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeerrors.h"

namespace {

// Header word of a forwarded copy that does not take the source's From.
constexpr uint32_t kDocFwdWordAt = 386;
constexpr uint16_t kDocFwdWordValue = 13;

// A record too short for the flags word reads as flags 0 and so counts as a manual forward. The
// low byte comes first: bit 12 is 0x10 of byte 51.
uint16_t NameFlagsOf(const uint8_t* record, uint32_t size) {
  if (size < kNameFlagsAt + 2) return 0;
  return uint16_t(record[kNameFlagsAt] | (record[kNameFlagsAt + 1] << 8));
}
uint32_t ClientIDOf(const uint8_t* record, uint32_t size) {
  if (size < 44) return 0;
  return uint32_t(record[40]) | (uint32_t(record[41]) << 8) | (uint32_t(record[42]) << 16) |
         (uint32_t(record[43]) << 24);
}

}  // namespace

void ConvertNameRecord(const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                       uint32_t destinationSize, bool mark) {
  // The zeroed full-size local supplies the padding when a short record is extended, and lets
  // source and destination be the same buffer.
  uint8_t record[kNameRecordSize] = {};
  std::memcpy(record, source, std::min<uint32_t>(sourceSize, kNameRecordSize));
  if (mark) {
    uint16_t flags = uint16_t(NameFlagsOf(record, kNameRecordSize) | kNameCopiedMark);
    record[kNameFlagsAt] = uint8_t(flags);
    record[kNameFlagsAt + 1] = uint8_t(flags >> 8);
  }
  std::memcpy(destination, record, std::min<uint32_t>(destinationSize, kNameRecordSize));
}

int CheckForwardChain(const uint8_t* records, uint32_t count, uint32_t recordSize,
                      const tNameID* forwarder) {
  int32_t run = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = records + size_t(i) * recordSize;
    if ((NameFlagsOf(record, recordSize) & kNameAutoForwarded) == 0) {
      // A manual forward ends the run: 20 automatic ones, a manual one and 10 more automatic ones
      // leave run at 10.
      run = 0;
      continue;
    }
    ++run;
    // Twenty-five in a row still pass; the 26th answers 1079.
    if (run > kMaxAutoForwards) return kAutoForwardLoop;
    if (forwarder != nullptr && ClientIDOf(record, recordSize) == forwarder->ClientID()) {
      return kAutoForwardLoop;
    }
  }
  return 0;
}

int CopyForwardChain(tOCB* source, tOCB* destination, uint32_t flags, const tNameID* forwarder) {
  if (source == nullptr || source->ofr == nullptr || destination == nullptr ||
      destination->ofr == nullptr) {
    return kStoreBadRecord;
  }
  const tDocHeader& header = *source->ofr->Doc();
  tNameID from;
  GetClassicNameID(header, &from);

  // The source's Fwd names, read whole: checked first, so that a loop copies nothing.
  const uint32_t recordSize = header.NameRecSize();
  const uint32_t count = DocNameCount(header, kPartFwd);
  std::vector<uint8_t> chain(size_t(count) * recordSize);
  if (!chain.empty()) {
    int error = ReadDoc(source->ofr, source->objType, kPartFwd, 0, int32_t(chain.size()),
                        chain.data());
    if (error != 0) return error;
  }
  if ((flags & kCopyLoopDetect) != 0) {
    int error = CheckForwardChain(chain.data(), count, recordSize, forwarder);
    if (error != 0) return error;
  }

  bool senderPresent = false;
  if ((flags & kCopyFromIsSource) != 0) {
    int error = CopyName(source, from, destination, kPartFrom, 0);
    if (error != 0) return error;
    senderPresent = true;
  } else {
    destination->ofr->Doc()->SetU16(kDocFwdWordAt, kDocFwdWordValue);
    destination->ofr->dirty |= 1;
  }
  // A manual forward by the current session's user, when that user is also the source's From, adds
  // no Fwd name for the sender.
  if (sgd != nullptr && sgd->clientID != 0 && sgd->clientID == from.ClientID() &&
      (flags & kCopyAutoForward) == 0) {
    senderPresent = true;
  }

  for (uint32_t i = 0; i < count; ++i) {
    tNameID name;
    ConvertNameRecord(chain.data() + size_t(i) * recordSize, recordSize, name.bytes,
                      kNameRecordSize, false);
    int error = CopyName(source, name, destination, kPartFwd, int32_t(i));
    if (error != 0) return error;
  }
  if (!senderPresent) {
    tNameID sender = from;
    uint16_t nameFlags = sender.NameFlags();
    // Bit 12 is set or cleared explicitly so that a bit left in the source's From cannot be
    // counted by a later CheckForwardChain. CopyName strips bits 13 and 15 but lets bit 12
    // through.
    if ((flags & kCopyAutoForward) != 0) nameFlags |= kNameAutoForwarded;
    else nameFlags &= uint16_t(~kNameAutoForwarded);
    sender.SetNameFlags(nameFlags);
    // Index count places the sender behind names 0 to count-1. An error here leaves the names
    // already copied in the destination.
    int error = CopyName(source, sender, destination, kPartFwd, int32_t(count));
    if (error != 0) return error;
  }
  return 0;
}
