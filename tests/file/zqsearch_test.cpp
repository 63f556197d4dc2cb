// Search lists over a fake XDG home, the copy for writing of a shared file, and CopyTo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "ZQFile/src/cdfile.h"
#include "ZQFile/src/cffile.h"
#include "ZQFile/src/zqfilestats.h"
#include "ZQFile/src/zqfork.h"
#include "filetest.h"

namespace {

namespace fs = std::filesystem;

// Opens up the protected search state. The numbers seen below are 1 for the user's folder, 6 for
// the sub-folder of the program folder and 7 for the program folder itself; -1 means the object
// holds no search state.
class Probe : public CDiskFile {
 public:
  int32_t Where() const { return mSearchInfo != nullptr ? mSearchInfo->where : -1; }
};

class ZQSearchTest : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CONFIG_DIRS", "HOME"}) {
      const char* value = std::getenv(name);
      // Keeps whether the variable was set apart from its text, since unset and empty differ and
      // TearDown must bring back the right one. The empty string also avoids building a
      // std::string from null.
      saved_[name] = {value != nullptr, value != nullptr ? value : ""};
    }
    for (const char* dir : {"home", "docs", "config", "data", "etcxdg", "app"}) {
      fs::create_directory(folder_.File(dir));
    }
    setenv("HOME", folder_.File("home").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", folder_.File("docs").c_str(), 1);
    setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
    setenv("XDG_DATA_HOME", folder_.File("data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", folder_.File("etcxdg").c_str(), 1);
    setenv("QVSZEL_HOME", folder_.File("app").c_str(), 1);
    // The limit is static and would outlast a test, so it is set again before each one.
    CDiskFile::SetBufferLimit(1 << 20);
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
  // Compares with the system's cmp instead of the file layer under test. A missing file counts as
  // different, because cmp then exits with a nonzero status too.
  bool Cmp(const std::string& a, const std::string& b) {
    const std::string command = "cmp -s '" + folder_.File(a) + "' '" + folder_.File(b) + "'";
    return std::system(command.c_str()) == 0;
  }
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST_F(ZQSearchTest, SharedFileIsFoundAndCopiedBeforeWriting) {
  fs::create_directory(folder_.File("app/Settings"));
  folder_.Write("app/Settings/x.cfg", "shared");
  Probe* f = new Probe;
  ASSERT_EQ(f->IBySearch("Settings", "x.cfg"), 0);
  EXPECT_EQ(f->Where(), 6);
  ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
  f->Close(0);
  // Opening for reading must not create anything in the user's documents.
  EXPECT_FALSE(folder_.Exists("docs/Orvanta"));
  // Opening for writing makes the user's copy first and writes that.
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
  // The same object has moved from place 6 to place 1, so the write below goes to the copy.
  EXPECT_EQ(f->Where(), 1);
  // Checked before the first write: the copy has to be complete when Open returns.
  ASSERT_TRUE(Cmp("app/Settings/x.cfg", "docs/Orvanta/Settings/x.cfg"));
  // Six bytes, as long as "shared", so writing from the start replaces the whole content without a
  // cut.
  ASSERT_EQ(f->Write("mine!!", 6), 0);
  f->Close(0);
  EXPECT_EQ(folder_.Read("app/Settings/x.cfg"), "shared");
  EXPECT_EQ(folder_.Read("docs/Orvanta/Settings/x.cfg"), "mine!!");
  // With both files present, a new search stops at the user's copy.
  ASSERT_EQ(f->IBySearch("Settings", "x.cfg"), 0);
  EXPECT_EQ(f->Where(), 1);
  // A file straight in the program folder is found last, without its sub-folder.
  folder_.Write("app/only.cfg", "p");
  ASSERT_EQ(f->IBySearch("Settings", "only.cfg"), 0);
  EXPECT_EQ(f->Where(), 7);
  EXPECT_EQ(f->IBySearch("Settings", "none.cfg"), fsErrNotFound);
  f->Dispose();
}

TEST_F(ZQSearchTest, SearchEnumerationReportsEachNameOnce) {
  fs::create_directories(folder_.File("docs/Orvanta/Settings"));
  fs::create_directory(folder_.File("app/Settings"));
  folder_.Write("docs/Orvanta/Settings/x.cfg", "user");
  folder_.Write("app/Settings/x.cfg", "shared");
  folder_.Write("app/Settings/y.cfg", "shared");
  CFile* f = NewDiskFile();
  // The enumeration goes through the folders of this search, so it has to come first. The object
  // without one, further down, gets fsErrBadArgs.
  ASSERT_EQ(f->IBySearch("Settings", "x.cfg"), 0);
  tFindResultsC entry;
  // A multiset, because a plain set would hide a name reported twice. x.cfg exists in both the
  // user's and the shared folder and must show up once.
  std::multiset<std::string> names;
  for (int32_t e = f->FindFirstBySearch(&entry, 0); e == 0; e = f->FindNextBySearch(&entry)) {
    names.insert(entry.name);
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"x.cfg", "y.cfg"}));
  CFile* none = NewDiskFile();
  EXPECT_EQ(none->FindFirstBySearch(&entry, 0), fsErrBadArgs);
  none->Dispose();
  f->Dispose();
}

