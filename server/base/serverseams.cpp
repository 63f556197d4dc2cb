#include "server/base/serverseams.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zqfile/fork/zqrezopen.h"
#include "platform/debugout.h"
#include "platform/home.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfile.h"
#include "base/console/zqconsocket.h"
#include "base/console/zqconsole.h"
#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqappl.h"
#include "base/text/zqstring.h"
#include "base/text/zqreschain.h"
#include "task/zqstats.h"
#include "task/crash/zqexcept.h"
#include "task/zqtask.h"
#include "task/zqthread.h"
#include "task/zqwatch.h"
#include "transport/link/qvpevents.h"

void* ghMainWindow = nullptr;
CMenuBar* gMenuBar = nullptr;
tServerSettings gServerSettings = {{0}, 0, 0};
tServerHooks gServerHooks = {};
void (*gServerContextDumpProc)(void (*output)(const char* text), int exception) = nullptr;
int (*gServerMonitorThreadProc)() = nullptr;

namespace {

// Console commands that act while the server is starting.
constexpr int16_t kCmdQuit = 1;
constexpr int16_t kCmdAbout = 10;
constexpr int16_t kCmdFastShutdown = 10100;
// The console's font choice.
constexpr int32_t kCmdConsoleFont = 70;
// The objects every session updates when a volume's mirror state changes.
constexpr int32_t kMirrorStateObjects[] = {32000, 32001};
constexpr int kReportMax = 299;

int gLastError = 0;
bool gCrashed = false;
bool gInServerException = false;
uint32_t gCrashedTask = 0;
int gCrashSignal = 0;

// The command handler of a server that is still starting: only 1, 10 and 10100 act.
int StartingCommand(int16_t id, intptr_t /*value*/, const char* /*text*/) {
  switch (id) {
    case kCmdAbout:
      ZQprintf("%s\n", GetProductText(nullptr));
      return 0;
    case kCmdQuit:
    case kCmdFastShutdown:
      return 0;  // nothing runs yet that could be shut down
    default:
      ZQprintf("Command not supported during startup (or while running as hot standby server).\n");
      return 0;
  }
}

int HandleCommand(int16_t id, intptr_t value, const char* text) {
  return gServerHooks.command != nullptr ? gServerHooks.command(id, value, text)
                                         : StartingCommand(id, value, text);
}

void Report(int errorCode, const char* line) {
  if (gServerHooks.report != nullptr) {
    gServerHooks.report(errorCode, line);
  } else {
    ZQprintf("%s\n", line);
  }
}

}  // namespace

void ApplMain() {
  gEnableConsoleBuffer = 1;
  gDebugLevel = 1;
  // The standard crash reports, with the settings of the INI file now that it is known.
  ZQTaskStdExceptionReport();
  Str255 product;
  CtoPstrcpy(product, GetProductText(nullptr));
  // The console: the window when the program installed one, else the headless console, which
  // prints to standard output.
  gZQConsoleHooks = {ZQCommand, ZQAppIdle};
  ZQConInit(0, 0, GetProductText(nullptr), 0);
  gMenuBar = ZQConMenuBar();
  ghMainWindow = ZQConGetWindow();
  // The font the operator chose last time.
  if (gServerSettings.consoleFont[0] > 0) {
    ZQConSetFont(gServerSettings.consoleFont, gServerSettings.consoleFontSize);
  }
  // Commands of other processes of this user arrive on the private command socket.
  gOnCopyData = OnCopyData;
  (void)ZQConOpenCommandSocket(PlatformHomeFolder() + "/run");
  ZQprintf("%#s\n", product);
  ZQTaskSetReporter(ZQHandleReport);
  if (gServerHooks.serverMain != nullptr) {
    gServerHooks.serverMain();
    return;
  }
  // The kernel runs once the engine has tasks to run (it refuses a start without any).
  if (gServerHooks.startTasks == nullptr) return;
  int result = ZQTaskMain(0, reinterpret_cast<void**>(&sgd), 0, ServerMainTask, nullptr);
  if (result != 0) ZQprintf("The task kernel ended with error %d.\n", result);
}

