#include "server/base/serverseams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include <fcntl.h>
#include <signal.h>

#include "zqfile/file/cffile.h"
#include "base/console/zqconsocket.h"
#include "base/console/zqconsole.h"
#include "base/format/zqconout.h"
#include "base/format/zqconout_testing.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "task/crash/zqexcept.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqappl.h"
#include "base/text/zqstring.h"
#include "pstrings.h"
#include "task/zqtask.h"
#include "testfolder.h"
#include "transport/link/qvpevents.h"

namespace {

std::vector<std::string> gEvents;

class ServerSeams : public ::testing::Test {
 protected:
  void SetUp() override {
    gEvents.clear();
    gServerHooks = {};
    gServerSettings = {{0}, 0, 0};
    ZQConResetForTests();
  }
  void TearDown() override {
    gServerHooks = {};
    ZQTaskSetReporter(nullptr);
    ZQSetApplServices({nullptr, nullptr, nullptr});
    ZQConResetForTests();
  }
};

// Runs the server's main task under the kernel with the given tasks.
int RunServerTasks(int (*start)()) {
  gServerHooks.startTasks = start;
  return ZQTaskMain(0, reinterpret_cast<void**>(&sgd), 0, ServerMainTask, nullptr);
}

int IdlingTask(uint32_t) {
  gEvents.push_back("A1");
  ZQAppIdle();
  gEvents.push_back("A2");
  return 0;
}
int FileWaitingTask(uint32_t) {
  gEvents.push_back("A1");
  FileIOCallBack(0);
  gEvents.push_back("A2");
  return 0;
}
int OtherTask(uint32_t) {
  gEvents.push_back("B");
  return 0;
}

// ZQAppIdle and the file idle callback put the running task behind the other ready tasks; the
// main task returns 0 once every task has ended and leaves the file callback installed.
TEST_F(ServerSeams, IdleCallsLetTheOtherTasksRun) {
  for (auto first : {IdlingTask, FileWaitingTask}) {
    gEvents.clear();
    static tZQTaskProc gFirst;
    gFirst = first;
    EXPECT_EQ(RunServerTasks([] {
                const bool made = ZQTaskCreate(65536, gFirst, nullptr, 0) != 0 &&
                                  ZQTaskCreate(65536, OtherTask, nullptr, 0) != 0;
                return made ? 0 : 1002;
              }),
              0);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"A1", "B", "A2"}));
    EXPECT_EQ(CFile::GlobalAsyncFunc, &FileIOCallBack);
  }
  // Outside tasks both return at once.
  ZQAppIdle();
  FileIOCallBack(0);
}

// A task creation that fails ends the main task with its error: the task made before it never
// runs, and the kernel answers the error.
TEST_F(ServerSeams, AFailedTaskCreationEndsTheMainTaskWithItsError) {
  gEvents.clear();
  EXPECT_EQ(RunServerTasks([] {
              (void)ZQTaskCreate(65536, OtherTask, nullptr, 0);
              return 1002;
            }),
            1002);
  EXPECT_TRUE(gEvents.empty());
}

// The file idle callback posts a timer message to the main window only when the setting is 2.
TEST_F(ServerSeams, FileIdlePostsATimerWhenTheSettingIsTwo) {
  static int posts;
  static void* postedTo;
  posts = 0;
  gServerHooks.postTimer = [](void* window) {
    ++posts;
    postedTo = window;
  };
  int window;
  ghMainWindow = &window;
  for (int16_t setting : {0, 1, 2, 3}) {
    gServerSettings.fileIdleTimer = setting;
    FileIOCallBack(7);
  }
  ghMainWindow = nullptr;
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(postedTo, &window);
}

// Installed at start as the kernel's reporter: the line (cut at 299) and the code reach the report
// routine; a non-zero code becomes the last error unless the flag is 1.
TEST_F(ServerSeams, ReporterHandsTheLineAndRemembersTheError) {
  static std::vector<std::pair<int, std::string>> reports;
  reports.clear();
  gServerHooks.report = [](int code, const char* line) { reports.emplace_back(code, line); };
  ServerInstallServices();
  EXPECT_EQ(ZQTaskGetReporter(), &ZQHandleReport);
  ZQTaskReport(4105, 0, "file %s", "a");
  EXPECT_EQ(ServerLastError(), 4105);
  ZQTaskReport(4111, 1, "not remembered");
  EXPECT_EQ(ServerLastError(), 4105);
  ZQTaskReport(0, 0, "%s", std::string(400, 'x').c_str());
  EXPECT_EQ(ServerLastError(), 4105);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], (std::pair<int, std::string>{4105, "file a"}));
  EXPECT_EQ(reports[1].first, 4111);
  EXPECT_EQ(reports[2].second, std::string(299, 'x'));
}

