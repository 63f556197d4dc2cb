// Search lists over a fake XDG home, the copy for writing of a shared file, and CopyTo.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqfork.h"
#include "zqfile/file/zqnative.h"
#include "filetest.h"

namespace {

namespace fs = std::filesystem;

// Reaches into the protected search record so a test can see which place of the search list
// answered; -1 means the object holds no search record.
class Probe : public CDiskFile {
 public:
  int32_t Where() const { return mSearchInfo != nullptr ? mSearchInfo->where : -1; }
};

// Each test gets its own set of home, documents, configuration, data and program folders inside
// the temporary folder, so searches and copies stay away from the real user's files.
class ZQSearchTest : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // The variables are read before any of them is changed. The flag beside each value tells an
    // unset variable from one set to an empty text, which TearDown must put back differently.
    for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CONFIG_DIRS", "HOME"}) {
      const char* value = std::getenv(name);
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
  // True only when cmp exits with 0, that is, when both files exist and hold the same bytes; a
  // missing file counts as a difference.
  bool Cmp(const std::string& a, const std::string& b) {
    const std::string command = "cmp -s '" + folder_.File(a) + "' '" + folder_.File(b) + "'";
    return std::system(command.c_str()) == 0;
  }
  // Variable name to (was it set, its value), filled by SetUp before the changes and read by
  // TearDown.
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// Follows one name through the list: 6 is the shared file in the program folder's Settings, 1 the
// user's copy under docs/Orvanta, 7 a file directly in the program folder.
TEST_F(ZQSearchTest, SharedFileIsFoundAndCopiedBeforeWriting) {
  fs::create_directory(folder_.File("app/Settings"));
  folder_.Write("app/Settings/x.cfg", "shared");
  Probe* f = new Probe;
  ASSERT_EQ(f->IBySearch("Settings", "x.cfg"), 0);
  EXPECT_EQ(f->Where(), 6);
  ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
  f->Close(0);
  // Opening for reading must not make the user's copy, nor even its folder.
  EXPECT_FALSE(folder_.Exists("docs/Orvanta"));
  // Opening for writing makes the user's copy first and writes that.
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
  EXPECT_EQ(f->Where(), 1);
  // Compared before the first write, while the copy must still equal the shared file.
  ASSERT_TRUE(Cmp("app/Settings/x.cfg", "docs/Orvanta/Settings/x.cfg"));
  ASSERT_EQ(f->Write("mine!!", 6), 0);
  f->Close(0);
  EXPECT_EQ(folder_.Read("app/Settings/x.cfg"), "shared");
  EXPECT_EQ(folder_.Read("docs/Orvanta/Settings/x.cfg"), "mine!!");
  // Both files exist now, so a fresh search shows that the user's copy wins over the shared one.
  ASSERT_EQ(f->IBySearch("Settings", "x.cfg"), 0);
  EXPECT_EQ(f->Where(), 1);
  // A file straight in the program folder is found last, without its sub-folder.
  folder_.Write("app/only.cfg", "p");
  ASSERT_EQ(f->IBySearch("Settings", "only.cfg"), 0);
  EXPECT_EQ(f->Where(), 7);
  EXPECT_EQ(f->IBySearch("Settings", "none.cfg"), fsErrNotFound);
  f->Dispose();
}

TEST_F(ZQSearchTest, TheUsersCopyHasBothForksAndTheFinderInformation) {
  fs::create_directory(folder_.File("app/Settings"));
  // The first four bytes read as the type 0x54455854 and the next four as the creator 0x7176737A,
  // both checked below. The 1 and 2 after them lie outside both codes, so only the comparison of
  // all 32 bytes shows that they were copied.
  const uint8_t info[32] = {'T', 'E', 'X', 'T', 'q', 'v', 's', 'z', 1, 2};
  for (const char* name : {"data.cfg", "fork.cfg"}) {
    SCOPED_TRACE(name);
    folder_.Write(std::string("app/Settings/") + name, "shared data");
    const std::string shared = std::string("T:\\app\\Settings\\") + name;
    CFile* writer = NewDiskFile();
    ASSERT_EQ(writer->IByPath(shared.c_str()), 0);
    writer->SetFork(fsResourceFork);
    ASSERT_EQ(writer->Create(), 0);
    ASSERT_EQ(writer->Open(fsWrite, fsShareNone), 0);
    ASSERT_EQ(writer->Write("shared fork", 11), 0);
    writer->Close(0);
    writer->Dispose();
    ASSERT_EQ(ZQNativeSetFinderInfo(shared.c_str(), info), 0);
  }
  // Opened for writing through either fork: the copy is whole.
  for (const tForkType fork : {fsDataFork, fsResourceFork}) {
    const char* name = fork == fsDataFork ? "data.cfg" : "fork.cfg";
    SCOPED_TRACE(name);
    Probe* f = new Probe;
    ASSERT_EQ(f->IBySearch("Settings", name), 0);
    f->SetFork(fork);
    ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
    EXPECT_EQ(f->Where(), 1);
    EXPECT_EQ(f->GetFork(), fork);
    f->Close(0);
    f->Dispose();
    const std::string copy = std::string("docs/Orvanta/Settings/") + name;
    EXPECT_EQ(folder_.Read(copy), "shared data");
    uint32_t size = 0, type = 0, creator = 0;
    const std::string copyPath = std::string("T:\\docs\\Orvanta\\Settings\\") + name;
    ASSERT_EQ(_ZQGetAFPInfo(copyPath.c_str(), &size, &type, &creator), 0);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, 0x54455854u);
    EXPECT_EQ(creator, 0x7176737Au);
    uint8_t copied[32] = {};
    ASSERT_EQ(ZQNativeGetFinderInfo(copyPath.c_str(), copied), 0);
    EXPECT_EQ(std::memcmp(copied, info, 32), 0);
  }
  // Nothing else was left in the user's folder (no copy under a made-up name).
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_.File("docs/Orvanta/Settings"))) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"data.cfg", "._data.cfg", "fork.cfg", "._fork.cfg"}));
  // All of it private.
  for (const char* name : {"docs/Orvanta", "docs/Orvanta/Settings",
                           "docs/Orvanta/Settings/data.cfg", "docs/Orvanta/Settings/._data.cfg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(uint32_t(fs::status(folder_.File(name)).permissions()),
              fs::is_directory(folder_.File(name)) ? 0700u : 0600u);
  }
}

