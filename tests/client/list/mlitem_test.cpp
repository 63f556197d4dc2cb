/*
 * Checks a single list item: the packed field records it carries, the getters and setters over
 * them, and the ways of filling it from received records. Fields sit back to back in one area of
 * limited capacity, each as a big-endian id, length and type followed by the value. The setters
 * edit that area in place, and the getters search it by id, so many tests compare raw bytes as
 * well as values. The remaining tests hand-build list, history, name and user records, then check
 * which parts become members and which become fields.
 */
#include "client/list/mlitem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvpname.h"

namespace {

std::string Str(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Copies only the bytes in use, so the result stays valid as a snapshot while the item is changed
// afterwards.
std::vector<uint8_t> Area(const tMLItem& item) {
  return std::vector<uint8_t>(item.fat.area, item.fat.area + item.fat.used);
}

TEST(MLItem, InitState) {
  tMLItem item;
  EXPECT_EQ(item.itemFlags, kMLFat);
  EXPECT_EQ(item.parentID, -1);
  EXPECT_EQ(item.origCharset, 10000);
  EXPECT_EQ(item.fat.capacity, 1036);
  EXPECT_EQ(item.fat.used, 0);
  // An item with no fields counts as 64 bytes; field records add their own size to that.
  EXPECT_EQ(item.GetObjectSize(), 64);
}

TEST(MLItem, FieldRecordsAreBigEndianHandWritten) {
  tMLItem item;
  ASSERT_EQ(item.SetMLLong(1001, 0x01020304), 1);
  ASSERT_EQ(item.SetMLStr(9, "Hi", 2), 1);
  // The length counts the two type bytes as well as the value. For 1001 (0x03E9) that is 2 + 4 =
  // 6; for the string it is 2 for the type, 1 for its length byte and 2 letters, so 5. With four
  // bytes of id and length each, the records take 10 + 9 = 19 bytes.
  const std::vector<uint8_t> expected = {0x03, 0xE9, 0x00, 0x06, 0x00, 0x0E, 1, 2, 3, 4,
                                         0x00, 0x09, 0x00, 0x05, 0x00, 0x00, 2, 'H', 'i'};
  EXPECT_EQ(Area(item), expected);
  EXPECT_EQ(item.GetObjectSize(), 64 + 19);
}

TEST(MLItem, GrowingAFieldMovesTheRecordsAfterIt) {
  tMLItem item;
  uint8_t two[2] = {0x12, 0x34};
  ASSERT_EQ(item.MungeFieldData(40, two, 2, kVTShort2), 1);
  ASSERT_EQ(item.SetMLStr(9, "abc", 3), 1);
  EXPECT_EQ(item.GetMLLong(40), 0x1234);
  // Writing a long over a two-byte value lengthens the first record from 8 to 10 bytes, so the
  // string behind it must move by two and still read back as "abc".
  ASSERT_EQ(item.SetMLLong(40, -7), 1);
  EXPECT_EQ(item.fat.used, 10 + 10);
  EXPECT_EQ(item.GetMLLong(40), -7);
  uint8_t s[256];
  item.GetSubject(s);
  EXPECT_EQ(Str(s), "abc");
  // Capacity exhausted: 0 and nothing changes.
  item.SetMaxFormsData(20);
  // The area is now exactly full at 20 bytes. One more letter in the string needs a single byte,
  // and a new long needs ten; both must fail before anything is moved.
  std::vector<uint8_t> before = Area(item);
  EXPECT_EQ(item.SetMLStr(9, "abcd", 4), 0);
  EXPECT_EQ(item.SetMLLong(41, 1), 0);
  EXPECT_EQ(Area(item), before);
}

TEST(MLItem, GettersOfAbsentAndMistypedFields) {
  tMLItem item;
  uint8_t s[256];
  item.GetMLStr(77, s);
  EXPECT_EQ(s[0], 0);
  item.SetMLStr(77, "12", 2);
  // The text "12" is not converted: a field of the wrong type reads as 0, the same as an absent
  // one. Its length of 3 is the length byte plus two characters, without the type.
  EXPECT_EQ(item.GetMLLong(77), 0);
  EXPECT_EQ(item.GetFieldLen(77), 3);
  EXPECT_EQ(item.GetFieldLen(78), 0);
  EXPECT_EQ(item.GetMessageID(), 0u);
  EXPECT_EQ(item.messageID, 0u);
  // 2.5 and -1.25 are exact in binary, so equality is a fair test of the round trip.
  ASSERT_EQ(item.SetMLDouble(50, 2.5), 1);
  ASSERT_EQ(item.SetMLFloat(51, -1.25f), 1);
  EXPECT_EQ(item.GetMLDouble(50), 2.5);
  EXPECT_EQ(item.GetMLFloat(51), -1.25f);
}

TEST(MLItem, ThreadAndMessageHalves) {
  tMLItem item;
  ASSERT_EQ(item.SetThreadSiteID(7), 1);
  ASSERT_EQ(item.SetThreadID(99), 1);
  ASSERT_EQ(item.SetMessageID(1234), 1);
  EXPECT_EQ(item.GetThreadSiteID(), 7u);
  EXPECT_EQ(item.GetThreadID(), 99u);
  EXPECT_EQ(item.GetMessageSiteID(), 0u);
  // Clearing the member forces the getter back to the stored field, from which it also refills the
  // member.
  item.messageID = 0;
  EXPECT_EQ(item.GetMessageID(), 1234u);
  EXPECT_EQ(item.messageID, 1234u);
  int16_t type = 0;
  uint8_t bytes[8];
  ASSERT_EQ(item.GetMLBytes(38, &type, bytes, 8), 1);
  EXPECT_EQ(type, kVTBytes);
  // Site and thread share field 38, four big-endian bytes each, so setting one half must leave the
  // other as it was.
  const uint8_t expected[8] = {0, 0, 0, 7, 0, 0, 0, 99};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
}

TEST(MLItem, FatListInfoNeedsTheListInfoRecordFirst) {
  uint8_t record[80] = {};
  record[0] = 5;                   // parent 5 (host order)
  record[4] = 9;                   // row 9
  // The data starts at offset 10. Its first record is 4 bytes of id and length plus the 18 given
  // in record[13], which makes 22, so the form record begins at offset 32. The array is longer
  // than this; the data size, not the array, sets the end.
  record[8] = 22 + 6;              // data size: 22 + one 6-byte record
  record[11] = 3;                  // first field 3, not 2
  record[13] = 18;
  tMLItem item;
  EXPECT_EQ(item.InitFromFatListInfo(record, sizeof record, 10000, true, false), 0);
  EXPECT_EQ(item.fat.used, 0);
  // With the right first field the same buffer is accepted. The 22-byte record is unpacked into
  // info and does not stay in the area, which ends up holding only the 6-byte form record.
  record[11] = 2;
  record[16] = 4;                   // type 4
  record[17] = 3;                   // subtype 3
  record[18] = 0xA0;                // date 0xA0000001 big-endian
  record[21] = 0x01;
  record[22] = 0x80;                // list flags 0x0080 in host order
  record[29] = 17;                  // icon 17
  const uint8_t form[6] = {0x00, 0x28, 0x00, 0x02, 0x00, 0x07};  // field 40, type 7, no value
  std::memcpy(record + 32, form, 6);
  ASSERT_EQ(item.InitFromFatListInfo(record, sizeof record, 10000, true, false), 1);
  EXPECT_EQ(item.parentID, 5);
  EXPECT_EQ(item.row, 9);
  EXPECT_EQ(item.info.type, 4);
  EXPECT_EQ(item.info.subtype, 3);
  EXPECT_EQ(item.info.date, 0xA0000001u);
  EXPECT_EQ(item.info.flags, 0x0080);
  EXPECT_EQ(item.info.icon, 17);
  EXPECT_EQ(item.fat.used, 6);
  EXPECT_TRUE(item.IsFieldPresent(40));
}

TEST(MLItem, HistoryIcons) {
  struct Row {
    uint8_t action;
    int16_t icon;
  };
  // The icon runs in two ranges, and the rows sit at their edges: 9240 plus the action up to 19,
  // then 9500 plus the action less 20, so 33 gives 9513.
  const Row rows[] = {{0, 9240}, {19, 9259}, {20, 9500}, {33, 9513}};
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.action));
    uint8_t record[40] = {};
    record[8] = r.action;
    record[14] = 3;
    std::memcpy(record + 15, "Ann", 3);
    tMLItem item;
    // A history record is 23 fixed bytes plus its text, whose length is at offset 14 and whose
    // letters start at 15.
    ASSERT_EQ(item.InitFromHistoryRec(record, 23 + 3, 10000, true, false), 1);
    EXPECT_EQ(item.icon, r.icon);
    EXPECT_EQ(item.info.type, 13);
    uint8_t s[256];
    item.GetObjName(s);
    EXPECT_EQ(Str(s), "Ann");
  }
  uint8_t shortRecord[16] = {};
  shortRecord[14] = 30;  // a text running past the bytes received
  tMLItem item;
  EXPECT_EQ(item.InitFromHistoryRec(shortRecord, sizeof shortRecord, 10000, true, false), 0);
}

