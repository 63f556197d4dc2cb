// Decimal number texts, sizes written with metric letters, and multiply-then-divide.
//
// Every function is stateless and safe on any thread. Numbers are 32-bit; texts are
// length-prefixed strings (a 256-byte buffer holds any result). A null output makes a call do
// nothing.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// The decimal text of value ("-" before a negative value), e.g. "-42".
void ZQNumToString(int32_t value, StringPtr text);

// The number at the start of text as "%ld" reads it: leading white space, an optional "+" or
// "-", then digits up to the first non-digit. *value receives 0 when text is null, when it is 32
// characters or longer, or when it holds no number. A number beyond the 32-bit range saturates
// at INT32_MAX / INT32_MIN. Nothing happens when value is null.
void ZQStringToNum(ConstStringPtr text, int32_t* value);

// A short size text: value in bytes (inKilobytes 0) or in kilobytes (inKilobytes non-zero),
// written with a metric letter straight after the number:
//   value <= 1000 (negative values included): the number, then "K" when in kilobytes;
//   up to 1,000,000:      value / 1000 (see FormatTruncatedDecimal, limit 10000), "K" / "M";
//   up to 1,000,000,000:  value / 1,000,000 (limit 10,000,000), "M" / "G";
//   above:                value / 1,000,000,000 (limit INT32_MAX), "G" / "T".
// Examples: 1500 bytes "1.5K", 1050 bytes "1K", 15000 bytes "15K", 1500 kilobytes "1.5M".
void ZQNumToStringMetric(int32_t value, int inKilobytes, StringPtr text);

// value / unit in whole units (cut toward zero); when value is below limit and the tenths digit
// of value / unit (cut, not rounded) is not 0, "." and that digit follow. A negative value gives
// "-" and the figure of its magnitude ("-1.5" for -1500 / 1000). A unit of 0 or less gives the
// plain decimal text of value.
void FormatTruncatedDecimal(StringPtr text, int32_t value, int32_t unit, int32_t limit);

// The floating-point size text with a blank and a letter of " KMGTPE" after the number; base is
// 1000 or 1024 and style 3 or 4 (style 4 keeps four digits where style 3 shows decimals):
//   - text is left unchanged when value is above 10^19, is not a number, or base is below 2;
//   - a value below base is written "%1.0f" with no letter;
//   - otherwise the letter starts at "K" and moves one step for each division of a copy of the
//     value by 1000 while that copy is at least base x base; with style 4 the letter before is
//     taken when the copy ends below 10 x base;
//   - the value is divided by base until it is below base, then written with two decimals below
//     10, one below 100 and none from 100 on (style 3), or with none below 10 (the value then
//     multiplied by 1000), two below 100, one below 1000 and none from 1000 on (other styles).
// Example: 5,000,000 with base 1000 and style 3 gives "5.00 M"; style 4 gives "5000 K".
void ZQNumToStringMetric(double value, StringPtr text, int style, int base);

// number x numerator / denominator with a 64-bit intermediate, rounded half away from zero.
// Answers -1 when denominator is 0 or the result does not fit in 32 bits.
int32_t ZQMulDiv(int32_t number, int32_t numerator, int32_t denominator);
