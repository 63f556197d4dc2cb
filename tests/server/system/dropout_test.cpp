// The dropout monitor: the comparison of two samples of the task thread (a table of chains), and
// the monitor thread watching a real kernel, once with a task that spins in one place (one
// report naming the spinning function, then quiet) and once with a task that only waits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "seams/server/engineseam.h"
#include "server/session/engine.h"
#include "server/system/dropout.h"
#include "task/crash/zqsymbols.h"
#include "task/zqwatch.h"
#include "task/tasktest.h"

namespace {

// A chain of n frames with return addresses base + i x 16, innermost first.
tZQTaskContext Chain(uint32_t task, uint32_t n, uintptr_t base = 0x7f0000001000) {
  tZQTaskContext c{};
  c.taskID = task;
  c.frameCount = n;
  for (uint32_t i = 0; i < n; ++i) c.frames[i] = {0x7ffd00000000 + i * 64, base + i * 16};
  return c;
}

TEST(CompareContexts, TableOfChains) {
  struct Case {
    const char* name;
    tZQTaskContext a, b;
    int maxDiffs, minMatches, expected;
  };
  tZQTaskContext innermostMoved = Chain(1, 10);
  innermostMoved.frames[0].pc += 4;
  tZQTaskContext oneOuterDiffers = Chain(1, 10);
  oneOuterDiffers.frames[5].pc += 8;
  tZQTaskContext twoDiffer = oneOuterDiffers;
  twoDiffer.frames[7].pc += 8;
  // One frame deeper: the callee of the innermost frame, which itself moved on in its caller.
  tZQTaskContext deeper = Chain(1, 11, 0x7f0000001000 - 16);
  deeper.frames[1].pc = Chain(1, 10).frames[0].pc + 4;
  tZQTaskContext threeDeeper = Chain(1, 13, 0x7f0000001000 - 48);
  tZQTaskContext endOfLoop = Chain(1, 10);
  endOfLoop.frames[3].pc = gZQTaskIgnoreProc + 20;
  tZQTaskContext idleWait = Chain(1, 10);
  idleWait.frames[2].pc = gZQTaskIdleWaitProc + 10;
  tZQTaskContext waiting = Chain(1, 10);
  waiting.waiting = 1;
  const Case cases[] = {
      {"identical chains of 10 frames", Chain(1, 10), Chain(1, 10), 1, 0, 1},
      {"two tasks", Chain(1, 10), Chain(2, 10), 1, 0, 0},
      {"only the innermost frame moved", Chain(1, 10), innermostMoved, 1, 0, 1},
      {"one outer frame differs", Chain(1, 10), oneOuterDiffers, 1, 0, 1},
      {"two outer frames differ", Chain(1, 10), twoDiffer, 1, 0, 0},
      {"two differ, no limit", Chain(1, 10), twoDiffer, 0, 0, 1},
      {"two differ, limit 2", Chain(1, 10), twoDiffer, 2, 0, 1},
      {"one frame deeper", Chain(1, 10), deeper, 1, 0, 1},
      {"three frames deeper", Chain(1, 10), threeDeeper, 1, 0, 0},
      {"fewer matches than the minimum", Chain(1, 4), Chain(1, 4), 1, 4, 0},
      {"as many matches as the minimum", Chain(1, 5), Chain(1, 5), 1, 4, 1},
      {"waiting at the end of the loop", endOfLoop, endOfLoop, 1, 0, 0},
      {"waiting in the idle wait", idleWait, idleWait, 1, 0, 0},
      {"stopped while waiting in the kernel", Chain(1, 10), waiting, 1, 0, 0},
      {"no frames", Chain(1, 0), Chain(1, 0), 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareContexts(&c.a, &c.b, c.maxDiffs, c.minMatches), c.expected) << c.name;
    EXPECT_EQ(CompareContexts(&c.b, &c.a, c.maxDiffs, c.minMatches), c.expected) << c.name;
  }
  EXPECT_EQ(CompareContexts(nullptr, &cases[0].a, 1, 0), 0);
}

std::mutex gOutLock;
std::string gOut;
std::atomic<uint32_t> gSlept{0};
// The monitor's sleeps (ms) when each report was written.
std::vector<uint32_t> gReportedAt;
std::atomic<int> gReportCount{0};

void Capture(const char* text) {
  std::lock_guard<std::mutex> hold(gOutLock);
  gOut += text;
  if (std::string(text).find("Dropout detected") != std::string::npos) {
    gReportedAt.push_back(gSlept.load());
    gReportCount.fetch_add(1);
  }
}

std::string Output() {
  std::lock_guard<std::mutex> hold(gOutLock);
  return gOut;
}

size_t Reports() {
  const std::string out = Output();
  size_t n = 0;
  for (size_t at = out.find("Dropout detected"); at != std::string::npos;
       at = out.find("Dropout detected", at + 1)) {
    ++n;
  }
  return n;
}

std::atomic<bool> gEuStackDone{false};
std::atomic<bool> gSpinDone{false};

// The monitor's sleeps: at most 2 ms each, so that its 30 seconds of quiet pass quickly. Its
// clock stands still while eu-stack reads the spinning thread after the first report, and after
// the second report until the spinner has left: however slowly eu-stack or the spinner runs, no
// third report can come.
void QuickSleep(uint32_t ms) {
  const auto held = [] {
    const int reports = gReportCount.load();
    return (reports == 1 && !gEuStackDone.load()) || (reports >= 2 && !gSpinDone.load());
  };
  while (held() && __atomic_load_n(&ServerActive, __ATOMIC_RELAXED) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  gSlept.fetch_add(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms < 2 ? ms : 2));
}

// What eu-stack (elfutils) shows of the task thread while the task spins.
std::string gEuStack;

void RunEuStack() {
  const std::string command = "eu-stack -1 -p " + std::to_string(getpid()) + " 2>&1";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  gEuStack = text;
  gEuStackDone = true;
}

// Spins without yielding until the monitor has reported twice (a second time after its quiet)
// and eu-stack, started after the first report, has read this thread's stack.
// The loop calls nothing but now and then: the samples find it in one place.
__attribute__((noinline)) void SpinHere() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::thread reader;
  for (uint64_t i = 1;; ++i) {
    if (gReportCount.load(std::memory_order_relaxed) > 0 && !reader.joinable()) {
      reader = std::thread(RunEuStack);
    }
    if (gReportCount.load(std::memory_order_relaxed) >= 2 && gEuStackDone.load()) break;
    if (i % (1u << 24) == 0 && std::chrono::steady_clock::now() > limit) break;
  }
  if (reader.joinable()) reader.join();
  gSpinDone = true;
}

