// Formatted output: the library's printf family.
//
// Accepts the conversions of ISO C printf (d i o u x X c C e E f g G s S p n %) with the flags,
// width, precision and star of the standard, and these differences that the whole code base
// relies on:
//   - "#" on a string conversion means the argument is a length-prefixed string ("%#s"). The "#"
//     is dropped from every conversion, so the alternate form ("0x" and the like) never appears.
//   - A null string argument prints "(null)", for "%s" and "%#s" alike.
//   - Integers are 32 bits: d i o u x X read an int32_t / uint32_t, also with "l" (as on the
//     original 32-bit layout: pass int32_t, not long); "h" reads a 16-bit value, sign-extended for
//     d and i, zero-extended for o u x X. There are no 64-bit integer conversions. "%p" prints a
//     full pointer; e E f g G read a double; "%n" stores the count so far in an int ("%hn": short).
//   - Any other character (flags, digits, ".", letters such as D) stays in the directive,
//     which goes on until a conversion character arrives; unknown letters are ignored when it is
//     rendered. A directive still open at the end of the format is dropped. At most one "*"
//     per directive is honoured: the last one read (every "*" takes its int from the list).
//   - Bounds: one call produces at most 4095 characters (the rest is dropped); the text of one
//     conversion is at most 2047 characters (widths and precisions are cut to that); a
//     directive holds at most 31 characters.
//
// Working storage is one set of buffers per thread, allocated on the thread's first call and
// reused afterwards: no allocation per call, no shared state, safe on any thread. The formatted
// text is built apart from the destination, so an argument may be the destination itself.
//
// These functions are deliberately not marked format(printf): "%#s" is not the C library's.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// Most characters one call produces / one conversion produces.
constexpr int32_t kZQPrintfMaxOutput = 4095;
constexpr int32_t kZQPrintfMaxConversion = 2047;

// The engine: formats into destination, at most capacity characters and a terminator (the
// destination holds capacity + 1 bytes; a negative capacity counts as 0). Answers the
// destination; null when the destination is null. When this thread's working buffers cannot be
// had, the destination is left empty.
char* ZQvsnpprintf(char* destination, int32_t capacity, const char* format, va_list args);
// As ZQvsnpprintf; answer the length of the result (0 for a null destination).
int ZQvsnprintf(char* destination, int32_t capacity, const char* format, va_list args);
int ZQsnprintf(char* destination, int32_t capacity, const char* format, ...);
// Capacity 4095: the destination holds 4096 bytes. Answer the length of the result.
int ZQvsprintf(char* destination, const char* format, va_list args);
int ZQsprintf(char* destination, const char* format, ...);
// Formats one text (at most 4095 characters) into this thread's line buffer, adds it to the
// console line ring and writes it to the log, console and output hook (ZQConVPrintf). Answers
// the count of that write; 0 when the buffer cannot be had.
int ZQvprintf(const char* format, va_list args);
int ZQprintf(const char* format, ...);
// Formats one text (at most 4095 characters) into this thread's line buffer and writes it to
// file. Answers the number of characters written; 0 when the buffer cannot be had or file is
// null; -1 when the write fails.
// The arguments a format takes, one letter each in the order they are read: 'i' an int (a star,
// d i o u x X c C), 'f' a double, 's' a C string, 'P' a length-prefixed string ("%#s"), 'p' a
// pointer, 'n' an int* and 'N' a short* ("%n", "%hn"). A format whose letters begin another's
// may stand for it: the arguments it reads are the ones the other is given. A null format takes
// none.
std::string ZQFormatArgumentKinds(const char* format);
int ZQvfprintf(FILE* file, const char* format, va_list args);
int ZQfprintf(FILE* file, const char* format, ...);
