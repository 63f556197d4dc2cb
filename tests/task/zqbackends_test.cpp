// 256 tasks doing every kind of wait, run on both back ends: the runs must be identical, step
// for step, and every task must see its own context after every switch.
#include <string>
#include <vector>

#include "tasktest.h"

namespace {

using namespace tasktest;

constexpr int kTasks = 256;

struct Step {
  int task;
  int step;
  int32_t value;
  uint32_t loop;
  uint32_t now;
  bool operator==(const Step&) const = default;
};

struct TaskRec {
  int index;
  uint32_t id;
  bool contextOk;
};

TaskRec gRecs[kTasks];
std::vector<Step> gSteps;
ZQSemaphore* gSema = nullptr;
int gDone = 0;

TaskRec* Self() { return static_cast<TaskRec*>(TaskTest::context_); }

void Note(int step, int32_t value) {
  TaskRec* r = Self();
  if (r == nullptr || ZQTaskFromID(0) == nullptr || ZQTaskFromID(0)->context != r) {
    ADD_FAILURE() << "context global does not name the running task";
    return;
  }
  gSteps.push_back({r->index, step, value, gLoopCount, ZQNativeTickCount()});
}

// After every wait: the context global must name this task.
void Check(TaskRec* me) {
  if (TaskTest::context_ != me) me->contextOk = false;
}

int Worker(uint32_t id) {
  TaskRec* me = Self();
  if (me->id != id) me->contextOk = false;
  const int i = me->index;
  Note(0, int32_t(id == ZQTaskGetID()));
  switch (i % 8) {
    case 0:  // plain yields, hot once on the way
      for (int k = 0; k < 5; ++k) {
        if (k == 2) ZQTaskSetHot(0, kZQHotOnce);
        GiveUpCPU();
        Check(me);
        Note(1, k);
      }
      break;
    case 1:  // timed yields, some with idle wake
      for (int k = 0; k < 2; ++k) {
        ZQTaskYield(uint32_t(1 + i % 5), (i / 8) % 2);
        Check(me);
        Note(1, k);
      }
      break;
    case 2:  // a semaphore of three units
      for (int k = 0; k < 2; ++k) {
        Note(1, ZQTaskGetSemaphore(gSema, 1 + k));
        Check(me);
        GiveUpCPU();
        Check(me);
        ZQTaskRelSemaphore(gSema, 1 + k);
      }
      break;
    case 3:  // serves two requests of the next task
      for (int k = 0; k < 2; ++k) {
        ZQMSG* m = ZQTaskReceive(1);
        Check(me);
        Note(1, ZQTaskMsgValue(m));
        ZQTaskReply(m, ZQTaskMsgValue(m) * 3);
      }
      break;
    case 4: {  // asks the previous task twice
      for (int k = 0; k < 2; ++k) {
        int32_t reply = 0;
        Note(1, ZQTaskSend(gRecs[i - 1].id, i * 10 + k, &reply));
        Check(me);
        Note(2, reply);
      }
      break;
    }
    case 5:  // sleeps until the next task wakes it
      Note(1, int32_t(ZQTaskSleep(0x10000)));
      Check(me);
      break;
    case 6: {  // wakes the previous task once it sleeps
      tZQTaskState s = tZQTaskState::Ready;
      while (ZQTaskGetState(gRecs[i - 1].id, &s) == 1 && s != tZQTaskState::Waiting) {
        GiveUpCPU();
        Check(me);
      }
      ZQTaskWake(gRecs[i - 1].id, 0x10000 | uint32_t(i));
      Note(1, int32_t(s));
      break;
    }
    case 7:  // always hot, yields to the first task of its group
      ZQTaskSetHot(0, kZQHotAlways);
      for (int k = 0; k < 4; ++k) {
        ZQTaskYieldTo(gRecs[i - 7].id);
        Check(me);
        Note(1, k);
      }
      break;
  }
  ++gDone;
  return 0;
}

std::vector<Step> RunAll(int fibers, TaskTest* test) {
  (void)test;
  gSteps.clear();
  gDone = 0;
  tasktest::gNow = 1000;
  const int rc = ZQTaskMain(
      8u << 20, &TaskTest::context_, 0,
      [](void*) {
        gSema = ZQTaskCreateSemaphore(3);
        for (int i = 0; i < kTasks; ++i) {
          gRecs[i] = TaskRec{i, 0, true};
          gRecs[i].id = Spawn(Worker, &gRecs[i], nullptr, 16384);
          EXPECT_NE(gRecs[i].id, 0u);
        }
        RunTasks();
        ZQTaskDestroySemaphore(&gSema);
        return 0;
      },
      nullptr);
  EXPECT_EQ(rc, 0) << "fibers=" << fibers;
  EXPECT_EQ(gDone, kTasks) << "fibers=" << fibers;
  for (const TaskRec& r : gRecs) EXPECT_TRUE(r.contextOk) << r.index;
  return gSteps;
}

class ZQTaskBackends : public TaskTest {};

TEST_F(ZQTaskBackends, TwoHundredFiftySixTasksRunTheSameOnBothBackEnds) {
  Backend(1);
  const std::vector<Step> fiberRun = RunAll(1, this);
  const uint64_t fiberIdle = gIdleCalls;

  ZQTaskResetForTests();
  ZQTaskSetRawClock(&FakeClock);
  ZQTaskSetIdleCallback(&IdleAdvance);
  gIdleCalls = 0;
  Backend(0);
  const std::vector<Step> ownRun = RunAll(0, this);

  EXPECT_EQ(fiberIdle, gIdleCalls);
  ASSERT_EQ(fiberRun.size(), ownRun.size());
  for (size_t i = 0; i < fiberRun.size(); ++i) {
    if (!(fiberRun[i] == ownRun[i])) {
      ADD_FAILURE() << "runs differ at step " << i << ": task " << fiberRun[i].task << "/"
                    << ownRun[i].task;
      break;
    }
  }
  // Every task started; the message pairs were answered with three times the value.
  size_t starts = 0, replies = 0;
  for (const Step& s : fiberRun) {
    starts += s.step == 0 ? 1 : 0;
    if (s.step == 0) {
      EXPECT_EQ(s.value, 1);
    }
    if (s.task % 8 == 4 && s.step == 2) {
      ++replies;
      EXPECT_EQ(s.value % 3, 0);
      EXPECT_EQ(s.value / 3 / 10, s.task);
    }
    if (s.task % 8 == 5 && s.step == 1) {
      EXPECT_EQ(s.value, 0x10000);
    }
  }
  EXPECT_EQ(starts, size_t(kTasks));
  EXPECT_EQ(replies, size_t(kTasks / 8 * 2));
}

}  // namespace
