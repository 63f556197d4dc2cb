/*
 * Exercises the CAvgStats sample ring against a clock set by hand. The fixture installs TestTick
 * as the tick source, so each sample is stamped with gTick and a test ages it by moving gTick on.
 * Teardown takes the source out again.
 */
#include "postoffice/stats/avgstats.h"

#include <gtest/gtest.h>

namespace {

uint32_t gTick = 1000;
uint32_t TestTick() { return gTick; }

class AvgStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTick = 1000;
    AvgStatsSetTickSource(TestTick);
  }
  void TearDown() override { AvgStatsSetTickSource(nullptr); }
};

TEST_F(AvgStatsTest, ARingKeepsTheLastNSamples) {
  CAvgStats ring(3, false);
  for (uint32_t v = 1; v <= 5; ++v) EXPECT_TRUE(ring.Add(v));
  EXPECT_EQ(ring.Limit(), 3u);
  EXPECT_EQ(ring.Count(0), 3u);
  EXPECT_DOUBLE_EQ(ring.AverageF(0, 0), 4.0);  // 3, 4, 5
  EXPECT_EQ(ring.Average(0, 0), 4u);
  ring.Clear();
  EXPECT_EQ(ring.Count(0), 0u);
  EXPECT_DOUBLE_EQ(ring.AverageF(0, 0), 0.0);
}

TEST_F(AvgStatsTest, EachRingTakesOnlyItsOwnKind) {
  CAvgStats integers(4, false);
  CAvgStats floats(4, true);
  // A sample of the other kind is refused with false and leaves the count at 0; it is not
  // converted.
  EXPECT_FALSE(integers.AddF(1.5));
  EXPECT_FALSE(floats.Add(2));
  EXPECT_EQ(integers.Count(0), 0u);
  EXPECT_EQ(floats.Count(0), 0u);
  CAvgStats empty(0, true);
  EXPECT_EQ(empty.Limit(), 0u);
  EXPECT_FALSE(empty.AddF(1.0));
  EXPECT_EQ(empty.Count(0), 0u);
}

TEST_F(AvgStatsTest, AgeAndFloorChooseTheSamples) {
  CAvgStats ring(10, true);
  ring.AddF(1.0);  // tick 1000
  gTick = 1100;
  ring.AddF(3.0);
  gTick = 1200;
  ring.AddF(5.0);
  struct Row {
    uint32_t maxAge;
    double floor;
    uint32_t count;
    double average;
  };
  // A maxAge of 0 sets no age limit. The floor narrows the average but not the count: with floor
  // 3.0 the count stays 3 while only 3 and 5 are averaged, giving 4.
  const Row rows[] = {
      {0, 0, 3, 3.0},
      {100, 0, 2, 4.0},    // the 1000 sample is 200 old
      {200, 0, 3, 3.0},    // an age equal to the limit counts
      {0, 3.0, 3, 4.0},    // a value equal to the floor counts
      {0, 6.0, 3, 0.0},    // a floor above every sample
      {50, 0, 1, 5.0},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ring.Count(rows[i].maxAge), rows[i].count);
    EXPECT_DOUBLE_EQ(ring.AverageF(rows[i].maxAge, rows[i].floor), rows[i].average);
  }
}

TEST_F(AvgStatsTest, AgesAreCountedAcrossTheWrapOfTheTickCount) {
  CAvgStats ring(2, true);
  gTick = 0xFFFFFFF0u;
  ring.AddF(2.0);
  // Unsigned subtraction gives the age: 0x10 - 0xFFFFFFF0 is 0x20, or 32, modulo 2^32.
  gTick = 0x10;  // 32 ticks later
  EXPECT_EQ(ring.Count(32), 1u);
  EXPECT_EQ(ring.Count(31), 0u);
}

}  // namespace
