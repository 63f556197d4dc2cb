/*
 * Checks packed time zone codes and what is done with them: validating them, converting local
 * times between zones, turning them into text, and finding a zone from observed daylight saving
 * dates. A code holds a zone number, a rule and an offset; the rule decides when daylight saving
 * applies, and the offset is that of standard time. The table of rows mirrors the zone list in the
 * resources, which also supplies the names and the zones for observed dates, so its order matters
 * beyond the test that reads it. Handles that a test receives are unlocked and disposed of by that
 * test.
 */
#include "base/time/zqtimezone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "base/mem/zqmem.h"
#include "base/text/zqenum.h"
#include "base/text/zqresource.h"
#include "base/text/zqrestranslate.h"

namespace {

// Gives a wall clock reading as seconds since 1904 with no zone attached; the zone is named
// separately in each call. The cast to 32 bits limits it to dates from 1904 to 6 February 2040.
constexpr uint32_t At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return uint32_t(ZQSecondsFrom1904(y, mo, d, h, mi, s));
}

// Reads a Pascal string: the first byte is the length and the characters follow, so no terminating
// NUL is needed.
std::string Text(ConstStringPtr p) {
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// The last argument counts quarter hours of standard time: -32 is -8 hours and -14 is -3:30.
// Daylight saving comes from the rule in the middle argument and must not be added to the offset.
const int32_t kPacific = ZQMakeTimeZone(100, 2, -32);
const int32_t kEastern = ZQMakeTimeZone(240, 2, -20);
const int32_t kLondon = ZQMakeTimeZone(440, 6, 0);
const int32_t kSydney = ZQMakeTimeZone(1160, 7, 40);
const int32_t kNewfoundland = ZQMakeTimeZone(320, 2, -14);

// The zone list as the system defines it: name, zone number, rule, offset in quarter hours.
struct ZoneRow {
  const char* name;
  int zone;
  int rule;
  int offset;
};
// Names are compared byte for byte with the resource, so a spelling can only change in both
// places. Order counts as well: a lookup by rule and offset takes the first fit, so rule 2 at -20
// gives zone 240, because 220 before it has rule 1.
const ZoneRow kZoneRows[] = {
    {"(GMT-12:00) Eniwetok, Kwajalein", 20, 1, -48},
    {"(GMT-11:00) Midway Island", 40, 1, -44},
    {"(GMT-10:00) Hawaii", 60, 1, -40},
    {"(GMT-9:00) Alaska", 80, 2, -36},
    {"(GMT-8:00) Pacific Time (US & Canada), Tijuana", 100, 2, -32},
    {"(GMT-7:00) Arizona", 120, 1, -28},
    {"(GMT-7:00) Mountain Time (US & Canada)", 140, 2, -28},
    {"(GMT-6:00) Central Time (US & Canada)", 160, 2, -24},
    {"(GMT-6:00) Mexico City", 180, 2, -24},
    {"(GMT-6:00) Saskatchewan", 200, 1, -24},
    {"(GMT-5:00) Bogota, Lima, Quito", 220, 1, -20},
    {"(GMT-5:00) Eastern Time (US & Canada)", 240, 2, -20},
    {"(GMT-5:00) Indiana (East)", 260, 1, -20},
    {"(GMT-4:00) Atlantic Time (Canada)", 280, 2, -16},
    {"(GMT-4:00) Caracas, LaPaz", 300, 1, -16},
    {"(GMT-4:00) Santiago, Chile", 310, 15, -16},
    {"(GMT-3:30) Newfoundland", 320, 2, -14},
    {"(GMT-3:00) Brasilia", 340, 9, -12},
    {"(GMT-3:00) Buenos Aires, Georgetown", 360, 1, -12},
    {"(GMT-3:00) Mid-Atlantic", 380, 1, -12},
    {"(GMT-1:00) Azores, Cape Verde", 400, 1, -4},
    {"(GMT) UTC, Casablanca, Monrovia", 420, 1, 0},
    {"(GMT) Dublin, Edinburgh, Lisbon, London", 440, 6, 0},
    {"(GMT+1:00) Amsterdam, Copenhagen", 460, 4, 4},
    {"(GMT+1:00) Madrid", 480, 4, 4},
    {"(GMT+1:00) Paris", 500, 4, 4},
    {"(GMT+1:00) Belgrade, Sarajevo, Skopje", 520, 4, 4},
    {"(GMT+1:00) Sofija, Zagreb", 540, 4, 4},
    {"(GMT+1:00) Budapest, Prague, Warsaw", 560, 4, 4},
    {"(GMT+1:00) Brussels, Berlin, Berne", 580, 4, 4},
    {"(GMT+1:00) Rome, Stockholm, Vienna", 590, 4, 4},
    {"(GMT+2:00) Athens, Instanbul, Minsk", 600, 3, 8},
    {"(GMT+2:00) Bucharest", 620, 3, 8},
    {"(GMT+2:00) Cairo", 640, 10, 8},
    {"(GMT+2:00) Harare, Pretoria", 660, 3, 8},
    {"(GMT+2:00) Helsinki, Riga, Tallinn, Vilnius", 680, 3, 8},
    {"(GMT+2:00) Israel Standard Time", 700, 1, 8},
    {"(GMT+3:00) Israel Daylight Time", 720, 1, 12},
    {"(GMT+3:00) Baghdad, Kuwait, Riyadh", 740, 1, 12},
    {"(GMT+3:00) Moscow", 760, 11, 12},
    {"(GMT+3:00) Nairobi", 780, 1, 12},
    {"(GMT+3:30) Tehran Standard Time", 800, 1, 14},
    {"(GMT+4:30) Tehran Daylight Time", 820, 1, 18},
    {"(GMT+4:00) Abu Dhabi, Muscat", 840, 1, 16},
    {"(GMT+4:00) Baku, Tbilisi", 860, 1, 16},
    {"(GMT+5:00) Ekaterinburg", 880, 11, 20},
    {"(GMT+5:30) Bombay, Calcutta", 900, 1, 22},
    {"(GMT+5:30) Madras, New Delhi", 910, 1, 22},
    {"(GMT+6:00) Almaty, Dhaka", 920, 1, 24},
    {"(GMT+7:00) Bankok, Hanoi, Jakarta", 940, 1, 28},
    {"(GMT+8:00) Beijing, Chongqing", 960, 1, 32},
    {"(GMT+8:00) Hong Kong, Orumqi", 970, 1, 32},
    {"(GMT+8:00) Perth", 980, 1, 32},
    {"(GMT+8:00) Singapore", 1000, 1, 32},
    {"(GMT+8:00) Taipei", 1020, 1, 32},
    {"(GMT+9:00) Osaka, Sapporo, Tokyo", 1040, 1, 36},
    {"(GMT+9:00) Seoul", 1060, 1, 36},
    {"(GMT+9:00) Yakutsk", 1080, 11, 36},
    {"(GMT+9:30) Adelaide", 1100, 7, 38},
    {"(GMT+9:30) Darwin", 1120, 1, 38},
    {"(GMT+10:00) Brisbane", 1140, 1, 40},
    {"(GMT+10:00) Canberra, Melbourne, Sydney", 1160, 7, 40},
    {"(GMT+10:00) Guam, Port Monesby", 1180, 1, 40},
    {"(GMT+10:00) Hobart", 1200, 8, 40},
    {"(GMT+10:00) Vladivostok", 1220, 11, 40},
    {"(GMT+10:00) Lord Howe", 1240, 16, 40},
    {"(GMT+11:00) Magader, Solomon Island", 1260, 1, 44},
    {"(GMT+12:00) Auckland, Wellington", 1280, 13, 48},
    {"(GMT+12:00) Fiji, Kamchatka", 1300, 12, 48},
    {"(GMT+12:00) Marshall Island", 1320, 1, 48},
    {"(GMT+12:45) Chatham", 1340, 14, 51},
};

TEST(ZQZoneCodes, Fields) {
  EXPECT_EQ(uint32_t(kZQTimeZoneUTC), 0xFFFF0100u);
  EXPECT_EQ(ZQMakeTimeZone(0xFFFF, 1, 0), kZQTimeZoneUTC);
  // The zone number fills the upper 16 bits, the rule the next 8 and the offset the lowest 8 as a
  // signed byte, so -48 is stored as 256 - 48 = 208.
  EXPECT_EQ(ZQMakeTimeZone(20, 1, -48), 20 * 65536 + 256 + 208);
  EXPECT_EQ(ZQZoneNumberOf(kNewfoundland), 320);
  EXPECT_EQ(ZQZoneRuleOf(kNewfoundland), 2);
  EXPECT_EQ(ZQZoneOffsetOf(kNewfoundland), -14);
  // This code is negative as an int32_t, so the number has to be extracted without its sign to
  // give 0xFFFF and not -1.
  EXPECT_EQ(ZQZoneNumberOf(kZQTimeZoneUTC), 0xFFFF);
}

// Besides 0 and the UTC code, a valid code has a rule from 1 to 16, an offset of at most 56
// quarter hours (14 hours) either way, and a zone number that is a multiple of 10 from 10 to 4090.
// Zone 2766 is the exception to the multiples of 10.
TEST(ZQZoneCodes, Validity) {
  const struct {
    int32_t code;
    int valid;
  } cases[] = {
      {0, 1},
      {kZQTimeZoneUTC, 1},
      {kPacific, 1},
      {ZQMakeTimeZone(25, 1, 0), 0},     // not a multiple of 10
      {ZQMakeTimeZone(20, 17, 0), 0},    // rule 17
      {ZQMakeTimeZone(20, 0, 0), 0},     // rule 0 in a real code
      {ZQMakeTimeZone(2766, 5, 22), 1},  // a zone built from observed times
      {ZQMakeTimeZone(10, 1, 0), 1},
      {ZQMakeTimeZone(4090, 1, 0), 1},
      {ZQMakeTimeZone(4100, 1, 0), 0},
      {ZQMakeTimeZone(0, 1, 0), 0},
      {ZQMakeTimeZone(20, 1, 56), 1},
      {ZQMakeTimeZone(20, 1, 57), 0},
      {ZQMakeTimeZone(20, 1, -56), 1},
      {ZQMakeTimeZone(20, 1, -57), 0},
      {int32_t(0xFFFF0200u), 0},  // zone 0xFFFF with another rule is not UTC
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQIsValidTimeZone(cases[i].code), cases[i].valid);
  }
}