TEST(MLItem, InFolderPrefersField8018) {
  tMLItem item;
  item.SetMLStr(1003, "A", 1);
  item.SetMLStr(8018, "B", 1);
  char out[64];
  EXPECT_EQ(item.GetInFolder(out, sizeof out), 1);
  EXPECT_STREQ(out, "/B");
  tMLItem old;
  old.SetMLStr(1003, "Inbox", 5);
  old.SetMLStr(1003, "Inbox", 5);
  // Room for 5 includes the terminator: a slash, three letters and the null. Cutting the name
  // still counts as success.
  EXPECT_EQ(old.GetInFolder(out, 5), 1);
  EXPECT_STREQ(out, "/Inb");  // cut to the room
  tMLItem none;
  EXPECT_EQ(none.GetInFolder(out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST(MLItem, SummaryCounters) {
  struct Row {
    uint8_t type;
    uint16_t flags;
    std::vector<int> counted;  // counters raised by one
  };
  // The list names each counter expected to rise, and the loop compares all twenty, so a counter
  // raised by mistake fails too. Flag 0x0010 leaves only three counters; adding 0x0001 leaves
  // none, not even 19, which the other rows all raise.
  const Row rows[] = {
      {4, 0x0011, {}},                             // skipped
      {4, 0x0010, {19, 14, 15}},
      {4, 0x0080, {19, 0, 3, 9, 10, 18, 8}},
      {1, 0x1000, {19, 0, 1, 10, 18}},
      {2, 0x0000, {19, 0, 2, 13, 10, 18}},
      {6, 0x0400, {19, 0, 10, 18}},
      {22, 0x4028, {19, 0, 4, 10, 12}},
      {5, 0x6008, {19, 0, 5, 7, 10, 11}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    tMLItem item;
    item.info.type = rows[i].type;
    item.info.flags = rows[i].flags;
    tMLSummary summary;
    item.Summarize(&summary, true, false);
    tMLSummary expected;
    for (int c : rows[i].counted) expected.counters[c] += 1;
    for (int c = 0; c < 20; ++c) EXPECT_EQ(summary.counters[c], expected.counters[c]) << c;
  }
}

TEST(MLItem, FromQVNameAndUserRecord) {
  tQVName name;
  name.info.flags = 0x0102;
  name.info.secondID = 4242;
  name.name[0] = 5;
  std::memcpy(name.name + 1, "Alice", 5);
  // These bytes already have the layout of the item's own area, so the field reads back through
  // the ordinary getter.
  const uint8_t extra[] = {0x03, 0xF5, 0x00, 0x06, 0x00, 0x0E, 0, 0, 0, 9};  // 1013 = 9
  tMLItem item;
  ASSERT_EQ(item.InitFromQVName(name, 3, 4, 34, extra, sizeof extra, 10000, false), 1);
  EXPECT_EQ(item.icon, 9202);
  EXPECT_EQ(item.messageID, 4242u);
  EXPECT_EQ(item.GetMLLong(1013), 9);
  EXPECT_TRUE(item.itemFlags & kMLName);
  uint8_t s[256];
  item.GetObjName(s);
  EXPECT_EQ(Str(s), "Alice");

  // Byte 0 holds the attributes and the id starts at offset 2. Two length-prefixed strings follow
  // at fixed offsets 6 and 35, and become fields 1029 and 1009.
  uint8_t user[100] = {};
  user[0] = 0x21;
  user[2] = 7;  // name id 7
  user[6] = 3;
  std::memcpy(user + 7, "bob", 3);
  user[35] = 2;
  std::memcpy(user + 36, "Bo", 2);
  tMLItem u;
  ASSERT_EQ(u.InitFromUserRec(user, sizeof user, 1, 2, 55, 10000, false), 1);
  EXPECT_EQ(u.nameAttrs[0], 0x21);
  EXPECT_EQ(u.messageID, 7u);
  u.GetMLStr(1029, s);
  EXPECT_EQ(Str(s), "bob");
  u.GetMLStr(1009, s);
  EXPECT_EQ(Str(s), "Bo");
}

TEST(MLItem, CompareAndCopy) {
  tMLItem a, b;
  a.SetMLStr(9, "x", 1);
  b.SetMLStr(9, "x", 1);
  EXPECT_EQ(a.Compare(b), 0);
  b.SetMLLong(40, 1);
  EXPECT_NE(a.Compare(b), 0);
  tMLItem c;
  // The copy takes over the fields but keeps the target's own capacity, and Compare ignores that
  // difference.
  c.SetMaxFormsData(200);
  c.CopyFrom(b);
  EXPECT_EQ(c.fat.capacity, 200);
  EXPECT_EQ(c.Compare(b), 0);
}

}  // namespace