int ServerMainTask(void* /*argument*/) {
  CFile::SetGlobalAsync(0, FileIOCallBack);
  // Without a window the headless console is pumped on the main stack whenever it has work (a
  // command record, a wake-up), until the engine's own task pumps it.
  const bool headless = gZQConMainStackService == nullptr;
  if (headless) {
    ZQConSetPumpClock([] { return ZQTaskRoughNativeTickCount(0); });
    ZQTaskSetMainWanted(ZQConPumpWanted);
  }
  const int error = gServerHooks.startTasks != nullptr ? gServerHooks.startTasks() : 0;
  if (error != 0) {
    // Nothing serves: the tasks made so far end without running.
    if (headless) ZQTaskSetMainWanted(nullptr);
    return error;
  }
  ZQTaskStartTasking();
  GiveUpCPU();  // returns when every other task has ended, or for a turn of the console
  // After a crash the faulted task is left and the others never run again.
  while (ZQTaskAnyAlive() && !gCrashed) {
    if (gZQConMainStackService != nullptr) {
      gZQConMainStackService();
    } else {
      ZQConIdle();
    }
    ZQTaskResumeFromMain();
  }
  if (headless) ZQTaskSetMainWanted(nullptr);
  // A crash stopped task switching already.
  if (!gCrashed) ZQTaskStopTasking();
  ZQFileExit();
  return 0;
}

void ZQAppIdle() {
  // On the main thread's own stack (a modal loop of the console window) the tasks are resumed.
  if (ZQTaskIsMainline()) {
    (void)ZQTaskResumeFromMain();
    return;
  }
  GiveUpCPU();
}

int ZQCommand(int32_t id, int32_t value, void* data) {
  if (id == kCmdConsoleFont) {
    const auto* face = static_cast<const unsigned char*>(data);
    if (face != nullptr) pstrcpy(gServerSettings.consoleFont, face);
    gServerSettings.consoleFontSize = int16_t(value);
    if (gServerHooks.writeSystemProfile != nullptr) gServerHooks.writeSystemProfile();
    return 1;
  }
  (void)HandleCommand(int16_t(id), value, nullptr);
  return 1;
}

int32_t NotifyShutdown(int endingFlag, int /*logOffFlag*/) { return endingFlag; }

int32_t OnCopyData(uintptr_t senderWindow, uint32_t type, uint32_t size, const void* data) {
  if (type != kZQConCommandRecord || size < kZQConCommandMinSize || data == nullptr) return -1;
  const auto* bytes = static_cast<const char*>(data);
  int16_t command;
  memcpy(&command, bytes, sizeof command);
  // The text ends at its NUL, or at the record's end when another process sent none.
  const char* text = bytes + kZQConCommandTextAt;
  const size_t room = size - kZQConCommandTextAt;
  std::string copy(text, strnlen(text, room));
  // A sender's window handle means nothing here: a toggle's text "0" or "1" sets its switch,
  // any other text inverts it.
  (void)senderWindow;
  const intptr_t value = copy == "0" ? 0 : copy == "1" ? 1 : -1;
  return HandleCommand(command, value, copy.c_str());
}

void ZQHandleReport(int errorCode, int flag, const char* format, va_list args) {
  char line[kReportMax + 1];
  ZQvsnprintf(line, kReportMax, format, args);
  Report(errorCode, line);
  if (errorCode != 0 && flag != 1) gLastError = errorCode;
}

int ServerLastError() { return gLastError; }

void FileIOCallBack(int32_t /*reference*/) {
  if (gServerSettings.fileIdleTimer == 2 && gServerHooks.postTimer != nullptr)
    gServerHooks.postTimer(ghMainWindow);
  GiveUpCPU();
}

