/*
 * Checks the conversions between 32-bit integers and decimal texts, the short metric forms such as
 * 1.5M, and the rounding multiply-divide. Tables pin the edge cases, while three tests compare
 * with an independent calculation: snprintf, sscanf and long double arithmetic. The random inputs
 * come from generators with fixed seeds, so a failing index names the same input on the next run.
 * Texts travel in a PStr: the function under test gets p(), and str() gives the content for the
 * comparison.
 */
#include "base/text/zqnumtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "pstrings.h"

namespace {

// ---- Decimal texts ----

TEST(ZQNumTextDecimal, NumToStringMatchesSnprintf) {
  // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negates first and then
  // takes digits would fail on it; INT32_MIN + 1 is the last value for which that works.
  std::vector<int32_t> values = {0, 1, -1, 9, 10, -10, 1000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<int32_t>(rng()));
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%d", values[i]);
    PStr text("old");
    ZQNumToString(values[i], text.p());
    EXPECT_EQ(text.str(), expected);
  }
}

TEST(ZQNumTextDecimal, StringToNumTable) {
  struct Row {
    std::string text;
    int32_t expected;
  };
  const Row rows[] = {
      {" 42x", 42},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"- 5", 0},   // the sign must touch the digits
      {"+7", 7},
      {"\t\n -12", -12},
      {"007", 7},
      {"0x1A", 0},
      {"12 34", 12},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MAX},     // beyond the range: saturates
      {"-2147483649", INT32_MIN},
      {"99999999999999999999", INT32_MAX},
      {std::string(29, ' ') + "42", 42},  // 31 characters: still read
      {std::string(30, ' ') + "42", 0},   // 32 characters: too long
      {std::string(40, '1'), 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr text(rows[i].text);
    // No row expects 12345, so a call that leaves the value alone fails even where the text holds
    // no number and the result must be 0.
    int32_t value = 12345;
    ZQStringToNum(text.p(), &value);
    EXPECT_EQ(value, rows[i].expected);
  }
  int32_t value = 5;
  ZQStringToNum(nullptr, &value);
  EXPECT_EQ(value, 0);
  ZQStringToNum(PStr("1").p(), nullptr);  // no crash
}

// Random texts of at most 9 digits (no overflow, where sscanf's result is undefined) against
// glibc's sscanf("%d").
TEST(ZQNumTextDecimal, StringToNumMatchesSscanf) {
  const char kChars[] = " \t+-0123456789ax.";
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    SCOPED_TRACE(i);
    std::string text;
    const size_t length = rng() % 10;
    for (size_t k = 0; k < length; ++k) text += kChars[rng() % (sizeof kChars - 1)];
    int oracle = 0;
    // sscanf gives 0 when no number matches and EOF for an empty text; in both cases the function
    // under test must answer 0.
    if (std::sscanf(text.c_str(), "%d", &oracle) != 1) oracle = 0;
    PStr p(text);
    int32_t value = -999;
    ZQStringToNum(p.p(), &value);
    EXPECT_EQ(value, oracle) << '"' << text << '"';
  }
}

// ---- Metric sizes ----

TEST(ZQNumTextMetric, IntegerTable) {
  // With inKilobytes set, the value already counts thousands: 1500 gives 1.5M instead of 1.5K. A
  // unit takes over only above 1000 of the one before, so 1000 stays 1000 and 1001 becomes 1K.
  struct Row {
    int32_t value;
    int inKilobytes;
    std::string expected;
  };
  const Row rows[] = {
      {512, 1, "512K"},
      {1500, 1, "1.5M"},
      {1050, 1, "1M"},  // a tenths digit of 0 is not shown
      {15000, 1, "15M"},
      {2500000, 1, "2.5G"},
      {1500000000, 1, "1.5T"},
      {999, 0, "999"},
      {1000000, 0, "1000K"},
      {0, 0, "0"},
      {1000, 0, "1000"},
      {1000, 1, "1000K"},
      {-5, 0, "-5"},  // negative values take the first row
      {-5000, 1, "-5000K"},
      {1001, 0, "1K"},
      {1199, 0, "1.1K"},  // cut, not rounded
      {9999, 0, "9.9K"},
      {10000, 0, "10K"},
      {10999, 0, "10K"},  // at the limit no decimal
      {1000001, 0, "1M"},
      {1999999, 0, "1.9M"},
      {9999999, 0, "9.9M"},
      {10000000, 0, "10M"},
      {1000000000, 0, "1000M"},
      {1000000001, 0, "1G"},
      {1999999999, 0, "1.9G"},
      {2147483646, 0, "2.1G"},
      {INT32_MAX, 0, "2G"},  // equal to the limit: whole units only
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr text("old");
    ZQNumToStringMetric(rows[i].value, rows[i].inKilobytes, text.p());
    EXPECT_EQ(text.str(), rows[i].expected);
  }
}