// A frame's function without its namespaces, parameters and offset.
std::string BaseName(std::string name) {
  for (size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;)
    name.erase(at, 23);
  name = name.substr(0, name.find_first_of("(+ "));
  const size_t colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

// The functions of the first report's frames, innermost first.
std::vector<std::string> ReportedFrames(const std::string& out) {
  std::vector<std::string> names;
  std::istringstream lines(out.substr(0, out.find("_____", out.find("Dropout detected"))));
  for (std::string line; std::getline(lines, line);) {
    for (const char* lead : {"Traceback is ", " called from "}) {
      if (line.rfind(lead, 0) == 0) names.push_back(BaseName(line.substr(strlen(lead))));
    }
  }
  return names;
}

int Spinner(uint32_t) {
  SpinHere();
  return 0;
}

// Waits in the kernel, with no task stamping its progress.
int Waiter(uint32_t) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < limit) ZQTaskYield(1, 0);
  return 0;
}

class DropoutMonitor : public tasktest::TaskTest {
 protected:
  void SetUp() override {
    tasktest::TaskTest::SetUp();
    gOut.clear();
    gReportedAt.clear();
    gReportCount = 0;
    gEuStack.clear();
    gEuStackDone = false;
    gSpinDone = false;
    gSlept = 0;
    savedSleep_ = gDropoutSleep;
    saved_ = {ServerReady, ServerActive, ServerException, ActiveSessions,
              SPMemDebugVars.DropOut, SPMemDebugVars.DropOutCheck};
    gDropoutSleep = QuickSleep;
    gDropoutOutput = Capture;
    ServerReady = 1;
    ServerActive = 1;
    ServerException = 0;
    ActiveSessions = 1;
    SPMemDebugVars.DropOut = 100;
    SPMemDebugVars.DropOutCheck = 10;
  }
  void TearDown() override {
    // The monitor ends at its next round.
    __atomic_store_n(&ServerActive, 0, __ATOMIC_RELAXED);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (DropoutMonitorRunning() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(DropoutMonitorRunning());
    gDropoutSleep = savedSleep_;
    gDropoutOutput = nullptr;
    gZQTaskSymbolsNamesOnly = false;
    ServerReady = saved_[0];
    ServerActive = saved_[1];
    ServerException = saved_[2];
    ActiveSessions = saved_[3];
    SPMemDebugVars.DropOut = saved_[4];
    SPMemDebugVars.DropOutCheck = saved_[5];
    tasktest::TaskTest::TearDown();
  }
  void (*savedSleep_)(uint32_t) = nullptr;
  std::array<int32_t, 6> saved_{};
};

TEST_F(DropoutMonitor, SpinningTaskIsReportedThenQuietFor30Seconds) {
  // The report names its frames through the symbol helper; the names are all it needs of the
  // tables (this program's source lines take most of their reading time).
  gZQTaskSymbolsNamesOnly = true;
  Ini("[QVSetup]\r\nFibers=1\r\n");
  ASSERT_EQ(Run([](void*) {
              EXPECT_TRUE(MonitorDropouts());
              tasktest::Spawn(Spinner, nullptr, "Spinner");
              tasktest::RunTasks();
              return 0;
            }),
            0);
  // The second report: 30 seconds of quiet, then the threshold's time stuck again.
  ASSERT_EQ(Reports(), 2u);
  std::vector<uint32_t> at;
  {
    std::lock_guard<std::mutex> hold(gOutLock);
    at = gReportedAt;
  }
  ASSERT_EQ(at.size(), 2u);
  EXPECT_GE(at[1] - at[0], 30100u);
  EXPECT_LE(at[1] - at[0], 60000u);
  const std::string out = Output();
  EXPECT_NE(out.find("_____________________________\n***** 100ms Dropout detected. *****\n"),
            std::string::npos)
      << out;
  // The innermost frame is the spinning function, or one it called; the chain names it.
  EXPECT_NE(out.find("Traceback is "), std::string::npos) << out;
  EXPECT_NE(out.find(" called from "), std::string::npos) << out;
  // The chain is the one eu-stack reads of the same thread: the task's function and the kernel's
  // entry of tasks outside the spinning function (where eu-stack's unwinding of a task stack may
  // end). The innermost frames are where the loop happened to be at each sample.
  const std::vector<std::string> frames = ReportedFrames(out);
  const auto task = std::find(frames.begin(), frames.end(), "Spinner");
  ASSERT_NE(task, frames.end()) << out;
  ASSERT_TRUE(gEuStackDone);
  std::vector<std::string> seen;
  std::istringstream lines(gEuStack);
  for (std::string line; std::getline(lines, line);) {
    // "#N  0xADDRESS function(...)"
    std::istringstream fields(line);
    std::string number, address, rest;
    if (!(fields >> number >> address) || number.empty() || number[0] != '#') continue;
    std::getline(fields, rest);
    const size_t first = rest.find_first_not_of(' ');
    seen.push_back(BaseName(first == std::string::npos ? "" : rest.substr(first)));
  }
  const auto read = std::find(seen.begin(), seen.end(), "Spinner");
  ASSERT_NE(read, seen.end()) << gEuStack;
  ASSERT_NE(read, seen.begin()) << gEuStack;
  EXPECT_EQ(*(read - 1), "SpinHere") << gEuStack;
  const std::vector<std::string> expected = {"Spinner", "ZQTaskContextEntry"};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_LT(size_t(task - frames.begin()) + i, frames.size()) << out;
    EXPECT_EQ(*(task + long(i)), expected[i]) << out;
    ASSERT_LT(size_t(read - seen.begin()) + i, seen.size()) << gEuStack;
    EXPECT_EQ(*(read + long(i)), expected[i]) << gEuStack;
  }
}

TEST_F(DropoutMonitor, WaitingTaskIsNever) {
  Ini("[QVSetup]\r\nFibers=1\r\n");
  ASSERT_EQ(Run([](void*) {
              EXPECT_TRUE(MonitorDropouts());
              tasktest::Spawn(Waiter, nullptr, "Waiter");
              tasktest::RunTasks();
              return 0;
            }),
            0);
  EXPECT_GT(gSlept.load(), 200u);
  EXPECT_EQ(Reports(), 0u) << Output();
}

}  // namespace
