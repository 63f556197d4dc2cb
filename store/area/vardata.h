// Inserting into and removing from one area of a container's variable data (the region between
// the 966-byte header and the item records: forms data, access list, recycle list, free space),
// growing the region in whole 4096-byte blocks when its free space runs out (the item records
// move up; the region never shrinks), and taking the last entry off the recycle list.
//
// Every change is made under the object's undo journal (store/io/objjournal.h): the header, the
// region and, when the region grows, the item records are saved first, so a failure or a crash
// part-way leaves the container as it was before or as it is after. The header (with the
// changed counts) is written together with the region, not left to the next flush: a region
// written without its counts would be read with the old ones.
//
// Threads: the task thread; the caller holds the record's exclusive lock.
#pragma once

#include <cstdint>

#include "store/record/objtypes.h"

struct _OFR;

// The region grows in blocks of this many bytes.
inline constexpr int32_t kVarDataBlock = 4096;

// The argument of AccommodateVarData.
struct tVarData {
  int32_t kind = 0;      // the area: 2 forms-data room, 3 access list, 4 recycle list
  int32_t offset = 0;    // where the change is, relative to the end of the header (966)
  int32_t delta = 0;     // bytes inserted (positive) or removed (negative); 0 only replaces
  int32_t length = 0;    // bytes copied in at the offset from data; for kind 2 also the new
                         //   size of area 2
  int32_t reserved = 0;  // not read
  int32_t flags = 0;     // kind 2: bits ORed into the header's forms-data flags (676)
  void* data = nullptr;  // bytes copied in; a removal from kind 4 receives the 50 removed bytes
};

// Region sizes rounded up to whole blocks.
int64_t SizeInWholeBlocks(int64_t size);

// Applies the change to the open container's variable data and header (its copy in the record
// and on disk). 0, or: 1002 without memory; 1014 for a kind other than 2, 3 and 4; 1020 for an
// offset or removal outside the used region or a removal from kind 4 without room for the entry;
// 1007 when the header's areas do not fit its region; 1020 as well for kind 2 when the length
// is not the old size of area 2 changed by delta, or a removal from an empty list; the
// journal's or the file's error (the container is then as it was). A change with delta 0
// replaces bytes and leaves the counts alone.
[[nodiscard]] int AccommodateVarData(_OFR* record, tVarData change);

// Takes the last 50-byte entry off the recycle list and returns the link in its first 40 bytes.
// 0, 1017 for a type other than 4 (messages), 1020 when the list is empty, or the error of
// AccommodateVarData.
[[nodiscard]] int RecycleItem(_OFR* record, tOLink* link, uint16_t type);
