/*
 * Compiles a small pattern language into a byte string and walks that string against text with
 * backtracking. The compiler reads the source once, leaving escapes to esc and classes to doccl.
 * The matchers settle where the text ends and let Search try one start position after another,
 * while patcmpn and patcmpni test a single position; both routes go through Anchor to Anchored,
 * which tests elements with omatch or omatchi. One step budget is shared by all start positions of
 * a search. The grep functions compile into a temporary buffer, search and free it.
 */
#include "messaging/rules/patmatch.h"

#include <cstring>
#include <utility>

#include "base/mem/zqmem.h"

namespace {

bool SourceEnd(uint8_t c) { return c == 0 || c == '\n'; }

// A byte that must go behind the literal escape in the compiled form.
bool NeedsLiteralEscape(uint8_t c) {
  // Every operation code must be listed here. A literal with such a value, written without the
  // escape, would be run as an operation.
  switch (c) {
    case kPatBOL: case kPatEOL: case kPatAny: case kPatClass: case kPatStar: case kPatPlus:
    case kPatOpt: case kPatGroupOn: case kPatGroupOff: case kPatLiteral:
      return true;
    default:
      return false;
  }
}

// Bytes one element takes in the compiled form.
size_t ElementSize(const uint8_t* element) {
  // A class takes 33 bytes: its code and the map. A quantifier counts as one byte because the
  // element it governs follows as an element of its own.
  if (*element == kPatClass) return 1 + kPatMapSize;
  if (*element == kPatLiteral) return 2;
  return 1;
}

bool IsQuantifier(uint8_t c) { return c == kPatStar || c == kPatPlus || c == kPatOpt; }

// The map holds only characters 0-127; a character of 128 or more counts as its low seven bits.
void AddMember(uint8_t* map, unsigned c) {
  c &= 0x7F;
  // Each map byte holds four characters in its low four bits, so 32 bytes cover 128 characters.
  // "a" is 97: byte 24 (97 / 4), bit 1 (97 % 4).
  map[c >> 2] |= uint8_t(1u << (c & 3));
}

bool InMap(const uint8_t* map, unsigned c) {
  c &= 0x7F;
  return (map[c >> 2] & (1u << (c & 3))) != 0;
}

int makepatint(const uint8_t* source, uint8_t* out, size_t size, int /*unused*/) {
  if (source == nullptr || SourceEnd(source[0]) || source[0] == '*' || source[0] == '+' ||
      source[0] == '?') {
    return kPatEmpty;
  }
  if (out == nullptr) return kPatNoBuffer;
  size_t used = 0;
  // A quantifier is inserted in front of the element that starts here, so each branch that writes
  // an element must update it. SIZE_MAX means that nothing has been written yet.
  size_t previous = SIZE_MAX;  // where the last element written starts
  bool groupFlag = false, groupOpen = false;
  int groups = 0;
  const uint8_t* s = source;
  // Writes a one-byte literal (two with the escape) as the previous element.
  const auto literal = [&](uint8_t c) -> bool {
    const size_t need = NeedsLiteralEscape(c) ? 2 : 1;
    // The extra byte keeps room for the terminating zero, which is written after the loop without
    // another check.
    if (size - used < need + 1) return false;
    previous = used;
    if (need == 2) out[used++] = kPatLiteral;
    out[used++] = c;
    return true;
  };
  const auto code = [&](uint8_t c) {
    previous = used;
    out[used++] = c;
  };
  while (!SourceEnd(*s)) {
    // Two free bytes cover a one-byte code, or an inserted quantifier, plus the terminating zero.
    // Longer elements make their own check.
    if (size - used < 2) return kPatTooLong;
    const uint8_t c = *s;
    // "^" is an anchor only as the first thing written, and "$" only as the last source character;
    // elsewhere both fall through to the literal branch, so "a^b" matches the three characters as
    // they stand.
    if (c == '^' && used == 0) {
      code(kPatBOL);
      ++s;
    } else if (c == '$' && SourceEnd(s[1])) {
      code(kPatEOL);
      ++s;
    } else if (c == '.') {
      code(kPatAny);
      ++s;
    } else if (c == '[') {
      // Needs 34 bytes: the class code, 32 map bytes and the terminating zero.
      if (size - used < kPatMapSize + 2) return kPatTooLong;
      previous = used;
      out[used++] = kPatClass;
      s = doccl(out + used, s);
      used += kPatMapSize;
    } else if (c == '*' || c == '+' || c == '?') {
      if (previous == SIZE_MAX) return kPatTooLong;
      const uint8_t p = out[previous];
      // After a quantifier is inserted, previous points at it, so "a**" is refused here. A literal
      // byte with the value of a quantifier code does not trip the test, because its element
      // starts with the escape.
      if (p == kPatEOL || p == kPatBOL || IsQuantifier(p)) return kPatTooLong;
      const size_t length = used - previous;
      // Shifts the last element up one byte to make room in front; the ranges overlap, hence
      // memmove. For "ab*", previous is 1 and the one byte "b" moves to 2, giving "a", star, "b".
      std::memmove(out + previous + 1, out + previous, length);
      out[previous] = c == '*' ? kPatStar : c == '+' ? kPatPlus : kPatOpt;
      ++used;
      ++s;
    } else if (c == '\\' && (s[1] == '(' || s[1] == ')')) {
      // Consumes the backslash alone. The parenthesis is read on the next turn, where the flag
      // makes it a group mark if a group may open or close there, and a literal otherwise.
      groupFlag = true;
      ++s;
    } else if (c == '\\') {
      groupFlag = false;
      const int value = esc(&s);
      // A zero byte is the compiled form's terminator: the pattern ends here.
      if (value == 0) break;
      if (!literal(uint8_t(value))) return kPatTooLong;
    } else if (c == '(' && groupFlag && !groupOpen && groups < kPatMaxGroups) {
      code(kPatGroupOn);
      groupOpen = true;
      ++groups;
      ++s;
    } else if (c == ')' && groupFlag && groupOpen) {
      code(kPatGroupOff);
      groupOpen = false;
      groupFlag = false;
      ++s;
    } else {
      if (!literal(c)) return kPatTooLong;
      ++s;
    }
  }
  out[used] = 0;
  return kPatOK;
}

// The end of a counted text: its length or its first NUL.
const uint8_t* CountedEnd(const uint8_t* text, size_t length) {
  const void* nul = std::memchr(text, 0, length);
  return nul != nullptr ? static_cast<const uint8_t*>(nul) : text + length;
}

// Closures the walk may nest (each tries the rest of the pattern from inside itself): the walk
// runs on task stacks of modest size, and a pattern of more repetitions is pathological anyway.
constexpr int kMaxNesting = 100;

// The settings shared by one anchored walk and its recursive calls. The step record and the depth
// are pointers so that what an inner call uses up counts for the outer ones as well.
struct Walk {
  const uint8_t* whole;
  const uint8_t* end;
  uint32_t* offsets;
  tPatSteps* steps;
  bool fold;
  int* depth;
};

bool Step(const Walk& w) {
  if (w.steps->left == 0) {
    w.steps->exhausted = true;
    return false;
  }
  --w.steps->left;
  return true;
}

int Element(const Walk& w, const uint8_t** cursor, const uint8_t* element) {
  return w.fold ? omatchi(cursor, w.end, element, w.whole)
                : omatch(cursor, w.end, element, w.whole);
}

// The anchored walk of the element list from the cursor; marks counts the group marks of the
// pattern before pattern. The cursor after the match, or null.
const uint8_t* Anchored(const Walk& w, const uint8_t* cursor, const uint8_t* pattern, int marks) {
  // Set when an optional element consumed a character, which the next plain element may take back.
  // With "a?ab" on "ab", the optional "a" takes the first character, the second "a" fails on "b",
  // the cursor steps back one and the match goes on. A group mark clears the flag and another "?"
  // replaces it.
  bool giveBack = false;
  while (*pattern != 0) {
    if (!Step(w)) return nullptr;
    const uint8_t op = *pattern;
    if (op == kPatOpt) {
      const uint8_t* element = pattern + 1;
      giveBack = Element(w, &cursor, element) == 2;
      if (*element == kPatGroupOn || *element == kPatGroupOff) ++marks;
      pattern = element + ElementSize(element);
      continue;
    }
    if (op == kPatGroupOn || op == kPatGroupOff) {
      // Groups cannot nest, so start and end marks alternate: marks 0 and 1 belong to group 0 and
      // fill words 0 and 1, marks 2 and 3 fill words 2 and 3. The limit keeps the writes within 20
      // words.
      if (w.offsets != nullptr && marks < 2 * kPatMaxGroups) {
        // Start marks go to the even words, end marks to the odd ones.
        const int group = marks / 2;
        w.offsets[2 * group + (op == kPatGroupOff ? 1 : 0)] = uint32_t(cursor - w.whole);
      }
      ++marks;
      giveBack = false;
      ++pattern;
      continue;
    }
    if (op == kPatStar || op == kPatPlus) {
      const uint8_t* element = pattern + 1;
      const uint8_t* rest = element + ElementSize(element);
      // "+" must consume one character before floor is taken, so backtracking can never hand that
      // character back.
      if (op == kPatPlus && Element(w, &cursor, element) != 2) return nullptr;
      const uint8_t* floor = cursor;
      while (cursor < w.end) {
        if (!Step(w)) return nullptr;
        if (Element(w, &cursor, element) != 2) break;
      }
      // With nothing left in the pattern the longest run is already the answer, and no recursion
      // is needed.
      if (*rest == 0) return cursor;
      // The marks a quantified mark element stands for still count for those after it.
      const int restMarks = marks + ((*element == kPatGroupOn || *element == kPatGroupOff) ? 1 : 0);
      if (*w.depth >= kMaxNesting) {
        w.steps->exhausted = true;
        return nullptr;
      }
      ++*w.depth;
      const uint8_t* after = nullptr;
      // Tries the rest after the longest run first, then after ever shorter ones. For ".*b" on
      // "abcb" the run reaches offset 4, where "b" fails at the end of the text; from offset 3 it
      // matches. An exhausted budget ends the loop, since a null result then no longer means that
      // this length failed.
      for (const uint8_t* back = cursor;; --back) {
        after = Anchored(w, back, rest, restMarks);
        if (after != nullptr || w.steps->exhausted || back == floor) break;
      }
      --*w.depth;
      return after;
    }
    const uint8_t* element = pattern;
    if (Element(w, &cursor, element) == 0) {
      if (!giveBack) return nullptr;
      --cursor;
      if (Element(w, &cursor, element) == 0) return nullptr;
    }
    giveBack = false;
    pattern = element + ElementSize(element);
  }
  return cursor;
}

// The anchored match at pos: the match's last character (the start of the whole text for an
// empty match there), or null.
const uint8_t* Anchor(const uint8_t* pos, const uint8_t* end, const uint8_t* pattern,
                      const uint8_t* whole, uint32_t* offsets, tPatSteps* steps, bool fold) {
  tPatSteps own;
  int depth = 0;
  const Walk w{whole, end, offsets, steps != nullptr ? steps : &own, fold, &depth};
  const uint8_t* cursor = Anchored(w, pos, pattern, 0);
  if (cursor == nullptr) return nullptr;
  // The cursor stands one past the match, while callers expect its last character. An empty match
  // further into the text therefore returns the character before its own start.
  return cursor > whole ? cursor - 1 : whole;
}

const uint8_t* Search(const uint8_t* text, const uint8_t* end, bool counted,
                      const uint8_t* pattern, const uint8_t** start_r, tPatSteps* steps,
                      bool fold) {
  if (pattern == nullptr || text == nullptr) return nullptr;
  // A length of zero is refused by the callers, so this case arises when the first byte is NUL. An
  // empty NUL-terminated text skips it, finds no start position in the loop below and matches
  // nothing.
  if (counted && end == text) {
    // A counted text that begins with NUL: only "^", "$" and "^$" match, at the text itself.
    const bool onlyAnchors = (pattern[0] == kPatBOL && (pattern[1] == 0 ||
                              (pattern[1] == kPatEOL && pattern[2] == 0))) ||
                             (pattern[0] == kPatEOL && pattern[1] == 0);
    if (!onlyAnchors) return nullptr;
    if (start_r != nullptr) *start_r = text;
    return text;
  }
  tPatSteps own;
  tPatSteps* budget = steps != nullptr ? steps : &own;
  for (const uint8_t* pos = text; pos < end; ++pos) {
    const uint8_t* last = Anchor(pos, end, pattern, text, nullptr, budget, fold);
    if (last != nullptr) {
      if (start_r != nullptr) *start_r = pos;
      return last;
    }
    if (budget->exhausted) return nullptr;
    // A pattern anchored at the start of the text can match nowhere else.
    if (pattern[0] == kPatBOL) return nullptr;
  }
  return nullptr;
}

const uint8_t* GrepWith(const uint8_t* pattern, const uint8_t* text, size_t length, bool fold) {
  if (pattern == nullptr || text == nullptr) return nullptr;
  size_t patternLength = 0;
  while (!SourceEnd(pattern[patternLength])) ++patternLength;
  // A first guess that classes can exceed: "[a]" gets 4 * 3 + 5 = 17 bytes but needs 34, so the
  // second try, with 67 bytes, succeeds. The retry limit also ends the loop for a misplaced
  // quantifier, which returns the same code as a lack of room.
  size_t size = 4 * patternLength + 5;
  for (;;) {
    uint8_t* buffer = static_cast<uint8_t*>(ZQNewPtr(uint32_t(size)));
    if (buffer == nullptr) return nullptr;
    const int result = makepat(pattern, buffer, size);
    if (result == kPatTooLong && size < 4 * patternLength + 5 + 50 * 40) {
      // Only a lack of room is worth another try; a quantifier in the wrong place stays so.
      ZQDisposPtr(buffer);
      size += 50;
      continue;
    }
    const uint8_t* start = nullptr;
    if (result == kPatOK) {
      if (fold) (void)matchsni(text, length, buffer, &start);
      else (void)matchsn(text, length, buffer, &start);
    }
    // start points into the caller's text and not into the buffer, so it stays valid after the
    // buffer is freed.
    ZQDisposPtr(buffer);
    return start;
  }
}

}  // namespace

