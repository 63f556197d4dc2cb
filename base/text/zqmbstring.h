// Character-set-aware string functions: text in a multibyte set is never cut, searched or
// compared in the middle of a character.
//
// The MB family works on length-prefixed strings (zqstring.h) and NUL-terminated strings in the
// double-byte sets and the Unicode forms; for a set for which IsMultiByte is false every function
// behaves as its plain byte counterpart. Character lengths (BytesInChar):
//   Shift-JIS (932, 10001): 2 for a byte 0x81-0x9F or 0xE0-0xEF followed by a byte >= 0x20;
//   EUC (936, 949, 10003, 10025, 20001): 2 for 0x8E or 0xA1-0xFE followed by a byte >= 0x20;
//   Big5 (950, 10002): 2 for 0xA1-0xFE followed by a byte >= 0x20;
//   UTF-16 (1200, 1201): 4 for a surrogate pair, else 2; UTF-32 (12000, 12001): 4; UTF-7: 1;
//   UTF-8: 2-4 for a well-formed sequence, else 1; every other set: 1.
// Within a length-prefixed string the bytes past its end count as 0 (so a lead byte at the very
// end is a character of its own, as before the terminator of a NUL-terminated string).
//
// The mb_ family works on NUL-terminated strings; a set of 20000 means gDefaultCharset, and the
// Unicode forms count as multibyte. A string ends at the first character made of zero bytes
// (two for UTF-16, four for UTF-32).
//
// Stateless apart from gDefaultCharset and mb_strtok's saved position (task thread only).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// ---- MB family ----

// The length of the character at p (see above); 0 for a null p. REQUIRES: the bytes the rule
// looks at after the first (up to 3) are readable, as in a NUL-terminated string.
int BytesInChar(const void* p, uint16_t charset);
// Steps from start by characters and answers the first character boundary after position
// (position + 1 for a single-byte set). With end, the text is the bytes before it and nothing
// from end on is read (those bytes count as 0, so a lead byte just before end is a character of
// its own); without it the text must be readable as a NUL-terminated string is, up to 3 bytes
// past position.
const unsigned char* MBNextChar(const unsigned char* start, const unsigned char* position,
                                const unsigned char* end, uint16_t charset);
const unsigned char* MBNextChar(const unsigned char* start, const unsigned char* position,
                                uint16_t charset);
const char* MBNextChar(const char* start, const char* position, const char* end,
                       uint16_t charset);
const char* MBNextChar(const char* start, const char* position, uint16_t charset);
// True when a character of more than one byte begins within the first limit bytes (0: the whole
// string); false for single-byte sets and null strings.
bool MBInPStr(ConstStringPtr text, int limit, uint16_t charset);
bool MBInCStr(const char* text, int limit, uint16_t charset);
// Copies src cut to at most limit bytes (0-255) without splitting a character. Returns dst.
StringPtr MBpstrncpy(StringPtr dst, ConstStringPtr src, int limit, uint16_t charset);
// Cuts dst as MBpstrtrunc, then appends whole characters of src while the total stays within
// limit (0-255). Returns dst.
StringPtr MBpstrcatn(StringPtr dst, ConstStringPtr src, int limit, uint16_t charset);
// Shortens the length byte to the last whole character within limit (single-byte: min(length,
// limit)).
void MBpstrtrunc(StringPtr text, int limit, uint16_t charset);
// Ends text after the last whole character within limit bytes with the set's terminator, which
// stays within limit + 1 bytes (single-byte: a NUL at offset limit). REQUIRES: the buffer holds
// limit + 1 bytes.
void MBcstrtrunc(char* text, int limit, uint16_t charset);
// The first occurrence of pattern in text that starts on a character boundary (strstr for a
// single-byte set); text for an empty pattern; null when none or either is null.
const char* MBstrstr(const char* text, const char* pattern, uint16_t charset);
char* MBstrstr(char* text, const char* pattern, uint16_t charset);

// ---- mb_ family ----

// The set the mb_ functions use for 20000 (1252 at load).
extern uint16_t gDefaultCharset;

