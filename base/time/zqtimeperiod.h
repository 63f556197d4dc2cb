// Durations written as words ("1 day 2 hours") or as a clock ("02:03:04"), and read back.
//
// The pieces come from string lists 143 (counts other than 1) and 147 (a count of 1): items
// 1 + k, 4 + k, 7 + k, 10 + k, 13 + k for weeks, days, hours, minutes and seconds in style k (0
// long words, 1 short words, 2 clock pieces), item 16 the fixed clock "%02d:%02d:%02d". Reading
// uses the unit names of string list 609 (weeks, days, hours, minutes, seconds). Stateless apart
// from the resource lookups; safe on any thread.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// tZQTimePeriodForm
using tZQTimePeriodForm = int16_t;
constexpr tZQTimePeriodForm kZQPeriodShortWords = 0;  // "1 d 2 h 3 mins 4 secs"
constexpr tZQTimePeriodForm kZQPeriodLongWords = 1;   // "1 day 2 hours 3 minutes 4 seconds"
constexpr tZQTimePeriodForm kZQPeriodClock = 2;       // "1 d 02:03:04"
constexpr tZQTimePeriodForm kZQPeriodFixedClock = 3;  // "02:03:04" (hours, minutes, seconds)

// Units mask bits.
constexpr int16_t kZQUnitWeeks = 1;
constexpr int16_t kZQUnitDays = 2;
constexpr int16_t kZQUnitHours = 4;
constexpr int16_t kZQUnitMinutes = 8;
constexpr int16_t kZQUnitSeconds = 16;
constexpr int16_t kZQUnitsAll = 31;

// Makes one piece in place of the string list: piece (a 256-byte length-prefixed buffer, cut to
// 19 characters afterwards), list (143 or 147), style + 1, 0, the unit's name ("weeks", "days",
// "hours", "minutes", "seconds") and the count.
using tZQTimePeriodPieceProc = void (*)(StringPtr piece, int16_t list, int16_t style,
                                        int16_t reserved, const char* unitName, int32_t count);

// Writes seconds as a duration into out (no length byte, no terminator), at most capacity
// characters, and answers the number written:
//   - 0 seconds (and a negative count) give an empty result;
//   - the seconds are split into the units whose bits are set (a unit whose bit is clear stays 0
//     and its time flows into the next smaller unit that is on; without the seconds bit the
//     remaining seconds are dropped);
//   - form 3: "%02d:%02d:%02d" of hours, minutes and seconds (days and weeks are not shown);
//   - otherwise one piece per unit whose count is not 0 (in the clock form hours, minutes and
//     seconds always), each at most 19 characters, joined, the leading blank dropped.
// The pieces come from the string lists, or from callback when it is not null.
int16_t ZQSecondsToTimePeriod(int32_t seconds, char* out, int16_t capacity, tZQTimePeriodForm form,
                              int16_t units, tZQTimePeriodPieceProc callback);
// The same into a length-prefixed string (capacity cut to 255); the length byte is set.
int16_t ZQSecondsToTimePeriod(int32_t seconds, StringPtr out, int16_t capacity,
                              tZQTimePeriodForm form, int16_t units,
                              tZQTimePeriodPieceProc callback);

// Reads a duration text (length bytes): a clock part "h:m:s" (the first ":" and the digits and
// colons around it; when it is the whole text its value is the answer) and numbers each followed
// by a unit word ("3 days", "2h"; a word selects the one unit of list 609 whose name begins with
// it, ignoring case) or by nothing (the unit after the previous one). A later number for a unit
// replaces an earlier one. Answers the seconds, 0 for an empty text, -1 when the text cannot be
// read (a word that matches no unit or several, a number without a unit at the start, a first
// number without digits) or the result passes 2^31 - 1.
int32_t ZQTimePeriodToSeconds(const char* text, int32_t length);

// Reads digits as hours, then after ":" or "." minutes, then after another ":" or "." seconds;
// missing parts are 0 (leading blanks are skipped, values above 32767 are cut to it).
void ParseTheTime(ConstStringPtr text, int16_t* hours, int16_t* minutes, int16_t* seconds);
