// Threads: priority classes, creation and the wait for a thread's end, reports that come once,
// suspension, the main thread, thread-local data across threads and task-specific data.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqtls.h"
#include "task/zqthread.h"
#include "task/zqworker.h"
#include "tasktest.h"

namespace {

using namespace tasktest;

class ZQThread : public TaskTest {};

size_t CountLines(const std::string& text) {
  return size_t(std::count(gLines.begin(), gLines.end(), text));
}

// ---- Priorities ----

TEST_F(ZQThread, ClassesMapToThePlatformPriorities) {
  struct Row {
    tZQThreadPriority priorityClass;
    int32_t native;
  };
  const Row rows[] = {
      {0, -1}, {1, 0}, {2, 2}, {3, 15},
      {7, 0},   // not a class: normal
      {-1, 0},  // likewise
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQToNativeThreadPriority(rows[i].priorityClass), rows[i].native);
  }
}

std::atomic<bool> gRelease{false};
int WaitForRelease(void*) {
  while (!gRelease.load()) ZQThreadYield();
  return 0;
}

TEST_F(ZQThread, SetPriorityGivesTheThreadItsNiceValue) {
  // The oracle is the kernel's own nice value of the thread, read with getpriority.
  errno = 0;
  const int processNice = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  struct Row {
    tZQThreadPriority priorityClass;
    int offset;
  };
  const Row rows[] = {{1, 0}, {0, 2}, {7, 0}, {2, -5}, {3, -10}};
  gRelease = false;
  tZQThreadHandle thread = ZQThreadCreate(WaitForRelease, nullptr, 16384, 0, 1);
  ASSERT_NE(thread, nullptr);
  const id_t tid = id_t(PlatformThreadId(thread));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    if (!ZQThreadSetPriority(thread, rows[i].priorityClass)) {
      EXPECT_LT(rows[i].offset, 0) << "only raising may be refused";
      continue;  // no privilege to raise a thread here
    }
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, tid), std::clamp(processNice + rows[i].offset, -20, 19));
  }
  gRelease = true;
  EXPECT_EQ(ZQThreadEndWait(thread, nullptr), 0u);
  ZQThreadClose(thread);
}

int ReturnArgument(void* p) { return int(reinterpret_cast<intptr_t>(p)); }

TEST_F(ZQThread, RefusedPrioritiesAreReportedOnceEach) {
  ZQThreadFailPriorities(EPERM);
  for (int i = 0; i < 3; ++i) {
    tZQThreadHandle t = ZQThreadCreate(ReturnArgument, nullptr, 16384, 0, 3);
    ASSERT_NE(t, nullptr);  // the thread runs at its default priority
    EXPECT_FALSE(ZQThreadSetPriority(t, 2));
    EXPECT_EQ(ZQThreadEndWait(t, nullptr), 0u);
    ZQThreadClose(t);
  }
  // One line for the creations, one for ZQThreadSetPriority.
  EXPECT_EQ(CountLines("Error: Could not set thread priority."), 2u);
}

TEST_F(ZQThread, AFailedCreationIsReportedOnceWithItsError) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ZQThreadCreate(nullptr, nullptr, 16384, 0, 1), nullptr);
  }
  char expected[64];
  snprintf(expected, sizeof expected, "Windows error 0x%08X creating new thread.", EINVAL);
  EXPECT_EQ(CountLines(expected), 1u);
  EXPECT_EQ(CountLines("Error: Could not set thread priority."), 1u);
}

// ---- The end of a thread ----

TEST_F(ZQThread, EndWaitAnswersTheExitCodeAndKeepsIt) {
  const int codes[] = {0, 1, 259,  // the platform's "still active" value: the end is still seen
                       0x7FFFFFFF, -1};
  for (size_t i = 0; i < std::size(codes); ++i) {
    SCOPED_TRACE(i);
    tZQThreadHandle t = ZQThreadCreate(ReturnArgument,
                                       reinterpret_cast<void*>(intptr_t(codes[i])), 4096, 0, 1);
    ASSERT_NE(t, nullptr);
    uint32_t code = 12345;
    EXPECT_EQ(ZQThreadEndWait(t, &code), uint32_t(codes[i]));
    EXPECT_EQ(code, uint32_t(codes[i]));
    // Ended long ago: the same code again.
    EXPECT_EQ(ZQThreadEndWait(t, &code), uint32_t(codes[i]));
    ZQThreadClose(t);
  }
}

