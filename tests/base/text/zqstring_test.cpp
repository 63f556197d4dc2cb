/*
 * Checks helpers for length-prefixed and NUL-terminated strings, the conversions between the two,
 * and fills and moves of byte blocks. Tables give the inputs with their expected results; stristr
 * and the block moves are compared with strcasestr and memmove instead. A length byte holds at
 * most 255, so larger capacities for a length-prefixed string act like 255. Capacities count
 * characters, without length byte or terminator, except in PadWithZeroes, where the length byte is
 * part of the size.
 */
#include "base/text/zqstring.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "pstrings.h"

namespace {


std::string Repeat(char c, size_t n) { return std::string(n, c); }

std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// ---- Copy and append ----

TEST(ZQStringPascal, CopyCutsToCapacity) {
  struct Row {
    std::string src;
    int capacity;
    std::string expected;
  };
  const Row rows[] = {
      {"hello", 3, "hel"},
      {"hello", 5, "hello"},
      {"hello", 10, "hello"},
      {"hello", 0, ""},
      {"hello", -4, ""},               // negative capacity counts as 0
      {Letters(255), 300, Letters(255)},  // capacity above 255 counts as 255
      {"", 5, ""},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    // dst starts with 16 characters, so a short result also proves that the old length is
    // replaced.
    PStr src(rows[i].src), dst("previous content");
    EXPECT_EQ(pstrncpy(dst.p(), src.p(), rows[i].capacity), dst.p());
    EXPECT_EQ(dst.str(), rows[i].expected);
    PStr whole("x");
    pstrcpy(whole.p(), src.p());
    EXPECT_EQ(whole.str(), rows[i].src);
  }
}

TEST(ZQStringPascal, CatKeepsAppendedTextWhole) {
  // When both texts do not fit in 255, pstrcat gives up the end of a and keeps b whole; a source
  // of 255 characters leaves nothing of a. pstrcatn below does the opposite and cuts b.
  struct Row {
    std::string a, b, expected;
  };
  const Row rows[] = {
      {"abc", "def", "abcdef"},
      {"", "def", "def"},
      {"abc", "", "abc"},
      // 250 + 10: the first 245 of a and all 10 of b.
      {Repeat('a', 250), Repeat('b', 10), Repeat('a', 245) + Repeat('b', 10)},
      {Repeat('a', 245), Repeat('b', 10), Repeat('a', 245) + Repeat('b', 10)},
      {Repeat('a', 10), Repeat('b', 255), Repeat('b', 255)},
      {Repeat('a', 255), "x", Repeat('a', 254) + "x"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr a(rows[i].a), b(rows[i].b);
    pstrcat(a.p(), b.p());
    EXPECT_EQ(a.str(), rows[i].expected);
  }
}

TEST(ZQStringPascal, CatnCutsToCapacity) {
  // The capacity is for the whole result: with 5, "abc" leaves room for two characters of "xyz".
  // It also shortens a destination that is already longer.
  struct Row {
    std::string a, b;
    int capacity;
    std::string expected;
  };
  const Row rows[] = {
      {"abcdefg", "xy", 5, "abcde"},  // dst already longer: cut, nothing appended
      {"abcde", "xy", 5, "abcde"},
      {"abc", "xyz", 5, "abcxy"},
      {"abc", "xyz", 10, "abcxyz"},
      {"", "xyz", 0, ""},
      {Repeat('a', 200), Repeat('b', 100), 400, Repeat('a', 200) + Repeat('b', 55)},  // 255 at most
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr a(rows[i].a), b(rows[i].b);
    pstrcatn(a.p(), b.p(), rows[i].capacity);
    EXPECT_EQ(a.str(), rows[i].expected);
  }
}

// ---- Comparison ----

TEST(ZQStringPascal, Compare) {
  // pstreq tells case apart and ZQCompString does not, so "abc" and "ABC" are unequal for the one
  // and 0 for the other. Folding has to go to upper case: "[" (0x5B) lies between "A" (0x41) and
  // "a" (0x61), and folding down would turn its order round.
  struct Row {
    std::string a, b;
    int eq;    // pstreq
    int comp;  // ZQCompString
  };
  const Row rows[] = {
      {"abc", "ABD", 0, -1},
      {"ab", "abc", 0, -1},
      {"abc", "ABC", 0, 0},
      {"abc", "abc", 1, 0},
      {"", "", 1, 0},
      {"", "a", 0, -1},
      {"b", "A", 0, 1},
      {"abc", "ab", 0, 1},
      {"[", "a", 0, 1},          // 0x5B sorts after "A" (0x41), the upper-cased a
      {"\xE4", "\xC4", 0, 1},    // bytes above 127 are not case-folded; compared unsigned
      {"a\x80", "a\x7F", 0, 1},  // unsigned bytes
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr a(rows[i].a), b(rows[i].b);
    EXPECT_EQ(pstreq(a.p(), b.p()), rows[i].eq);
    EXPECT_EQ(ZQCompString(a.p(), b.p()), rows[i].comp);
    EXPECT_EQ(ZQCompString(b.p(), a.p()), -rows[i].comp);
    EXPECT_EQ(ZQApproxCompString(a.p(), b.p()), rows[i].comp);
  }
}

// ---- In-place edits ----

TEST(ZQStringPascal, UppercaseAndStripSpace) {
  // "{" (0x7B) comes right after "z" (0x7A), so it shows that folding stops at the last letter;
  // \xE4 shows that bytes above 127 stay as they are.
  PStr s("Hello, World \xE4 z{");
  pUppercase(s.p());
  EXPECT_EQ(s.str(), "HELLO, WORLD \xE4 Z{");
  pStripSpace(s.p());
  EXPECT_EQ(s.str(), "HELLO,WORLD\xE4Z{");
  PStr blanks("   ");
  pStripSpace(blanks.p());
  EXPECT_EQ(blanks.str(), "");
}

TEST(ZQStringPascal, Delete) {
  // Positions count from 1. A position below 1 moves to 1 without shortening the count: -5 with
  // count 2 still removes two characters, "he".
  struct Row {
    std::string s;
    int position, count;
    std::string expected;
  };
  const Row rows[] = {
      {"hello", 2, 10, "h"},      // count cut at the end
      {"hello", 9, 1, "hello"},   // position past the end
      {"hello", 2, 2, "hlo"},
      {"hello", 1, 1, "ello"},
      {"hello", 0, 1, "ello"},    // position below 1 counts as 1
      {"hello", -5, 2, "llo"},
      {"hello", 5, 1, "hell"},
      {"hello", 6, 1, "hello"},
      {"hello", 2, 0, "hello"},
      {"hello", 2, -3, "hello"},
      {"", 1, 1, ""},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr s(rows[i].s);
    pDelete(s.p(), rows[i].position, rows[i].count);
    EXPECT_EQ(s.str(), rows[i].expected);
  }
}

TEST(ZQStringPascal, InsertChar) {
  // The position is the number of characters kept in front of the new one, so 0 inserts at the
  // start and the length itself appends.
  struct Row {
    std::string s;
    int position;
    char ch;
    int capacity;
    int result;  // pSafeInsertChar
    std::string expected;
  };
  const Row rows[] = {
      {"bc", 0, 'a', 10, 1, "abc"},
      {"ac", 1, 'b', 10, 1, "abc"},
      {"ab", 2, 'c', 10, 1, "abc"},
      {"ab", 3, 'c', 10, 0, "ab"},    // position > length
      {"bc", -2, 'a', 10, 1, "abc"},  // negative counts as 0
      {"abc", 0, 'x', 3, 0, "abc"},   // length >= capacity
      {"ab", 0, 'x', 3, 1, "xab"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    PStr safe(r.s);
    EXPECT_EQ(pSafeInsertChar(safe.p(), r.position, static_cast<unsigned char>(r.ch), r.capacity),
              r.result);
    EXPECT_EQ(safe.str(), r.expected);
    if (r.capacity >= 10) {  // pInsertChar: the caller guarantees room
      PStr plain(r.s);
      pInsertChar(plain.p(), r.position, static_cast<unsigned char>(r.ch));
      EXPECT_EQ(plain.str(), r.expected);
    }
  }
}

// A 256th character would wrap the length byte to 0, so a full string refuses the insert, even
// with a capacity of 1000.
TEST(ZQStringPascal, InsertCharIntoFullStringChangesNothing) {
  PStr s(Letters(255));
  pInsertChar(s.p(), 0, 'x');
  EXPECT_EQ(s.str(), Letters(255));
  EXPECT_EQ(pSafeInsertChar(s.p(), 0, 'x', 1000), 0);
  EXPECT_EQ(s.str(), Letters(255));
}

TEST(ZQStringPascal, InsertStr) {
  // pInsertStr inserts what fits and returns 0 if it had to cut: with capacity 8, "world" leaves
  // room for "hel". pSafeInsertStr inserts all or nothing. They also differ on an empty insert
  // into a full string, 0 against 1.
  struct Row {
    std::string s;
    int position;
    std::string ins;
    int capacity;
    int result;
    std::string expected;
    int safeResult;
    std::string safeExpected;
  };
  const Row rows[] = {
      {"world", 0, "hello ", 10, 0, "helloworld", 0, "world"},
      {"world", 0, "hello ", 20, 1, "hello world", 1, "hello world"},
      {"world", 0, "hello ", 8, 0, "helworld", 0, "world"},
      {"world", 0, "hello ", 11, 1, "hello world", 1, "hello world"},  // exactly fits
      {"world", 5, "!", 10, 1, "world!", 1, "world!"},
      {"world", 2, "--", 10, 1, "wo--rld", 1, "wo--rld"},
      {"world", 6, "x", 10, 0, "world", 0, "world"},  // position > length
      {"world", -1, "x", 10, 1, "xworld", 1, "xworld"},
      {"world", 0, "x", 5, 0, "world", 0, "world"},  // length >= capacity
      {"world", 0, "", 5, 0, "world", 1, "world"},   // nothing to insert, but already full
      {Letters(250), 0, "0123456789", 400, 0, "01234" + Letters(250), 0, Letters(250)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr ins(rows[i].ins);
    PStr s(rows[i].s);
    EXPECT_EQ(pInsertStr(s.p(), rows[i].position, ins.p(), rows[i].capacity), rows[i].result);
    EXPECT_EQ(s.str(), rows[i].expected);
    PStr safe(rows[i].s);
    EXPECT_EQ(pSafeInsertStr(safe.p(), rows[i].position, ins.p(), rows[i].capacity),
              rows[i].safeResult);
    EXPECT_EQ(safe.str(), rows[i].safeExpected);
  }
}

TEST(ZQStringPascal, FunnyFilter) {
  // A character found at some place in from is replaced by the one at the same place in to.
  // Without a partner there it stays, as b and c do when to is only "x".
  struct Row {
    std::string s, from, to, expected;
  };
  const Row rows[] = {
      {"a/b\\c", "/\\", "::", "a:b:c"},
      {"abcabc", "aa", "xy", "xbcxbc"},  // first occurrence in from wins
      {"abc", "", "", "abc"},
      {"abc", "abc", "x", "xbc"},        // to shorter than from: the rest stays
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr s(rows[i].s), from(rows[i].from), to(rows[i].to);
    FunnyFilter(s.p(), from.p(), to.p());
    EXPECT_EQ(s.str(), rows[i].expected);
  }
}

TEST(ZQStringPascal, PadWithZeroesStopsAtBufferEnd) {
  unsigned char field[12];
  // 0xAA differs from the zeroes and from the text, so bytes 10 and 11 show whether the padding
  // ran past the size of 10. That size counts the length byte: 1 + 3 bytes are in use, then 4 to 9
  // are cleared.
  std::memset(field, 0xAA, sizeof field);
  field[0] = 3;
  std::memcpy(field + 1, "abc", 3);
  PadWithZeroes(field, 10);
  EXPECT_EQ(std::memcmp(field + 1, "abc", 3), 0);
  for (int i = 4; i < 10; ++i) EXPECT_EQ(field[i], 0) << i;
  EXPECT_EQ(field[10], 0xAA);
  EXPECT_EQ(field[11], 0xAA);
}

TEST(ZQStringPascal, Enums) {
  // Words count from 0 and a single blank ends a word, which is why "a  b" has an empty word 1 and
  // b as word 2.
  struct Row {
    int n;
    const char* text;
    std::string expected;
  };
  const std::string longWord = Letters(60);
  // The rows keep only the pointer from c_str(), so this string has to live as long as the table.
  const std::string withLong = "x " + longWord + " y";
  const Row rows[] = {
      {1, "a b c", "b"},
      {0, "a b c", "a"},
      {2, "a b c", "c"},
      {3, "a b c", ""},
      {1, "a  b", ""},  // two blanks enclose an empty word
      {2, "a  b", "b"},
      {-1, "a b c", ""},
      {0, "", ""},
      {1, withLong.c_str(), Letters(51)},  // cut to 51 characters
      {2, withLong.c_str(), "y"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(enums(rows[i].n, rows[i].text)), rows[i].expected);
  }
}

// ---- Conversions ----

TEST(ZQStringConvert, InPlace) {
  struct Row {
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"", ""},
      {"hello", "hello"},
      {Letters(255), Letters(255)},
      {Letters(300), Letters(255)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    // The conversion needs no extra space: the byte freed by the terminator takes the length, so
    // "hello" fills six bytes in both forms.
    std::vector<char> buf(rows[i].text.begin(), rows[i].text.end());
    buf.push_back(0);
    StringPtr p = CtoPstr(buf.data());
    EXPECT_EQ(p, reinterpret_cast<StringPtr>(buf.data()));
    // Read before PtoCstr, which turns the same buffer back into a C string and drops the length
    // byte.
    EXPECT_EQ(P(p), rows[i].expected);
    EXPECT_EQ(std::string(PtoCstr(p)), rows[i].expected);
  }
}

TEST(ZQStringConvert, Copies) {
  struct Row {
    std::string text;
    int capacity;
    std::string expected;
  };
  const Row rows[] = {
      {"hello", 3, "hel"},
      {"hello", 5, "hello"},
      {"hello", 0, ""},
      {"hello", -1, ""},
      {Letters(300), 400, Letters(255)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const std::string& t = rows[i].text;
    PStr p("junk");
    CtoPstrncpy(p.p(), t.c_str(), rows[i].capacity);
    EXPECT_EQ(p.str(), rows[i].expected);
    DatatoPstrncpy(p.p(), t.data(), static_cast<int32_t>(t.size()), rows[i].capacity);
    EXPECT_EQ(p.str(), rows[i].expected);

    PStr src(t);
    std::vector<char> c(300, '\x7F');
    PtoCstrncpy(c.data(), src.p(), rows[i].capacity);
    EXPECT_EQ(std::string(c.data()), rows[i].expected);
    EXPECT_EQ(c[rows[i].expected.size() + 1], '\x7F');  // nothing written past the terminator
  }
  PStr whole("junk");
  CtoPstrcpy(whole.p(), Letters(300).c_str());
  EXPECT_EQ(whole.str(), Letters(255));
  char c[300];
  PtoCstrcpy(c, whole.p());
  EXPECT_EQ(std::string(c), Letters(255));
  DatatoPstrncpy(whole.p(), "abc", -3, 10);
  EXPECT_EQ(whole.str(), "");
  // Binary data keeps its NUL bytes.
  DatatoPstrncpy(whole.p(), "a\0b", 3, 10);
  EXPECT_EQ(whole.str(), std::string("a\0b", 3));
}

// ---- NUL-terminated strings ----

TEST(ZQStringC, CopyAndAppendWithCapacity) {
  // The capacity leaves out the terminator, so 3 allows four bytes to be written. For cstrncat it
  // is the limit of the whole result, and 0 empties the destination.
  struct Row {
    std::string dst, src;
    int capacity;
    std::string copied, appended;
  };
  const Row rows[] = {
      {"ab", "hello", 3, "hel", "abh"},
      {"ab", "hello", 10, "hello", "abhello"},
      {"ab", "", 10, "", "ab"},
      {"abcdef", "xy", 4, "xy", "abcd"},  // dst longer than capacity is cut
      {"ab", "xy", 0, "", ""},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    char buf[32];
    std::memset(buf, 0x7F, sizeof buf);
    EXPECT_EQ(cstrncpy(buf, rows[i].src.c_str(), rows[i].capacity), buf);
    EXPECT_EQ(std::string(buf), rows[i].copied);
    // The terminator can lie at buf[capacity] at the latest, so the byte after it must keep its
    // filling.
    EXPECT_EQ(buf[rows[i].capacity + 1], '\x7F');
    std::memset(buf, 0x7F, sizeof buf);
    std::memcpy(buf, rows[i].dst.c_str(), rows[i].dst.size() + 1);
    EXPECT_EQ(cstrncat(buf, rows[i].src.c_str(), rows[i].capacity), buf);
    EXPECT_EQ(std::string(buf), rows[i].appended);
  }
}

TEST(ZQStringC, StristrAgreesWithStrcasestr) {
  struct Row {
    const char* text;
    const char* sub;
  };
  const Row rows[] = {
      {"Hello World", "WORLD"}, {"Hello World", "o w"}, {"Hello World", ""},
      {"Hello World", "worlds"}, {"", ""}, {"", "a"}, {"aaab", "AAB"},
      {"abc", "abcd"}, {"x[y", "[Y"}, {"mississippi", "SSIP"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    // Both results are pointers, so the match must be at the same address, or both must be null.
    // In "mississippi" the search for "SSIP" fails at offset 2 and has to go on to the match at 5.
    EXPECT_EQ(stristr(rows[i].text, rows[i].sub), strcasestr(rows[i].text, rows[i].sub));
  }
  char text[] = "Hello World";
  char* hit = stristr(text, "WORLD");
  ASSERT_EQ(hit, text + 6);
  EXPECT_EQ(*hit, 'W');
}

TEST(ZQStringC, CopyCStrReplacesTheBlock) {
  char* p = nullptr;
  ASSERT_TRUE(ZQCopyCStr(&p, "hello"));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "hello");
  ASSERT_TRUE(ZQCopyCStr(&p, ""));  // the old block is freed (the leak checker watches)
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "");
  ASSERT_TRUE(ZQCopyCStr(&p, "world"));
  EXPECT_STREQ(p, "world");
  // A null source clears the pointer and counts as success, while an empty one gives a block
  // holding "". With p null at the end, a block not freed here would be a leak.
  EXPECT_TRUE(ZQCopyCStr(&p, nullptr));
  EXPECT_EQ(p, nullptr);
}

TEST(ZQStringC, BruteSearch) {
  // The result is the offset of the first match, or -1, and case is ignored. In "aaab" the try at
  // 0 fails on its third byte, and the match at 1 is found only if the search steps back to the
  // byte after that start.
  struct Row {
    std::string data, pattern;
    int32_t expected;
  };
  const Row rows[] = {
      {"xxab", "abc", -1},
      {"xabcx", "abc", 1},
      {"xABcx", "abC", 1},
      {"abc", "abc", 0},
      {"aaab", "aab", 1},  // restarts one byte after the previous start
      {"abc", "", -1},     // an empty pattern finds nothing
      {"", "a", -1},
      {std::string("a\0bc", 4), "bc", 2},  // a block, not a C string
      {"xyzabc", "c", 5},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr pattern(rows[i].pattern);
    EXPECT_EQ(BruteSearch(rows[i].data.data(), static_cast<int32_t>(rows[i].data.size()),
                          pattern.p()),
              rows[i].expected);
  }
  PStr pattern("ab");
  EXPECT_EQ(BruteSearch("xxab", 3, pattern.p()), -1);  // the length bounds the search
}

TEST(ZQStringC, CountOccurrences) {
  // After a match the count goes on behind it: "aaaa" matches at 0 and 2, while "aaa" has a single
  // a left after the first.
  struct Row {
    const char* text;
    const char* sub;
    int32_t expected;
  };
  const Row rows[] = {
      {"aaaa", "aa", 2},  // non-overlapping
      {"aaa", "aa", 1},
      {"abcabc", "abc", 2},
      {"a,b,,c", ",", 3},
      {"abc", "x", 0},
      {"", "a", 0},
      {"abc", "", 0},  // an empty pattern counts nothing (it would never advance)
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQGetNumCharacters(rows[i].text, rows[i].sub), rows[i].expected);
  }
}

// ---- Byte blocks ----

TEST(ZQStringBlock, FillAndClear) {
  unsigned char b[8];
  std::memset(b, 0x11, sizeof b);
  FillChar(b + 1, 5, 0xAB);
  ClearMem(b + 2, 2);
  // FillChar sets bytes 1 to 5 and ClearMem then zeroes 2 and 3, which leaves 0, 6 and 7 as
  // guards.
  const unsigned char expected[8] = {0x11, 0xAB, 0, 0, 0xAB, 0xAB, 0x11, 0x11};
  EXPECT_EQ(std::memcmp(b, expected, sizeof b), 0);
  FillChar(b, 0, 0x55);
  ClearMem(b, -1);
  EXPECT_EQ(std::memcmp(b, expected, sizeof b), 0);
}

TEST(ZQStringBlock, MovesHandleOverlapLikeMemmove) {
  // The direction matters when the ranges overlap: from 0 to 4 the ten bytes have to be moved
  // starting at the end, from 4 to 0 starting at the front, or source bytes are overwritten before
  // they are read.
  struct Row {
    int from, to, length;
  };
  const Row rows[] = {
      {0, 4, 10}, {4, 0, 10}, {3, 3, 5}, {0, 10, 6}, {2, 1, 15}, {1, 2, 15}, {0, 0, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    for (int variant = 0; variant < 2; ++variant) {
      unsigned char mine[20], oracle[20];
      for (int k = 0; k < 20; ++k) mine[k] = oracle[k] = static_cast<unsigned char>(k + 1);
      std::memmove(oracle + r.to, oracle + r.from, static_cast<size_t>(r.length));
      if (variant == 0) {
        ZQBlockMove(mine + r.from, mine + r.to, r.length);
      } else {
        ZQHugeMove(mine + r.from, mine + r.to, r.length);
      }
      // All 20 bytes are compared, so a write outside the target range fails too.
      EXPECT_EQ(std::memcmp(mine, oracle, sizeof mine), 0) << "variant " << variant;
    }
  }
}

TEST(ZQStringPascal, NullArgumentsDoNothing) {
  PStr s("abc");
  pstrcat(s.p(), nullptr);
  pstrcpy(nullptr, s.p());
  EXPECT_EQ(s.str(), "abc");
  // The cast picks the const overload; a bare nullptr would fit the char* one as well.
  EXPECT_EQ(stristr(static_cast<const char*>(nullptr), "a"), nullptr);
  EXPECT_EQ(ZQGetNumCharacters(nullptr, "a"), 0);
  EXPECT_EQ(BruteSearch(nullptr, 4, s.p()), -1);
  EXPECT_STREQ(enums(0, nullptr), "");
}

}  // namespace