int makepat(const uint8_t* source, uint8_t* out, size_t size) {
  return makepatint(source, out, size, 0);
}

int makepatbis(const uint8_t* source, uint8_t* out, size_t size) {
  return makepatint(source, out, size, 1);
}

int hex2bin(int digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return 0;
}

int oct2bin(int digit) { return (digit >= '0' && digit <= '7') ? digit - '0' : 0; }

int IsRegExpMetaChar(int c) {
  // The zero test is needed because strchr also finds the terminating zero of its string.
  return c != 0 && std::strchr(".*+?[]^$()", c) != nullptr ? 1 : 0;
}

int esc(const uint8_t** cursor) {
  const uint8_t* s = *cursor;
  if (*s != '\\' || SourceEnd(s[1])) {
    // A backslash at the end of the pattern stands for itself.
    *cursor = s + 1;
    return *s;
  }
  ++s;
  const uint8_t c = *s++;
  int value;
  // Setting bit 0x20 makes the letter escapes work in either case. Digits and "^" end up in the
  // default branch, which looks at the unchanged character.
  switch (c | 0x20) {
    case 'b': value = 8; break;
    case 'e': value = 27; break;
    case 'f': value = 12; break;
    case 'n': value = 10; break;
    case 'r': value = 13; break;
    case 's': value = 32; break;
    case 't': value = 9; break;
    case 'x': {
      value = 0;
      // Takes at most three digits, of which the final mask keeps the low eight bits: "\x141"
      // gives 0x41. The test for zero is needed because strchr would accept the end of the pattern
      // as a digit.
      for (int i = 0; i < 3 && std::strchr("0123456789abcdefABCDEF", *s) != nullptr && *s != 0;
           ++i) {
        value = value * 16 + hex2bin(*s++);
      }
      break;
    }
    default:
      if (c == '^' && !SourceEnd(*s)) {
        const uint8_t next = *s++;
        // Control characters: "\^A" and "\^a" both give 65 - 64 = 1.
        value = (next >= 'a' && next <= 'z' ? next - 0x20 : next) - 64;
      } else if (c >= '0' && c <= '7') {
        value = c - '0';
        // Up to three octal digits: "\101" gives 1, then 8, then 65.
        for (int i = 1; i < 3 && *s >= '0' && *s <= '7'; ++i) value = value * 8 + (*s++ - '0');
      } else {
        value = c;
      }
  }
  *cursor = s;
  return value & 0xFF;
}

