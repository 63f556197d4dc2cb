// Length-prefixed and NUL-terminated strings, and byte-block fill and move.
//
// A length-prefixed string is one length byte n (0-255) followed by n characters, no terminator;
// a buffer for any such string is 256 bytes (Str255). Record fields often hold fewer: the caller
// always passes or knows the capacity, the largest number of characters the destination may hold
// (the destination then has capacity + 1 bytes). Characters are treated as unsigned bytes; case
// folding touches ASCII letters only.
//
// Every function is stateless and safe on any thread, except that enums answers a per-thread
// buffer. Null pointers are tolerated: a null source reads as the empty string, a null destination
// makes the call do nothing.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// ---- Length-prefixed strings (destination first) ----

// Copies the whole of src (length byte and characters). Returns dst.
StringPtr pstrcpy(StringPtr dst, ConstStringPtr src);
// Copies src cut to capacity characters (capacity clamped to 0..255). Returns dst.
StringPtr pstrncpy(StringPtr dst, ConstStringPtr src, int capacity);
// Appends src. When the sum exceeds 255 the result is 255 long and ends with the whole of src:
// dst keeps only its first 255 - len(src) characters. Returns dst.
StringPtr pstrcat(StringPtr dst, ConstStringPtr src);
// Appends src, cut so the result has at most capacity characters (capacity clamped to 0..255).
// A dst already longer than capacity is cut to capacity and nothing is appended. Returns dst.
StringPtr pstrcatn(StringPtr dst, ConstStringPtr src, int capacity);
// 1 when a and b have the same length and the same bytes (case matters), else 0.
int pstreq(ConstStringPtr a, ConstStringPtr b);
// -1, 0 or 1 as a sorts before, equal to or after b, comparing bytes after ASCII upper-casing;
// when one is a prefix of the other the shorter sorts first.
int ZQCompString(ConstStringPtr a, ConstStringPtr b);
// The same as ZQCompString.
int ZQApproxCompString(ConstStringPtr a, ConstStringPtr b);
// Turns "a"-"z" into "A"-"Z" in place; other bytes are untouched.
void pUppercase(StringPtr s);
// Removes every blank (0x20) in place.
void pStripSpace(StringPtr s);
// Removes count characters starting at the 1-based position (below 1 counts as 1); the count is
// cut at the end of the string. Nothing happens when position is past the end or count <= 0.
void pDelete(StringPtr s, int position, int count);
// Inserts ch so that it becomes character position + 1 (a negative position counts as 0).
// Nothing happens when position > length, or when s already holds 255 characters.
// REQUIRES: the buffer has room for one more character.
void pInsertChar(StringPtr s, int position, unsigned char ch);
// Like pInsertChar, but answers 0 and changes nothing when position > length or
// length >= capacity (capacity clamped to 255); 1 when inserted.
int pSafeInsertChar(StringPtr s, int position, unsigned char ch, int capacity);
// Inserts ins after the first position characters (negative counts as 0); capacity clamped to
// 255. Answers 1 when inserted whole; 0 with nothing changed when position > length or
// length >= capacity; 0 after inserting only the first capacity - length characters of ins when
// the whole would not fit.
int pInsertStr(StringPtr s, int position, ConstStringPtr ins, int capacity);
// Inserts ins whole after the first position characters (negative counts as 0) and answers 1;
// answers 0 with nothing changed when position > length or the result would exceed capacity
// (capacity clamped to 255).
int pSafeInsertStr(StringPtr s, int position, ConstStringPtr ins, int capacity);
// Each character of s that occurs in from is replaced by the character of to at the same
// position (the first occurrence in from wins). A character whose position lies beyond the end
// of to is left as it is.
void FunnyFilter(StringPtr s, ConstStringPtr from, ConstStringPtr to);
// Zeroes the bytes after the string up to the end of its buffer: indices length + 1 .. size - 1,
// where size is the buffer's byte count (so a fixed-size field compares and stores cleanly).
void PadWithZeroes(StringPtr s, int size);
// The n-th word (from 0) of a NUL-terminated text whose words are separated by single blanks
// (two blanks in a row enclose an empty word). Words longer than 51 characters are cut. Answers
// an empty string when the text has fewer words (or n < 0). The result lives in one 52-byte
// buffer per thread, valid until the next call on the same thread.
const char* enums(int n, const char* text);

// ---- Conversions ----

// Turns a NUL-terminated text into a length-prefixed string in place (bytes move up by one);
// the length is the text's, at most 255. Answers the same buffer.
StringPtr CtoPstr(char* text);
// Turns a length-prefixed string into a NUL-terminated one in place. Answers the same buffer.
char* PtoCstr(StringPtr s);
// Copies at most 255 characters of text into the length-prefixed dst. Returns dst.
StringPtr CtoPstrcpy(StringPtr dst, const char* text);
// Copies at most min(capacity, 255) characters of text into dst. Returns dst.
StringPtr CtoPstrncpy(StringPtr dst, const char* text, int capacity);
// Copies the characters of s and a terminator into dst (which holds len(s) + 1 bytes). Returns dst.
char* PtoCstrcpy(char* dst, ConstStringPtr s);
// Copies at most capacity characters of s and a terminator (dst holds capacity + 1 bytes).
char* PtoCstrncpy(char* dst, ConstStringPtr s, int capacity);
// Makes a length-prefixed string of min(length, capacity, 255) bytes of data (a negative length
// or capacity counts as 0). Returns dst.
StringPtr DatatoPstrncpy(StringPtr dst, const void* data, int32_t length, int capacity);

// ---- NUL-terminated strings ----

// Copies at most capacity characters of src and always terminates (dst holds capacity + 1 bytes).
char* cstrncpy(char* dst, const char* src, int capacity);
// Appends src so the result has at most capacity characters; always terminates (a dst already
// longer than capacity is cut to capacity).
char* cstrncat(char* dst, const char* src, int capacity);
// The first occurrence of sub in text ignoring ASCII case; an empty sub matches at the start;
// null when absent (or text is null).
const char* stristr(const char* text, const char* sub);
char* stristr(char* text, const char* sub);
// Frees the block *ptr holds (ZQDisposePtr), then for a non-null text allocates length + 1 bytes
// (ZQNewPtr) and copies the text; the caller owns the new block. Answers false only when that
// allocation fails (*ptr is then null); a null text leaves *ptr null and answers true.
[[nodiscard]] bool ZQCopyCStr(char** ptr, const char* text);
// Offset of the first place in data[0..length) where the length-prefixed pattern occurs,
// ignoring ASCII case; -1 when absent or the pattern is empty.
int32_t BruteSearch(const void* data, int32_t length, ConstStringPtr pattern);
// The number of non-overlapping occurrences of sub in text (0 for an empty or null sub); an
// occurrence starts on a character boundary of the system character set (MBstrstr).
int32_t ZQGetNumCharacters(const char* text, const char* sub);

// ---- Byte blocks (a length <= 0 does nothing) ----

void ClearMem(void* block, int32_t length);
void FillChar(void* block, int32_t length, unsigned char byte);
// Copies length bytes, correct also when the ranges overlap. Note the order: source first.
void ZQBlockMove(const void* source, void* destination, int32_t length);
// The same as ZQBlockMove: forward when the destination lies below the source, else backward.
void ZQHugeMove(const void* source, void* destination, int32_t length);
