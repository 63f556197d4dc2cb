// Inbound records are checked against the bytes received before anything reads them: every
// count, length and compacted text must lie within them, else 1007 and the record untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/qvppack.h"

namespace {

// Feeds hand-made wire records to the unpackers together with a received length, and checks that
// the length alone decides whether a record is taken. Each row names a code, a direction, a peer
// version and the few bytes that are not zero; Wire spreads them over a zeroed buffer and Unpack
// picks the unpacker for the direction. The refused rows must give 1007 and leave the record as it
// was, while the accepted ones lie on or inside the same limits. The last two tests cover the
// older block form and the codes that have no layout.
struct Bad {
  const char* what;
  int code;
  bool request;
  // Used for replies only; Unpack does not pass it on for a request.
  int32_t version;
  // The offsets count from the start of the wire record, and numbers of two bytes are written high
  // byte first: {10, 0x03}, {11, 0xE8} is the count 1000.
  std::vector<std::pair<int, uint8_t>> bytes;  // wire bytes that differ from zero
  // The length told to the unpacker, not the size of the buffer. The object data row with count
  // 201 needs 10 + 201 = 211 bytes and is told 210.
  int32_t received;
};

// Each row is refused; the same row with the bytes it announces present is accepted (Good).
const Bad kBad[] = {
    {"control 14 request count 65", 53, true, 2500, {{1, 14}, {9, 65}}, 650},
    {"control 14 request count -1", 53, true, 2500, {{1, 14}, {8, 0xFF}, {9, 0xFF}}, 650},
    {"control 14 request entries past the bytes", 53, true, 2500, {{1, 14}, {9, 3}}, 39},
    {"control 14 request count not received", 53, true, 2500, {{1, 14}}, 9},
    {"control 14 reply count 65", 53, false, 2500, {{3, 14}, {11, 65}}, 652},
    {"control 14 reply count 1000", 53, false, 2500, {{3, 14}, {10, 0x03}, {11, 0xE8}}, 652},
    {"update block count past the bytes", 9, true, 2500, {{3, 6}, {11, 21}}, 32},
    {"update block count negative", 9, true, 2500, {{3, 6}, {10, 0x80}}, 32},
    {"update form field count past the bytes", 9, true, 2500, {{2, 0x05}, {3, 0xDC}, {9, 8}}, 17},
    {"update kind 1 second text past the bytes", 9, true, 2500, {{3, 1}, {22, 5}, {28, 8}}, 36},
    {"update kind 1 first text length not received", 9, true, 2500, {{3, 1}}, 22},
    {"update kind 8 text past the bytes", 9, true, 2500, {{3, 8}, {6, 10}}, 16},
    {"insert count past the bytes", 10, true, 2500, {{3, 6}, {11, 5}}, 16},
    {"insert count of a full-size kind past the bytes", 10, true, 2500, {{3, 20}, {10, 0x01}}, 244},
    {"file insert past the bytes", 10, true, 2500, {{3, 12}, {6, 0x80}, {7, 10}}, 17},
    {"name validation text past the bytes", 30, true, 2500, {{10, 10}}, 20},
    {"chat text past the bytes", 58, true, 2500, {{4, 3}}, 7},
    {"open by name text past the bytes", 63, true, 2500, {{14, 5}}, 19},
    {"open variant length past the bytes", 68, true, 2500, {{1, 7}}, 10},
    {"open variant length negative", 68, true, 2500, {{0, 0xFF}, {1, 0xFE}}, 10},
    {"object data block past the bytes", 8, false, 2500, {{3, 12}, {8, 0x80}, {9, 201}}, 210},
    {"object data block as a request past the bytes", 8, true, 2500, {{3, 12}, {9, 201}}, 210},
    {"object data old block past the bytes", 8, false, 2440, {{3, 12}, {8, 1}, {9, 201}}, 210},
    {"object data form field past the bytes", 8, false, 2500, {{2, 0x04}, {3, 0xD2}, {9, 6}}, 15},
    {"object data block size not received", 8, false, 2500, {{3, 12}}, 9},
    {"listing entry text past the bytes", 8, false, 2500, {{3, 1}, {24, 6}, {31, 18}}, 49},
    {"user record fourth text past the bytes", 8, false, 2500,
     {{3, 11}, {14, 0}, {15, 0}, {16, 0}, {17, 2}}, 19},
    {"directory name past the bytes", 8, false, 2500, {{3, 10}, {11, 20}}, 24},
    {"history text past the bytes", 8, false, 2500, {{3, 21}, {14, 20}}, 27},
    {"chat data text past the bytes", 8, false, 2500, {{3, 22}, {12, 9}}, 18},
    {"short session texts past the bytes", 8, false, 10178, {{3, 26}, {18, 200}}, 117},
    {"extended session numbers past the bytes", 8, false, 10178, {{3, 26}, {15, 1}}, 97},
    {"login reply text past the bytes", 4, false, 2500, {{46, 13}}, 59},
    {"information reply text past the bytes", 19, false, 2500, {{34, 14}}, 48},
    {"name reply long form data past the bytes", 30, false, 2500, {{6, 0x80}, {21, 6}, {24, 3}}, 33},
    {"name reply long form data negative", 59, false, 2500, {{6, 0x80}, {20, 0xFF}, {24, 3}}, 33},
    {"name reply short form text past the bytes", 59, false, 2500, {{9, 13}}, 22},
    {"more than a record", 7, true, 2500, {}, 1057},
    {"a negative length", 7, false, 2500, {}, -1},
};

std::vector<uint8_t> Wire(const Bad& row) {
  // The buffer is longer than the largest received length in the rows, 1057, so the bytes past the
  // stated end exist and are zero. A refusal therefore comes from the length check and not from
  // what lies there.
  std::vector<uint8_t> wire(1100, 0);
  for (auto [at, value] : row.bytes) wire[size_t(at)] = value;
  return wire;
}

int Unpack(const Bad& row, const std::vector<uint8_t>& wire, int32_t received, tReqData* record) {
  return row.request ? UnpackReq(row.code, wire.data(), received, record)
                     : UnpackReply(row.code, wire.data(), received, row.version, record);
}

TEST(QVPInbound, RecordsThatRunPastTheReceivedBytesAreRefused) {
  for (const Bad& row : kBad) {
    SCOPED_TRACE(row.what);
    const std::vector<uint8_t> wire = Wire(row);
    tReqData record;
    // A fill value that no row carries in its bytes, so that even a single copied or zeroed byte
    // shows up.
    std::memset(record.bytes, 0xEE, sizeof record.bytes);
    EXPECT_EQ(1007, Unpack(row, wire, row.received, &record));
    // An assertion rather than an expectation, so a touched record is reported once and not for
    // each of its bytes.
    for (uint8_t byte : record.bytes) ASSERT_EQ(0xEE, byte) << "record touched";
  }
}

// With one more byte than the refused rows announce past (or all of them), the counts fit.
TEST(QVPInbound, TheSameRecordsFitWithTheBytesTheyAnnounce) {
  struct Good {
    const char* what;
    int code;
    bool request;
    int32_t version;
    std::vector<std::pair<int, uint8_t>> bytes;
    int32_t received;
  };
  // The limits come from sums like these. Three entries of control 14 need 10 + 3 * 10 = 40 bytes,
  // and the same count was refused with 39. In update kind 1 the first text has its length at 22
  // and 5 characters, so the second length is at 28; with 7 characters it ends at 36, and with 8
  // it would need 37.
  const Good kGood[] = {
      {"control 14 request count 64", 53, true, 2500, {{1, 14}, {9, 64}}, 650},
      {"control 14 reply count 64", 53, false, 2500, {{3, 14}, {11, 64}}, 652},
      {"control 14 request entries received", 53, true, 2500, {{1, 14}, {9, 3}}, 40},
      {"update block count", 9, true, 2500, {{3, 6}, {11, 20}}, 32},
      {"update kind 1 texts", 9, true, 2500, {{3, 1}, {22, 5}, {28, 7}}, 36},
      {"open variant length", 68, true, 2500, {{1, 6}}, 10},
      {"object data last block", 8, false, 2500, {{3, 12}, {8, 0x80}, {9, 200}}, 210},
      {"object data old last block", 8, false, 2440, {{3, 12}, {8, 1}, {9, 200}}, 210},
      {"name reply long form", 30, false, 2500, {{6, 0x80}, {21, 5}, {24, 3}}, 33},
      // A fixed-size record shorter than its size reads as zeros after the bytes received.
      {"short open request", 7, true, 2500, {{1, 9}}, 2},
      {"a whole record", 7, true, 2500, {}, 1056},
  };
  for (const Good& row : kGood) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> wire(1100, 0);
    for (auto [at, value] : row.bytes) wire[size_t(at)] = value;
    tReqData record;
    // Only the result is checked here; the contents of unpacked records are compared elsewhere.
    const int error = row.request ? UnpackReq(row.code, wire.data(), row.received, &record)
                                  : UnpackReply(row.code, wire.data(), row.received, row.version, &record);
    EXPECT_EQ(0, error);
  }
}

