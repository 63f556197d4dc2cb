// The AppleDouble (version 2) header (RFC 1740), in which the file layer keeps the resource fork
// and the Finder information of a file in a sidecar "._name" beside it.
//
// Layout, all numbers big-endian:
//   0  magic number 0x00051607 (4)
//   4  version number 0x00020000 (4)
//   8  filler, zeros (16)
//  24  number of entries n (2)
//  26  n entry descriptors of 12 bytes: entry id (4), offset of its data from the start of the
//      file (4), length of its data (4)
// The data of the entries follow anywhere after the descriptors. Entry ids used here: 2 resource
// fork, 9 Finder information (32 bytes: file type 0-3, creator 4-7, Finder flags 8-9, the rest
// location, folder and extended information).
//
// The layer writes one layout: two descriptors, the Finder information at 50 and the resource
// fork at 82, last, so it grows and shrinks in place. It reads any valid version 2 header.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kAppleDoubleMagic = 0x00051607u;
constexpr uint32_t kAppleDoubleVersion2 = 0x00020000u;
constexpr size_t kAppleDoubleHeaderSize = 26;      // magic 4 + version 4 + filler 16 + count 2
constexpr size_t kAppleDoubleDescriptorSize = 12;  // id 4 + offset 4 + length 4
constexpr uint32_t kAppleDoubleResourceFork = 2;
constexpr uint32_t kAppleDoubleFinderInfo = 9;
constexpr size_t kFinderInfoSize = 32;

// The layer's own layout: header + two descriptors (50 bytes), Finder information (32 bytes).
constexpr size_t kOwnFinderInfoOffset = kAppleDoubleHeaderSize + 2 * kAppleDoubleDescriptorSize;
constexpr size_t kOwnResourceForkOffset = kOwnFinderInfoOffset + kFinderInfoSize;
static_assert(kOwnFinderInfoOffset == 50 && kOwnResourceForkOffset == 82);

// Most descriptors a header may have for this layer to read it (sidecars written elsewhere have
// a handful).
constexpr size_t kAppleDoubleMaxEntries = 64;

struct tAppleDoubleEntry {
  uint32_t id;
  uint32_t offset;
  uint32_t length;
};

struct tAppleDoubleHeader {
  uint16_t count;
  tAppleDoubleEntry entries[kAppleDoubleMaxEntries];
};

// Decodes the header from the first size bytes of a sidecar of fileSize bytes. Answers false,
// leaving *header untouched, for a wrong magic or version, a count the bytes do not hold or
// above kAppleDoubleMaxEntries, or an entry whose data do not lie inside the file (beyond the
// descriptors).
bool DecodeAppleDoubleHeader(const uint8_t* data, size_t size, uint64_t fileSize,
                             tAppleDoubleHeader* header);

// Writes the layer's layout (kOwnResourceForkOffset bytes) for a resource fork of forkLength
// bytes and the given Finder information (null: zeros).
void EncodeOwnAppleDouble(uint32_t forkLength, const uint8_t* finderInfo,
                          uint8_t out[kOwnResourceForkOffset]);

// The index of the first entry with id in header, or -1.
int FindAppleDoubleEntry(const tAppleDoubleHeader& header, uint32_t id);
