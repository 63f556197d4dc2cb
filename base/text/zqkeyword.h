// Keyword texts: a text of keywords, each followed by its value ("PORT = 9510 NAME "a b""),
// parsed against a table of keyword rows that either store each value straight into a record
// or hand it to a callback; the tokeniser underneath; the "\n" / "\r" escape conversions of
// stored strings.
//
// Tokens are separated by white space (blank, tab, line feed, vertical tab, form feed, carriage
// return). A token that begins with a single or double quote runs to the same quote (kept
// blanks, no escapes; an unterminated quote runs to the end of the text). A token that begins
// with "/" is a comment up to the end of its line, so values that are POSIX paths must be
// quoted. Tokens hold at most 255 characters; longer ones are read past and cut.
//
// Threads: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mem/zqtypes.h"

// Field kinds of a keyword row.
constexpr int16_t kKWShort = 0;   // number stored as 16 bits (its low 16 bits)
constexpr int16_t kKWLong = 1;    // number stored as 32 bits
constexpr int16_t kKWPString = 2; // string stored length-prefixed (capacity + 1 bytes)
// Any other kind: the keyword is recognised (and its value skipped) but nothing is stored.

constexpr int kKWTokenMax = 255;

// One row of a keyword table; a table ends with a row whose keyword is empty. The offset is
// offsetof() of the target field in the caller's record.
struct tKeyWordList {
  char keyword[12];  // NUL-terminated, at most 11 characters, compared exactly
  int16_t kind;      // kKW*
  int16_t offset;    // byte offset of the field in the record
  int16_t capacity;  // characters of a string field
  int16_t id;        // passed to the callback; 0 = not passed
};

// Replaces all storing: called for every recognised keyword whose row has a non-zero id, with
// the row's kind and the value as a length-prefixed string.
using tKWCallback = void (*)(int id, int16_t kind, ConstStringPtr value);

// Reads one token of text into destination (capacity characters and a NUL; destination holds
// capacity + 1 bytes); an empty destination when no token is left. Answers the position after
// the token.
const char* KWNextToken(const char* text, char* destination, int capacity = kKWTokenMax);
// The next token; when it begins with "=", the token after it instead.
const char* GetValue(const char* text, char* destination, int capacity = kKWTokenMax);
// Parses the whole of text against table: for each keyword found, its value is stored into
// record at the row's offset by the row's kind (numbers through ZQStringToNum, 0 when not a
// number; kind 0 keeps the low 16 bits; strings cut to the row's capacity, with escapes turned
// by SubstituteEscapes when escapes is non-zero) or, with a callback, passed to it instead.
// Unknown keywords and their values are skipped; a keyword given twice keeps its last value.
// Always answers 0.
int KWStrToStruct(const char* text, const tKeyWordList* table, void* record, int escapes,
                  tKWCallback callback);
// Copies the NUL-terminated source into destination (at most capacity characters and a NUL),
// turning "\n" into a line feed, "\r" into a carriage return and a backslash before any other
// character into that character; a backslash at the very end stops the copy.
void SubstituteEscapes(char* destination, const char* source, int capacity);
// The opposite: a line feed becomes "\n", a carriage return "\r", other bytes (backslashes too)
// are copied; at most capacity bytes and then a NUL (an escape pair may be cut in half).
void CopyWithEscapes(char* destination, const char* source, int capacity);
