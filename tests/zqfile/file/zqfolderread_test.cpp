// Files of one folder read whole through the folder held open: a plain file named as spelled is
// read in one call; anything the usual open would answer otherwise (a link, a folder, a pipe, a
// sidecar, a name against the rules, another case, an injected fault) is left to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"
#include "filetest.h"

namespace {

namespace fs = std::filesystem;

class ZQFolderReadTest : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    fs::create_directories(folder_.File("served/Box/Sub"));
    folder_.Write("served/Box/Msg.dat", "inside the box");
    folder_.Write("served/Box/._Msg.dat", "a sidecar");
    folder_.Write("served/secret", "outside the box");
    fs::create_symlink(folder_.File("served/secret"), folder_.File("served/Box/Link"));
    fs::create_symlink("../secret", folder_.File("served/Box/Up"));
    ASSERT_EQ(mkfifo(folder_.File("served/Box/Pipe").c_str(), 0600), 0);
    Ini("", "S=" + folder_.File("served") + "\r\n");
  }
  void TearDown() override {
    ZQNativeCloseFolder(box_);
    FileTest::TearDown();
  }
  // Opens S:\Box, the names first put in the system's name cache by the usual calls.
  void OpenBox() {
    for (const char* name : {"Msg.dat", "Link", "Up", "Pipe", "Sub", "._Msg.dat", "secret"}) {
      struct stat st;
      (void)lstat(folder_.File(std::string("served/Box/") + name).c_str(), &st);
    }
    for (int tries = 0; box_ < 0 && tries < 3; ++tries) {
      struct stat st;
      (void)stat(folder_.File("served/Box").c_str(), &st);
      (void)ZQNativeOpenFolderCached("S:\\Box", &box_);
    }
    ASSERT_GE(box_, 0);
  }
  // What a read of the name answers: its text, "!<error>", or "!range <length>".
  std::string Read(const char* name, uint32_t room = 64) {
    std::vector<char> buffer(room + 1, 0);
    uint32_t length = 99;
    // The bytes reach the page cache at the first read of the usual kind.
    for (int tries = 0; tries < 3; ++tries) {
      const int32_t error = ZQNativeReadInFolderCached(box_, name, buffer.data(), room, &length);
      if (error == ERANGE) return "!range " + std::to_string(length);
      if (error != 0) {
        EXPECT_EQ(length, 0u);
        if (tries < 2) continue;
        return "!" + std::to_string(error);
      }
      return std::string(buffer.data(), length);
    }
    return "";
  }
  int32_t box_ = -1;
};

TEST_F(ZQFolderReadTest, APlainFileIsReadWholeAndAnythingElseIsLeftToTheUsualOpen) {
  OpenBox();
  const std::string notCached = "!" + std::to_string(kNativeErrNotCached);
  struct Case {
    const char* name;
    std::string read;
  };
  const Case cases[] = {
      {"Msg.dat", "inside the box"},
      {"MSG.DAT", notCached},     // another case: the usual open finds it
      {"Missing", notCached},
      {"Link", notCached},        // a link, even inside the folder's tree
      {"Up", notCached},
      {"Pipe", notCached},        // not a plain file (and the open does not hang)
      {"Sub", notCached},
      {"._Msg.dat", notCached},   // a sidecar
      {"..", notCached},          // names against the rules never leave the folder
      {".", notCached},
      {"../secret", notCached},
      {"Sub/../Msg.dat", notCached},
      {"", notCached},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.name), c.read) << c.name;
  // Too little room: the length, nothing read; exactly enough reads it.
  EXPECT_EQ(Read("Msg.dat", 5), "!range 14");
  EXPECT_EQ(Read("Msg.dat", 14), "inside the box");
  EXPECT_EQ(Read("Msg.dat", 0), "!range 14");
  // A folder that is not held reads nothing.
  uint32_t length = 7;
  char byte = 0;
  EXPECT_EQ(ZQNativeReadInFolderCached(-1, "Msg.dat", &byte, 1, &length), kNativeErrNotCached);
  EXPECT_EQ(length, 0u);
}

TEST_F(ZQFolderReadTest, InjectedFaultsAndUnusualFolderPathsAreLeftToTheUsualCalls) {
  OpenBox();
  gZQFaultEveryForTests = 1000;
  EXPECT_EQ(Read("Msg.dat"), "!" + std::to_string(kNativeErrNotCached));
  gZQFaultEveryForTests = 0;
  EXPECT_EQ(Read("Msg.dat"), "inside the box");
  // A relative path, a stream, a drive's root, a link on the way, a missing folder.
  for (const char* path : {"Box", "S:\\Box:AFP_Resource", "S:\\", "S:\\Box\\Link\\x",
                           "S:\\Nowhere", "Q:\\Box"}) {
    int32_t folder = 5;
    EXPECT_EQ(ZQNativeOpenFolderCached(path, &folder), kNativeErrNotCached) << path;
    EXPECT_EQ(folder, -1) << path;
  }
  ZQNativeCloseFolder(-1);  // nothing
}

}  // namespace