// The old-form block from a server of 2440 or older: byte 8 the last-block flag, byte 9 the
// count, rebuilt into the current dataSize.
TEST(QVPInbound, OldBlocksAreRebuilt) {
  // Ten bytes of header and a full block of 200, so the count of 200 fits exactly.
  uint8_t wire[10 + 200] = {};
  wire[3] = 12;
  wire[8] = 7;  // non-zero: the last block
  wire[9] = 200;
  tReplyData record;
  ASSERT_EQ(0, UnpackReply(8, wire, sizeof wire, 2440, &record));
  // The flag byte was 7, yet only the top bit is set: any value but zero means the last block, and
  // the count keeps the low bits.
  EXPECT_EQ(0x8000 + 200, record.U16(8));
  wire[8] = 0;
  ASSERT_EQ(0, UnpackReply(8, wire, sizeof wire, 2399, &record));
  EXPECT_EQ(200, record.U16(8));
  // From 2441 on the word is big-endian.
  wire[8] = 0x80;
  // The two bytes now form one word, 0x80C8, which is 0x8000 + 200.
  wire[9] = 200;
  ASSERT_EQ(0, UnpackReply(8, wire, sizeof wire, 2441, &record));
  EXPECT_EQ(0x8000 + 200, record.U16(8));
}

// Codes beyond the table are copied as they came, for the dispatcher to refuse.
TEST(QVPInbound, UnknownCodesAreCopied) {
  const uint8_t wire[4] = {1, 2, 3, 4};
  tReqData record;
  ASSERT_EQ(0, UnpackReq(100, wire, 4, &record));
  // The bytes 1, 2 read as a host word give 0x0201 on a little-endian machine; a converted number
  // would have been 0x0102.
  EXPECT_EQ(0x0201, record.U16(0));
  ASSERT_EQ(0, UnpackReply(127, wire, 4, 2500, &record));
  EXPECT_EQ(0x0403, record.U16(2));
  uint8_t packed[kQVPRecordSize];
  // Starts at -1 so that the 0 expected below must have been written by PackReq.
  int32_t length = -1;
  PackReq(69, record, packed, &length);
  EXPECT_EQ(0, length);
}

}  // namespace
