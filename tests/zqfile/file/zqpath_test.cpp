/*
 * Checks the path text functions, mostly as tables of inputs and expected results run through a
 * loop. Several functions change the caller's buffer in place, so their rows are first copied into
 * a local array. Some outputs start as junk, to show that they are written even when the answer is
 * empty. Only the ZQPathSplitShort tests touch real files, because a short form needs a file that
 * is there.
 */
#include "zqfile/file/zqpath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "filetest.h"

namespace {

// ---- Joining ----

struct CatRow {
  const char* path;
  const char* name;
  const char* expected;  // the path afterwards
};

// A trailing backslash of the name does not survive the join: "C:\x" with "y\" gives "C:\x\y".
const CatRow kCatRows[] = {
    {"C:", "a", "C:\\a"},
    {"C:\\x", "\\y", "C:\\x\\y"},  // no doubled separator
    {"", "y", "y"},
    {"C:\\", "a", "C:\\a"},
    {"C:\\x\\", "y", "C:\\x\\y"},
    {"", "C:", "C:\\"},  // an empty path takes the name, corrected as a root
    {"", "C:\\x\\y", "C:\\x\\y"},
    {"C:\\x", "sub\\leaf.txt", "C:\\x\\sub\\leaf.txt"},
    {"C:\\x", "y\\", "C:\\x\\y"},
    {"C:\\x", "*.*", "C:\\x\\*.*"},  // a pattern is a valid last name
    {"C:\\x", "Master.FID", "C:\\x\\Master.FID"},
    {"C:\\x", "a b.c d", "C:\\x\\a b.c d"},
};

TEST(ZQPathCat, JoinsAsThePathRulesSay) {
  for (size_t i = 0; i < std::size(kCatRows); ++i) {
    SCOPED_TRACE(i);
    char path[256];
    std::strcpy(path, kCatRows[i].path);
    EXPECT_EQ(ZQPathCat(path, kCatRows[i].name), path);
    EXPECT_STREQ(path, kCatRows[i].expected);
  }
}

// Names that would leave their folder or are no names at all.
const char* const kRefusedNames[] = {
    "..",
    "..\\x",
    "a\\..\\b",
    ".",
    "a\\.\\b",
    "a/b",
    "/etc",
    "x:y",
    "C:\\x",
    "CON",
    "con.txt",
    "LPT1",
    "aux.h",
    "a<b",
    "a>b",
    "a|b",
    "a\"b",
    "name.",
    "name ",
    "._fork",
    "a\x01"
    "b",
    "COM3 .txt",
};

TEST(ZQPathCat, RefusesNamesThatFailTheNameRulesAndLeavesThePath) {
  for (size_t i = 0; i < std::size(kRefusedNames); ++i) {
    SCOPED_TRACE(kRefusedNames[i]);
    char path[256] = "C:\\store";
    EXPECT_EQ(ZQPathCat(path, kRefusedNames[i]), nullptr);
    EXPECT_STREQ(path, "C:\\store");
  }
  // An empty path accepts a name with a drive, such as "C:\x\y" in kCatRows, while a path already
  // begun refuses it. The parts after the drive must still pass the name rules.
  for (const char* name : {"..", "C:\\..\\x", "C:\\a/b", "\\..\\x"}) {
    SCOPED_TRACE(name);
    char path[256] = "";
    EXPECT_EQ(ZQPathCat(path, name), nullptr);
    EXPECT_STREQ(path, "");
  }
}

TEST(ZQPathCat, NullArgumentsAnswerThePath) {
  char path[256] = "C:\\x";
  EXPECT_EQ(ZQPathCat(path, nullptr), path);
  EXPECT_STREQ(path, "C:\\x");
  EXPECT_EQ(ZQPathCat(nullptr, "a"), nullptr);
}

TEST(ZQPathCat, AResultAbove254CharactersIsRefusedKeepingTheAddedBackslash) {
  char path[256];
  std::string base = "C:\\" + std::string(240, 'a');  // 243 characters
  std::strcpy(path, base.c_str());
  EXPECT_NE(ZQPathCat(path, "0123456789"), nullptr);  // 243 + 1 + 10 = 254
  std::strcpy(path, base.c_str());
  EXPECT_EQ(ZQPathCat(path, "01234567890"), nullptr);  // 255
  // 243 + 1 + 11 = 255 is one too many, but the separator is already in place. A caller that goes
  // on after this refusal holds a changed path, unlike after a refusal by the name rules.
  EXPECT_EQ(std::string(path), base + "\\");
}

// ---- Trimming ----

struct TextRow {
  const char* in;
  const char* out;
};

// Five characters is the shortest text here that loses its backslash: "C:\a\" becomes "C:\a",
// while "ab\" and the root "C:\" stay. Only one goes per call, so "C:\a\\" keeps the other. A bare
// drive gains a backslash instead.
const TextRow kCorrectRows[] = {
    {"C:\\", "C:\\"},   {"C:\\a\\", "C:\\a"}, {"C:", "C:\\"},           {"\\a\\", "\\a\\"},
    {"ab\\", "ab\\"},   {"abcd\\", "abcd"},   {"C:\\a\\\\", "C:\\a\\"}, {"", ""},
    {"C:\\a", "C:\\a"},
};

TEST(ZQPathCorrect, RemovesOneTrailingBackslashAboveFourCharacters) {
  for (size_t i = 0; i < std::size(kCorrectRows); ++i) {
    SCOPED_TRACE(i);
    char path[256];
    std::strcpy(path, kCorrectRows[i].in);
    ZQCorrectPath(path);
    EXPECT_STREQ(path, kCorrectRows[i].out);
  }
}

// The cut drops a backslash but keeps a colon, and text with neither is emptied. A file in the
// root therefore leaves "C:", without the backslash that ZQSplitPathEx keeps in kSplitRows.
const TextRow kTruncatePathRows[] = {
    {"C:\\b.txt", "C:"},
    {"C:\\a\\b.txt", "C:\\a"},
    {"C:", "C:"},
    {"abc", ""},
    {"\\abc", ""},
    {"a\\b", "a"},
    {"", ""},
    {"C:x", "C:"},
};

TEST(ZQPathTruncate, ToPathCutsAtTheLastBackslashOrColon) {
  for (size_t i = 0; i < std::size(kTruncatePathRows); ++i) {
    SCOPED_TRACE(i);
    char path[256];
    std::strcpy(path, kTruncatePathRows[i].in);
    ZQTruncateToPath(path);
    EXPECT_STREQ(path, kTruncatePathRows[i].out);
  }
}

// Text that does not begin with a letter and a colon stays whole; "1:\x" shows that a digit is no
// drive.
const TextRow kTruncateRootRows[] = {
    {"C:\\a\\b", "C:\\"}, {"c:", "c:\\"}, {"\\a", "\\a"}, {"ab", "ab"}, {"1:\\x", "1:\\x"},
};

TEST(ZQPathTruncate, ToRootKeepsTheDriveRoot) {
  for (size_t i = 0; i < std::size(kTruncateRootRows); ++i) {
    SCOPED_TRACE(i);
    char path[256];
    std::strcpy(path, kTruncateRootRows[i].in);
    ZQTruncateToRoot(path);
    EXPECT_STREQ(path, kTruncateRootRows[i].out);
  }
}

// ---- Splitting ----

struct SplitRow {
  const char* path;
  const char* folder;
  const char* leaf;
};

// A root folder keeps its backslash, but a bare "C:" counts wholly as leaf, and "\a" yields an
// empty folder.
const SplitRow kSplitRows[] = {
    {"C:\\x", "C:\\", "x"},
    {"C:\\a\\b.txt", "C:\\a", "b.txt"},
    {"b.txt", "", "b.txt"},
    {"C:", "", "C:"},
    {"\\a", "", "a"},
    {"C:\\a\\", "C:\\a", ""},
    {"Q:\\nowhere\\file", "Q:\\nowhere", "file"},
};

TEST(ZQPathSplit, SplitsIntoFolderAndLeaf) {
  for (size_t i = 0; i < std::size(kSplitRows); ++i) {
    SCOPED_TRACE(i);
    char folder[256] = "junk";
    char leaf[64] = "junk";
    ZQSplitPathEx(kSplitRows[i].path, folder, leaf, 0);
    EXPECT_STREQ(folder, kSplitRows[i].folder);
    EXPECT_STREQ(leaf, kSplitRows[i].leaf);
    char folderOnly[256] = "junk";
    // A null leaf is allowed when only the folder is wanted.
    ZQSplitPath(kSplitRows[i].path, folderOnly, nullptr);
    EXPECT_STREQ(folderOnly, kSplitRows[i].folder);
  }
}

class ZQPathSplitShort : public filetest::FileTest {};

TEST_F(ZQPathSplitShort, ALongLeafWithoutAShortFormIsCutTo63) {
  const std::string name(70, 'q');
  char folder[256], leaf[64];
  // Nothing of this name exists, so there is no short form to use, and the 70 characters are cut
  // to the 63 that fit a 64-byte leaf with its null.
  ZQSplitPathEx(T("missing\\" + name).c_str(), folder, leaf, 0);
  EXPECT_STREQ(folder, "T:\\missing");
  EXPECT_EQ(std::string(leaf), name.substr(0, 63));
}

TEST_F(ZQPathSplitShort, ALongLeafOfAnExistingFileComesBackInItsShortForm) {
  const std::string longFolder = "Folder name of exactly forty characters!";
  const std::string longName = std::string(70, 'x') + ".dat";
  std::filesystem::create_directory(folder_.File(longFolder));
  folder_.Write(longFolder + "/" + longName, "data");
  char folder[256], leaf[64];
  // The leaf has 74 characters, more than the 63 that fit. The whole path is then exchanged for
  // its short form, so the folder changes too, although its own name would fit as it is.
  ZQSplitPathEx(T(longFolder + "\\" + longName).c_str(), folder, leaf, 0);
  // Both parts come from the short form: aliases worked out by hand from the naming rule.
  EXPECT_STREQ(folder, "T:\\FOEAF3~1");
  EXPECT_STREQ(leaf, "XXFB9F~1.DAT");
  // The short form names the same file.
  char joined[256];
  std::strcpy(joined, folder);
  ASSERT_NE(ZQPathCat(joined, leaf), nullptr);
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  ASSERT_EQ(ZQNativeOpenFile(joined, kNativeAccessRead, kNativeShareRead, 0, &handle), 0);
  char bytes[8] = {};
  uint32_t done = 0;
  // Eight bytes are asked for and four exist; a short read at the end is success, with done
  // telling the length.
  EXPECT_EQ(ZQNativeReadFile(handle, bytes, 8, nullptr, &done), 0);
  EXPECT_EQ(std::string(bytes, done), "data");
  EXPECT_EQ(ZQNativeCloseFile(handle), 0);
}

// ---- Conforming ----

struct ConformRow {
  const char* in;
  // 0 treats the text as one name, so separators and colons are dropped and trailing dots and
  // blanks trimmed; 1 treats it as a path, which keeps them.
  int32_t pathFlag;
  const char* out;
};

const ConformRow kConformRows[] = {
    {"a<b>:c", 0, "abc"},
    {"a<b>:c", 1, "ab:c"},
    {"x/y\\z", 0, "xyz"},
    {"x/y\\z", 1, "x/y\\z"},
    {"a*b?c|d\"e", 0, "abcde"},
    {"name.", 0, "name"},  // the platform drops trailing dots and blanks of a name
    {"..", 0, ""},
    {"name .", 1, "name ."},  // a path keeps them
    {"ab\tc", 0, "abc"},      // control characters are never part of a name
    {"Master.FID", 0, "Master.FID"},
};

TEST(ZQPathConform, DropsTheCharactersANameCannotHold) {
  for (size_t i = 0; i < std::size(kConformRows); ++i) {
    SCOPED_TRACE(i);
    char name[512];
    std::strcpy(name, kConformRows[i].in);
    ZQConformNative(name, kConformRows[i].pathFlag);
    EXPECT_STREQ(name, kConformRows[i].out);
  }
}

TEST(ZQPathConform, StopsAfter63InputBytesForALeafAnd255ForAPath) {
  char name[512];
  std::string input = std::string(10, '<') + std::string(80, 'a');
  std::strcpy(name, input.c_str());
  ZQConformNative(name, 0);
  EXPECT_EQ(std::string(name), std::string(53, 'a'));  // 63 bytes examined, 10 of them dropped
  input = std::string(300, 'b');
  std::strcpy(name, input.c_str());
  ZQConformNative(name, 1);
  EXPECT_EQ(std::string(name), std::string(255, 'b'));
}

// ---- Components ----

struct ComponentRow {
  const char* path;
  int16_t n;
  int32_t code;
  const char* out;
};

// Part 0 is the drive, a lone backslash for a path from the root, or empty for a relative one;
// names count from 1. Part 0 of "a\b" is therefore a success with empty text, while a number past
// the end is fsErrEOF.
const ComponentRow kComponentRows[] = {
    {"C:\\a\\b", 0, fsNoErr, "C:"},     {"C:\\a\\b", 1, fsNoErr, "a"},
    {"C:\\a\\b", 2, fsNoErr, "b"},      {"C:\\a\\b", 3, fsErrEOF, ""},
    {"\\a\\b", 0, fsNoErr, "\\"},       {"\\a\\b", 1, fsNoErr, "a"},
    {"a\\b", 0, fsNoErr, ""},           {"a\\b", 1, fsNoErr, "a"},
    {"a\\b", 2, fsNoErr, "b"},          {"a\\b", 3, fsErrEOF, ""},
    {"C:\\a\\b", -1, fsErrBadArgs, ""}, {"C:", 1, fsErrEOF, ""},
};

TEST(ZQPathComponents, AnswersTheDriveAndTheNames) {
  for (size_t i = 0; i < std::size(kComponentRows); ++i) {
    SCOPED_TRACE(i);
    char out[256] = "junk";
    EXPECT_EQ(ZQGetComponent(kComponentRows[i].path, kComponentRows[i].n, out),
              kComponentRows[i].code);
    EXPECT_STREQ(out, kComponentRows[i].out);
  }
  // 3 + 253 characters leave no room for the null in a 256-byte buffer, so the path is refused as
  // a bad argument, not cut.
  const std::string tooLong = "C:\\" + std::string(253, 'a');  // 256 characters
  char out[256];
  EXPECT_EQ(ZQGetComponent(tooLong.c_str(), 1, out), fsErrBadArgs);
}

// ---- The name rules ----

const char* const kValidNames[] = {
    "MASTER.FID",        "a b", "x.y.z", "~", "COM10", "CONSOLE", "nul1", ".hidden", "a..b", "_x",
    "CONOUT", "LPT0", "CO", "CONIN$$",
    "\xC3\xA9t\xC3\xA9",  // bytes of a multibyte set are characters like any other
};

// Device names are refused in either case, also with an extension or a blank after them. The near
// misses in kValidNames, such as COM10, LPT0 and CONSOLE, mark where the match must stop.
const char* const kInvalidNames[] = {
    "",    ".",     "..",     "a/b",  "a\\b", "a:b",     "a*b",      "a?b",  "<",
    ">",   "|",     "\"",     "CON",  "con",  "Con.txt", "CON .txt", "LPT9", "COM1.x",
    "NUL", "AUX.h", "CONIN$", "end.", "end ", "._x",     "a\x1f", "conout$.log", "PRN .txt",
};

TEST(ZQPathNameRules, AcceptTheValidNames) {
  for (const char* name : kValidNames) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ZQIsValidName(name, std::strlen(name), false));
  }
  const std::string longest(255, 'n');
  EXPECT_TRUE(ZQIsValidName(longest.data(), longest.size(), false));
}

