/*
 * Lowers the process's own soft limit on open files, raises it through PlatformRaiseOpenFileLimit,
 * and checks that the kernel's figure and the reported one both equal the hard limit.
 */
#include "platform/filelimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

TEST(FileLimit, SoftLimitRisesToTheHardLimit) {
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // Start from a lower soft limit so the raise is seen.
  struct rlimit lowered = before;
  if (lowered.rlim_max > 64) lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  uint64_t soft = 0;
  EXPECT_TRUE(PlatformRaiseOpenFileLimit(&soft));
  struct rlimit after {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(soft, uint64_t(after.rlim_cur));
  // The limit belongs to the whole process, so later tests would otherwise inherit the raised one.
  setrlimit(RLIMIT_NOFILE, &before);
}
