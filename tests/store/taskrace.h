// Two sessions' tasks changing one container at once: the first task is held at the next
// write step of a whole file until the second has done its work or waits for the container's
// lock, so that the second always comes in between the first's choice and its write.
#pragma once

#include <gtest/gtest.h>

#include "seams/server/engineseam.h"
#include "storepo.h"
#include "task/tasktest.h"
#include "task/zqtask.h"
#include "task/zqtask_testing.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace taskrace {

struct Race {
  uint32_t first = 0;  // the task held at its write
  bool paused = false;
  bool secondDone = false;
  int results[2] = {-1, -1};
};
inline Race gRace;
// The container both tasks change.
inline tOLink gContainer;
inline tSessionRec gSessions[2];
// The work of each task (0: the first, 1: the second), given the name of the item it makes;
// it leaves its result in gRace.results[which].
using Work = void (*)(int which, const char* name);
inline Work gWork = nullptr;

// A task's work: opens the container for writing, runs the change on it and closes it; the
// result is the first error, or 0.
template <class Change>
void ChangeContainer(int which, const Change& change) {
  gRace.results[which] = storepo::ChangeObject(gContainer, change, /*flush=*/false);
}

inline void HoldTheFirstWrite() {
  if (gRace.paused || ZQTaskGetID() != gRace.first) return;
  gRace.paused = true;
  // Until the second task has done its work, or waits for the container's lock.
  for (int turn = 0; turn < 100000 && !gRace.secondDone && gSessions[1].lockWait == 0; ++turn) {
    GiveUpCPU();
  }
}

inline int FirstTask(uint32_t) {
  gWork(0, "First");
  return 0;
}

inline int SecondTask(uint32_t) {
  while (!gRace.paused) GiveUpCPU();
  gWork(1, "Second");
  gRace.secondDone = true;
  return 0;
}

// Two tasks to run side by side: what each runs and its name, and the hook called at each write
// step of a whole file while they run.
struct Tasks {
  tZQTaskProc first = nullptr;
  const char* firstName = nullptr;
  tZQTaskProc second = nullptr;
  const char* secondName = nullptr;
  tZQFileWriteStepHook hook = nullptr;
};

// Runs the two tasks on a fresh kernel in fresh sessions 5 and 6 (gSessions; with client IDs
// clientID and clientID + 1 when clientID is not 0), the hook set while they run; *firstID gets
// the first task's ID before the second is made. Returns when both have ended (or were killed as
// stuck), with no hook and no session left set.
inline void RunTwo(const Tasks& tasks, uint32_t* firstID, uint32_t clientID = 0) {
  for (int i = 0; i < 2; ++i) {
    gSessions[i] = tSessionRec();
    gSessions[i].sessNum = int16_t(5 + i);
    if (clientID != 0) gSessions[i].clientID = clientID + uint32_t(i);
  }
  struct Start {
    const Tasks* tasks;
    uint32_t* firstID;
  } start{&tasks, firstID};
  tasktest::FreshKernelOnTestClock();
  gZQFileWriteStepHook = tasks.hook;
  ASSERT_EQ(ZQTaskMain(4u << 20, reinterpret_cast<void**>(&sgd), 0,
                       [](void* argument) {
                         const Start& run = *static_cast<const Start*>(argument);
                         *run.firstID = tasktest::Spawn(run.tasks->first, &gSessions[0],
                                                        run.tasks->firstName, 512 * 1024);
                         tasktest::Spawn(run.tasks->second, &gSessions[1], run.tasks->secondName,
                                         512 * 1024);
                         tasktest::RunTasks();
                         return 0;
                       },
                       &start),
            0);
  gZQFileWriteStepHook = nullptr;
  sgd = nullptr;
}

// Runs one race on a fresh kernel: sessions 5 and 6 (with client IDs clientID and clientID + 1
// when clientID is not 0), the first task held at its write. Both tasks must have ended and the
// first must have been held; the results are the tasks' own to check.
inline void Run(Work work, uint32_t clientID = 0) {
  gRace = Race{};
  gWork = work;
  ASSERT_NO_FATAL_FAILURE(RunTwo({FirstTask, "first", SecondTask, "second", HoldTheFirstWrite},
                                 &gRace.first, clientID));
  ASSERT_TRUE(gRace.paused);
}

// For the fixture's TearDown: no hook or session left behind, and the tasks must have ended by
// themselves.
inline void End() {
  gZQFileWriteStepHook = nullptr;
  sgd = nullptr;
  EXPECT_FALSE(tasktest::gStuck) << "the tasks never finished; they were killed";
  ZQTaskResetForTests();
}

}  // namespace taskrace
