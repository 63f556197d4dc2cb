// Harness of the task kernel's tests: a fresh kernel for each test, an INI file in a scratch
// folder, a millisecond clock that only the test moves, and the printed lines captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqconout_testing.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqappl.h"
#include "base/shell/zqshell.h"
#include "task/zqtask.h"
#include "task/zqtask_internal.h"
#include "task/zqtask_testing.h"
#include "testfolder.h"

namespace tasktest {

// The test's clock (native ms) and how far the idle task moves it at each idle pass.
inline uint32_t gNow = 1000;
inline uint32_t gIdleStep = 1;
// Idle passes allowed before the test is declared stuck and every task is killed.
inline uint64_t gIdleCalls = 0;
inline uint64_t gIdleBudget = 2000000;
inline bool gStuck = false;
// Every task created through Spawn, for the stuck handler.
inline std::vector<uint32_t> gSpawned;
// Printed text, split into lines.
inline std::vector<std::string> gLines;
inline std::string gPending;

inline uint32_t FakeClock() { return gNow; }

inline int CaptureHook(const char* format, va_list args) {
  char text[4200];
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  gPending += text;
  size_t nl;
  while ((nl = gPending.find('\n')) != std::string::npos) {
    gLines.push_back(gPending.substr(0, nl));
    gPending.erase(0, nl + 1);
  }
  return 0;
}

inline void IdleAdvance(uint32_t /*rough*/) {
  gNow += gIdleStep;
  if (++gIdleCalls > gIdleBudget && !gStuck) {
    gStuck = true;
    for (uint32_t id : gSpawned) ZQTaskKill(id);
  }
}

// Creates a task with a roomy stack and remembers it.
inline uint32_t Spawn(tZQTaskProc entry, void* context = nullptr, const char* name = nullptr,
                      uint32_t stack = 65536) {
  const uint32_t id = ZQTaskCreate(stack, entry, context, 0);
  if (id != 0) {
    gSpawned.push_back(id);
    if (name != nullptr) ZQTaskSetUserText(name, id);
  }
  return id;
}

// A kernel as at program start, on the test's clock, with the idle pass moving it.
inline void FreshKernelOnTestClock() {
  ZQTaskResetForTests();
  gNow = 1000;
  gIdleStep = 1;
  gIdleCalls = 0;
  gIdleBudget = 2000000;
  gStuck = false;
  gSpawned.clear();
  ZQTaskSetRawClock(&FakeClock);
  ZQTaskSetIdleCallback(&IdleAdvance);
}

// The usual main function: start tasking, run until every task has ended, stop tasking.
inline void RunTasks() {
  ZQTaskStartTasking();
  GiveUpCPU();
  ZQTaskStopTasking();
}

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQConResetForTests();
    FreshKernelOnTestClock();
    gLines.clear();
    gPending.clear();
    ini_ = folder_.File("QVSZEL.INI");
    savedIni_ = gpInifile;
    gpInifile = ini_.c_str();
    gPrintfHook = &CaptureHook;
  }
  void TearDown() override {
    EXPECT_FALSE(gStuck) << "the tasks never finished; they were killed";
    gPrintfHook = nullptr;
    gpInifile = savedIni_;
    ZQTaskSetReporter(nullptr);
    ZQTaskResetForTests();
    ZQConResetForTests();
  }

  // Writes the INI file.
  void Ini(const std::string& text) { folder_.Write("QVSZEL.INI", text); }
  // Chooses the back end: fibers (1) or own stacks (0), with other keys.
  void Backend(int fibers, const std::string& more = "") {
    Ini("[QVSetup]\r\nFibers=" + std::to_string(fibers) + "\r\n" + more);
  }
  // Runs a kernel with the given main function and argument.
  int Run(tZQTaskMainProc main, void* arg = nullptr, uint32_t stackBytes = 4u << 20) {
    return ZQTaskMain(stackBytes, &context_, 0, main, arg);
  }
  // The captured lines without those that name task ids or addresses.
  static std::vector<std::string> TraceLines() {
    std::vector<std::string> out;
    for (const std::string& l : gLines) {
      if (l.rfind("Created task", 0) == 0) continue;
      out.push_back(l);
    }
    return out;
  }

  TestFolder folder_;
  std::string ini_;
  const char* savedIni_ = nullptr;

 public:
  // The context global given to the kernel.
  static inline void* context_ = nullptr;
};

// The same, run once per back end: GetParam() is the value of "Fibers".
class TaskBackendTest : public TaskTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    Backend(GetParam());
  }
};

inline std::string BackendName(const ::testing::TestParamInfo<int>& info) {
  return info.param != 0 ? "Fibers" : "OwnStacks";
}

}  // namespace tasktest
