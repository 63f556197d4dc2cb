// Property streams: record bytes checked against hand-written layouts, walks, untyped and forged
// streams, character sets and the check value.
#include "base/props/cpropstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/zqcharset.h"
#include "base/crypto/zqcrc.h"
#include "base/text/zqrestranslate.h"
#include "base/text/zqtranslate.h"
#include "pstrings.h"
#include "translate_helpers.h"

namespace {

// Takes ints so that byte values above 127 and zeros can be listed directly; a string literal
// would end at its first zero.
std::string Raw(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(char(v));
  return s;
}

// Cut to UsedLength, since the handle may be larger than the stream's contents.
std::string Contents(const CPropertyStream& s) { return Bytes(s.Handle()).substr(0, s.UsedLength()); }

struct Seen {
  int32_t id;
  int16_t type;
  int32_t length;
  // A copy, so that a record can be checked after the walk has finished.
  std::string data;
};

struct Collector {
  std::vector<Seen> records;
  size_t stopAt = 0;  // 1-based record to stop at; 0 never
};

tpsForEachCallbackRetcodes Collect(int32_t id, const void* data, int32_t length, int16_t type,
                                   void* user) {
  Collector* c = static_cast<Collector*>(user);
  c->records.push_back(Seen{id, type, length,
                            std::string(static_cast<const char*>(data), size_t(length))});
  // The count is compared after the record is added, so the stopping record is kept too, and it is
  // at least 1 here, so a stopAt of 0 never matches.
  return c->records.size() == c->stopAt ? kpsStop : kpsContinue;
}

class CPropertyStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system character set is program-wide; it is put aside before the translators start and
    // restored once they are gone.
    savedSys_ = gSysCharset;
    ZQInitTranslators();
  }
  void TearDown() override {
    ZQDestroyTranslators();
    gSysCharset = savedSys_;
    ReleaseProgramResources();
  }
  uint16_t savedSys_ = 0;
};

TEST_F(CPropertyStreamTest, NewStreamHoldsTheHeaderRecord) {
  CPropertyStream s;
  // The header record: length 4, id 253, type 2, value 2 with the high byte first. The length
  // counts the id, type and data but not itself.
  EXPECT_EQ(Contents(s), Raw({4, 253, 2, 0, 2}));
  EXPECT_EQ(s.IsClear(), 1);
  const int16_t v = 1;
  ASSERT_EQ(s.WriteProperty(7, &v, 2, kPropTypeShort), 0);
  EXPECT_EQ(s.IsClear(), 0);
  s.WriteClear();
  EXPECT_EQ(Contents(s), Raw({4, 253, 2, 0, 2}));
  // Id 0 is refused: a zero in the id's place announces the five-byte form, as in the row for id
  // 300 below.
  EXPECT_EQ(s.WriteProperty(0, &v, 2, kPropTypeShort), -1);
}

// Records as the layout gives them.
struct RecordRow {
  const char* why;
  int32_t id;
  int16_t type;
  std::string input;
  std::string stored;
};

int32_t Long(int32_t v) { return v; }
// WriteProperty takes numbers in the machine's own byte order, while the stored form has the high
// byte first.
std::string Host32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Host16(int16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

TEST_F(CPropertyStreamTest, RecordsTable) {
  int32_t rect[4] = {1, 2, 3, 4};
  // Id 300 exceeds one byte, so it is written as 0 and then 0, 0, 1, 44 (256 + 44); its length is
  // 5 + 1 + 4 = 10. Types 3 and 11 shrink to a 16-bit type 2 when the value fits, but type 6 keeps
  // four bytes even for 1. A rectangle stores 16-bit values with each pair swapped: 1, 2, 3, 4
  // becomes 2, 1, 4, 3.
  const RecordRow rows[] = {
      {"id 300, type 6", 300, 6, Host32(1), Raw({10, 0, 0, 0, 1, 44, 6, 0, 0, 0, 1})},
      {"70000 keeps 4 bytes", 9, 3, Host32(Long(70000)), Raw({6, 9, 3, 0, 1, 0x11, 0x70})},
      {"5 becomes type 2", 9, 3, Host32(5), Raw({4, 9, 2, 0, 5})},
      {"-2 as type 11", 9, 11, Host32(-2), Raw({4, 9, 2, 0xFF, 0xFE})},
      {"16-bit", 40, 2, Host16(-3), Raw({4, 40, 2, 0xFF, 0xFD})},
      {"rectangle", 12, 12, std::string(reinterpret_cast<char*>(rect), 16),
       Raw({10, 12, 12, 0, 2, 0, 1, 0, 4, 0, 3})},
      {"bytes", 20, 9, "abc", Raw({5, 20, 9, 'a', 'b', 'c'})},
      {"marker", 251, 0, "", Raw({2, 251, 0})},
  };
  for (const RecordRow& row : rows) {
    SCOPED_TRACE(row.why);
    CPropertyStream s;
    s.SetStreamCharset(kZQNoCharset);
    ASSERT_EQ(s.WriteProperty(row.id, row.input.data(), int32_t(row.input.size()), row.type), 0);
    EXPECT_EQ(Contents(s).substr(5), row.stored);
  }
}

TEST_F(CPropertyStreamTest, LongBodyTakesTheFiveByteLength) {
  CPropertyStream s;
  const std::string data(300, 'x');
  ASSERT_EQ(s.WriteProperty(20, data.data(), 300, kPropTypeBytes), 0);
  // 300 data bytes plus id and type make 302, or 0x012E, too much for one length byte. A 0 comes
  // first, then the length in four bytes.
  EXPECT_EQ(Contents(s).substr(5, 7), Raw({0, 0, 0, 0x01, 0x2E, 20, 9}));
  Collector c;
  ASSERT_EQ(s.EnumProperties(Collect, &c), 0);
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.records[1].data, data);
}

