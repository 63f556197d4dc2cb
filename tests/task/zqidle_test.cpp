// The idle step's wait: how long it would block, and the wake that ends a blocking wait.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "base/console/zqconsocket.h"
#include "task/zqspinguard.h"
#include "task/zqworker.h"
#include "tasktest.h"

namespace {

using namespace tasktest;

class ZQTaskIdle : public TaskBackendTest {
 protected:
  void SetUp() override {
    TaskBackendTest::SetUp();
    gIdleStep = 0;  // only the wait moves the clock
    gTimeouts.clear();
    ZQTaskSetIdleWaitHook(&Wait);
  }
  void TearDown() override {
    ZQTaskSetIdleWaitHook(nullptr);
    TaskBackendTest::TearDown();
  }
  // Stands for the blocking wait: notes how long it would last and lets that time pass.
  static void Wait(int32_t timeoutMs) {
    gTimeouts.push_back(timeoutMs);
    if (timeoutMs > 0) gNow += uint32_t(timeoutMs);
    if (timeoutMs < 0 && gWaiter != 0) ZQTaskWake(gWaiter, 1);  // the event that ends it
  }
  static inline std::vector<int32_t> gTimeouts;
  static inline uint32_t gWaiter = 0;
};

TEST_P(ZQTaskIdle, WaitLastsUntilTheFirstTimedTaskIsDue) {
  gWaiter = 0;
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                ZQTaskYieldMs(250, 0);
                return 0;
              });
              Spawn([](uint32_t) {
                ZQTaskYieldMs(40, 0);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gTimeouts, (std::vector<int32_t>{40, 210}));
  EXPECT_EQ(gNow, 1250u);
}

