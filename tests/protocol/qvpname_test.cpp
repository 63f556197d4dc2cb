// Name records inside object data.
#include "protocol/qvpname.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Packs name records to bytes and reads them back, comparing the bytes with a layout written out
// by hand. Names travel as a length byte followed by the characters, and Text builds that form.
// The flag bit 0x0100 decides the shape: with it, identity fields stand before the name and extra
// data after it; without it, the name follows the two flag bytes directly. Both readers return the
// position after the record, or null when it runs past the end they were given.
std::vector<uint8_t> Text(const std::string& text) {
  std::vector<uint8_t> bytes{uint8_t(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

TEST(QVPName, WithIdentityFieldsAndExtraData) {
  tQVNameInfo info;
  info.flags = 0x2105;  // attribute 0x05, flags 0x21: identity fields
  std::memcpy(info.firstID, "\x01\x02\x03\x04", 4);
  info.secondID = 0x0A0B0C0D;
  info.extraLength = 3;
  std::memcpy(info.idWord, "\x77\x88", 2);
  const std::vector<uint8_t> name = Text("Anna Berg");
  const uint8_t extra[3] = {0xE1, 0xE2, 0xE3};
  uint8_t wire[64];
  uint8_t* end = PackName(info, name.data(), extra, wire);
  // The flags go low byte first, but secondID and extraLength go high byte first; firstID and
  // idWord are copied as they are. That makes 14 bytes before the name, then 10 for the name with
  // its length byte and 3 of extra data, 27 in all.
  const uint8_t expected[] = {0x05, 0x21, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D,
                              0x00, 0x03, 0x77, 0x88, 9,    'A',  'n',  'n',  'a',  ' ',
                              'B',  'e',  'r',  'g',  0xE1, 0xE2, 0xE3};
  // The length is asserted first, so the comparison below never covers bytes that PackName did not
  // write.
  ASSERT_EQ(sizeof expected, size_t(end - wire));
  EXPECT_EQ(0, std::memcmp(expected, wire, sizeof expected));

  tQVName read;
  uint8_t back[2] = {};
  // There is room for 2 of the 3 extra bytes, yet the returned position is after all three, so the
  // next field is still found.
  EXPECT_EQ(wire + sizeof expected, UnpackFatName(&read, wire, wire + sizeof expected, back, 2));
  EXPECT_EQ(0x2105, read.info.flags);
  EXPECT_EQ(0x0A0B0C0Du, read.info.secondID);
  EXPECT_EQ(2, read.info.extraLength);  // as many as there was room for
  EXPECT_EQ(0, std::memcmp(read.info.firstID, info.firstID, 4));
  EXPECT_EQ(0, std::memcmp(read.info.idWord, info.idWord, 2));
  EXPECT_EQ(0, std::memcmp(read.name, name.data(), name.size()));
  EXPECT_EQ(0xE1, back[0]);
  EXPECT_EQ(0xE2, back[1]);
  // One byte short: the extra data run past the bytes.
  EXPECT_EQ(nullptr, UnpackFatName(&read, wire, wire + sizeof expected - 1, back, 2));
}

TEST(QVPName, WithoutIdentityTheNameFollowsTheFlags) {
  tQVNameInfo info;
  // The high byte is 0x80, so the identity bit 0x0100 is not set.
  info.flags = 0x8003;
  info.extraLength = 5;  // not written without the identity flag
  const std::vector<uint8_t> name = Text("Sales");
  uint8_t wire[32];
  // No extra data is given although extraLength is 5, since nothing of it is written in this form.
  uint8_t* end = PackName(info, name.data(), nullptr, wire);
  const uint8_t expected[] = {0x03, 0x80, 5, 'S', 'a', 'l', 'e', 's'};
  ASSERT_EQ(sizeof expected, size_t(end - wire));
  EXPECT_EQ(0, std::memcmp(expected, wire, sizeof expected));
  tQVName read;
  EXPECT_EQ(end, UnpackName(&read, wire, end));
  EXPECT_EQ(0x8003, read.info.flags);
  // The 5 was not sent, so the reader reports 0.
  EXPECT_EQ(0, read.info.extraLength);
}

// A name of 230 characters keeps 200; the next field is read right after the 230th character.
TEST(QVPName, LongNamesAreCut) {
  std::vector<uint8_t> wire = {0x00, 0x00};
  const std::vector<uint8_t> name = Text(std::string(230, 'x'));
  wire.insert(wire.end(), name.begin(), name.end());
  // A marker right after the name: finding it at the returned position shows that the 30 cut
  // characters were skipped too.
  wire.push_back(0x42);
  tQVName read;
  const uint8_t* next = UnpackName(&read, wire.data(), wire.data() + wire.size());
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(200, read.name[0]);
  EXPECT_EQ(0x42, *next);
  // Two flag bytes, one length byte and 230 characters: 233 bytes.
  EXPECT_EQ(size_t(2 + 231), size_t(next - wire.data()));
}

TEST(QVPName, RecordsRunningPastTheBytesAreRefused) {
  const uint8_t shortHeader[] = {0x00, 0x01, 1, 2, 3};  // identity flag, header cut
  const uint8_t shortName[] = {0x00, 0x00, 4, 'a', 'b'};
  tQVName read;
  // A mark that must survive all three refused reads, showing that a refusal does not write the
  // name's length.
  read.name[0] = 9;
  EXPECT_EQ(nullptr, UnpackName(&read, shortHeader, shortHeader + sizeof shortHeader));
  // The name announces 4 characters and only 2 are there; the read after it ends within the flags
  // themselves.
  EXPECT_EQ(nullptr, UnpackName(&read, shortName, shortName + sizeof shortName));
  EXPECT_EQ(nullptr, UnpackName(&read, shortName, shortName + 1));
  EXPECT_EQ(9, read.name[0]);
}

}  // namespace