TEST_F(ZQSearchTest, CreateBySearchAndSearchApp) {
  Probe* f = new Probe;
  // Neither docs/Orvanta nor its Sub folder exists yet, so the call has to make them as well as
  // the file.
  ASSERT_EQ(f->CreateBySearch("Sub", "new.txt"), 0);
  EXPECT_EQ(f->Where(), 1);
  EXPECT_TRUE(folder_.Exists("docs/Orvanta/Sub/new.txt"));
  EXPECT_EQ(f->CreateBySearch("Sub", "new.txt"), fsErrExists);
  // 32 characters are one too many, and the refusal must leave the old name in place. The 31
  // accepted below are the longest that fit.
  EXPECT_EQ(SetSearchApp(std::string(32, 'a').c_str()), fsErrOverflow);
  EXPECT_STREQ(gSearchApp, "Orvanta");
  EXPECT_EQ(SetSearchApp(std::string(31, 'a').c_str()), 0);
  f->Dispose();
}

TEST_F(ZQSearchTest, CopyToEqualsTheSourceForksIncluded) {
  std::string data(200000, '\0');
  // The i / 977 term keeps the pattern from repeating every 256 bytes. A block written 65536 bytes
  // off would differ by 67 or 68 in its values, so misplaced blocks show up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31 + i / 977);
  folder_.Write("src.dat", data);
  CFile* src = NewDiskFile();
  CFile* dst = NewDiskFile();
  ASSERT_EQ(src->IByPath(T("src.dat").c_str()), 0);
  ASSERT_EQ(dst->IByPath(T("dst.dat").c_str()), 0);
  ASSERT_EQ(src->CopyTo(dst), 0);
  EXPECT_TRUE(Cmp("src.dat", "dst.dat"));
  // The resource fork, copied by pointing both objects at it.
  src->SetFork(fsResourceFork);
  ASSERT_EQ(src->Create(), 0);
  ASSERT_EQ(src->Open(fsWrite, fsShareNone), 0);
  ASSERT_EQ(src->Write(data.data(), 70000), 0);
  src->Close(0);
  // Both objects must point at the resource fork, or the fork's bytes would be aimed at the other
  // file's data.
  dst->SetFork(fsResourceFork);
  ASSERT_EQ(src->CopyTo(dst), 0);
  uint32_t size = 0;
  ASSERT_EQ(GetResSize("T:\\dst.dat", &size), 0);
  EXPECT_EQ(size, 70000u);
  // The data forks are compared again to show that copying the resource fork left them alone; the
  // forks themselves are in the "._" files.
  EXPECT_TRUE(Cmp("src.dat", "dst.dat"));
  EXPECT_TRUE(Cmp("._src.dat", "._dst.dat"));
  src->Dispose();
  dst->Dispose();
}

TEST_F(ZQSearchTest, CopyToStepsAndOpenDestinations) {
  folder_.Write("empty.dat", "");
  folder_.Write("full.dat", std::string(65536, 'x'));
  folder_.Write("long.dat", std::string(500, 'o'));
  CFile* src = NewDiskFile();
  CFile* dst = NewDiskFile();
  ASSERT_EQ(src->IByPath(T("empty.dat").c_str()), 0);
  ASSERT_EQ(dst->IByPath(T("long.dat").c_str()), 0);
  ASSERT_EQ(src->CopyTo(dst), 0);
  // An empty source still has to cut the 500 old bytes of the destination.
  EXPECT_EQ(folder_.Read("long.dat"), "");
  ASSERT_EQ(src->IByPath(T("full.dat").c_str()), 0);
  ASSERT_EQ(dst->IByPath(T("copy.dat").c_str()), 0);
  // The counters keep running across copies, so the checks use the difference between two
  // snapshots.
  tZQFileStats before;
  ZQFileGetStats(&before, 0);
  ASSERT_EQ(src->CopyTo(dst), 0);
  tZQFileStats after;
  ZQFileGetStats(&after, 0);
  EXPECT_EQ(after.reads - before.reads, 2);
  EXPECT_EQ(after.writes - before.writes, 2);
  EXPECT_EQ(after.zeroWrites - before.zeroWrites, 1);
  EXPECT_EQ(after.bytesWritten - before.bytesWritten, 65536);
  // Into an open destination at position 100: written from 0, cut, left at 100.
  folder_.Write("long.dat", std::string(70000, 'o'));
  ASSERT_EQ(dst->IByPath(T("long.dat").c_str()), 0);
  ASSERT_EQ(dst->Open(fsReadWrite, fsShareNone), 0);
  ASSERT_EQ(dst->Seek(100, fsFromStart), 100);
  // The destination is 70000 bytes long and the source 65536, so the last 4464 bytes must go for
  // the comparison below to hold.
  ASSERT_EQ(src->CopyTo(dst), 0);
  EXPECT_TRUE(dst->IsOpen());
  EXPECT_EQ(dst->Sense(), 100);
  dst->Close(0);
  EXPECT_TRUE(Cmp("full.dat", "long.dat"));
  // The source was closed before the copy and is closed again after it, whereas the destination,
  // which was open, stayed open.
  EXPECT_FALSE(src->IsOpen());
  src->Dispose();
  dst->Dispose();
}

}  // namespace
