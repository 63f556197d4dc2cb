/*
 * Tests the statistics files from configuration to the bytes on disk. Start sets up the core
 * source from a form, while a service goes through StatsFileConfig and StatsFileOpenCreate;
 * FindSSR finds either, with null for the core. Logged lines gather in the buffers of a CAsyncLog,
 * SysStatsHelper passes write them out and roll files over at midnight, and CloseAllStatsFiles
 * writes what is left, so tests call it before reading a file back. The clock is
 * statstest::gClock, which makes dates in names and lines predictable.
 */
#include "postoffice/stats/statsfiles.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zqfile/file/zqfork.h"
#include "seams/extensions/extensionseam.h"
#include "seams/transport/transportseam.h"
#include "statstest.h"

namespace {

using statstest::At;
using statstest::Fields;
using statstest::Lines;
using StatsFiles = statstest::StatsTest;

TEST_F(StatsFiles, FileNamesByPeriodAndService) {
  struct Row {
    int16_t period;
    tStatsService type;
    const char* name;
  };
  const Row rows[] = {
      {1, 0, "20050113.TXT"}, {1, 1, "20050113I.TXT"}, {1, 2, "20050113V.TXT"},
      {1, 3, "20050113E.TXT"}, {2, 0, "200501.TXT"},   {2, 1, "200501I.TXT"},
      {7, 3, "200501E.TXT"},  // any period but 1 is monthly
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The longest name here, such as 20050113I.TXT, takes 13 characters and the closing zero.
    char name[16];
    StatsFileName(statstest::gClock, row.period, row.type, name);
    EXPECT_STREQ(name, row.name);
  }
}

TEST_F(StatsFiles, CoreAndServiceFilesAreMadeInTheFolder) {
  for (int16_t period : {1, 2}) {
    SCOPED_TRACE(period);
    // Each period starts from a reset state, so the core and service sources of the round before
    // do not carry over.
    StatsResetForTests();
    Start(Form(period, 2));
    // A service writing into the core folder.
    ASSERT_EQ(StatsFileConfig(P("Internet"), 1, kStatsModeCoreFolder, period, nullptr), 0);
    ASSERT_EQ(StatsFileOpenCreate(P("Internet")), 0);
    SysStatsHelper();
    StatsFileWriteLine(P("Internet"), "service line");
    CloseAllStatsFiles();
    const std::string core = period == 1 ? "20050113.TXT" : "200501.TXT";
    const std::string service = period == 1 ? "20050113I.TXT" : "200501I.TXT";
    EXPECT_TRUE(folder_.Exists(core));
    EXPECT_EQ(File(service), "service line\r\n");  // services get no format line
  }
  // Modes 2005 and 2008 keep no file; a service's own empty folder opens nothing.
  for (int32_t mode : {kStatsModeNoFile, kStatsModeNoFile2, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(StatsFileConfig(P("Voice"), 2, mode, 1, nullptr), 0);
    // Opening returns 0 even where no file is wanted, so only the null log tells that none was
    // opened.
    ASSERT_EQ(StatsFileOpenCreate(P("Voice")), 0);
    SysStatsHelper();
    EXPECT_EQ(FindSSR(P("Voice"))->log, nullptr);
  }
  EXPECT_FALSE(folder_.Exists("20050113V.TXT"));
  // A name that was never configured gives 1081. Service type 4 lies beyond the types 0 to 3 used
  // for file names here and is refused with 1019 at configuration.
  EXPECT_EQ(StatsFileOpenCreate(P("Nobody")), 1081);
  EXPECT_EQ(StatsFileConfig(P("Other"), 4, 0, 1, nullptr), 1019);
}

TEST_F(StatsFiles, TheFirstLineIsTheFormatLine) {
  struct Row {
    int16_t format;
    int16_t period;
    const char* delimiter;  // the form's delimiter
    const char* expected;
  };
  // The form's format 1 is reported as Format=7 and its 2 as Format=8. Delimiter shows the
  // character code, 9 for TAB and 59 for a semicolon. The two formats also order the leading
  // fields differently: 7 puts the event and server before the date, 8 begins with the date.
  const Row rows[] = {
      // Format 8 forces fixed dates, the address and group fields, and a TAB.
      {2, 1, ",",
       "20050113\t120000\t0\tStatsFormat\tServer\t\t\t"
       "Format=8\tDelimiter=9\tDates=Fixed\tPeriod=Daily\tIP=Y\tOU=Y"},
      {2, 2, "",
       "20050113\t120000\t0\tStatsFormat\tServer\t\t\t"
       "Format=8\tDelimiter=9\tDates=Fixed\tPeriod=Monthly\tIP=Y\tOU=Y"},
      // Format 7 keeps its own delimiter and switches.
      {1, 1, ";",
       "StatsFormat;Server;20050113;120000;"
       "Format=7;Delimiter=59;Dates=Fixed;Period=Daily;IP=N;OU=N"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    StatsResetForTests();
    // Files are appended to, so one left by an earlier row would add its lines and break the count
    // of one.
    std::remove(folder_.File("20050113.TXT").c_str());
    std::remove(folder_.File("200501.TXT").c_str());
    tStatsBillControl form = Form(row.period, row.format);
    CtoPstrcpy(form.delimiter, row.delimiter);
    // Needed for the format 7 row, which takes Dates=Fixed from the form; format 8 would force it
    // anyway.
    form.fixedDates = 1;
    Start(form);
    CloseAllStatsFiles();
    bool crlf = false;
    const std::vector<std::string> lines =
        Lines(File(row.period == 1 ? "20050113.TXT" : "200501.TXT"), &crlf);
    EXPECT_TRUE(crlf);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], row.expected);
  }
}

TEST_F(StatsFiles, EveryLineEndsWithCRLFAndCommasBecomeTheDelimiter) {
  Start(Form(1, 2));
  StatsLog(8, "to %s,%s", "alice", "bob");
  StatsLog(10, "%s", "two\nlines");  // a line end inside a message is stored as CR LF too
  CloseAllStatsFiles();
  const std::string bytes = File("20050113.TXT");
  bool crlf = false;
  const std::vector<std::string> lines = Lines(bytes, &crlf);
  EXPECT_TRUE(crlf);
  // Three log calls, counting the format line written at the start, make four lines because the
  // embedded line end splits the last message in two.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "20050113\t120000\t0\tMsgCreate\tServer\t\t\tto alice\tbob");
  EXPECT_EQ(lines[2], "20050113\t120000\t0\tMsgDelete\tServer\t\t\ttwo");
  EXPECT_EQ(lines[3], "lines");
}

TEST_F(StatsFiles, ALineAfterMidnightLandsInTheNewDaysFile) {
  statstest::gClock = At(2005, 1, 13, 23, 59, 58);
  Start(Form(1, 2));
  StatsLog(8, "before");
  SysStatsHelper();  // the first pass computes the next midnight
  statstest::gClock = At(2005, 1, 14, 0, 0, 5);
  // The line is buffered while the old day's file is still the current one, yet it must go by its
  // own time, 000005 on the 14th, and not by the file open at that moment.
  StatsLog(8, "after");  // logged before the pass has rolled the files over
  gProductTextProc = [] { return "Orvanta Selvo 8.0 (Build 231)"; };
  // Cleared so that the product text found below can only come from the pass that crosses
  // midnight.
  filetest::gPrinted.clear();
  SysStatsHelper();
  gProductTextProc = nullptr;
  bool productReported = false;
  for (const std::string& line : filetest::gPrinted) {
    if (line.find("] Orvanta Selvo 8.0 (Build 231)") != std::string::npos) productReported = true;
  }
  EXPECT_TRUE(productReported);
  StatsLog(8, "later");
  CloseAllStatsFiles();
  bool crlf = false;
  const std::vector<std::string> old = Lines(File("20050113.TXT"), &crlf);
  ASSERT_EQ(old.size(), 2u);
  EXPECT_NE(old[1].find("before"), std::string::npos);
  const std::vector<std::string> fresh = Lines(File("20050114.TXT"), &crlf);
  // The format line leads the new file although "after" was logged before that file was begun.
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_NE(fresh[0].find("StatsFormat"), std::string::npos);
  EXPECT_EQ(fresh[1].rfind("20050114\t000005\t", 0), 0u) << fresh[1];
  EXPECT_NE(fresh[1].find("after"), std::string::npos);
  EXPECT_NE(fresh[2].find("later"), std::string::npos);
}

TEST_F(StatsFiles, FiveThousandBytesSwapAfter4096AndReachTheDiskAtTheNextPass) {
  Start(Form(1, 2));
  CAsyncLog* log = FindSSR(nullptr)->log;
  ASSERT_NE(log, nullptr);
  // The format line is already buffered at this point, so the byte totals have to start from its
  // length and not from 0.
  const uint32_t formatBytes = log->FillCount();
  const std::string text(98, 'x');  // 100 bytes with CR LF
  uint32_t logged = formatBytes;
  bool swapped = false;
  int swappedAfter = 0;
  for (int i = 0; logged < 5000; ++i) {
    StatsFileWriteLine(nullptr, text.c_str());
    logged += 100;
    // A waiting count other than 0 means the filled buffer was handed over for writing and lines
    // now go to the other one.
    if (!swapped && log->WaitingCount() != 0) {
      swapped = true;
      swappedAfter = int(logged);
    }
  }
  ASSERT_TRUE(swapped);
  EXPECT_GT(swappedAfter, 4096);
  EXPECT_LE(swappedAfter, 4096 + 100);  // the line that passed 4096 bytes
  // The handed-over buffer holds everything logged so far, the format line included.
  EXPECT_EQ(log->WaitingCount(), uint32_t(swappedAfter));
  // Logging stops between 5000 and 5099 bytes, so at most 1002 bytes follow the swap, too few to
  // cause a second one.
  EXPECT_EQ(log->FillCount(), logged - uint32_t(swappedAfter));
  EXPECT_EQ(File("20050113.TXT").size(), 0u);  // nothing written before the pass
  EXPECT_EQ(SysStatsHelper(), 1);
  // A normal pass writes only the waiting buffer; the partly filled one stays in memory.
  EXPECT_EQ(File("20050113.TXT").size(), size_t(swappedAfter));
  EXPECT_EQ(log->WaitingCount(), 0u);
  // A flush request writes the rest.
  StatsFileFlush(nullptr);
  SysStatsHelper();
  EXPECT_EQ(File("20050113.TXT").size(), size_t(logged));
}

TEST_F(StatsFiles, ALineWithoutRoomWhileTheOtherBufferWaitsIsLost) {
  Start(Form(1, 2));
  CAsyncLog* log = FindSSR(nullptr)->log;
  ASSERT_NE(log, nullptr);
  // Each line takes 1000 bytes with its CR LF. Forty of them run without a helper pass in between,
  // so nothing empties the waiting buffer and both fill up.
  const std::string text(998, 'y');
  int buffered = 0;
  int dropped = 0;
  for (int i = 0; i < 40; ++i) {
    // BufferLine tells by its result whether it took the line, and the two tallies are checked
    // against the lost count and the file.
    if (log->BufferLine(text.c_str(), uint32_t(text.size()), statstest::gClock)) {
      ++buffered;
    } else {
      ++dropped;
    }
  }
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(log->LostCount(), uint32_t(dropped));  // lines kept for a later swap are not lost
  // This attempt comes after the LostCount check, so it cannot disturb the equality with dropped.
  const std::string tooLong(CAsyncLog::kCapacity, 'z');
  EXPECT_EQ(log->BufferLine(tooLong.c_str(), uint32_t(tooLong.size()), statstest::gClock), 0);
  // Has to be set before closing, since the lost lines are reported during the close as a debug
  // message.
  gStatsDebug = 1;
  CloseAllStatsFiles();
  bool reported = false;
  for (const std::string& line : filetest::gPrinted) {
    if (line.find("Debug: Core server stats log lost") != std::string::npos) reported = true;
  }
  EXPECT_TRUE(reported);
  bool crlf = false;
  // Every line that BufferLine accepted reaches the file, plus the format line.
  EXPECT_EQ(Lines(File("20050113.TXT"), &crlf).size(), size_t(buffered) + 1);
}

TEST_F(StatsFiles, AFolderThatIsNoNativeFolderDisablesTheSource) {
  struct Row {
    std::string folder;
    bool service;
    const char* report;
  };
  const std::vector<Row> rows = {
      {"T:\\", false, "Server stats disabled (invalid folder path)."},  // Windows form
      {"C:\\tmp", false, "Server stats disabled (invalid folder path)."},
      {"relative/stats", false, "Server stats disabled (invalid folder path)."},
      {folder_.path() + "/missing", false, "Server stats disabled (invalid folder path)."},
      {"T:\\", true, "IS stats disabled for 'Web' (invalid folder path)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    StatsResetForTests();
    // Several rows expect the same text, so a report left from the row before would hide a missing
    // one.
    filetest::gPrinted.clear();
    if (row.service) {
      Str255 folder;
      CtoPstrcpy(folder, row.folder.c_str());
      ASSERT_EQ(StatsFileConfig(P("Web"), 1, 0, 1, folder), 0);
      ASSERT_EQ(StatsFileOpenCreate(P("Web")), 0);
      SysStatsHelper();
      // Configuring and opening both return 0 for a bad folder. The failure shows only in the
      // printed report and in the log that stays null.
      EXPECT_EQ(FindSSR(P("Web"))->log, nullptr);
    } else {
      Start(Form(1, 2, row.folder));
      EXPECT_EQ(FindSSR(nullptr)->log, nullptr);
    }
    bool reported = false;
    for (const std::string& line : filetest::gPrinted) {
      if (line.find(row.report) != std::string::npos) reported = true;
    }
    EXPECT_TRUE(reported);
  }
  // None of the bad folders makes the source fall back to the fixture's own folder.
  EXPECT_FALSE(folder_.Exists("20050113.TXT"));
}

TEST_F(StatsFiles, FilesArePrivateTextFilesOfTheTextEditor) {
  Start(Form(1, 2));
  CloseAllStatsFiles();
  struct stat st {};
  ASSERT_EQ(stat(folder_.File("20050113.TXT").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  uint32_t type = 0;
  uint32_t creator = 0;
  ASSERT_EQ(ReadAFPInfo("T:\\20050113.TXT", &type, &creator), 0);
  EXPECT_EQ(type, 0x54455854u);     // 'TEXT'
  EXPECT_EQ(creator, 0x74747874u);  // 'ttxt'
}

TEST_F(StatsFiles, AnEarlierRunsCutLineIsEndedBeforeTheNextLine) {
  folder_.Write("20050113.TXT", "20050113\t115959\t0\tMsgCr");  // killed mid-write
  Start(Form(1, 2));
  CloseAllStatsFiles();
  bool crlf = false;
  const std::vector<std::string> lines = Lines(File("20050113.TXT"), &crlf);
  EXPECT_TRUE(crlf);
  // Had the cut line not been ended first, the format line would have been joined to it and the
  // file would hold one line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "20050113\t115959\t0\tMsgCr");
  EXPECT_EQ(lines[1].rfind("20050113\t120000\t0\tStatsFormat", 0), 0u);
}

// The event procedure is a plain function without a context argument, so the offers are collected
// in a global that the test clears first.
std::vector<std::string> gOffered;
void TakeOffer(int32_t code, const char* line, uint32_t length, uint32_t time) {
  // The line is taken by its length and need not end in a zero.
  gOffered.push_back(std::to_string(code) + "|" + std::string(line, length) + "|" +
                     std::to_string(time));
}

TEST_F(StatsFiles, EveryEventLineIsOfferedToTheExtensions) {
  gOffered.clear();
  // Installed before Start so that the format line, event 1029, is offered too.
  ExtensionsSetStatsEventProc(TakeOffer);
  Start(Form(1, 2));
  StatsLog(26, "lookup");
  ExtensionsSetStatsEventProc(nullptr);
  StatsLog(26, "not offered");
  const std::string when = std::to_string(statstest::gClock);
  ASSERT_EQ(gOffered.size(), 2u);
  EXPECT_EQ(gOffered[0].rfind("1029|20050113\t120000\t0\tStatsFormat", 0), 0u);
  EXPECT_EQ(gOffered[1], "26|20050113\t120000\t0\tDirectory\tServer\t\t\tlookup|" + when);
}

TEST_F(StatsFiles, LoginLinesTellTheConnection) {
  tStatsBillControl form = Form(1, 2);
  form.events[0] = 1;
  Start(form);
  tSessionRec session;
  session.sessNum = 4;
  session.state = 3;  // not logged in yet
  session.lineKind = 2;
  session.portType = 8;
  session.clientKind = 14;  // HTTP
  strcpy(session.address, "192.0.2.7");
  CtoPstrcpy(session.userID, "carol");
  session.qvpLink = 77;
  // The procedure answers differently for any link but 77, so the address in the login line also
  // proves which link was passed.
  TransportSetAddressTextProc([](uint32_t link, char* out) {
    strcpy(out, link == 77 ? "198.51.100.9" : "wrong link");
  });
  // sgd points to a local variable and must be null again before the test returns.
  sgd = &session;
  StatsLogin(1035);
  // The login state decides the event: the same call gives LoginFail while the state is 3 and
  // Login from here on.
  session.state = kSessLoggedIn;
  session.clientKind = 3;
  session.lineKind = 0;
  session.portType = 16;
  session.rateIndex = 4;
  StatsLogin(0);
  sgd = nullptr;
  TransportSetAddressTextProc(nullptr);
  CloseAllStatsFiles();
  bool crlf = false;
  const std::vector<std::string> lines = Lines(File("20050113.TXT"), &crlf);
  ASSERT_EQ(lines.size(), 3u);
  // date, time, session, event, user, address, group, then category, kind, line, speed, rate
  // index, port, address.
  const std::vector<std::string> fail = Fields(lines[1], '\t');
  // The failure code 1035 stands in the place where a successful login shows its speed. The
  // address is the session's own, although a link is set.
  const std::vector<std::string> failExpected = {
      "20050113", "120000", "4", "LoginFail", "carol", "192.0.2.7", "", "Internet",
      "HTTP", "LAN", "1035", "0", "TCP/IP", "192.0.2.7"};
  EXPECT_EQ(fail, failExpected);
  const std::vector<std::string> login = Fields(lines[2], '\t');
  // Rate index 4 appears twice, as the speed 9600 and as the index itself.
  const std::vector<std::string> loginExpected = {
      "20050113", "120000", "4", "Login", "carol", "198.51.100.9", "", "GUI", "Windows",
      "Serial", "9600", "4", "TAPI", "198.51.100.9"};  // the link's address
  EXPECT_EQ(login, loginExpected);
  // The failed attempt is not counted as a login.
  EXPECT_EQ(gStats.logins, 1u);
  EXPECT_EQ(gStats.lastEventCode, 1001);
  EXPECT_EQ(gStats.activityKind, 1);
}

// The name a failed login gave is outside text: a delimiter or a line end in it neither splits
// the line's fields nor starts a line of its own.
TEST_F(StatsFiles, AFailedLoginsNameStaysInItsField) {
  tStatsBillControl form = Form(1, 2);
  form.events[0] = 1;
  Start(form);
  tSessionRec session;
  session.sessNum = 4;
  session.state = 3;
  session.lineKind = 2;
  session.portType = 8;
  session.clientKind = 14;
  strcpy(session.address, "192.0.2.7");
  CtoPstrcpy(session.userID, "ca\trol\r\nX\x1b");
  sgd = &session;
  StatsLogin(1035);
  sgd = nullptr;
  CloseAllStatsFiles();
  bool crlf = false;
  const std::vector<std::string> lines = Lines(File("20050113.TXT"), &crlf);
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<std::string> fail = Fields(lines[1], '\t');
  ASSERT_EQ(fail.size(), 14u);
  // Each control character turns into a backslash, an x and two lower-case hex digits: TAB becomes
  // \x09, CR \x0d, LF \x0a and escape \x1b.
  EXPECT_EQ(fail[4], "ca\\x09rol\\x0d\\x0aX\\x1b");
}

TEST_F(StatsFiles, MonitorFieldsFollowTheEvents) {
  struct Row {
    int32_t code;
    const char* name;  // null: from the session
    int16_t activityKind;
    int16_t lastCode;
    const char* lastName;
  };
  // The rows build on each other because gStats is not reset between them: event 8 keeps the kind
  // 1 set by 1001, and events 19 and 1023 keep the 5 set by 38.
  const Row rows[] = {
      {1001, nullptr, 1, 1001, "[9]"},  // before login: the session number
      {8, "dave", 1, 8, "dave"},
      {1002, nullptr, 2, 1002, "[9]"},
      {38, nullptr, 5, 38, "[9]"},
      {19, nullptr, 5, 0, ""},  // a code without monitor name clears the last event
      {1023, nullptr, 5, 0, ""},
  };
  tSessionRec session;
  session.sessNum = 9;
  sgd = &session;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    MonitorLog(row.code, row.name != nullptr ? P(row.name) : nullptr);
    EXPECT_EQ(gStats.activityKind, row.activityKind);
    EXPECT_EQ(gStats.lastEventCode, row.lastCode);
    // The name is a Pascal string, with its length in byte 0 and the text from byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gStats.lastEventName) + 1,
                          gStats.lastEventName[0]),
              row.lastName);
  }
  sgd = nullptr;
}

}  // namespace
