// Special folders from the XDG directories and the home folder, and configuration paths.
#include "zqfile/file/zqsysfolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "filetest.h"

namespace {

namespace fs = std::filesystem;

// Checks the special-folder and configuration-path functions against a made-up home folder inside
// the scratch folder. SetUp first saves the environment variables the tests touch, then points
// HOME at that folder and unsets the others, so each test starts from the defaults and sets just
// what it needs. The answers come back in the program's form: paths in the scratch folder appear
// under T:, other POSIX paths under C:. TearDown puts the saved environment back.
class ZQPathSpecial : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CONFIG_DIRS", "TMPDIR", "HOME"}) {
      const char* value = std::getenv(name);
      // The flag keeps an unset variable apart from one set to an empty string, which TearDown
      // must restore differently. The value is copied because later setenv calls may invalidate
      // getenv's pointer.
      saved_[name] = {value != nullptr, value != nullptr ? value : ""};
    }
    setenv("HOME", folder_.File("home").c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_DIRS");
    unsetenv("TMPDIR");
    fs::create_directory(folder_.File("home"));
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    FileTest::TearDown();
  }
  std::string Special(int32_t which, int32_t* code = nullptr) {
    // The buffer starts with "junk" so that a call which leaves it untouched cannot pass for one
    // that answers an empty string.
    char out[256] = "junk";
    const int32_t error = ZQGetSpecialFolder(which, out, 255);
    if (code != nullptr) *code = error;
    return out;
  }
  std::string Shell(int32_t id, int32_t* known = nullptr) {
    char out[256] = "junk";
    const int32_t answer = ZQWinGetSpecialFolder(id, out, 256);
    if (known != nullptr) *known = answer;
    return out;
  }
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST_F(ZQPathSpecial, TheProgramFolderIsTheHomeFolderInTheProgramsForm) {
  EXPECT_EQ(Special(sfAppRelative), "T:\\");
  EXPECT_EQ(Special(sfAppFolder), "T:\\");
  EXPECT_EQ(Special(sfAppRoot), "T:\\");
  gAppRelativeName = "C:\\Programs\\Selvo";
  EXPECT_EQ(Special(sfAppRelative), "C:\\Programs\\Selvo");
  EXPECT_EQ(Special(sfAppRoot), "C:\\");
}

TEST_F(ZQPathSpecial, HomeIsTheDocumentsFolderWhenThereIsOne) {
  EXPECT_EQ(Special(sfHome), "T:\\");  // none: the program folder
  fs::create_directories(folder_.File("home/Documents"));
  fs::create_directories(folder_.File("home/.config"));
  folder_.Write("home/.config/user-dirs.dirs",
                "# written by a desktop\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  EXPECT_EQ(Special(sfHome), "T:\\home\\Documents");
  // After $HOME is expanded and the trailing slash dropped, this is the home directory.
  folder_.Write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(Special(sfHome), "T:\\");  // set to the home directory itself: none
  setenv("XDG_DOCUMENTS_DIR", folder_.File("home/Documents").c_str(), 1);
  EXPECT_EQ(Special(sfHome), "T:\\home\\Documents");
  // A documents folder that does not exist is passed over as well.
  setenv("XDG_DOCUMENTS_DIR", folder_.File("home/Missing").c_str(), 1);
  EXPECT_EQ(Special(sfHome), "T:\\");
}

TEST_F(ZQPathSpecial, ApplicationDataFoldersComeFromTheXdgDirectories) {
  int32_t known = 0;
  EXPECT_EQ(Shell(kZQFolderAppData, &known), "T:\\home\\.config");
  EXPECT_EQ(known, 1);
  EXPECT_EQ(Shell(kZQFolderLocalAppData), "T:\\home\\.local\\share");
  EXPECT_EQ(Shell(kZQFolderCommonAppData), "C:\\etc\\xdg");
  setenv("XDG_CONFIG_HOME", folder_.File("cfg").c_str(), 1);
  setenv("XDG_DATA_HOME", folder_.File("data").c_str(), 1);
  // The variable is a list separated by colons, and the first entry gives the answer.
  setenv("XDG_CONFIG_DIRS", (folder_.File("shared") + ":/etc/xdg").c_str(), 1);
  EXPECT_EQ(Shell(kZQFolderAppData), "T:\\cfg");
  EXPECT_EQ(Shell(kZQFolderLocalAppData), "T:\\data");
  EXPECT_EQ(Shell(kZQFolderCommonAppData), "T:\\shared");
  EXPECT_EQ(Shell(kZQFolderDocuments, &known), "");
  EXPECT_EQ(known, 0);
  EXPECT_EQ(Shell(0x99, &known), "");
  EXPECT_EQ(known, 0);
}

TEST_F(ZQPathSpecial, TheTemporaryFolderIsCorrected) {
  EXPECT_EQ(Special(sfTemp), "C:\\tmp");
  fs::create_directory(folder_.File("t"));
  // The trailing slash must not show up in the answer.
  setenv("TMPDIR", (folder_.File("t") + "/").c_str(), 1);
  EXPECT_EQ(Special(sfTemp), "T:\\t");
}

TEST_F(ZQPathSpecial, TheShellsFoldersAreLeftToTheDiskFile) {
  int32_t code = 0;
  for (int32_t which : {1, 2, 3, 4, 0, 10}) {
    SCOPED_TRACE(which);
    EXPECT_EQ(Special(which, &code), "");
    EXPECT_EQ(code, fsErrNotImplemented);
  }
}

TEST_F(ZQPathSpecial, ConfigurationPathsMayBePosixPaths) {
  char out[256];
  ASSERT_EQ(ZQPathFromConfig((folder_.path() + "/po/office").c_str(), out, 256), fsNoErr);
  EXPECT_STREQ(out, "T:\\po\\office");
  ASSERT_EQ(ZQPathFromConfig("D:\\Post Office", out, 256), fsNoErr);
  EXPECT_STREQ(out, "D:\\Post Office");
  // The first ".." cancels "a", the second has nothing left to cancel and stays at the root, so
  // "b" ends up directly under C:.
  EXPECT_EQ(ZQPathFromConfig("/a/../../b", out, 256), fsNoErr);
  EXPECT_STREQ(out, "C:\\b");
  // "D:\x" has four characters and needs a fifth byte for its terminator. The overflow also
  // empties the buffer, so no cut path is left in it.
  EXPECT_EQ(ZQPathFromConfig("D:\\x", out, 4), fsErrOverflow);
  EXPECT_STREQ(out, "");
}

}  // namespace
