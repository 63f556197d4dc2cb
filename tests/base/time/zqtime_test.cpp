/*
 * Checks the conversions between 32-bit counts of local seconds since 1904, calendar records and
 * 64-bit counts of 100 ns units, plus the two-word 64-bit arithmetic. Calendar results are held
 * against the C library or tables of edge dates, the arithmetic against the compiler's own wide
 * integers. Several out parameters are preset to a value that no correct result has, so a function
 * that fails to write one is caught. The tests share no state and can run in any order.
 */
#include "base/time/zqtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "base/time/zqft64.h"

namespace {

// The C library's UTC calendar as the oracle: 1904 seconds are local seconds, and splitting them
// is the same arithmetic as splitting UTC seconds.
struct tm Oracle(uint32_t time) {
  // Widening both operands to 64 bits first lets times before 1970 come out negative: time 0
  // becomes -2,082,844,800, which is 1 January 1904. Subtracting in uint32_t would wrap instead.
  const time_t unix = time_t(int64_t(time) - int64_t(kZQSeconds1904To1970));
  struct tm fields;
  gmtime_r(&unix, &fields);
  return fields;
}

ZQDateTimeRec Rec(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return ZQDateTimeRec{int16_t(y), int16_t(mo), int16_t(d), int16_t(h), int16_t(mi), int16_t(s), 0};
}

TEST(ZQTimeBase, SecondZeroIsFridayFirstJanuary1904) {
  ZQDateTimeRec d;
  ZQSecondsToDate(0, &d);
  EXPECT_EQ(d.year, 1904);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(d.minute, 0);
  EXPECT_EQ(d.second, 0);
  EXPECT_EQ(d.weekday, 6);  // Friday
  EXPECT_EQ(TimeToDayOfWeek(0), 6);
  const ZQDateTimeRec jan2 = Rec(1904, 1, 2);
  uint32_t t = 1;
  EXPECT_EQ(ZQDateToSeconds(&jan2, &t), 1);
  EXPECT_EQ(t, 86400u);
}

// Every day of 1904-2039 at a moving time of day, split and rebuilt, against the C library.
TEST(ZQTimeBase, RoundTripsEveryDayAgainstTheCLibrary) {
  // Counted from 0 this is day 49,673, and its final second, 4,291,833,599, still fits in 32 bits.
  const int64_t last = ZQDaysFrom1904(2039, 12, 31);
  for (int64_t day = 0; day <= last; ++day) {
    // 7919 shares no factor with 86400, so no time of day repeats within the range: day 0 is
    // tested at 00:00:00, day 1 at 02:11:59, day 2 at 04:23:58.
    const uint32_t t = uint32_t(day * 86400 + (day * 7919) % 86400);
    ZQDateTimeRec d;
    ZQSecondsToDate(t, &d);
    const struct tm o = Oracle(t);
    ASSERT_EQ(d.year, o.tm_year + 1900) << t;
    ASSERT_EQ(d.month, o.tm_mon + 1) << t;
    ASSERT_EQ(d.day, o.tm_mday) << t;
    ASSERT_EQ(d.hour, o.tm_hour) << t;
    ASSERT_EQ(d.minute, o.tm_min) << t;
    ASSERT_EQ(d.second, o.tm_sec) << t;
    // tm_wday counts from 0 for Sunday and the record from 1, so Friday is 5 there and 6 here.
    ASSERT_EQ(d.weekday, o.tm_wday + 1) << t;
    uint32_t back = 0;
    ASSERT_EQ(ZQDateToSeconds(&d, &back), 1) << t;
    ASSERT_EQ(back, t);
  }
}

TEST(ZQTimeBase, EndOfTheRange) {
  ZQDateTimeRec d;
  // 2^32 - 1 seconds are 49,710 whole days, which end 36 days into 2040, and 23,295 seconds, which
  // make 06:28:15.
  ZQSecondsToDate(0xFFFFFFFFu, &d);
  EXPECT_EQ(d.year, 2040);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 6);
  EXPECT_EQ(d.hour, 6);
  EXPECT_EQ(d.minute, 28);
  EXPECT_EQ(d.second, 15);
  uint32_t t = 0;
  EXPECT_EQ(ZQDateToSeconds(&d, &t), 1);
  EXPECT_EQ(t, 0xFFFFFFFFu);
}

