/*
 * Checks the rows of a message list and of its calendar variant: what a cell shows, how two rows
 * compare, and what is counted or marked over the whole list. Tests build items, store them by row
 * number with SetMLItem, and then read them through GetCellData, CompareCellData or a count, so
 * one call covers the item, the list and any schema behind it. The schema passed in has to outlive
 * the list's use in the test. Daylight-saving and day-boundary cases run from tables of fixed
 * seconds, with the zone supplied by the list or by the item.
 */
#include "client/list/mldata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/time/zqtimezone.h"
#include "client/list/schema.h"

namespace {

// The first byte is the length and the text follows it without a terminator, so the string is
// built from the count.
std::string Str(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The inverse of Str. The length goes into one byte, so the text may have at most 255 characters.
std::string P(const std::string& s) { return std::string(1, char(s.size())) + s; }

// Zone codes of the program's zone list.
constexpr int32_t kEastern = 15729388;
constexpr int32_t kLondon = 28837376;
constexpr int32_t kSydney = 76023592;

// Names other than the first two come out as Sydney, so a table row with a new zone needs its own
// branch here, or it is silently computed with Sydney's rules.
int32_t ZoneOf(const std::string& name) {
  if (name == "America/New_York") return kEastern;
  if (name == "Europe/London") return kLondon;
  return kSydney;
}

// Subtype 1 is the default because the weight table below gives a type 4 or type 2 item with
// subtype 0 a weight of -1. Tests that need another subtype overwrite it afterwards.
tMLItem Item(uint8_t type, uint16_t flags, const char* subject = "") {
  tMLItem item;
  item.info.type = type;
  item.info.subtype = 1;
  item.info.flags = flags;
  item.SetSubject(subject, int32_t(std::strlen(subject)));
  return item;
}

// A cell request together with the buffer it is answered into. data.text points into the same
// object, so a copied Cell would still write to the first one's buffer; construct a new one for
// each read. The tests use kind 1 for text, 2 for a number, 3 for a date that arrives in number,
// and 0 to leave the kind open.
struct Cell {
  tDSData data;
  char text[256];
  Cell(int32_t kind) {
    data.kind = kind;
    data.text = text;
    data.textCapacity = sizeof text;
  }
  std::string Text() const { return std::string(text, data.textLength); }
};

// A prefix goes only when a colon and a space follow it, and only once: "Fwd: Re: Lunch" keeps its
// "Re: ". Input and output are both length-prefixed.
TEST(MLData, TrimSubject) {
  struct Row {
    const char* subject;
    const char* trimmed;
  };
  const Row rows[] = {
      {"Re: Lunch", "Lunch"},
      {"Fwd: Re: Lunch", "Re: Lunch"},  // one level only
      {"Lunch", "Lunch"},
      {"Re:Lunch", "Re:Lunch"},         // the second colon character must follow
      {"Re", "Re"},                     // not longer than the prefix
      {"Fwd:: x", "Fwd:: x"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.subject);
    std::string in = P(r.subject);
    uint8_t out[256];
    TrimSubj(reinterpret_cast<const uint8_t*>(in.data()), out);
    EXPECT_EQ(Str(out), r.trimmed);
  }
}

TEST(MLData, Cells) {
  CSchema schema;
  ASSERT_EQ(schema.CreateDefaultSchema(2, 0), 0);
  CMessageListData list(200, &schema, 0, 0);
  tMLItem folder = Item(2, 0);
  folder.SetObjName("Inbox", 5);
  tMLItem message = Item(4, 0x0080 | 0x2000, "Hello");
  message.SetObjName("Ann", 3);
  message.info.size = 15;
  message.info.h = 3;
  message.info.v = 42;
  message.SetThreadSiteID(5);
  message.SetThreadID(6);
  message.SetMLStr(8018, "Mail", 4);
  ASSERT_EQ(list.SetMLItem(0, folder), 0);
  ASSERT_EQ(list.SetMLItem(1, message), 0);
  struct Row {
    int32_t row, column, kind;
    const char* text;  // null: a number
    int32_t number;
  };
  // The number rows follow from the items above. Flags 0x0080 | 0x2000 make 0x2080; with its two
  // bytes swapped that is 0x8020, which sits in the upper half of the list flags as 0x80200000.
  // The position shows v before h, each padded to five places. Column kColObjType appears twice
  // because the kind asked for decides between a word and a number.
  const Row rows[] = {
      {0, kColSize, 1, "-", 0},
      {1, kColSize, 1, "15K", 0},
      {1, kColObjName, 1, "Ann", 0},
      {1, kColSubject, 1, "Hello", 0},
      {1, kColNameSubject, 1, "Ann / Hello", 0},
      {0, kColNameSubject, 1, "Inbox", 0},
      {1, kColPosition, 1, "(   42,    3)", 0},
      {1, kColThread, 1, "[5:6]", 0},
      {1, kColMessage, 1, "[0:0]", 0},
      {1, kColFolder, 1, "/Mail", 0},
      {1, kColStatus, 2, nullptr, 7016},
      {1, kColStatus2, 2, nullptr, 7021},
      {0, kColStatus, 2, nullptr, 0},
      {1, kColListFlags, 2, nullptr, int32_t(0x80200000u)},
      {1, kColObjType, 1, "Message", 0},
      {1, kColObjType, 2, nullptr, 250 * 65536 + 5},
      {1, kColCharset, 2, nullptr, 10000},
  };
  for (const Row& r : rows) {
    // The trace number packs the failing row and column: its last digit is the row, the rest is
    // the column.
    SCOPED_TRACE(r.column * 10 + r.row);
    Cell cell(r.kind);
    ASSERT_EQ(list.GetCellData(r.row, r.column, &cell.data), 0);
    if (r.text != nullptr) EXPECT_EQ(cell.Text(), r.text);
    else EXPECT_EQ(cell.data.number, r.number);
  }
  // Row 5 was not stored, so the read reports a missing record instead of an empty text.
  Cell missing(1);
  EXPECT_EQ(list.GetCellData(5, kColObjName, &missing.data), kDSErrNoRecord);
}

// Row 0 lacks the field, row 1 holds it as a long and row 2 holds it as bytes. Asking for a
// definite kind lets the schema's default stand in for the absent field; asking with kind 0 does
// not, and the answer is kDSErrNoRecord.
TEST(MLData, FormFieldColumnsFallBackToTheSchema) {
  CSchema schema;
  tStdColSchema column;
  column.id = 1050;
  column.format = kFmtEnum;
  // Only Low carries a written number and the labels after it count on, so Normal is 2 and High is
  // 3. The default of 2 therefore reads as "Normal" and the stored 3 as "High".
  column.enumText = "Low=1;Normal;High";
  column.defaultValue = 2;
  ASSERT_EQ(schema.SetColumn(&column), 0);
  CMessageListData list(200, &schema, 0, 0);
  tMLItem plain = Item(4, 0);
  tMLItem high = Item(4, 0);
  high.SetMLLong(1050, 3);
  tMLItem odd = Item(4, 0);
  odd.SetMLBytes(1050, "ab", 2);
  list.SetMLItem(0, plain);
  list.SetMLItem(1, high);
  list.SetMLItem(2, odd);
  Cell number(2);
  ASSERT_EQ(list.GetCellData(0, 1050, &number.data), 0);
  EXPECT_EQ(number.data.number, 2);
  Cell text(1);
  ASSERT_EQ(list.GetCellData(0, 1050, &text.data), 0);
  EXPECT_EQ(text.Text(), "Normal");
  Cell text3(1);
  ASSERT_EQ(list.GetCellData(1, 1050, &text3.data), 0);
  EXPECT_EQ(text3.Text(), "High");
  Cell any(0);
  EXPECT_EQ(list.GetCellData(0, 1050, &any.data), kDSErrNoRecord);
  Cell bytes(0);
  EXPECT_EQ(list.GetCellData(2, 1050, &bytes.data), kDSErrNoRecord);
  // Column 1060 is neither in the item nor in the schema, so even a definite kind has no default
  // to use.
  Cell noColumn(2);
  EXPECT_EQ(list.GetCellData(1, 1060, &noColumn.data), kDSErrNoRecord);
}

TEST(MLData, SetCellDataWritesTheField) {
  // No schema is given: the subject is written without a column definition for it.
  CMessageListData list(200, nullptr, 0, 0);
  list.SetMLItem(0, Item(4, 0, "Old"));
  char text[] = "New subject";
  tDSData cell;
  cell.kind = tDSData::kText;
  cell.text = text;
  cell.textLength = int32_t(std::strlen(text));
  ASSERT_EQ(list.SetCellData(0, kColSubject, &cell), 0);
  tMLItem item;
  ASSERT_EQ(list.GetMLItem(0, &item), 0);
  uint8_t s[256];
  item.GetSubject(s);
  EXPECT_EQ(Str(s), "New subject");
  // The two refusals differ: text for the date column gives -1, while a column number that does
  // not exist gives kDSErrNoRecord.
  EXPECT_EQ(list.SetCellData(0, kColDate, &cell), -1);
  EXPECT_EQ(list.SetCellData(0, -3, &cell), kDSErrNoRecord);
}

TEST(MLData, StatusAndTypeWeights) {
  EXPECT_EQ(CalcStatusWeight(Item(4, 0x0080)), 3172);
  tMLItem flagged = Item(4, 0x0038);
  // 0x45 is 64 + 4 + 1: the 1 is bit 0, the 4 holds sensitivity 1 and the 64 holds priority 2.
  // Together with flags 0x0038 the parts add up to 4903.
  uint8_t s37[2] = {0x45, 0x00};  // bit 0, sensitivity 1, priority 2
  flagged.MungeFieldData(37, s37, 2, kVTBytes);
  EXPECT_EQ(CalcStatusWeight(flagged), 7 + 32 + 256 + 512 + 4096);
  struct Row {
    uint8_t type;
    int8_t subtype;
    uint16_t flags;
    int32_t weight;
  };
  // A weight of -1 marks a combination without a rank: subtype 0 for types 4 and 2, or flag 0x1000
  // on an otherwise ranked type 4.
  const Row rows[] = {{0, 0, 0, 100}, {24, 0, 0, 90}, {2, 1, 0, 80}, {4, 1, 0, 70},
                      {4, 0, 0, -1},  {4, 1, 0x1000, -1}, {2, 0, 0, -1}};
  for (const Row& r : rows) {
    tMLItem item = Item(r.type, r.flags);
    item.info.subtype = r.subtype;
    EXPECT_EQ(GetObjTypeWeight(item), r.weight) << int(r.type) << "/" << int(r.subtype);
  }
  // Column 27: desktop, mailbox, folder, document.
  CMessageListData list(100, nullptr, 0, 0);
  // The rows are stored in the reverse of the order expected, so the row number cannot produce the
  // result by accident.
  list.SetMLItem(0, Item(4, 0));
  list.SetMLItem(1, Item(2, 0));
  list.SetMLItem(2, Item(24, 0));
  list.SetMLItem(3, Item(0, 0));
  EXPECT_LT(list.CompareCellData(3, 2, kColType, 0), 0);
  EXPECT_LT(list.CompareCellData(2, 1, kColType, 0), 0);
  EXPECT_LT(list.CompareCellData(1, 0, kColType, 0), 0);
  EXPECT_GT(list.CompareCellData(0, 3, kColType, 0), 0);
}

TEST(MLData, ThreadOrder) {
  CMessageListData list(100, nullptr, 0, 0);
  // Both items get thread 3:9 but different subjects. Sorting by thread must call them equal, and
  // the plain subject sort must not.
  tMLItem a = Item(4, 0, "Re: Plans"), b = Item(4, 0, "Other");
  a.SetThreadSiteID(3), a.SetThreadID(9);
  b.SetThreadSiteID(3), b.SetThreadID(9);
  // These two have no thread, so the thread sort falls back to subjects with the prefix trimmed:
  // "Re: Plans" and "Plans" tie.
  tMLItem c = Item(4, 0, "Re: Plans"), d = Item(4, 0, "Plans");
  list.SetMLItem(0, a);
  list.SetMLItem(1, b);
  list.SetMLItem(2, c);
  list.SetMLItem(3, d);
  EXPECT_EQ(list.CompareCellData(0, 1, kColSubject, kMLSortByThread), 0);
  EXPECT_NE(list.CompareCellData(0, 1, kColSubject, 0), 0);
  EXPECT_EQ(list.CompareCellData(2, 3, kColSubject, kMLSortByThread), 0);  // site 0: subjects
  // Row 9 does not exist. A missing row sorts before a present one, from whichever side it is
  // passed.
  EXPECT_EQ(list.CompareCellData(9, 3, kColSubject, 0), -1);
  EXPECT_EQ(list.CompareCellData(3, 9, kColSubject, 0), 1);
  list.SetFlag10First(true);
  // By subject "Zed" would follow "Plans", so only the 0x0010 flag can put row 4 first. The folder
  // below uses the same subject for the same reason.
  list.SetMLItem(4, Item(4, 0x0010, "Zed"));
  EXPECT_EQ(list.CompareCellData(4, 3, kColSubject, 0), -1);
  list.SetFoldersFirst(true);
  list.SetMLItem(5, Item(2, 0, "Zed"));
  EXPECT_EQ(list.CompareCellData(5, 3, kColSubject, 0), -1);
}

TEST(MLData, UnreadCount) {
  CMessageListData list(100, nullptr, 0, 0);
  list.SetMLItem(0, Item(17, 0x0080));
  // Type 17 with 0x0080 alone is not unread. Checking this before the other rows are added means
  // the later total of 2 must come from rows 1 to 5.
  EXPECT_EQ(list.UnReadMsgCount(), 0);
  list.SetMLItem(1, Item(17, 0x0280));
  list.SetMLItem(2, Item(4, 0x0080));
  list.SetMLItem(3, Item(4, 0x0090));
  tMLItem read = Item(12, 0x0080);
  read.itemFlags |= kMLNotUnread;
  list.SetMLItem(4, read);
  list.SetMLItem(5, Item(2, 0x0080));
  EXPECT_EQ(list.UnReadMsgCount(), 2);
  tMLSummary summary;
  list.Summary(&summary, false);
  // The summary counts by a looser rule than UnReadMsgCount: counter 19 takes all six rows and
  // counter 8 five of them, against two unread.
  EXPECT_EQ(summary.counters[19], 6);
  EXPECT_EQ(summary.counters[8], 5);
}

// End times of meetings across daylight-saving changes, checked against the tz database
// (tz_oracle.py prints these rows from Python's zoneinfo).
TEST(MLData, CalendarEndAgainstTheTzDatabase) {
  struct Row {
    const char* zone;
    uint32_t start, duration, end;
  };
  // Times are local wall-clock seconds, so an end can differ from start plus duration by an hour.
  // The first row starts at 01:30 and lasts an hour, but clocks jump from 02:00 to 03:00, so it
  // ends at 03:30, 7200 seconds later. The second crosses the autumn change and ends only 3600
  // seconds later for a duration of 7200. The third crosses no change and is the plain sum.
  const Row rows[] = {
      {"America/New_York", 3855778200u, 3600u, 3855785400u},
      {"America/New_York", 3876337800u, 7200u, 3876341400u},
      {"America/New_York", 3866000400u, 5400u, 3866005800u},
      {"Europe/London", 3857589000u, 3600u, 3857596200u},
      {"Europe/London", 3875732100u, 7200u, 3875735700u},
      {"Australia/Sydney", 3858195600u, 7200u, 3858199200u},
      {"Australia/Sydney", 3873922200u, 3600u, 3873929400u},
  };
  CCalendarSchema schema;
  ASSERT_EQ(schema.CreateDefaultSchema(2, 21), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.zone) + " " + std::to_string(r.start));
    // The zone from the list, and the same zone from the item's own field 8030.
    for (int fromItem = 0; fromItem < 2; ++fromItem) {
      // On the second pass the list itself is in UTC, which has no clock changes, so the expected
      // end can come only from the item's field 8030.
      CCalendarMLData list(300, &schema, fromItem ? kZQTimeZoneUTC : ZoneOf(r.zone), 0, 21);
      tMLItem item = Item(4, 0);
      // These starts exceed the signed 32-bit range, so they are stored through a cast and the end
      // is cast back to unsigned before comparing.
      item.SetMLLong(1001, int32_t(r.start));
      item.SetMLLong(1002, int32_t(r.duration));
      if (fromItem) item.SetMLLong(8030, ZoneOf(r.zone));
      ASSERT_EQ(list.SetMLItem(0, item), 0);
      Cell cell(3);
      ASSERT_EQ(list.GetCellData(0, kColEnd, &cell.data), 0);
      EXPECT_EQ(uint32_t(cell.data.number), r.end);
    }
  }
  CCalendarMLData list(300, &schema, kEastern, 0, 21);
  list.SetMLItem(0, Item(4, 0));
  Cell cell(3);
  ASSERT_EQ(list.GetCellData(0, kColEnd, &cell.data), 0);
  EXPECT_EQ(cell.data.number, 0);  // no start
  Cell duration(1);
  tMLItem item = Item(4, 0);
  item.SetMLLong(1002, 5400);
  list.SetMLItem(1, item);
  ASSERT_EQ(list.GetCellData(1, 1002, &duration.data), 0);
  EXPECT_FALSE(duration.Text().empty());
}

