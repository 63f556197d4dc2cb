/*
 * Checks the report routine by where its line ends up: console, log file, gateway log, syslog
 * event and the remembered last error. The fixture tests set the current session and the global
 * settings, report something and compare the destinations, with a known time stamp in front.
 * Session part, user part and severity come from sgd, the session's fields and the error code, so
 * the tables vary those. Lines from other threads wait in a queue until the task thread drains it.
 * The closing tests cover dated file names and the log switch.
 */
#include "postoffice/report/report.h"

#include <thread>

#include "base/text/zqcharset.h"
#include "base/text/zqreschain.h"
#include "base/text/zqtranslate.h"

#include "postoffice/report/reportfiles.h"
#include "reporttest.h"

namespace {

TEST_F(ReportTest, AccessDeniedFromLoggedInSessionIsOneLineEverywhere) {
  OpenLogFile(nullptr);
  ASSERT_EQ(ZQConLogEnabled(), 1);
  sgd = &session_;
  ReportErr(1030, "Open refused for %s", "Inbox");
  // Closed before the file is read back; the file ends its line in CR LF where the console has LF
  // alone.
  CloseLogFile();

  const std::string body = kReportTestStamp + " Open refused for Inbox Error 1030 - Access Denied ";
  EXPECT_EQ(console_, body + " Sess 3 User 'Bob'\n");
  EXPECT_EQ(home_.Read("QVSZEL.LOG"), body + " Sess 3 User 'Bob'\r\n");
  EXPECT_EQ(zel_, body + " User 'Bob'\n");  // the gateway log never shows the session part
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(SyslogText(events[0]), body + " Sess 3 User 'Bob'");
  // A syslog priority is facility times eight plus severity, so facility 3 gives 24 and an error,
  // severity 3, makes 27.
  EXPECT_EQ(SyslogPriority(events[0]), 3 * 8 + kSyslogError);
  EXPECT_EQ(gStats.lastErrorCode, 1030);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gStats.lastErrorText) + 1,
                        gStats.lastErrorText[0]),
            "Access Denied");
}

// States 6 and 7 show the user, state 5 does not. The command-line and gateway flags change only
// the prefix on the console; the gateway log drops the session part and keeps the user.
TEST_F(ReportTest, SessionPrefixAndUserPartFollowTheSession) {
  struct Row {
    int16_t state;
    int16_t cmdLine;
    int16_t gateway;
    const char* consoleTail;
    const char* zelTail;
  };
  const Row rows[] = {
      {6, 0, 0, " Sess 3 User 'Bob'\n", " User 'Bob'\n"},
      {7, 1, 0, " C-Sess 3 User 'Bob'\n", " User 'Bob'\n"},  // logout warning still logged in
      {6, 0, 1, " Gateway-Sess 3 User 'Bob'\n", " User 'Bob'\n"},
      {5, 0, 0, " Sess 3\n", "\n"},  // login not finished: no user part
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    session_.state = rows[i].state;
    session_.cmdLineSession = rows[i].cmdLine;
    session_.gatewaySession = rows[i].gateway;
    sgd = &session_;
    console_.clear();
    zel_.clear();
    Report("hello");
    EXPECT_EQ(console_, kReportTestStamp + " hello" + rows[i].consoleTail);
    EXPECT_EQ(zel_, kReportTestStamp + " hello" + rows[i].zelTail);
  }
}

TEST_F(ReportTest, PlainReportWithoutSessionIsOneInformationEvent) {
  Report("Server started");
  EXPECT_EQ(console_, kReportTestStamp + " Server started\n");
  EXPECT_EQ(zel_, kReportTestStamp + " Server started\n");
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(SyslogPriority(events[0]), 3 * 8 + kSyslogInformation);
  EXPECT_EQ(gStats.lastErrorCode, 0);
}

// Levels 1 to 3 map to themselves, so 1030 stays a warning at level 2; with level 0 or an unknown
// one the code decides, and 1030 becomes an error. Level 4 becomes 5, and its syslog severity
// depends on whether there is a code.
TEST_F(ReportTest, EventLogLevelByReportLevelAndCode) {
  struct Row {
    tReportLevel level;
    int code;
    tNTLogLevel nt;
    int severity;  // what syslog receives
  };
  const Row rows[] = {
      {1, 0, 1, kSyslogError},
      {2, 1030, 2, kSyslogWarning},
      {3, 1030, 3, kSyslogInformation},
      {4, 1030, 5, kSyslogError},        // debug detail: error when there is a code
      {4, 0, 5, kSyslogInformation},     // and information without one
      {0, 0, 3, kSyslogInformation},
      {0, 1003, 3, kSyslogInformation},
      {0, 1035, 3, kSyslogInformation},
      {0, 1096, 3, kSyslogInformation},
      {0, 1027, 2, kSyslogWarning},
      {0, 1092, 2, kSyslogWarning},
      {0, 1030, 1, kSyslogError},
      {0, -43, 1, kSyslogError},
      {9, 1044, 2, kSyslogWarning},      // an unknown level lets the code decide
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TranslateNTLevel(rows[i].level, rows[i].code), rows[i].nt);
    QVSReport(rows[i].level, rows[i].code, 0, "row %d", int32_t(i));
    // Events() has to hand over only what is new since the last call, or the second row would
    // already count two.
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(SyslogPriority(events[0]), 3 * 8 + rows[i].severity);
  }
}

