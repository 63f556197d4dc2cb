// The list with its cursor, pattern lists, the attachment filter and group block lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/rules/clist.h"
#include "messaging/rules/dlblock.h"
#include "messaging/rules/patlist.h"

namespace {

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

std::vector<uint8_t> P(const std::string& s) {
  std::vector<uint8_t> out(1, uint8_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

uint32_t Code(const char* four) {
  return uint32_t(uint8_t(four[0])) << 24 | uint32_t(uint8_t(four[1])) << 16 |
         uint32_t(uint8_t(four[2])) << 8 | uint8_t(four[3]);
}

// The data of the list from the front, walked with GetNext.
std::string Walk(CList& list) {
  std::string out;
  list.SetPosition(nullptr);
  for (void* d = list.GetNext(); d != nullptr; d = list.GetNext()) out += *static_cast<char*>(d);
  return out;
}

TEST(CListTest, CursorOperations) {
  char a = 'a', b = 'b', c = 'c', d = 'd';
  CList list;
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.GetNext(), nullptr);
  EXPECT_EQ(list.Insert(&a), 1);  // no cursor: at the front
  EXPECT_EQ(list.Insert(&b), 1);  // after the cursor (a)
  EXPECT_EQ(list.Append(&d), 1);
  EXPECT_EQ(list.GetPosition(), nullptr);
  EXPECT_EQ(list.Insert(&c), 1);  // no cursor again: at the front
  EXPECT_EQ(Walk(list), "cabd");
  EXPECT_EQ(list.Append(nullptr), 0);
  // Backwards from the end.
  std::string back;
  for (void* p = list.GetPrevious(); p != nullptr; p = list.GetPrevious())
    back += *static_cast<char*>(p);
  EXPECT_EQ(back, "dbac");
  // Remove the cell at the cursor, then nothing without one.
  list.SetPosition(nullptr);
  list.GetNext();
  list.GetNext();
  list.Remove();
  EXPECT_EQ(list.GetPosition(), nullptr);
  list.Remove();
  EXPECT_EQ(Walk(list), "cbd");
  list.SetPosition(nullptr);
  list.GetPrevious();
  list.Remove();
  EXPECT_EQ(Walk(list), "cb");
  EXPECT_EQ(list.Append(&d), 1);
  EXPECT_EQ(Walk(list), "cbd");
}

TEST(PatternListTest, EntriesAndFlavours) {
  CPatternList list;
  EXPECT_EQ(list.EmptyList(), 1);
  EXPECT_EQ(list.MatchesPattern(U("anything")), 0);
  EXPECT_EQ(list.AddRegExp(U("a**"), false), 0);  // does not compile: nothing added
  EXPECT_EQ(list.EmptyList(), 1);
  EXPECT_EQ(list.AddRegExp(U("Exact"), false), 1);
  EXPECT_EQ(list.MatchesPattern(U("an Exact word")), 1);
  EXPECT_EQ(list.MatchesPattern(U("an exact word")), 0);
  EXPECT_EQ(list.AddRegExp(U("fold"), true), 1);
  EXPECT_EQ(list.MatchesPattern(U("FOLD")), 1);
  EXPECT_EQ(list.AddWildcard(U("*.doc")), 1);
  EXPECT_EQ(list.MatchesPattern(U("Letter.DOC")), 1);
  EXPECT_EQ(list.MatchesPattern(U("Letter.DOCX")), 0);
}

TEST(PatternListTest, PathologicalEntryIsPassedOverAndTheNextStillCounts) {
  CPatternList list;
  std::string nested;
  for (int i = 0; i < 12; ++i) nested += "a*";
  nested += "b";
  ASSERT_EQ(list.AddRegExp(U(nested.c_str()), false), 1);
  ASSERT_EQ(list.AddRegExp(U("a$"), false), 1);
  const std::string text(3000, 'a');
  EXPECT_EQ(list.MatchesPattern(U(text.c_str())), 1);
}

TEST(AttachFilterTest, TypeAndCreatorLines) {
  struct Row {
    const char* line;
    int added;
    const char* type;
    const char* creator;
    int matches;
  } const rows[] = {
      {"TEXT:ttxt", 1, "TEXT", "ttxt", 1},
      {"TEXT:ttxt", 1, "TEXT", "ttxT", 0},  // case-sensitive
      {"'TEXT:????", 1, "TEXT", "abcd", 1},  // a leading apostrophe is skipped
      {"????:ab.c", 1, "XXXX", "ab.c", 1},
      {"????:ab.c", 1, "XXXX", "abxc", 0},   // the dot is literal
      {"TEXT:tt", 0, "TEXT", "tt  ", 0},    // too short
      {"TEXTS:ttxt", 0, "TEXT", "ttxt", 0},  // no colon fifth
      {"TE\0T:ttxt", 0, "TEXT", "ttxt", 0},
      {"TE?T:t?xt", 1, "TE\0T", "ttxt", 1},  // a zero byte reads as "?"
      {"TEXT:ttxt", 1, "\0\0\0\0", "????", 0},  // both unset: judged by name only
      {"TEXT:ttxt", 1, "????", "\0\0\0\0", 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    CAttachFilterList filter;
    EXPECT_EQ(filter.AddMacTypeAndCreator(U(rows[i].line)), rows[i].added);
    EXPECT_EQ(filter.MatchesMacTypeAndCreator(Code(rows[i].type), Code(rows[i].creator)),
              rows[i].matches);
  }
  CAttachFilterList names;
  EXPECT_EQ(names.MatchesName(U("x")), 0);
  EXPECT_EQ(names.AddWildcard(U("*.exe")), 1);
  EXPECT_EQ(names.MatchesName(U("a.EXE")), 1);
  EXPECT_EQ(names.MatchesMacTypeAndCreator(Code("TEXT"), Code("ttxt")), 0);
}

TEST(BlockListTest, Table) {
  const std::string longName = std::string(100, 'n') + ".exe";
  struct Row {
    std::string list;
    std::string name;
    const char* type;
    const char* creator;
    int blocked;
  } const rows[] = {
      {"*.EXE", "setup.exe", "\0\0\0\0", "\0\0\0\0", 1},
      {"*.EXE", "SETUP.EXE", "\0\0\0\0", "\0\0\0\0", 1},
      {"*.EXE", "setup.exe.txt", "\0\0\0\0", "\0\0\0\0", 0},
      {"TEXT:????", "notes", "TEXT", "ttxt", 1},
      {"TEXT:????", "notes", "APPL", "ttxt", 0},
      {"*", "anything at all", "\0\0\0\0", "\0\0\0\0", 1},
      {"*.doc\r\r*.exe", "tool.exe", "\0\0\0\0", "\0\0\0\0", 1},  // empty lines skipped
      {"*.doc\r*.exe\r", "tool.com", "\0\0\0\0", "\0\0\0\0", 0},
      {"*.exe", longName, "\0\0\0\0", "\0\0\0\0", 1},  // the name is tested whole
      {"*.exe", "caf\xE9.exe", "\0\0\0\0", "\0\0\0\0", 1},
      {"caf\xE9*", "CAF\xE9.txt", "\0\0\0\0", "\0\0\0\0", 1},
      {"caf\xE9*", "caf\xC9.txt", "\0\0\0\0", "\0\0\0\0", 0},  // 8-bit bytes as they are
      {"TEXT:tt", "TEXT:tt", "\0\0\0\0", "\0\0\0\0", 0},  // a short type line adds nothing
      {"ab:cd", "ab:cd", "\0\0\0\0", "\0\0\0\0", 1},       // no colon fifth: a wildcard
      // A line longer than 80 characters is cut to its first 80.
      {std::string(80, 'x') + "zzz", std::string(80, 'x'), "\0\0\0\0", "\0\0\0\0", 1},
      {"", "x", "\0\0\0\0", "\0\0\0\0", 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> name = P(rows[i].name);
    EXPECT_EQ(BlockListBlocks(U(rows[i].list.data()), rows[i].list.size(), name.data(),
                              Code(rows[i].type), Code(rows[i].creator)),
              rows[i].blocked);
  }
}

}  // namespace
