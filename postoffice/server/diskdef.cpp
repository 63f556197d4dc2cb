/*
 * Converts records between their stored layout and the struct in memory, driven by tables with one
 * row per field. A row gives the offset and width on both sides and a kind; TranslateDiskDef walks
 * the rows up to the end row, in either direction. DiskDefToStruct and StructToDiskDef fix the
 * direction, ReadDiskDef and WriteDiskDef add the file access through a caller's buffer, and the
 * array forms repeat that for consecutive structs. The converters answer 1 for success and 0 for
 * failure, whereas the file routines answer 0 for success or an error code.
 */
#include "postoffice/server/diskdef.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"
#include "base/format/zqprintf.h"

int32_t gFlipPO = 0;

namespace {

// Swaps the byte order of a 2-byte or 4-byte field in place; a field of another width stays as it
// is.
void Reverse(uint8_t* p, int32_t width) {
  if (width == 2) {
    std::swap(p[0], p[1]);
  } else if (width == 4) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
}

// The four helpers from here on put the low byte first by shifting, so they depend neither on the
// machine's byte order nor on alignment. The bytes 34 12 give 0x1234.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Side 0 means the stored layout, any other value the struct. The answer is 0 when a number row
// has widths that cannot be converted; the fields of the rows before it are already in dest by
// then.
int32_t TranslateDiskDef(int32_t sourceLength, const void* source, int32_t destLength, void* dest,
                         tDiskDefList table, int32_t sourceSide, int32_t destSide,
                         int32_t reverseSource, int32_t reverseDest) {
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(dest);
  for (const tDiskDef* row = table; row->kind != kDiskDefEnd; ++row) {
    const int32_t srcOffset = sourceSide == 0 ? row->diskOffset : row->structOffset;
    const int32_t srcWidth = sourceSide == 0 ? row->diskWidth : row->structWidth;
    const int32_t dstOffset = destSide == 0 ? row->diskOffset : row->structOffset;
    const int32_t dstWidth = destSide == 0 ? row->diskWidth : row->structWidth;
    // A row that does not fit on both sides is skipped, and its destination field keeps its old
    // content. With 5 stored bytes, SysIDRecTemplate converts the row at 0 (0 + 2 = 2) and skips
    // those at 2 (2 + 4 = 6) and at 6. The sum is taken in 64 bits so that it cannot overflow.
    if (int64_t(srcOffset) + srcWidth > sourceLength || int64_t(dstOffset) + dstWidth > destLength)
      continue;
    const uint8_t* from = src + srcOffset;
    uint8_t* to = dst + dstOffset;
    // Any other kind is plain bytes: copied from the front, cut for a shorter destination, filled
    // up with zeros for a longer one, and not reversed.
    if (row->kind != kDiskDefSigned && row->kind != kDiskDefUnsigned) {
      if (dstWidth > srcWidth) {
        std::memset(to, 0, size_t(dstWidth));
        std::memcpy(to, from, size_t(srcWidth));
      } else {
        std::memcpy(to, from, size_t(dstWidth));
      }
      continue;
    }
    if (srcWidth == dstWidth) {
      std::memmove(to, from, size_t(dstWidth));
      // One reversal serves either flag, since the two wrappers below set at most one of them.
      if (reverseSource != 0 || reverseDest != 0) Reverse(to, dstWidth);
    } else if (srcWidth == 2) {
      if (dstWidth != 4) {
        ZQprintf("DiskDefToStruct: Could not convert short int to %lu-byte field.\n",
                 (unsigned long)dstWidth);
        return 0;
      }
      // The reversal works on a copy, because the source is const and has to keep its own order.
      uint8_t bytes[2] = {from[0], from[1]};
      if (reverseSource != 0) Reverse(bytes, 2);
      const uint16_t value = Get16(bytes);
      // The kind decides the upper half: the bytes FE FF become -2 (FE FF FF FF) when signed and
      // 65534 (FE FF 00 00) when unsigned.
      Put32(to, row->kind == kDiskDefSigned ? uint32_t(int32_t(int16_t(value))) : uint32_t(value));
      if (reverseDest != 0) Reverse(to, 4);
    } else if (srcWidth == 4) {
      if (dstWidth != 2) {
        ZQprintf("DiskDefToStruct: Could not convert long int to %lu-byte field.\n",
                 (unsigned long)dstWidth);
        return 0;
      }
      uint8_t bytes[4] = {from[0], from[1], from[2], from[3]};
      if (reverseSource != 0) Reverse(bytes, 4);
      // Keeps the low 16 bits for both kinds, so the value has to fit the narrower field: -2 stays
      // -2, but 70000 becomes 4464.
      Put16(to, uint16_t(Get32(bytes)));
      if (reverseDest != 0) Reverse(to, 2);
    } else {
      // Numbers of other widths pass only when both sides are equally wide, which the first branch
      // has handled.
      ZQprintf("DiskDefToStruct: Could not convert %lu-byte numeric field.\n",
               (unsigned long)srcWidth);
      return 0;
    }
  }
  return 1;
}

int32_t DiskDefToStruct(int32_t storedLength, const void* stored, int32_t structLength,
                        void* structure, tDiskDefList table, int32_t reverse) {
  // The reverse flag describes the stored side, which is the source here; StructToDiskDef passes
  // it for the destination instead.
  return TranslateDiskDef(storedLength, stored, structLength, structure, table, 0, 1, reverse, 0);
}

int32_t StructToDiskDef(int32_t structLength, const void* structure, int32_t storedLength,
                        void* stored, tDiskDefList table, int32_t reverse) {
  return TranslateDiskDef(structLength, structure, storedLength, stored, table, 1, 0, 0, reverse);
}

int32_t ReadDiskDef(CFile* file, int32_t structLength, void* structure, int32_t storedLength,
                    void* buffer, tDiskDefList table, int32_t reverse) {
  int32_t length = storedLength;
  const int32_t error = file->Read(buffer, &length);
  // A short record (end of data) converts as far as it goes; the fields beyond keep their values.
  if (error != 0 && error != fsErrEOF) return error;
  // The length read becomes the bound for the rows, so it has to lie within the buffer before the
  // conversion uses it.
  if (length < 0 || length > storedLength) return fsErrBadArgs;
  if (DiskDefToStruct(length, buffer, structLength, structure, table, reverse) == 0)
    return fsErrBadArgs;
  // This is still fsErrEOF when the read met the end of data, so the caller can tell that the
  // struct may be filled only in part.
  return error;
}

int32_t WriteDiskDef(CFile* file, int32_t structLength, const void* structure,
                     int32_t storedLength, void* buffer, tDiskDefList table, int32_t reverse) {
  // The conversion comes first, so that its failure leaves the file untouched. Bytes of the buffer
  // that no row covers are written as the caller left them, so the caller has to set them
  // beforehand.
  if (StructToDiskDef(structLength, structure, storedLength, buffer, table, reverse) == 0)
    return fsErrBadArgs;
  return file->Write(buffer, storedLength);
}

int32_t ReadDiskDefArray(CFile* file, int32_t count, int32_t structLength, void* structures,
                         int32_t storedLength, void* buffer, tDiskDefList table, int32_t reverse) {
  // The structs lie structLength bytes apart, while the one buffer is used again for each record.
  auto* at = static_cast<uint8_t*>(structures);
  for (int32_t i = 0; i < count; ++i, at += structLength) {
    const int32_t error =
        ReadDiskDef(file, structLength, at, storedLength, buffer, table, reverse);
    // The end of data stops the loop as well: the structs after this one are not touched, and
    // those before it stay converted.
    if (error != 0) return error;
  }
  return 0;
}

int32_t WriteDiskDefArray(CFile* file, int32_t count, int32_t structLength,
                          const void* structures, int32_t storedLength, void* buffer,
                          tDiskDefList table, int32_t reverse) {
  const auto* at = static_cast<const uint8_t*>(structures);
  for (int32_t i = 0; i < count; ++i, at += structLength) {
    const int32_t error =
        WriteDiskDef(file, structLength, at, storedLength, buffer, table, reverse);
    // Records written before the failure stay in the file; the answer does not say how many there
    // are.
    if (error != 0) return error;
  }
  return 0;
}

// The stored form is 10 bytes without gaps: 2 + 4 + 4. The struct offsets come from offsetof,
// because padding may move the 4-byte fields away from 2 and 6.
const tDiskDef SysIDRecTemplate[] = {
    {0, 2, int32_t(offsetof(tSysIDRec, kind)), 2, kDiskDefSigned},
    {2, 4, int32_t(offsetof(tSysIDRec, first)), 4, kDiskDefSigned},
    {6, 4, int32_t(offsetof(tSysIDRec, second)), 4, kDiskDefSigned},
    kDiskDefEndRow,
};

// The stored form has 234 bytes: three numbers in the first 10, then 224 raw bytes, which are
// copied unchanged even when the numbers are reversed.
const tDiskDef URConfRecTemplate[] = {
    {0, 2, int32_t(offsetof(tURConfRec, count)), 2, kDiskDefUnsigned},
    {2, 4, int32_t(offsetof(tURConfRec, first)), 4, kDiskDefUnsigned},
    {6, 4, int32_t(offsetof(tURConfRec, second)), 4, kDiskDefUnsigned},
    {10, 224, int32_t(offsetof(tURConfRec, bits)), 224, kDiskDefRaw},
    kDiskDefEndRow,
};

// The user profile's fields, in offset order (ranges not listed carry no data).
const tDiskDef UserProfileTemplate[] = {
    {0, 4, 0, 4, kDiskDefRaw},
    {4, 2, 4, 2, kDiskDefSigned},
    {6, 4, 6, 4, kDiskDefSigned},
    {10, 4, 10, 4, kDiskDefUnsigned},
    {14, 4, 14, 4, kDiskDefSigned},
    {18, 80, 18, 80, kDiskDefRaw},
    {98, 80, 98, 80, kDiskDefRaw},
    {178, 2, 178, 2, kDiskDefUnsigned},
    {180, 2, 180, 2, kDiskDefSigned},
    {182, 4, 182, 4, kDiskDefSigned},
    {186, 2, 186, 2, kDiskDefSigned},
    {188, 4, 188, 4, kDiskDefSigned},
    {192, 4, 192, 4, kDiskDefUnsigned},
    {196, 4, 196, 4, kDiskDefUnsigned},
    {200, 4, 200, 4, kDiskDefUnsigned},
    {204, 4, 204, 4, kDiskDefUnsigned},
    {208, 250, 208, 250, kDiskDefRaw},
    {458, 80, 458, 80, kDiskDefRaw},
    {538, 2, 538, 2, kDiskDefRaw},
    {556, 1, 556, 1, kDiskDefRaw},
    {557, 1, 557, 1, kDiskDefRaw},
    {558, 1, 558, 1, kDiskDefRaw},
    {559, 1, 559, 1, kDiskDefRaw},
    {560, 1, 560, 1, kDiskDefRaw},
    {561, 1, 561, 1, kDiskDefRaw},
    {562, 1, 562, 1, kDiskDefRaw},
    {563, 1, 563, 1, kDiskDefRaw},
    {564, 1, 564, 1, kDiskDefRaw},
    {566, 2, 566, 2, kDiskDefSigned},
    {568, 2, 568, 2, kDiskDefSigned},
    {570, 2, 570, 2, kDiskDefSigned},
    {572, 2, 572, 2, kDiskDefSigned},
    {574, 2, 574, 2, kDiskDefSigned},
    {576, 2, 576, 2, kDiskDefSigned},
    {578, 13, 578, 13, kDiskDefRaw},
    {591, 1, 591, 1, kDiskDefRaw},
    {608, 13, 608, 13, kDiskDefRaw},
    {622, 1, 622, 1, kDiskDefRaw},
    {623, 1, 623, 1, kDiskDefRaw},
    {624, 1, 624, 1, kDiskDefRaw},
    {625, 1, 625, 1, kDiskDefRaw},
    {626, 4, 626, 4, kDiskDefUnsigned},
    {630, 4, 630, 4, kDiskDefUnsigned},
    {634, 4, 634, 4, kDiskDefUnsigned},
    {638, 2, 638, 2, kDiskDefSigned},
    {640, 4, 640, 4, kDiskDefUnsigned},
    {644, 2, 644, 2, kDiskDefSigned},
    {646, 102, 646, 102, kDiskDefRaw},
    {816, 32, 816, 32, kDiskDefRaw},
    {848, 4, 848, 4, kDiskDefUnsigned},
    {852, 4, 852, 4, kDiskDefRaw},
    {856, 2, 856, 2, kDiskDefSigned},
    {858, 4, 858, 4, kDiskDefUnsigned},
    {862, 4, 862, 4, kDiskDefUnsigned},
    {866, 4, 866, 4, kDiskDefSigned},
    {870, 4, 870, 4, kDiskDefRaw},
    {874, 4, 874, 4, kDiskDefUnsigned},
    {878, 4, 878, 4, kDiskDefRaw},
    {882, 4, 882, 4, kDiskDefRaw},
    {886, 4, 886, 4, kDiskDefUnsigned},
    {892, 2, 892, 2, kDiskDefSigned},
    {894, 2, 894, 2, kDiskDefSigned},
    {896, 2, 896, 2, kDiskDefSigned},
    {898, 2, 898, 2, kDiskDefSigned},
    {900, 2, 900, 2, kDiskDefSigned},
    {902, 2, 902, 2, kDiskDefSigned},
    {938, 2, 938, 2, kDiskDefSigned},
    kDiskDefEndRow,
};