struct DateCase {
  ZQDateTimeRec in;
  int ok;
  ZQDateTimeRec out;    // what the time splits into (ignored when ok is 0)
  uint32_t failedTime;  // *time after a refusal
};

// Overflow is carried upwards: second 60 at 23:59 on 1 July gives 00:00 on 2 July, and month 25 of
// 2004 moves (25 - 1) / 12 = 2 years on, to January 2006. Days cross one month end at most. A
// refusal leaves 0 in the time, or 0xFFFFFFFF when the date lies past the end of the range.
TEST(ZQTimeBase, DateToSecondsNormalisesOnce) {
  const DateCase cases[] = {
      {Rec(2004, 4, 31, 10, 0, 0), 1, Rec(2004, 5, 1, 10, 0, 0), 0},   // 31 April
      {Rec(2004, 7, 1, 10, 75, 0), 1, Rec(2004, 7, 1, 11, 15, 0), 0},  // minute 75
      {Rec(2004, 7, 1, 23, 59, 60), 1, Rec(2004, 7, 2, 0, 0, 0), 0},   // second 60 runs over
      {Rec(2004, 7, 1, 24, 0, 0), 1, Rec(2004, 7, 2, 0, 0, 0), 0},
      {Rec(2003, 2, 29, 0, 0, 0), 1, Rec(2003, 3, 1, 0, 0, 0), 0},   // not a leap year
      {Rec(2004, 2, 29, 0, 0, 0), 1, Rec(2004, 2, 29, 0, 0, 0), 0},  // a leap year
      {Rec(1900, 2, 29, 0, 0, 0), 0, {}, 0},                         // 1 March 1900: too early
      {Rec(2004, 13, 5, 0, 0, 0), 1, Rec(2005, 1, 5, 0, 0, 0), 0},
      {Rec(2004, 25, 5, 0, 0, 0), 1, Rec(2006, 1, 5, 0, 0, 0), 0},
      {Rec(2004, 12, 32, 0, 0, 0), 1, Rec(2005, 1, 1, 0, 0, 0), 0},  // into the next year
      {Rec(2004, 1, 31, 48, 0, 0), 1, Rec(2004, 2, 2, 0, 0, 0), 0},
      {Rec(2004, 1, 70, 0, 0, 0), 0, {}, 0},  // one pass only: 39 February is still refused
      {Rec(2004, 0, 5, 0, 0, 0), 0, {}, 0},   // month 0 is not carried
      {Rec(2004, 5, 0, 0, 0, 0), 0, {}, 0},   // day 0
      {Rec(2004, 5, -3, 0, 0, 0), 0, {}, 0},  // negative fields are refused
      {Rec(2004, 5, 5, -1, 0, 0), 0, {}, 0},
      {Rec(1903, 12, 31, 23, 59, 59), 0, {}, 0},  // before 1904
      {Rec(1600, 1, 1, 0, 0, 0), 0, {}, 0},
      {Rec(2040, 2, 6, 6, 28, 16), 0, {}, 0xFFFFFFFFu},  // one second too late
      {Rec(2100, 1, 1, 0, 0, 0), 0, {}, 0xFFFFFFFFu},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    // With this preset, a refusal that left the time unwritten would show, because neither
    // expected failure value is 12345.
    uint32_t t = 12345;
    EXPECT_EQ(ZQDateToSeconds(&cases[i].in, &t), cases[i].ok);
    if (cases[i].ok == 0) {
      EXPECT_EQ(t, cases[i].failedTime);
      continue;
    }
    // The table states dates, not seconds, so an accepted time is split again before comparing.
    // The weekday is not compared.
    ZQDateTimeRec d;
    ZQSecondsToDate(t, &d);
    EXPECT_EQ(d.year, cases[i].out.year);
    EXPECT_EQ(d.month, cases[i].out.month);
    EXPECT_EQ(d.day, cases[i].out.day);
    EXPECT_EQ(d.hour, cases[i].out.hour);
    EXPECT_EQ(d.minute, cases[i].out.minute);
    EXPECT_EQ(d.second, cases[i].out.second);
  }
  uint32_t t = 5;
  EXPECT_EQ(ZQDateToSeconds(nullptr, &t), 0);
  EXPECT_EQ(t, 0u);
}

