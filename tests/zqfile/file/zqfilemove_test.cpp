// Moves into drive roots and onto another file system (a small tmpfs the test mounts in a
// private mount table), writes that the disk completes only in part, relative paths, and
// opening a file with the desktop's opener.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfork.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqsysfolders.h"
#include "base/text/zqstring.h"
#include "filetest.h"

namespace {

namespace fs = std::filesystem;
using filetest::WaitForTheNextTick;

struct DiskFile {
  CDiskFile* f = new CDiskFile;
  ~DiskFile() { f->Dispose(); }
  CDiskFile* operator->() { return f; }
};

Str255 gName;
ConstStringPtr P(const char* text) { return CtoPstrcpy(gName, text); }

constexpr int kMountRefused = 77;

// Runs body in a child process that has a private mount table with a tmpfs of the given size at
// mountPoint. The child's findings (empty when all went well) come back in *report. Answers false
// when the system does not let the test mount.
bool InTmpfs(const std::string& mountPoint, const char* size,
             const std::function<std::string()>& body, std::string* report) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    const std::string options = std::string("size=") + size + ",mode=0700";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      _exit(kMountRefused);
    }
    const std::string found = body();
    if (!found.empty() && write(pipeFds[1], found.data(), found.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipeFds[1]);
  report->clear();
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) report->append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kMountRefused) return false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) *report += "\nthe child failed";
  return true;
}