// The zone list in the resources is exactly the system's list, and every code in it is valid.
TEST(ZQZoneList, MatchesTheSystemList) {
  ZQHandle h = ZQGetSingleString(kZQZoneListString, ZQResSystemCharset());
  ASSERT_NE(h, 0u);
  const auto* data = static_cast<const unsigned char*>(ZQLock(h, nullptr));
  const int32_t length = int32_t(std::strlen(reinterpret_cast<const char*>(data)));
  EXPECT_EQ(ZQCountEnumerations(data, length, nullptr), 71);
  const unsigned char* cursor = data;
  Str255 name;
  int32_t value = 0;
  std::set<int> zones;
  for (const ZoneRow& row : kZoneRows) {
    SCOPED_TRACE(row.name);
    // Each call takes one entry and moves the cursor on, so rows and entries must stay in step. A
    // failed parse ends the test, since nothing after it could be compared sensibly.
    ASSERT_EQ(ZQParseEnumerations(&cursor, data + length, name, &value), 1);
    EXPECT_EQ(Text(name), row.name);
    EXPECT_EQ(value, ZQMakeTimeZone(row.zone, row.rule, row.offset));
    EXPECT_EQ(ZQIsValidTimeZone(value), 1);
    // insert reports false for a number already in the set, so this catches two entries with the
    // same zone number.
    EXPECT_TRUE(zones.insert(row.zone).second);
  }
  // A further parse has to return 0, which shows that the resource holds no entry beyond the
  // table.
  EXPECT_EQ(ZQParseEnumerations(&cursor, data + length, name, &value), 0);
  // The cursor points into the locked block, so the unlock has to wait until the last parse is
  // done.
  ZQUnLock(h, 0);
  ZQDispose(&h);
}