TEST_F(ZQThread, EndWaitOnAThreadItCannotWatchAnswersAnError) {
  uint32_t code = 7;
  EXPECT_EQ(ZQThreadEndWait(nullptr, &code), uint32_t(EINVAL));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ZQThreadEndWait(ZQThreadSelf(), &code), uint32_t(EINVAL));
}

TEST_F(ZQThread, AClosedHandleLetsItsThreadRunOn) {
  gRelease = false;
  static std::atomic<bool> finished{false};
  finished = false;
  tZQThreadHandle t = ZQThreadCreate(
      [](void*) {
        while (!gRelease.load()) ZQThreadYield();
        finished = true;
        return 0;
      },
      nullptr, 4096, 0, 1);
  ASSERT_NE(t, nullptr);
  ZQThreadClose(t);
  gRelease = true;
  while (!finished.load()) ZQThreadYield();
}

// ---- Suspension ----

struct Spinner {
  std::atomic<uint64_t> count{0};
  std::atomic<bool> stop{false};
  // The spinning thread's stack, as its thread library reports it.
  std::atomic<uintptr_t> stackLow{0}, stackHigh{0};
};

int Spin(void* p) {
  auto* s = static_cast<Spinner*>(p);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
      s->stackLow = reinterpret_cast<uintptr_t>(low);
      s->stackHigh = reinterpret_cast<uintptr_t>(low) + size;
    }
    pthread_attr_destroy(&attr);
  }
  while (!s->stop.load()) s->count.fetch_add(1);
  return 0;
}

// Waits (without a clock) until the spinner has counted past value.
void WaitPast(const Spinner& s, uint64_t value) {
  while (s.count.load() <= value) ZQThreadYield();
}

TEST_F(ZQThread, ASuspendedThreadStandsStillUntilItsLastResume) {
  Spinner s;
  tZQThreadHandle t = ZQThreadCreate(Spin, &s, 16384, 0, 1);
  ASSERT_NE(t, nullptr);
  WaitPast(s, 0);
  EXPECT_FALSE(ZQThreadResume(t));  // not suspended
  ASSERT_TRUE(ZQThreadSuspend(t));
  ASSERT_TRUE(ZQThreadSuspend(t));  // nests
  const uint64_t frozen = s.count.load();
  for (int i = 0; i < 2000; ++i) ZQThreadYield();
  EXPECT_EQ(s.count.load(), frozen);

  tPlatformRegisters regs{};
  ASSERT_TRUE(ZQThreadGetRegisters(t, &regs));
  EXPECT_NE(regs.pc, 0u);
  // The registers are the stopped thread's: its stack pointer lies within its own stack (where
  // in it depends on how the compiler laid out the loop's frame).
  ASSERT_NE(s.stackHigh.load(), 0u);
  EXPECT_GE(regs.sp, s.stackLow.load());
  EXPECT_LT(regs.sp, s.stackHigh.load());

  EXPECT_TRUE(ZQThreadResume(t));
  for (int i = 0; i < 2000; ++i) ZQThreadYield();
  EXPECT_EQ(s.count.load(), frozen);  // one suspension is left
  EXPECT_TRUE(ZQThreadResume(t));
  EXPECT_FALSE(ZQThreadGetRegisters(t, &regs));
  WaitPast(s, frozen);

  s.stop = true;
  EXPECT_EQ(ZQThreadEndWait(t, nullptr), 0u);
  EXPECT_FALSE(ZQThreadSuspend(t));  // ended
  ZQThreadClose(t);
}

TEST_F(ZQThread, NoThreadSuspendsItself) {
  EXPECT_FALSE(ZQThreadSuspend(ZQThreadSelf()));
  EXPECT_FALSE(ZQThreadSuspend(nullptr));
  EXPECT_FALSE(ZQThreadResume(ZQThreadSelf()));
}

TEST_F(ZQThread, AnotherThreadCapturesTheMainThread) {
  _ZQTaskNativeInit();
  ASSERT_NE(ZQGetMainThread(), nullptr);
  static tPlatformRegisters regs;
  static bool captured;
  captured = false;
  regs = {};
  tZQThreadHandle t = ZQThreadCreate(
      [](void*) {
        tZQThreadHandle main = ZQGetMainThread();
        if (!ZQThreadSuspend(main)) return 1;
        captured = ZQThreadGetRegisters(main, &regs);
        ZQThreadResume(main);
        return 0;
      },
      nullptr, 16384, 0, 1);
  ASSERT_NE(t, nullptr);
  volatile int local = 0;
  EXPECT_EQ(ZQThreadEndWait(t, nullptr), 0u);  // the main thread is stopped inside this wait
  ZQThreadClose(t);
  EXPECT_TRUE(captured);
  EXPECT_LT(regs.sp, reinterpret_cast<uintptr_t>(&local));
  EXPECT_NE(regs.pc, 0u);
}

