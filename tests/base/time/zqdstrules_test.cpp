#include "base/time/zqdstrules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/time/zqdstoverrides.h"
#include "base/time/zqtimezone.h"
#include "tools/dsttable/tzreference.h"

namespace {

constexpr uint32_t At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return uint32_t(ZQSecondsFrom1904(y, mo, d, h, mi, s));
}

tZQDSTYear Year(tZQDSTPolicy rule, int year) {
  tZQDSTYear record{0, 0};
  EXPECT_EQ(ZQGetDSTYear(rule, year - kZQDSTFirstYear, &record), 1) << rule << " " << year;
  return record;
}

TEST(ZQDstRules, WeekAndWeekdayToTime) {
  constexpr int16_t kSun = 1, kFri = 6;
  const struct {
    int year, month, week, weekday, hour, minute;
    uint32_t expected;
  } cases[] = {
      {2004, 4, 1, kSun, 2, 0, At(2004, 4, 4, 2)},      // first Sunday of April
      {2004, 10, 0, kSun, 2, 0, At(2004, 10, 31, 2)},   // last Sunday of October
      {2004, 10, -3, kSun, 2, 0, At(2004, 10, 31, 2)},  // below 0 also means the last
      {2007, 3, 2, kSun, 2, 0, At(2007, 3, 11, 2)},     // second Sunday of March
      {2005, 3, 3, kSun, 3, 45, At(2005, 3, 20, 3, 45)},
      {2004, 3, 5, kSun, 0, 0, At(2004, 4, 4)},    // week 5 runs into April
      {2004, 2, 0, kSun, 0, 0, At(2004, 2, 29)},   // leap day is a Sunday
      {2010, 4, 0, kFri, 0, 0, At(2010, 4, 30)},   // last Friday of April
      {2006, 10, 1, kSun, 0, 0, At(2006, 10, 1)},  // the 1st itself
      {1904, 1, 1, kFri, 0, 0, 0},                 // 1904-01-01 00:00 is time 0
      {2004, 0, 1, kSun, 0, 0, 0},                 // month 0
      {2004, 13, 1, kSun, 0, 0, 0},
      {2004, 5, 1, 8, 0, 0, 0},                // weekday 8
      {1903, 5, 1, kSun, 0, 0, 0},             // before 1904
      {2040, 12, 1, kSun, 0, 0, 0xFFFFFFFFu},  // after the range
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    EXPECT_EQ(WeekAndWeekdayToTime(c.year, c.month, c.week, c.weekday, c.hour, c.minute, 0),
              c.expected);
  }
}

TEST(ZQDstRules, TableIndex) {
  EXPECT_EQ(GetTableIndexFromTime(At(1986, 1, 1)), 0);
  EXPECT_EQ(GetTableIndexFromTime(At(1986, 1, 1) - 1), -1);
  EXPECT_EQ(GetTableIndexFromTime(At(2039, 12, 31, 23, 59, 59)), 53);
  EXPECT_EQ(GetTableIndexFromTime(At(2040, 1, 1)), 54);
  const ZQDateTimeRec d{2004, 7, 1, 0, 0, 0, 0};
  EXPECT_EQ(GetTableIndexFromTime(&d), 18);
}

// The record of the example year, and the rule's own moments.
TEST(ZQDstRules, NorthAmerica2004) {
  const tZQDSTYear y = Year(2, 2004);
  EXPECT_EQ(y.start, At(2004, 4, 4, 2));
  EXPECT_EQ(y.end, At(2004, 10, 31, 1));  // 02:00 daylight time is 01:00 standard time
  uint32_t start = 0, end = 0;
  EXPECT_EQ(ZQDSTRuleMoments(2, 2004, &start, &end), 1);
  EXPECT_EQ(start, y.start);
  EXPECT_EQ(end, y.end);
  EXPECT_EQ(ZQDSTRuleMoments(1, 2004, &start, &end), 0);
  EXPECT_EQ(ZQDSTRuleMoments(17, 2004, &start, &end), 0);
}