int RecordCommand(int16_t id, intptr_t value, const char* text) {
  gEvents.push_back(std::to_string(id) + "/" + std::to_string(value) + "/" +
                    (text != nullptr ? text : "(none)"));
  return 33;
}

// Command 70 keeps the console's font and writes the system profile; every other command goes
// to the handler as a 16-bit number with its value and no text, and ZQCommand always answers 1.
TEST_F(ServerSeams, CommandSeventyKeepsTheConsoleFont) {
  static int written;
  written = 0;
  gServerHooks.writeSystemProfile = [] { ++written; };
  gServerHooks.command = RecordCommand;
  Str255 face;
  CtoPstrcpy(face, "Courier New");
  EXPECT_EQ(ZQCommand(70, 0x1000C, face), 1);
  EXPECT_EQ(P(gServerSettings.consoleFont), "Courier New");
  EXPECT_EQ(gServerSettings.consoleFontSize, 12);
  EXPECT_EQ(written, 1);
  EXPECT_TRUE(gEvents.empty());
  EXPECT_EQ(ZQCommand(0x1000A, 5, face), 1);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"10/5/(none)"}));
}

// A copy-data command carries its text (cut at the record's end without a NUL); the sender
// means nothing here: the value is 0 or 1 for the texts "0" and "1" (a toggle set), else -1 (a
// toggle inverted).
TEST_F(ServerSeams, CopyDataHandsTheCommandAndItsText) {
  gServerHooks.command = RecordCommand;
  std::vector<char> record(260, '\0');
  const int16_t command = 10102;
  memcpy(record.data(), &command, 2);
  strcpy(record.data() + 4, "audit now");
  EXPECT_EQ(OnCopyData(77, 273, 260, record.data()), 33);
  memset(record.data() + 4, 'y', 256);  // no terminator within the record
  EXPECT_EQ(OnCopyData(78, 273, 260, record.data()), 33);
  EXPECT_EQ(OnCopyData(79, 274, 260, record.data()), -1);
  EXPECT_EQ(OnCopyData(79, 273, 259, record.data()), -1);
  memset(record.data() + 4, 0, 256);
  for (const char* text : {"0", "1", "01", ""}) {
    strcpy(record.data() + 4, text);
    EXPECT_EQ(OnCopyData(80, 273, 260, record.data()), 33);
  }
  EXPECT_EQ(gEvents, (std::vector<std::string>{"10102/-1/audit now",
                                               "10102/-1/" + std::string(256, 'y'), "10102/0/0",
                                               "10102/1/1", "10102/-1/01", "10102/-1/"}));
}

// The crash dump writes the server context; a real crash (detail set) takes the server down, a
// trace (detail 0) does not, and a dump inside a dump does nothing.
TEST_F(ServerSeams, ExceptCallbackDumpsAndMarksTheCrash) {
  static std::string dumped;
  static int commands;
  dumped.clear();
  commands = 0;
  ServerResetCrashForTests();
  gServerHooks.command = [](int16_t, intptr_t, const char*) {
    ++commands;
    return 0;
  };
  gServerContextDumpProc = [](void (*output)(const char*), int exception) {
    output(exception != 0 ? "exception context\n" : "context\n");
    // A fault report while the dump runs: nothing happens.
    ZQAppExceptCallback2(1, [](const char* text) { dumped += "nested:" + std::string(text); });
  };
  ZQAppExceptCallback2(0, [](const char* text) { dumped += text; });
  EXPECT_FALSE(ServerCrashed());
  EXPECT_EQ(ServerException, 0);
  EXPECT_NE(dumped.find("context\n"), std::string::npos);
  sgd = reinterpret_cast<tSessionRec*>(&dumped);
  ZQAppExceptCallback2(1, [](const char* text) { dumped += text; });
  EXPECT_TRUE(ServerCrashed());
  EXPECT_EQ(ServerException, 1);
  EXPECT_EQ(sgd, nullptr);
  EXPECT_NE(dumped.find("exception context\n"), std::string::npos);
  // Outside a task there is no task to leave: the routine returns and the process would end.
  EXPECT_EQ(ServerCrashedTask(), 0u);
  ServerLeaveFaultedTask(11);
  EXPECT_EQ(ServerCrashSignal(), 11);
  // Nothing is shut down from the faulting frame; a later fault's report adds nothing.
  const std::string before = dumped;
  ZQAppExceptCallback2(1, [](const char* text) { dumped += text; });
  EXPECT_EQ(dumped, before);
  EXPECT_EQ(commands, 0);
  EXPECT_EQ(dumped.find("nested:"), std::string::npos);
  gServerContextDumpProc = nullptr;
  ServerResetCrashForTests();
  EXPECT_FALSE(ServerCrashed());
  EXPECT_EQ(ServerException, 0);
}