TEST(ZQPathNameRules, RefuseTheInvalidNames) {
  for (const char* name : kInvalidNames) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ZQIsValidName(name, std::strlen(name), false));
    // Allowing patterns must not let these names through either. "a*b" and "a?b" hold a wildcard
    // and are exempted by the second half of the condition.
    EXPECT_FALSE(ZQIsValidName(name, std::strlen(name), true) &&
                 std::strpbrk(name, "*?") == nullptr);
  }
  const std::string tooLong(256, 'n');
  EXPECT_FALSE(ZQIsValidName(tooLong.data(), tooLong.size(), false));
}

TEST(ZQPathNameRules, PatternsMayHoldWildcards) {
  for (const char* pattern : {"*.*", "*.", "a?c", "*"}) {
    SCOPED_TRACE(pattern);
    // "*." passes as a pattern, though a plain name may not end in a dot.
    EXPECT_TRUE(ZQIsValidName(pattern, std::strlen(pattern), true));
    EXPECT_FALSE(ZQIsValidName(pattern, std::strlen(pattern), false));
  }
  EXPECT_FALSE(ZQIsValidName("a/b*", 4, true));
}

TEST(ZQPathNameRules, ValidCharRefusesTheNineCharacters) {
  // Starts at 1 because strchr finds the terminating null when asked for 0, which would count as
  // refused. Control characters answer 1 here, although ZQIsValidName turns down a name holding
  // one, such as "a\x1f".
  for (int c = 1; c < 256; ++c) {
    const bool refused = std::strchr(":/\\<>|\"*?", c) != nullptr;
    EXPECT_EQ(ValidChar(c), refused ? 0 : 1) << c;
  }
}

TEST(ZQPathNameRules, MBstrrchrFindsTheLastOccurrence) {
  const char* text = "C:\\a\\b";
  // The backslashes stand at offsets 2 and 4, and the later one must win.
  EXPECT_EQ(MBstrrchr(text, '\\'), text + 4);
  EXPECT_EQ(MBstrrchr(text, 'x'), nullptr);
  EXPECT_EQ(MBstrrchr(static_cast<const char*>(nullptr), 'x'), nullptr);
}

}  // namespace
