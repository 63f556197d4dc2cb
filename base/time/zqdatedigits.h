// Compact digit texts of dates: "YYYYMMDD" and "YYYYMMDDHHMM" (length-prefixed), and reading them
// back from texts that may hold separators ("2004-07-01"). Stateless; safe on any thread.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "base/time/zqtime.h"

// Eight digits of year, month and day (out is a 256-byte length-prefixed buffer).
void DateToYYYYMMDD(const ZQDateTimeRec* date, StringPtr out);
// Twelve digits: year, month, day, hour, minute.
void DateToYYYYMMDDHHMM(const ZQDateTimeRec* date, StringPtr out);

// Appends number as four digits (values outside 0-9999 are taken modulo 10000, negative ones as
// 0); nothing when the string is already longer than 251 characters.
void Append4Digits(int32_t number, StringPtr text);
// Appends number as two digits (modulo 100, negative as 0); nothing when longer than 253.
void Append2Digits(int32_t number, StringPtr text);

// Skips any non-digit characters of the NUL-terminated text, then reads exactly four (two)
// digits in a row into *value. Answers the position after the digits, or null (nothing written)
// when the text ends or a non-digit comes first.
const char* Parse4Digits(const char* text, int16_t* value);
const char* Parse2Digits(const char* text, int16_t* value);

// Reads year (4 digits), month and day (2 each) from the first 39 characters of text, each
// found after any non-digits. Answers 1 when all were found, with hour, minute, second and
// weekday set to 0; answers 0 when a field is missing, the record then holding the fields read
// so far. No range check is made.
int YYYYMMDDtoDate(ConstStringPtr text, ZQDateTimeRec* date);
// The same with hour and minute read as well (second and weekday set to 0).
int YYYYMMDDHHMMtoDate(ConstStringPtr text, ZQDateTimeRec* date);
