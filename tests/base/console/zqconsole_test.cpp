// The console without a window: printing into the model and to the view, commands, menu state and
// the frame's close.
#include "base/console/zqconsole.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "base/console/zqconsocket.h"
#include "base/format/zqconout.h"
#include "testfolder.h"
#include "printcapture.h"

namespace {

class RecordingView : public tConsoleView {
 public:
  void Written(const char* text, size_t length) override { written.append(text, length); }
  bool SetClipboard(const std::string& text) override {
    clipboard = text;
    return true;
  }
  void SetTitle(const std::string& t) override { title = t; }
  std::string written, clipboard, title;
};

std::vector<int32_t> gCommands;
int Command(int32_t id, int32_t, void*) {
  gCommands.push_back(id);
  return 5;
}

using printcapture::Capture;
using printcapture::gPrinted;

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZQConWindowVPrintf(format, args);
  va_end(args);
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQConSetView(&view_);
    gZQConsoleHooks = {Command, nullptr};
    gCommands.clear();
    gPrinted.clear();
    ZQConInit(0, 0, "title", 0);
  }
  void TearDown() override {
    ZQConExit();
    ZQConSetView(nullptr);
    gZQConsoleHooks = {};
    gPrintfHook = nullptr;
  }
  RecordingView view_;
};

TEST_F(Console, PrintingFillsTheModelAndTheView) {
  Print("one %d\n", 1);
  EXPECT_EQ(view_.written, "one 1\n");
  EXPECT_EQ(ZQConModel()->LineText(0), "one 1");
  // 300 characters or more: the warning follows in the window.
  const std::string longLine(320, 'x');
  Print("%s\n", longLine.c_str());
  EXPECT_EQ(view_.written.size(), 6u + 321u);
  const tConsoleModel& m = *ZQConModel();
  std::string shown;
  for (int32_t y = 1; y <= m.LastLine(); ++y) shown += m.LineText(y) + "|";
  EXPECT_NE(shown.find("ZQConsole: Previous line length (321) exceeded maximum length limit of 300 "
                       "characters."),
            std::string::npos)
      << shown;
}

TEST_F(Console, TitlesAreCutTo511) {
  EXPECT_EQ(view_.title, "title");
  ZQConUpdateTitle(std::string(600, 't').c_str());
  EXPECT_EQ(view_.title.size(), 511u);
  EXPECT_EQ(ZQConTitle().size(), 511u);
}

TEST_F(Console, CommandsOfTheWindowStayAndTheOthersReachTheServer) {
  Print("abc  \ndef\n");
  EXPECT_FALSE(ZQConMenuBar()->IsEnabled(kConCmdCopy));
  EXPECT_EQ(ZQConCommand(kConCmdSelectAll, 0), 1);
  EXPECT_TRUE(ZQConMenuBar()->IsEnabled(kConCmdCopy));
  EXPECT_TRUE(ZQConContextMenu()->IsEnabled(kConCmdCopy));
  EXPECT_EQ(ZQConCommand(kConCmdCopy, 0), 1);
  EXPECT_EQ(view_.clipboard, "abc\r\ndef\r\n");
  EXPECT_FALSE(ZQConMenuBar()->IsEnabled(kConCmdCopy));
  EXPECT_EQ(ZQConCommand(kConCmdMark, 0), 1);
  EXPECT_TRUE(ZQConModel()->MarkMode());
  EXPECT_EQ(ZQConCommand(kConCmdUseTray, 0), 1);
  EXPECT_TRUE(ZQConMenuBar()->Locate(kConCmdUseTray)->checked);
  EXPECT_TRUE(gCommands.empty());
  EXPECT_EQ(ZQConCommand(kConCmdAuditNow, 0), 5);
  EXPECT_EQ(ZQConCommand(kConCmdMinimize, 0), 5);
  EXPECT_EQ(ZQConCommand(0x10000 + kConCmdExit, 0), 5);  // the low word is the command
  EXPECT_EQ(gCommands, (std::vector<int32_t>{kConCmdAuditNow, kConCmdMinimize, kConCmdExit}));
}

TEST_F(Console, CloseOfTheFrameIsReported) {
  gPrintfHook = &Capture;
  ZQConCloseRequested();
  EXPECT_EQ(gPrinted,
            "Window close operation ignored.\nPlease use the menu to terminate this program.\n");
}

}  // namespace

namespace {

TEST_F(Console, TextIsShownInTheConsolesCharset) {
  EXPECT_EQ(ZQConGetCharset(), 1252);
  Print("caf\xe9\n");
  EXPECT_EQ(ZQConModel()->LineText(0), "caf\xe9");
  // A set without a translation from the system set shows the text as it is.
  ZQConSetCharset(0x7FFF);
  Print("caf\xe9\n");
  EXPECT_EQ(ZQConModel()->LineText(1), "caf\xe9");
  ZQConSetCharset(1252);
}

}  // namespace

