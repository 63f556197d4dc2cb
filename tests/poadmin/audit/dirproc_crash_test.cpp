// The container check killed at each write step of a repair (a run of zeros between the records,
// an invalid access-list entry, a deleted message to purge): the next start finds the container as
// it was or as repaired, never a mixture, and the purged message's file is never gone while the
// container still names it.
#include <gtest/gtest.h>

#include <filesystem>

#include "audittest.h"
#include "store/access/aclrec.h"
#include "store/foldersnapshot.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"

namespace {

using audittest::LE32;
using audittest::Put16;
using audittest::Put32;
using audittest::ReadBytes;
using audittest::WriteBytes;

class AuditCrashTest : public audittest::AuditTest {
 protected:
  void TearDown() override {
    base_.Drop();
    AuditTest::TearDown();
  }
  void NextStart() {
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
    ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
    ASSERT_EQ(ReserveIDsAtStartUp(), 0);
  }
  void Restore() {
    fidForgetForTests();
    base_.PutBack();
    NextStart();
  }
  foldersnapshot::Snapshot base_;
};

TEST_F(AuditCrashTest, KillAtEachWriteOfARepair) {
  auto bytes = ReadBytes(path_);
  const uint32_t record = 184 + LE32(bytes, 678);
  // "Bea" is deleted without retention: purged, its file deleted after the container is written.
  const uint32_t bea = LE32(bytes, 2) + record;
  Put16(&bytes, bea + 14, uint16_t(bytes[bea + 14] | bytes[bea + 15] << 8) | 0x0010);
  Put16(&bytes, 18, 1);
  const std::string beaFile = [&] {
    tDiskLink link = tDiskLink::Decode(bytes.data() + bea + 98);
    return std::string(reinterpret_cast<const char*>(link.name + 1), link.name[0]);
  }();
  const std::string beaPath = path_.substr(0, path_.size() - 6) + beaFile;
  ASSERT_TRUE(std::filesystem::exists(beaPath)) << beaPath;
  bytes.insert(bytes.begin() + bea, 2000, 0);
  tACLRec bad;
  bad.cid = 0;
  std::vector<uint8_t> entry(16, 0);
  EncodeACLRec(bad, entry.data());
  bytes.insert(bytes.begin() + 966 + LE32(bytes, 570), entry.begin(), entry.end());
  Put16(&bytes, 20, 1);
  Put32(&bytes, 2, LE32(bytes, 2) + 16);
  WriteBytes(path_, bytes);
  FlushVolumes();
  base_.Take(folder_.path());
  // The repaired container, from a run to the end.
  Audit();
  const auto repaired = ReadBytes(path_);
  ASSERT_NE(repaired, bytes);
  ASSERT_EQ(Names(), std::vector<std::string>{"\"Ada\""});
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] {
        Audit();
        return 0;
      },
      [&](bool finished) {
        ++runs;
        NextStart();
        const auto now = ReadBytes(path_);
        EXPECT_TRUE(now == bytes || now == repaired) << now.size();
        if (now == bytes) {
          EXPECT_TRUE(std::filesystem::exists(beaPath));
        }
        if (finished) {
          EXPECT_EQ(now, repaired);
          EXPECT_FALSE(std::filesystem::exists(beaPath));
        }
      });
  EXPECT_GE(runs, 3);
}

}  // namespace
