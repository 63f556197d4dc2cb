// Mirrored files and the open-file list: the open and close protocol, one native handle for an
// object's own open and its resync, the reference counts, the wait behind a half-open object, the
// delete retry behind a resync copy, and the list dump. The mirroring engine is off, as in the
// server: every operation answers what its base answers.
#include <cstdarg>
#include <filesystem>
#include <string>
#include <vector>

#include "zqfile/fid/mirrorfile.h"
#include "base/format/zqprintf.h"
#include "fidtask.h"

namespace {

using fidtask::Fid;
using fidtest::P255;

std::vector<std::string> gDump;

int Collect(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  va_end(args);
  gDump.emplace_back(text);
  return 0;
}

// Native handles of the process.
int Fds() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

std::vector<CMirrorFile*> Listed() {
  std::vector<CMirrorFile*> out;
  for (CMirrorFile* o = OpenFileListHead(); o != nullptr; o = o->NextOFL()) out.push_back(o);
  return out;
}

class MirrorFileTest : public fidtask::FidTaskTest {
 protected:
  void SetUp() override {
    FidTaskTest::SetUp();
    WriteStandard();
    ASSERT_EQ(fidInit(0), 0);
    folder_.Write("ZUZU/shared.txt", "0123456789");
    gDump.clear();
  }
  static void Point(Fid& f, const char* leaf) {
    ASSERT_EQ(f->IByFID(kFidPrimaryVolume, kFidPostOffice, P255(leaf)), 0);
  }
};

// An object's own open and its resync copy share one native handle, in either order; another
// object for the same file has its own.
TEST_F(MirrorFileTest, OpenAndResyncShareOneHandle) {
  Fid a;
  Fid b;
  Point(a, "shared.txt");
  Point(b, "SHARED.TXT");
  const int base = Fds();

  ASSERT_EQ(a->Open(fsRead, fsShareReadWrite), 0);
  EXPECT_EQ(Fds(), base + 1);
  EXPECT_EQ(a->Open(fsRead, fsShareReadWrite), fsErrAlreadyOpen);
  ASSERT_EQ(a->OpenResync(), 0);
  EXPECT_EQ(Fds(), base + 1);
  EXPECT_EQ(a->OpenResync(), fsErrAlreadyOpen);
  ASSERT_EQ(b->Open(fsRead, fsShareReadWrite), 0);
  EXPECT_EQ(Fds(), base + 2);
  EXPECT_EQ(Listed(), (std::vector<CMirrorFile*>{b.f, a.f}));  // newest first

  // The owner's close while the resync holds the handle: 0, still listed, handle kept.
  EXPECT_EQ(a->Close(0), 0);
  EXPECT_EQ(Fds(), base + 2);
  EXPECT_EQ(Listed(), (std::vector<CMirrorFile*>{b.f, a.f}));
  EXPECT_EQ(a->Close(0), fsErrNotOpen);
  EXPECT_EQ(a->CloseResync(), 0);
  EXPECT_EQ(a->CloseResync(), fsErrNotOpen);
  EXPECT_EQ(Fds(), base + 1);
  EXPECT_EQ(Listed(), (std::vector<CMirrorFile*>{b.f}));
  EXPECT_EQ(b->Close(0), 0);
  EXPECT_EQ(Fds(), base);

  // The resync first: the owner's open joins its handle; the resync's close leaves it open.
  ASSERT_EQ(a->OpenResync(), 0);
  EXPECT_EQ(Fds(), base + 1);
  ASSERT_EQ(a->Open(fsWrite, fsShareNone), 0);
  EXPECT_EQ(Fds(), base + 1);
  EXPECT_EQ(a->CloseResync(), 0);
  EXPECT_TRUE(a->IsOpen());
  EXPECT_EQ(Listed(), (std::vector<CMirrorFile*>{a.f}));
  EXPECT_EQ(a->Close(0), 0);
  EXPECT_EQ(Fds(), base);
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(a->OpenExclusive(), fsErrNotImplemented);
  EXPECT_EQ(a->RefCount(), 1u);
}

TEST_F(MirrorFileTest, DumpListsEveryOpenFile) {
  folder_.Write("ZUZU/one.txt", "1");
  folder_.Write("ZUZU/two.txt", "2");
  Fid a;
  Fid b;
  Fid c;
  Point(a, "shared.txt");
  Point(b, "one.txt");
  Point(c, "two.txt");
  ASSERT_EQ(a->Open(fsRead, fsShareReadWrite), 0);
  ASSERT_EQ(b->Open(fsRead, fsShareReadWrite), 0);
  ASSERT_EQ(c->OpenResync(), 0);
  ZQFileDumpOpenFileList(&Collect);
  EXPECT_EQ(gDump, (std::vector<std::string>{
                       "Open file List (OFL):",
                       "nMowc(1),[8001,0000D001,two.txt],T:\\ZUZU\\two.txt",
                       "Nmowc(1),[8001,0000D001,one.txt],T:\\ZUZU\\one.txt",
                       "Nmowc(1),[8001,0000D001,shared.txt],T:\\ZUZU\\shared.txt",
                       "___________ End of Open File List (3 files) __________"}));
  // A reference held by another user shows in the count.
  CMirrorFile* held = GetLockOpenFile(b.f);
  ASSERT_EQ(held, b.f);
  gDump.clear();
  ZQFileDumpOpenFileList(&Collect);
  EXPECT_EQ(gDump[2], "Nmowc(2),[8001,0000D001,one.txt],T:\\ZUZU\\one.txt");
  RelUnlockOpenFile(held);
  EXPECT_EQ(b->RefCount(), 1u);
  a->Close(0);
  b->Close(0);
  c->CloseResync();
}

TEST_F(MirrorFileTest, SupportOffKeepsNoList) {
  EXPECT_EQ(fidSupportMirror(0, 0), 0);
  EXPECT_EQ(fidSupportMirror(1, 0), 0);  // decided once per run
  Fid a;
  Point(a, "shared.txt");
  ASSERT_EQ(a->Open(fsRead, fsShareReadWrite), 0);
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(a->OpenResync(), fsErrBadArgs);
  ZQFileDumpOpenFileList(&Collect);
  EXPECT_EQ(gDump, (std::vector<std::string>{
                       "Open file List (OFL):",
                       " * Open File List not maintained when mirroring is disabled. *",
                       "___________ End of Open File List (0 files) __________"}));
  EXPECT_EQ(a->Close(0), 0);
}

TEST_F(MirrorFileTest, SupportFollowsTheIniSwitch) {
  Ini("[QVSetup]\r\nMirrorDisable=1\r\n");
  EXPECT_EQ(fidSupportMirror(1, 1), 0);
  EXPECT_EQ(fidMirrorSupported(), 0);
}

// The engine is off: no volume is mirrored, and the write paths answer what the base answers.
TEST_F(MirrorFileTest, EngineOffAnswers) {
  Fid a;
  Point(a, "lines.txt");
  ASSERT_EQ(a->Create(), 0);
  ASSERT_EQ(a->Open(fsWrite, fsShareNone), 0);
  int32_t length = 5;
  EXPECT_EQ(a->WriteLine("hello", &length), 0);
  EXPECT_EQ(length, 5);  // the caller's length is left as it was
  EXPECT_EQ(a->IsDirty(), 0);
  tZQFileLink link{};
  tMirrorStatus status{};
  EXPECT_EQ(a->GetQueueState(&link, &status, 0), 0);
  EXPECT_EQ(status.mirrorVolume, 0);
  EXPECT_EQ(status.faultThreshold, 100);
  EXPECT_EQ(a->IsMirrored(), fsErrNotMirrored);
  char out[256] = "x";
  EXPECT_EQ(a->GetQVPOMirrorPath(out, 256), fsErrNotMirrored);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(a->GetQVPOPath(out, 256), 0);
  EXPECT_STREQ(out, "T:\\ZUZU");
  EXPECT_EQ(a->GetQVPOPath(out, 7), fsErrOverflow);
  EXPECT_EQ(a->Close(0), 0);
  EXPECT_EQ(folder_.Read("ZUZU/lines.txt"), "hello\r\n");
  EXPECT_EQ(fidMirrorCommand(0, 3), fsErrAccess);
  EXPECT_EQ(fidSetMirror(kFidPrimaryVolume, 0x8002, 50), fsErrAccess);
  EXPECT_EQ(fidMirroredOn(kFidPrimaryVolume), 0);
  EXPECT_EQ(fidMirrorIdle(nullptr), 0);
  FlushAllDirtyFiles();
  CloseAllMirrorFiles(kFidPrimaryVolume);

  fidMirrorForgetForTests();
  fidSupportMirror(0, 0);
  Fid b;
  Point(b, "lines.txt");
  ASSERT_EQ(b->Open(fsWrite, fsShareNone), 0);
  length = 5;
  EXPECT_EQ(b->WriteLine("again", &length), 0);
  EXPECT_EQ(length, 7);  // the base adds the line end
  EXPECT_EQ(b->Close(0), 0);
}

// Two tasks: the second task's open waits while the first task's object for the same file is
// listed but not open (held by its resync), and goes on once that is closed.
TEST_F(MirrorFileTest, OpenWaitsForAHalfOpenObject) {
  static std::vector<std::string> steps;
  static bool waited;
  steps.clear();
  waited = false;
  gMirrorOpenWaitHook = [] {
    if (!waited) steps.push_back("B waits");
    waited = true;
  };
  RunTasks({[&] {
              Fid a;
              Point(a, "shared.txt");
              if (a->OpenResync() != 0) return;
              steps.push_back("A resync-open");
              while (!waited) GiveUpCPU();
              gDump.clear();
              ZQFileDumpOpenFileList(&Collect);
              steps.push_back(gDump.size() == 3 ? gDump[1] : "bad dump");
              a->CloseResync();
              steps.push_back("A closed");
            },
            [&] {
              while (steps.empty()) GiveUpCPU();
              Fid b;
              Point(b, "shared.txt");
              const int32_t error = b->Open(fsRead, fsShareReadWrite);
              steps.push_back("B opened " + std::to_string(error));
              b->Close(0);
            }});
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "A resync-open", "B waits",
                       "nMowc(1),[8001,0000D001,shared.txt],T:\\ZUZU\\shared.txt", "A closed",
                       "B opened 0"}));
}

// A delete of a file that another task's resync copy holds retries until the copy has closed.
TEST_F(MirrorFileTest, DeleteRetriesBehindAResyncCopy) {
  static uint32_t deleter;
  static int32_t deleted;
  static bool existedWhileHeld;
  deleter = 0;
  deleted = -1;
  existedWhileHeld = false;
  RunTasks({[&] {
              Fid a;
              Point(a, "shared.txt");
              if (a->OpenResync() != 0) return;
              // Let the deleter try once and go to its timed wait.
              tZQTaskState state = tZQTaskState::Ready;
              while (deleter == 0 || ZQTaskGetState(deleter, &state) == 0 ||
                     state != tZQTaskState::TimedWait) {
                GiveUpCPU();
              }
              existedWhileHeld = folder_.Exists("ZUZU/shared.txt");
              a->CloseResync();
            },
            [&] {
              deleter = ZQTaskGetID();
              while (OpenFileListHead() == nullptr) GiveUpCPU();
              Fid c;
              Point(c, "shared.txt");
              deleted = c->Delete();
            }});
  EXPECT_TRUE(existedWhileHeld);
  EXPECT_EQ(deleted, 0);
  EXPECT_FALSE(folder_.Exists("ZUZU/shared.txt"));
}

}  // namespace
