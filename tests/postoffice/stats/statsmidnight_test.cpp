// End to end across a real midnight: this test program runs one of its own tests again under
// Debian's faketime, its clock started six seconds before midnight (room for a slow start), and that run logs lines
// with the real clock until the new day has begun.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/time/zqtime.h"
#include "statstest.h"

namespace {

using statstest::Fields;
using statstest::Lines;
using StatsMidnight = statstest::StatsTest;

constexpr char kFolderVariable[] = "QVS_STATS_MIDNIGHT_FOLDER";

// The part run under faketime; skipped in an ordinary run.
TEST_F(StatsMidnight, ChildLogsAcrossMidnight) {
  const char* folder = getenv(kFolderVariable);
  if (folder == nullptr) GTEST_SKIP() << "runs only under the end-to-end test";
  StatsSetClock(nullptr);  // the real (faked) clock
  const uint32_t newDay = statstest::At(2005, 1, 14, 0, 0, 0);
  Start(Form(1, 2, folder));
  uint32_t now = 0;
  ZQGetDateTime(&now);
  ASSERT_LT(now, newDay) << "started after midnight: nothing crosses it";
  int n = 0;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ZQGetDateTime(&now);
    StatsLog(8, "tick %d", n++);
    SysStatsHelper();
    ASSERT_LT(n, 200) << "the clock never reached the new day";
  } while (now < newDay + 2);
  StatsLog(8, "after midnight");
  SysStatsHelper();
  CloseAllStatsFiles();
}

TEST_F(StatsMidnight, EndToEndUnderFaketime) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // The child runs its one test whichever shard of the tests this process runs.
  const std::string command =
      std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX TZ=UTC "
                  "FAKETIME_DONT_FAKE_MONOTONIC=1 ") + kFolderVariable + "=" +
      folder_.path() +
      " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"
      " faketime -f '@2005-01-13 23:59:54' " + self +
      " --gtest_filter=StatsMidnight.ChildLogsAcrossMidnight > " + folder_.File("child.out") +
      " 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << folder_.Read("child.out");

  bool crlf = false;
  const std::vector<std::string> before = Lines(File("20050113.TXT"), &crlf);
  EXPECT_TRUE(crlf);
  const std::vector<std::string> after = Lines(File("20050114.TXT"), &crlf);
  EXPECT_TRUE(crlf);
  ASSERT_FALSE(before.empty());
  ASSERT_GE(after.size(), 2u);
  // Each file holds its own day's lines only, the format line first.
  for (const auto& [file, date] : {std::make_pair(&before, "20050113"),
                                   std::make_pair(&after, "20050114")}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(Fields(file->front(), '\t')[3], "StatsFormat");
    for (const std::string& line : *file) EXPECT_EQ(Fields(line, '\t')[0], date) << line;
  }
  EXPECT_NE(after.back().find("after midnight"), std::string::npos);
}

}  // namespace
