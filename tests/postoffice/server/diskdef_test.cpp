/*
 * Checks the table-driven conversion between stored records and structures in memory. A table is a
 * list of tDiskDef rows, closed by kDiskDefEndRow, and the same table serves both directions. The
 * first tests work on plain buffers; the DiskDefFile test adds the calls that read and write
 * records through a CFile. A rule tested throughout is that a record may be shorter than its
 * table: fields that do not fit in it keep what the structure held before.
 */
#include "postoffice/server/diskdef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"
#include "potest.h"

namespace {

struct WidthCase {
  const char* name;
  // The row's values are the stored offset, stored width, structure offset, structure width and
  // kind.
  tDiskDef row;
  std::string stored;  // the stored bytes
  // Nonzero when the stored bytes are in the opposite order. They are turned before widening: 12
  // 34 becomes 34 12, then 34 12 00 00.
  int32_t reverse;
  std::string expected;  // the structure's bytes after the conversion (8 bytes, pre-filled 0xEE)
};

TEST(DiskDef, ConvertsNumbersBetweenWidths) {
  // Signed widening repeats the sign, so FF FF becomes FF FF FF FF, while unsigned fills with
  // zeros. Narrowing keeps the low bytes: 65537 is stored as 01 00 01 00 and becomes 01 00, which
  // is 1. Raw fields are padded with zeros or cut.
  const WidthCase cases[] = {
      {"signed widen", {0, 2, 0, 4, kDiskDefSigned}, "\xFF\xFF", 0, std::string("\xFF\xFF\xFF\xFF\xEE\xEE\xEE\xEE", 8)},
      {"unsigned widen", {0, 2, 0, 4, kDiskDefUnsigned}, "\xFF\xFF", 0, std::string("\xFF\xFF\x00\x00\xEE\xEE\xEE\xEE", 8)},
      {"narrow 65537", {0, 4, 0, 2, kDiskDefSigned}, std::string("\x01\x00\x01\x00", 4), 0, std::string("\x01\x00\xEE\xEE\xEE\xEE\xEE\xEE", 8)},
      {"reverse equal", {0, 4, 0, 4, kDiskDefUnsigned}, "\x11\x22\x33\x44", 1, std::string("\x44\x33\x22\x11\xEE\xEE\xEE\xEE", 8)},
      {"reverse widen", {0, 2, 0, 4, kDiskDefUnsigned}, "\x12\x34", 1, std::string("\x34\x12\x00\x00\xEE\xEE\xEE\xEE", 8)},
      {"raw wider", {0, 2, 0, 6, kDiskDefRaw}, "ab", 0, std::string("ab\x00\x00\x00\x00\xEE\xEE", 8)},
      {"raw narrower", {0, 4, 0, 2, kDiskDefRaw}, "abcd", 0, std::string("ab\xEE\xEE\xEE\xEE\xEE\xEE", 8)},
      {"beyond the record", {2, 2, 0, 2, kDiskDefSigned}, "ab", 0, std::string(8, '\xEE')},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.name);
    const tDiskDef table[] = {c.row, kDiskDefEndRow};
    uint8_t structure[8];
    // The 0xEE filling shows which bytes the conversion wrote and which it left alone.
    std::memset(structure, 0xEE, sizeof structure);
    // The result is 1 for the row beyond the record too: a skipped field is not a failure.
    ASSERT_EQ(DiskDefToStruct(int32_t(c.stored.size()), c.stored.data(), 8, structure, table,
                              c.reverse),
              1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(structure), 8), c.expected);
  }
}

TEST(DiskDef, WritesBackWhatItRead) {
  const tSysIDRec record = {-2, -70000, 123456};
  uint8_t stored[kSysIDRecStoredSize] = {};
  ASSERT_EQ(StructToDiskDef(sizeof record, &record, sizeof stored, stored, SysIDRecTemplate, 0), 1);
  // Low byte first: -70000 is 0xFFFEEE90, stored as 90 EE FE FF, and 123456 is 0x1E240, stored as
  // 40 E2 01 00. The kind takes two bytes, so the next field starts at offset 2 with no padding.
  const uint8_t expected[kSysIDRecStoredSize] = {0xFE, 0xFF, 0x90, 0xEE, 0xFE, 0xFF,
                                                 0x40, 0xE2, 0x01, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(stored, expected, sizeof stored), 0);
  tSysIDRec back = {};
  ASSERT_EQ(DiskDefToStruct(sizeof stored, stored, sizeof back, &back, SysIDRecTemplate, 0), 1);
  EXPECT_EQ(back.kind, -2);
  EXPECT_EQ(back.first, -70000);
  EXPECT_EQ(back.second, 123456);
}

class DiskDefFile : public PostOfficeTest {};

