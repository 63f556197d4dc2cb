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

}  // namespace