namespace {

int gHookCalls = 0;
void ScrollingHook() { ++gHookCalls; }

TEST_F(Console, TerminalFacilitiesAndScrollingHook) {
  Print("abcdef\nghi");
  EXPECT_EQ(wherex(), 4);
  EXPECT_EQ(wherey(), 2);
  gotoxy(3, 1);
  EXPECT_EQ(wherex(), 3);
  clreol();
  EXPECT_EQ(ZQConModel()->LineText(0), "ab");
  gotoxy(500, 5000);  // clamped to the ring
  EXPECT_EQ(ZQConModel()->Cursor().x, ZQConModel()->Geometry().ringWidth - 1);
  clrscr();
  EXPECT_EQ(ZQConModel()->LineText(1), "");
  EXPECT_EQ(wherex(), 1);
  gHookCalls = 0;
  ZQConSetScrolling(0, ScrollingHook);
  EXPECT_EQ(ZQConGetScrolling(), 0);
  ZQConSetAutoTracking(true);
  EXPECT_EQ(ZQConGetScrolling(), 1);
  EXPECT_EQ(gHookCalls, 2);
  ZQConSetScrolling(1, nullptr);
}

}  // namespace

namespace {

class DismissingView : public tConsoleView {
 public:
  void Written(const char*, size_t) override {}
  void DismissModal() override { ++dismissed; }
  int dismissed = 0;
};

int gIdleCalls = 0;
void CountIdle() { ++gIdleCalls; }
uint32_t gTicks = 0;

TEST(ConsoleModalIdle, BoxesLeftOpenAMinuteAreDismissed) {
  DismissingView view;
  ZQConSetView(&view);
  gZQConsoleHooks = {nullptr, CountIdle};
  gZQConTicks = [] { return gTicks; };
  gTicks = 1000;
  ZQConInit(0, 0, "t", 0);
  ZQConIdle();  // a completed pump at tick 1000
  gIdleCalls = 0;
  struct Row {
    uint32_t now;
    int inAssert;
    int dismissed;
    int idleCalls;
  } rows[] = {
      {2000, 0, 0, 1},
      {4600, 0, 0, 2},   // exactly 3600 ticks: not yet
      {4601, 0, 1, 3},   // dismissed; the start is now
      {8000, 0, 1, 4},
      {9000, 1, 1, 4},   // a crash report is shown: nothing dismissed, no idle call
      {20000, 0, 2, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.now);
    gInsideAssert = r.inAssert;
    ZQConModalIdle(r.now);
    EXPECT_EQ(view.dismissed, r.dismissed);
    EXPECT_EQ(gIdleCalls, r.idleCalls);
  }
  gInsideAssert = 0;
  ZQConExit();
  ZQConSetView(nullptr);
  gZQConsoleHooks = {};
  gZQConTicks = nullptr;
}

// A view whose queue holds a number of window events; the pump takes at most what it is offered.
class QueueView : public tConsoleView {
 public:
  void Written(const char*, size_t) override {}
  int Pump(int maxMessages, bool wait) override {
    if (wait) ++waits;
    const int n = std::min(maxMessages, queued);
    queued -= n;
    return n;
  }
  int queued = 0;
  int waits = 0;
};

// One idle pass handles 16 messages at most, wake-ups and window events together; the rest wait
// for the next pass. A friendly pump waits only when it handled nothing.
TEST(ConsolePump, SixteenMessagesPerIdlePass) {
  QueueView view;
  ZQConSetView(&view);
  gIdleCalls = 0;
  gZQConsoleHooks = {nullptr, CountIdle};
  ZQConInit(0, 0, "t", 0);
  for (int i = 0; i < 12; ++i) ZQConPostWakeUp();
  view.queued = 8;
  ZQConIdle();
  EXPECT_EQ(gIdleCalls, 12);
  EXPECT_EQ(view.queued, 4);
  EXPECT_EQ(gZQConMsgsHandled, 16);
  ZQConPump();  // nested pumps of the same pass share the limit
  EXPECT_EQ(view.queued, 4);
  ZQConIdle();
  EXPECT_EQ(view.queued, 0);
  ZQConFriendly(1);
  ZQConIdle();
  EXPECT_EQ(view.waits, 1);
  ZQConPostWakeUp();
  ZQConIdle();
  EXPECT_EQ(view.waits, 1);
  ZQConFriendly(0);
  ZQConExit();
  ZQConSetView(nullptr);
  gZQConsoleHooks = {};
}

// The output file: the lines that leave the full ring of 1000 and, at the end, the lines still
// held, each without trailing blanks and with CR LF.
std::string ExpectedLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

void PrintLines(int count) {
  for (int i = 0; i < count; ++i) Print("line %d   \n", i);
}

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override { ZQConSetView(&view_); }
  void TearDown() override {
    ZQConSetOutputFile(nullptr);
    gZQConOutputFileStep = nullptr;
    ZQConSetView(nullptr);
    gPrintfHook = nullptr;
  }
  RecordingView view_;
  TestFolder folder_;
};