const uint8_t* doccl(uint8_t* map, const uint8_t* source) {
  const uint8_t* s = source + 1;  // past "["
  const bool negate = *s == '^';
  if (negate) ++s;
  // Remembers the first member position, where "-" has no left neighbour and stands for itself.
  const uint8_t* first = s;
  // Bit 0x80 keeps each map byte nonzero even without members. Code that measures a compiled
  // pattern with strlen depends on it, and negation below must therefore flip the four member bits
  // and nothing else.
  std::memset(map, 0x80, kPatMapSize);
  while (!SourceEnd(*s) && *s != ']') {
    if (*s == '-' && s != first && !SourceEnd(s[1])) {
      // A range of the raw characters on either side, in either order.
      unsigned lo = s[-1], hi = s[1];
      if (lo > hi) std::swap(lo, hi);
      for (unsigned c = lo; c <= hi; ++c) AddMember(map, c);
      s += 2;
    } else {
      AddMember(map, unsigned(esc(&s)));
    }
  }
  if (*s == ']') ++s;
  if (negate) {
    for (size_t i = 0; i < kPatMapSize; ++i) map[i] ^= 0x0F;
  }
  return s;
}

int omatch(const uint8_t** cursor, const uint8_t* end, const uint8_t* element,
           const uint8_t* whole) {
  const uint8_t* at = *cursor;
  switch (*element) {
    case kPatBOL: return at == whole ? 1 : 0;
    case kPatEOL: return (at >= end || *at == '\n') ? 1 : 0;
    default: break;
  }
  // The zero-width anchors are handled before this test because "$" must still match at the end of
  // the text, where no character may be read.
  if (at >= end) return 0;
  bool hit;
  switch (*element) {
    case kPatAny: hit = *at != '\n'; break;
    // A class may match a newline, which "." does not: "[^a]" accepts one. Text bytes of 128 or
    // more are tested by their low seven bits, so 0xE1 is looked up as 0x61.
    case kPatClass: hit = InMap(element + 1, *at); break;
    case kPatLiteral: hit = *at == element[1]; break;
    // A group mark or a quantifier as an element never matches a character.
    case kPatGroupOn: case kPatGroupOff: case kPatStar: case kPatPlus: case kPatOpt:
      hit = false;
      break;
    default: hit = *at == *element; break;
  }
  if (!hit) return 0;
  *cursor = at + 1;
  return 2;
}