TEST_F(ReportTest, LevelsAboveTheSettingAreNotLogged) {
  // Debug reports map to 5 and fall above this limit; plain reports map to 3 and still pass, so
  // the limit is inclusive.
  NTLogLevel = 3;
  QVSReport(kReportDebug, 0, 0, "detail");
  EXPECT_TRUE(Events().empty());
  Report("information");
  EXPECT_EQ(Events().size(), 1u);
  gEventLogOn = 0;  // not a service and not allowed: the event log stays quiet
  ReportErr(1019, "error");
  EXPECT_TRUE(Events().empty());
}

// The 299 characters cover stamp, blank and text but not the newline that the console adds; the
// event gets the same cut line without it.
TEST_F(ReportTest, LongTextIsCutToA299CharacterLine) {
  const std::string text(400, 'x');
  ReportLog(text.c_str());
  ASSERT_FALSE(console_.empty());
  EXPECT_EQ(console_.back(), '\n');
  const std::string line = console_.substr(0, console_.size() - 1);
  EXPECT_EQ(line.size(), 299u);
  EXPECT_EQ(line, kReportTestStamp + " " + std::string(299 - kReportTestStamp.size() - 1, 'x'));
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(SyslogText(events[0]), line);
}

// The third argument of 1 marks a follow-up line: it is printed with its own error text, but the
// remembered code stays 1039 and the remembered text stays "first".
TEST_F(ReportTest, FollowUpLinesKeepTheRememberedError) {
  ReportErr(1039, "first");
  QVSReport(0, 1007, 1, "Path: (%s)", "x");
  EXPECT_EQ(gStats.lastErrorCode, 1039);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gStats.lastReportText) + 1,
                        gStats.lastReportText[0]),
            "first");
  EXPECT_NE(console_.find(" Error 1007 - Server object is damaged \n"), std::string::npos);
}

// Code 1063 has no text, so the blank after the dash and the closing blank meet before the
// newline.
TEST_F(ReportTest, EmptyErrorTextEndsInTheDashAndTwoBlanks) {
  ReportErr("gap", 1063);
  EXPECT_EQ(console_, kReportTestStamp + " gap Error 1063 -  \n");
}

// The remembered text is checked as well as the four outputs, so a masking applied to the outputs
// alone would fail. Labels and quotes stay while the values become ****, the 0x of the key
// included. State 4 is not logged in, so no user part follows.
TEST_F(ReportTest, LoginFailureNeverShowsThePassword) {
  OpenLogFile(nullptr);
  sgd = &session_;
  session_.state = 4;
  ReportErr(1035, "Login failed for 'bob' password 'hunter2' key=0xC0FFEE");
  CloseLogFile();
  const std::string log = home_.Read("QVSZEL.LOG");
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 1u);
  const std::string remembered(reinterpret_cast<char*>(gStats.lastReportText) + 1,
                               gStats.lastReportText[0]);
  const std::string* seen_in[] = {&console_, &log, &zel_, &events[0], &remembered};
  for (const std::string* seen : seen_in) {
    EXPECT_EQ(seen->find("hunter2"), std::string::npos) << *seen;
    EXPECT_EQ(seen->find("C0FFEE"), std::string::npos) << *seen;
  }
  EXPECT_EQ(console_, kReportTestStamp +
                          " Login failed for 'bob' password '****' key=**** Error 1035 - "
                          "Invalid Password  Sess 3\n");
}

// The connection text goes between the message and the session part. A command-line session is
// looked up by cmdLineLink, here 9, instead of qvpLink 77, and so gets Serial.
TEST_F(ReportTest, LinkReportAddsTheConnectionText) {
  ReportLink("Connected");  // no current session: nothing
  EXPECT_TRUE(console_.empty());
  sgd = &session_;
  ReportLink("Connected");  // no link: nothing
  EXPECT_TRUE(console_.empty());
  TransportSetProtocolTextProc([](uint32_t link, char* out) {
    strcpy(out, link == 77 ? "TCP/IP" : "Serial");
  });
  session_.qvpLink = 77;
  ReportLink("Connected %d", 5);
  EXPECT_EQ(console_, kReportTestStamp + " Connected 5 TCP/IP Sess 3 User 'Bob'\n");
  console_.clear();
  session_.cmdLineSession = 1;
  session_.cmdLineLink = 9;
  ReportLink("Connected");
  EXPECT_EQ(console_, kReportTestStamp + " Connected Serial C-Sess 3 User 'Bob'\n");
}

