#include "ZQFile/src/fidutil.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ZQFile/src/cdfile.h"
#include "ZQFile/src/zqdrive.h"
#include "base/zqstring.h"
#include "fidtest.h"

using fidtest::FidTest;
using fidtest::Hex;
using fidtest::P255;

namespace {

// The drive facts the registry refreshes at start-up.
struct DriveFacts {
  std::string serial, label, mapping;
};
DriveFacts FactsOf(int16_t drive) {
  tEnumVolInfo info{};
  EXPECT_EQ(ZQGetDriveInfo(drive, 0, 0x02 | 0x04 | 0x100, &info), 0);
  char label[256], mapping[256];
  PtoCstrncpy(label, info.label, 255);
  PtoCstrncpy(mapping, info.mapping, 255);
  label[31] = '\0';
  mapping[171] = '\0';
  return {Hex(info.serial, 8), label, mapping};
}

}  // namespace

// A post office written by the independent writer loads; folders are added, renamed, moved and
// deleted; after the flush the independent reader finds exactly the expected records.
TEST_F(FidTest, FixturePostOfficeLoadsChangesAndReadsBack) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_EQ(fidRelativePO(), 1);
  EXPECT_EQ(fidGetInitRC(), 0);

  // Loaded, preprocessed (sorted, deleted and null records dropped).
  tDirInfo* users = Node(0xD002);
  ASSERT_NE(users, nullptr);
  EXPECT_STREQ(users->name, "Users");
  EXPECT_EQ(Node(kFidPostOffice), Node(0xD001));
  EXPECT_EQ(Node(0xD005), nullptr);
  char path[256];
  ASSERT_EQ(fidIDtoPath(path, kFidPrimaryVolume, 0xD003, "x.txt"), 0);
  EXPECT_STREQ(path, "T:\\Users\\alice\\x.txt");

  tDirInfo* carol = nullptr;
  ASSERT_EQ(fidGetChild(&carol, users, "carol"), 0);
  EXPECT_EQ(carol->id, 0xD106);  // the stored last id plus 256, plus one
  ASSERT_EQ(fidRename(Node(0xD003), P255("alicia")), 0);
  ASSERT_EQ(fidMove(Node(0xD004), Node(0xD001), nullptr), 0);
  tDirInfo* alicia = Node(0xD003);
  ASSERT_EQ(fidDelete(&alicia), 0);
  EXPECT_EQ(alicia, nullptr);
  ASSERT_EQ(fidFlush(), 0);

  EXPECT_EQ(Node(0xD003), nullptr);
  ASSERT_EQ(fidIDtoPath(path, kFidPrimaryVolume, 0xD004, static_cast<const char*>(nullptr)), 0);
  EXPECT_STREQ(path, "T:\\ZUZU\\bob\\");

  const std::vector<std::string> expected{
      "VHd2 hsize=32 rsize=64 vid=8001 flags=1 ref=12345678 last=0000D106 count=4",
      "VDir @32 id=0000D001 parent=0000D000 flags=20 name='ZUZU'",
      "VDir @96 id=0000D002 parent=0000D000 flags=0 name='Users'",
      "VDir @160 id=0000D003 parent=0000D002 flags=1 name='alicia'",
      "VDir @224 id=0000D004 parent=0000D001 flags=0 name='bob'",
      "VDir @288 id=0000D106 parent=0000D002 flags=0 name='carol'",
  };
  EXPECT_EQ(ReadVolume(), expected);

  const DriveFacts facts = FactsOf(FIDSystemDrive);
  const std::vector<std::string> master{
      "MHdr one=1 version=1 hsize=32 rsize=256 last=8001",
      "MVol @32 vid=8001 drive=" + Hex(uint16_t(FIDSystemDrive), 4) + " ref=12345678 serial=" +
          facts.serial + " flags=0 label='" + facts.label + "' mapping='" + facts.mapping + "'",
  };
  EXPECT_EQ(ReadMaster(), master);

  // A second start reads back the same tree.
  fidForgetForTests();
  ASSERT_EQ(fidInit(0), 0);
  ASSERT_NE(Node(0xD106), nullptr);
  EXPECT_EQ(Node(0xD106)->parent, Node(0xD002));
  EXPECT_EQ(Node(0xD004)->parent, Node(0xD001));
  EXPECT_EQ(Node(0xD003), nullptr);
}
