// The start-up directory rebuild tries the balanced layout, then the old one, then the default
// one, and stops at the first that succeeds; a post office that cannot be located is not
// rebuilt at all. The layouts' own rebuild is counted through the step seam; the post office's
// folder comes from folder seams pointing at a temporary folder.
#include "messaging/gateways/zelrebuild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "postoffice/dir/odrebuild.h"
#include "postoffice/dir/odstore.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqsysfolders.h"

namespace {

std::vector<uint32_t> gTried;
int32_t gSucceedAt = 0;  // the layout that succeeds (0: none)
int32_t gLocate = 0;     // the post office's locating result

int32_t Step(PostOffice&, uint32_t layout) {
  gTried.push_back(layout);
  return int32_t(layout) == gSucceedAt ? 0 : 5508 + int32_t(layout);
}

std::string gFolder;

class ZELRebuild : public testing::Test {
 protected:
  void SetUp() override {
    gFolder = (std::filesystem::temp_directory_path() /
               ("zelrebuild-" + std::to_string(getpid())))
                  .string();
    std::filesystem::create_directories(gFolder);
    folders_.postOffice = [](int16_t* volume, int32_t* folderID) {
      *volume = 1;
      *folderID = 0xD001;
      return gLocate;
    };
    folders_.findFolder = nullptr;
    folders_.renameFolder = nullptr;
    folders_.newFile = [] { return CFile::NewDiskFile(); };
    ODSetRebuildFolders(&folders_);
    paths_.folderPath = [](int16_t, int32_t, char* path) {
      return ZQPathFromConfig(gFolder.c_str(), path, 256);
    };
    paths_.makeFolder = nullptr;
    ODSetFolders(&paths_);
    SetZELRebuildStep(Step);
    gTried.clear();
  }
  void TearDown() override {
    SetZELRebuildStep(nullptr);
    ODSetRebuildFolders(nullptr);
    ODSetFolders(nullptr);
    std::filesystem::remove_all(gFolder);
  }
  tODRebuildFolders folders_{};
  tODFolders paths_{};
};

TEST_F(ZELRebuild, LayoutsAreTriedInOrderUntilOneSucceeds) {
  struct Case {
    int32_t succeedAt;
    std::vector<uint32_t> tried;
    int32_t result;
  };
  const Case cases[] = {
      {4, {4}, 0},
      {2, {4, 2}, 0},
      {1, {4, 2, 1}, 0},
      {0, {4, 2, 1}, 5509},  // the last layout's error
  };
  for (const Case& c : cases) {
    gTried.clear();
    gSucceedAt = c.succeedAt;
    gLocate = 0;
    EXPECT_EQ(RebuildSelvoPostOffice(), c.result) << c.succeedAt;
    EXPECT_EQ(gTried, c.tried) << c.succeedAt;
  }
}

TEST_F(ZELRebuild, APostOfficeThatCannotBeLocatedIsNotRebuilt) {
  gSucceedAt = 4;
  gLocate = 4105;
  EXPECT_EQ(RebuildSelvoPostOffice(), 4105);
  EXPECT_TRUE(gTried.empty());
}

}  // namespace