TEST(ZQTimeBase, LeapYearsAndMonthLengths) {
  const struct {
    int year;
    int leap;
  } years[] = {{1904, 1}, {1900, 0}, {2000, 1}, {2100, 0}, {2004, 1}, {2003, 0}, {2400, 1}};
  for (const auto& y : years) {
    SCOPED_TRACE(y.year);
    // Century years are leap only when divisible by 400. The comparison needs exactly 0 or 1, not
    // just any nonzero result.
    EXPECT_EQ(ZQIsLeapYear(y.year), y.leap);
    EXPECT_EQ(ZQDaysInMonth(2, y.year), 28 + y.leap);
  }
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(ZQDaysInMonth(m, 2003), lengths[m - 1]) << m;
  EXPECT_EQ(ZQDaysInMonth(0, 2003), 0);
  EXPECT_EQ(ZQDaysInMonth(13, 2003), 0);
}

TEST(ZQTimeBase, MacTimeToTm) {
  const ZQDateTimeRec r = Rec(2004, 7, 1, 13, 5, 9);
  uint32_t t = 0;
  ASSERT_EQ(ZQDateToSeconds(&r, &t), 1);
  struct tm out;
  // The fill makes sure that the zeros expected below are written by MacTimeToTm itself. 1 July
  // 2004 is day 182 counted from 0, so tm_yday does not carry the day of the year.
  std::memset(&out, 0x55, sizeof out);
  MacTimeToTm(t, &out);
  EXPECT_EQ(out.tm_year, 104);
  EXPECT_EQ(out.tm_mon, 6);
  EXPECT_EQ(out.tm_mday, 1);
  EXPECT_EQ(out.tm_hour, 13);
  EXPECT_EQ(out.tm_min, 5);
  EXPECT_EQ(out.tm_sec, 9);
  EXPECT_EQ(out.tm_wday, 4);  // Thursday
  EXPECT_EQ(out.tm_yday, 0);
  EXPECT_EQ(out.tm_isdst, 0);
  EXPECT_EQ(ZQSerialToTime(12345), 0u);
}

TEST(ZQTimeBase, CurrentTimeIsTheLocalTime) {
  // The same moment through the C library, read from the same clock (time() may read a coarser
  // one that lags it); the two reads may straddle a second boundary.
  const auto realtime = [] {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
  };
  uint32_t ours = 0;
  const time_t before = realtime();
  ZQGetDateTime(&ours);
  const time_t after = realtime();
  struct tm local;
  localtime_r(&before, &local);
  const int64_t low = int64_t(before) + local.tm_gmtoff + kZQSeconds1904To1970;
  localtime_r(&after, &local);
  const int64_t high = int64_t(after) + local.tm_gmtoff + kZQSeconds1904To1970;
  // The offset may change between the two reads: when clocks go back an hour, high comes out about
  // 3600 below low, hence min and max.
  EXPECT_GE(int64_t(ours), std::min(low, high));
  EXPECT_LE(int64_t(ours), std::max(low, high));
}

// ---- Native times ----

TEST(ZQTimeNative, BaseIsFirstJanuary1904) {
  // 11,644,473,600 seconds lie between 1601-01-01 and 1970-01-01 (the published FILETIME epoch
  // difference).
  EXPECT_EQ(ftBase, (11644473600ull - kZQSeconds1904To1970) * 10000000ull);
  uint64_t native = 0;
  ZQTimeToNative(0, &native);
  EXPECT_EQ(native, ftBase);
  ZQTimeToNative(86400, &native);
  EXPECT_EQ(native, ftBase + 864000000000ull);
}