TEST_F(DiskDefFile, ImpossibleWidthFailsWithMessageAndWritesNothing) {
  // This table has a 3-byte field in the structure, the next one a 3-byte field in the record.
  // Each side has its own message.
  const tDiskDef table[] = {{0, 2, 0, 3, kDiskDefSigned}, kDiskDefEndRow};
  const tDiskDef odd[] = {{0, 3, 0, 4, kDiskDefSigned}, kDiskDefEndRow};
  uint8_t structure[4] = {};
  uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(DiskDefToStruct(2, buffer, 4, structure, table, 0), 0);
  EXPECT_NE(console_.find("DiskDefToStruct: Could not convert short int to 3-byte field.\n"),
            std::string::npos);
  EXPECT_EQ(DiskDefToStruct(3, buffer, 4, structure, odd, 0), 0);
  EXPECT_NE(console_.find("DiskDefToStruct: Could not convert 3-byte numeric field.\n"),
            std::string::npos);

  home_.Write("rec", "");
  CFile* file = FileAt("rec");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Open(fsReadWrite, fsShareNone), 0);
  // The table is refused before anything reaches the file; the size check at the end of the test
  // would show stray bytes.
  EXPECT_EQ(WriteDiskDef(file, 4, structure, 2, buffer, table, 0), fsErrBadArgs);
  // An array of two records, then a short one: the fields beyond the short record's end stay.
  const tSysIDRec records[2] = {{1, 2, 3}, {4, 5, 6}};
  uint8_t stored[kSysIDRecStoredSize] = {};
  ASSERT_EQ(WriteDiskDefArray(file, 2, sizeof(tSysIDRec), records, sizeof stored, stored,
                              SysIDRecTemplate, 0),
            0);
  const uint8_t shortRecord[4] = {9, 0, 7, 0};
  ASSERT_EQ(file->Write(shortRecord, 4), 0);
  // The writes left the position at the end, so reading needs a rewind.
  ASSERT_EQ(file->Seek(0, fsFromStart), 0);
  // The third element starts at -1 so that a kept field differs from one set to zero.
  tSysIDRec back[3] = {{0, 0, 0}, {0, 0, 0}, {-1, -1, -1}};
  ASSERT_EQ(ReadDiskDefArray(file, 2, sizeof(tSysIDRec), back, sizeof stored, stored,
                             SysIDRecTemplate, 0),
            0);
  // The last field of the second record is right only if both record sizes were stepped over
  // correctly.
  EXPECT_EQ(back[1].second, 6);
  // The short read reports the end of the file but still converts what arrived. Bytes 9 0 give
  // kind 9; the next field needs bytes 2 to 5, and just 2 and 3 exist, so the 7 is not used.
  EXPECT_EQ(ReadDiskDef(file, sizeof(tSysIDRec), &back[2], sizeof stored, stored,
                        SysIDRecTemplate, 0),
            fsErrEOF);
  EXPECT_EQ(back[2].kind, 9);
  EXPECT_EQ(back[2].first, -1);  // beyond the short record's end: kept
  file->Close(1);
  CRoot::DisposeObject(file);
  EXPECT_EQ(home_.Read("rec").size(), size_t(2 * kSysIDRecStoredSize + 4));
}

}  // namespace

namespace {

TEST(DiskDef, ShortUserProfileKeepsTheFieldsBeyondItsEnd) {
  int32_t end = 0;
  // Walks to the end row, checking that each field starts at or after the end of the one before
  // and has the same offset on both sides. Gaps are allowed.
  for (const tDiskDef* row = UserProfileTemplate; row->kind != kDiskDefEnd; ++row) {
    SCOPED_TRACE(row->diskOffset);
    EXPECT_GE(row->diskOffset, end);  // in order, no overlap
    EXPECT_EQ(row->diskOffset, row->structOffset);
    end = row->diskOffset + row->diskWidth;
  }
  EXPECT_EQ(end, kUserProfileSize);
  uint8_t stored[kUserProfileSize];
  // Since 13 is odd, the pattern repeats only after 256 bytes, so a field copied from a nearby
  // wrong offset is noticed.
  for (int i = 0; i < kUserProfileSize; ++i) stored[i] = uint8_t(i * 13 + 1);
  tUserProfile profile;
  std::memset(profile.bytes, 0xEE, sizeof profile.bytes);
  // Just 938 bytes are offered, so bytes 938 and 939 must keep their filling while the field at
  // 902 is converted.
  ASSERT_EQ(DiskDefToStruct(938, stored, sizeof profile, &profile, UserProfileTemplate, 0), 1);
  EXPECT_EQ(profile.bytes[938], 0xEE);
  EXPECT_EQ(profile.bytes[939], 0xEE);
  EXPECT_EQ(std::memcmp(profile.bytes + 902, stored + 902, 2), 0);
  EXPECT_EQ(profile.bytes[540], 0xEE);  // no field there
}

}  // namespace
