// User folders: bucket folders under "U" filled by the square-root rule, a user's desktop with
// its mailbox and profile, names that would leave the bucket refused, and the deleted-users
// folder.
#include "store/userdirs/userdirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "../storepo.h"
#include "postoffice/server/sysprofile.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

namespace {

namespace fs = std::filesystem;

class UserDirsTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    tOLink users = Link(kFidPostOffice, "U", kObjFolder);
    ASSERT_EQ(fCreate(1, &users), 0);
    SysProfile.userBucket = 0;
    SysProfile.remoteUsers = 0;
    SysProfile.regularUsers = 0;
  }
  std::string U(const std::string& rest = "") const { return PO("U") + (rest.empty() ? "" : "/" + rest); }
  static std::vector<uint8_t> PName(const std::string& text) {
    std::vector<uint8_t> name(text.size() + 1);
    name[0] = uint8_t(text.size());
    std::memcpy(name.data() + 1, text.data(), text.size());
    return name;
  }
  // Makes count plain folders in U/bucket on the disk.
  void Fill(const std::string& bucket, int count) const {
    for (int i = 0; i < count; ++i) fs::create_directories(U(bucket + "/filler" + std::to_string(i)));
  }
  // Creates the user and answers the bucket folder the desktop went into ("" on failure).
  std::string Create(const std::string& user, int* result = nullptr) {
    tUserProfile profile{};
    int16_t volume = 0;
    int32_t bucket = 0;
    tOCB* desktop = nullptr;
    const std::vector<uint8_t> name = PName(user);
    const int error = CreateUser(1, name.data(), &volume, &bucket, &profile, &desktop);
    if (result != nullptr) *result = error;
    if (error != 0) {
      EXPECT_EQ(desktop, nullptr);
      return "";
    }
    EXPECT_EQ(volume, 1);
    EXPECT_NE(desktop, nullptr);
    EXPECT_EQ(desktop->objType, kObjDeskTop);
    EXPECT_EQ(CloseObj(desktop, kCloseListNone), 0);
    for (const auto& entry : fs::directory_iterator(U())) {
      if (fs::is_directory(entry.path() / user)) return entry.path().filename().string();
    }
    return "?";
  }
  // Everything below U, relative.
  std::set<std::string> Tree() const {
    std::set<std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(PO("")))
      all.insert(fs::relative(entry.path(), PO("")).string());
    return all;
  }
};

TEST(UserBucketSize, SeventyUpTo4900ThenTheRoundedDownSquareRoot) {
  const struct {
    int64_t users;
    int32_t size;
  } cases[] = {{0, 70}, {1, 70}, {4900, 70}, {4901, 70}, {5040, 70}, {5041, 71},
               {9999, 99}, {10000, 100}, {1000000, 1000}, {2147483647LL * 2, 65535}};
  for (const auto& c : cases) EXPECT_EQ(UserBucketSize(c.users), c.size) << c.users;
}