// Each result can be checked by way of UTC: 12:00 in London in July is 12 - 1 = 11:00 UTC, and 11
// - 8 + 1 = 04:00 Pacific.
TEST(ZQZoneConvert, Examples) {
  // London (rule 6) to Pacific (rule 2), summer 2004: 12:00 BST is 04:00 PDT.
  EXPECT_EQ(ZQConvertTime(At(2004, 7, 1, 12), kLondon, kPacific), At(2004, 7, 1, 4));
  EXPECT_EQ(ZQConvertTime(At(2004, 7, 1, 4), kPacific, kLondon), At(2004, 7, 1, 12));
  // Winter: 12:00 GMT is 04:00 PST as well; in the week of 2007 when London was back on GMT and
  // Pacific still on daylight time, 12:00 GMT was 05:00 PDT.
  EXPECT_EQ(ZQConvertTime(At(2004, 1, 15, 12), kLondon, kPacific), At(2004, 1, 15, 4));
  EXPECT_EQ(ZQConvertTime(At(2007, 11, 1, 12), kLondon, kPacific), At(2007, 11, 1, 5));
  EXPECT_EQ(ZQConvertTime(At(2007, 11, 5, 12), kLondon, kPacific), At(2007, 11, 5, 4));
  // Since 2007 (the mended rule) the US is on daylight time in mid-March.
  EXPECT_EQ(ZQConvertTime(At(2007, 3, 20, 12), kEastern, kZQTimeZoneUTC), At(2007, 3, 20, 16));
  // London stays on GMT until 25 March 2007, so the instant that is 16:00 UTC reads 16:00 there
  // too.
  EXPECT_EQ(ZQConvertTime(At(2007, 3, 20, 12), kEastern, kLondon), At(2007, 3, 20, 16));
  // Sydney (southern) in its summer.
  EXPECT_EQ(ZQConvertTime(At(2005, 1, 10, 12), kSydney, kZQTimeZoneUTC), At(2005, 1, 10, 1));
  // In January Sydney is 10 + 1 hours ahead, which gives 01:00; in July only 10, which gives
  // 02:00.
  EXPECT_EQ(ZQConvertTime(At(2005, 7, 10, 12), kSydney, kZQTimeZoneUTC), At(2005, 7, 10, 2));
}