namespace {

struct tContextDump {
  void (*output)(const char* text);
  int detail;
};

void DumpContextStep(void* argument) {
  const auto* dump = static_cast<const tContextDump*>(argument);
  if (gServerContextDumpProc != nullptr) {
    gServerContextDumpProc(dump->output, dump->detail);
  } else {
    dump->output("Server sessions: none\n");
  }
  ZQTaskDumpTask(0, dump->detail, dump->output);
}

void FlushStep(void*) { ZQConFlushAfterFault(); }

struct tGuardedStep {
  void (*step)(void*);
  void* argument;
  bool threw;
};

void RunStep(void* argument) {
  auto* run = static_cast<tGuardedStep*>(argument);
  try {
    run->step(run->argument);
  } catch (...) {
    run->threw = true;
  }
}

// One step of the crash callback, guarded: a fault (or an exception) inside it is noted on the
// debugger output and the callback goes on.
void GuardedStep(void (*step)(void*), void* argument) {
  tGuardedStep run{step, argument, false};
  if (ZQTaskTry(RunStep, &run, nullptr, nullptr, nullptr) != 0 || run.threw) {
    PlatformDebugOutput("Exception dumping server context.\n(Crash log may be incomplete.)\n");
  }
}

}  // namespace

void ZQAppExceptCallback2(int detail, void (*output)(const char* text)) {
  if (gInServerException || ServerException != 0) return;
  gInServerException = true;
  if (detail != 0) ServerException = 1;
  // A fault of the dropout monitor's thread: the server's context goes to the debugger output,
  // beside the report of the monitor's own fault.
  const bool monitor = gServerMonitorThreadProc != nullptr && gServerMonitorThreadProc() != 0;
  tContextDump dump{monitor ? PlatformDebugOutput : output, detail};
  if (dump.output != nullptr) GuardedStep(DumpContextStep, &dump);
  GuardedStep(FlushStep, nullptr);
  // Only the task thread stops its own tasking: another thread's fault ends the process once
  // its report is written.
  if (detail != 0 && ZQIsMainThread()) {
    gCrashed = true;
    gCrashedTask = ZQTaskIsMainline() ? 0 : ZQTaskGetID();
    ZQTaskStopTasking();
    sgd = nullptr;
  }
  gInServerException = false;
}

void ServerLeaveFaultedTask(int signal) {
  if (!gCrashed) return;
  gCrashSignal = signal;
  // Back on the main thread's own context the tasks end and the server shuts down.
  if (gCrashedTask != 0) (void)ZQTaskLeaveFaultedTask();
}

uint32_t ServerCrashedTask() { return gCrashedTask; }
int ServerCrashSignal() { return gCrashSignal; }

void ServerResetCrashForTests() {
  gCrashed = false;
  gCrashedTask = 0;
  gCrashSignal = 0;
  ServerException = 0;
}

bool ServerCrashed() { return gCrashed; }

void MirrorChangeCallback(uint16_t volumeID, int32_t /*state*/, int32_t /*resyncState*/) {
  if (gServerHooks.hasVolume == nullptr || !gServerHooks.hasVolume(volumeID)) return;
  if (gServerHooks.updateObject == nullptr) return;
  for (int32_t object : kMirrorStateObjects) gServerHooks.updateObject(volumeID, object);
}

int QVSDumpOpenFile(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  return ZQprintf("%s\n", line);
}

void ServerInstallServices() {
  ZQSetApplServices({ApplMain, ZQAppIdle, ZQCommand});
  // The console's main loop wakes on its command socket, on wake-ups posted by other threads and
  // on the transports' events.
  gZQConWatchDescriptor = ZQTaskWatchDescriptor;
  gZQConWakeMain.store(ZQTaskWakeIdle);
  gZQConEventCount = &QVPEventCount;
  QVPSetEventWaker(ZQConPostWakeUp);
  ZQSetRezFileOpener(ZQOpenRezFileByPath);
  ZQTaskSetReporter(ZQHandleReport);
  // A crash report lists the server's sessions and, for a fatal fault, takes the server down.
  gZQTaskAppDumpContext2 = ZQAppExceptCallback2;
  gZQTaskFatalFaultProc = ServerLeaveFaultedTask;
}