TEST_F(UserDirsTest, TheUserGetsDesktopMailboxAndProfile) {
  tUserProfile profile{};
  int16_t volume = 0;
  int32_t bucket = 0;
  tOCB* desktop = nullptr;
  const std::vector<uint8_t> name = PName("Ada Lovelace");
  ASSERT_EQ(CreateUser(1, name.data(), &volume, &bucket, &profile, &desktop), 0);
  ASSERT_NE(desktop, nullptr);
  EXPECT_TRUE(fs::is_regular_file(U("0/Ada Lovelace/KRInfo")));
  EXPECT_TRUE(fs::is_regular_file(U("0/Ada Lovelace/MailBox/KRInfo")));
  EXPECT_TRUE(fs::is_regular_file(U("0/Ada Lovelace/KRProf")));
  EXPECT_EQ(fs::status(U("0/Ada Lovelace/KRProf")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The desktop lists the mailbox as a conference of the mailbox icon.
  int32_t count = 0;
  ASSERT_EQ(ItemCount(desktop->ofr, &count), 0);
  ASSERT_EQ(count, 1);
  tItemRec item;
  ASSERT_EQ(ReadItem(*desktop->ofr, 0, &item), 0);
  EXPECT_EQ(item.ObjType(), kObjConf);
  EXPECT_EQ(item.IconID(), 23009);
  EXPECT_EQ(item.Flags() & 4, 4);
  const tDiskLink box = item.Link();
  // The profile names the mailbox and has its mailbox flag; the stored one says the same.
  int16_t boxVolume = 0;
  int32_t boxDirID = 0;
  std::memcpy(&boxVolume, profile.bytes + 4, 2);
  std::memcpy(&boxDirID, profile.bytes + 6, 4);
  EXPECT_EQ(boxVolume, 1);
  EXPECT_EQ(boxDirID, box.dirID);
  tUserProfile stored{};
  ASSERT_EQ(RWUserProf(1, desktop->ofr->link.link.dirID, 1, &stored, nullptr, kUPIONoTable, nullptr), 0);
  int32_t storedDirID = 0;
  std::memcpy(&storedDirID, stored.bytes + 6, 4);
  EXPECT_EQ(storedDirID, box.dirID);
  uint16_t flags = 0;
  std::memcpy(&flags, stored.bytes + kUPFlags, 2);
  EXPECT_EQ(flags & kUPFlagMailbox, kUPFlagMailbox);
  EXPECT_EQ(CloseObj(desktop, kCloseListNone), 0);
}

TEST_F(UserDirsTest, BucketsFillBySquareRootRule) {
  // 10000 users: buckets of 100. Bucket 0 holds 98 others; two more fit, the third opens 1.
  SysProfile.regularUsers = 6000;
  SysProfile.remoteUsers = 4000;
  Fill("0", 98);
  EXPECT_EQ(Create("u1"), "0");
  EXPECT_EQ(Create("u2"), "0");
  EXPECT_EQ(Create("u3"), "1");
  EXPECT_EQ(SysProfile.userBucket, 1);
  EXPECT_EQ(Create("u4"), "1");
  // At 4900 users the bucket holds 70.
  SysProfile.regularUsers = 4900;
  SysProfile.remoteUsers = 0;
  Fill("1", 68);  // u3, u4 and 68 more: full
  EXPECT_EQ(Create("u5"), "2");
  EXPECT_EQ(SysProfile.userBucket, 2);
}

TEST_F(UserDirsTest, AFullBucketPassesOverANumberThatExists) {
  SysProfile.userBucket = 7;
  Fill("7", 70);
  fs::create_directories(U("8"));
  EXPECT_EQ(Create("late"), "9");
  EXPECT_EQ(SysProfile.userBucket, 9);
  EXPECT_TRUE(fs::is_empty(U("8")));
  // Bucket 9 is used while it has room.
  EXPECT_EQ(Create("later"), "9");
}

TEST_F(UserDirsTest, NamesThatWouldLeaveTheBucketAreRefused) {
  const std::set<std::string> before = Tree();
  for (const std::string& bad :
       {std::string("../x"), std::string("a/b"), std::string(".."), std::string("."),
        std::string("a\\b"), std::string("c:d"), std::string("nul\0x", 5), std::string("tab\tx"),
        std::string("\x7f"), std::string(""), std::string(32, 'n')}) {
    int result = 0;
    EXPECT_EQ(Create(bad, &result), "") << bad;
    EXPECT_EQ(result, kUserDirBadName) << bad;
  }
  EXPECT_EQ(Tree(), before) << "a refused name makes no folder anywhere";
  EXPECT_FALSE(fs::exists(PO("x")));
  EXPECT_FALSE(fs::exists(folder_.File("x")));
  // Names with dots inside are plain names.
  EXPECT_EQ(Create("j.r.r"), "0");
  EXPECT_EQ(Create("..hidden"), "0");
}

TEST_F(UserDirsTest, OpenDULCreatesTheFolderAndItsNumberedSubFolder) {
  tOCB* ocb = nullptr;
  EXPECT_EQ(OpenDUL(1, 3, &ocb, 0), 1081);
  EXPECT_EQ(ocb, nullptr);
  EXPECT_FALSE(fs::exists(U("DUL.Dir")));
  ASSERT_EQ(OpenDUL(1, 3, &ocb, 1), 0);
  ASSERT_NE(ocb, nullptr);
  EXPECT_TRUE(fs::is_regular_file(U("DUL.Dir/KRInfo")));
  EXPECT_TRUE(fs::is_regular_file(U("DUL.Dir/3/KRInfo")));
  const int32_t three = ocb->ofr->link.link.dirID;
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  // Opened again without the create flag; the folder itself too.
  ASSERT_EQ(OpenDUL(1, 3, &ocb, 0), 0);
  EXPECT_EQ(ocb->ofr->link.link.dirID, three);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  ASSERT_EQ(OpenDUL(1, -1, &ocb, 0), 0);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  // A numbered folder without its container file is given one.
  fs::create_directories(U("DUL.Dir/5"));
  EXPECT_NE(OpenDUL(1, 5, &ocb, 0), 0);
  ASSERT_EQ(OpenDUL(1, 5, &ocb, 1), 0);
  EXPECT_TRUE(fs::is_regular_file(U("DUL.Dir/5/KRInfo")));
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
}

}  // namespace