// Makes charset the default unless it is 20000; answers the previous default.
uint16_t mb_default_charset(uint16_t charset);
// Replaces 20000 by the default; true for 932, 936, 949, 950, 1200, 1201, 1361, 10001-10003,
// 10025, 12000, 12001, 20001-20004 and 65001.
bool mb_charset(uint16_t& charset);
// Terminator width: 2 for UTF-16, 4 for UTF-32, else 1.
int mb_null_len(uint16_t charset);
// Writes a terminator (mb_null_len zero bytes) at p.
void mb_null_terminate(char* p, uint16_t charset);
// True when the character at p consists of zero bytes only; false for a null p.
bool mb_is_null(const char* p, uint16_t charset);
// The length (1-6) of the well-formed UTF-8 sequence at p (1 for a byte below 0x80); 0 when the
// lead byte or a following byte is wrong, or p is null.
int mb_is_utf8(const char* p);
// Bytes in the character at p; 0 for a null p.
int mb_charlen(const char* p, uint16_t charset);
// Answers p + length and stores in length the length of the character found there (start with
// length 0).
const char* mb_nextchar(const char* p, int& length, uint16_t charset);
// Bytes before the terminator; 0 for null.
uint32_t mb_strlen(const char* text, uint16_t charset);
// Append src to dst: whole characters of at most limit - terminator width bytes after dst's text,
// then a terminator; limit 0 means src's length plus its terminator. A single-byte set uses
// strncat with the limit. Returns dst.
char* mb_append_str(char* dst, const char* src, uint32_t limit, uint16_t charset);
char* mb_strcat(char* dst, const char* src, uint16_t charset);
char* mb_strncat(char* dst, const char* src, uint32_t limit, uint16_t charset);
// Clears dst's first terminator-width bytes, then mb_append_str.
char* mb_strcpy(char* dst, const char* src, uint16_t charset);
char* mb_strncpy(char* dst, const char* src, uint32_t limit, uint16_t charset);
// Copies whole characters while room and source remain (length -1: mb_strlen of src); then room
// holds the bytes written and length the bytes consumed. Writes no terminator; answers the bytes
// written (0 for null pointers).
uint32_t mb_cpy(char* dst, uint32_t& room, const char* src, int32_t& length, uint16_t charset);
// The first / last occurrence of the character at ch in text (strchr / strrchr of its first byte
// for a single-byte set); null when none.
const char* mb_find_char(const char* text, const char* ch, uint16_t charset, bool first);
const char* mb_strchr(const char* text, const char* ch, uint16_t charset);
const char* mb_strrchr(const char* text, const char* ch, uint16_t charset);
// Compares the first limit bytes (0: the whole strings). Both null: 0; one null: 1. With limit 0,
// strings of different lengths answer 1; with a limit, a string shorter than it answers 1 (equal
// short strings too). Then single-byte sets answer strncmp's / strncasecmp's signed result over
// the limit; multibyte sets answer 0 when equal and 1 when not (no order), ASCII letters matched
// without case when asked.
int mb_compare_str(const char* a, const char* b, uint32_t limit, uint16_t charset,
                   bool ignoreCase);
int mb_strcmp(const char* a, const char* b, uint16_t charset);
int mb_strncmp(const char* a, const char* b, uint32_t limit, uint16_t charset);
int mb_stricmp(const char* a, const char* b, uint16_t charset);
int mb_strnicmp(const char* a, const char* b, uint32_t limit, uint16_t charset);
// The first character position of text where pattern matches (strstr / stristr for a
// single-byte set); text for an empty pattern; null when none.
const char* mb_search_str(const char* text, const char* pattern, uint16_t charset,
                          bool ignoreCase);
const char* mb_strstr(const char* text, const char* pattern, uint16_t charset);
const char* mb_stristr(const char* text, const char* pattern, uint16_t charset);
// The first character of text that is one of the characters of set (strpbrk for a single-byte
// set); null when none.
const char* mb_strpbrk(const char* text, const char* chars, uint16_t charset);
// strtok with whole-character delimiters, each overwritten with zero bytes. A null text continues
// from *continuation, or, when continuation is null, from one process-wide saved position.
char* mb_strtok(char* text, const char* delimiters, uint16_t charset, char** continuation);
// Compares the characters at a and b by their Unicode code points: 0 equal, 1 when a's is
// greater, 2 when b's is; -1 for a null position, a character that cannot be converted, or
// conversions of different lengths.
int mb_chrcmp(const char* a, const char* b, uint16_t charset);
// Converts the NUL-terminated text in place between a Unicode form and a character set (to a
// set: composed), or between two Unicode forms. When the result is longer than room, only whole
// characters within room are kept. Answers the converted length including its terminator; 0
// (text unchanged) between two character sets or when nothing could be converted.
uint32_t mb_convert(char* text, uint16_t srcCharset, uint16_t dstCharset, uint32_t room);
