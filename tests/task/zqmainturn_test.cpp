// The main stack's turns between runs of the tasks.
#include <gtest/gtest.h>

#include <vector>

#include "task/zqtask.h"
#include "tasktest.h"

namespace {

using namespace tasktest;

class ZQTaskMainTurn : public TaskBackendTest {};

int gWorked = 0;
int gTurnsWanted = 0;
std::vector<int> gSeen;  // work done at each turn of the main stack
bool gOnMainInTurn = true;

bool Wanted() { return gTurnsWanted > 0; }

int Worker(uint32_t /*id*/) {
  for (int i = 0; i < 5; ++i) {
    ++gWorked;
    GiveUpCPU();
  }
  return 0;
}

int MainWithTurns(void*) {
  Spawn(Worker, nullptr, "worker");
  Spawn(Worker, nullptr, "worker2");
  EXPECT_FALSE(ZQTaskResumeFromMain());  // before the first switch
  ZQTaskStartTasking();
  GiveUpCPU();
  while (ZQTaskAnyAlive()) {
    gOnMainInTurn = gOnMainInTurn && ZQTaskIsMainline();
    gSeen.push_back(gWorked);
    --gTurnsWanted;
    ZQTaskResumeFromMain();
  }
  ZQTaskStopTasking();
  return 0;
}

TEST_P(ZQTaskMainTurn, LoopEndsGiveTheMainStackItsTurns) {
  gWorked = 0;
  gSeen.clear();
  gTurnsWanted = 3;
  gOnMainInTurn = true;
  ZQTaskSetMainWanted(Wanted);
  ASSERT_EQ(Run(MainWithTurns), 0);
  ZQTaskSetMainWanted(nullptr);
  // Three turns: the first at the first loop end (before the workers ran), then one after each
  // whole loop of both workers; then the tasks run to their end.
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[0], 0);
  EXPECT_EQ(gSeen[1], 2);
  EXPECT_EQ(gSeen[2], 4);
  EXPECT_EQ(gWorked, 10);
  EXPECT_TRUE(gOnMainInTurn);
  for (const std::string& line : gLines) EXPECT_EQ(line.find("orphan"), std::string::npos) << line;
}

TEST_P(ZQTaskMainTurn, WithoutWantedTheMainFunctionWaitsForTheEnd) {
  gWorked = 0;
  gSeen.clear();
  gTurnsWanted = 0;
  ASSERT_EQ(Run(MainWithTurns), 0);
  EXPECT_TRUE(gSeen.empty());
  EXPECT_EQ(gWorked, 10);
}

INSTANTIATE_TEST_SUITE_P(Backends, ZQTaskMainTurn, ::testing::Values(1, 0), BackendName);

}  // namespace