TEST_F(CPropertyStreamTest, WalkDecodesAndStops) {
  CPropertyStream s;
  int32_t rect[4] = {1, 2, 3, 4};
  const int32_t five = 5, big = 70000;
  s.WriteProperty(10, &five, 4, kPropTypeLong);
  s.WriteProperty(11, &big, 4, kPropTypeLong);
  s.WriteProperty(12, rect, 16, kPropTypeRect);
  s.WriteEnd();
  s.WriteProperty(13, "after end", 9, kPropTypeBytes);
  Collector c;
  ASSERT_EQ(s.EnumProperties(Collect, &c), 0);
  ASSERT_EQ(c.records.size(), 4u);  // the header, three records; nothing after the end record
  // A long of 5 comes back as a 2-byte short, since the stream keeps the shrunk type. Callbacks
  // must go by the type and length they are given, not by those used in writing.
  EXPECT_EQ(c.records[1].type, kPropTypeShort);
  EXPECT_EQ(c.records[1].data, Host16(5));
  EXPECT_EQ(c.records[2].type, kPropTypeLong);
  EXPECT_EQ(c.records[2].data, Host32(70000));
  EXPECT_EQ(c.records[3].length, 16);
  EXPECT_EQ(c.records[3].data, std::string(reinterpret_cast<char*>(rect), 16));
  // Header 5, short 5, long 7, rectangle 3 + 8 = 11 and the end record 3: the walk stops at 31,
  // past the end record.
  const uint32_t afterEnd = 5 + 5 + 7 + 11 + 3;
  EXPECT_EQ(s.StopPosition(), afterEnd);

  Collector stop;
  stop.stopAt = 3;
  ASSERT_EQ(s.EnumProperties(Collect, &stop), 0);
  EXPECT_EQ(stop.records.size(), 3u);
  // The header and the first property take 5 bytes each, and 3 more are the length, id and type of
  // the record that stopped the walk, giving 13.
  EXPECT_EQ(s.StopPosition(), 5u + 5 + 3);  // the start of the third record's data
}

TEST_F(CPropertyStreamTest, ForgedAndUntypedStreams) {
  CPropertyStream s;
  // A record claiming more than remains is not passed on.
  ZQHandle h = 0;
  // The second record claims 50 bytes where 4 remain. The walk ends there but still returns 0, so
  // success does not mean that the whole stream was read.
  const std::string forged = Raw({4, 253, 2, 0, 2, 50, 9, 9, 1, 2});
  ASSERT_EQ(ZQPtrToHandle(forged.data(), &h, uint32_t(forged.size())), 0);
  ASSERT_EQ(s.LoadFromHandle(h), 0);
  Collector c;
  EXPECT_EQ(s.EnumProperties(Collect, &c), 0);
  EXPECT_EQ(c.records.size(), 1u);
  // Five-byte fields cut short, a zero length.
  for (const std::string& bad : {Raw({0, 0, 0}), Raw({0}), Raw({1, 0}), Raw({0, 0, 0, 0, 2, 0})}) {
    // The same handle is refilled for each case and must be loaded again, as the stream does not
    // follow later changes to it.
    ASSERT_EQ(ZQPtrToXHandle(bad.data(), h, uint32_t(bad.size())), 0);
    ASSERT_EQ(s.LoadFromHandle(h), 0);
    Collector none;
    // In {1, 0} the length is 1 and the 0 opens a five-byte id that is not there, so nothing
    // reaches the callback.
    EXPECT_EQ(s.EnumProperties(Collect, &none), 0);
    EXPECT_TRUE(none.records.empty());
  }
  // Untyped: the records come as type 0 with their raw bytes.
  const std::string untyped = Raw({3, 250, 0, 7, 3, 9, 'a', 'b'});
  // Without the opening 253 record there are no type bytes: length 3 covers the id 250 and the two
  // data bytes 0 and 7.
  ASSERT_EQ(ZQPtrToXHandle(untyped.data(), h, uint32_t(untyped.size())), 0);
  ASSERT_EQ(s.LoadFromHandle(h), 0);
  Collector u;
  EXPECT_EQ(s.EnumProperties(Collect, &u), 0);
  ASSERT_EQ(u.records.size(), 2u);
  EXPECT_EQ(u.records[0].id, 250);
  EXPECT_EQ(u.records[0].data, Raw({0, 7}));
  EXPECT_EQ(u.records[1].type, 0);
  EXPECT_EQ(u.records[1].data, "ab");
  ZQDispose(&h);
}

