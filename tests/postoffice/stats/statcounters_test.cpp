/*
 * Checks the numbered statistics counters that GetGlobalStatCounter computes and the lists that
 * RecordStatCounter and RecordControlStats fill from them. Figures come from three places: the
 * stats_ record of the test, global variables such as the MTA queue sizes and the two average
 * rings, and the machine's memory figures. Because the globals outlive a test, the fixture resets
 * them around each one; the memory counters are compared with the output of the free command.
 */
#include "postoffice/stats/statcounters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "seams/messaging/messagingseam.h"
#include "postoffice/stats/avgstats.h"

namespace {

uint32_t gTick = 5000;
uint32_t TestTick() { return gTick; }
int32_t AuditAt42() { return 42; }

class StatCountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The request count behind id 0 lives outside stats_, so it needs its own reset for the first
    // answer to be 1.
    StatCountersResetForTests();
    AvgStatsSetTickSource(TestTick);
    // Both rings are global; a sample left by another test would shift the averages read here.
    ObjReadStats.Clear();
    ReqTimeStats.Clear();
  }
  void TearDown() override {
    ObjReadStats.Clear();
    ReqTimeStats.Clear();
    AvgStatsSetTickSource(nullptr);
    // EachIdReadsItsFigure changes these globals, and the percentages of other tests depend on
    // them.
    MaxMTAQSize = MTAHoldSize = MTADelayedSize = MTADeliveries = MTAQueuedSize = 0;
    for (uint32_t& q : MTAQSizes) q = 0;
    gAuditProgressProc = nullptr;
    gBuildNumber = 231;
    UserMemLimit = 0;
  }
  tZQServerStats stats_;
};

TEST_F(StatCountersTest, IdZeroCountsItsOwnAsking) {
  EXPECT_EQ(GetGlobalStatCounter(stats_, 0), 1.0);
  EXPECT_EQ(GetGlobalStatCounter(stats_, 0), 2.0);
  EXPECT_EQ(GetGlobalStatCounter(stats_, 0), 3.0);
}

