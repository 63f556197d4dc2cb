/*
 * Drives the console line ring, the printf hook and the log file, then checks what they kept by
 * reading lines back by number or files back from a test home folder. Text waits as pending until
 * its line feed arrives and then gets a running line number. This state is shared by the whole
 * process, so the fixture calls ZQConResetForTests before and after each test and switches the
 * ring on. The log tests prepare the home folder before OpenLogFile and read the written log after
 * CloseLogFile.
 */
#include "base/format/zqconout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/format/zqconout_testing.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "testfolder.h"

namespace {

class ZQConOut : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQConResetForTests();
    gEnableConsoleBuffer = 1;
  }
  void TearDown() override { ZQConResetForTests(); }

  static std::string Line(uint32_t n) {
    char buf[1100];
    return ZQConGetLine(n, buf, 1024) ? std::string(buf) : std::string("<none>");
  }
};

TEST_F(ZQConOut, PendingTextBecomesALineWhenItsLineFeedArrives) {
  ZQConAddLine("ab", 1);
  EXPECT_EQ(ZQConGetLineCount(), 0u);
  ZQConAddLine("c\nd", 1);
  EXPECT_EQ(ZQConGetLineCount(), 1u);
  EXPECT_EQ(Line(0), "abc");
  ZQConAddLine("\n\nx\n", 1);
  EXPECT_EQ(Line(1), "d");
  EXPECT_EQ(Line(2), "");
  EXPECT_EQ(Line(3), "x");
  EXPECT_EQ(Line(4), "<none>");
}

TEST_F(ZQConOut, LongLinesAreCut) {
  ZQConAddLine((std::string(200, 'a') + "\n").c_str(), 1);
  // Line asks for up to 1024 characters, so the cut to 127 was made when the line was stored, not
  // when it was read.
  EXPECT_EQ(Line(0), std::string(127, 'a'));
  // Pending text is kept within 511 characters before the slot cuts it again.
  ZQConInitBuf(10, 1024);  // already allocated: geometry unchanged
  ZQConAddLine(std::string(600, 'b').c_str(), 1);
  ZQConAddLine("\n", 1);
  EXPECT_EQ(Line(1).size(), 127u);
}

TEST_F(ZQConOut, WidePendingTextIsCutAt511) {
  // The wide slots must be set up before any text is added, since the geometry stays fixed once
  // the ring is allocated. With 1024-wide slots the 511 limit on pending text becomes visible, and
  // the later "c" no longer fits.
  ZQConInitBuf(4, 1024);
  ZQConAddLine(std::string(600, 'b').c_str(), 1);
  ZQConAddLine("c\n", 1);
  EXPECT_EQ(Line(0), std::string(511, 'b'));
}

TEST_F(ZQConOut, RingDropsTheOldestLine) {
  for (int i = 0; i < 1001; ++i) ZQConAddLine((std::to_string(i) + "\n").c_str(), 1);
  EXPECT_EQ(ZQConGetOldestLine(), 1u);
  EXPECT_EQ(ZQConGetLineCount(), 1000u);
  EXPECT_EQ(Line(0), "<none>");
  EXPECT_EQ(Line(1), "1");
  EXPECT_EQ(Line(1000), "1000");
  EXPECT_EQ(Line(1001), "<none>");
}

TEST_F(ZQConOut, GetLineCutsToTheGivenLength) {
  ZQConAddLine("hello\n", 1);
  char buf[4];
  // The length counts text only; the terminator takes the fourth byte of buf.
  ASSERT_EQ(ZQConGetLine(0, buf, 3), 1);
  EXPECT_STREQ(buf, "hel");
}

TEST_F(ZQConOut, NothingIsKeptWhileTheRingIsOff) {
  gEnableConsoleBuffer = 0;
  ZQConAddLine("a\n", 1);
  EXPECT_EQ(ZQConGetLineCount(), 0u);
}

TEST_F(ZQConOut, PrintedLengthPrefixedTextReadsBackByNumber) {
  Str255 word;
  CtoPstrcpy(word, "selvo");
  ZQprintf("first %#s\n", word);
  ZQprintf("second %d\n", 2);
  uint32_t first = ZQConGetOldestLine();
  EXPECT_EQ(Line(first), "first selvo");
  EXPECT_EQ(Line(first + 1), "second 2");
}

