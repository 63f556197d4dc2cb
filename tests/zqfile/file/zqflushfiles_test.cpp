// Flushing files the server wrote before it tells anyone they are safe: ZQNativeFlushFiles (each
// file and each folder naming them) and ZQNativeSyncDescriptor (a journal's own descriptor). Its
// answers for the cases a caller meets, and, inside the task kernel, one hand-over to the sync
// thread for the whole list, during which the other tasks run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "filetest.h"
#include "task/tasktest.h"
#include "task/zqtask.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"

namespace flushfiles {

class ZQFlushFiles : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    std::filesystem::create_directories(folder_.File("box"));
    std::filesystem::create_directories(folder_.File("box2"));
    for (const char* name : {"box/a", "box/b", "box2/c"}) {
      std::ofstream(folder_.File(name), std::ios::binary) << std::string(20000, 'x') << name;
    }
  }
  void TearDown() override {
    gZQSyncAsideHookForTests = nullptr;
    ZQNativeWaitForSyncs();
    ZQTaskResetForTests();
    FileTest::TearDown();
  }
  static int32_t Flush(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(T(name));
    std::vector<const char*> list;
    for (const std::string& path : paths) list.push_back(path.c_str());
    return ZQNativeFlushFiles(list.data(), list.size());
  }
};

// The sync thread's hand-overs while a test runs, and the hold the hook keeps them in.
std::atomic<int> gHandOvers{0};
std::atomic<bool> gHeld{false};
std::atomic<bool> gRelease{false};

void CountHandOver() { ++gHandOvers; }

// Holds the sync thread at its first hand-over until the test's other task lets it go (ten
// seconds at most, so that a fault fails the test rather than hanging it).
void HoldHandOver() {
  ++gHandOvers;
  gHeld = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gRelease && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void* gFlushContext = nullptr;

// Runs the two tasks on a fresh kernel until both have ended.
void RunTwoTasks(tZQTaskProc flushing, tZQTaskProc other) {
  struct Pair {
    tZQTaskProc flushing, other;
  } pair{flushing, other};
  tasktest::FreshKernelOnTestClock();
  ASSERT_EQ(ZQTaskMain(4u << 20, &gFlushContext, 0,
                       [](void* argument) {
                         const Pair& run = *static_cast<const Pair*>(argument);
                         tasktest::Spawn(run.flushing, nullptr, "flushing", 256 * 1024);
                         tasktest::Spawn(run.other, nullptr, "other", 256 * 1024);
                         tasktest::RunTasks();
                         return 0;
                       },
                       &pair),
            0);
  EXPECT_FALSE(tasktest::gStuck) << "the tasks never finished; they were killed";
}


TEST_F(ZQFlushFiles, AnswersTheFirstErrorAndStillFlushesTheRest) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    int32_t result;
  };
  const Case cases[] = {
      {"nothing to flush", {}, 0},
      {"files of one folder and of another", {"box\\a", "box\\b", "box2\\c"}, 0},
      {"one file twice", {"box\\a", "box\\A"}, 0},
      {"a file that is gone is passed over", {"box\\a", "box\\gone"}, 0},
      {"a folder that is not there", {"box\\a", "nowhere\\x", "box2\\c"}, ENOENT},
      {"the drive's root is no file", {"", "box\\a"}, EINVAL},
  };
  // Outside the tasks the flushes are made at once, on the caller's thread.
  gHandOvers = 0;
  gZQSyncAsideHookForTests = CountHandOver;
  for (const Case& c : cases) {
    EXPECT_EQ(Flush(c.names), c.result) << c.what;
  }
  EXPECT_EQ(gHandOvers.load(), 0);
  // The flushes read nothing and change nothing.
  std::ifstream in(folder_.File("box/a"), std::ios::binary);
  const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, std::string(20000, 'x') + "box/a");
}

// Inside the task kernel the list is one hand-over, however many files and folders it names; the
// flushing task waits for it while the other tasks run, and then hears how it went.
int32_t gFlushResult = -1;
bool gOtherRanWhileHeld = false;
bool gFlushReturnedEarly = false;

TEST_F(ZQFlushFiles, ATaskWaitsForOneHandOverWhileTheOtherTasksRun) {
  gHandOvers = 0;
  gHeld = false;
  gRelease = false;
  gFlushResult = -1;
  gOtherRanWhileHeld = false;
  gFlushReturnedEarly = false;
  gZQSyncAsideHookForTests = HoldHandOver;
  RunTwoTasks(
      [](uint32_t) {
        gFlushResult = Flush({"box\\a", "box\\b", "box2\\c", "box\\gone"});
        return 0;
      },
      [](uint32_t) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!gHeld && std::chrono::steady_clock::now() < end) GiveUpCPU();
        gOtherRanWhileHeld = gHeld.load();
        gFlushReturnedEarly = gFlushResult != -1;
        gRelease = true;
        return 0;
      });
  EXPECT_TRUE(gOtherRanWhileHeld);
  EXPECT_FALSE(gFlushReturnedEarly);
  EXPECT_EQ(gFlushResult, 0);
  EXPECT_EQ(gHandOvers.load(), 1);
}

// A journal's descriptor is flushed through a copy: its owner may close it while the flush waits
// for the disk, and the flush still ends well.
int gJournal = -1;
int32_t gSyncResult = -1;
bool gClosedWhileHeld = false;

