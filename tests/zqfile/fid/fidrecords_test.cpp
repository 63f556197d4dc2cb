/*
 * Checks the on-disk layout of the registry's records: master header, master volume, folder-file
 * header and folder record. Structs are encoded into byte buffers and compared with literal
 * strings, so a mistake shared by an encoder and its decoder still shows. The buffers are then
 * decoded back, and altered bytes must be refused with fsErrBadData. The tests work purely in
 * memory and share only the expected master header and a byte-to-string helper.
 */
#include "zqfile/fid/fidrecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zqfile/file/zqfileerrors.h"

namespace {

// Takes an explicit length because the records hold zero bytes, at which a plain C string would
// stop.
std::string B(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Hand-written bytes, from the format tables.
const std::string kMHdrBytes = std::string("MHdr\0\0\0\0\x01\0\x01\0\x20\0\x00\x01\x01\x80", 18) +
                               std::string(14, '\0');

}  // namespace

TEST(FidRecords, MasterHeaderBytes) {
  tMHdr h;
  h.lastVID = int16_t(0x8001);
  uint8_t out[kMHdrSize];
  EncodeMHdr(h, out);
  EXPECT_EQ(B(out, kMHdrSize), kMHdrBytes);
  tMHdr back;
  ASSERT_EQ(DecodeMHdr(out, &back), 0);
  EXPECT_EQ(back.lastVID, int16_t(0x8001));
  EXPECT_EQ(back.version, 1);
}

TEST(FidRecords, MasterHeaderRefusals) {
  struct Row {
    size_t at;
    char byte;
  } rows[] = {{0, 'X'}, {4, 1}, {7, 1}, {12, 0x21}, {14, 1}, {15, 2}};
  // Each row damages one byte of a valid header; byte 15 set to 2, for example, turns the
  // little-endian 0x0100 at offset 14 into 0x0200.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at);
    std::string bytes = kMHdrBytes;
    bytes[row.at] = row.byte;
    tMHdr h;
    h.lastVID = 5;
    EXPECT_EQ(DecodeMHdr(reinterpret_cast<const uint8_t*>(bytes.data()), &h), fsErrBadData);
    EXPECT_EQ(h.lastVID, 5);  // untouched
  }
}

TEST(FidRecords, MasterVolumeRecord) {
  tMVol r;
  r.vid = int16_t(0x8002);
  r.drive = 3;
  r.refID = 0x01020304;
  r.serial = 0xA0B0C0D0;
  std::memset(r.label, 'L', sizeof r.label);  // no terminator: cut to 31
  std::strcpy(r.mapping, "[C:\\]");
  uint8_t out[kMVolSize];
  EncodeMVol(r, out);
  // Numbers are stored low byte first, so serial 0xA0B0C0D0 becomes D0 C0 B0 A0.
  EXPECT_EQ(B(out, 20), std::string("MVol\x02\x80\x03\0\x04\x03\x02\x01\xD0\xC0\xB0\xA0\0\0\0\0", 20));
  EXPECT_EQ(B(out + 20, 32), std::string(31, 'L') + std::string(1, '\0'));
  EXPECT_EQ(B(out + 52, 6), std::string("[C:\\]\0", 6));
  for (size_t i = 224; i < kMVolSize; ++i) EXPECT_EQ(out[i], 0) << i;
  // A stored field without a NUL is cut when read.
  std::memset(out + 52, 'M', kMVolMappingField);
  tMVol back;
  ASSERT_EQ(DecodeMVol(out, &back), 0);
  // One byte of the field goes to the terminator, so 171 characters survive.
  EXPECT_EQ(std::string(back.mapping), std::string(171, 'M'));
  EXPECT_EQ(std::string(back.label), std::string(31, 'L'));
  out[0] = 'm';
  EXPECT_EQ(DecodeMVol(out, &back), fsErrBadData);
}

TEST(FidRecords, FolderFileHeaders) {
  tVHdr h;
  h.vid = int16_t(0x8001);
  h.flags = kVHdrSorted;
  h.refID = 0x11223344;
  h.lastDID = 0xD123;
  h.count = 0x10002;
  uint8_t out[kVHdrSize];
  EncodeVHdr(h, out);
  EXPECT_EQ(B(out, kVHdrSize),
            std::string("VHd2\0\0\0\0\x20\0\x40\0\x01\x80\x01\0\x44\x33\x22\x11\x23\xD1\0\0\0\0\0\0"
                        "\x02\0\x01\0",
                        32));
  // The older form: 16-bit count at 24, no flags.
  const std::string old("VHdr\0\0\0\0\0\0\x40\0\x01\x80\x07\x07\x44\x33\x22\x11\x23\xD1\0\0\x05\x01\0\0"
                        "\x09\x09\x09\x09",
                        32);
  tVHdr back;
  int32_t converted = 0;
  ASSERT_EQ(DecodeVHdr(reinterpret_cast<const uint8_t*>(old.data()), &back, &converted), 0);
  // The caller learns of the older form only through this flag. The 07 07 at offset 14 and the 09
  // bytes at 28 are ignored, and the stored header size of 0 is answered as 32.
  EXPECT_EQ(converted, 1);
  EXPECT_EQ(back.count, 0x105u);
  EXPECT_EQ(back.flags, 0);
  EXPECT_EQ(back.headerSize, 32);
  EXPECT_EQ(back.lastDID, 0xD123);

  struct Row {
    size_t at;
    char byte;
  } bad[] = {{0, 'X'}, {5, 1}, {8, 0x1F}, {10, 0x3F}};
  for (const Row& row : bad) {
    SCOPED_TRACE(row.at);
    std::string bytes = B(out, kVHdrSize);
    bytes[row.at] = row.byte;
    if (row.at == 10) bytes[11] = 0;
    EXPECT_EQ(DecodeVHdr(reinterpret_cast<const uint8_t*>(bytes.data()), &back, &converted),
              fsErrBadData);
  }
}

TEST(FidRecords, FolderRecords) {
  tVDir r;
  r.id = 0xD001;
  r.parentID = kVDirPostOffice;  // any value
  std::strcpy(r.name, "Users");
  r.flags = kVDirDeleted | kVDirPostOffice;
  uint8_t out[kVDirSize];
  EncodeVDir(r, out);
  EXPECT_EQ(B(out, 16), std::string("VDir\x01\xD0\0\0\x20\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(B(out + 16, 6), std::string("Users\0", 6));
  EXPECT_EQ(B(out + 48, 16), std::string("\x21\0\0\0", 4) + std::string(12, '\0'));
  EXPECT_FALSE(IsNullVDir(out));
  uint8_t zero[kVDirSize] = {};
  EXPECT_TRUE(IsNullVDir(zero));
  tVDir back;
  // An all-zero slot is recognised by IsNullVDir but is no record to the decoder, since it lacks
  // the VDir tag.
  EXPECT_EQ(DecodeVDir(zero, &back), fsErrBadData);
  ASSERT_EQ(DecodeVDir(out, &back), 0);
  EXPECT_STREQ(back.name, "Users");
  // 0x01 for deleted plus 0x20 for post office: a deleted record still decodes, so callers must
  // test the flag themselves.
  EXPECT_EQ(back.flags, 0x21u);
}
