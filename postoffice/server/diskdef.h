// Disk-definition tables: converting a stored record to its in-memory structure and back, field
// by field.
//
// A table (tDiskDefList) is an array of rows ended by a row of kind -1. Each row says where a
// field lies in the stored record (offset, width), where it lies in the structure (offset,
// width) and what it is: raw bytes (0), a signed number (1) or an unsigned number (2). Numbers
// are widened (2 to 4 bytes, sign- or zero-extended) or narrowed (4 to 2 bytes, the low 16 bits)
// between the two sides and byte-reversed on request. A row whose field does not fit the bytes
// available on either side is skipped, so a shorter record of an older version still reads (the
// fields beyond its end keep what the structure held) and a newer structure still writes.
#pragma once

#include <cstddef>
#include <cstdint>

class CFile;

struct tDiskDef {
  int32_t diskOffset;
  int32_t diskWidth;
  int32_t structOffset;
  int32_t structWidth;
  int32_t kind;  // kDiskDefRaw, kDiskDefSigned, kDiskDefUnsigned; kDiskDefEnd ends the table
};
using tDiskDefList = const tDiskDef*;

constexpr int32_t kDiskDefRaw = 0;
constexpr int32_t kDiskDefSigned = 1;
constexpr int32_t kDiskDefUnsigned = 2;
constexpr int32_t kDiskDefEnd = -1;
constexpr tDiskDef kDiskDefEndRow = {0, 0, 0, 0, kDiskDefEnd};

// The byte-reversal flag the post office's readers and writers pass: always 0 (records are
// stored little-endian, the machine's own order).
extern int32_t gFlipPO;

// Side selectors: 0 the stored record (words 0 and 1 of a row), 1 the structure (words 2 and 3).
// Answers 1, or 0 when a numeric row has widths it cannot convert (the message is printed on the
// console; the rows before it are already converted).
int32_t TranslateDiskDef(int32_t sourceLength, const void* source, int32_t destLength, void* dest,
                         tDiskDefList table, int32_t sourceSide, int32_t destSide,
                         int32_t reverseSource, int32_t reverseDest);
int32_t DiskDefToStruct(int32_t storedLength, const void* stored, int32_t structLength,
                        void* structure, tDiskDefList table, int32_t reverse);
int32_t StructToDiskDef(int32_t structLength, const void* structure, int32_t storedLength,
                        void* stored, tDiskDefList table, int32_t reverse);

// Read storedLength bytes at the file's position into buffer and convert what was read (a short
// record converts as far as it goes); answer the read's error, 4125 when the conversion fails.
int32_t ReadDiskDef(CFile* file, int32_t structLength, void* structure, int32_t storedLength,
                    void* buffer, tDiskDefList table, int32_t reverse);
// Convert into buffer (not cleared first) and write storedLength bytes; 4125 (nothing written)
// when the conversion fails, else the write's result.
int32_t WriteDiskDef(CFile* file, int32_t structLength, const void* structure,
                     int32_t storedLength, void* buffer, tDiskDefList table, int32_t reverse);
// count records in a row; the structure pointer advances by structLength. The first error stops.
int32_t ReadDiskDefArray(CFile* file, int32_t count, int32_t structLength, void* structures,
                         int32_t storedLength, void* buffer, tDiskDefList table, int32_t reverse);
int32_t WriteDiskDefArray(CFile* file, int32_t count, int32_t structLength,
                          const void* structures, int32_t storedLength, void* buffer,
                          tDiskDefList table, int32_t reverse);

// ---- Tables of the program ----

// The 14-byte record of the SysID table: signed 16-bit at 0, signed 32-bit at 2 and at 6.
struct tSysIDRec {
  int16_t kind;
  int32_t first;
  int32_t second;
};
constexpr int32_t kSysIDRecStoredSize = 14;
extern const tDiskDef SysIDRecTemplate[];

// The user profile record: 940 bytes, stored and in-memory offsets identical (the fields are
// named by the profile module); the table converts its numbers and cuts it by transfer size.
constexpr int32_t kUserProfileSize = 940;
struct tUserProfile {
  uint8_t bytes[kUserProfileSize];
};
extern const tDiskDef UserProfileTemplate[];

// One record of a user profile's unread table: 234 bytes stored.
struct tURConfRec {
  uint8_t head[8];
  uint16_t count;
  uint32_t first;
  uint32_t second;
  uint8_t reserved[54];
  uint8_t bits[224];
};
constexpr int32_t kURConfRecStoredSize = 234;
extern const tDiskDef URConfRecTemplate[];
