// Enumeration strings: "name=value;" lists such as "a;b;c=10;d".
//
// Entries are separated by ";". An entry is a name, optionally "=" and a decimal value. In the
// name a backslash takes the next character as it is, so names may hold ";", "=" or "\". In the
// value digits accumulate, a "-" anywhere makes the value negative, blanks (space, tab) are
// ignored, and any other character ends the value (the rest of the entry up to ";" is skipped);
// a value beyond the 32-bit range saturates. An entry without "=" has the value of the entry
// before it plus one (the first entry 0), like the members of an enumeration. Names longer than
// 255 characters are cut to 255 (the rest of the entry is still read). A final ";" does not start
// another entry.
//
// Data is given as a pointer and a length in bytes; a null pointer or a length of 0 or less is an
// empty list. Null output pointers are allowed: that output is not written. Every function is
// stateless and safe on any thread (the handle form: on the handle's thread).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// Reads one entry at *cursor, which must lie in [data, end]: answers 0 (nothing written) when
// *cursor has reached end; otherwise writes the entry's name, writes *value only when the entry
// has "=" (so the caller's running value gives the implicit numbering: add one before each call
// after the first), leaves *cursor after the entry's ";" (or at end) and answers 1.
int ZQParseEnumerations(const unsigned char** cursor, const unsigned char* end, StringPtr name,
                        int32_t* value);

// The number of entries whose name differs from skipName (a null skipName means the empty
// name, so empty entries such as the one in "a;;b" are not counted).
int32_t ZQCountEnumerations(const void* data, int32_t length, ConstStringPtr skipName);
// The same on the contents of a handle (locked for the count); 0 for a null or invalid handle.
int32_t ZQCountEnumerations(ZQHandle handle, ConstStringPtr skipName);

// Among the entries whose name differs from skipName (null: the empty name), the n-th counting
// from 0: answers 1 and its value in *value; 0 (nothing written) when there are fewer or n < 0.
int ZQGetNthEnumeration(int16_t n, const void* data, int32_t length, int32_t* value,
                        ConstStringPtr skipName);

// The first entry whose value equals value: answers 1 with its name and its position among all
// entries (from 0); 0 (nothing written) when there is none among the first 32768 entries.
int ZQSearchEnumerations(int32_t value, const void* data, int32_t length, StringPtr name,
                         int16_t* index);

// The first entry whose name equals name ignoring ASCII case: answers 1 and its value; 0
// (nothing written) when there is none or name is null.
int ZQSearchForStr(const void* data, int32_t length, ConstStringPtr name, int32_t* value);
