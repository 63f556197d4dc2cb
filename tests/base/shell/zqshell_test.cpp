/*
 * Checks how error lines are composed and reported, how settings are read and written, and how the
 * program starts up. The settings and start-up tests work on real files in a TestFolder, and
 * TestApplMain takes the place of the server's main routine. The error receiver, gpInifile, the
 * console buffer and the installed services are process-wide, so tests that change them set them
 * back or reset them for the next one.
 */
#include "base/shell/zqshell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqconout_testing.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqappl.h"
#include "base/text/zqstring.h"
#include "testfolder.h"

namespace {

TEST(ZQShell, ErrorTextsOfUnknownCodesAreEmpty) {
  Str255 text;
  // A stale length, so that a call that leaves the buffer untouched fails the test.
  text[0] = 9;
  ZQErrorToString(4802, text);  // no list 480 in the program's strings
  EXPECT_EQ(text[0], 0);
  ZQErrorToString(-4105, text);
  EXPECT_EQ(text[0], 0);
}

struct ErrRow {
  int space;
  int code1;
  int code2;
  const char* text;
  const char* expected;
};

// The codes used here have no text of their own, so only separators show. With space set, each
// nonzero code puts one blank before the text and one more blank precedes the bracket: 4801 and
// 4802 with "m" give two blanks, "m", a blank and "[4801:4802]". With space 0 the separator is two
// newlines instead. An empty text adds no second separator, and without codes there is neither
// separator nor bracket.
const ErrRow kErrRows[] = {
    {1, 0, 0, "just text", "just text"},
    {0, 0, 0, "", ""},
    {1, 4802, 0, "", " [4802]"},       // a code without a text still gets its separator
    {1, 4802, 0, "msg", " msg [4802]"},
    {1, 0, 4802, "msg", " msg [4802]"},
    {1, 4801, 4802, "m", "  m [4801:4802]"},
    {0, 4802, 0, "m", "\n\nm\n\n[4802]"},
    {1, 7, 0, "", " [7]"},
};

TEST(ZQShell, FormatErrStrComposesTheErrorLine) {
  for (size_t i = 0; i < std::size(kErrRows); ++i) {
    SCOPED_TRACE(i);
    const ErrRow& r = kErrRows[i];
    char line[256];
    ZQFormatErrStr(r.space, r.code1, r.code2, r.text, line);
    EXPECT_STREQ(line, r.expected);
    // The same row goes through the length-prefixed overload and must give the same line.
    Str255 ptext;
    CtoPstrcpy(ptext, r.text);
    ZQFormatErrStr(r.space, r.code1, r.code2, static_cast<ConstStringPtr>(ptext), line);
    EXPECT_STREQ(line, r.expected);
  }
}

TEST(ZQShell, FormatErrStrStaysWithin255) {
  char line[256];
  // The 300 characters are cut so that the line, with its leading blank, has 255, which fills the
  // buffer exactly with the terminating zero.
  ZQFormatErrStr(1, 4801, 0, std::string(300, 'x').c_str(), line);
  EXPECT_EQ(strlen(line), 255u);
}

std::vector<std::string> gReported;
void Receiver(const char* line) { gReported.push_back(line); }

TEST(ZQShell, ReportGoesToTheInstalledReceiver) {
  gReported.clear();
  ZQSetErrProc(Receiver);
  ZQReport(4802, 0, 0, "failed %d of %s", 3, "five");
  // Removed before the ASSERT, so that a failure does not leave the receiver installed for later
  // tests.
  ZQSetErrProc(nullptr);
  ASSERT_EQ(gReported.size(), 1u);
  EXPECT_EQ(gReported[0], " failed 3 of five [4802]");
}

TEST(ZQShell, ReportWithoutReceiverPrintsALine) {
  ZQConResetForTests();
  // Keeps printed lines, so that the report can be read back below.
  gEnableConsoleBuffer = 1;
  ZQReport(0, 0, 0, "plain %s", "line");
  char buf[128];
  ASSERT_EQ(ZQConGetLine(ZQConGetOldestLine(), buf, 127), 1);
  EXPECT_STREQ(buf, "plain line");
  ZQConResetForTests();
}

TEST(ZQShell, ProfileFunctionsWithoutIniFileGiveDefaults) {
  const char* saved = gpInifile;
  gpInifile = nullptr;
  char buf[8];
  // The default comes back as unsigned: -3 is returned as 4294967293.
  EXPECT_EQ(ZQGetPrivateProfileInt("QVSetup", "DEBUG", -3), uint32_t(-3));
  // Eight bytes hold seven characters and the zero; the result counts the characters copied,
  // without the zero.
  EXPECT_EQ(ZQGetPrivateProfileString("QVSetup", "X", "defaultvalue", buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "default");
  EXPECT_EQ(ZQWritePrivateProfileString("QVSetup", "X", "1"), 0);
  gpInifile = saved;
}

TEST(ZQShell, ProfileFunctionsUseTheIniFileInTheHomeFolder) {
  TestFolder home;
  home.Write("qvszel.ini", "[QVSetup]\r\nSlice=40\r\n");  // found without regard to case
  InitIniPath(nullptr);
  EXPECT_STREQ(gpInifile, "QVSZEL.INI");
  EXPECT_EQ(ZQGetPrivateProfileInt("qvsetup", "slice", 25), 40u);
  // The section does not exist yet, so it is appended to the lower-case file that was found, and
  // no second file is needed.
  EXPECT_EQ(ZQWritePrivateProfileString("Console", "Lines", "50"), 1);
  char buf[16];
  EXPECT_EQ(ZQGetPrivateProfileString("Console", "Lines", "", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "50");
  EXPECT_EQ(home.Read("qvszel.ini"), "[QVSetup]\r\nSlice=40\r\n[Console]\r\nLines=50\r\n");
}

// Start-up: the test's main routine stands in for the server's.
std::vector<std::string> gSeen;
// Runs inside ZQAppMain and records the state as the server would see it, because the log is
// closed again by the time ZQAppMain returns.
void TestApplMain() {
  gEnableConsoleBuffer = 1;
  gDebugLevel = 1;
  gSeen.push_back(std::string("init=") + std::to_string(gbZQInitComplete) +
                  " log=" + std::to_string(ZQConLogEnabled()));
  Str255 p;
  CtoPstrcpy(p, "running");
  // The # flag makes %s take a length-prefixed string. The line is expected both in the log and in
  // the console buffer.
  ZQprintf("%#s\n", p);
}

TEST(ZQShell, AppMainReadsTheIniOpensTheLogAndRunsTheServer) {
  ZQConResetForTests();
  TestFolder home;
  home.Write("QVSZEL.INI", "[QVSetup]\r\nDEBUG=1\r\nFRIENDLY=1\r\n");
  home.Write("QVSZEL.LOG", "previous\r\n");
  gSeen.clear();
  ZQSetApplServices({TestApplMain, nullptr, nullptr});
  EXPECT_EQ(ZQAppMain(nullptr, nullptr, "", 1), 1);
  // Without this the next start-up test would run TestApplMain too.
  ZQSetApplServices({nullptr, nullptr, nullptr});
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0], "init=1 log=1");
  EXPECT_EQ(gbFriendly, 1);
  EXPECT_EQ(ZQConLogEnabled(), 0);  // closed when the server returned
  EXPECT_EQ(home.Read("QVSZEL.LOG"), "running\r\n");
  // The earlier log was moved aside before the new one was opened, so neither holds the other's
  // lines.
  EXPECT_EQ(home.Read("QVSZEL.OLD"), "previous\r\n");
  char buf[64];
  ASSERT_EQ(ZQConGetLine(ZQConGetOldestLine(), buf, 63), 1);
  EXPECT_STREQ(buf, "running");
  ZQConResetForTests();
}

TEST(ZQShell, AppMainWithoutDebugOpensNoLog) {
  ZQConResetForTests();
  TestFolder home;
  home.Write("QVSZEL.INI", "[QVSetup]\r\nDEBUG=0\r\n");
  // No main routine is installed here, and start-up still returns 1.
  EXPECT_EQ(ZQAppMain(nullptr, nullptr, "", 1), 1);
  EXPECT_FALSE(home.Exists("QVSZEL.LOG"));
  ZQConResetForTests();
}

}  // namespace