// Captures what a descriptor (standard output or error) receives while it lives.
class CapturedFd {
 public:
  CapturedFd(int fd, const std::string& file) : fd_(fd), file_(file) {
    fflush(fd == STDOUT_FILENO ? stdout : stderr);
    saved_ = dup(fd);
    const int to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(to, fd);
    close(to);
  }
  ~CapturedFd() {
    fflush(fd_ == STDOUT_FILENO ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
  }
  std::string Text() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  int fd_;
  std::string file_;
  int saved_ = -1;
};

std::string gDumped;

// The server's context goes through the report's output, or to the debugger output (standard
// error) when the fault is on the dropout monitor's thread; either way what standard output and
// the log file still buffer is written out.
TEST_F(ServerSeams, ExceptCallbackWritesAMonitorFaultToTheDebuggerAndFlushes) {
  TestFolder home;
  InitIniPath(nullptr);
  OpenLogFile(nullptr);
  ASSERT_EQ(ZQConLogEnabled(), 1);
  static int monitor;
  gServerMonitorThreadProc = [] { return monitor; };
  gServerContextDumpProc = [](void (*output)(const char*), int) { output("Server context:\n"); };
  for (int onMonitor : {0, 1}) {
    SCOPED_TRACE(onMonitor);
    monitor = onMonitor;
    gDumped.clear();
    ServerResetCrashForTests();
    // Checked once the descriptors are back: a failure's message goes to standard output.
    std::string debugger, console, logBefore, consoleBefore;
    {
      CapturedFd out(STDOUT_FILENO, home.File("stdout"));
      CapturedFd err(STDERR_FILENO, home.File("stderr"));
      // Text without a line end stays in the streams' buffers until something writes it out.
      const int saved = gDebugLevel;
      gDebugLevel = 0;
      ZQprintf("half a log line %d", onMonitor);
      gDebugLevel = saved;
      fputs("half an output line", stdout);
      logBefore = home.Read("QVSZEL.LOG");
      consoleBefore = out.Text();
      ZQAppExceptCallback2(1, [](const char* text) { gDumped += text; });
      console = out.Text();
      debugger = err.Text();
    }
    EXPECT_EQ(logBefore.find("half a log line " + std::to_string(onMonitor)), std::string::npos);
    EXPECT_EQ(consoleBefore, "");
    EXPECT_EQ(console, "half an output line");
    EXPECT_NE(home.Read("QVSZEL.LOG").find("half a log line " + std::to_string(onMonitor)),
              std::string::npos);
    EXPECT_EQ(ServerException, 1);
    EXPECT_EQ(gDumped.find("Server context:\n") != std::string::npos, onMonitor == 0) << gDumped;
    EXPECT_EQ(debugger.find("Server context:\n") != std::string::npos, onMonitor == 1) << debugger;
    EXPECT_EQ(debugger.find("Exception dumping"), std::string::npos);
    ZQprintf("\n");
  }
  ZQConEnableLog(0);
  gServerMonitorThreadProc = nullptr;
  gServerContextDumpProc = nullptr;
  ServerResetCrashForTests();
}

// A fault (or an exception) inside the context dump is noted on the debugger output, and the
// callback goes on: the streams are still written out and the crash is still marked.
TEST_F(ServerSeams, ExceptCallbackGoesOnAfterAFaultInTheDump) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ZQTaskInstallExceptionHandlers();
        gServerContextDumpProc = [](void (*output)(const char*), int) {
          output("before the fault\n");
          raise(SIGSEGV);
        };
        ZQAppExceptCallback2(1, [](const char* text) { fputs(text, stderr); });
        if (!ServerCrashed()) _exit(2);
        gServerContextDumpProc = [](void (*)(const char*), int) { throw 1; };
        ServerResetCrashForTests();
        ZQAppExceptCallback2(0, [](const char*) {});
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "before the fault\n.*Exception dumping server context.\n\\(Crash log may be "
      "incomplete.\\)\n.*Exception dumping server context.\n");
}