// ---- The main thread ----

TEST_F(ZQThread, OnlyTheRecordedMainThreadIsTheMainThread) {
  _ZQTaskNativeInit();
  EXPECT_TRUE(ZQIsMainThread());
  EXPECT_EQ(ZQGetMainThreadID(), ZQThreadGetCurrentID());
  static std::atomic<int> elsewhere{-1};
  static std::atomic<uint32_t> otherId{0};
  tZQThreadHandle t = ZQThreadCreate(
      [](void*) {
        elsewhere = ZQIsMainThread() ? 1 : 0;
        otherId = ZQThreadGetCurrentID();
        return 0;
      },
      nullptr, 4096, 0, 1);
  ASSERT_NE(t, nullptr);
  ZQThreadEndWait(t, nullptr);
  ZQThreadClose(t);
  EXPECT_EQ(elsewhere.load(), 0);
  EXPECT_NE(otherId.load(), ZQThreadGetCurrentID());
  EXPECT_NE(otherId.load(), 0u);
}

// ---- Thread-local data across threads ----

TEST_F(ZQThread, EachThreadHasItsOwnLocalValueAndBuffer) {
  static uint32_t key = kZQTlsNoKey;
  static uint32_t bufferKey = kZQTlsNoKey;
  key = ZQTlsAllocKey();
  ASSERT_NE(key, kZQTlsNoKey);
  int mine = 0;
  ZQTlsSet(key, &mine);
  void* myBuffer = ZQTlsGetBuffer(&bufferKey, 64);
  ASSERT_NE(myBuffer, nullptr);
  EXPECT_EQ(ZQTlsGetBuffer(&bufferKey, 999), myBuffer);  // the same block, whatever the size
  static std::atomic<void*> seenBefore{nullptr}, seenAfter{nullptr}, theirs{nullptr};
  static std::atomic<bool> zeroed{false};
  static int theirValue = 0;
  tZQThreadHandle t = ZQThreadCreate(
      [](void*) {
        seenBefore = ZQTlsGet(key);
        ZQTlsSet(key, &theirValue);
        seenAfter = ZQTlsGet(key);
        auto* b = static_cast<unsigned char*>(ZQTlsGetBuffer(&bufferKey, 64));
        theirs = b;
        zeroed = b != nullptr && std::all_of(b, b + 64, [](unsigned char c) { return c == 0; });
        return 0;
      },
      nullptr, 4096, 0, 1);
  ASSERT_NE(t, nullptr);
  ZQThreadEndWait(t, nullptr);
  ZQThreadClose(t);
  EXPECT_EQ(seenBefore.load(), nullptr);
  EXPECT_EQ(seenAfter.load(), &theirValue);
  EXPECT_EQ(ZQTlsGet(key), &mine);
  EXPECT_NE(theirs.load(), nullptr);
  EXPECT_NE(theirs.load(), myBuffer);
  EXPECT_TRUE(zeroed.load());
  ZQTlsFreeKey(&key);
  EXPECT_EQ(key, kZQTlsNoKey);
}

// ---- Task-specific data ----

TEST_F(ZQThread, TaskSpecificKeysRunOutAfterThirtyTwo) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < kZQTSDKeys; ++i) keys.push_back(ZQTSDAllocKey());
  for (uint32_t i = 0; i < kZQTSDKeys; ++i) EXPECT_EQ(keys[i], i);  // the lowest free one
  EXPECT_EQ(ZQTSDAllocKey(), kZQTSDNoKey);
  uint32_t freed = 7;
  ZQTSDFreeKey(&freed);
  EXPECT_EQ(freed, kZQTSDNoKey);
  EXPECT_EQ(ZQTSDAllocKey(), 7u);
  uint32_t bogus = 40;
  ZQTSDFreeKey(&bogus);  // not a key: only the variable is cleared
  EXPECT_EQ(bogus, kZQTSDNoKey);
  EXPECT_EQ(ZQTSDAllocKey(), kZQTSDNoKey);
  uint32_t none = kZQTSDNoKey;
  EXPECT_EQ(ZQTSDGetBuffer(&none, 16), nullptr);  // no key left for it
}