// Dates stored in UTC compared by day in the view zone (tz_oracle.py).
TEST(MLData, SameDayOrderAgainstTheTzDatabase) {
  struct Row {
    const char* zone;
    uint32_t a, b;
    int sign;
  };
  // In the first row the times are 03:00 and 23:00 UTC on different dates, yet 23:00 and 19:00 of
  // one day in New York, so they tie. The fourth row is the reverse: 23:30 and 22:30 on one UTC
  // date fall either side of midnight in London summer time.
  const Row rows[] = {
      {"America/New_York", 3865719600u, 3865705200u, 0},
      {"America/New_York", 3865726800u, 3865705200u, 1},
      {"Europe/London", 3850072200u, 3850068600u, 1},
      {"Europe/London", 3865707000u, 3865703400u, 1},
      {"Australia/Sydney", 3865669200u, 3865676400u, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.zone) + " " + std::to_string(r.a));
    CMessageListData list(100, nullptr, kZQTimeZoneUTC, ZoneOf(r.zone));
    tMLItem a = Item(4, 0), b = Item(4, 0);
    a.info.date = r.a;
    b.info.date = r.b;
    list.SetMLItem(0, a);
    list.SetMLItem(1, b);
    int c = list.CompareCellData(0, 1, kColDate, kMLSortByDayAndThread);
    // Only the sign of the comparison is compared, not its size.
    EXPECT_EQ((c > 0) - (c < 0), r.sign);
  }
}