// A report from another thread is only queued: neither the console nor gStats changes until the
// task thread drains, by QVSDrainReports or by its own next report. Each join comes before the
// checks, so the queued line is certain to be there.
TEST_F(ReportTest, WorkerThreadLinesWaitForTheTaskThread) {
  sgd = &session_;  // the task thread's session: a worker's line must not carry it
  std::thread worker([] { ReportErr(1039, "disk trouble on worker"); });
  worker.join();
  EXPECT_TRUE(console_.empty());
  EXPECT_EQ(gStats.lastErrorCode, 0);
  QVSDrainReports();
  EXPECT_EQ(console_,
            kReportTestStamp + " disk trouble on worker Error 1039 - File System Error \n");
  EXPECT_EQ(gStats.lastErrorCode, 1039);
  console_.clear();
  std::thread second([] { Report("queued"); });
  second.join();
  Report("own");  // the queued line comes first
  EXPECT_EQ(console_, kReportTestStamp + " queued\n" + kReportTestStamp +
                          " own Sess 3 User 'Bob'\n");
}

// Read through the charset source, so changing it between reports shows when the display charset
// is chosen and when it is fixed.
uint16_t gPostOfficeCharset = 0;

TEST_F(ReportTest, GatewayAndEventLogGetTheTextInThePostOfficesCharset) {
  const uint16_t savedSystem = gSysCharset;
  ZQInitTranslators();
  gSysCharset = 10000;  // the server's texts in Macintosh Roman
  ReportSetCharsetSource([] { return gPostOfficeCharset; });
  // e acute is 0x8E in Macintosh Roman and 0xE9 in Windows 1252 (iconv agrees).
  gPostOfficeCharset = 0;  // not known yet: shown as Windows 1252, chosen again next time
  Report("Caf\x8E");
  EXPECT_EQ(console_, kReportTestStamp + " Caf\x8E\n");  // the console is never translated
  EXPECT_EQ(zel_, kReportTestStamp + " Caf\xE9\n");
  gPostOfficeCharset = 10000;  // known now: its best display set is Windows 1252
  zel_.clear();
  Report("Caf\x8E");
  EXPECT_EQ(zel_, kReportTestStamp + " Caf\xE9\n");
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(SyslogText(events[1]), kReportTestStamp + " Caf\xE9");
  gPostOfficeCharset = 20005;  // the choice is kept for the life of the process
  zel_.clear();
  Report("Caf\x8E");
  EXPECT_EQ(zel_, kReportTestStamp + " Caf\xE9\n");
  ReportSetCharsetSource(nullptr);
  ZQDestroyTranslators();
  gSysCharset = savedSystem;
  (void)gAppResFile.IByInstance(nullptr);
}

// The name is a two-digit year, the month, a two-digit day only when daily is set, then the
// suffix: 5 January 2001 without a suffix gives 01Jan05.TXT. An unsigned 32-bit count of seconds
// from 1904 lasts until February 2040, so sample dates must lie before that.
TEST(ReportFiles, DatedFileNames) {
  struct Row {
    uint32_t time;
    int16_t daily;
    const char* suffix;
    const char* name;
  };
  const Row rows[] = {
      {uint32_t(ZQSecondsFrom1904(2026, 12, 14, 10, 0, 0)), 1, "S", "26Dec14S.TXT"},
      {uint32_t(ZQSecondsFrom1904(2026, 12, 14, 10, 0, 0)), 0, "S", "26DecS.TXT"},
      {uint32_t(ZQSecondsFrom1904(2001, 1, 5, 0, 0, 0)), 1, "", "01Jan05.TXT"},
      {uint32_t(ZQSecondsFrom1904(1999, 7, 31, 23, 59, 59)), 0, "Log", "99JulLog.TXT"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    Str255 suffix;
    CtoPstrcpy(suffix, rows[i].suffix);
    Str255 out;
    GetTodayStr(rows[i].time, out, rows[i].daily, suffix);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 1, out[0]), rows[i].name);
  }
}

// The argument of InitLog works inverted: 0 sets Logging to 1, and 1 sets it to 0. NewLog must
// leave either value alone.
TEST(ReportFiles, LogSettingIsKeptOverNewLog) {
  EXPECT_EQ(InitLog(0), 0);
  EXPECT_EQ(Logging, 1);
  NewLog();
  EXPECT_EQ(Logging, 1);
  EXPECT_EQ(InitLog(1), 0);
  NewLog();
  EXPECT_EQ(Logging, 0);
  CloseLog();  // no log file is ever open
  EXPECT_EQ(LogFile, nullptr);
}

}  // namespace