// Values outside the range are clamped to its nearer end and reported with 0. The last one
// accepted is the final 100 ns unit of second 0xFFFFFFFF. The overload that returns the time gives
// the same clamped value without a sign of failure, so its 0 can mean second 0 or a time before
// 1904.
TEST(ZQTimeNative, ToTimeAtTheEdges) {
  const struct {
    uint64_t native;
    int ok;
    uint32_t time;
  } cases[] = {
      {0, 0, 0},
      {ftBase - 1, 0, 0},
      {ftBase, 1, 0},
      {ftBase + 9999999, 1, 0},  // fractions are dropped
      {ftBase + 10000000, 1, 1},
      {ftBase + 0xFFFFFFFFull * 10000000ull + 9999999, 1, 0xFFFFFFFFu},
      {ftBase + 0x100000000ull * 10000000ull, 0, 0xFFFFFFFFu},
      {UINT64_MAX, 0, 0xFFFFFFFFu},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    uint32_t t = 77;
    EXPECT_EQ(ZQNativeToTime(cases[i].native, &t), cases[i].ok);
    EXPECT_EQ(t, cases[i].time);
    EXPECT_EQ(ZQNativeToTime(cases[i].native), cases[i].time);
  }
  // 3000000000 lies above 2^31, so a signed step anywhere on the way would show.
  for (uint32_t t : {0u, 1u, 3000000000u, 0xFFFFFFFFu}) {
    uint64_t native = 0;
    ZQTimeToNative(t, &native);
    EXPECT_EQ(ZQNativeToTime(native), t);
  }
}

// ---- 64-bit pairs, against the compiler's 64- and 128-bit arithmetic ----

TEST(ZQTimeFt64, MatchesNativeArithmetic) {
  // The fixed seed makes a failure repeatable. Neighbouring values are paired, so the edge values
  // at the front also meet each other.
  std::mt19937_64 random(1904);
  std::vector<uint64_t> values = {0, 1, 0xFFFFFFFFull, 0x100000000ull, UINT64_MAX, 1ull << 63};
  for (int i = 0; i < 2000; ++i) values.push_back(random());
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    const uint64_t a = values[i], b = values[i + 1];
    const tZQFt64 fa = U64ToFt(a), fb = U64ToFt(b);
    ASSERT_EQ(FtToU64(FtAddFt(fa, fb)), a + b);
    ASSERT_EQ(FtToU64(FtSubFt(fa, fb)), a - b);
    ASSERT_EQ(FtToU64(FtNegFt(fa)), 0 - a);
    ASSERT_EQ(FtToU64(FtMulDw(uint32_t(b), fa)), a * uint32_t(b));
    ASSERT_EQ(FtToU64(FtMulDwDw(uint32_t(a), uint32_t(b))), uint64_t(uint32_t(a)) * uint32_t(b));
    for (uint16_t carryIn : {0, 1}) {
      // The carry goes in and comes out through the same variable, so each round needs a fresh
      // copy.
      uint16_t carry = carryIn;
      const unsigned __int128 sum = static_cast<unsigned __int128>(a) + b + carryIn;
      ASSERT_EQ(FtToU64(FtAdcFt(fa, fb, &carry)), uint64_t(sum));
      ASSERT_EQ(carry, uint16_t(sum >> 64));
    }
    // Exact division by 10,000,000 through the reciprocal multiplier.
    ASSERT_EQ(FtToU64(FtDivFtBogus(fa, U64ToFt(0xD6BF94D5E57A42BDull), 23)), a / 10000000ull) << a;
    // The quotient fits in 32 bits exactly when the divisor exceeds the dividend's high word;
    // otherwise 0xFFFFFFFF is expected. UINT64_MAX paired with 1 << 63 gets divisor 0 | 1 = 1 and
    // takes the second branch. The | 1 also keeps a zero divisor out of a / divisor.
    const uint32_t divisor = uint32_t(b) | 1u;
    if (divisor > fa.high)
      ASSERT_EQ(DwDivFtDw(fa, divisor), uint32_t(a / divisor));
    else
      ASSERT_EQ(DwDivFtDw(fa, divisor), 0xFFFFFFFFu);
  }
  EXPECT_EQ(DwDivFtDw(U64ToFt(100), 0), 0xFFFFFFFFu);
  EXPECT_EQ(FtToU64(FtDivFtBogus(U64ToFt(5), U64ToFt(7), 64)), 0u);
}

}  // namespace