int omatchi(const uint8_t** cursor, const uint8_t* end, const uint8_t* element,
            const uint8_t* whole) {
  const int result = omatch(cursor, end, element, whole);
  if (result != 0) return result;
  const uint8_t* at = *cursor;
  if (at >= end || *at < 0x41 || *at > 0x7A) return 0;
  // The text side alone is folded: the same test on the character with bit 0x20 flipped.
  const uint8_t flipped = uint8_t(*at ^ 0x20);
  // Runs the same element test over a one-byte text holding the flipped character. Only a result
  // of 2 counts, as a zero-width match there would say nothing about the real position.
  const uint8_t* probe = &flipped;
  if (omatch(&probe, &flipped + 1, element, whole) != 2) return 0;
  *cursor = at + 1;
  return 2;
}

const uint8_t* patcmpn(const uint8_t* pos, size_t length, const uint8_t* pattern,
                       const uint8_t* whole, uint32_t* offsets, tPatSteps* steps) {
  if (pos == nullptr || pattern == nullptr) return nullptr;
  return Anchor(pos, CountedEnd(pos, length), pattern, whole, offsets, steps, false);
}

const uint8_t* patcmpni(const uint8_t* pos, size_t length, const uint8_t* pattern,
                        const uint8_t* whole, uint32_t* offsets, tPatSteps* steps) {
  if (pos == nullptr || pattern == nullptr) return nullptr;
  return Anchor(pos, CountedEnd(pos, length), pattern, whole, offsets, steps, true);
}