TEST(ZQNumTextMetric, TruncatedDecimalTable) {
  // Below the limit the quotient shows one decimal, from the limit on only whole units: 15500 by
  // 1000 is 15 with limit 10000 but 15.5 with limit 20000. A tenths digit of 0 is dropped, and
  // with it the sign of -50, which becomes 0.
  struct Row {
    int32_t value, unit, limit;
    std::string expected;
  };
  const Row rows[] = {
      {1500, 1000, 10000, "1.5"},
      {1099, 1000, 10000, "1"},
      {15500, 1000, 10000, "15"},
      {15500, 1000, 20000, "15.5"},
      {-1500, 1000, 10000, "-1.5"},
      {-500, 1000, 10000, "-0.5"},
      {-50, 1000, 10000, "0"},
      {1999999999, 1000000000, INT32_MAX, "1.9"},  // (value mod unit) x 10 passes 32 bits
      {INT32_MIN, 1000000000, INT32_MAX, "-2.1"},
      {1234, 0, 10, "1234"},  // no unit: the plain number
      {1234, -3, 10, "1234"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr text("old");
    FormatTruncatedDecimal(text.p(), rows[i].value, rows[i].unit, rows[i].limit);
    EXPECT_EQ(text.str(), rows[i].expected);
  }
}

TEST(ZQNumTextMetric, FloatingPointTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Style 3 aims at three digits (2.00, 25.0, 250) and style 4 at one more (25.00, 250.0). The
  // base is the step between units, so 1536 is 1.50 K with 1024.
  struct Row {
    double value;
    int style, base;
    std::string expected;
  };
  const Row rows[] = {
      {500, 3, 1000, "500"},
      {999.4, 3, 1000, "999"},
      {-5, 3, 1000, "-5"},
      {2000, 3, 1000, "2.00 K"},
      {2000, 4, 1000, "2000  "},  // style 4 steps back to the blank letter
      {5e6, 3, 1000, "5.00 M"},
      {5e6, 4, 1000, "5000 K"},
      {25000, 3, 1000, "25.0 K"},
      {25000, 4, 1000, "25.00 K"},
      {250000, 3, 1000, "250 K"},
      {250000, 4, 1000, "250.0 K"},
      {1536, 3, 1024, "1.50 K"},
      {1047552, 3, 1024, "1023 K"},  // 1023 units: 1000 and above, no decimals
      {3.5e9, 3, 1000, "3.50 G"},
      {1e19, 3, 1000, "10.0 E"},
      {2e19, 3, 1000, "keep"},   // above 10^19: unchanged
      {nan, 3, 1000, "keep"},
      {5000, 3, 1, "keep"},      // no usable base
      {5000, 3, 0, "keep"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    // The start text is also the expected text of the rows where nothing may be written, such as
    // NaN or a base of 0.
    PStr text("keep");
    ZQNumToStringMetric(rows[i].value, text.p(), rows[i].style, rows[i].base);
    EXPECT_EQ(text.str(), rows[i].expected);
  }
}

// ---- Multiply-divide ----

TEST(ZQNumTextMulDiv, Table) {
  // The result is number x numerator / denominator, rounded to the nearest integer with halves
  // away from zero. -1 reports a zero denominator or a result outside 32 bits, and is also the
  // plain answer for a quotient of -1. The product needs more than 32 bits: 100000 x 100000 / 7
  // goes through 10^10 on its way to 1428571429.
  struct Row {
    int32_t number, numerator, denominator, expected;
  };
  const Row rows[] = {
      {10, 3, 4, 8},  // 7.5 rounds away from zero
      {-10, 3, 4, -8},
      {10, -3, 4, -8},
      {10, 3, -4, -8},
      {-10, -3, -4, -8},
      {-10, -3, 4, 8},
      {5, 1, 2, 3},
      {-5, 1, 2, -3},
      {7, 1, 3, 2},
      {8, 1, 3, 3},
      {-8, 1, 3, -3},
      {1, 1, 3, 0},
      {-1, 1, 3, 0},
      {1, 1, 0, -1},   // zero denominator
      {0, 0, 0, -1},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
      {INT32_MIN, 1, 1, INT32_MIN},
      {INT32_MIN, -1, 1, -1},  // 2^31 does not fit
      {INT32_MAX, 2, 1, -1},
      {INT32_MAX, 2, 2, INT32_MAX},
      {100000, 100000, 7, 1428571429},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQMulDiv(rows[i].number, rows[i].numerator, rows[i].denominator), rows[i].expected);
  }
}

// Against long double arithmetic: the 64-bit mantissa holds every product exactly, and roundl
// rounds half away from zero.
TEST(ZQNumTextMulDiv, MatchesLongDouble) {
  std::mt19937 rng(3);
  for (int i = 0; i < 50000; ++i) {
    SCOPED_TRACE(i);
    // The shift by 0 to 30 bits mixes small and large magnitudes; a shift by 30 leaves only -2 to
    // 1.
    const int32_t a = static_cast<int32_t>(rng()) >> (rng() % 31);
    const int32_t b = static_cast<int32_t>(rng()) >> (rng() % 31);
    int32_t c = static_cast<int32_t>(rng()) >> (rng() % 31);
    if (c == 0) c = 1;
    // a is converted before the multiplication, since a * b in 32 bits could overflow.
    const long double exact = static_cast<long double>(a) * b / c;
    const long double rounded = std::roundl(exact);
    // The range is tested before the cast, because converting a floating-point value that does not
    // fit is undefined.
    const int32_t expected = rounded > INT32_MAX || rounded < INT32_MIN ? -1
                                                                        : static_cast<int32_t>(rounded);
    EXPECT_EQ(ZQMulDiv(a, b, c), expected) << a << " " << b << " " << c;
  }
}

}  // namespace