TEST_P(ZQTaskIdle, WaitWithNothingTimedLastsUntilWoken) {
  ASSERT_EQ(Run([](void*) {
              gWaiter = Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskSleep(1), 1u);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  gWaiter = 0;
  EXPECT_EQ(gTimeouts, (std::vector<int32_t>{-1}));
  EXPECT_EQ(gNow, 1000u);
}

TEST_P(ZQTaskIdle, SharingTheProcessorTheWaitIsCutToTheIdleSleep) {
  gWaiter = 0;
  ASSERT_EQ(Run([](void*) {
              ZQTaskSetShared(1);
              gIdleSleep = 15;
              Spawn([](uint32_t) {
                ZQTaskYieldMs(40, 0);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gTimeouts, (std::vector<int32_t>{15, 15, 10}));
}

INSTANTIATE_TEST_SUITE_P(Backends, ZQTaskIdle, ::testing::Values(1, 0), BackendName);

// The operating-system wait itself, outside a kernel (no task waits, so it would block for
// good): a wake from another thread, before or after the wait begins, ends it, and a wake
// given before the wait is used up by it.
TEST(ZQTaskIdleWait, AWakeFromAnotherThreadEndsTheWait) {
  ZQTaskResetForTests();
  ZQTaskSetRawClock(nullptr);
  ZQTaskWakeIdle();
  ZQTaskIdleWait(-1);  // returns at once: the wake is already there
  std::thread waker([] { ZQTaskWakeIdle(); });
  ZQTaskIdleWait(-1);
  waker.join();
  ZQTaskResetForTests();
}

// Input on a watched descriptor ends the wait (the command socket the main stack serves); the
// list holds 32 and watching or dropping twice changes nothing.
TEST(ZQTaskIdleWait, InputOnAWatchedDescriptorEndsTheWait) {
  ZQTaskResetForTests();
  ZQTaskSetRawClock(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(ZQTaskWatchDescriptor(fds[0], true));
  ASSERT_TRUE(ZQTaskWatchDescriptor(fds[0], true));
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ZQTaskIdleWait(-1);  // returns: the pipe has input
  std::vector<int> more;
  for (int i = 1; i < 32; ++i) {
    more.push_back(dup(fds[0]));
    EXPECT_TRUE(ZQTaskWatchDescriptor(more.back(), true)) << i;
  }
  const int extra = dup(fds[0]);
  EXPECT_FALSE(ZQTaskWatchDescriptor(extra, true));
  for (int fd : more) {
    EXPECT_TRUE(ZQTaskWatchDescriptor(fd, false));
    close(fd);
  }
  EXPECT_TRUE(ZQTaskWatchDescriptor(fds[0], false));
  EXPECT_TRUE(ZQTaskWatchDescriptor(fds[0], false));
  close(extra);
  close(fds[0]);
  close(fds[1]);
  ZQTaskResetForTests();
}

// A descriptor armed for a task: its readiness ends the wait once, then the arming is gone (as
// ZQTaskDescriptorArmed tells), so input left unread does not end the next wait.
TEST(ZQTaskIdleWait, AnArmedDescriptorEndsOneWaitOnly) {
  ZQTaskResetForTests();
  ZQTaskSetRawClock(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(ZQTaskWakeOnDescriptor(fds[0], POLLIN, 0, 0x10000));
  std::thread writer([&] {
    usleep(20000);
    EXPECT_EQ(write(fds[1], "x", 1), 1);
  });
  EXPECT_TRUE(ZQTaskDescriptorArmed(fds[0], POLLIN));
  EXPECT_TRUE(ZQTaskDescriptorArmed(fds[0], POLLIN | POLLOUT));
  EXPECT_FALSE(ZQTaskDescriptorArmed(fds[0], POLLOUT));  // not armed for that
  EXPECT_FALSE(ZQTaskDescriptorArmed(fds[1], POLLIN));
  ZQTaskIdleWait(-1);  // ended by the input
  writer.join();
  EXPECT_FALSE(ZQTaskDescriptorArmed(fds[0], POLLIN));  // reported ready: the arming is spent
  const auto start = std::chrono::steady_clock::now();
  ZQTaskIdleWait(60);  // the arming is spent: the unread byte does not end this one
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  ASSERT_TRUE(ZQTaskWakeOnDescriptor(fds[0], POLLIN, 0, 0x10000));
  ASSERT_TRUE(ZQTaskWakeOnDescriptor(fds[0], 0, 0, 0));  // dropped again
  EXPECT_FALSE(ZQTaskDescriptorArmed(fds[0], POLLIN));
  const auto again = std::chrono::steady_clock::now();
  ZQTaskIdleWait(60);
  EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(50));
  EXPECT_FALSE(ZQTaskWakeOnDescriptor(-1, POLLIN, 0, 1));
  close(fds[0]);
  close(fds[1]);
  ZQTaskResetForTests();
}

// A wait that follows a short one spins first: input that is there by then is taken without a
// block. A spin that sees nothing blocks for the rest of the timeout, and a wait that ended by
// its timeout is not followed by a spin; a short wait again brings the spinning back. (The limit
// is a minute here, so that a loaded machine cannot make a short wait long; the 30 ms wait then
// spins to its end. The spin guard gets no readings, so that the machine's load cannot hold the
// spin off either.)
TEST(ZQTaskIdleWait, AWaitAfterAShortOneSpinsBeforeItBlocks) {
  ZQTaskResetForTests();
  ZQTaskSetRawClock(nullptr);
  ZQTaskSetRunWaitSource([](int64_t*, int64_t*, int64_t*) { return false; });
  struct Restore {
    ~Restore() { ZQTaskSetRunWaitSource(nullptr); }
  } restore;
  ZQTaskSetIdleSpinLimit(60000000000);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const auto counts = [] {
    const tZQIdleSpinCounts c = ZQTaskIdleSpinCounts();
    return std::pair<uint64_t, uint64_t>(c.spins, c.caught);
  };
  using Counts = std::pair<uint64_t, uint64_t>;
  const auto inputWait = [&](int64_t limitMs) {
    ASSERT_TRUE(ZQTaskWakeOnDescriptor(fds[0], POLLIN, 0, 0x10000));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ZQTaskIdleWait(limitMs);
    char byte;
    ASSERT_EQ(read(fds[0], &byte, 1), 1);
  };
  inputWait(60000);  // the first wait does not spin: nothing came before it
  EXPECT_EQ(counts(), Counts(0, 0));
  inputWait(60000);  // it was short: this one spins and the spin takes the input
  EXPECT_EQ(counts(), Counts(1, 1));
  ZQTaskWakeIdle();
  ZQTaskIdleWait(60000);  // a wake is taken by the spin too
  EXPECT_EQ(counts(), Counts(2, 2));
  const auto start = std::chrono::steady_clock::now();
  ZQTaskIdleWait(30);  // spins, sees nothing until the timeout
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  EXPECT_EQ(counts(), Counts(3, 2));
  ZQTaskIdleWait(1);  // after a wait that timed out: no spin
  EXPECT_EQ(counts(), Counts(3, 2));
  ZQTaskWakeIdle();
  ZQTaskIdleWait(60000);  // short, without a spin
  inputWait(60000);       // so this one spins again
  EXPECT_EQ(counts(), Counts(4, 3));
  ZQTaskSetIdleSpinLimit(0);  // 100 us: the spin that sees nothing then blocks
  const auto blocked = std::chrono::steady_clock::now();
  ZQTaskIdleWait(30);
  EXPECT_GE(std::chrono::steady_clock::now() - blocked, std::chrono::milliseconds(29));
  EXPECT_EQ(counts(), Counts(5, 3));
  close(fds[0]);
  close(fds[1]);
  ZQTaskResetForTests();
  EXPECT_EQ(counts(), Counts(0, 0));
}

// What the look that fired a descriptor's arming saw on it is kept until the descriptor is armed
// again or dropped: input, then a hang-up.
TEST(ZQTaskIdleWait, WhatTheFiringLookSawIsKeptUntilTheNextArming) {
  ZQTaskResetForTests();
  ZQTaskSetRawClock(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(ZQTaskWakeOnDescriptor(fds[0], POLLIN, 0, 0x10000));
  EXPECT_EQ(ZQTaskDescriptorSeen(fds[0]), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ZQTaskIdleWait(60000);  // ended by the input (a minute guards a hang)
  EXPECT_EQ(ZQTaskDescriptorSeen(fds[0]), POLLIN);
  EXPECT_EQ(ZQTaskDescriptorSeen(fds[1]), 0);
  ASSERT_TRUE(ZQTaskWakeOnDescriptor(fds[0], POLLIN, 0, 0x10000));
  EXPECT_EQ(ZQTaskDescriptorSeen(fds[0]), 0);  // armed again: nothing seen yet
  close(fds[1]);
  ZQTaskIdleWait(60000);
  EXPECT_EQ(ZQTaskDescriptorSeen(fds[0]), POLLIN | POLLHUP);
  ASSERT_TRUE(ZQTaskWakeOnDescriptor(fds[0], 0, 0, 0));  // dropped
  EXPECT_EQ(ZQTaskDescriptorSeen(fds[0]), 0);
  close(fds[0]);
  ZQTaskResetForTests();
}

// A program without the kernel's tasks pausing in its wait loop: an armed descriptor's input cuts
// the pause short (a pause of a minute returns: the test would hang otherwise), and the arming is
// spent as in the idle wait.
TEST(ZQTaskPauseForInput, InputOnAnArmedDescriptorEndsThePause) {
  ZQTaskResetForTests();
  ZQTaskSetRawClock(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(ZQTaskWakeOnDescriptor(fds[0], POLLIN, 0, 0x10000));
  std::thread writer([&] { EXPECT_EQ(write(fds[1], "x", 1), 1); });
  ZQTaskPauseForInput(60000);
  writer.join();
  EXPECT_FALSE(ZQTaskDescriptorArmed(fds[0], POLLIN));
  close(fds[0]);
  close(fds[1]);
  ZQTaskResetForTests();
}

// A task waiting for a time is woken by its armed descriptor with the bits it chose.
class ZQTaskDescriptorWake : public TaskTest {};
TEST_F(ZQTaskDescriptorWake, ReadinessWakesTheArmingTask) {
  static int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ZQTaskSetRawClock(nullptr);
  ZQTaskSetIdleCallback(nullptr);
  static uint32_t events;
  static std::chrono::steady_clock::duration waited;
  std::thread writer([] {
    usleep(50000);
    EXPECT_EQ(write(fds[1], "x", 1), 1);
  });
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                EXPECT_TRUE(ZQTaskWakeOnDescriptor(fds[0], POLLIN, 0, 0x10000));
                const auto start = std::chrono::steady_clock::now();
                ZQTaskYield(600, 0);  // ten seconds, unless woken
                waited = std::chrono::steady_clock::now() - start;
                events = ZQTaskGetEvents(1);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  writer.join();
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(events, 0x10000u);
  close(fds[0]);
  close(fds[1]);
}

// The arming is looked at on the way through the task loop too, not only in the idle wait: a
// task asleep on a descriptor is woken by it while another task keeps the processor busy and the
// kernel never reaches its idle wait (a session that gives up the processor pass after pass kept
// a sleeping listener from its next client).
TEST_F(ZQTaskDescriptorWake, ReadinessWakesTheArmingTaskWhileAnotherKeepsTheProcessor) {
  static int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ZQTaskSetRawClock(nullptr);
  ZQTaskSetIdleCallback(nullptr);
  static uint32_t events;
  static bool woken;
  static bool wokenWhileBusy;
  static uint64_t idleWaits;
  static uint32_t sleeper;
  events = 0;
  woken = wokenWhileBusy = false;
  idleWaits = 0;
  // Counts the idle waits; one that comes only ends the sleep by hand, so that the old
  // behaviour fails the expectations below instead of hanging.
  ZQTaskSetIdleWaitHook([](int32_t) {
    ++idleWaits;
    if (!woken) ZQTaskWake(sleeper, 1);
  });
  ASSERT_EQ(Run([](void*) {
              sleeper = Spawn([](uint32_t) {
                EXPECT_TRUE(ZQTaskWakeOnDescriptor(fds[0], POLLIN, 0, 0x10000));
                (void)ZQTaskSleep(0xFFFFFFFFu);
                events = ZQTaskGetEvents(1);
                woken = true;
                return 0;
              });
              Spawn([](uint32_t) {
                GiveUpCPU();  // the sleeper arms its descriptor and sleeps first
                EXPECT_EQ(write(fds[1], "x", 1), 1);
                // Busy: never waiting, so the kernel has no idle step. The bound only keeps a
                // failing run finite.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!woken && std::chrono::steady_clock::now() < end) GiveUpCPU();
                wokenWhileBusy = woken;
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  ZQTaskSetIdleWaitHook(nullptr);
  EXPECT_TRUE(wokenWhileBusy);
  EXPECT_EQ(events, 0x10000u) << "woken by the arming";
  EXPECT_EQ(idleWaits, 0u) << "no idle wait was needed";
  close(fds[0]);
  close(fds[1]);
}

// The loop end looks at the armed descriptors while tasks keep the processor busy, but not
// again within two milliseconds of its last look: the first loop end of a new millisecond
// looks, the next look comes two milliseconds later and wakes the sleeper then.
TEST_F(ZQTaskDescriptorWake, TheLoopEndLooksAgainTwoMillisecondsAfterItsLastLook) {
  static int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ZQTaskSetIdleWaitHook([](int32_t) { ADD_FAILURE() << "the busy task never waits"; });
  static uint32_t sleeper;
  static uint32_t wokeAt;
  static std::vector<bool> asleep;
  wokeAt = 0;
  asleep.clear();
  ASSERT_EQ(Run([](void*) {
              sleeper = Spawn([](uint32_t) {
                EXPECT_TRUE(ZQTaskWakeOnDescriptor(fds[0], POLLIN, 0, 0x10000));
                (void)ZQTaskSleep(0xFFFFFFFFu);
                wokeAt = gNow;
                return 0;
              });
              Spawn([](uint32_t) {
                GiveUpCPU();  // the sleeper arms its descriptor and sleeps
                gNow = 1001;
                GiveUpCPU();  // a loop end of a new millisecond: it looks, nothing there
                EXPECT_EQ(write(fds[1], "x", 1), 1);
                for (uint32_t now : {1002u, 1003u}) {
                  gNow = now;
                  GiveUpCPU();  // 1002: too soon after the last look; 1003: it looks
                  tZQTaskState state;
                  ZQTaskGetState(sleeper, &state);
                  asleep.push_back(state == tZQTaskState::Waiting);
                }
                GiveUpCPU();  // the sleeper runs
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  ZQTaskSetIdleWaitHook(nullptr);
  EXPECT_EQ(asleep, (std::vector<bool>{true, false}));
  EXPECT_EQ(wokeAt, 1003u);
  close(fds[0]);
  close(fds[1]);
}

// The idle step's wait is a look too: the loop end does not look again within two milliseconds of
// it. (Outside a kernel, on the system's clock: the look's millisecond lies between the reads
// before and after the wait.)
TEST(ZQTaskIdleWait, TheWaitCountsAsALookAtTheArmedDescriptors) {
  ZQTaskResetForTests();
  ZQTaskSetRawClock(nullptr);
  int armed[2], watched[2];
  ASSERT_EQ(pipe(armed), 0);
  ASSERT_EQ(pipe(watched), 0);
  ASSERT_TRUE(ZQTaskWakeOnDescriptor(armed[0], POLLIN, 0, 0x10000));
  ASSERT_TRUE(ZQTaskWatchDescriptor(watched[0], true));
  ASSERT_EQ(write(watched[1], "x", 1), 1);
  const uint32_t before = ZQNativeTickCount();
  ZQTaskIdleWait(-1);  // ended by the watched input: a look
  const uint32_t after = ZQNativeTickCount();
  ASSERT_EQ(write(armed[1], "x", 1), 1);
  ZQTaskPollArmed(before + 1);  // at most a millisecond after the look (or before it): no poll
  EXPECT_TRUE(ZQTaskDescriptorArmed(armed[0], POLLIN));
  ZQTaskPollArmed(after + 2);  // two or more: it looks and the arming fires
  EXPECT_FALSE(ZQTaskDescriptorArmed(armed[0], POLLIN));
  EXPECT_TRUE(ZQTaskWatchDescriptor(watched[0], false));
  for (int fd : {armed[0], armed[1], watched[0], watched[1]}) close(fd);
  ZQTaskResetForTests();
}

// The kernel's looks at the watched descriptors (the command socket's) stand for the command
// socket's own poll: a look that saw nothing answers the next pending check even though a client
// has connected since; the check after it polls.
TEST(ZQTaskIdleWait, LooksAtTheWatchedDescriptorsReachTheCommandSocket) {
  ZQTaskResetForTests();
  ZQTaskSetRawClock(nullptr);
  TestFolder folder;
  gZQConWatchDescriptor = ZQTaskWatchDescriptor;
  ASSERT_TRUE(ZQConOpenCommandSocket(folder.File("run")));
  const auto connect = [] {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, ZQConCommandSocketPath().c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  // The loop end's poll, then the idle wait (ended by its limit), each seeing nothing.
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step);
    if (step == 0) {
      ZQTaskPollArmed(ZQNativeTickCount());
    } else {
      ZQTaskIdleWait(1);
    }
    const int client = connect();
    EXPECT_FALSE(ZQConCommandSocketPending());  // the look's answer
    EXPECT_TRUE(ZQConCommandSocketPending());   // a poll
    close(client);
    while (ZQConCommandSocketPending()) (void)ZQConServeCommandSocket();
  }
  ZQConCloseCommandSocket();
  gZQConWatchDescriptor = nullptr;
  ZQTaskResetForTests();
}

// The loop end lets other threads run only while a blocking call of a task is out (a worker may
// be waiting for this processor); otherwise the zero sleep would change nothing a task could see.
class ZQTaskLoopEnd : public TaskBackendTest {};

tZQWorkerReq gHeld;
int gYields = 0;
bool gStartCall = false;
int gYieldsWithoutCall = -1, gYieldsWithCall = -1;

TEST_P(ZQTaskLoopEnd, ItLetsOtherThreadsRunOnlyWhileABlockingCallIsOut) {
  oswInitReq(&gHeld);
  gHeld.flags.store(kZQReqActive);
  gYields = 0;
  gStartCall = false;
  gYieldsWithoutCall = gYieldsWithCall = -1;
  ZQTaskSetThreadYieldHook([] { ++gYields; });
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                for (int i = 0; i < 5; ++i) {
                  ++gNow;
                  GiveUpCPU();
                }
                gYieldsWithoutCall = gYields;
                gStartCall = true;
                GiveUpCPU();  // the other task's call goes out
                const int before = gYields;
                for (int i = 0; i < 5; ++i) {
                  ++gNow;
                  GiveUpCPU();
                }
                gYieldsWithCall = gYields - before;
                gHeld.result = 0;
                gHeld.flags.store(kZQReqDone);
                GiveUpCPU();
                return 0;
              });
              Spawn([](uint32_t) {
                while (!gStartCall) GiveUpCPU();
                (void)ZQTaskWaitIO(&gHeld);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  ZQTaskSetThreadYieldHook(nullptr);
  EXPECT_EQ(gYieldsWithoutCall, 0);
  EXPECT_EQ(gYieldsWithCall, 5);
}

INSTANTIATE_TEST_SUITE_P(Backends, ZQTaskLoopEnd, ::testing::Values(1, 0), BackendName);

}  // namespace