// A mirror state change asks every session to update objects 32000 and 32001 of a known volume.
TEST_F(ServerSeams, MirrorChangeUpdatesTheVolumeObjects) {
  MirrorChangeCallback(0x8001, 1, 0);  // no volume table: nothing
  gServerHooks.hasVolume = [](uint16_t id) { return id == 0x8001; };
  gServerHooks.updateObject = [](uint16_t id, int32_t object) {
    gEvents.push_back(std::to_string(id) + ":" + std::to_string(object));
  };
  MirrorChangeCallback(0x8002, 1, 0);
  MirrorChangeCallback(0x8001, 2, 1);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"32769:32000", "32769:32001"}));
}

// Headless, before the engine has a task of its own that pumps the console: a task sends a
// command record on the command socket and sleeps; no task is ready, so the kernel waits until
// the record arrives, then the console is pumped on the main stack, the record reaches the
// command handler (which wakes the task) and its answer comes back.
uint32_t gClient = 0;
int32_t gAnswer = 0;
int gClientFd = -1;

int CommandClientTask(uint32_t id) {
  gClient = id;
  gClientFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = ZQConCommandSocketPath();
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(gClientFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  std::vector<char> record(8 + 260, '\0');
  const uint32_t type = 273, size = 260;
  const int16_t command = 10102;
  memcpy(record.data(), &type, 4);
  memcpy(record.data() + 4, &size, 4);
  memcpy(record.data() + 8, &command, 2);
  strcpy(record.data() + 12, "audit now");
  if (send(gClientFd, record.data(), record.size(), MSG_NOSIGNAL) != ssize_t(record.size())) return 1;
  (void)ZQTaskSleep(1);  // woken by the handler
  if (recv(gClientFd, &gAnswer, sizeof gAnswer, MSG_DONTWAIT) != ssize_t(sizeof gAnswer)) gAnswer = -2;
  close(gClientFd);
  return 0;
}

TEST_F(ServerSeams, HeadlessServerAnswersACommandRecord) {
  TestFolder home;
  ServerInstallServices();
  gServerHooks.command = [](int16_t id, intptr_t value, const char* text) {
    int r = RecordCommand(id, value, text);
    ZQTaskWake(gClient, 1);
    return r;
  };
  gServerHooks.startTasks = [] { return ZQTaskCreate(65536, CommandClientTask, nullptr, 0) != 0 ? 0 : 1002; };
  gAnswer = 0;
  ApplMain();
  const bool mainWantedCleared = !ZQConPumpWanted();
  ZQConCloseCommandSocket();
  ZQConExit();
  ZQSetApplServices({nullptr, nullptr, nullptr});
  EXPECT_TRUE(mainWantedCleared);
  EXPECT_EQ(gAnswer, 33);
  ASSERT_EQ(gEvents.size(), 1u);
  EXPECT_EQ(gEvents[0], "10102/-1/audit now");
}

// The transports' first event posts one wake-up; a friendly pump turns events counted meanwhile
// into one wake-up, and each wake-up dispatched runs the idle hook.
TEST_F(ServerSeams, TransportEventsWakeTheConsole) {
  ServerInstallServices();
  static int idles;
  idles = 0;
  ZQConInit(0, 0, "t", 0);
  gZQConsoleHooks = {nullptr, [] { ++idles; }};
  QVPEventCount = 0;
  QVPNotifyEvent();
  QVPNotifyEvent();
  EXPECT_EQ(QVPEventCount.load(), 2u);
  EXPECT_EQ(ZQConWakeUpsPending(), 1);
  ZQConFriendly(1);
  ZQConIdle();  // dispatches the wake-up, then turns the two events into a new one
  EXPECT_EQ(idles, 1);
  EXPECT_EQ(QVPEventCount.load(), 0u);
  EXPECT_EQ(ZQConWakeUpsPending(), 1);
  ZQConIdle();
  EXPECT_EQ(idles, 2);
  EXPECT_EQ(ZQConWakeUpsPending(), 0);
  ZQConFriendly(0);
  ZQConExit();
  gZQConsoleHooks = {};
  QVPSetEventWaker(nullptr);
  ZQSetApplServices({nullptr, nullptr, nullptr});
}

}  // namespace
