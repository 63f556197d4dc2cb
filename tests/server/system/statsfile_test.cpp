// The statistics file on a test post office: written whole, private, and a write killed at each
// of its steps leaves the old text or the new one, never a mixture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "server/system/maintenance.h"
#include "server/system/status.h"
#include "store/storepo.h"
#include "zqfile/killsteps.h"

namespace {

constexpr uint32_t kNow = 3'900'000'000u;
const uint8_t kName[] = "\x09" "Stats.txt";

class StatsFile : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    saved_ = gSysClock;
    gSysClock.now = [] { return kNow; };
  }
  void TearDown() override {
    gSysClock = saved_;
    std::memset(&Statistics, 0, sizeof Statistics);
    StorePOTest::TearDown();
  }
  std::string Read() const {
    std::ifstream in(PO("Stats.txt"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  tSysClock saved_{};
};

TEST_F(StatsFile, WritesTheWholeTextPrivately) {
  Statistics.deliveries = 41;
  ASSERT_EQ(MakeStatsFile(1, kFidPostOffice, kName), 0);
  EXPECT_EQ(Read(), StatsFileText(kNow, Statistics));
  EXPECT_NE(Read().find(" Total Deliveries   = 41\n"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat(PO("Stats.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // A second day's text replaces the first one whole (a shorter text leaves no tail).
  Statistics.deliveries = 3;
  ASSERT_EQ(MakeStatsFile(1, kFidPostOffice, kName), 0);
  EXPECT_EQ(Read(), StatsFileText(kNow, Statistics));
}

TEST_F(StatsFile, KilledWriteLeavesTheOldOrTheNewText) {
  tStatistics before{}, after{};
  before.deliveries = 123456789;
  before.network.logins = 77;
  after.deliveries = 5;
  after.remote.bytesDown = 99;
  const std::string oldText = StatsFileText(kNow, before);
  const std::string newText = StatsFileText(kNow, after);
  ASSERT_NE(oldText, newText);
  killsteps::KillAtEachWriteStep(
      [&] {
        Statistics = before;
        ASSERT_EQ(MakeStatsFile(1, kFidPostOffice, kName), 0);
        ASSERT_EQ(Read(), oldText);
      },
      [&] {
        Statistics = after;
        return int(MakeStatsFile(1, kFidPostOffice, kName));
      },
      [&](bool finished) {
        const std::string text = Read();
        if (finished) {
          EXPECT_EQ(text, newText);
        } else {
          EXPECT_TRUE(text == oldText || text == newText) << text;
        }
      });
}

}  // namespace