TEST(MLData, MeetingOrderAndActiveMarks) {
  CCalendarSchema schema;
  CCalendarMLData list(300, &schema, kEastern, kEastern, 21);
  auto meeting = [](const char* name, uint32_t start, int32_t greeting) {
    tMLItem item = Item(4, 0);
    item.SetObjName(name, int32_t(std::strlen(name)));
    item.SetMLLong(1001, int32_t(start));
    item.SetMLLong(1002, 3600);
    item.SetMLLong(8200, greeting);
    return item;
  };
  const uint32_t nine = 3866000400u;  // 2026-07-04 09:00
  list.SetMLItem(0, meeting("Later", nine + 7200, 1));
  list.SetMLItem(1, meeting("Now", nine, 1));
  list.SetMLItem(2, meeting("Also now", nine - 1800, 1));
  // At 09:10 both "Now" and "Also now" are running, yet the result is 1, and the same call
  // repeated gives 0: it reports whether marks changed, not how many meetings are active.
  EXPECT_EQ(list.CalcActiveMeetings(nine + 600), 1);
  EXPECT_EQ(list.CalcActiveMeetings(nine + 600), 0);
  tMLItem item;
  ASSERT_EQ(list.GetMLItem(1, &item), 0);
  EXPECT_TRUE(item.itemFlags & kMLActive);
  ASSERT_EQ(list.GetMLItem(0, &item), 0);
  EXPECT_FALSE(item.itemFlags & kMLActive);
  list.SetSortStartTime(nine + 600);
  EXPECT_LT(list.CompareCellData(1, 0, 8200, 0), 0);  // active first
  EXPECT_LT(list.CompareCellData(1, 2, 8200, 0), 0);  // the later start of two active ones
  // This meeting has the same hours as "Now" but 0 in field 8200, which puts it behind even the
  // meeting that has not started.
  list.SetMLItem(3, meeting("Off", nine, 0));
  EXPECT_GT(list.CompareCellData(3, 0, 8200, 0), 0);  // active mark first
}

// Type 1 with subtype 21 yields the calendar list, and subtype 0 the plain one. The caller owns
// the result and deletes it through the base pointer.
TEST(MLData, CreateMLDSByContainerKind) {
  tMLShortInfo info;
  info.type = 1;
  info.subtype = 21;
  CMessageListData* list = CreateMLDS(info, 100, nullptr, 0, 0);
  EXPECT_NE(dynamic_cast<CCalendarMLData*>(list), nullptr);
  delete list;
  info.subtype = 0;
  list = CreateMLDS(info, 100, nullptr, 0, 0);
  EXPECT_EQ(dynamic_cast<CCalendarMLData*>(list), nullptr);
  EXPECT_EQ(list->GetNFatFormsBytes(), 100);
  delete list;
}

}  // namespace
