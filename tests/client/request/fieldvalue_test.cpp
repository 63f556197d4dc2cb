/*
 * Packs field values into update records and unpacks received ones. The record header is in host
 * order while the value after it, which starts with its type, is big-endian, so the checks read
 * the two parts differently. A long value leaves just its prefix in the record and is marked for
 * upload.
 */
#include "client/request/fieldvalue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem/zqbyteorder.h"

namespace {

uint16_t Host16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

TEST(FieldValue, NumbersGoOutInTheNarrowestType) {
  struct Row {
    int32_t value;
    int16_t type;
    uint16_t recLen;
  };
  // The input is typed 14 with four bytes each time. Values from -32768 to 32767 shrink to type 7,
  // two type bytes plus two value bytes; the rest keep type 14 and take six.
  const Row rows[] = {{40000, 14, 6}, {-5, 7, 4}, {32767, 7, 4}, {-32768, 7, 4}, {-32769, 14, 6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    tFieldUpdate u;
    ASSERT_EQ(BuildFieldUpdate(3, 1001, 0, &r.value, 4, 14, 6000, 10000, 10000, &u), 0);
    EXPECT_EQ(Host16(u.record), 3);
    EXPECT_EQ(Host16(u.record + 2), 1001);
    EXPECT_EQ(Host16(u.record + 8), r.recLen);
    EXPECT_EQ(ZQGetBE16(u.record + 10), r.type);
    if (r.type == 7) EXPECT_EQ(int16_t(ZQGetBE16(u.record + 12)), r.value);
    else EXPECT_EQ(int32_t(ZQGetBE32(u.record + 12)), r.value);
    EXPECT_FALSE(u.upload);
  }
}

TEST(FieldValue, LongTextsFollowAsAnUpload) {
  tFieldUpdate u;
  // The longest inline text is 229 bytes: 2 for the type, 1 for the length and 229 of text make
  // 232. At 230 the record keeps the first three bytes and the upload starts at position 3.
  std::string inline229(229, 'a'), upload230(230, 'b');
  ASSERT_EQ(BuildFieldUpdate(1, 9, 0, inline229.data(), 229, 0, 6000, 10000, 10000, &u), 0);
  EXPECT_FALSE(u.upload);
  EXPECT_EQ(Host16(u.record + 8), 232);
  EXPECT_EQ(u.record[12], 229);
  ASSERT_EQ(BuildFieldUpdate(1, 9, 0, upload230.data(), 230, 0, 6000, 10000, 10000, &u), 0);
  EXPECT_TRUE(u.upload);
  EXPECT_EQ(Host16(u.record + 8), 3);
  EXPECT_EQ(u.record[12], 230);
  EXPECT_EQ(u.uploadPosition, 3);
}

TEST(FieldValue, BytesAndRefusals) {
  tFieldUpdate u;
  std::string big(65001, 'x');
  // For 65001 bytes of type 122, 5532 is refused and 5533 accepted. The record then holds the two
  // type bytes and no length byte.
  EXPECT_EQ(BuildFieldUpdate(1, 1050, 0, big.data(), 65001, 122, 5532, 10000, 10000, &u), 1213);
  EXPECT_EQ(BuildFieldUpdate(1, 1050, 0, big.data(), 65001, 122, 5533, 10000, 10000, &u), 0);
  EXPECT_TRUE(u.upload);
  EXPECT_EQ(Host16(u.record + 8), 2);
  EXPECT_EQ(BuildFieldUpdate(1, 1050, 0, big.data(), 4, 99, 6000, 10000, 10000, &u), -1);
}

TEST(FieldValue, ValuesInTurnToHostOrder) {
  const uint8_t short7[] = {0, 7, 0x12, 0x34};
  tFieldValue v;
  ASSERT_EQ(UnPackFieldValue(short7, sizeof short7, 10000, 10000, &v), 0);
  EXPECT_EQ(v.type, 7);
  EXPECT_EQ(Host16(v.bytes.data()), 0x1234);
  const uint8_t text[] = {0, 0, 3, 'a', 'b', 'c'};
  ASSERT_EQ(UnPackFieldValue(text, sizeof text, 10000, 10000, &v), 0);
  EXPECT_EQ(v.type, 100);
  EXPECT_EQ(std::string(v.bytes.begin(), v.bytes.end()), "abc");
  // Type 14 needs four bytes after the type but has two; the next call has too few bytes even for
  // the type.
  const uint8_t shortLong[] = {0, 14, 1, 2};
  EXPECT_EQ(UnPackFieldValue(shortLong, sizeof shortLong, 10000, 10000, &v), -1);
  EXPECT_EQ(UnPackFieldValue(shortLong, 1, 10000, 10000, &v), -1);
  const uint8_t lie[] = {0, 0, 200, 'a'};  // a length byte past the value
  ASSERT_EQ(UnPackFieldValue(lie, sizeof lie, 10000, 10000, &v), 0);
  EXPECT_EQ(v.bytes.size(), 1u);
  const uint8_t emptyText[] = {0, 0};  // a text value with not even its length byte
  ASSERT_EQ(UnPackFieldValue(emptyText, sizeof emptyText, 10000, 1252, &v), 0);
  EXPECT_EQ(v.type, 100);
  EXPECT_TRUE(v.bytes.empty());
  // Round trip of a six-word-and-a-long value.
  uint8_t host[16];
  for (int i = 0; i < 6; ++i) {
    uint16_t w = uint16_t(0x100 * i + 1);
    std::memcpy(host + 2 * i, &w, 2);
  }
  // The long follows six words, at offset 12. In the record the value data starts at 12 as well,
  // after ten header bytes and the type, so the long is at 24.
  uint32_t l = 0xA1B2C3D4;
  std::memcpy(host + 12, &l, 4);
  tFieldUpdate u;
  ASSERT_EQ(BuildFieldUpdate(1, 1020, 0, host, 16, 117, 6000, 10000, 10000, &u), 0);
  EXPECT_EQ(ZQGetBE32(u.record + 24), 0xA1B2C3D4u);
  ASSERT_EQ(UnPackFieldValue(u.record + 10, 18, 10000, 10000, &v), 0);
  ASSERT_EQ(v.bytes.size(), 16u);
  EXPECT_EQ(std::memcmp(v.bytes.data(), host, 16), 0);
}

}  // namespace