TEST_F(ZQThread, KeysAboveThirtyOneAreIgnored) {
  int v = 0;
  ZQTSDSet(32, &v);
  EXPECT_EQ(ZQTSDGet(32), nullptr);
  ZQTSDSet(0xFFFFFFFFu, &v);
  EXPECT_EQ(ZQTSDGet(0xFFFFFFFFu), nullptr);
}

struct TsdProbe {
  int a = 1, b = 2, mainValue = 3;
  void* aSees = nullptr;
  void* bFirst = reinterpret_cast<void*>(1);
  void* bSees = nullptr;
  void* mainSees = nullptr;
  void* workerFirst = reinterpret_cast<void*>(1);
  void* workerSees = nullptr;
  uint32_t workerThread = 0;
  void* bufA = nullptr;
  void* bufA2 = nullptr;
  void* bufB = nullptr;
  bool bufBZeroed = false;
};
TsdProbe gTsd;
uint32_t gBufferKey = kZQTSDNoKey;

uint32_t TsdOnWorker(tZQWorkerReq* r) {
  gTsd.workerFirst = ZQTSDGet(5);
  ZQTSDSet(5, reinterpret_cast<void*>(r));
  gTsd.workerSees = ZQTSDGet(5);
  gTsd.workerThread = ZQThreadGetCurrentID();
  // A buffer on the worker thread belongs to that thread and goes with it.
  return ZQTSDGetBuffer(&gBufferKey, 32) != nullptr ? 0 : 1;
}

TEST_F(ZQThread, TaskSpecificValuesDifferPerTaskAndPerWorkerThread) {
  Ini("[QVSetup]\r\nWorkers=1\r\nMaxWorkers=1\r\n");
  gTsd = TsdProbe{};
  gBufferKey = kZQTSDNoKey;
  ZQTSDSet(5, &gTsd.mainValue);  // the main thread outside tasks: its own value
  ASSERT_EQ(oswInit(1), 1);
  ASSERT_EQ(oswUseThreads, 1);
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                ZQTSDSet(5, &gTsd.a);
                gTsd.bufA = ZQTSDGetBuffer(&gBufferKey, 48);
                memset(gTsd.bufA, 0x5A, 48);
                GiveUpCPU();  // B sets its own values meanwhile
                gTsd.aSees = ZQTSDGet(5);
                gTsd.bufA2 = ZQTSDGetBuffer(&gBufferKey, 48);
                tZQWorkerReq r;
                oswInitReq(&r);
                EXPECT_EQ(oswDispatchIO(&r, TsdOnWorker, 1), 0u);
                return 0;
              }, nullptr, "A");
              Spawn([](uint32_t) {
                gTsd.bFirst = ZQTSDGet(5);
                ZQTSDSet(5, &gTsd.b);
                gTsd.bSees = ZQTSDGet(5);
                auto* b = static_cast<unsigned char*>(ZQTSDGetBuffer(&gBufferKey, 48));
                gTsd.bufB = b;
                gTsd.bufBZeroed = std::all_of(b, b + 48, [](unsigned char c) { return c == 0; });
                return 0;
              }, nullptr, "B");
              RunTasks();
              return 0;
            }),
            0);
  gTsd.mainSees = ZQTSDGet(5);
  EXPECT_EQ(gTsd.aSees, &gTsd.a);
  EXPECT_EQ(gTsd.bFirst, nullptr);
  EXPECT_EQ(gTsd.bSees, &gTsd.b);
  EXPECT_EQ(gTsd.mainSees, &gTsd.mainValue);
  EXPECT_EQ(gTsd.workerFirst, nullptr);
  EXPECT_NE(gTsd.workerSees, nullptr);
  EXPECT_NE(gTsd.workerSees, &gTsd.a);
  EXPECT_NE(gTsd.workerThread, ZQThreadGetCurrentID());
  ASSERT_NE(gTsd.bufA, nullptr);
  EXPECT_EQ(gTsd.bufA2, gTsd.bufA);
  EXPECT_NE(gTsd.bufB, gTsd.bufA);
  EXPECT_TRUE(gTsd.bufBZeroed);
  ZQTSDSet(5, nullptr);
  // The tasks' buffers went with the tasks, the worker's with its thread: the leak checker of
  // this build would report them otherwise.
}

}  // namespace