// The same zone on both sides returns the time, except in the skipped hour, which moves on.
TEST(ZQZoneConvert, SameZone) {
  // The times surround both changes of 2004. 01:59:59 and 03:00 on 4 April are adjacent seconds,
  // and 01:30 on 31 October happens twice, so both halves of the conversion must settle on the
  // same reading of it.
  for (uint32_t t : {At(2004, 1, 1, 12), At(2004, 4, 4, 1, 59, 59), At(2004, 4, 4, 3),
                     At(2004, 7, 1), At(2004, 10, 31, 0, 30), At(2004, 10, 31, 1, 30)})
    EXPECT_EQ(ZQConvertTime(t, kPacific, kPacific), t) << t;
  // 02:30 does not exist on this day. Read as standard time it is 10:30 UTC, half an hour after
  // the change, and that instant is 03:30 in daylight time.
  EXPECT_EQ(ZQConvertTime(At(2004, 4, 4, 2, 30), kPacific, kPacific), At(2004, 4, 4, 3, 30));
}

TEST(ZQZoneConvert, LeavesTimesAlone) {
  const uint32_t t = At(2004, 7, 1, 12);
  // A code of 0 or an invalid code on either side turns the conversion off instead of being
  // treated as UTC.
  EXPECT_EQ(ZQConvertTime(t, 0, kPacific), t);
  EXPECT_EQ(ZQConvertTime(t, kPacific, 0), t);
  EXPECT_EQ(ZQConvertTime(t, ZQMakeTimeZone(25, 2, 0), kPacific), t);
  EXPECT_EQ(ZQConvertTime(t, kPacific, ZQMakeTimeZone(20, 18, 0)), t);
  // Times in the first 172,800 seconds (two days) and the last 172,000 seconds of the range are
  // returned unchanged. This margin keeps a shift from wrapping around 32 bits. The first time
  // outside it moves by Sydney's 10 hours, 36,000 seconds.
  EXPECT_EQ(ZQConvertTime(172799, kLondon, kSydney), 172799u);
  EXPECT_EQ(ZQConvertTime(172800, kLondon, kSydney), 172800u + 36000u);
  EXPECT_EQ(ZQConvertTime(0xFFFD6020u, kLondon, kSydney), 0xFFFD6020u);
  EXPECT_EQ(ZQConvertTime(0xFFFFFFFFu, kSydney, kLondon), 0xFFFFFFFFu);
  // The largest offsets at the edges stay in range.
  const int32_t east = ZQMakeTimeZone(20, 1, 56), west = ZQMakeTimeZone(20, 1, -56);
  EXPECT_EQ(ZQConvertTime(172800, east, west), 172800u - 100800u);
  EXPECT_EQ(ZQConvertTime(0xFFFD601Fu, west, east), 0xFFFD601Fu + 100800u);
}