// Stay 0 in the parent, which never installs the hook; each forked child therefore counts its
// steps from 0 again.
int gStopAt = 0;
int gSteps = 0;
// Exit codes of the child, distinct from the 1 and 2 it uses when the search or the open fails.
constexpr int kStopped = 0x33;
constexpr int kRanThrough = 0x44;
// Ends the process at the chosen step with _exit, which runs no destructors or exit handlers, so
// the files stay just as the earlier steps left them.
void StopAtStep(const char*) {
  if (++gSteps == gStopAt) _exit(kStopped);
}

// Runs the copy in a child that dies at step 1, then 2, and so on, and after each death checks
// what the parent's search finds. The loop ends with the first child that has fewer steps than its
// stop number.
TEST_F(ZQSearchTest, AUserCopyStoppedAtAnyStepIsWholeOrNotThere) {
  fs::create_directory(folder_.File("app/Settings"));
  folder_.Write("app/Settings/x.cfg", "shared data");
  const uint8_t info[32] = {'T', 'E', 'X', 'T', 'q', 'v', 's', 'z'};
  {
    CFile* writer = NewDiskFile();
    ASSERT_EQ(writer->IByPath("T:\\app\\Settings\\x.cfg"), 0);
    writer->SetFork(fsResourceFork);
    ASSERT_EQ(writer->Create(), 0);
    ASSERT_EQ(writer->Open(fsWrite, fsShareNone), 0);
    ASSERT_EQ(writer->Write("shared fork", 11), 0);
    writer->Close(0);
    writer->Dispose();
    ASSERT_EQ(ZQNativeSetFinderInfo("T:\\app\\Settings\\x.cfg", info), 0);
  }
  int stops = 0;
  for (int stop = 1; stop < 200; ++stop) {
    SCOPED_TRACE(stop);
    // Without this a copy finished by an earlier child would be found, and the next child would
    // have nothing to copy.
    fs::remove_all(folder_.File("docs/Orvanta"));
    const pid_t child = fork();
    if (child == 0) {
      gStopAt = stop;
      gZQFileStepHookForTests = &StopAtStep;
      Probe* f = new Probe;
      if (f->IBySearch("Settings", "x.cfg") != 0) _exit(1);
      if (f->Open(fsReadWrite, fsShareNone) != 0) _exit(2);
      _exit(kRanThrough);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Any other code means the child failed by itself, so its run says nothing about an
    // interrupted copy.
    ASSERT_TRUE(WEXITSTATUS(status) == kStopped || WEXITSTATUS(status) == kRanThrough);
    // The next start finds the shared file, or a whole copy of it.
    Probe* f = new Probe;
    ASSERT_EQ(f->IBySearch("Settings", "x.cfg"), 0);
    char path[256];
    ASSERT_EQ(f->GetPath(path, 256), 0);
    f->Dispose();
    // After a stop either path is acceptable, as long as the file there is whole; after a full run
    // it must be the user's copy.
    if (WEXITSTATUS(status) == kRanThrough) {
      EXPECT_STREQ(path, "T:\\docs\\Orvanta\\Settings\\x.cfg");
    }
    uint32_t size = 0, type = 0, creator = 0;
    ASSERT_EQ(_ZQGetAFPInfo(path, &size, &type, &creator), 0);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, 0x54455854u);
    CFile* reader = NewDiskFile();
    ASSERT_EQ(reader->IByPath(path), 0);
    char data[32] = {};
    // One less than the zeroed buffer, so the text always ends in a zero. The results of Open and
    // Read need no check: if they bring no data, the comparison below fails.
    int32_t length = 31;
    reader->Open(fsRead, fsShareReadWrite);
    reader->Read(data, &length);
    reader->Close(0);
    reader->Dispose();
    EXPECT_STREQ(data, "shared data");
    if (WEXITSTATUS(status) == kRanThrough) break;
    ++stops;
  }
  // Every file operation of the copy is a step, besides the five of its own; the last run went
  // through.
  EXPECT_GE(stops, 5);
  // If all 199 runs had been stopped, stops would be 199; a smaller count proves that the loop
  // ended because a copy ran through.
  EXPECT_LT(stops, 199);
}

