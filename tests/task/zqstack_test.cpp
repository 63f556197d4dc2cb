// Task stacks: the own-stack region and its accounting, the diagnostics, fiber stacks.
#include <alloca.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "tasktest.h"
#include "task/zqstack.h"

namespace {

using namespace tasktest;

class ZQTaskStack : public TaskTest {};

// A second task, so that a yield is a switch away (a switch to itself checks nothing).
int Companion(uint32_t) {
  for (int i = 0; i < 4; ++i) GiveUpCPU();
  return 0;
}

// Occurrences of text in everything printed (the overflow line has no line end of its own).
size_t CountLines(const std::string& text) {
  std::string all;
  for (const std::string& l : gLines) all += l + "\n";
  all += gPending;
  size_t n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

TEST_F(ZQTaskStack, OwnStacksAreCarvedDownwardAndNeverReused) {
  Backend(0);
  ASSERT_EQ(Run(
                [](void*) {
                  EXPECT_EQ(ZQTaskGetStack(100), nullptr);  // not a multiple of 16
                  char* a = ZQTaskGetStack(4096);
                  char* b = ZQTaskGetStack(4096);
                  EXPECT_NE(a, nullptr);
                  EXPECT_EQ(a - b, ptrdiff_t(4096) * kZQTaskStackScale);
                  const size_t left = (gStackTotal - gStackUsed) / kZQTaskStackScale;
                  EXPECT_EQ(ZQTaskGetStack(uint32_t(left + 16)), nullptr);  // does not fit
                  char* c = ZQTaskGetStack(uint32_t(left));
                  EXPECT_EQ(c, b - left * kZQTaskStackScale);
                  EXPECT_EQ(ZQTaskGetStack(16), nullptr);  // exhausted
                  // No room left for a task either.
                  EXPECT_EQ(ZQTaskCreate(8192, [](uint32_t) { return 0; }, nullptr, 0), 0u);
                  return 0;
                },
                nullptr, 0x20000),
            0);
}

TEST_F(ZQTaskStack, RegionHoldsTheIdleTaskAndTheTopReserve) {
  Backend(0);
  ASSERT_EQ(Run(
                [](void*) {
                  // 64 KB asked for; 0x11000 more hold the idle task's 0xF000 and 0x2000.
                  EXPECT_EQ(gStackTotal, size_t(0x10000 + 0x11000) * kZQTaskStackScale);
                  EXPECT_EQ(gStackUsed, size_t(0x2000 + 0xF000) * kZQTaskStackScale);
                  EXPECT_EQ(IdleTCB->stackBase + IdleTCB->stackSize + 0x2000 * kZQTaskStackScale,
                            gpStackUsedBase + gStackUsed);
                  EXPECT_NE(Spawn([](uint32_t) { return 0; }, nullptr, nullptr, 0x10000), 0u);
                  EXPECT_EQ(gStackUsed, gStackTotal);
                  EXPECT_EQ(Spawn([](uint32_t) { return 0; }, nullptr, nullptr, 16), 0u);
                  RunTasks();
                  return 0;
                },
                nullptr, 0x10000),
            0);
}

TEST_F(ZQTaskStack, FibersHandOutNoRegionStacks) {
  Backend(1);
  ASSERT_EQ(Run([](void*) {
              EXPECT_EQ(ZQTaskGetStack(4096), reinterpret_cast<char*>(~uintptr_t(0)));
              EXPECT_EQ(ZQTaskGetStack(100), nullptr);
              const uint32_t id = Spawn([](uint32_t) { return 0; });
              EXPECT_EQ(TIDToTCB(id)->stackBase, reinterpret_cast<char*>(~uintptr_t(0)));
              EXPECT_NE(TIDToTCB(id)->fiber.map, nullptr);
              EXPECT_GE(TIDToTCB(id)->fiber.size, size_t(65536) * kZQTaskStackScale);
              RunTasks();
              return 0;
            }),
            0);
}

// Tasks running the same code keep their frames at different offsets in a page (so a switch's
// loads from the new stack never look like reloads of its stores to the old one), and each still
// has the whole stack it asked for below its first frame.
struct ColouredFrame {
  uintptr_t frame = 0;
  uintptr_t low = 0;
  size_t asked = 0;
};
ColouredFrame gColoured[16];
int gColouredNext = 0;

TEST_F(ZQTaskStack, FiberStacksOfConsecutiveTasksStartAtDifferentPageOffsets) {
  Backend(1);
  gColouredNext = 0;
  ASSERT_EQ(Run([](void*) {
              for (int i = 0; i < 16; ++i) {
                Spawn([](uint32_t) {
                  tZQTASKCB* self = ZQTaskFromID(0);
                  ColouredFrame& f = gColoured[gColouredNext++];
                  f.frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
                  f.low = reinterpret_cast<uintptr_t>(self->fiber.low);
                  f.asked = self->stackSize;
                  GiveUpCPU();
                  return 0;
                });
              }
              RunTasks();
              return 0;
            }),
            0);
  ASSERT_EQ(gColouredNext, 16);
  std::set<uintptr_t> offsets;
  for (const ColouredFrame& f : gColoured) {
    offsets.insert(f.frame % 4096);
    // The entry's frames take far less than a kilobyte.
    EXPECT_GE(f.frame - f.low + 1024, f.asked);
  }
  EXPECT_EQ(offsets.size(), 16u);
}

TEST_F(ZQTaskStack, DiagnosticsFillAndMarkEveryOwnStack) {
  Backend(0, "[Debug]\r\nTaskDiag=1\r\n");
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                tZQTASKCB* self = ZQTaskFromID(0);
                EXPECT_EQ(memcmp(self->stackBase, "StaK", 4), 0);
                // Far below anything the task has used: still the fill byte.
                EXPECT_EQ(static_cast<unsigned char>(self->stackBase[64]), 0xBD);
                EXPECT_EQ(static_cast<unsigned char>(self->stackBase[self->stackSize / 2]), 0xBD);
                GiveUpCPU();
                // The switch away recorded the low-water mark.
                EXPECT_LT(self->stackLow, self->stackBase + self->stackSize - 256);
                EXPECT_GE(self->stackLow, self->stackBase + 1024);
                return 0;
              });
              Spawn(Companion);
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(CountLines("Stack overflow in QV task."), 0u);
}

