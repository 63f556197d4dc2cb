// The pattern language of the attachment filters and the Internet-header tests: a small,
// line-oriented regular-expression language (no alternation, no quantified groups) compiled in
// one pass into a byte string and matched by a backtracking walk over 8-bit text. Shell-style
// wildcards are rewritten into it first.
//
// Compiled form: a list of elements ending with a zero byte. An element is one byte (a literal
// or an operation code), a quantifier code in front of the element it quantifies, a class code
// followed by a 32-byte member map, or the literal escape followed by a byte whose value is one
// of the operation codes (or the escape itself), so that such a byte still matches only itself.
//
// Every match walk counts its steps against a budget; a walk that runs out fails (no match) and
// says so through the optional budget record, so that no pattern takes exponential time. A walk
// that would nest more than 100 repetitions ("*", "+") counts as run out too.
//
// Threads: plain functions without state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Operation codes of the compiled form.
inline constexpr uint8_t kPatBOL = 0xDE;      // start of the text (zero width)
inline constexpr uint8_t kPatEOL = 0xA4;      // a newline or the end of the text (zero width)
inline constexpr uint8_t kPatAny = 0xAE;      // any one character but a newline
inline constexpr uint8_t kPatClass = 0xDB;    // followed by the 32-byte map
inline constexpr uint8_t kPatStar = 0xAA;     // zero or more of the next element
inline constexpr uint8_t kPatPlus = 0xAB;     // one or more of the next element
inline constexpr uint8_t kPatOpt = 0xBF;      // zero or one of the next element
inline constexpr uint8_t kPatGroupOn = 0xA8;  // group start mark (zero width)
inline constexpr uint8_t kPatGroupOff = 0xA9; // group end mark (zero width)
inline constexpr uint8_t kPatLiteral = 0xA5;  // the next byte is a literal
inline constexpr size_t kPatMapSize = 32;
inline constexpr int kPatMaxGroups = 10;

// Results of makepat.
inline constexpr int kPatOK = 0;
inline constexpr int kPatEmpty = 1;      // empty, or begins with "*", "+" or "?"
inline constexpr int kPatNoBuffer = 2;   // no output buffer
inline constexpr int kPatTooLong = 3;    // does not fit, or a quantifier after "^" or a quantifier

// Steps one search may take before it gives up.
inline constexpr uint32_t kPatDefaultSteps = 1u << 20;

// A search's step budget. `exhausted` is set when a walk ran out; the search then matched
// nothing.
struct tPatSteps {
  uint32_t left = kPatDefaultSteps;
  bool exhausted = false;
};

// Compiles the source pattern (ended by NUL or a newline) into out (size bytes, the
// terminating zero included): kPatOK, kPatEmpty, kPatNoBuffer or kPatTooLong (out is then
// undefined).
[[nodiscard]] int makepat(const uint8_t* source, uint8_t* out, size_t size);
// The same as makepat; the fourth argument of the shared compiler changes nothing.
[[nodiscard]] int makepatbis(const uint8_t* source, uint8_t* out, size_t size);

// First match of the compiled pattern in a NUL-terminated text: a pointer to the match's last
// character (*start_r its first), or null when nothing matched (also when the budget ran out).
// matchsi tests case-insensitively (text characters "A" to "z" also with bit 0x20 flipped).
const uint8_t* matchs(const uint8_t* text, const uint8_t* pattern, const uint8_t** start_r,
                      tPatSteps* steps = nullptr);
const uint8_t* matchsi(const uint8_t* text, const uint8_t* pattern, const uint8_t** start_r,
                       tPatSteps* steps = nullptr);
// The same over a counted text, which ends at its length or at its first NUL.
const uint8_t* matchsn(const uint8_t* text, size_t length, const uint8_t* pattern,
                       const uint8_t** start_r, tPatSteps* steps = nullptr);
const uint8_t* matchsni(const uint8_t* text, size_t length, const uint8_t* pattern,
                        const uint8_t** start_r, tPatSteps* steps = nullptr);

// Anchored match at pos (length bytes from there; whole is the start of the whole text): a
// pointer to the match's last character, or null. When offsets is given (20 words), the
// group marks the walk passes store the cursor's offset from whole: the k-th start mark of the
// pattern into word 2k, the k-th end mark into word 2k+1.
const uint8_t* patcmpn(const uint8_t* pos, size_t length, const uint8_t* pattern,
                       const uint8_t* whole, uint32_t* offsets, tPatSteps* steps = nullptr);
const uint8_t* patcmpni(const uint8_t* pos, size_t length, const uint8_t* pattern,
                        const uint8_t* whole, uint32_t* offsets, tPatSteps* steps = nullptr);

// One element at the cursor (end: the end of the text): 0 no match, 1 matched with zero width,
// 2 matched one character (the cursor advanced).
int omatch(const uint8_t** cursor, const uint8_t* end, const uint8_t* element,
           const uint8_t* whole);
int omatchi(const uint8_t** cursor, const uint8_t* end, const uint8_t* element,
            const uint8_t* whole);

// The value of the (possibly escaped) source character at *cursor; the cursor moves past it.
int esc(const uint8_t** cursor);
// Fills map from the class whose "[" is at source; returns the position after the class.
const uint8_t* doccl(uint8_t* map, const uint8_t* source);
int hex2bin(int digit);
int oct2bin(int digit);
// 1 when c is one of ".*+?[]^$()".
int IsRegExpMetaChar(int c);

// The regular expression of a wildcard ("*" any run, "?" any character), framed by "^" and "$"
// when anchored; a new NUL-terminated text the caller frees with ZQDisposPtr, null when memory
// runs out.
uint8_t* SimpleToFullRegExpression(const uint8_t* wildcard, bool anchored);

// Compiles the pattern into a buffer of its own and returns the start of the first match in
// the text, or null (also when it does not compile).
const uint8_t* grep(const uint8_t* pattern, const uint8_t* text);
const uint8_t* grepi(const uint8_t* pattern, const uint8_t* text);
const uint8_t* grepn(const uint8_t* pattern, const uint8_t* text, size_t length);
const uint8_t* grepni(const uint8_t* pattern, const uint8_t* text, size_t length);