// The second argument asks for the name (0) or the number (1). A name request falls back to the
// number when the zone is not in the list or the size given is below 255. The number is the offset
// times 15 minutes: -14 gives -210 minutes, printed as -0330, and 51 gives 765, printed as +1245.
TEST(ZQZoneText, NamesAndNumbers) {
  Str255 out;
  EXPECT_EQ(ZQTimeZoneToString(kNewfoundland, 0, out, 255), 1);
  EXPECT_EQ(Text(out), "(GMT-3:30) Newfoundland");
  EXPECT_EQ(ZQTimeZoneToString(kNewfoundland, 1, out, 255), 1);
  EXPECT_EQ(Text(out), "-0330");
  EXPECT_EQ(ZQTimeZoneToString(kNewfoundland, 0, out, 20), 1);  // the name needs 255
  EXPECT_EQ(Text(out), "-0330");
  EXPECT_EQ(ZQTimeZoneToString(ZQMakeTimeZone(1340, 14, 51), 0, out, 255), 1);
  EXPECT_EQ(Text(out), "(GMT+12:45) Chatham");
  EXPECT_EQ(ZQTimeZoneToString(ZQMakeTimeZone(1340, 14, 51), 1, out, 255), 1);
  EXPECT_EQ(Text(out), "+1245");
  EXPECT_EQ(ZQTimeZoneToString(kZQTimeZoneUTC, 0, out, 255), 1);  // not in the list
  EXPECT_EQ(Text(out), "+0000");
  EXPECT_EQ(ZQTimeZoneToString(ZQMakeTimeZone(2766, 1, 22), 0, out, 255), 1);
  EXPECT_EQ(Text(out), "+0530");
  EXPECT_EQ(ZQTimeZoneToString(ZQMakeTimeZone(20, 1, -48), 0, out, 15), 1);
  EXPECT_EQ(Text(out), "-1200");

  // The marker in the length byte shows that a refused call leaves the buffer as it was.
  out[0] = 3;
  EXPECT_EQ(ZQTimeZoneToString(kNewfoundland, 1, out, 9), 0);  // too small for either form
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(ZQTimeZoneToString(ZQMakeTimeZone(25, 1, 0), 0, out, 255), 0);
  EXPECT_EQ(TimeZoneToProvidedBuffer(kNewfoundland, 0, nullptr, 255), 0);
  EXPECT_EQ(TimeZoneToProvidedBuffer(kNewfoundland, 0, out, 255), 1);
  EXPECT_EQ(Text(out), "(GMT-3:30) Newfoundland");
  EXPECT_EQ(TimeZoneToProvidedBuffer(kNewfoundland, 1, out, 9), 0);
}

// This overload returns a new handle that the caller must dispose of, sized to the string and its
// length byte. An invalid code gives 0 and leaves nothing to free.
TEST(ZQZoneText, Handle) {
  ZQHandle h = ZQTimeZoneToString(kNewfoundland, 0);
  ASSERT_NE(h, 0u);
  const auto* p = static_cast<const unsigned char*>(ZQLock(h, nullptr));
  EXPECT_EQ(Text(p), "(GMT-3:30) Newfoundland");
  EXPECT_EQ(ZQGetHandleSize(h), uint32_t(p[0]) + 1);
  ZQUnLock(h, 0);
  ZQDispose(&h);
  EXPECT_EQ(ZQTimeZoneToString(ZQMakeTimeZone(25, 1, 0), 0), 0u);
}

TEST(ZQZoneMatch, SameWeekAndRecords) {
  EXPECT_EQ(SameWeekCompare(1000000, 1000000 + 345600), 0);  // four days apart
  // The four-day limit is exclusive, and the later time may come first, so the difference must not
  // be taken as a plain unsigned subtraction.
  EXPECT_EQ(SameWeekCompare(1000000 + 345599, 1000000), 1);  // 3 days 23:59:59
  EXPECT_EQ(SameWeekCompare(5, 5), 1);
  // Ends are given in standard time: US clocks go back at 02:00 daylight time, which is 01:00
  // standard time.
  const tZQDSTYear year{At(2004, 4, 4, 2), At(2004, 10, 31, 1)};
  const tZQDSTYear next{At(2005, 4, 3, 2), At(2005, 10, 30, 1)};
  EXPECT_EQ(TZMatchRecords(0, &year, nullptr, year.start, year.end), kTZMatchExact);
  EXPECT_EQ(TZMatchRecords(0, &year, nullptr, year.start + 86400, year.end), kTZMatchNear);
  EXPECT_EQ(TZMatchRecords(0, &year, nullptr, year.start + 7 * 86400, year.end), kTZMatchNone);
  // With a first argument of 1 the season is southern: it starts in the first record and ends in
  // the second, so year.end no longer matches. A missing record that the comparison needs gives
  // kTZMatchNone.
  EXPECT_EQ(TZMatchRecords(1, &year, &next, year.start, next.end), kTZMatchExact);
  EXPECT_EQ(TZMatchRecords(1, &year, &next, year.start, year.end), kTZMatchNone);
  EXPECT_EQ(TZMatchRecords(1, &year, nullptr, year.start, next.end), kTZMatchNone);
  EXPECT_EQ(TZMatchRecords(0, nullptr, &next, year.start, year.end), kTZMatchNone);
}

