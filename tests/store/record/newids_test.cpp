// Unique item IDs and client IDs reserved in blocks of 100 in the system profile: consecutive
// numbers, one profile write per block, and no number handed out twice across a crash.
#include "store/record/newids.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "zqfile/killsteps.h"
#include "storepo.h"
#include "task/tasktest.h"
#include "task/zqtask.h"
#include "task/zqtask_testing.h"

namespace {

class NewIDsTest : public storepo::StorePOTest {};

TEST_F(NewIDsTest, BlockOfHundredWritesTheProfileOnce) {
  SysProfile.nextUserID = 500;
  SysProfile.nextClientID = 70000;
  ASSERT_EQ(ReserveIDsAtStartUp(), 0);
  tSysProfile disk{};
  ASSERT_TRUE(ReadProfileFromDisk(&disk));
  EXPECT_EQ(disk.nextUserID, 600u);
  EXPECT_EQ(disk.nextClientID, 70100);
  for (uint32_t expected = 500; expected < 600; ++expected) {
    uint32_t id = 0;
    ASSERT_EQ(NewUID(&id), 0);
    ASSERT_EQ(id, expected);
  }
  ASSERT_TRUE(ReadProfileFromDisk(&disk));
  EXPECT_EQ(disk.nextUserID, 600u);  // a hundred handed out, no write yet
  uint32_t id = 0;
  ASSERT_EQ(NewUID(&id), 0);
  EXPECT_EQ(id, 600u);  // consecutive across the write
  ASSERT_TRUE(ReadProfileFromDisk(&disk));
  EXPECT_EQ(disk.nextUserID, 700u);
  int32_t cid = 0;
  ASSERT_EQ(NewCID(&cid), 0);
  EXPECT_EQ(cid, 70000);
}

// When the profile cannot be written no number is handed out and the limit stays where the
// disk has it, so the numbers above it never leave unreserved.
TEST_F(NewIDsTest, FailedWriteHandsOutNothing) {
  SysProfile.nextUserID = 100;
  ASSERT_EQ(ReserveIDsAtStartUp(), 0);
  NextUID = 200;  // the block is used up
  const int16_t saved = gServerVRef;
  gServerVRef = 9;  // a volume that is not mounted
  uint32_t id = 12345;
  EXPECT_NE(NewUID(&id), 0);
  EXPECT_EQ(id, 12345u);
  EXPECT_EQ(SysProfile.nextUserID, 200u);
  EXPECT_NE(NewUID(&id), 0);
  EXPECT_EQ(NextUID, 200u);
  gServerVRef = saved;
  ASSERT_EQ(NewUID(&id), 0);
  EXPECT_EQ(id, 200u);
  EXPECT_EQ(SysProfile.nextUserID, 300u);
}

TEST_F(NewIDsTest, FailedStartUpWriteMakesTheFirstNumberWrite) {
  SysProfile.nextUserID = 40;
  const int16_t saved = gServerVRef;
  gServerVRef = 9;
  EXPECT_NE(ReserveIDsAtStartUp(), 0);
  EXPECT_EQ(SysProfile.nextUserID, 40u);
  EXPECT_EQ(NextUID, 40u);
  gServerVRef = saved;
  uint32_t id = 0;
  ASSERT_EQ(NewUID(&id), 0);
  EXPECT_EQ(id, 40u);
  tSysProfile disk{};
  ASSERT_TRUE(ReadProfileFromDisk(&disk));
  EXPECT_EQ(disk.nextUserID, 140u);
}

// A server starts, hands out UIDs and CIDs and is killed at each step of its profile writes;
// the next start reads a sound profile and hands out none of the numbers seen before.
TEST_F(NewIDsTest, NoNumberTwiceAfterAKill) {
  constexpr int kDrawn = 250;
  int pipeEnds[2] = {-1, -1};
  tSysProfile initial = SysProfile;
  initial.nextUserID = 1000;
  initial.nextClientID = 5000;
  killsteps::KillAtEachWriteStep(
      [&] {
        SysProfile = initial;
        ASSERT_EQ(RWSysProfile(1, kFidPostOffice, nullptr, &SysProfile, 0), 0);
        ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
      },
      [&] {
        close(pipeEnds[0]);
        if (!ReadProfileFromDisk(&SysProfile)) return 1;
        if (ReserveIDsAtStartUp() != 0) return 2;
        for (int i = 0; i < kDrawn; ++i) {
          uint32_t uid = 0;
          int32_t cid = 0;
          if (NewUID(&uid) != 0 || NewCID(&cid) != 0) return 3;
          const uint32_t pair[2] = {uid, uint32_t(cid)};
          if (write(pipeEnds[1], pair, sizeof pair) != sizeof pair) return 4;
        }
        return 0;
      },
      [&](bool) {
        close(pipeEnds[1]);
        std::set<uint32_t> uids, cids;
        uint32_t pair[2];
        while (read(pipeEnds[0], pair, sizeof pair) == sizeof pair) {
          EXPECT_TRUE(uids.insert(pair[0]).second);
          EXPECT_TRUE(cids.insert(pair[1]).second);
        }
        close(pipeEnds[0]);
        // The next start.
        ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
        ASSERT_EQ(ReserveIDsAtStartUp(), 0);
        for (int i = 0; i < kDrawn; ++i) {
          uint32_t uid = 0;
          int32_t cid = 0;
          ASSERT_EQ(NewUID(&uid), 0);
          ASSERT_EQ(NewCID(&cid), 0);
          EXPECT_EQ(uids.count(uid), 0u) << uid;
          EXPECT_EQ(cids.count(uint32_t(cid)), 0u) << cid;
        }
      });
}

// Two tasks want a number when the block is used up. The first reserves the next block, and
// its profile write yields; the second runs while the first is held at the write's first step,
// and the process is killed at each step of that write. A number is handed out only once the
// limit above it is on the disk: the next start never hands out one that was seen before.
struct IDRace {
  bool cid = false;           // NewCID instead of NewUID
  uint32_t first = 0;         // the task that reserves
  bool paused = false;        // the first task is held at its write's first step
  bool secondDone = false;
  int results[2] = {-1, -1};  // NewUID / NewCID of each task
  int fd = -1;                // the numbers handed out go here at once
};
IDRace gIDRace;

int DrawOne(int which) {
  uint32_t id = 0;
  int32_t cid = 0;
  const int rc = gIDRace.cid ? NewCID(&cid) : NewUID(&id);
  if (rc == 0) {
    const uint32_t number = gIDRace.cid ? uint32_t(cid) : id;
    if (write(gIDRace.fd, &number, sizeof number) != sizeof number) return 4;
  }
  gIDRace.results[which] = rc;
  return rc;
}

void HoldTheFirstWrite() {
  if (!gIDRace.paused && ZQTaskGetID() == gIDRace.first) {
    gIDRace.paused = true;
    // Long enough for the second task to take a number if it could; bounded, since with the
    // number refused it waits for this write.
    for (int turn = 0; turn < 1000 && !gIDRace.secondDone; ++turn) GiveUpCPU();
  }
  killsteps::KillAtLimit();
}

int FirstTask(uint32_t) {
  DrawOne(0);
  return 0;
}

int SecondTask(uint32_t) {
  while (!gIDRace.paused) GiveUpCPU();
  DrawOne(1);
  gIDRace.secondDone = true;
  return 0;
}

class NewIDsTasks : public storepo::StorePOTest {};

TEST_F(NewIDsTasks, NoNumberAboveTheStoredLimitWhileItIsWritten) {
  for (const bool cid : {false, true}) {
    SCOPED_TRACE(cid ? "CID" : "UID");
    int pipeEnds[2] = {-1, -1};
    tSysProfile initial = SysProfile;
    initial.nextUserID = 1000;
    initial.nextClientID = 5000;
    int kills = 0;
    killsteps::KillAtEachWriteStep(
        [&] {
          SysProfile = initial;
          ASSERT_EQ(RWSysProfile(1, kFidPostOffice, nullptr, &SysProfile, 0), 0);
          ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
        },
        [&] {
          close(pipeEnds[0]);
          if (!ReadProfileFromDisk(&SysProfile)) return 1;
          if (ReserveIDsAtStartUp() != 0) return 2;
          // The block is used up: the next number reserves another.
          NextUID = SysProfile.nextUserID;
          NextCID = SysProfile.nextClientID;
          gIDRace = IDRace{};
          gIDRace.cid = cid;
          gIDRace.fd = pipeEnds[1];
          gZQFileWriteStepHook = HoldTheFirstWrite;
          tasktest::FreshKernelOnTestClock();
          const int rc = ZQTaskMain(4u << 20, nullptr, 0,
                                    [](void*) {
                                      gIDRace.first = tasktest::Spawn(FirstTask, nullptr, "first", 256 * 1024);
                                      tasktest::Spawn(SecondTask, nullptr, "second", 256 * 1024);
                                      tasktest::RunTasks();
                                      return 0;
                                    },
                                    nullptr);
          if (rc != 0 || tasktest::gStuck) return 5;
          return gIDRace.results[0] != 0 ? gIDRace.results[0] : gIDRace.results[1];
        },
        [&](bool finished) {
          close(pipeEnds[1]);
          std::set<uint32_t> seen;
          uint32_t number = 0;
          while (read(pipeEnds[0], &number, sizeof number) == sizeof number) {
            EXPECT_TRUE(seen.insert(number).second) << number;
          }
          close(pipeEnds[0]);
          if (finished) {
            EXPECT_EQ(seen.size(), 2u);
          } else {
            ++kills;
          }
          // The next start.
          ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
          ASSERT_EQ(ReserveIDsAtStartUp(), 0);
          for (int i = 0; i < 3; ++i) {
            uint32_t uid = 0;
            int32_t next = 0;
            ASSERT_EQ(cid ? NewCID(&next) : NewUID(&uid), 0);
            const uint32_t drawn = cid ? uint32_t(next) : uid;
            EXPECT_EQ(seen.count(drawn), 0u) << drawn << " was handed out before the crash";
          }
        });
    EXPECT_GT(kills, 2);
  }
}

}  // namespace
