// Name lookup runs on a worker thread while the other tasks keep running: the lookup is held
// (through the lookup seam) until another task has run several times, which it can only do when
// the lookup does not run on the task thread.
#include "transport/tcp/wsock.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/netsock.h"
#include "task/tasktest.h"

namespace {

using namespace tasktest;

std::atomic<int> gOtherRuns{0};
std::atomic<bool> gLookupDone{false};
std::atomic<bool> gHeldTooLong{false};
uint32_t gAddress = 0;
int gResult = -1;

// Holds the lookup until the other task has run five times (at most 5 s), then asks the system.
int HeldLookup(const char* name, uint32_t* address) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (gOtherRuns.load() < 5) {
    if (std::chrono::steady_clock::now() > end) {
      gHeldTooLong = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return NetLookupName(name, address);
}

class QVPLookupTasks : public TaskTest {};

TEST_F(QVPLookupTasks, LocalhostResolvesOnAWorkerWhileAnotherTaskRuns) {
  Ini("[QVSetup]\r\nWorkers=2\r\nMaxWorkers=2\r\n");
  ASSERT_EQ(oswInit(1), 1);
  QVPSetLookupFunction(&HeldLookup);
  gOtherRuns = 0;
  gLookupDone = false;
  gHeldTooLong = false;
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                gResult = QVPLookupDNS("localhost", &gAddress);
                gLookupDone = true;
                return 0;
              });
              Spawn([](uint32_t) {
                while (!gLookupDone.load()) {
                  ++gOtherRuns;
                  GiveUpCPU();
                }
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  QVPSetLookupFunction(nullptr);
  oswExit();
  EXPECT_FALSE(gHeldTooLong.load());
  EXPECT_GE(gOtherRuns.load(), 5);
  EXPECT_EQ(gResult, 0);
  EXPECT_EQ(gAddress, htonl(INADDR_LOOPBACK));
}

int Unknown(const char*, uint32_t* address) {
  *address = 0;
  return 11001;
}

TEST_F(QVPLookupTasks, AnUnknownNameIs1044) {
  Ini("[QVSetup]\r\nWorkers=2\r\nMaxWorkers=2\r\n");
  ASSERT_EQ(oswInit(1), 1);
  QVPSetLookupFunction(&Unknown);
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                gAddress = 7;
                gResult = QVPLookupDNS("no-such-host.invalid", &gAddress);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  QVPSetLookupFunction(nullptr);
  oswExit();
  EXPECT_EQ(gResult, 1044);
  EXPECT_EQ(gAddress, 0u);
}

}  // namespace