TEST_F(ZQSearchTest, SearchEnumerationReportsEachNameOnce) {
  fs::create_directories(folder_.File("docs/Orvanta/Settings"));
  fs::create_directory(folder_.File("app/Settings"));
  folder_.Write("docs/Orvanta/Settings/x.cfg", "user");
  folder_.Write("app/Settings/x.cfg", "shared");
  folder_.Write("app/Settings/y.cfg", "shared");
  CFile* f = NewDiskFile();
  ASSERT_EQ(f->IBySearch("Settings", "x.cfg"), 0);
  tFindResultsC entry;
  // A multiset, so that x.cfg, present in both the user's and the shared folder, would appear
  // twice if the enumeration repeated it.
  std::multiset<std::string> names;
  for (int32_t e = f->FindFirstBySearch(&entry, 0); e == 0; e = f->FindNextBySearch(&entry)) {
    names.insert(entry.name);
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"x.cfg", "y.cfg"}));
  CFile* none = NewDiskFile();
  // An enumeration needs the folder and name given by IBySearch; a new object has none and is
  // refused.
  EXPECT_EQ(none->FindFirstBySearch(&entry, 0), fsErrBadArgs);
  none->Dispose();
  f->Dispose();
}

TEST_F(ZQSearchTest, CreateBySearchAndSearchApp) {
  Probe* f = new Probe;
  // Neither docs/Orvanta nor Sub exists yet, so the call has to make the folders as well as the
  // file.
  ASSERT_EQ(f->CreateBySearch("Sub", "new.txt"), 0);
  EXPECT_EQ(f->Where(), 1);
  EXPECT_TRUE(folder_.Exists("docs/Orvanta/Sub/new.txt"));
  EXPECT_EQ(f->CreateBySearch("Sub", "new.txt"), fsErrExists);
  // The longest name accepted is 31 characters; the refused one of 32 must leave the current name
  // untouched.
  EXPECT_EQ(SetSearchApp(std::string(32, 'a').c_str()), fsErrOverflow);
  EXPECT_STREQ(gSearchApp, "Orvanta");
  EXPECT_EQ(SetSearchApp(std::string(31, 'a').c_str()), 0);
  f->Dispose();
}

TEST_F(ZQSearchTest, CopyToEqualsTheSourceForksIncluded) {
  std::string data(200000, '\0');
  // The i / 977 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 65536
  // is 67, so a block copied to the wrong place is noticed.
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
  dst->SetFork(fsResourceFork);
  ASSERT_EQ(src->CopyTo(dst), 0);
  uint32_t size = 0;
  ASSERT_EQ(GetResSize("T:\\dst.dat", &size), 0);
  EXPECT_EQ(size, 70000u);
  // Copying the resource fork must leave the data fork copied earlier as it was.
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
  // An empty source still has to cut the 500 old bytes from the destination.
  ASSERT_EQ(src->CopyTo(dst), 0);
  EXPECT_EQ(folder_.Read("long.dat"), "");
  ASSERT_EQ(src->IByPath(T("full.dat").c_str()), 0);
  ASSERT_EQ(dst->IByPath(T("copy.dat").c_str()), 0);
  // The counters run on across calls, so only the differences between two snapshots belong to this
  // copy.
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
  ASSERT_EQ(src->CopyTo(dst), 0);
  // CopyTo leaves each object as it met it: the destination open at its old position, the source
  // closed.
  EXPECT_TRUE(dst->IsOpen());
  EXPECT_EQ(dst->Sense(), 100);
  dst->Close(0);
  EXPECT_TRUE(Cmp("full.dat", "long.dat"));
  EXPECT_FALSE(src->IsOpen());
  src->Dispose();
  dst->Dispose();
}

}  // namespace