TEST_F(CPropertyStreamTest, TextIsTranslatedBetweenTheSets) {
  CPropertyStream s;
  s.SetCallerCharset(1252);
  s.SetStreamCharset(10000);
  const std::string text = "caf\xE9";  // e acute in 1252
  ASSERT_EQ(s.WriteProperty(30, text.data(), 4, kPropTypeText), 0);
  // The literal is split because a hex escape takes in as many hex digits as follow, and c, a and
  // f are hex digits.
  const std::string pstr = "\x04" "caf\xE9";
  ASSERT_EQ(s.WriteProperty(31, pstr.data(), 5, kPropTypePString), 0);
  // Writing turns 0xE9 into 0x8E, the same letter in set 10000, and reading turns it back. In the
  // Pascal string the leading 4 is a count and passes through unchanged.
  EXPECT_EQ(Contents(s).substr(5), Raw({6, 30, 8, 'c', 'a', 'f', 0x8E, 7, 31, 7, 4, 'c', 'a', 'f', 0x8E}));
  Collector c;
  ASSERT_EQ(s.EnumProperties(Collect, &c), 0);
  EXPECT_EQ(c.records[1].data, text);
  EXPECT_EQ(c.records[2].data, pstr);
}

TEST_F(CPropertyStreamTest, CharsetRecordSwitchesTheStream) {
  CPropertyStream s;
  s.SetCallerCharset(1252);
  s.SetStreamCharset(1252);
  const int16_t mac = 10000;
  s.WriteProperty(kPropCharset, &mac, 2, kPropTypeShort);
  s.WriteProperty(30, "\x8E", 1, kPropTypeBytes);  // stored as is, then read as text below
  // Rewrite the last type byte to text so that it is read through the new set.
  std::string bytes = Contents(s);
  // The last record is 3, 30, 9, 0x8E, so its type is the byte before the last. Writing it as text
  // at once would have translated the data.
  bytes[bytes.size() - 2] = char(kPropTypeText);
  ZQHandle h = 0;
  ASSERT_EQ(ZQPtrToHandle(bytes.data(), &h, uint32_t(bytes.size())), 0);
  ASSERT_EQ(s.LoadFromHandle(h), 0);
  // The stream holds its own copy, so the handle can go before the walk.
  ZQDispose(&h);
  Collector c;
  ASSERT_EQ(s.EnumProperties(Collect, &c), 0);
  ASSERT_EQ(c.records.size(), 3u);
  EXPECT_EQ(c.records[1].id, kPropCharset);  // the callback still sees it
  EXPECT_EQ(c.records[2].data, "\xE9");
  EXPECT_EQ(s.StreamCharset(), 10000);
}

TEST_F(CPropertyStreamTest, CheckValueCoversFromTheCheckRecordToTheEnd) {
  CPropertyStream s;
  EXPECT_EQ(s.CalculateCRC(), 0);  // no check record
  const int16_t zero = 0;
  s.WriteProperty(kPropCheck, &zero, 2, kPropTypeShort);
  s.WriteProperty(20, "data", 4, kPropTypeBytes);
  // Both records are needed: 0 is also the answer when either the check record or the end record
  // is absent.
  EXPECT_EQ(s.CalculateCRC(), 0);  // no end record yet
  s.WriteEnd();
  const std::string bytes = Contents(s);
  // The header takes 5 bytes, the check record's length, id and type 3, and its value 2. Starting
  // at 10 leaves the stored value out of the sum, so filling it in later does not change the
  // result.
  const size_t from = 5 + 3 + 2;  // 2 bytes after the start of the check record's data
  const uint16_t crc = CalcCRC(bytes.data() + from, bytes.size() - from, 0);
  // The two bytes of the sum are swapped before the mask is applied. The cast drops the bits that
  // the shift pushes above 16.
  EXPECT_EQ(s.CalculateCRC(), uint16_t(((crc << 8) | (crc >> 8)) ^ kPropCRCMask));
}

TEST_F(CPropertyStreamTest, HandlesAndEquality) {
  CPropertyStream a, b;
  a.WriteProperty(20, "x", 1, kPropTypeBytes);
  EXPECT_EQ(a.Equal(b), 0);
  // Starts empty, so WriteToHandle has to size it to the stream.
  ZQHandle h = ZQNewHandle(0);
  ASSERT_EQ(a.WriteToHandle(h), 0);
  ASSERT_EQ(b.LoadFromHandle(h), 0);
  EXPECT_EQ(a.Equal(b), 1);
  ZQDispose(&h);
  EXPECT_EQ(FormLong("\x05", 1), 5);
  // A length of three yields 0, which cannot be told from a stored zero.
  EXPECT_EQ(FormLong("abc", 3), 0);
}

}  // namespace