TEST_F(OutputFile, HoldsEveryLineThatLeftTheRingAndTheRest) {
  ZQConSetOutputFile(folder_.File("console.txt").c_str());
  ZQConInit(0, 0, "t", 0);
  PrintLines(1003);
  EXPECT_EQ(folder_.Read("console.txt"), ExpectedLines(4));  // four lines left the ring
  ZQConExit();
  EXPECT_EQ(folder_.Read("console.txt"), ExpectedLines(1003));
  struct stat st{};
  ASSERT_EQ(stat(folder_.File("console.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file left by an earlier run with wider rights is made private again when it is created anew.
TEST_F(OutputFile, AnOlderFileBecomesPrivate) {
  const std::string path = folder_.File("console.txt");
  {
    std::ofstream old(path);
    old << "old text\n";
  }
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ZQConSetOutputFile(path.c_str());
  ZQConInit(0, 0, "t", 0);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ZQConExit();
  EXPECT_EQ(folder_.Read("console.txt"), "");
  // Anything but a plain file named as the output (here a pipe) keeps its own rights.
  const std::string pipe = folder_.File("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  ASSERT_EQ(chmod(pipe.c_str(), 0644), 0);
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ZQConSetOutputFile(pipe.c_str());
  ZQConInit(0, 0, "t", 0);
  ASSERT_EQ(stat(pipe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ZQConExit();
  close(reader);
}

TEST_F(OutputFile, AFileThatCannotBeMadeIsDropped) {
  gPrintfHook = &Capture;
  gPrinted.clear();
  ZQConSetOutputFile(folder_.File("no/such/folder.txt").c_str());
  ZQConInit(0, 0, "t", 0);
  EXPECT_EQ(ZQConOutputFile(), "");
  EXPECT_NE(gPrinted.find("OpenFile returned error code 2.  Output file will not be used."),
            std::string::npos)
      << gPrinted;
  ZQConExit();
}

// A process killed at any step of the output file leaves whole lines only: the file holds
// exactly the lines written before that step.
int gKillAt = -1;
TEST_F(OutputFile, AKillAtAnyStepLeavesWholeLines) {
  const int lines = 1003;
  // Steps: 0 creation, 1 to 1003 the lines, 1004 the closing.
  for (int step : {0, 1, 2, 3, 4, 5, 6, 400, 1002, 1003, 1004, -1}) {
    SCOPED_TRACE(step);
    const std::string path = folder_.File("out" + std::to_string(step) + ".txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gKillAt = step;
      gZQConOutputFileStep = [](int s) {
        if (s == gKillAt) raise(SIGKILL);
      };
      ZQConSetOutputFile(path.c_str());
      ZQConInit(0, 0, "t", 0);
      PrintLines(lines);
      ZQConExit();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (step == 0) {
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_FALSE(std::filesystem::exists(path));
    } else if (step > 0) {
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(text.str(), ExpectedLines(std::min(step - 1, lines)));
    } else {
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(text.str(), ExpectedLines(lines));
    }
  }
}

// Scroll Lock at start: on turns automatic scrolling off (the scrolling hook is called) and
// prints the note; off, or no keyboard to ask, leaves it on without a note.
bool gScrollLock = false;
TEST(ConsoleStart, ScrollLockAtStart) {
  struct Row {
    bool hook;
    bool lock;
    bool tracking;
  } rows[] = {{true, true, false}, {true, false, true}, {false, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lock);
    RecordingView view;
    ZQConSetView(&view);
    gPrinted.clear();
    gPrintfHook = &Capture;
    gScrollLock = r.lock;
    gZQConScrollLockOn = r.hook ? +[] { return gScrollLock; } : nullptr;
    gHookCalls = 0;
    ZQConSetScrolling(1, ScrollingHook);
    ZQConInit(0, 0, "t", 0);
    EXPECT_EQ(ZQConGetScrolling(), r.tracking ? 1 : 0);
    EXPECT_GE(gHookCalls, 2);
    EXPECT_EQ(gPrinted.find("Note: Scroll Lock is currently ON.  Automatic console scrolling "
                            "disabled.\n") != std::string::npos,
              r.lock);
    ZQConExit();
    ZQConSetScrolling(1, nullptr);
    gZQConScrollLockOn = nullptr;
    gPrintfHook = nullptr;
    ZQConSetView(nullptr);
  }
}

uint32_t gPumpNow = 0;
uint32_t PumpClock() { return gPumpNow; }

// On the installed millisecond count, the headless pump looks at the command socket once a
// millisecond: a connection waiting is seen at the first look of each millisecond, and not again
// within it.
TEST_F(Console, ThePumpLooksAtTheCommandSocketOnceAMillisecondOfItsClock) {
  TestFolder folder;
  ASSERT_TRUE(ZQConOpenCommandSocket(folder.File("run")));
  ZQConSetPumpClock(PumpClock);
  gPumpNow = 5;
  EXPECT_FALSE(ZQConPumpWanted());  // looked: nothing there
  const int client = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, ZQConCommandSocketPath().c_str());
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(ZQConPumpWanted());  // the same millisecond: not looked at again
  gPumpNow = 6;
  EXPECT_TRUE(ZQConPumpWanted());  // the next one: the connection is seen
  EXPECT_FALSE(ZQConPumpWanted());
  gPumpNow = 7;
  EXPECT_TRUE(ZQConPumpWanted());
  ZQConSetPumpClock(nullptr);
  ZQConCloseCommandSocket();
  close(client);
}

}  // namespace