const uint8_t* matchs(const uint8_t* text, const uint8_t* pattern, const uint8_t** start_r,
                      tPatSteps* steps) {
  if (text == nullptr) return nullptr;
  return Search(text, text + std::strlen(reinterpret_cast<const char*>(text)), false, pattern,
                start_r, steps, false);
}

const uint8_t* matchsi(const uint8_t* text, const uint8_t* pattern, const uint8_t** start_r,
                       tPatSteps* steps) {
  if (text == nullptr) return nullptr;
  return Search(text, text + std::strlen(reinterpret_cast<const char*>(text)), false, pattern,
                start_r, steps, true);
}

const uint8_t* matchsn(const uint8_t* text, size_t length, const uint8_t* pattern,
                       const uint8_t** start_r, tPatSteps* steps) {
  if (text == nullptr || length == 0) return nullptr;
  return Search(text, CountedEnd(text, length), true, pattern, start_r, steps, false);
}

const uint8_t* matchsni(const uint8_t* text, size_t length, const uint8_t* pattern,
                        const uint8_t** start_r, tPatSteps* steps) {
  if (text == nullptr || length == 0) return nullptr;
  return Search(text, CountedEnd(text, length), true, pattern, start_r, steps, true);
}

uint8_t* SimpleToFullRegExpression(const uint8_t* wildcard, bool anchored) {
  if (wildcard == nullptr) return nullptr;
  size_t size = (anchored ? 2 : 0) + 1;
  // This count must agree with the writing loop below. For "a*.txt", anchored, it gives 3 + 1 + 2
  // + 2 + 3 = 11, which is "^a.*\.txt$" and its terminating zero. A backslash is copied as it
  // stands, so it acts as an escape in the resulting expression.
  for (const uint8_t* s = wildcard; *s != 0; ++s) size += std::strchr("*^$.[]+", *s) ? 2 : 1;
  uint8_t* out = static_cast<uint8_t*>(ZQNewPtr(uint32_t(size)));
  if (out == nullptr) return nullptr;
  uint8_t* o = out;
  if (anchored) *o++ = '^';
  for (const uint8_t* s = wildcard; *s != 0; ++s) {
    if (*s == '*') {
      *o++ = '.';
      *o++ = '*';
    } else if (*s == '?') {
      *o++ = '.';
    } else {
      if (std::strchr("^$.[]+", *s) != nullptr) *o++ = '\\';
      *o++ = *s;
    }
  }
  if (anchored) *o++ = '$';
  *o = 0;
  return out;
}

const uint8_t* grepn(const uint8_t* pattern, const uint8_t* text, size_t length) {
  return GrepWith(pattern, text, length, false);
}

const uint8_t* grepni(const uint8_t* pattern, const uint8_t* text, size_t length) {
  return GrepWith(pattern, text, length, true);
}

const uint8_t* grep(const uint8_t* pattern, const uint8_t* text) {
  return text == nullptr ? nullptr
                         : grepn(pattern, text, std::strlen(reinterpret_cast<const char*>(text)));
}

const uint8_t* grepi(const uint8_t* pattern, const uint8_t* text) {
  return text == nullptr ? nullptr
                         : grepni(pattern, text, std::strlen(reinterpret_cast<const char*>(text)));
}
