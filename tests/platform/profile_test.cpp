#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "testfolder.h"

namespace {

const char kSample[] =
    "; settings\r\n"
    "[QVSetup]\r\n"
    "DEBUG = 1 \r\n"
    "Negative=-5\r\n"
    "Junk=abc\r\n"
    "Lead=12abc\r\n"
    "Quoted=\"a b\"\r\n"
    ";Hidden=7\r\n"
    "Empty=\r\n"
    "\r\n"
    "[ Console ]\r\n"
    "Width=80\r\n"
    "[qvsetup]\r\n"
    "DEBUG=9\r\n";

struct IntRow {
  const char* section;
  const char* key;
  int32_t def;
  int32_t expected;
};

const IntRow kIntRows[] = {
    {"QVSetup", "DEBUG", 0, 1},
    {"qvsetup", "debug", 0, 1},        // names compare without case; the first section wins
    {"QVSetup", "Negative", 0, -5},
    {"QVSetup", "Junk", 42, 0},        // present but not a number
    {"QVSetup", "Lead", 0, 12},
    {"QVSetup", "Hidden", 3, 3},       // commented out
    {"QVSetup", "Missing", -7, -7},
    {"Nowhere", "DEBUG", 11, 11},
    {"Console", "Width", 0, 80},       // blanks inside the brackets are trimmed
    {"QVSetup", "Empty", 5, 0},
};

TEST(PlatformProfile, ReadsIntegers) {
  TestFolder home;
  home.Write("QVSZEL.INI", kSample);
  for (size_t i = 0; i < std::size(kIntRows); ++i) {
    SCOPED_TRACE(i);
    const IntRow& r = kIntRows[i];
    EXPECT_EQ(PlatformProfileInt(home.File("QVSZEL.INI"), r.section, r.key, r.def), r.expected);
  }
  EXPECT_EQ(PlatformProfileInt(home.File("none.ini"), "QVSetup", "DEBUG", 4), 4);
}

TEST(PlatformProfile, ReadsStrings) {
  TestFolder home;
  home.Write("QVSZEL.INI", kSample);
  const std::string ini = home.File("QVSZEL.INI");
  char buf[64];
  EXPECT_EQ(PlatformProfileString(ini, "QVSetup", "Quoted", "", buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "a b");
  EXPECT_EQ(PlatformProfileString(ini, "QVSetup", "DEBUG", "", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "1");
  EXPECT_EQ(PlatformProfileString(ini, "QVSetup", "Missing", "dflt  ", buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(PlatformProfileString(ini, "QVSetup", "Missing", nullptr, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(PlatformProfileString(ini, "Console", "Width", "", buf, 2), 1);  // cut to size - 1
  EXPECT_STREQ(buf, "8");
}

TEST(PlatformProfile, ListsSectionsAndKeys) {
  TestFolder home;
  home.Write("QVSZEL.INI", kSample);
  const std::string ini = home.File("QVSZEL.INI");
  char buf[128];
  int n = PlatformProfileString(ini, nullptr, nullptr, "", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, size_t(n)), std::string("QVSetup\0Console\0qvsetup\0", 24));
  n = PlatformProfileString(ini, "Console", nullptr, "", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, size_t(n) + 1), std::string("Width\0\0", 7));
  n = PlatformProfileString(ini, nullptr, nullptr, "", buf, 6);  // too small: cut
  EXPECT_EQ(n, 4);
}

struct WriteRow {
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

const WriteRow kWriteRows[] = {
    // One key changes; comments, blank lines, spacing and CR LF elsewhere stay as they were.
    {"; c\r\n[A]\r\nx = 1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n", "a", "X", "5",
     "; c\r\n[A]\r\nx=5\r\ny=2\r\n\r\n[B]\r\nz=3\r\n"},
    // A new key goes after the section's last entry, before the blank line.
    {"[A]\r\nx=1\r\n\r\n[B]\r\n", "A", "n", "v", "[A]\r\nx=1\r\nn=v\r\n\r\n[B]\r\n"},
    // A new section goes at the end; a file with LF line ends keeps them.
    {"[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
    // A file without a final line end gets one before the new section.
    {"[A]\nx=1", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
    // A null value removes the key.
    {"[A]\r\nx=1\r\ny=2\r\n", "A", "x", nullptr, "[A]\r\ny=2\r\n"},
    // A null key removes the whole section.
    {"[A]\r\nx=1\r\n[B]\r\ny=2\r\n", "a", nullptr, nullptr, "[B]\r\ny=2\r\n"},
    // A new file is written with CR LF.
    {nullptr, "QVSetup", "DEBUG", "1", "[QVSetup]\r\nDEBUG=1\r\n"},
    // Mixed line ends and a lone CR inside a line stay as they were.
    {"[A]\nx=1\r\ny=a\rb\n", "A", "x", "2", "[A]\nx=2\r\ny=a\rb\n"},
};

TEST(PlatformProfile, WritesOneKeyKeepingTheRest) {
  for (size_t i = 0; i < std::size(kWriteRows); ++i) {
    SCOPED_TRACE(i);
    const WriteRow& r = kWriteRows[i];
    TestFolder home;
    if (r.before != nullptr) home.Write("t.ini", r.before);
    ASSERT_TRUE(PlatformProfileWrite(home.File("t.ini"), r.section, r.key, r.value));
    EXPECT_EQ(home.Read("t.ini"), r.after);
  }
}

TEST(PlatformProfile, ANewFileIsPrivate) {
  TestFolder home;
  const mode_t saved = umask(0);
  const bool written = PlatformProfileWrite(home.File("t.ini"), "S", "K", "1");
  umask(saved);
  ASSERT_TRUE(written);
  struct stat st;
  ASSERT_EQ(stat(home.File("t.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(PlatformProfile, WrittenValueReadsBack) {
  TestFolder home;
  const std::string ini = home.File("t.ini");
  ASSERT_TRUE(PlatformProfileWrite(ini, "S", "K", "-12"));
  EXPECT_EQ(PlatformProfileInt(ini, "s", "k", 0), -12);
  EXPECT_FALSE(PlatformProfileWrite(home.File("missing-folder/t.ini"), "S", "K", "1"));
  // A line break would make lines of its own: refused, the file untouched.
  EXPECT_FALSE(PlatformProfileWrite(ini, "S", "K", "1\r\n[Other]"));
  EXPECT_FALSE(PlatformProfileWrite(ini, "S", "K\nJ", "1"));
  for (const char* key : {"a=b", "[T]", " ;x"}) EXPECT_FALSE(PlatformProfileWrite(ini, "S", key, "1"));
  EXPECT_FALSE(PlatformProfileWrite(ini, "S]x", "K", "1"));
  EXPECT_EQ(home.Read("t.ini"), "[S]\r\nK=-12\r\n");
}

}  // namespace

namespace {

// Arbitrary bytes (NULs, lone CRs, brackets and '=' included) read without harm, and a write
// keeps every line it did not change.
TEST(PlatformProfile, ArbitraryBytesReadSafelyAndSurviveAWrite) {
  std::mt19937 random(1234);
  const char alphabet[] = "[]=;\r\n \t\"'aZ0-\x80\xff";
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string bytes;
    const size_t length = random() % 300;
    for (size_t i = 0; i < length; ++i) {
      bytes += random() % 4 == 0 ? char(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
    }
    TestFolder home;
    home.Write("t.ini", bytes);
    const std::string ini = home.File("t.ini");
    char buf[64];
    PlatformProfileInt(ini, "a", "a", 0);
    PlatformProfileString(ini, nullptr, nullptr, "", buf, sizeof buf);
    PlatformProfileString(ini, "a", nullptr, "", buf, sizeof buf);
    ASSERT_TRUE(PlatformProfileWrite(ini, "New", "Key", "7"));
    EXPECT_EQ(PlatformProfileInt(ini, "new", "key", 0), 7);
    // Everything before the appended section is still there, line for line.
    const std::string after = home.Read("t.ini");
    EXPECT_EQ(after.compare(0, bytes.size(), bytes), 0);
  }
}

}  // namespace

namespace {

// A name with a blank or tab at either end would be written trimmed and never found again under
// its own name, so every repeat write would add another copy: refused.
TEST(PlatformProfile, NamesWithEdgeBlanksAreRefused) {
  TestFolder home;
  const std::string ini = home.File("t.ini");
  const struct {
    const char* section;
    const char* key;
  } rows[] = {{" S", "K"}, {"S ", "K"}, {"\tS", "K"}, {"S", " K"}, {"S", "K\t"}, {"S", "\tK "}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "[" << r.section << "] " << r.key);
    EXPECT_FALSE(PlatformProfileWrite(ini, r.section, r.key, "1"));
    EXPECT_FALSE(PlatformProfileWrite(ini, r.section, r.key, "1"));
    EXPECT_FALSE(home.Exists("t.ini"));
  }
  // Blanks inside a name are kept and read back.
  ASSERT_TRUE(PlatformProfileWrite(ini, "A B", "C D", "1"));
  ASSERT_TRUE(PlatformProfileWrite(ini, "A B", "C D", "2"));
  EXPECT_EQ(PlatformProfileInt(ini, "a b", "c d", 0), 2);
  EXPECT_EQ(home.Read("t.ini"), "[A B]\r\nC D=2\r\n");
}

// A last line ended by a lone CR is a line of its own before and after a write adds a line.
TEST(PlatformProfile, LoneCROnTheLastLineStaysALineEnd) {
  TestFolder home;
  const std::string ini = home.File("t.ini");
  home.Write("t.ini", "[S]\nA=1\r");
  EXPECT_EQ(PlatformProfileInt(ini, "S", "A", 0), 1);
  ASSERT_TRUE(PlatformProfileWrite(ini, "S", "B", "2"));
  EXPECT_EQ(PlatformProfileInt(ini, "S", "A", 0), 1);
  EXPECT_EQ(PlatformProfileInt(ini, "S", "B", 0), 2);
  EXPECT_EQ(home.Read("t.ini"), "[S]\nA=1\r\nB=2\n");
  ASSERT_TRUE(PlatformProfileWrite(ini, "S", "A", "3"));
  EXPECT_EQ(PlatformProfileInt(ini, "S", "A", 0), 3);
  EXPECT_EQ(PlatformProfileInt(ini, "S", "B", 0), 2);
}

// Only regular files of a sane size are read: a FIFO is never waited on, a folder or a file over
// the cap is reported by the check and reads as the defaults; nothing is written over them.
TEST(PlatformProfile, OnlyRegularFilesWithinTheCapAreRead) {
  TestFolder home;
  std::string why;
  EXPECT_TRUE(PlatformProfileCheck(home.File("missing.ini"), &why));
  ASSERT_EQ(mkfifo(home.File("fifo.ini").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(home.File("dir.ini").c_str(), 0700), 0);
  home.Write("big.ini", "[S]\r\nA=1\r\n" + std::string(kProfileMaxBytes, ';'));
  home.Write("fits.ini", "[S]\r\nA=1\r\n" + std::string(kProfileMaxBytes - 10, ';'));
  for (const char* name : {"fifo.ini", "dir.ini", "big.ini"}) {
    SCOPED_TRACE(name);
    const std::string ini = home.File(name);
    why.clear();
    EXPECT_FALSE(PlatformProfileCheck(ini, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(PlatformProfileInt(ini, "S", "A", 7), 7);
    char buf[8];
    EXPECT_EQ(PlatformProfileString(ini, "S", "A", "d", buf, sizeof buf), 1);
    EXPECT_FALSE(PlatformProfileWrite(ini, "S", "A", "2"));
  }
  EXPECT_TRUE(PlatformProfileCheck(home.File("fits.ini"), &why));
  EXPECT_EQ(PlatformProfileInt(home.File("fits.ini"), "S", "A", 7), 1);
}

// An unchanged file is read once: a read after the bytes change on disk (same size, new times)
// sees the change, and reads in between come from what was kept.
TEST(PlatformProfile, UnchangedFileIsReadOnceAndAChangeIsSeen) {
  TestFolder home;
  const std::string ini = home.File("t.ini");
  home.Write("t.ini", "[S]\r\nA=1\r\n");
  EXPECT_EQ(PlatformProfileInt(ini, "S", "A", 0), 1);
  // Same bytes read through a second path that names another file: not mixed up.
  home.Write("u.ini", "[S]\r\nA=5\r\n");
  EXPECT_EQ(PlatformProfileInt(home.File("u.ini"), "S", "A", 0), 5);
  EXPECT_EQ(PlatformProfileInt(ini, "S", "A", 0), 1);
  home.Write("t.ini", "[S]\r\nA=2\r\n");
  struct timespec later[2] = {{0, UTIME_OMIT}, {4102444800, 0}};  // a new modification time
  ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), later, 0), 0);
  EXPECT_EQ(PlatformProfileInt(ini, "S", "A", 0), 2);
}

}  // namespace

// A bounded run of the settings-file fuzz target (fuzz/profile_text.cpp) on random files.
#include "fuzz/profile_text.cpp"  // NOLINT: the target's own entry point, run below

namespace {

TEST(PlatformProfile, FuzzTargetOnRandomFiles) {
  std::mt19937 random(2026);
  const char alphabet[] = "[]=;\r\n \t\"'Fuzzkey0-\x80";
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 200, '\0');
    for (char& c : bytes)
      c = random() % 4 == 0 ? char(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  rmdir(("/tmp/qvs-fuzz-profile-" + std::to_string(getpid())).c_str());
}

}  // namespace
