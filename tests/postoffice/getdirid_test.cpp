// Resolving relative folder paths through the folder-ID registry (the registry's own harness).
#include <gtest/gtest.h>

#include <filesystem>

#include "file/fidtest.h"
#include "postoffice/pohelpers.h"

namespace {

using fidtest::P255;

// The registry is written and the user folders made on disk before fidInit, which must succeed, so
// both tests start from an initialised registry.
class GetDirIDTest : public fidtest::FidTest {
 protected:
  void SetUp() override {
    FidTest::SetUp();
    WriteStandard();
    std::filesystem::create_directories(folder_.File("Users/alice"));
    std::filesystem::create_directories(folder_.File("Users/bob"));
    ASSERT_EQ(fidInit(0), 0);
  }
  // Counts captured lines that begin with the colon warning, so a rise between two calls shows
  // that the later one warned.
  static int Colons() {
    int n = 0;
    for (const std::string& line : filetest::gPrinted) {
      if (line.rfind("GetDirID: Colon in component", 0) == 0) ++n;
    }
    return n;
  }
};

TEST_F(GetDirIDTest, ResolvesExistingFoldersAndWarnsOfColons) {
  int32_t id = kFidRoot;
  ASSERT_EQ(GetDirID(kFidPrimaryVolume, &id, P255("Users:alice"), 0), 0);
  EXPECT_EQ(id, 0xD003);
  EXPECT_EQ(Colons(), 1);
  // GetDirID replaces the starting folder in id with the folder found, so each path from the root
  // needs a reset first.
  id = kFidRoot;
  ASSERT_EQ(GetDirID(kFidPrimaryVolume, &id, P255("Users\\bob"), 0), 0);
  EXPECT_EQ(id, 0xD004);
  EXPECT_EQ(Colons(), 1);

  Str255 path;
  DirIDtoPath(kFidPrimaryVolume, 0xD003, P255("KRInfo"), path, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path + 1), path[0]), "T:\\Users\\alice\\KRInfo");
  DirIDtoPath(kFidPrimaryVolume, 0x7777, nullptr, path, 255);
  EXPECT_EQ(path[0], 0);
}

TEST_F(GetDirIDTest, MissingFolderIsMadeOnlyWhenAsked) {
  int32_t id = 0xD002;
  // A failed lookup leaves the caller's ID as it was.
  EXPECT_EQ(GetDirID(kFidPrimaryVolume, &id, P255("carol"), 0), 1081);
  EXPECT_EQ(id, 0xD002);
  // One call makes both missing levels, carol and then mail, and answers the ID of the last.
  ASSERT_EQ(GetDirID(kFidPrimaryVolume, &id, P255("carol\\mail"), 1), 0);
  EXPECT_NE(id, 0xD002);
  EXPECT_TRUE(std::filesystem::is_directory(folder_.File("Users/carol/mail")));
  int32_t again = 0xD002;
  ASSERT_EQ(GetDirID(kFidPrimaryVolume, &again, P255("carol\\mail"), 0), 0);
  EXPECT_EQ(again, id);
}

}  // namespace
