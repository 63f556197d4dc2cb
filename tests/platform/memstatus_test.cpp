/*
 * Checks the memory figures against sysinfo, mostly by bounds, since the amounts in use can change
 * between the two calls.
 */
#include "platform/memstatus.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <algorithm>

namespace {

TEST(PlatformMemStatus, FiguresAreConsistentWithTheSystem) {
  // Starting from -1 makes phys, virt, addr or app fail the checks below if the call leaves it
  // unfilled.
  tPlatformMemoryStatus status{-1, -1, -1, -1, -1, -1, -1, -1};
  ASSERT_TRUE(PlatformGetMemoryStatus(&status));
  struct sysinfo info;
  ASSERT_EQ(sysinfo(&info), 0);
  // sysinfo counts memory in blocks of mem_unit bytes.
  const double unit = info.mem_unit;
  const double totalPhys = static_cast<double>(info.totalram) * unit;
  const double totalSwap = static_cast<double>(info.totalswap) * unit;

  EXPECT_GT(status.phys, 0);
  EXPECT_LE(status.phys, totalPhys);
  EXPECT_GE(status.virt, status.phys);
  EXPECT_LE(status.virt, totalPhys + totalSwap);
  EXPECT_GT(status.addr, 0);
  EXPECT_LE(status.addr, 140737488355328.0);  // the 47-bit user address space
  EXPECT_EQ(status.app, std::min({status.virt, totalPhys, status.addr}));
}

}  // namespace