TEST_F(ZQTaskStack, ABrokenMarkerIsReportedAtTheNextSwitchAway) {
  Backend(0, "[Debug]\r\nTaskDiag=1\r\n");
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                tZQTASKCB* self = ZQTaskFromID(0);
                GiveUpCPU();
                EXPECT_EQ(CountLines("Stack overflow in QV task."), 0u);
                self->stackBase[1] = 'x';
                GiveUpCPU();  // reported, and the task goes on
                EXPECT_EQ(CountLines("Stack overflow in QV task."), 1u);
                memcpy(self->stackBase, "StaK", 4);
                return 0;
              });
              Spawn(Companion);
              RunTasks();
              return 0;
            }),
            0);
}

// Uses the stack down to about `room` bytes above its base, then yields from there.
__attribute__((noinline)) void YieldDeep(size_t depth) {
  volatile char* block = static_cast<volatile char*>(alloca(depth));
  block[0] = 1;
  GiveUpCPU();
}

TEST_F(ZQTaskStack, AStackPointerNearTheBaseIsReported) {
  Backend(0, "[Debug]\r\nTaskDiag=1\r\n");
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                tZQTASKCB* self = ZQTaskFromID(0);
                // Learn how deep a yield's own frames go from here.
                char* here = static_cast<char*>(__builtin_frame_address(0));
                YieldDeep(16);
                const size_t yieldDepth = size_t(here - self->stackLow);
                EXPECT_EQ(CountLines("Stack overflow in QV task."), 0u);
                // Now yield with the switch's frames ending about 700 bytes above the base.
                YieldDeep(size_t(here - self->stackBase) - yieldDepth - 700);
                EXPECT_EQ(CountLines("Stack overflow in QV task."), 1u);
                EXPECT_LT(self->stackLow, self->stackBase + 1024);
                EXPECT_EQ(memcmp(self->stackBase, "StaK", 4), 0);
                return 0;
              }, nullptr, nullptr, 32768);
              Spawn(Companion);
              RunTasks();
              return 0;
            }),
            0);
}

TEST_F(ZQTaskStack, WithoutDiagnosticsNothingIsFilledOrChecked) {
  Backend(0);
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                tZQTASKCB* self = ZQTaskFromID(0);
                EXPECT_EQ(self->stackBase[64], 0);
                self->stackBase[0] = 'x';
                GiveUpCPU();
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(CountLines("Stack overflow"), 0u);
}

TEST_F(ZQTaskStack, AnEndedTasksFiberStackIsFreedOneSwitchLater) {
  Backend(1);
  static char* endedLow = nullptr;
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                endedLow = ZQTaskFromID(0)->fiber.low;
                return 0;
              });
              Spawn([](uint32_t) {
                // The first task ended before this one started: its stack is gone.
                EXPECT_EQ(ghFiberPendingDelete.map, nullptr);
                const size_t page = ZQStackPageSize();
                EXPECT_EQ(msync(endedLow, page, MS_ASYNC), -1);
                EXPECT_EQ(errno, ENOMEM);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

TEST_F(ZQTaskStack, StackMappingsHaveAGuardPage) {
  tZQStackMapping m{};
  ASSERT_TRUE(ZQStackMap(10000, &m));
  const size_t page = ZQStackPageSize();
  EXPECT_EQ(m.low, static_cast<char*>(m.map) + page);
  EXPECT_GE(m.size, 10000u);
  EXPECT_EQ(m.size % page, 0u);
  m.low[0] = 1;
  m.low[m.size - 1] = 1;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(*reinterpret_cast<volatile char*>(m.low - 1) = 1, "");
  ZQStackUnmap(&m);
  EXPECT_EQ(m.map, nullptr);
  tZQStackMapping none{};
  EXPECT_FALSE(ZQStackMap(0, &none));
  EXPECT_EQ(none.map, nullptr);
  ZQStackUnmap(&none);
}

}  // namespace
