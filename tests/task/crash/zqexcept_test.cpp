// The exception filters' parts that run inside this test program: names of exception codes,
// report-file names, the memory dump, the report settings, and protected calls and breakpoints
// handled in-process (so under the sanitizers too).
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/shell/zqshell.h"
#include "task/crash/zqexcept.h"
#include "task/crash/zqsymbols.h"
#include "testfolder.h"

namespace {

TEST(ZQTaskExcept, ExceptionNames) {
  struct Row {
    uint32_t code;
    int signal;
    const char* name;
  };
  const Row rows[] = {
      {kZQExcAccessViolation, SIGSEGV, "Access violation"},
      {kZQExcIntDivideByZero, SIGFPE, "Divide by zero"},
      {kZQExcPrivileged, SIGILL, "Privileged instruction"},
      {kZQExcMisalignment, SIGBUS, "Data misalignment"},
      {kZQExcBreakpoint, SIGTRAP, "Breakpoint"},
      {kZQExcSingleStep, SIGTRAP, "Single step breakpoint"},
      {kZQExcFltInvalid, SIGFPE, "Floating point invalid operation"},
      // Codes without a name of their own take the system's text for the signal.
      {kZQExcIllegalInstruction, SIGILL, "Illegal instruction"},
      {kZQExcInPageError, SIGBUS, "Bus error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(GetExcStr(row.code, row.signal), row.name);
  }
}

TEST(ZQTaskExcept, ReportFileNames) {
  struct Row {
    const char* program;
    unsigned number;
    const char* name;
  };
  const Row rows[] = {
      {"/h/QVSZEL.EXE", 1, "/h/QVSZEL.RPT"},  {"/h/QVSZEL.EXE", 3, "/h/QVSZEL3.RPT"},
      {"/h/qvszel", 1, "/h/qvszel.RPT"},      {"/h/qvszel", 9, "/h/qvszel9.RPT"},
      {"/h.d/prog", 2, "/h.d/prog2.RPT"},  // a dot in a folder name is no extension
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char name[256];
    ZQTaskReportFileName(row.program, row.number, name, sizeof name);
    EXPECT_STREQ(name, row.name);
  }
}

std::vector<std::string> gLines;
void Collect(const char* text) { gLines.push_back(text); }

TEST(ZQTaskExcept, DumpMemory) {
  alignas(16) unsigned char bytes[48];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t('A' + i);
  bytes[9] = 0x07;  // not printable
  const uintptr_t at = reinterpret_cast<uintptr_t>(bytes) + 8;
  gLines.clear();
  ZQTaskDumpMemory(at, 20, Collect);
  ASSERT_EQ(gLines.size(), 2u);
  char first[128], second[128];
  snprintf(first, sizeof first,
           "    %08lX: 41 42 43 44 45 46 47 48 49 07 4B 4C 4D 4E 4F 50 ABCDEFGHI.KLMNOP\n",
           static_cast<unsigned long>(at - 8));
  snprintf(second, sizeof second,
           "    %08lX: 51 52 53 54 55 56 57 58 59 5A 5B 5C             QRSTUVWXYZ[\\    \n",
           static_cast<unsigned long>(at + 8));
  EXPECT_EQ(gLines[0], first);
  EXPECT_EQ(gLines[1], second);
  gLines.clear();
  ZQTaskDumpMemory(16, 32, Collect);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "    00000010: * INVALID *\n");
}

TEST(ZQTaskExcept, ReportSettings) {
  ZQTaskSetExceptionReport(1, 5, 20);
  uint32_t files = 0, frames = 0;
  EXPECT_EQ(ZQTaskGetExceptionReport(&files, &frames), 1u);
  EXPECT_EQ(files, 5u);
  EXPECT_EQ(frames, 20u);
  ZQTaskStdExceptionReport();
  EXPECT_EQ(ZQTaskGetExceptionReport(&files, nullptr), 7u);
  EXPECT_EQ(files, 3u);
  ZQTaskGetExceptionReport(nullptr, &frames);
  EXPECT_EQ(frames, 100u);
  ZQTaskSetExceptionReport(1, 3, 10);
}

__attribute__((noinline, no_sanitize("address"))) int WriteThrough(void* p) {
  *static_cast<volatile int*>(p) = 1;
  return 7;
}

int gHandlerRuns = 0;
int CountHandler(void*) {
  ++gHandlerRuns;
  return 0;
}

TEST(ZQTaskExcept, InProcessProtectedCallsAndBreakpoints) {
  TestFolder home;
  home.Write("QVSZEL.INI", "[QVSetup]\r\nCrashReports=1\r\n");
  const char* savedIni = gpInifile;
  static const char kIni[] = "QVSZEL.INI";
  gpInifile = kIni;
  ZQTaskInstallExceptionHandlers();
  ASSERT_NE(ZQTaskInitSymbols(), nullptr);  // the report names the faulting function
  gExceptionReportFlags = 0;  // report only to the file
  int good = 0;
  EXPECT_EQ(ZQTaskCallProtected(WriteThrough, &good, CountHandler, nullptr, 0), 7);
  EXPECT_EQ(gHandlerRuns, 0);
  EXPECT_EQ(ZQTaskCallProtectedP(WriteThrough, reinterpret_cast<void*>(0x30), CountHandler,
                                 nullptr, 1),
            -1);
  EXPECT_EQ(gHandlerRuns, 1);
  EXPECT_EQ(gExceptionCount, 0u);
  std::string report = home.Read("crash_tests.RPT");
  EXPECT_NE(report.find("Cause: Write attempted at NULL+48 (00000030)"), std::string::npos)
      << report;
  EXPECT_NE(report.find("WriteThrough(void*)"), std::string::npos);
  // A breakpoint is stepped over and the program goes on.
  asm volatile("int3");
  EXPECT_EQ(gExceptionCount, 0u);
  gExceptionReportFlags = 1;
  gpInifile = savedIni;
}

}  // namespace

// The main thread's context as a watchdog thread sees it.
#include <thread>

#include "task/tasktest.h"

namespace {

struct Captured {
  int result = -1;
  tZQTaskContext context{};
};

int gCaptureTask = 0;
Captured gCaptured;

int CaptureFromWatchdog(uint32_t) {
  // The main thread runs this task and waits here while the watchdog stops and reads it.
  std::thread watchdog([] { gCaptured.result = ZQTaskGetContext(&gCaptured.context, 0); });
  watchdog.join();
  return 0;
}

class ZQTaskGetContextTest : public tasktest::TaskTest {};

TEST_F(ZQTaskGetContextTest, WatchdogReadsTheRunningTask) {
  Ini("[QVSetup]\r\nFibers=1\r\n");
  tZQTaskContext context{};
  EXPECT_EQ(ZQTaskGetContext(nullptr, 0), 0);
  ASSERT_EQ(Run([](void*) {
              gCaptureTask = int(tasktest::Spawn(CaptureFromWatchdog, nullptr, "Watched"));
              tasktest::RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gCaptured.result, 1);
  EXPECT_EQ(gCaptured.context.taskID, uint32_t(gCaptureTask));
  EXPECT_NE(gCaptured.context.context.pc, 0u);
  EXPECT_NE(gCaptured.context.context.sp, 0u);
  EXPECT_LE(gCaptured.context.frameCount, kZQMaxTraceFrames);
  // Outside a kernel run there is no running task to read.
  std::thread late([&context] { EXPECT_EQ(ZQTaskGetContext(&context, 0), 0); });
  late.join();
}

}  // namespace