TEST_F(StatCountersTest, EachIdReadsItsFigure) {
  gBuildNumber = 231;
  UserMemLimit = 4000000;
  // Mostly distinct values make a counter that reads a neighbouring field fail its row.
  stats_.taskStats = tZQTaskStats{11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  stats_.fileStats = tZQFileStats{31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 0};
  // The fraction shows which rates are cut to whole numbers: id 2001 gives 50 from 50.75, while
  // 2002 keeps 51.75.
  for (int i = 0; i < 5; ++i) stats_.rates[i] = 50.75 + i;
  stats_.ioCounts[0] = 61;
  stats_.ioCounts[1] = 62;
  stats_.busyNetSessions = 71;
  stats_.busyOtherSessions = 72;
  stats_.serverPriority = 1;
  stats_.sessionCounts[0] = 74;
  stats_.sessionCounts[1] = 75;
  stats_.lastCount = 81;
  MTADeliveries = 90;
  MTAQueuedSize = 91;
  MaxMTAQSize = 200;
  MTAQSizes[0] = 10;
  MTAQSizes[1] = 20;
  MTAQSizes[2] = 30;
  MTAQSizes[3] = 3;
  MTAHoldSize = 50;
  MTADelayedSize = 199;
  struct Row {
    uint16_t id;
    double value;
  };
  // Even ids from 2304 to 2314 are percentages of MaxMTAQSize in whole numbers: 2306 is 20 * 100 /
  // 200 = 10, and 2314 is 199 * 100 / 200 = 99, the half dropped.
  const Row rows[] = {
      {1, 1.0},      {2, 8.0},      {3, 231},      {1101, 11},  {1107, 17},
      {1108, 19},    // the ninth kernel figure
      {1109, 18},    // the eighth
      {1201, 11},    {1208, 19},    {1209, 18},    {1210, 20},  {1301, 31},
      {1309, 39},    {1400, 40},    {1401, 31},    {1409, 39},  {2001, 50},  // unsigned
      {2002, 51.75}, {2005, 54.75}, {2030, 61},    {2031, 62},  {2101, 71},
      {2102, 72},    {2103, 1},     {2104, 74},    {2105, 75},  {2110, 4000000},
      {2111, 100},   // no audit runs
      {2201, 0},     {2202, 0},     {2203, 81},    {2301, 90},  {2302, 91},
      {2303, 10},    {2304, 5},     {2305, 20},    {2306, 10},  {2307, 30},
      {2308, 15},    {2309, 3},     {2310, 1},     // 300 / 200 in integers
      {2311, 50},    {2312, 25},    {2313, 199},   {2314, 99},
      {4, 0},        {1100, 0},     {1211, 0},     {9000, 0},   {9009, 0},  // unknown ids
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_DOUBLE_EQ(GetGlobalStatCounter(stats_, row.id), row.value);
  }
  // With a progress procedure set, id 2111 returns its figure in place of the 100 given without
  // one.
  gAuditProgressProc = AuditAt42;
  EXPECT_EQ(GetGlobalStatCounter(stats_, 2111), 42.0);
}

TEST_F(StatCountersTest, QueuePercentagesWithoutAQueueLimitAreZero) {
  MTAQSizes[0] = 10;
  MTAHoldSize = 5;
  MaxMTAQSize = 0;
  EXPECT_EQ(GetGlobalStatCounter(stats_, 2304), 0.0);
  EXPECT_EQ(GetGlobalStatCounter(stats_, 2312), 0.0);
}

TEST_F(StatCountersTest, LoadFiguresFollowTheRecentAverages) {
  struct Row {
    double readSeconds;
    double readMs;
    double readLoad;
  };
  // The load rows fit 5 points per millisecond with a ceiling of 100: 2 ms gives 10, 10 ms gives
  // 50, and 30 ms would give 150 but stops at 100.
  const Row rows[] = {{0.030, 30, 100}, {0.010, 10, 50}, {0.002, 2, 10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.readMs);
    ObjReadStats.Clear();
    ObjReadStats.AddF(row.readSeconds);
    EXPECT_NEAR(GetGlobalStatCounter(stats_, 2011), row.readMs, 1e-9);
    EXPECT_NEAR(GetGlobalStatCounter(stats_, 2012), row.readLoad, 1e-9);
  }
  // Samples older than 180 ticks no longer count.
  gTick += 181;
  // With no sample young enough, the average is 0 and does not keep its last value.
  EXPECT_EQ(GetGlobalStatCounter(stats_, 2011), 0.0);
  // 60 ticks (one second) to a reply: 1000 ms, half of the 2000 ms that make 100.
  ReqTimeStats.AddF(60);
  EXPECT_NEAR(GetGlobalStatCounter(stats_, 2021), 1000.0, 1e-9);
  EXPECT_NEAR(GetGlobalStatCounter(stats_, 2022), 50.0, 1e-9);
  ReqTimeStats.AddF(600);
  // The two samples average 330 ticks, or 5500 ms, far above the 2000 ms for full load, so the
  // figure stays at the ceiling.
  EXPECT_EQ(GetGlobalStatCounter(stats_, 2022), 100.0);
}

TEST_F(StatCountersTest, AListTakesAtMost64AndIsStillFilled) {
  tControlStats list{};
  // The same id may be entered repeatedly; only the number of entries limits the list.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(RecordStatCounter(1, -1.0, &list), 1);
  EXPECT_EQ(RecordStatCounter(2, -1.0, &list), 0);
  EXPECT_EQ(list.count, 64);
  // The last slot gets another id, so its 8.0 proves that filling a full list reaches entry 63.
  list.entries[63].id = 2;
  RecordControlStats(stats_, &list);
  EXPECT_EQ(list.entries[0].value, 1.0);
  EXPECT_EQ(list.entries[63].value, 8.0);

  tControlStats bad{};
  // A count outside 0 to 64 would lead past the array. Such a list is left untouched, which the
  // surviving -1.0 shows, and a negative count is refused when adding as well.
  bad.count = 65;
  bad.entries[0] = {1, -1.0};
  RecordControlStats(stats_, &bad);
  EXPECT_EQ(bad.entries[0].value, -1.0);
  bad.count = -1;
  EXPECT_EQ(RecordStatCounter(1, 0, &bad), 0);
}

// The figures of `free -b -w` (procps reads /proc/meminfo): the "Mem:" and "Swap:" rows.
std::map<std::string, double> FreeFigures() {
  std::map<std::string, double> out;
  FILE* pipe = popen("free -b -w", "r");
  // An empty map is the sign of failure; the caller asserts on the "total" key before using at(),
  // which throws for a missing key.
  if (pipe == nullptr) return out;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    std::string row;
    in >> row;
    double a = 0, b = 0, c = 0;
    if (row == "Mem:") {
      // The columns are total, used, free, shared, buffers; b only takes up the used column. The
      // -w option is what gives buffers a column of its own.
      double shared = 0, buffers = 0;
      in >> a >> b >> c >> shared >> buffers;
      out["total"] = a;
      out["free"] = c;
      out["buffers"] = buffers;
    } else if (row == "Swap:") {
      in >> a >> b >> c;
      out["swaptotal"] = a;
      out["swapfree"] = c;
    }
  }
  pclose(pipe);
  return out;
}

TEST_F(StatCountersTest, MemoryCountersAgreeWithFree) {
  const std::map<std::string, double> free = FreeFigures();
  ASSERT_EQ(free.count("total"), 1u) << "free -b -w gave no Mem: row";
  const double total = GetGlobalStatCounter(stats_, 9003);
  const double available = GetGlobalStatCounter(stats_, 9004);
  const double pageTotal = GetGlobalStatCounter(stats_, 9005);
  // Totals are fixed; free memory moves between the two reads, so it gets a margin of 2% of
  // the memory.
  EXPECT_EQ(total, free.at("total"));
  EXPECT_EQ(pageTotal, free.at("total") + free.at("swaptotal"));
  EXPECT_NEAR(available, free.at("free") + free.at("buffers"), total * 0.02);
  EXPECT_NEAR(GetGlobalStatCounter(stats_, 9006),
              free.at("free") + free.at("buffers") + free.at("swapfree"), total * 0.02);
  EXPECT_EQ(GetGlobalStatCounter(stats_, 9001), pageTotal);  // the commit total
  EXPECT_GT(GetGlobalStatCounter(stats_, 9007), 0.0);
  EXPECT_GT(GetGlobalStatCounter(stats_, 9008), 0.0);
}

}  // namespace