// Collects the findings of a child, which has no test framework of its own.
struct Findings {
  std::ostringstream text;
  void Expect(bool condition, const std::string& what) {
    if (!condition) text << what << "\n";
  }
  template <typename A, typename B>
  void ExpectEq(const A& a, const B& b, const std::string& what) {
    if (!(a == b)) text << what << ": " << a << " != " << b << "\n";
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ZQFileMoveTest : public filetest::FileTest {};

TEST_F(ZQFileMoveTest, MovesIntoADriveRoot) {
  fs::create_directories(folder_.File("drive"));
  fs::create_directories(folder_.File("box"));
  folder_.Write("box/a.txt", "a");
  Ini("", "D=" + folder_.File("drive") + "\r\n");
  DiskFile f, root;
  ASSERT_EQ(f->IByPath(T("box\\a.txt").c_str()), 0);
  ASSERT_EQ(root->IByPath("D:\\"), 0);
  ASSERT_EQ(f->MoveTo(root.f, nullptr), 0);
  EXPECT_EQ(ReadFile(folder_.File("drive/a.txt")), "a");
  EXPECT_FALSE(folder_.Exists("box/a.txt"));
  char path[256];
  ASSERT_EQ(f->GetPath(path, 256), 0);
  EXPECT_STREQ(path, "D:\\a.txt");
  // The never-replace rule holds in a root too.
  folder_.Write("box/a.txt", "second");
  ASSERT_EQ(f->IByPath(T("box\\a.txt").c_str()), 0);
  EXPECT_EQ(f->MoveTo(root.f, nullptr), fsErrExists);
  EXPECT_EQ(ReadFile(folder_.File("drive/a.txt")), "a");
  EXPECT_EQ(ReadFile(folder_.File("box/a.txt")), "second");
}

TEST_F(ZQFileMoveTest, MovesToAnotherFileSystemCopyAndDelete) {
  fs::create_directories(folder_.File("mnt"));
  folder_.Write("a.txt", "data of a");
  folder_.Write("b.txt", "data of b");
  folder_.Write("big.dat", std::string(400 * 1024, 'x'));
  Ini("", "U=" + folder_.File("mnt") + "\r\n");
  const std::string base = folder_.path();
  std::string report;
  const bool mounted = InTmpfs(folder_.File("mnt"), "256k", [&base] {
    Findings check;
    // a.txt with a resource fork and Finder information, moved into U:'s root.
    {
      DiskFile f;
      f->IByPath("T:\\a.txt");
      f->SetFork(fsResourceFork);
      check.ExpectEq(f->Create(), 0, "create fork");
      check.ExpectEq(f->Open(fsWrite, fsShareNone), 0, "open fork");
      check.ExpectEq(f->Write("fork", 4), 0, "write fork");
      f->Close(0);
      f->SetFork(fsDataFork);
      const uint8_t info[32] = {'T', 'E', 'X', 'T', 'q', 'v', 's', 'z'};
      check.ExpectEq(ZQNativeSetFinderInfo("T:\\a.txt", info), 0, "finder info");
      DiskFile root;
      check.ExpectEq(root->IByPath("U:\\"), 0, "U: root");
      check.ExpectEq(f->MoveTo(root.f, nullptr), 0, "move across");
      check.ExpectEq(ReadFile(base + "/mnt/a.txt"), std::string("data of a"), "moved data");
      check.Expect(!fs::exists(base + "/a.txt") && !fs::exists(base + "/._a.txt"),
                   "source left behind");
      uint32_t size = 0, type = 0, creator = 0;
      check.ExpectEq(_ZQGetAFPInfo("U:\\a.txt", &size, &type, &creator), 0, "moved forks");
      check.ExpectEq(size, 4u, "fork size");
      check.ExpectEq(type, 0x54455854u, "type");
      struct stat st;
      check.Expect(stat((base + "/mnt/a.txt").c_str(), &st) == 0 && (st.st_mode & 0777) == 0600,
                   "moved file is private");
      // Nothing but the file and its sidecar at the destination: no copy under a made-up name.
      int entries = 0;
      for (const auto& entry : fs::directory_iterator(base + "/mnt")) entries += entry.exists();
      check.ExpectEq(entries, 2, "entries at the destination");
    }
    // A rename to a full path on the other file system never replaces a file.
    {
      std::ofstream(base + "/mnt/b.txt") << "there";
      DiskFile f;
      f->IByPath("T:\\b.txt");
      check.ExpectEq(f->Rename(P("U:\\b.txt")), fsErrExists, "rename over a file");
      check.ExpectEq(ReadFile(base + "/b.txt"), std::string("data of b"), "source b whole");
      check.ExpectEq(ReadFile(base + "/mnt/b.txt"), std::string("there"), "target b whole");
      check.ExpectEq(f->Rename(P("U:\\c.txt")), 0, "rename across");
      check.ExpectEq(ReadFile(base + "/mnt/c.txt"), std::string("data of b"), "renamed data");
    }
    // A move that fails half-way (the small file system fills up) leaves the source whole and
    // nothing at the destination.
    {
      DiskFile f, root;
      f->IByPath("T:\\big.dat");
      root->IByPath("U:\\");
      check.ExpectEq(f->MoveTo(root.f, nullptr), fsErrWrite, "move onto a full disk");
      check.ExpectEq(fs::file_size(base + "/big.dat"), uintmax_t(400 * 1024), "big source whole");
      check.Expect(!fs::exists(base + "/mnt/big.dat"), "partial big at the destination");
      int entries = 0;
      for (const auto& entry : fs::directory_iterator(base + "/mnt")) entries += entry.exists();
      check.ExpectEq(entries, 4, "entries after the failed move");
    }
    // A write onto the full disk advances by what reached it.
    {
      DiskFile f;
      f->IByPath("U:\\full.dat");
      check.ExpectEq(f->Create(), 0, "create full.dat");
      check.ExpectEq(f->Open(fsWrite, fsShareNone), 0, "open full.dat");
      const std::string block(1024 * 1024, 'z');
      check.ExpectEq(f->Write(block.data(), int32_t(block.size())), fsErrWrite, "full write");
      const int32_t position = f->Sense();
      f->Close(0);
      check.Expect(position > 0 && position < int32_t(block.size()), "some bytes written");
      check.ExpectEq(uintmax_t(position), fs::file_size(base + "/mnt/full.dat"),
                     "position is the bytes on the disk");
    }
    return check.text.str();
  }, &report);
  if (!mounted) GTEST_SKIP() << "this system does not let the test mount a tmpfs";
  EXPECT_EQ(report, "");
}

int gStopAt = 0;
int gSteps = 0;
constexpr int kStopped = 0x33;
constexpr int kRanThrough = 0x44;
void StopAtStep(const char*) {
  if (++gSteps == gStopAt) _exit(kStopped);
}

// Checks that path (in the program's form) holds the whole file: its data and its fork.
void CheckWhole(Findings* check, const std::string& posix, const char* path,
                const std::string& what) {
  check->ExpectEq(ReadFile(posix), std::string("data of a"), what + " data");
  uint32_t size = 0;
  check->ExpectEq(GetResSize(path, &size), 0, what + " fork");
  check->ExpectEq(size, 4u, what + " fork size");
}

TEST_F(ZQFileMoveTest, AMoveAcrossStoppedAtAnyStepLeavesAWholeFile) {
  fs::create_directories(folder_.File("mnt"));
  Ini("", "U=" + folder_.File("mnt") + "\r\n");
  const std::string base = folder_.path();
  std::string report;
  const bool mounted = InTmpfs(folder_.File("mnt"), "256k", [&base] {
    Findings check;
    int stops = 0;
    for (int stop = 1; stop < 200; ++stop) {
      const std::string row = "stop " + std::to_string(stop) + ": ";
      for (const auto& entry : fs::directory_iterator(base + "/mnt")) fs::remove_all(entry.path());
      fs::remove(base + "/a.txt");
      fs::remove(base + "/._a.txt");
      std::ofstream(base + "/a.txt") << "data of a";
      {
        DiskFile f;
        f->IByPath("T:\\a.txt");
        f->SetFork(fsResourceFork);
        f->Create();
        f->Open(fsWrite, fsShareNone);
        f->Write("fork", 4);
        f->Close(0);
      }
      const pid_t child = fork();
      if (child == 0) {
        gStopAt = stop;
        gZQFileStepHookForTests = &StopAtStep;
        DiskFile f, root;
        f->IByPath("T:\\a.txt");
        root->IByPath("U:\\");
        _exit(f->MoveTo(root.f, nullptr) == 0 ? kRanThrough : 1);
      }
      int status = 0;
      waitpid(child, &status, 0);
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      check.Expect(code == kStopped || code == kRanThrough, row + "the move failed");
      // The next start finds the file whole where it was, or where it went (or both).
      const bool source = fs::exists(base + "/a.txt");
      const bool target = fs::exists(base + "/mnt/a.txt");
      check.Expect(source || target, row + "the file is gone");
      if (source) CheckWhole(&check, base + "/a.txt", "T:\\a.txt", row + "source");
      if (target) CheckWhole(&check, base + "/mnt/a.txt", "U:\\a.txt", row + "target");
      if (source && !target) {
        // And moving it again then works, whatever the stopped move left behind.
        DiskFile f, root;
        f->IByPath("T:\\a.txt");
        root->IByPath("U:\\");
        check.ExpectEq(f->MoveTo(root.f, nullptr), 0, row + "the second move");
        CheckWhole(&check, base + "/mnt/a.txt", "U:\\a.txt", row + "moved again");
      }
      if (code != kStopped) break;
      ++stops;
    }
    check.ExpectEq(stops, 6, "steps");  // the name resolved, then the five of the copy
    return check.text.str();
  }, &report);
  if (!mounted) GTEST_SKIP() << "this system does not let the test mount a tmpfs";
  EXPECT_EQ(report, "");
}

// The mount table is read once and again only after a mount or unmount: a drive's facts follow a
// file system mounted over its folder and unmounted again.
TEST_F(ZQFileMoveTest, DriveFactsFollowMountsWithoutRereadingTheTable) {
  fs::create_directories(folder_.File("mnt"));
  Ini("", "U=" + folder_.File("mnt") + "/inner\r\n");
  const std::string outer = folder_.File("mnt");
  const std::string inner = outer + "/inner";
  std::string report;
  const bool mounted = InTmpfs(outer, "256k", [&outer, &inner] {
    Findings check;
    fs::create_directories(inner);
    auto mountPoint = [&check](const std::string& what) {
      tZQNativeDriveFacts facts;
      check.ExpectEq(ZQNativeGetDriveFacts(20, &facts), 0, what + ": facts");
      check.ExpectEq(ZQNativeDriveKind(20), 7, what + ": a tmpfs drive");
      return std::string(facts.mountPoint);
    };
    // This process's own table (a fresh namespace), read once for several looks.
    check.ExpectEq(mountPoint("first"), outer, "first look");
    const uint32_t loads = ZQNativeMountTableLoadsForTests();
    for (int i = 0; i < 5; ++i) check.ExpectEq(mountPoint("again"), outer, "same table");
    check.ExpectEq(ZQNativeMountTableLoadsForTests(), loads, "looks without a change");
    // A mount over the drive's folder is seen at the next look, and so is its unmount.
    check.Expect(mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0,
                 "mount the inner tmpfs");
    check.ExpectEq(mountPoint("mounted"), inner, "after the mount");
    check.ExpectEq(ZQNativeMountTableLoadsForTests(), loads + 1, "one reading after the mount");
    check.Expect(umount(inner.c_str()) == 0, "unmount the inner tmpfs");
    check.ExpectEq(mountPoint("unmounted"), outer, "after the unmount");
    check.ExpectEq(ZQNativeMountTableLoadsForTests(), loads + 2, "one reading after the unmount");
    return check.text.str();
  }, &report);
  if (!mounted) GTEST_SKIP() << "this system does not let the test mount a tmpfs";
  EXPECT_EQ(report, "");
}

// A drive's kind alone (asked at every open) looks at the mount table's change marks once a tick:
// a mount over its folder is seen by the next tick at the latest.
TEST_F(ZQFileMoveTest, ADrivesKindSeesAMountByTheNextTick) {
  fs::create_directories(folder_.File("mnt"));
  Ini("", "U=" + folder_.File("mnt") + "/inner\r\n");
  const std::string outer = folder_.File("mnt");
  const std::string inner = outer + "/inner";
  std::string report;
  const bool mounted = InTmpfs(outer, "256k", [&inner] {
    Findings check;
    fs::create_directories(inner);
    check.ExpectEq(ZQNativeDriveKind(20), 7, "a tmpfs drive");
    const uint32_t loads = ZQNativeMountTableLoadsForTests();
    check.Expect(mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0,
                 "mount the inner tmpfs");
    WaitForTheNextTick();
    check.ExpectEq(ZQNativeDriveKind(20), 7, "mounted");
    check.ExpectEq(ZQNativeMountTableLoadsForTests(), loads + 1, "read again after the mount");
    check.Expect(umount(inner.c_str()) == 0, "unmount the inner tmpfs");
    WaitForTheNextTick();
    check.ExpectEq(ZQNativeDriveKind(20), 7, "unmounted");
    check.ExpectEq(ZQNativeMountTableLoadsForTests(), loads + 2, "read again after the unmount");
    // The drive's folder gone is seen by the next tick too.
    fs::remove(inner);
    WaitForTheNextTick();
    check.ExpectEq(ZQNativeDriveKind(20), 0, "the folder removed");
    return check.text.str();
  }, &report);
  if (!mounted) GTEST_SKIP() << "this system does not let the test mount a tmpfs";
  EXPECT_EQ(report, "");
}

// The table's file is the process's own /proc/self: a forked child reads its own at its first
// look, and the parent keeps its table.
TEST_F(ZQFileMoveTest, AForkedChildReadsItsOwnMountTable) {
  ASSERT_NE(ZQNativeDriveKind(19), 0);
  const uint32_t loads = ZQNativeMountTableLoadsForTests();
  ASSERT_NE(ZQNativeDriveKind(19), 0);
  ASSERT_EQ(ZQNativeMountTableLoadsForTests(), loads);
  const pid_t child = fork();
  if (child == 0) {
    const bool known = ZQNativeDriveKind(19) != 0;
    const bool readAgain = ZQNativeMountTableLoadsForTests() == loads + 1;
    const bool once = ZQNativeDriveKind(19) != 0 && ZQNativeMountTableLoadsForTests() == loads + 1;
    _exit(known && readAgain && once ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(ZQNativeDriveKind(19), 0);
  EXPECT_EQ(ZQNativeMountTableLoadsForTests(), loads);
}

// A drive whose folder is removed, made again or replaced by a file is seen so by the next tick
// of the coarse clock (the kind asked within a tick is kept for the rest of it), and a drive
// pointed at another folder at once.
TEST_F(ZQFileMoveTest, ADrivesFolderRemovedOrReplacedIsSeenByTheNextTick) {
  const std::string drive = folder_.File("drive");
  fs::create_directories(drive);
  Ini("", "D=" + drive + "\r\n");
  EXPECT_NE(ZQNativeDriveKind(3), 0);
  fs::remove(drive);
  WaitForTheNextTick();
  EXPECT_EQ(ZQNativeDriveKind(3), 0);
  fs::create_directories(drive);
  WaitForTheNextTick();
  EXPECT_NE(ZQNativeDriveKind(3), 0);
  fs::remove(drive);
  folder_.Write("drive", "a file");
  WaitForTheNextTick();
  EXPECT_EQ(ZQNativeDriveKind(3), 0);
  fs::remove(drive);
  fs::create_symlink(folder_.File("elsewhere"), drive);
  WaitForTheNextTick();
  EXPECT_EQ(ZQNativeDriveKind(3), 0);  // a link leading nowhere
  fs::create_directories(folder_.File("elsewhere"));
  WaitForTheNextTick();
  EXPECT_NE(ZQNativeDriveKind(3), 0);
  // The letter mapped to a folder that is not there: the kind kept for the old folder is not
  // answered for the new one, tick or not.
  EXPECT_NE(ZQNativeDriveKind(3), 0);
  Ini("", "D=" + folder_.File("missing") + "\r\n");
  EXPECT_EQ(ZQNativeDriveKind(3), 0);
}

// The kind kept for a tick is this thread's: another thread asks afresh (a folder removed is seen
// there at once) and the kind kept here still serves only until the tick ends.
TEST_F(ZQFileMoveTest, ADrivesKindIsKeptPerThread) {
  const std::string drive = folder_.File("drive");
  fs::create_directories(drive);
  Ini("", "D=" + drive + "\r\n");
  ASSERT_NE(ZQNativeDriveKind(3), 0);
  fs::remove(drive);
  int32_t there = -1;
  std::thread other([&there] { there = ZQNativeDriveKind(3); });
  other.join();
  EXPECT_EQ(there, 0);
  WaitForTheNextTick();
  EXPECT_EQ(ZQNativeDriveKind(3), 0);
}

TEST_F(ZQFileMoveTest, APartialWriteAdvancesByWhatWasWritten) {
  // The file size limit makes the system write part of a request and then refuse the rest, as a
  // full disk does.
  folder_.Write("limit.dat", "");
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  struct rlimit oldLimit;
  getrlimit(RLIMIT_FSIZE, &oldLimit);
  struct rlimit limit = oldLimit;
  limit.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string block(30000, 'w');
  for (const bool positioned : {false, true}) {
    SCOPED_TRACE(positioned ? "WriteAt" : "Write");
    DiskFile f;
    ASSERT_EQ(f->IByPath(T("limit.dat").c_str()), 0);
    ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
    ASSERT_EQ(f->Seek(4000, fsFromStart), 4000);
    const int32_t error = positioned
                              ? f->WriteAt(block.data(), int32_t(block.size()), 0, fsFromCurrent)
                              : f->Write(block.data(), int32_t(block.size()));
    EXPECT_EQ(error, fsErrWrite);
    EXPECT_EQ(f->Sense(), 10000);
    f->Close(0);
  }
  setrlimit(RLIMIT_FSIZE, &oldLimit);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_EQ(fs::file_size(folder_.File("limit.dat")), 10000u);
}

TEST_F(ZQFileMoveTest, RelativePathsStartAtTheHomeFolder) {
  fs::create_directories(folder_.File("elsewhere"));
  fs::create_directories(folder_.File("sub"));
  folder_.Write("sub/rel.txt", "home");
  folder_.Write("elsewhere/sub/rel.txt", "");
  const fs::path saved = fs::current_path();
  fs::current_path(folder_.File("elsewhere"));
  char posix[1024];
  const int32_t native = ZQNativePathToPosix("sub\\rel.txt", posix, int32_t(sizeof posix));
  DiskFile f;
  const int32_t byPath = f->IByPath("sub\\new.txt");
  const int32_t created = byPath == 0 ? f->Create() : byPath;
  fs::current_path(saved);
  ASSERT_EQ(native, 0);
  EXPECT_EQ(std::string(posix), folder_.File("sub/rel.txt"));
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(folder_.Exists("sub/new.txt"));
  EXPECT_FALSE(folder_.Exists("elsewhere/sub/new.txt"));
}

class ZQFileLaunchTest : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    gZQLaunchWaitsForTests = 1;
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    FileTest::TearDown();
  }
  // A stand-in opener that writes each argument it gets on a line of its own.
  void InstallOpener() {
    fs::create_directories(folder_.File("bin"));
    folder_.Write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                      folder_.File("opened") + "'\n");
    fs::permissions(folder_.File("bin/xdg-open"), fs::perms::owner_all);
    setenv("PATH", (folder_.File("bin") + ":/usr/bin:/bin").c_str(), 1);
  }
  std::string savedPath_;
};

TEST_F(ZQFileLaunchTest, TheOpenerGetsTheFileAndParametersAsArguments) {
  InstallOpener();
  const std::string name = "a b;$(touch pwned)&`id`.txt";
  folder_.Write(name, "x");
  DiskFile f;
  ASSERT_EQ(f->IByPath(T(name).c_str()), 0);
  ASSERT_EQ(f->Launch("--one  two", 0), 0);
  EXPECT_EQ(folder_.Read("opened"), folder_.File(name) + "\n--one\ntwo\n");
  EXPECT_FALSE(folder_.Exists("pwned"));
  EXPECT_EQ(ZQExecute(T("missing.txt").c_str(), ""), fsErrNotFound);
}

TEST_F(ZQFileLaunchTest, WithoutAnOpenerTheLaunchCannotRun) {
  folder_.Write("x.txt", "x");
  setenv("PATH", folder_.File("nothing").c_str(), 1);
  EXPECT_EQ(ZQExecute(T("x.txt").c_str(), nullptr), fsErrCannotRun);
}

}  // namespace