TEST_F(ZQFlushFiles, ADescriptorFlushedAsideMayBeClosedByItsOwnerMeanwhile) {
  gHandOvers = 0;
  gHeld = false;
  gRelease = false;
  gSyncResult = -1;
  gClosedWhileHeld = false;
  gJournal = open(folder_.File("journal").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(gJournal, 0);
  ASSERT_EQ(write(gJournal, "entry", 5), 5);
  gZQSyncAsideHookForTests = HoldHandOver;
  RunTwoTasks(
      [](uint32_t) {
        gSyncResult = ZQNativeSyncDescriptor(gJournal);
        return 0;
      },
      [](uint32_t) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!gHeld && std::chrono::steady_clock::now() < end) GiveUpCPU();
        gClosedWhileHeld = gHeld && close(gJournal) == 0;
        gRelease = true;
        return 0;
      });
  EXPECT_TRUE(gClosedWhileHeld);
  EXPECT_EQ(gSyncResult, 0);
  EXPECT_EQ(gHandOvers.load(), 1);
  // Outside the tasks: at once; a descriptor that is not open is refused (not the closed
  // journal's number: the process may have reused it by now).
  gZQSyncAsideHookForTests = CountHandOver;
  EXPECT_EQ(ZQNativeSyncDescriptor(-1), EBADF);
  EXPECT_EQ(gHandOvers.load(), 1);
}

// A flush started behind its caller: it answers at once; while the sync thread holds it, it has
// not ended, the task and the others run on; waiting for it then answers how it went (the first
// error of the files, the folders and the descriptors), and a flush let go still ends. Outside
// the tasks it is made before the start answers.
struct BehindCase {
  const char* what;
  std::vector<std::string> names;
  bool descriptor;  // the journal's descriptor, or one that is not open
  int32_t result;
};
const BehindCase* gBehindCase = nullptr;
int32_t gBehindStarted = -1;
int32_t gBehindResult = -1;
bool gBehindEndedWhileHeld = true;
bool gBehindLetGo = false;

int32_t StartBehind(const BehindCase& c, int journal, tZQNativeFlush** flush) {
  std::vector<std::string> paths;
  for (const std::string& name : c.names) paths.push_back("T:\\" + name);
  std::vector<const char*> list;
  for (const std::string& path : paths) list.push_back(path.c_str());
  const int descriptor = c.descriptor ? journal : -1;
  return ZQNativeFlushFilesBehind(list.data(), list.size(), &descriptor, 1, flush);
}

TEST_F(ZQFlushFiles, AFlushStartedBehindAnswersAtOnceAndTellsItsEndLater) {
  const BehindCase cases[] = {
      {"files and a descriptor", {"box\\a", "box2\\c"}, true, 0},
      {"a folder that is not there", {"box\\a", "nowhere\\x"}, true, ENOENT},
      {"a descriptor that is not open", {"box\\a"}, false, EBADF},
  };
  gJournal = open(folder_.File("journal").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(gJournal, 0);
  ASSERT_EQ(write(gJournal, "entry", 5), 5);
  for (const BehindCase& c : cases) {
    for (const bool letGo : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (letGo ? ", let go" : ""));
      gHandOvers = 0;
      gHeld = false;
      gRelease = false;
      gBehindCase = &c;
      gBehindStarted = gBehindResult = -1;
      gBehindEndedWhileHeld = true;
      gBehindLetGo = letGo;
      gZQSyncAsideHookForTests = HoldHandOver;
      RunTwoTasks(
          [](uint32_t) {
            tZQNativeFlush* flush = nullptr;
            gBehindStarted = StartBehind(*gBehindCase, gJournal, &flush);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!gHeld && std::chrono::steady_clock::now() < end) GiveUpCPU();
            gBehindEndedWhileHeld = ZQNativeFlushEnded(flush);
            if (gBehindLetGo) {
              ZQNativeFlushRelease(&flush);
              gBehindResult = flush == nullptr ? 0 : -2;
              gRelease = true;
              return 0;
            }
            gRelease = true;
            gBehindResult = ZQNativeFlushWait(&flush);
            EXPECT_EQ(flush, nullptr);
            return 0;
          },
          [](uint32_t) { return 0; });
      gZQSyncAsideHookForTests = nullptr;
      ZQNativeWaitForSyncs();
      EXPECT_EQ(gBehindStarted, 0);
      EXPECT_FALSE(gBehindEndedWhileHeld);
      EXPECT_EQ(gBehindResult, letGo ? 0 : c.result);
      EXPECT_EQ(gHandOvers.load(), 1);
    }
    // Outside the tasks: made at once.
    gZQSyncAsideHookForTests = CountHandOver;
    gHandOvers = 0;
    tZQNativeFlush* flush = nullptr;
    EXPECT_EQ(StartBehind(c, gJournal, &flush), 0);
    EXPECT_TRUE(ZQNativeFlushEnded(flush));
    EXPECT_EQ(ZQNativeFlushWait(&flush), c.result);
    EXPECT_EQ(gHandOvers.load(), 0);
  }
  EXPECT_TRUE(ZQNativeFlushEnded(nullptr));
  tZQNativeFlush* none = nullptr;
  EXPECT_EQ(ZQNativeFlushWait(&none), 0);
  close(gJournal);
}

}  // namespace flushfiles
