// Access-list entries of a container: 16 little-endian bytes each, in area 3 of the container
// file, the header's count at offset 20 saying how many.
//
//   0  int32   CID of the user the entry is for (user entries)
//   4  uint32  rights granted (an access word)
//   8  2 bytes not read by the access check (kept)
//  10  int16   group number, when flag bit 2 is set
//  12  uint16  flags: bit 0 group entry; bit 1 to be dropped by the audit; bit 2 the group
//              number is in the field at 10, otherwise in the high byte of this word
//  14  2 bytes not read by the access check (kept)
//
// Threads: the task thread.
#pragma once

#include <cstdint>

struct _OFR;

inline constexpr uint32_t kACLRecSize = 16;
inline constexpr uint16_t kACLGroupEntry = 0x0001;
inline constexpr uint16_t kACLDropEntry = 0x0002;
inline constexpr uint16_t kACLGroupField = 0x0004;

struct tACLRec {
  int32_t cid = 0;
  uint32_t rights = 0;
  uint16_t kept8 = 0;
  int16_t group = 0;
  uint16_t flags = 0;
  uint16_t kept14 = 0;

  // The group an entry names: the 16-bit field with flag bit 2, else the flags' high byte.
  int32_t GroupNumber() const { return (flags & kACLGroupField) != 0 ? group : flags >> 8; }
  bool IsGroup() const { return (flags & kACLGroupEntry) != 0; }
};

void EncodeACLRec(const tACLRec& record, uint8_t out[kACLRecSize]);
tACLRec DecodeACLRec(const uint8_t in[kACLRecSize]);

// Operations on a record area.
enum tMungeOp : int32_t { kMungeInsert = 0, kMungeOverwrite = 1, kMungeDelete = 2, kMungeRead = 3 };

// Reads, overwrites, inserts or deletes entry *index of the container's access list under the
// record's exclusive lock. A negative index becomes 0; an index at or past the count becomes the
// count for an insert (*index receives it). 0, or: 1021 without the lock, 1020 for an index past
// the last entry (other operations), 1017 for an unknown operation, or the read, write or
// AccommodateVarData error.
[[nodiscard]] int StuffACLRec(_OFR* record, int32_t* index, tACLRec* entry, tMungeOp op);
