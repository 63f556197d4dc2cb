// The yield callback: told at each yield of a task whether it only gives the others their turn,
// waits (or ends), or leaves the processor to the idle wait.
#include <string>
#include <utility>
#include <vector>

#include "tasktest.h"

namespace {

using namespace tasktest;

class ZQTaskYieldCall : public TaskBackendTest {};

using tCall = std::pair<std::string, int>;
// (name of the task that yields, how) at each call.
std::vector<tCall> gCalls;
bool gRecording = false;
uint32_t gSleeper = 0;

void Record(uint32_t taskID, int how) {
  if (gRecording) gCalls.emplace_back(ZQTaskGetUserText(taskID), how);
}

// The calls for the task named name.
std::vector<tCall> CallsOf(const std::string& name) {
  std::vector<tCall> mine;
  for (const tCall& c : gCalls) {
    if (c.first == name) mine.push_back(c);
  }
  return mine;
}

TEST_P(ZQTaskYieldCall, ATurnTheIdleWaitAndTheEnd) {
  gCalls.clear();
  gRecording = false;
  ASSERT_EQ(Run([](void*) {
              EXPECT_EQ(ZQTaskSetYieldCallback(&Record), nullptr);
              Spawn([](uint32_t) {
                gRecording = true;
                GiveUpCPU();         // alone: straight back
                ZQTaskYield(1, 0);   // to the idle wait
                return 0;            // the end
              }, nullptr, "A");
              RunTasks();
              return 0;
            }),
            0);
  gRecording = false;
  // The idle task's own calls come between; only A's are looked at.
  const std::vector<tCall> expected = {
      {"A", kZQYieldTurn}, {"A", kZQYieldIdle}, {"A", kZQYieldWait}};
  EXPECT_EQ(CallsOf("A"), expected);
  EXPECT_EQ(ZQTaskSetYieldCallback(nullptr), &Record);
}

TEST_P(ZQTaskYieldCall, WhileAnotherTaskIsReadyATurnOrAWait) {
  gCalls.clear();
  gRecording = false;
  ASSERT_EQ(Run([](void*) {
              ZQTaskSetYieldCallback(&Record);
              gSleeper = Spawn([](uint32_t) {
                gRecording = true;
                GiveUpCPU();     // B is ready: its turn
                ZQTaskSleep(1);  // until B wakes it
                gRecording = false;
                return 0;
              }, nullptr, "A");
              Spawn([](uint32_t) {
                while (CallsOf("A").size() < 2) GiveUpCPU();
                ZQTaskWake(gSleeper, 1);
                return 0;
              }, nullptr, "B");
              RunTasks();
              return 0;
            }),
            0);
  const std::vector<tCall> expected = {{"A", kZQYieldTurn}, {"A", kZQYieldWait}};
  EXPECT_EQ(CallsOf("A"), expected);
  ZQTaskSetYieldCallback(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Backends, ZQTaskYieldCall, ::testing::Values(1, 0), BackendName);

}  // namespace
