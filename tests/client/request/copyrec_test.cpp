/*
 * Feeds a byte stream of records to the copier in packets and checks which records come out, with
 * which field index. The helpers build records with a short or a long header and join them; the
 * feeder then cuts the stream, hands over one packet at a time and takes out the finished records
 * before the next packet. An error ends the delivery and lasts until the state is set up again.
 */
#include "client/request/copyrec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A four-byte header, id then body length, both high byte first: Short(9, "hello") gives 00 09 00
// 05 and five letters, nine bytes in all.
Bytes Short(uint16_t id, const std::string& body) {
  Bytes b = {uint8_t(id >> 8), uint8_t(id), uint8_t(body.size() >> 8), uint8_t(body.size())};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The two zero bytes where a short header has its id mark the twelve-byte form. The length is
// passed apart from the body, so a test can announce more bytes than it supplies.
Bytes Long(uint16_t id, uint32_t index, uint32_t length, const std::string& body) {
  Bytes b = {0, 0, uint8_t(id >> 8), uint8_t(id),
             uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index),
             uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Got {
  int16_t id;
  int32_t index;
  std::string body;
  bool last;
  bool operator==(const Got&) const = default;
};

// Feeds the stream cut at the given offsets (the last piece is the last packet).
std::vector<Got> Feed(CCopyRec* copy, const Bytes& stream, std::vector<size_t> cuts,
                      int32_t index = 7) {
  std::vector<Got> out;
  // The end of the stream is the final cut, so an empty list means one packet. Cuts at 100 and
  // 3000 in a 5012-byte stream give packets of 100, 2900 and 2012 bytes.
  cuts.push_back(stream.size());
  size_t from = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    copy->NextPacket(index, stream.data() + from, int32_t(cuts[i] - from), i + 1 == cuts.size());
    tCopyRecord r;
    while (copy->CopyRec(&r)) {
      out.push_back({r.id, r.fieldIndex, std::string(reinterpret_cast<const char*>(r.body),
                                                     r.length), r.last});
    }
    from = cuts[i];
  }
  return out;
}

TEST(CopyRec, RecordsSplitAnywhereAreDeliveredWhole) {
  const Bytes stream = Cat({Short(9, "hello"), Long(1001, 3, 4, "abcd"), Short(12, "xy")});
  const std::vector<Got> expected = {
      {9, 7, "hello", false}, {1001, 3, "abcd", false}, {12, 7, "xy", true}};
  // Every single cut point, including inside both headers.
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    CCopyRec copy;
    EXPECT_EQ(Feed(&copy, stream, {cut}), expected);
    EXPECT_EQ(copy.Error(), 0);
    EXPECT_EQ(copy.Pending(), 0);
  }
}

TEST(CopyRec, Id50SetsTheFieldIndexOfShortRecords) {
  // Records with id 50 are used up rather than delivered. Their body, two or four bytes long,
  // replaces the index 7 given with the packet. The explicit sizes keep the zero bytes in the
  // strings.
  const Bytes stream = Cat({Short(50, std::string("\x00\x01\x00\x02", 4)), Short(9, "a"),
                            Short(50, std::string("\x00\x05", 2)), Short(9, "b")});
  CCopyRec copy;
  const std::vector<Got> expected = {{9, 0x10002, "a", false}, {9, 5, "b", true}};
  EXPECT_EQ(Feed(&copy, stream, {}), expected);
}

TEST(CopyRec, LongRecordsGrowTheBufferToTheirLength) {
  std::string body(5000, 'z');
  CCopyRec copy;
  auto got = Feed(&copy, Long(2000, 1, 5000, body), {100, 3000});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, body);
  EXPECT_GE(copy.Capacity(), 5000);
}

TEST(CopyRec, LengthsAboveTheLimitStopTheStream) {
  CCopyRec copy;
  // No body follows, so the refusal has to come from the length in the header alone.
  Bytes header = Long(2000, 1, kCopyRecMaxLength + 1, "");
  EXPECT_TRUE(Feed(&copy, header, {}).empty());
  EXPECT_EQ(copy.Error(), 1007);
  EXPECT_EQ(copy.Capacity(), kCopyRecInitialSize);  // nothing grew
  // The error stays until the state is set up again.
  EXPECT_TRUE(Feed(&copy, Short(9, "a"), {}).empty());
  copy.InitCopyRec();
  EXPECT_EQ(Feed(&copy, Short(9, "a"), {}).size(), 1u);
  // The limit itself is accepted (the buffer is sized only when the record starts).
  CCopyRec big;
  EXPECT_TRUE(Feed(&big, Long(2000, 1, kCopyRecMaxLength, "ab"), {}).empty());
  EXPECT_EQ(big.Error(), 0);
  EXPECT_EQ(big.Pending(), 12 + 2);
}

TEST(CopyRec, EmptyRecordEndsTheStream) {
  CCopyRec copy;
  // Only "a" is delivered: the zero length of record 10 stops the copier before it reaches "b".
  auto got = Feed(&copy, Cat({Short(9, "a"), Short(10, ""), Short(11, "b")}), {});
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(copy.Error(), 1019);
}

}  // namespace