// The dates select a rule, and the rule together with the offset selects the list entry. Offsets
// are in seconds here, so -8 * 3600 / 900 gives the -32 of the Pacific row. When the rule fits but
// no row has the offset, as with 23 * 900 (5:45), the code is built with zone 2766 and keeps the
// rule.
TEST(ZQZoneMatch, ZoneFromObservedTimes) {
  const struct {
    uint32_t start, end;
    int32_t offset;
    int32_t expected;
  } cases[] = {
      // Exact northern match with the US offsets: the first list entry with rule 2 and -8 h.
      {At(2004, 4, 4, 2), At(2004, 10, 31, 1), -8 * 3600, kPacific},
      {At(2004, 4, 4, 2), At(2004, 10, 31, 1), -5 * 3600, kEastern},
      // A day off: still near rule 2.
      {At(2004, 4, 5, 2), At(2004, 10, 30, 1), -8 * 3600, kPacific},
      // Southern, exact: Sydney's 2004-2005 season.
      {At(2004, 10, 31, 2), At(2005, 3, 27, 2), 10 * 3600, kSydney},
      // An offset no entry has: zone 2766.
      {At(2004, 4, 4, 2), At(2004, 10, 31, 1), 23 * 900, ZQMakeTimeZone(2766, 2, 23)},
      // Nothing fits: rule 1, then the first entry without daylight saving at that offset.
      {At(2004, 1, 10), At(2004, 2, 10), 0, ZQMakeTimeZone(420, 1, 0)},
      {At(1985, 4, 4, 2), At(1985, 10, 31, 1), 0, ZQMakeTimeZone(420, 1, 0)},  // before 1986
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQTimeZoneFromDaylightTimesAndOffset(cases[i].start, cases[i].end, cases[i].offset),
              cases[i].expected);
  }
}

TEST(ZQZoneMatch, TimesAndOffsetOfAZone) {
  // The presets are 1 because 0 is a real answer: a zone without daylight saving reports 0 for
  // both start and end.
  uint32_t start = 1, end = 1;
  int32_t offset = 1;
  ZQTimesAndOffsetFromTimeZoneAt(kPacific, At(2004, 7, 1), &start, &end, &offset);
  EXPECT_EQ(start, At(2004, 4, 4, 2));
  EXPECT_EQ(end, At(2004, 10, 31, 1));
  // The offset stays that of standard time, although the moment asked about falls in daylight
  // time.
  EXPECT_EQ(offset, -8 * 3600);
  ZQTimesAndOffsetFromTimeZoneAt(kSydney, At(2004, 7, 1), &start, &end, &offset);
  EXPECT_EQ(start, At(2004, 10, 31, 2));
  EXPECT_EQ(end, At(2005, 3, 27, 2));  // the end of the following year
  EXPECT_EQ(offset, 10 * 3600);
  ZQTimesAndOffsetFromTimeZoneAt(ZQMakeTimeZone(60, 1, -40), At(2004, 7, 1), &start, &end, &offset);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(offset, -10 * 3600);
  // No moment is passed here, so only the offset, which is part of the code, is compared and not
  // the dates.
  ZQTimesAndOffsetFromTimeZone(kPacific, &start, &end, &offset);
  EXPECT_EQ(offset, -8 * 3600);
}

TEST(ZQZoneLocal, OffsetIsTheMachines) {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // The result is an offset in seconds with any daylight saving included, as in tm_gmtoff, and not
  // a packed zone code. It must not be passed on as one.
  EXPECT_EQ(ZQGetTimeZone(), int32_t(local.tm_gmtoff));
}

}  // namespace