namespace {

// A home folder that is missing, a link to nothing or cannot be written, and a settings file that
// cannot be read, end the start-up with the reason on standard error and no server run.
TEST(ZQShell, AppMainRefusesAnUnusableHomeFolderOrSettingsFile) {
  TestFolder scratch;
  ASSERT_EQ(symlink(scratch.File("gone").c_str(), scratch.File("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(scratch.File("settings-folder").c_str(), 0700), 0);
  // A folder with the settings file's name exists but cannot be read as a file, even by a process
  // with full rights.
  ASSERT_EQ(mkdir(scratch.File("settings-folder/QVSZEL.INI").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(scratch.File("readonly").c_str(), 0500), 0);
  // A folder no file can be made in: read-only rights, or (for a process beyond rights) one of
  // the kernel's.
  const std::string readOnly = geteuid() == 0 ? "/proc/self" : scratch.File("readonly");
  const struct {
    std::string home;
    const char* says;
  } rows[] = {
      {scratch.File("missing"), "does not exist"},
      {scratch.File("dangling"), "is a link to nothing"},
      {readOnly, "cannot be written"},
      {scratch.File("settings-folder"), "QVSZEL.INI cannot be read"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.home);
    ZQConResetForTests();
    setenv("QVSZEL_HOME", r.home.c_str(), 1);
    gSeen.clear();
    ZQSetApplServices({TestApplMain, nullptr, nullptr});
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZQAppMain(nullptr, nullptr, "", 1), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    ZQSetApplServices({nullptr, nullptr, nullptr});
    EXPECT_NE(said.find(r.says), std::string::npos) << said;
    EXPECT_TRUE(gSeen.empty());
  }
  // Points the variable away from the last row's unusable folder.
  setenv("QVSZEL_HOME", scratch.path().c_str(), 1);
  ZQConResetForTests();
}

}  // namespace
