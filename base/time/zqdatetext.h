// Dates and times written in the user's locale formats.
//
// The formats come from the C library's locale data (glibc LC_TIME, read with newlocale and
// nl_langinfo_l, applied with strftime_l); the process locale is never changed. The locale is
// the user's (LC_ALL / LC_TIME / LANG of the environment) unless ZQSetDateLocale names another;
// one that cannot be loaded falls back to "C".
//   short date (form 0):        the locale's date format (D_FMT), e.g. "%m/%d/%y";
//   long date (form 1):         the date part of the locale's long date-and-time format
//                               (_DATE_FMT, the one date(1) prints; else D_T_FMT) with full day
//                               and month names, e.g. "%A %B %-e %Y" for "C";
//   abbreviated date (form 2):  the long date with abbreviated names ("%a %b %-e %Y");
//   time:                       the locale's time format (T_FMT, else T_FMT_AMPM); without
//                               seconds, the seconds and their separator are left out.
// Texts are in the system character set: a locale whose texts are UTF-8 (or ISO 8859-1/15) is
// translated; a locale in another encoding passes its bytes unchanged.
//
// Results are at most 255 characters; a formatting failure gives an empty text. The functions
// are safe on any thread (the locale and its formats are guarded by one lock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mem/zqtypes.h"

// tZQDateForm: any other value acts as the short date.
using tZQDateForm = int16_t;
constexpr tZQDateForm kZQShortDate = 0;
constexpr tZQDateForm kZQLongDate = 1;
constexpr tZQDateForm kZQAbbrevDate = 2;

// Loads the LC_TIME data of the named locale ("" for the environment's, null likewise) for every
// later text. Answers 1 when loaded; 0 when the locale does not exist (the one in use stays).
int ZQSetDateLocale(const char* name);

// The date of time in the form's format, as a length-prefixed string (256 bytes).
void ZQDateString(uint32_t time, tZQDateForm form, StringPtr out);
// The same NUL-terminated (out holds 256 bytes).
void ZQDateString(uint32_t time, tZQDateForm form, char* out);
// The time of day of time in the locale's time format, without seconds when withSeconds is 0.
void ZQTimeString(uint32_t time, int withSeconds, StringPtr out);
void ZQTimeString(uint32_t time, int withSeconds, char* out);
// The date text, two blanks, then the time text, the whole cut to capacity (0-255) characters.
void ZQMakeDateTimeString(uint32_t time, tZQDateForm dateForm, int withSeconds, StringPtr out,
                          int capacity);

// The strftime format in use for a date form (formats 0-2) or for the time (form 3 with seconds,
// 4 without), NUL-terminated into out (capacity bytes, at least 1); empty for other forms.
void ZQDateTextFormat(int form, char* out, size_t capacity);

// ---- Deriving the formats (exposed for tests) ----

// The long date format from a long date-and-time format: the date conversions (names, day,
// month, year, week and day numbers) are kept with the text just before each; time and zone
// conversions are left out with the text before them; text after the last conversion is kept
// only when that conversion is kept. Composite conversions (%c %D %F %x %X %T %R %r) are first
// replaced by their parts (dateFormat and timeFormat give %x and %X; ampmFormat %r). Day and month
// names become full names (%a -> %A, %b and %h -> %B) and %e loses its padding (%-e).
// Writes "" when no conversion is left.
void ZQLongDateFormatFrom(const char* dateTimeFormat, const char* dateFormat,
                          const char* timeFormat, const char* ampmFormat, char* out,
                          size_t capacity);
// The abbreviated form of a date format: full day and month names become abbreviated ones.
void ZQAbbreviatedDateFormat(const char* format, char* out, size_t capacity);
// A time format without its seconds: every %S is left out together with the separator before it
// (text of ASCII punctuation or blanks), or, when the text before it is a word (as in Japanese,
// where each number is followed by its unit word), with the text after it up to a blank. Composite conversions are replaced by their parts first.
void ZQTimeFormatWithoutSeconds(const char* timeFormat, const char* ampmFormat, char* out,
                                size_t capacity);
