/*
 * Checks the text side of dates and times: strings made from the locale's formats, the derivation
 * of those formats, digit strings such as 20040701, and durations in words or clock form. The
 * locale is state that outlives a call, so the tests that depend on it set it first and set it
 * again at the end. Many functions come in two forms, one for length-prefixed strings and one for
 * plain character buffers, and Text and SetP convert between the prefixed form and C strings.
 * Writers are tried at their capacity limits and readers with input they must refuse, and a last
 * group reads written durations back.
 */
#include "base/time/zqdatetext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/time/zqdatedigits.h"
#include "base/time/zqtime.h"
#include "base/time/zqtimeperiod.h"

namespace {

constexpr uint32_t At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return uint32_t(ZQSecondsFrom1904(y, mo, d, h, mi, s));
}

// The first byte of such a string is its length and there is no terminator, so the length has to
// be passed on explicitly.
std::string Text(ConstStringPtr p) {
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// The length must fit one byte: a text of 256 characters or more would have its length taken
// modulo 256. The caller provides room for the text and the length byte.
void SetP(StringPtr p, const char* text) {
  p[0] = static_cast<unsigned char>(std::strlen(text));
  std::memcpy(p + 1, text, p[0]);
}

// ---- Locale texts, under the C library's "C" locale (present on every system) ----

class ZQDateTextLocale : public testing::Test {
 protected:
  // The texts expected below hold for this locale only, so a failure to set it ends the test
  // before its body runs.
  void SetUp() override { ASSERT_EQ(ZQSetDateLocale("C"), 1); }
  void TearDown() override { (void)ZQSetDateLocale(""); }
};

TEST_F(ZQDateTextLocale, Formats) {
  char format[128];
  // The index is the form number: 0 to 2 are the short, long and abbreviated date, 3 and 4 the
  // time with and without seconds. A number past these gives an empty format.
  const char* const expected[] = {"%m/%d/%y", "%A %B %-e %Y", "%a %b %-e %Y", "%H:%M:%S", "%H:%M"};
  for (int form = 0; form < 5; ++form) {
    ZQDateTextFormat(form, format, sizeof format);
    EXPECT_STREQ(format, expected[form]) << form;
  }
  ZQDateTextFormat(5, format, sizeof format);
  EXPECT_STREQ(format, "");
}

TEST_F(ZQDateTextLocale, DatesAndTimes) {
  const uint32_t t = At(2004, 7, 1, 13, 5, 9);  // a Thursday
  Str255 out;
  ZQDateString(t, kZQShortDate, out);
  EXPECT_EQ(Text(out), "07/01/04");
  ZQDateString(t, kZQLongDate, out);
  EXPECT_EQ(Text(out), "Thursday July 1 2004");
  ZQDateString(t, kZQAbbrevDate, out);
  EXPECT_EQ(Text(out), "Thu Jul 1 2004");
  ZQDateString(t, 7, out);  // any other form is the short date
  EXPECT_EQ(Text(out), "07/01/04");
  char text[256];
  // A char array selects the NUL-terminated overload, whereas a Str255 selects the length-prefixed
  // one.
  ZQDateString(At(2039, 12, 25), kZQLongDate, text);
  EXPECT_STREQ(text, "Sunday December 25 2039");
  // Time 0 is 1 January 1904. The short form has a two-digit year, so its 04 looks the same as
  // that of 2004.
  ZQDateString(0, kZQShortDate, text);
  EXPECT_STREQ(text, "01/01/04");

  ZQTimeString(t, 1, out);
  EXPECT_EQ(Text(out), "13:05:09");
  ZQTimeString(t, 0, out);
  EXPECT_EQ(Text(out), "13:05");
  ZQTimeString(At(2004, 7, 1), 1, text);
  EXPECT_STREQ(text, "00:00:00");
}

TEST_F(ZQDateTextLocale, DateAndTimeTogether) {
  const uint32_t t = At(2004, 7, 1, 13, 5, 9);
  Str255 out;
  // The last argument limits the characters, not counting the length byte. The date, two blanks
  // and the time make 8 + 2 + 8 = 18 characters, so a limit of 12 further down keeps the date, the
  // blanks and the hour.
  ZQMakeDateTimeString(t, kZQShortDate, 1, out, 255);
  EXPECT_EQ(Text(out), "07/01/04  13:05:09");
  ZQMakeDateTimeString(t, kZQAbbrevDate, 0, out, 255);
  EXPECT_EQ(Text(out), "Thu Jul 1 2004  13:05");
  ZQMakeDateTimeString(t, kZQShortDate, 1, out, 12);
  EXPECT_EQ(Text(out), "07/01/04  13");
  ZQMakeDateTimeString(t, kZQShortDate, 1, out, 0);
  EXPECT_EQ(out[0], 0);
}

TEST_F(ZQDateTextLocale, UnknownLocaleKeepsTheCurrentOne) {
  // A refused name returns 0 and leaves the locale from SetUp in effect, which the date below
  // confirms.
  EXPECT_EQ(ZQSetDateLocale("xx_NOWHERE.UTF-8"), 0);
  Str255 out;
  ZQDateString(At(2004, 7, 1), kZQShortDate, out);
  EXPECT_EQ(Text(out), "07/01/04");
}

TEST(ZQDateTextLocaleUtf8, SameFormsAsC) {
  if (ZQSetDateLocale("C.UTF-8") == 0) GTEST_SKIP() << "the locale C.UTF-8 is not installed";
  Str255 out;
  ZQDateString(At(2004, 7, 1), kZQLongDate, out);
  EXPECT_EQ(Text(out), "Thursday July 1 2004");
  (void)ZQSetDateLocale("");
}

// Deriving the long date from the long date-and-time formats of several locales (glibc's own
// data, quoted).
TEST(ZQDateTextDerive, LongDate) {
  // Date parts are kept in their order and widened, %a to %A, %b to %B and %e to %-e, while time
  // and zone parts are dropped with the text that follows them. In the first row " %H:%M:%S %Z"
  // disappears and one blank remains before %Y. In the fr_FR row the comma before the time goes
  // too, so the result does not end in a separator.
  const struct {
    const char* dateTime;
    const char* expected;
  } cases[] = {
      {"%a %b %e %H:%M:%S %Z %Y", "%A %B %-e %Y"},         // C, POSIX
      {"%a %b %e %r %Z %Y", "%A %B %-e %Y"},               // en_US
      {"%a %-d. %b %H:%M:%S %Z %Y", "%A %-d. %B %Y"},      // de_DE
      {"%A %-e %B %Y, %H:%M:%S (UTC%z)", "%A %-e %B %Y"},  // fr_FR
      {"%Y\xE5\xB9\xB4 %b %e\xE6\x97\xA5 %A %H:%M:%S %Z",
       "%Y\xE5\xB9\xB4 %B %-e\xE6\x97\xA5 %A"},  // ja_JP (UTF-8)
      {"%H:%M, %a %d", "%A %d"},                 // text after dropped parts goes
      {"Le %A %d", "Le %A %d"},                  // text before the first part stays
      {"%a %d%%", "%A %d%%"},                    // a percent sign is text
      {"%c", ""},                                // nothing of the date left
      {"%x", "%m/%d/%y"},                        // composites are opened
      {"%D %T", "%m/%d/%y"},
      {"", ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    char out[101];
    ZQLongDateFormatFrom(cases[i].dateTime, "%m/%d/%y", "%H:%M:%S", "%I:%M:%S %p", out, sizeof out);
    EXPECT_STREQ(out, cases[i].expected);
  }
  // Five bytes hold four characters and the NUL. The cut is made by characters and not by
  // conversions, so it falls inside "%B" here.
  char small[5];
  ZQLongDateFormatFrom("%a %b %e %Y", "", "", "", small, sizeof small);
  EXPECT_STREQ(small, "%A %");  // cut to the buffer
}

TEST(ZQDateTextDerive, AbbreviatedAndTimeWithoutSeconds) {
  char out[101];
  ZQAbbreviatedDateFormat("%A, %B %d, %Y", out, sizeof out);
  EXPECT_STREQ(out, "%a, %b %d, %Y");
  // A flag between the percent sign and the letter survives; only the letter changes.
  ZQAbbreviatedDateFormat("%^A %-e %B", out, sizeof out);
  EXPECT_STREQ(out, "%^a %-e %b");
  // A colon or full stop before %S goes with it, and what follows may stay, as the blank and %p
  // do. In the Japanese row the minute word before %S belongs to the minutes and stays, while the
  // second word after it goes.
  const struct {
    const char* time;
    const char* expected;
  } cases[] = {
      {"%H:%M:%S", "%H:%M"},
      {"%T", "%H:%M"},
      {"%r", "%I:%M %p"},  // en_US: T_FMT is %r
      {"%I:%M:%S %p", "%I:%M %p"},
      {"%H.%M.%S", "%H.%M"},
      {"%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92",  // ja_JP: hour, minute, second words
       "%H\xE6\x99\x82%M\xE5\x88\x86"},
      {"%H:%M", "%H:%M"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    ZQTimeFormatWithoutSeconds(cases[i].time, "%I:%M:%S %p", out, sizeof out);
    EXPECT_STREQ(out, cases[i].expected);
  }
}

// ---- Digit strings ----

TEST(ZQDateTextDigits, Writing) {
  Str255 out;
  const ZQDateTimeRec d{2004, 7, 1, 9, 5, 0, 0};
  DateToYYYYMMDD(&d, out);
  EXPECT_EQ(Text(out), "20040701");
  DateToYYYYMMDDHHMM(&d, out);
  EXPECT_EQ(Text(out), "200407010905");
  // The appended pieces are 0042, 07, 3456 (123456 modulo 10000) and 00, placed after the x
  // already there.
  SetP(out, "x");
  Append4Digits(42, out);
  Append2Digits(7, out);
  Append4Digits(123456, out);  // modulo 10000
  Append2Digits(-5, out);      // negative as 0
  EXPECT_EQ(Text(out), "x004207345600");
  // The length byte allows 255 characters. An append that would pass this writes nothing at all:
  // from 251 four digits just fit, from 252 they would make 256 and the length stays, while two
  // digits still reach 254.
  std::memset(out + 1, 'a', 255);
  out[0] = 251;
  Append4Digits(1234, out);
  EXPECT_EQ(out[0], 255);
  out[0] = 252;
  Append4Digits(1234, out);
  EXPECT_EQ(out[0], 252);
  Append2Digits(12, out);
  EXPECT_EQ(out[0], 254);
  Append2Digits(12, out);
  EXPECT_EQ(out[0], 254);
}

TEST(ZQDateTextDigits, Reading) {
  // Characters other than digits are skipped before a field, but the field's digits must then
  // stand together. In "2004-7-01" the 7 is alone, so the read fails there, with the year already
  // stored.
  const struct {
    const char* text;
    int ok;  // YYYYMMDDtoDate
    int16_t year, month, day;
  } cases[] = {
      {"20040701", 1, 2004, 7, 1},
      {"2004-07-01", 1, 2004, 7, 1},
      {"on 2004/07/01 at noon", 1, 2004, 7, 1},
      {"20041399", 1, 2004, 13, 99},  // no range check
      {"2004-7-01", 0, 2004, 0, 0},   // a one-digit month
      {"200", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    Str255 in;
    SetP(in, cases[i].text);
    // The 9s prove that a successful read clears the time fields and the weekday. After a refusal
    // these fields are not checked.
    ZQDateTimeRec d{0, 0, 0, 9, 9, 9, 9};
    EXPECT_EQ(YYYYMMDDtoDate(in, &d), cases[i].ok);
    EXPECT_EQ(d.year, cases[i].year);
    EXPECT_EQ(d.month, cases[i].month);
    EXPECT_EQ(d.day, cases[i].day);
    if (cases[i].ok) {
      EXPECT_EQ(d.hour, 0);
      EXPECT_EQ(d.minute, 0);
      EXPECT_EQ(d.second, 0);
      EXPECT_EQ(d.weekday, 0);
    }
  }
  Str255 in;
  SetP(in, "2004-07-01 09:05");
  ZQDateTimeRec d{};
  EXPECT_EQ(YYYYMMDDHHMMtoDate(in, &d), 1);
  EXPECT_EQ(d.hour, 9);
  EXPECT_EQ(d.minute, 5);
  SetP(in, "200407010905");
  EXPECT_EQ(YYYYMMDDHHMMtoDate(in, &d), 1);
  EXPECT_EQ(d.minute, 5);
  SetP(in, "2004-07-01 09");
  EXPECT_EQ(YYYYMMDDHHMMtoDate(in, &d), 0);
  // Only the first 39 characters are read.
  SetP(in, (std::string(32, '.') + "20040701").c_str());  // 40 characters
  // With 32 dots in front the last digit is character 40, so only one digit of the day is within
  // reach and the read fails.
  EXPECT_EQ(YYYYMMDDtoDate(in, &d), 0);
  SetP(in, (std::string(31, '.') + "20040701").c_str());  // 39 characters
  EXPECT_EQ(YYYYMMDDtoDate(in, &d), 1);
  int16_t v = 0;
  // The result points just past the digits taken, so calls can be chained over one text; it is
  // null when there are too few digits.
  EXPECT_STREQ(Parse4Digits("ab1234cd", &v), "cd");
  EXPECT_EQ(v, 1234);
  EXPECT_STREQ(Parse2Digits("-07-", &v), "-");
  EXPECT_EQ(v, 7);
  EXPECT_EQ(Parse2Digits("7", &v), nullptr);
  EXPECT_EQ(Parse4Digits(nullptr, &v), nullptr);
}

// ---- Durations ----

TEST(ZQDateTextPeriod, Writing) {
  // 93784 is 86400 + 2 * 3600 + 3 * 60 + 4. A unit missing from the mask passes its share down to
  // the next smaller one that is present, so without days the 26 hours appear, and what is below
  // the smallest unit is dropped. Word forms leave out units that are 0, while the clock forms
  // show all three fields, seconds included, even if not asked for.
  const struct {
    int32_t seconds;
    tZQTimePeriodForm form;
    int16_t units;
    const char* expected;
  } cases[] = {
      {93784, kZQPeriodLongWords, kZQUnitsAll, "1 day 2 hours 3 minutes 4 seconds"},
      {93784, kZQPeriodShortWords, kZQUnitsAll, "1 d 2 h 3 mins 4 secs"},
      {93784, kZQPeriodClock, kZQUnitsAll, "1 d 02:03:04"},
      {93784, kZQPeriodFixedClock, kZQUnitsAll, "02:03:04"},  // the day is not shown
      {93784, kZQPeriodFixedClock, kZQUnitHours | kZQUnitMinutes | kZQUnitSeconds, "26:03:04"},
      {60, kZQPeriodClock, kZQUnitHours | kZQUnitMinutes, "00:01:00"},
      {3661, kZQPeriodLongWords, kZQUnitHours, "1 hour"},
      {3661, kZQPeriodShortWords, kZQUnitsAll, "1 h 1 min 1 sec"},
      {1209600 + 60, kZQPeriodLongWords, kZQUnitsAll, "2 weeks 1 minute"},
      {1209600, kZQPeriodLongWords, kZQUnitDays, "14 days"},
      {604800, kZQPeriodClock, kZQUnitsAll, "1 w 00:00:00"},
      {59, kZQPeriodLongWords, kZQUnitMinutes, ""},  // the seconds are dropped
      {0, kZQPeriodLongWords, kZQUnitsAll, ""},
      {-5, kZQPeriodLongWords, kZQUnitsAll, ""},
      {2147483647, kZQPeriodShortWords, kZQUnitsAll, "3550 w 5 d 3 h 14 mins 7 secs"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    Str255 out;
    // A length other than 0 beforehand shows that an empty result is really written and not just
    // left over.
    out[0] = 99;
    const int16_t n =
        ZQSecondsToTimePeriod(cases[i].seconds, out, 255, cases[i].form, cases[i].units, nullptr);
    EXPECT_EQ(Text(out), cases[i].expected);
    EXPECT_EQ(n, int16_t(std::strlen(cases[i].expected)));
  }
  // The NUL-terminated form writes no terminator; both cut to the capacity.
  char raw[16];
  // The filler makes a terminator or an overrun visible: after five characters the sixth must
  // still be '#'.
  std::memset(raw, '#', sizeof raw);
  EXPECT_EQ(ZQSecondsToTimePeriod(93784, raw, 5, kZQPeriodLongWords, kZQUnitsAll, nullptr), 5);
  EXPECT_EQ(std::string(raw, 6), "1 day#");
  Str255 out;
  EXPECT_EQ(ZQSecondsToTimePeriod(93784, out, 8, kZQPeriodClock, kZQUnitsAll, nullptr), 8);
  EXPECT_EQ(Text(out), "1 d 02:0");
  EXPECT_EQ(ZQSecondsToTimePeriod(93784, static_cast<char*>(nullptr), 5, 1, 31, nullptr), 0);
}

struct PieceCall {
  int16_t list;
  int16_t style;
  std::string unit;
  int32_t count;
};
// The callback has no parameter for caller data, so its calls are recorded in a global, which the
// test empties before use.
std::vector<PieceCall> gPieceCalls;

void MakePiece(StringPtr piece, int16_t list, int16_t style, int16_t reserved, const char* unitName,
               int32_t count) {
  EXPECT_EQ(reserved, 0);
  gPieceCalls.push_back(PieceCall{list, style, unitName, count});
  // The leading blank is the callback's job, since it separates the pieces; the one at the very
  // start of the result is removed.
  SetP(piece,
       (" <" + std::string(unitName) + "=" + std::to_string(count) + ">..........................")
           .c_str());  // longer than a piece may be
}

TEST(ZQDateTextPeriod, Callback) {
  gPieceCalls.clear();
  Str255 out;
  // Each piece is cut to 19 characters with its blank: " <days=1>" takes 9 and leaves ten dots.
  // Weeks are 0 here and cause no call, hence four calls for five units.
  ZQSecondsToTimePeriod(93784, out, 255, kZQPeriodShortWords, kZQUnitsAll, MakePiece);
  EXPECT_EQ(Text(out),
            "<days=1>.......... <hours=2>......... <minutes=3>....... <seconds=4>.......");
  ASSERT_EQ(gPieceCalls.size(), 4u);
  EXPECT_EQ(gPieceCalls[0].list, 147);
  EXPECT_EQ(gPieceCalls[0].style, 2);  // style 1 (short words) + 1
  EXPECT_EQ(gPieceCalls[1].list, 143);
  EXPECT_EQ(gPieceCalls[3].unit, "seconds");
  EXPECT_EQ(gPieceCalls[3].count, 4);
}

TEST(ZQDateTextPeriod, Reading) {
  // A clock text begins with hours, so "1:30" is 5400 seconds, and its hours may pass 23. Unit
  // words match in either case and as prefixes of the full names. In "1 day 5" the bare 5 counts
  // as hours, the unit after days: 86400 + 18000 = 104400.
  const struct {
    const char* text;
    int32_t seconds;
  } cases[] = {
      {"", 0},
      {"02:03:04", 7384},
      {"26:03:04", 93784},
      {"1:30", 5400},
      {"1:30 ", 5400},  // the character after the clock belongs to it
      {"1 day 2 hours 3 minutes 4 seconds", 93784},
      {"1 d 02:03:04", 93784},
      {"1 w", 604800},
      {"2 weeks 1 minute", 1209660},
      {"3 DAYS", 259200},
      {"1day2h", 93600},
      {"1 d 2 h 3 min 4 s", 93784},
      {"1 day 5", 104400},   // a number without a word takes the next unit
      {"1 h 2 h", 7200},     // a later number replaces an earlier one
      {"10 seconds 5", 10},  // nothing is stored past seconds
      {"0 days", 0},
      {"  4   hours  ", 14400},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(ZQTimePeriodToSeconds(cases[i].text, int32_t(std::strlen(cases[i].text))),
              cases[i].seconds);
  }
  EXPECT_EQ(ZQTimePeriodToSeconds(nullptr, 5), 0);
}

// Refusal is -1, distinct from the 0 that empty or null text gives. The short-word form writes
// "mins", which is refused here, so that form cannot be read back in general.
TEST(ZQDateTextPeriod, ReadingRefuses) {
  const char* const cases[] = {
      "5",               // no unit at the start
      "days",            // no number at all
      "3 fortnights",    // no such unit
      "1 d 2 h 3 mins",  // "mins" is no prefix of "minutes"
      "3 x",
      "1 day \x01",      // neither digit, blank nor printable
      "99999999 weeks",  // past 2^31 - 1 seconds
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ZQTimePeriodToSeconds(text, int32_t(std::strlen(text))), -1);
  }
}

// Durations written in the long-word and clock forms read back to the same seconds.
TEST(ZQDateTextPeriod, RoundTrips) {
  // The values grow about threefold, from 1 through 10 and 37 to 2391481, thirteen in all, so they
  // reach from bare seconds to several weeks and stay far below the 32-bit limit.
  for (int32_t s = 1; s < 3000000; s = s * 3 + 7) {
    SCOPED_TRACE(s);
    for (tZQTimePeriodForm form : {kZQPeriodLongWords, kZQPeriodClock}) {
      Str255 out;
      const int16_t n = ZQSecondsToTimePeriod(s, out, 255, form, kZQUnitsAll, nullptr);
      // The text starts after the length byte and has no terminator, so the writer's returned
      // count serves as the length.
      EXPECT_EQ(ZQTimePeriodToSeconds(reinterpret_cast<const char*>(out + 1), n), s);
    }
  }
}

TEST(ZQDateTextPeriod, ParseTheTime) {
  // Missing fields become 0, a number too large for 16 bits stops at 32767, and a character that
  // is neither digit nor separator ends the reading, so the 3 in "1:2x3" is not used.
  const struct {
    const char* text;
    int16_t h, m, s;
  } cases[] = {
      {"12:34:56", 12, 34, 56}, {"1.2.3", 1, 2, 3}, {"7", 7, 0, 0},         {"7:", 7, 0, 0},
      {" 9:05", 9, 5, 0},       {"", 0, 0, 0},      {"99999", 32767, 0, 0}, {"1:2x3", 1, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Str255 in;
    SetP(in, c.text);
    // Starting from -1 shows that the fields absent from the text are set to 0 and not left as
    // they were.
    int16_t h = -1, m = -1, s = -1;
    ParseTheTime(in, &h, &m, &s);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
  }
}

}  // namespace
