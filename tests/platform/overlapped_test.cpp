/*
 * Takes an operation record from start through pending to completion, recorded on another thread,
 * and checks what the status and result calls report at each stage.
 */
#include "platform/overlapped.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(PlatformOverlapped, TheOutcomeIsKnownOnlyOnceRecorded) {
  struct Row {
    uint32_t status, bytes;
    uint32_t result, resultBytes;
  };
  const Row rows[] = {
      {0, 4096, 0, 4096},
      {38, 12, 38, 0},  // a failure moved nothing
      {0, 0, 0, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    tPlatformOverlapped ov{};
    PlatformOverlappedStart(&ov);
    // Neither stage expects 77, so the zero below shows that an incomplete result still writes the
    // count.
    uint32_t bytes = 77;
    EXPECT_EQ(PlatformOverlappedStatus(&ov), kPlatformStatusPending);
    EXPECT_EQ(PlatformOverlappedResult(&ov, &bytes), kPlatformIOIncomplete);
    EXPECT_EQ(bytes, 0u);
    // The join guarantees that the outcome is recorded before the checks that follow.
    std::thread([&] { PlatformOverlappedComplete(&ov, rows[i].status, rows[i].bytes); }).join();
    EXPECT_EQ(PlatformOverlappedStatus(&ov), rows[i].status);
    EXPECT_EQ(PlatformOverlappedResult(&ov, &bytes), rows[i].result);
    EXPECT_EQ(bytes, rows[i].resultBytes);
    EXPECT_EQ(PlatformOverlappedResult(&ov, nullptr), rows[i].result);
  }
}

}  // namespace