// The mend: since 2007 North America starts on the second Sunday of March and ends on the first
// Sunday of November; in 1986 it still started on the last Sunday of April.
TEST(ZQDstRules, NorthAmericaSince2007) {
  const struct {
    int year;
    uint32_t start, end;
  } cases[] = {
      {1986, At(1986, 4, 27, 2), At(1986, 10, 26, 1)},
      {2006, At(2006, 4, 2, 2), At(2006, 10, 29, 1)},
      {2007, At(2007, 3, 11, 2), At(2007, 11, 4, 1)},
      {2020, At(2020, 3, 8, 2), At(2020, 11, 1, 1)},
      {2039, At(2039, 3, 13, 2), At(2039, 11, 6, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    const tZQDSTYear y = Year(2, c.year);
    EXPECT_EQ(y.start, c.start);
    EXPECT_EQ(y.end, c.end);
  }
}

// The overrides the rule table always had are still in effect: Europe ended daylight saving on
// the last Sunday of September until 1995, Britain on the Sunday after 22 (23) October, and
// Sydney started in August for the 2000 Olympics.
TEST(ZQDstRules, OriginalOverridesKept) {
  const int septemberDays[] = {28, 27, 25, 24, 30, 29, 27, 26, 25, 24};
  const int octoberDays[] = {26, 25, 23, 29, 28, 27, 25, 24, 23, 22};
  for (int i = 0; i < 10; ++i) {
    const int year = 1986 + i;
    SCOPED_TRACE(year);
    EXPECT_EQ(Year(3, year).end, At(year, 9, septemberDays[i], 3));
    EXPECT_EQ(Year(4, year).end, At(year, 9, septemberDays[i], 2));
    EXPECT_EQ(Year(5, year).end, At(year, 9, septemberDays[i], 1));
    EXPECT_EQ(Year(6, year).end, At(year, 10, octoberDays[i], 1));
  }
  EXPECT_EQ(Year(7, 2000).start, At(2000, 8, 27, 2));
  // From 1996 on the rules' own end applies: last Sunday of October, 01:00 UTC.
  EXPECT_EQ(Year(4, 1996).end, At(1996, 10, 27, 2));
}

TEST(ZQDstRules, IncrementNorthern) {
  const struct {
    uint32_t time;
    int32_t amount;
  } cases[] = {
      {At(2004, 1, 15, 12), 0},   {At(2004, 4, 4, 1, 59, 59), 0},      {At(2004, 4, 4, 2), 3600},
      {At(2004, 7, 1, 12), 3600}, {At(2004, 10, 31, 0, 59, 59), 3600}, {At(2004, 10, 31, 1), 0},
      {At(1985, 7, 1), 0},   // before the records
      {At(2040, 1, 20), 0},  // after them
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(DSTIncrement(cases[i].time, 2), cases[i].amount);
  }
  for (tZQDSTPolicy rule : {0, 1, 17, -1, 255}) EXPECT_EQ(DSTIncrement(At(2004, 7, 1), rule), 0);
}

TEST(ZQDstRules, IncrementSouthern) {
  // Sydney: daylight saving from 31 October 2004 02:00; it ended on 28 March 2004 03:00.
  EXPECT_EQ(DSTIncrement(At(2004, 1, 15), 7), 3600);
  EXPECT_EQ(DSTIncrement(At(2004, 3, 28, 1, 59, 59), 7), 3600);
  EXPECT_EQ(DSTIncrement(At(2004, 3, 28, 2), 7), 0);
  EXPECT_EQ(DSTIncrement(At(2004, 7, 1), 7), 0);
  EXPECT_EQ(DSTIncrement(At(2004, 10, 31, 2), 7), 3600);
  EXPECT_EQ(DSTIncrement(At(2004, 12, 31, 23), 7), 3600);
  // Lord Howe's half hour.
  EXPECT_EQ(DSTIncrement(At(2004, 1, 15), 16), 1800);
}

// Years without daylight saving (Brazil since 2020) have their start equal to their end: no
// daylight saving and no skipped hour, whatever the kind.
TEST(ZQDstRules, YearsWithoutDaylightSaving) {
  const tZQDSTYear y = Year(9, 2025);
  EXPECT_EQ(y.start, y.end);
  for (uint32_t t : {At(2025, 1, 1), At(2025, 1, 1, 0, 30), At(2025, 2, 1), At(2025, 10, 5, 0, 30),
                     At(2025, 12, 31, 23, 59, 59)}) {
    EXPECT_EQ(DSTIncrement(t, 9), 0) << t;
    EXPECT_EQ(ForceFromForbiddenGap(t, 9), t) << t;
  }
  // Egypt had none in 2015-2022 (a northern rule).
  EXPECT_EQ(DSTIncrement(At(2016, 7, 1), 10), 0);
  EXPECT_EQ(ForceFromForbiddenGap(At(2016, 4, 29, 0, 30), 10), At(2016, 4, 29, 0, 30));
}

TEST(ZQDstRules, ForbiddenGap) {
  EXPECT_EQ(ForceFromForbiddenGap(At(2004, 4, 4, 2, 30), 2), At(2004, 4, 4, 3, 30));
  EXPECT_EQ(ForceFromForbiddenGap(At(2004, 4, 4, 2), 2), At(2004, 4, 4, 3));
  EXPECT_EQ(ForceFromForbiddenGap(At(2004, 4, 4, 1, 59, 59), 2), At(2004, 4, 4, 1, 59, 59));
  EXPECT_EQ(ForceFromForbiddenGap(At(2004, 4, 4, 3), 2), At(2004, 4, 4, 3));
  EXPECT_EQ(ForceFromForbiddenGap(At(2004, 4, 4, 2, 30), 1), At(2004, 4, 4, 2, 30));
  EXPECT_EQ(ForceFromForbiddenGap(At(2004, 10, 31, 2, 10), 16), At(2004, 10, 31, 2, 40));
}

TEST(ZQDstRules, BuildingAndFreeing) {
  for (tZQDSTPolicy rule : {0, 1, 17, -1}) {
    EXPECT_EQ(InitDaylightSaveTable(rule), 0);
    EXPECT_EQ(VerifyDaylightSaveTable(rule), 0);
  }
  for (tZQDSTPolicy rule = 2; rule < kZQDSTRuleCount; ++rule) {
    EXPECT_EQ(InitDaylightSaveTable(rule), 1);
    EXPECT_EQ(VerifyDaylightSaveTable(rule), 1);
  }
  const tZQDSTYear before = Year(13, 2010);
  ZQFreeDSTRecords();
  EXPECT_EQ(DSTIncrement(At(2010, 1, 1), 13), 3600);  // built again on use
  const tZQDSTYear after = Year(13, 2010);
  EXPECT_EQ(before.start, after.start);
  EXPECT_EQ(before.end, after.end);
  tZQDSTYear record{1, 1};
  EXPECT_EQ(ZQGetDSTYear(2, -1, &record), 0);
  EXPECT_EQ(ZQGetDSTYear(2, kZQDSTYearCount, &record), 0);
  EXPECT_EQ(ZQGetDSTYear(1, 5, &record), 0);
  EXPECT_EQ(record.start, 1u);
}

// ---- Agreement with the tz database ----

// Years in which a rule's records cannot follow its zone exactly (the override lists hold one
// period per year in moments of that year, and a rule has one standard offset).
struct KnownDifference {
  int rule;
  int year;
  int64_t atMost;  // seconds in the wrong state
  const char* why;
};
const KnownDifference kKnownDifferences[] = {
    {9, 2019, 1, "no start in 2019: its last second counts as daylight time"},
    {10, 2010, 21 * 86400, "Egypt paused daylight saving for Ramadan (two periods)"},
    {10, 2014, 36 * 86400, "Egypt paused daylight saving for Ramadan (two periods)"},
    {11, 1991, 94 * 86400, "Moscow at UTC+2 from 29 September 1991"},
    {11, 1992, 19 * 86400, "Moscow at UTC+2 until 19 January 1992"},
    {11, 2011, 1, "permanent UTC+4 kept as daylight saving; the year's last second is not"},
    {11, 2012, 1, "permanent UTC+4 kept as daylight saving; the year's last second is not"},
    {11, 2013, 1, "permanent UTC+4 kept as daylight saving; the year's last second is not"},
    {12, 2000, 1, "no start in 2000: its last second counts as daylight time"},
    {12, 2021, 1, "no start in 2021: its last second counts as daylight time"},
};

// The comparison needs the tz database the override lists were generated from: another one
// may have changed the past or the future, and then the lists are generated again (the skip
// message says how) rather than failing every build on a machine with newer tzdata.
bool ReadOrSkip(const char* zone, std::vector<tzref::Sample>* samples, std::string* why) {
  if (tzref::InstalledVersion() != kZQDSTTzdataVersion) {
    *why = std::string("installed tzdata ") + tzref::InstalledVersion() + " is not " +
           kZQDSTTzdataVersion + "; run: dsttable generate > base/time/zqdstoverrides.cpp";
    return false;
  }
  return tzref::ReadZone(zone, 1980, 2041, samples, why);
}

// Shown with every failure: a newer tz database needs the override lists generated again.
std::string Provenance() {
  return std::string("override lists from tzdata ") + kZQDSTTzdataVersion + ", installed " +
         tzref::InstalledVersion() +
         "; after a tz database change run: dsttable generate > base/time/zqdstoverrides.cpp";
}

// Seconds of the year (standard local time of `standard`) in which the rule's offset differs from
// the zone's.
int64_t SecondsWrong(const std::vector<tzref::Sample>& samples, tZQDSTPolicy rule, int32_t standard,
                     int year) {
  const int64_t y0 = ZQSecondsFrom1904(year, 1, 1, 0, 0, 0) - standard;
  const int64_t y1 = ZQSecondsFrom1904(year + 1, 1, 1, 0, 0, 0) - standard;
  std::vector<int64_t> cuts = {y0, y1};
  for (const tzref::Sample& s : samples)
    if (s.utc > y0 && s.utc < y1) cuts.push_back(s.utc);
  tZQDSTYear record;
  if (ZQGetDSTYear(rule, year - kZQDSTFirstYear, &record)) {
    for (int64_t t : {int64_t(record.start), int64_t(record.end)})
      if (t - standard > y0 && t - standard < y1) cuts.push_back(t - standard);
  }
  std::sort(cuts.begin(), cuts.end());
  int64_t wrong = 0;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const int32_t ours = standard + DSTIncrement(uint32_t(cuts[i] + standard), rule);
    if (ours != tzref::StateAt(samples, cuts[i]).gmtoff) wrong += cuts[i + 1] - cuts[i];
  }
  return wrong;
}

// Every rule against the zone that stands for it, every year 1986-2039: the offset the rule
// gives equals the zone's offset at every moment, except in the known years.
TEST(ZQDstZdump, RulesAgreeWithTheTzDatabase) {
  SCOPED_TRACE(Provenance());
  for (const tzref::RuleZone& rz : tzref::kRuleZones) {
    SCOPED_TRACE(rz.zone);
    std::vector<tzref::Sample> samples;
    std::string why;
    if (!ReadOrSkip(rz.zone, &samples, &why)) GTEST_SKIP() << why;
    for (int year = 1986; year <= 2039; ++year) {
      SCOPED_TRACE(year);
      const int64_t wrong = SecondsWrong(samples, tZQDSTPolicy(rz.rule), rz.standardOffset, year);
      const KnownDifference* known = nullptr;
      for (const KnownDifference& k : kKnownDifferences)
        if (k.rule == rz.rule && k.year == year) known = &k;
      if (known == nullptr) {
        EXPECT_EQ(wrong, 0);
      } else {
        EXPECT_GT(wrong, 0) << "no longer differs: " << known->why;
        EXPECT_LE(wrong, known->atMost) << known->why;
      }
    }
  }
}

// Entries of the zone list, with their own codes, against zones they name that follow their rule
// completely.
TEST(ZQDstZdump, ZoneListEntriesAgree) {
  SCOPED_TRACE(Provenance());
  const struct {
    int32_t code;
    const char* zone;
  } cases[] = {
      {ZQMakeTimeZone(80, 2, -36), "America/Anchorage"},
      {ZQMakeTimeZone(100, 2, -32), "America/Los_Angeles"},
      {ZQMakeTimeZone(140, 2, -28), "America/Denver"},
      {ZQMakeTimeZone(160, 2, -24), "America/Chicago"},
      {ZQMakeTimeZone(240, 2, -20), "America/Toronto"},
      {ZQMakeTimeZone(280, 2, -16), "America/Halifax"},
      {ZQMakeTimeZone(440, 6, 0), "Europe/Dublin"},
      {ZQMakeTimeZone(460, 4, 4), "Europe/Amsterdam"},
      {ZQMakeTimeZone(480, 4, 4), "Europe/Madrid"},
      {ZQMakeTimeZone(560, 4, 4), "Europe/Budapest"},
      {ZQMakeTimeZone(580, 4, 4), "Europe/Berlin"},
      {ZQMakeTimeZone(590, 4, 4), "Europe/Rome"},
      {ZQMakeTimeZone(600, 3, 8), "Europe/Athens"},
      {ZQMakeTimeZone(1200, 8, 40), "Australia/Hobart"},
      {ZQMakeTimeZone(1280, 13, 48), "Pacific/Auckland"},
      {ZQMakeTimeZone(1340, 14, 51), "Pacific/Chatham"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    std::vector<tzref::Sample> samples;
    std::string why;
    if (!ReadOrSkip(c.zone, &samples, &why)) GTEST_SKIP() << why;
    for (int year = 1986; year <= 2039; ++year)
      EXPECT_EQ(SecondsWrong(samples, ZQZoneRuleOf(c.code), ZQZoneOffsetOf(c.code) * 900, year), 0)
          << year;
  }
}

// Conversions to and from UTC around every changeover of every rule's zone.
TEST(ZQDstZdump, ConvertTimeMatchesTheTzDatabase) {
  SCOPED_TRACE(Provenance());
  for (const tzref::RuleZone& rz : tzref::kRuleZones) {
    SCOPED_TRACE(rz.zone);
    std::vector<tzref::Sample> samples;
    std::string why;
    if (!ReadOrSkip(rz.zone, &samples, &why)) GTEST_SKIP() << why;
    const int32_t code = ZQMakeTimeZone(10, rz.rule, rz.standardOffset / 900);
    const int32_t amount = kDSTRuleSet[rz.rule].amount;
    const int64_t from = ZQSecondsFrom1904(1986, 1, 2, 0, 0, 0);
    const int64_t to = ZQSecondsFrom1904(2039, 12, 30, 0, 0, 0);
    int checked = 0;
    for (const tzref::Sample& s : samples) {
      for (int64_t delta : {-7200, -3601, -1, 0, 1, 1799, 3600, 7200, 86400 * 40}) {
        const int64_t utc = s.utc + delta;
        if (utc < from || utc > to) continue;
        const int64_t local = utc + tzref::StateAt(samples, utc).gmtoff;
        const int year = GetTableIndexFromTime(uint32_t(local)) + kZQDSTFirstYear;
        bool known = false;
        for (const KnownDifference& k : kKnownDifferences)
          known = known || (k.rule == rz.rule && (k.year == year || k.year + 1 == year));
        if (known) continue;
        // A local time shown twice (the hour repeated when the clocks go back) reads as the
        // later, standard one: skip the earlier.
        const int64_t later = local - rz.standardOffset;
        if (later != utc && tzref::StateAt(samples, later).gmtoff == rz.standardOffset &&
            utc + amount == later)
          continue;
        SCOPED_TRACE(local);
        EXPECT_EQ(ZQConvertTime(uint32_t(local), code, kZQTimeZoneUTC), uint32_t(utc));
        EXPECT_EQ(ZQConvertTime(uint32_t(utc), kZQTimeZoneUTC, code), uint32_t(local));
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
  }
}

}  // namespace