// The hook is a plain function and can't capture a local, so it reaches the test's vector through
// this pointer, which must be set before the first print.
std::vector<std::string>* gHooked;
int Hook(const char* format, va_list args) {
  char buf[256];
  // The hook receives the raw format and arguments. It has to format them with the library's own
  // function, because the C library doesn't read %#s as a length-prefixed string.
  ZQvsnprintf(buf, 255, format, args);
  gHooked->push_back(buf);
  return 0;
}

TEST_F(ZQConOut, WithoutConsoleAndLogOnlyTheHookSeesText) {
  std::vector<std::string> hooked;
  gHooked = &hooked;
  gPrintfHook = Hook;
  Str255 word;
  CtoPstrcpy(word, "x");
  EXPECT_EQ(ZQprintf("%#s-%d", word, 7), 0);
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0], "x-7");
}

TEST_F(ZQConOut, LogSetsThePreviousLogAsideOnceAndWritesCRLF) {
  TestFolder home;
  InitIniPath(nullptr);
  home.Write("QVSZEL.LOG", "old log\r\n");
  // Both files exist beforehand, so the test shows that the set-aside log replaces an older one.
  home.Write("QVSZEL.OLD", "older log\r\n");
  OpenLogFile(nullptr);
  ASSERT_EQ(ZQConLogEnabled(), 1);
  EXPECT_EQ(home.Read("QVSZEL.OLD"), "old log\r\n");
  struct stat st;
  ASSERT_EQ(stat(home.File("QVSZEL.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // the new log is private
  ZQprintf("one\ntwo\n");
  ZQConEnableLog(0);
  EXPECT_EQ(ZQConLogEnabled(), 0);
  ZQprintf("not logged\n");
  // Switching the log back on must continue the same file. If it set the log aside again, "one"
  // and "two" would be missing from QVSZEL.LOG and QVSZEL.OLD would no longer hold "old log".
  ZQConEnableLog(1);
  ZQprintf("three\n");
  CloseLogFile();
  EXPECT_EQ(home.Read("QVSZEL.LOG"), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(home.Read("QVSZEL.OLD"), "old log\r\n");
}

TEST_F(ZQConOut, LogThatCannotOpenStaysClosed) {
  TestFolder home;
  setenv("QVSZEL_HOME", home.File("missing").c_str(), 1);  // a home folder that is not there
  OpenLogFile(nullptr);
  EXPECT_EQ(ZQConLogEnabled(), 0);
  ZQprintf("still fine\n");
}

}  // namespace

namespace {

// Another running program holds its log locked: a program started on the same home folder
// appends to that log and moves and deletes nothing, so the previous log survives.
TEST_F(ZQConOut, LogHeldByARunningProgramIsNotSetAside) {
  TestFolder home;
  InitIniPath(nullptr);
  home.Write("QVSZEL.OLD", "previous run\r\n");
  home.Write("QVSZEL.LOG", "first program\r\n");
  int other = open(home.File("QVSZEL.LOG").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  // flock locks belong to the open file description, so a second open in the same process
  // conflicts just as another program's would. That lets one test play both programs.
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);  // the first program, still running
  OpenLogFile(nullptr);
  ASSERT_EQ(ZQConLogEnabled(), 1);
  ZQprintf("second program\n");
  CloseLogFile();
  close(other);
  EXPECT_EQ(home.Read("QVSZEL.OLD"), "previous run\r\n");
  EXPECT_EQ(home.Read("QVSZEL.LOG"), "first program\r\nsecond program\r\n");
}

// The open log is held locked, so no later program sets it aside while it is written.
TEST_F(ZQConOut, OpenLogIsHeldLockedAndCreatedPrivate) {
  TestFolder home;
  InitIniPath(nullptr);
  OpenLogFile(nullptr);
  ASSERT_EQ(ZQConLogEnabled(), 1);
  int other = open(home.File("QVSZEL.LOG").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  // LOCK_NB makes the attempt fail at once; without it the test would hang on the lock that the
  // open log holds.
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  struct stat st;
  ASSERT_EQ(fstat(other, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(other);
  CloseLogFile();
}

// A log that cannot be opened (here a folder in its place) is said on standard error.
TEST_F(ZQConOut, LogThatCannotOpenIsSaidOnStandardError) {
  TestFolder home;
  InitIniPath(nullptr);
  // A folder can't be opened for writing even by root, so this forces the failure whatever user
  // runs the test.
  ASSERT_EQ(mkdir(home.File("QVSZEL.LOG").c_str(), 0700), 0);
  testing::internal::CaptureStderr();
  OpenLogFile(nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ZQConLogEnabled(), 0);
  EXPECT_NE(said.find("QVSZEL.LOG cannot be written"), std::string::npos) << said;
}

}  // namespace
