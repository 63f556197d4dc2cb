// Language procedures of the directory: the four collation tables, upper-casing through them,
// collated comparison with prefix detection, word extraction and multi-word matching, and the
// replacement of double-width spaces in multibyte text.
//
// The tables map every byte to its collation byte: a-z to A-Z and the backslash to the slash in
// all three match tables; the Macintosh Roman and Windows 1252 tables also fold accented letters
// to their base letters and typographic punctuation to plain ASCII. Every other character set
// uses the plain upper-casing table. The tables are built into the program and never change.
//
// Threads: the tables are constant; the routines touch only their arguments.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// The four tables (256 bytes each), valid once InitLangProcs has run (it always succeeds here).
extern const uint8_t* RawMatchTable;    // identity: first operands and multibyte text
extern const uint8_t* MacMatchTable;    // character set 10000
extern const uint8_t* WinMatchTable;    // character set 1252
extern const uint8_t* UpperMatchTable;  // every other character set

// The start and end (exclusive) offsets of a word inside a text, as FindWord finds it.
struct ZQOffPair {
  int32_t start;
  int32_t end;
};

// Loads the four tables when RawMatchTable is not loaded yet: 0, or 4705 when the upper-casing
// table is missing.
[[nodiscard]] int32_t InitLangProcs();
// The table with the collation resource id (129 raw, 132 Macintosh, 133 Windows, 134 upper),
// or null for any other id.
const uint8_t* LoadTransTable(int16_t id);
// The match table of the character set: Macintosh for 10000, Windows for 1252, else upper.
const uint8_t* GetMatchTable(uint16_t charset);

// Maps every byte of the length-prefixed text through the set's match table in place. A
// multibyte set whose text holds a multibyte character among its first two characters leaves
// the text unchanged.
void pLangUpper(uint16_t charset, StringPtr text);

// Compares two length-prefixed strings; first is taken as already collated, second is mapped
// through the set's match table (raw for multibyte text). 0 when equal or first is empty; at
// the first differing byte 1 (first greater) or -1 (first smaller); when one ends first, 1 when
// first is the longer and -2 when first is a proper prefix of second.
int32_t pstrccmp(uint16_t charset, ConstStringPtr first, ConstStringPtr second);

// Finds the next word in text[0, length) and answers the characters consumed. With the blank
// as separator, white space is skipped and the word runs to the next white space; with another
// separator, separators and then white space are skipped, the word runs to the next separator
// and its trailing white space is cut. The word's offsets go to *offsets (an empty word when
// the text holds none).
int32_t FindWord(const uint8_t* text, int32_t length, uint8_t separator, ZQOffPair* offsets);

// Takes words with FindWord from *cursor until one is not empty, copies at most maximum (at
// most 255) characters of it into word as a length-prefixed string, and advances *cursor and
// *left past it. False when no further word is left (word is then empty).
bool NextWord(const uint8_t** cursor, StringPtr word, int32_t* left, int32_t maximum,
              uint8_t separator);

// Matches the words of pattern against the words of text (both length-prefixed), in order:
// 0 when every pattern word equals a text word, -2 when they all matched and one was a prefix
// only; otherwise the failing comparison's result (1 when the text ran out of words). skip > 0
// skips that many text words first; skip < 0 lets the pattern words spread over the text.
int32_t WordMatch(uint16_t charset, ConstStringPtr pattern, ConstStringPtr text, int32_t skip,
                  uint8_t separator);

// In a multibyte text (length-prefixed), replaces each double-width space character of the set
// by two blanks; other sets and texts without multibyte characters are left unchanged.
void MungeMultiByteSpaces(StringPtr text, uint16_t charset);
