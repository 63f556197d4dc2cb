// Volume mirroring: "MIRROR.FID" and its threshold clamps, the answers of an engine that is not
// enabled, the volume table and its commands, and the full resync of a post office onto a second
// mapped volume, pumped by a task, checked with diff -r.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "zqfile/file/cdfile.h"
#include "zqfile/fid/fidmirror.h"
#include "zqfile/fid/fidvolumes.h"
#include "zqfile/fid/mirrorfile.h"
#include "zqfile/mirror/mirrorqueue.h"
#include "zqfile/file/zqfile_testing.h"
#include "fidtask.h"
#include "runcommand.h"
#include "task/zqsysinfo.h"

namespace {

using fidtask::Facts;
using fidtask::Fid;
using fidtask::gFacts;

constexpr int16_t kPrimary = kFidPrimaryVolume;

// ---- The configuration file, byte by byte ----

std::vector<uint8_t> Header(uint32_t count, const char* magic = "RHdr", uint16_t version = 0,
                            uint16_t headerSize = 32, uint16_t recordSize = 16) {
  std::vector<uint8_t> b(32, 0);
  std::memcpy(b.data(), magic, 4);
  b[10] = uint8_t(version);
  b[11] = uint8_t(version >> 8);
  b[12] = uint8_t(headerSize);
  b[13] = uint8_t(headerSize >> 8);
  b[14] = uint8_t(recordSize);
  b[20] = uint8_t(count);
  b[21] = uint8_t(count >> 8);
  return b;
}

void AddRecord(std::vector<uint8_t>* b, uint16_t vol, uint16_t mirror, uint32_t flags,
               uint16_t threshold) {
  const uint8_t r[16] = {'R', 'V', 'o', 'l', uint8_t(vol), uint8_t(vol >> 8), uint8_t(mirror),
                         uint8_t(mirror >> 8), uint8_t(flags), uint8_t(flags >> 8),
                         uint8_t(flags >> 16), uint8_t(flags >> 24), uint8_t(threshold),
                         uint8_t(threshold >> 8), 0, 0};
  b->insert(b->end(), r, r + 16);
}

TEST(MirrorConfigTest, EncodesTheDocumentedBytes) {
  const tMirrorConfigRecord records[2] = {{int16_t(0x8001), int16_t(0x8002), 1, 100},
                                          {int16_t(0x12AB), int16_t(0x8003), 0, 20}};
  uint8_t out[64];
  MirrorConfigEncode(records, 2, out);
  std::vector<uint8_t> expected = Header(2);
  AddRecord(&expected, 0x8001, 0x8002, 1, 100);
  AddRecord(&expected, 0x12AB, 0x8003, 0, 20);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 64), expected);

  tMirrorConfigRecord back[kMirrorMaxVols];
  int32_t count = -1;
  ASSERT_EQ(MirrorConfigDecode(out, 64, back, &count), 0);
  ASSERT_EQ(count, 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i].volume, records[i].volume);
    EXPECT_EQ(back[i].mirrorVolume, records[i].mirrorVolume);
    EXPECT_EQ(back[i].active, records[i].active);
    EXPECT_EQ(back[i].threshold, records[i].threshold);
  }
}

TEST(MirrorConfigTest, ClampsThresholdsAndRefusesDamage) {
  std::vector<uint8_t> clamps = Header(4);
  AddRecord(&clamps, 1, 2, 0, 0);
  AddRecord(&clamps, 3, 4, 0xFFFFFFFE, 5);  // only bit 0 counts
  AddRecord(&clamps, 5, 6, 0, 20);
  AddRecord(&clamps, 7, 8, 0, 0xFFFF);  // -1 becomes 10
  tMirrorConfigRecord r[kMirrorMaxVols];
  int32_t count = 0;
  ASSERT_EQ(MirrorConfigDecode(clamps.data(), clamps.size(), r, &count), 0);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(r[0].threshold, 100);
  EXPECT_EQ(r[1].threshold, 10);
  EXPECT_EQ(r[1].active, 0);
  EXPECT_EQ(r[2].threshold, 20);
  EXPECT_EQ(r[3].threshold, 10);

  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t error;
    int32_t count;
  };
  std::vector<uint8_t> nonzero4 = Header(0);
  nonzero4[4] = 1;
  std::vector<uint8_t> shortRecord = Header(2);
  AddRecord(&shortRecord, 1, 2, 0, 50);
  shortRecord.resize(shortRecord.size() + 15);
  std::vector<uint8_t> tooMany = Header(33);
  for (int i = 0; i < 33; ++i) AddRecord(&tooMany, uint16_t(i + 1), 0x8002, 0, 50);
  const std::vector<Row> rows = {
      {"short header", std::vector<uint8_t>(31, 0), fsErrRead, 0},
      {"magic", Header(0, "RHdx"), fsErrBadData, 0},
      {"word at 4", nonzero4, fsErrBadData, 0},
      {"version", Header(0, "RHdr", 1), fsErrBadData, 0},
      {"header size", Header(0, "RHdr", 0, 48), fsErrBadData, 0},
      {"record size", Header(0, "RHdr", 0, 32, 20), fsErrBadData, 0},
      {"short record", shortRecord, fsErrRead, 1},
      {"33 records", tooMany, fsErrLimit, 32},
      {"empty", Header(0), fsNoErr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(MirrorConfigDecode(row.bytes.data(), row.bytes.size(), r, &count), row.error);
    EXPECT_EQ(count, row.count);
  }
}

TEST(MirrorRecordTest, RecordsRoundTripInTheirOpSizes) {
  for (int32_t op = 0; op <= 4; ++op) {
    SCOPED_TRACE(op);
    MCHANGE r;
    r.op = op;
    r.sequence = 77;
    r.folder = (op <= 1) ? 0xD00A : 0;
    std::strcpy(r.path, "U:\\ZUZU8001\\Users\\a.txt");
    if (op == 4) std::strcpy(r.path2, "U:\\ZUZU8001\\b.txt");
    if (op != 3 && op != 4) {
      r.name[0] = 5;
      std::memcpy(r.name + 1, "a.txt", 5);
    }
    uint8_t bytes[600];
    ASSERT_EQ(MirrorRecordEncode(r, bytes), 0);
    const int32_t size = MirrorOpSize(op);
    const int32_t sizes[] = {336, 336, 332, 268, 524};
    EXPECT_EQ(size, sizes[op]);
    EXPECT_EQ(bytes[4], op);
    MCHANGE back;
    ASSERT_EQ(MirrorRecordDecode(bytes, size_t(size), &back), 0);
    EXPECT_EQ(back.sequence, 77u);
    EXPECT_EQ(back.folder, r.folder);
    EXPECT_STREQ(back.path, r.path);
    EXPECT_STREQ(back.path2, r.path2);
    EXPECT_EQ(std::memcmp(back.name, r.name, 64), 0);
    EXPECT_EQ(MirrorRecordDecode(bytes, size_t(size - 1), &back), fsErrBadData);
  }
  EXPECT_EQ(MirrorOpSize(5), 0);
  uint8_t bad[12] = {0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
  MCHANGE back;
  EXPECT_EQ(MirrorRecordDecode(bad, sizeof bad, &back), fsErrBadData);
}

// ---- The engine ----

class FidMirrorTest : public fidtask::FidTaskTest {
 protected:
  void SetUp() override {
    FidTaskTest::SetUp();
    DrivesTU();
    WriteMaster();
    WriteVolume({"D001:0:20:ZUZU"}, "1", "0", "D001");
  }
  void TearDown() override {
    NoFaults();
    FidTaskTest::TearDown();
  }

  // The registry in absolute mode with the engine on and the mirror volume U: known.
  int16_t Start() {
    EXPECT_EQ(fidInit(1), 0);
    int16_t vid = 0;
    {
      Fid u;
      EXPECT_EQ(u->IByPath("U:\\"), 0);
      EXPECT_EQ(u->GetFID(&vid, nullptr, nullptr), 0);
    }
    fidMirrorEnable(1, 100);
    EXPECT_EQ(fidMirrorInit(), 0);
    return vid;
  }

  // A post office with folders, files of several sizes and an empty folder.
  void Populate() {
    for (const char* d : {"Users/alice", "Users/bob/deep/er/still", "Empty"}) {
      std::filesystem::create_directories(folder_.File(std::string("ZUZU/") + d));
    }
    folder_.Write("ZUZU/Users/alice/inbox.txt", "hello alice\n");
    folder_.Write("ZUZU/Users/bob/notes.txt", std::string(200000, 'b'));
    folder_.Write("ZUZU/Users/bob/deep/er/still/x.bin", "x");
    folder_.Write("ZUZU/top.dat", "");
  }

  std::string Mirror(int16_t volume = kPrimary) const {
    return folder_.File("ubox/ZUZU" + fidtest::Hex(uint16_t(volume), 4));
  }

  // diff -r between the post office and its mirror.
  std::string Diff() const {
    const std::string command = "diff -r " +
                                fidtest::Quote(folder_.File("ZUZU")) + " " +
                                fidtest::Quote(Mirror()) + " 2>&1";
    const CommandRun run = RunCommand(command);
    EXPECT_TRUE(run.started) << command;
    return run.out + "status " + std::to_string(WEXITSTATUS(run.status));
  }

  // Pumps in a task until the engine has no more work (at most passes times).
  static void Pump(int passes = 2000) {
    RunTasks({[passes] {
      for (int i = 0; i < passes; ++i) {
        int32_t more = 0;
        fidMirrorIdle(&more);
        if (!more) break;
        GiveUpCPU();
      }
    }});
  }

  // The post office and the mirror volume as SetUp leaves them, with the registry and the engine
  // forgotten, as at a new start.
  void Fresh(const std::string& debug = "") {
    fidMirrorForgetForTests();
    ZQMirrorFileForgetForTests();
    fidForgetForTests();
    std::filesystem::remove_all(folder_.File("ZUZU"));
    std::filesystem::remove_all(folder_.File("ubox"));
    std::filesystem::create_directory(folder_.File("ZUZU"));
    std::filesystem::create_directory(folder_.File("ubox"));
    Ini(debug, "U=" + folder_.File("ubox") + "\r\n");
    WriteMaster();
    WriteVolume({"D001:0:20:ZUZU"}, "1", "0", "D001");
  }

  static tMirrorStatus Status(int16_t volume = kPrimary) {
    tMirrorStatus s;
    EXPECT_EQ(fidMirrorStatus(volume, &s), 0);
    return s;
  }
};

TEST_F(FidMirrorTest, EngineNotEnabledAnswersAsOff) {
  ASSERT_EQ(fidInit(1), 0);
  EXPECT_EQ(fidMirrorInit(), 0);
  EXPECT_EQ(fidMirrorCommand(0, kMirrorCmdAbort), fsErrAccess);
  EXPECT_EQ(fidSetMirror(kPrimary, 0x8002, 10), fsErrAccess);
  const tMirrorStatus s = Status(0x1234);
  EXPECT_EQ(s.volume, 0x1234);
  EXPECT_EQ(s.mirrorVolume, 0);
  EXPECT_EQ(s.faultThreshold, 100);
  EXPECT_EQ(fidMirroredOn(0x8002), 0);
  char out[64] = "junk";
  EXPECT_EQ(fidGetMirrorQVPO(kPrimary, 0x8002, out, 64), fsErrNotMirrored);
  EXPECT_STREQ(out, "");
  int32_t more = 1;
  EXPECT_EQ(fidMirrorIdle(&more), 0);
  EXPECT_EQ(more, 0);
  EXPECT_FALSE(folder_.Exists("ZUZU/MIRROR.FID"));
}

TEST_F(FidMirrorTest, TableCommandsAndThePathOfTheMirror) {
  const int16_t u = Start();
  char out[300];
  ASSERT_EQ(fidGetMirrorQVPO(0x12AB, u, out, 256), 0);
  EXPECT_STREQ(out, "U:\\ZUZU12AB");
  EXPECT_EQ(fidGetMirrorQVPO(0x12AB, u, out, 8), fsErrOverflow);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(fidGetMirrorQVPO(0x12AB, 0, out, 256), fsErrNotMirrored);

  // 32 volumes fit, the 33rd does not.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(fidSetMirror(int16_t(0x100 + i), u, 5), 0) << i;
  EXPECT_EQ(fidSetMirror(0x200, u, 5), fsErrLimit);
  EXPECT_EQ(fidGetTotalMirrorVols(), 32);
  EXPECT_EQ(fidMirroredOn(u), 0x100);
  // Removing the first keeps the others in order.
  ASSERT_EQ(fidSetMirror(0x100, 0, 0), 0);
  EXPECT_EQ(fidGetTotalMirrorVols(), 31);
  EXPECT_EQ(MirrorVol[0].volume, 0x101);
  EXPECT_EQ(MirrorVol[1].volume, 0x102);

  // The file holds the 31 records, new ones not active, with the threshold as given.
  std::ifstream in(folder_.File("ZUZU/MIRROR.FID"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 32u + 16u * 31);
  tMirrorConfigRecord records[kMirrorMaxVols];
  int32_t count = 0;
  ASSERT_EQ(MirrorConfigDecode(bytes.data(), bytes.size(), records, &count), 0);
  EXPECT_EQ(records[0].volume, 0x101);
  EXPECT_EQ(records[0].threshold, 10);  // 5 written, clamped when read back
  EXPECT_EQ(bytes[32 + 12], 5);

  // Commands.
  EXPECT_EQ(fidMirrorCommand(0x7777, kMirrorCmdPause), fsErrNotFound);
  // A volume the registry does not know cannot begin its resync: it fails at once.
  EXPECT_EQ(Status(0x101).state, kMirrorFailed);
  EXPECT_EQ(ReportsStarting("Mirror: Error beginning full mirror resync."), 32);
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  EXPECT_EQ(Status().state, kMirrorSyncing);
  EXPECT_EQ(Status().resyncState, kResyncNew);
  EXPECT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdPause), fsErrAccess);  // not active
  EXPECT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdContinue), fsErrAccess);
  EXPECT_EQ(fidMirrorCommand(kPrimary, 9), fsErrNotImplemented);
  EXPECT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdAbort), 0);
  EXPECT_EQ(MirrorVol[31].abortRequest, 1);
  EXPECT_EQ(fidMirrorCommand(0x101, kMirrorCmdAbort), 0);  // failed: nothing to abort
  EXPECT_EQ(MirrorVol[0].abortRequest, 0);
  EXPECT_EQ(fidMirrorExclude(kPrimary, 0xD002), 0);
  EXPECT_EQ(fidMirrorExclude(kPrimary, 0xD002), fsErrExists);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(fidMirrorExclude(kPrimary, 0xD100 + i), 0);
  EXPECT_EQ(fidMirrorExclude(kPrimary, 0xD200), fsErrLimit);
  EXPECT_EQ(fidMirrorIsExcluded(kPrimary, 0xD002), 1);
}

TEST_F(FidMirrorTest, LoadsTheConfigurationWithClamps) {
  std::vector<uint8_t> bytes = Header(3);
  AddRecord(&bytes, 0x8001, 0x8002, 1, 0);
  AddRecord(&bytes, 0x8005, 0x8002, 0, 5);
  AddRecord(&bytes, 0x8006, 0x8002, 0, 20);
  folder_.Write("ZUZU/MIRROR.FID", std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(fidInit(1), 0);
  fidMirrorEnable(1, 100);
  ASSERT_EQ(fidMirrorInit(), 0);
  ASSERT_EQ(fidGetTotalMirrorVols(), 3);
  EXPECT_EQ(Status(0x8001).state, kMirrorActive);
  EXPECT_EQ(Status(0x8001).faultThreshold, 100);
  EXPECT_EQ(Status(0x8005).state, kMirrorFailed);  // no such volume here
  EXPECT_EQ(Status(0x8005).faultThreshold, 10);
  EXPECT_EQ(Status(0x8006).faultThreshold, 20);

  // A damaged file keeps nothing and says so.
  fidMirrorForgetForTests();
  fidMirrorEnable(1, 100);
  folder_.Write("ZUZU/MIRROR.FID", "RHdx" + std::string(28, '\0'));
  EXPECT_EQ(fidMirrorInit(), fsErrBadData);
  EXPECT_EQ(fidGetTotalMirrorVols(), 0);
  EXPECT_EQ(ReportsStarting("Mirror: Invalid or corrupted config file."), 1);
}

TEST_F(FidMirrorTest, FullResyncLeavesAnIdenticalMirror) {
  Populate();
  const int16_t u = Start();
  // A leftover mirror copy is removed first.
  folder_.Write("ubox/ZUZU8001/stale/old.txt", "old");
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  Pump();
  EXPECT_EQ(Status().state, kMirrorActive);
  EXPECT_EQ(Status().percentDone, 0);  // the queues are gone once active
  EXPECT_EQ(Diff(), "status 0");
  EXPECT_FALSE(folder_.Exists("ubox/ZUZU8001.QUE"));
  EXPECT_EQ(ReportsStarting("Mirror: Volume 8001 sync complete. Mirror active."), 1);
  // The active bit is saved.
  std::ifstream in(folder_.File("ZUZU/MIRROR.FID"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(bytes[40], 1);
}

// Writes a file of the post office through a folder-ID file object.
void WriteThrough(const std::string& path, const std::string& text) {
  Fid f;
  ASSERT_EQ(f->IByPath(path.c_str()), 0) << path;
  const int32_t created = f->Create();
  ASSERT_TRUE(created == 0 || created == fsErrExists) << created;
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
  ASSERT_EQ(f->WriteAt(text.data(), int32_t(text.size()), 0, fsAtOffset), 0);
  ASSERT_EQ(f->SetEOF(int32_t(text.size())), 0);
  ASSERT_EQ(f->Close(1), 0);
}

// A folder of the post office as a folder-ID file object.
void PostOfficeFolder(Fid* f, const char* name) {
  ASSERT_EQ((*f)->IByFID(kPrimary, 252, nullptr), 0);
  if (name != nullptr) {
    ASSERT_EQ((*f)->IRelative(name), 0) << name;
  }
}

// A new folder, by name, in a folder of the post office.
void MakeFolder(const char* parent, const char* name) {
  Fid folder;
  PostOfficeFolder(&folder, parent);
  Fid made;
  ASSERT_EQ(made->IByFile(folder.f), 0);
  ASSERT_EQ(made->ILastComponent(name, 0), 0);
  ASSERT_EQ(made->CreateDir(), 0);
}

TEST_F(FidMirrorTest, ChangesWhilePausedReplayOnContinue) {
  Populate();
  const int16_t u = Start();
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  Pump();
  ASSERT_EQ(Status().state, kMirrorActive);
  ASSERT_EQ(Diff(), "status 0");

  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdPause), 0);
  EXPECT_EQ(Status().state, kMirrorPaused);
  RunTasks({[this] {
    WriteThrough("T:\\ZUZU\\Users\\alice\\new.txt", "written while paused");
    WriteThrough("T:\\ZUZU\\Users\\bob\\notes.txt", "shorter now");
    Fid top;
    ASSERT_EQ(top->IByPath("T:\\ZUZU\\top.dat"), 0);
    ASSERT_EQ(top->Delete(), 0);
    MakeFolder("Users", "carol");
    Fid empty;
    PostOfficeFolder(&empty, "Empty");
    ASSERT_EQ(empty->DeleteDir(), 0);
    // A renamed folder keeps its contents on the mirror too.
    Fid deep;
    PostOfficeFolder(&deep, "Users");
    ASSERT_EQ(deep->IRelative("bob"), 0);
    ASSERT_EQ(deep->IRelative("deep"), 0);
    ASSERT_EQ(deep->Rename(fidtest::P255("renamed")), 0);
  }});
  EXPECT_GE(Status().incrementalRemaining, 5u);
  filetest::gPrinted.clear();
  fidMirrorShowQueue(kPrimary, 0, 1);
  EXPECT_TRUE(PrintedStarting("Volume 8001: Incremental mirror queue contains "));
  EXPECT_TRUE(Printed("     3: [Delete] U:\\ZUZU8001\\top.dat")) << filetest::gPrinted.size();
  EXPECT_TRUE(Printed("Volume 8001: Fault mirror queue contains 0 item(s), 0 item(s) remaining."));
  EXPECT_NE(Diff(), "status 0");  // nothing reached the mirror while paused

  // A continue before the pump has closed the paused volume's files is queued.
  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdContinue), 0);
  EXPECT_EQ(ReportsStarting("Mirror: CONTINUE request has been queued."), 1);
  Pump();
  EXPECT_EQ(Status().state, kMirrorActive);
  EXPECT_EQ(Diff(), "status 0");

  EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Users/bob/renamed/er/still/x.bin"));

  // Active: changes reach the mirror at once.
  RunTasks({[] {
    WriteThrough("T:\\ZUZU\\Users\\alice\\inbox.txt", "active write");
    Fid bob;
    PostOfficeFolder(&bob, "Users");
    ASSERT_EQ(bob->IRelative("bob"), 0);
    ASSERT_EQ(bob->Rename(fidtest::P255("robert")), 0);
  }});
  EXPECT_EQ(Diff(), "status 0");
  EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Users/robert/notes.txt"));
}

// Every write into the mirror copy fails: each file copied is a fault; the 11th fault of a
// threshold of 10 restarts the full resync, and the fourth restart fails the volume.
TEST_F(FidMirrorTest, FaultsPastTheThresholdRestartUntilTheRetryLimit) {
  Populate();
  std::filesystem::create_directories(folder_.File("ZUZU/many"));
  for (int i = 0; i < 14; ++i) folder_.Write("ZUZU/many/f" + std::to_string(i) + ".txt", "data");
  const int16_t u = Start();
  const std::string mirrorPrefix = Mirror() + "/";
  gZQFaultPathForTests = mirrorPrefix.c_str();
  gZQFaultKindForTests = 2;
  gZQFaultEveryForTests = 1;
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  Pump();
  EXPECT_EQ(Status().state, kMirrorFailed);
  EXPECT_EQ(ReportsStarting("Mirror: Fault threshold exceeded on volume 8001."), 4);
  EXPECT_EQ(ReportsStarting("Mirror: Volume 8001 mirror has failed.  Retry limit exceeded."), 1);
  // Each run reports the first 10 faults only.
  EXPECT_EQ(ReportsStarting("Mirror: Fault [4101] on volume 8001"), 40);
  EXPECT_EQ(ReportsStarting("Mirror: Fault [4101] on volume 8001 (0 faults to threshold)"), 4);
  EXPECT_FALSE(folder_.Exists("ubox/ZUZU8001.QUE"));

  // A full resync requested once the volume works again completes.
  gZQFaultEveryForTests = 0;
  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdResync), 0);
  Pump();
  EXPECT_EQ(Status().state, kMirrorActive);
  EXPECT_EQ(Diff(), "status 0");
}

// Faults that stop after the first restart: the restarted resync completes.
TEST_F(FidMirrorTest, ARestartedResyncCompletes) {
  Populate();
  std::filesystem::create_directories(folder_.File("ZUZU/many"));
  for (int i = 0; i < 14; ++i) folder_.Write("ZUZU/many/f" + std::to_string(i) + ".txt", "data");
  const int16_t u = Start();
  const std::string mirrorPrefix = Mirror() + "/";
  gZQFaultPathForTests = mirrorPrefix.c_str();
  gZQFaultKindForTests = 2;
  gZQFaultEveryForTests = 1;
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  RunTasks({[] {
    for (int i = 0; i < 2000; ++i) {
      int32_t more = 0;
      fidMirrorIdle(&more);
      if (ReportsStarting("Mirror: Fault threshold exceeded") > 0) gZQFaultEveryForTests = 0;
      if (!more) break;
      GiveUpCPU();
    }
  }});
  EXPECT_EQ(ReportsStarting("Mirror: Fault threshold exceeded on volume 8001."), 1);
  EXPECT_EQ(Status().state, kMirrorActive);
  EXPECT_EQ(MirrorVol[0].retries, 0);
  EXPECT_EQ(Diff(), "status 0");
}

int gMirrorSteps = 0;
int gMirrorKillAt = 0;

void KillAtMirrorStep(const char*) {
  if (++gMirrorSteps == gMirrorKillAt) raise(SIGKILL);
}

// A process killed at each step of a full resync (cleaning, building the list, each entry the
// list walk reaches, each record replayed): the next start finishes the resync, the post office
// is as it was, and the mirror matches it.
TEST_F(FidMirrorTest, ResyncKilledAtEachStepCompletesOnTheNextStart) {
  Populate();
  const std::string pristine = folder_.File("pristine");
  std::filesystem::copy(folder_.File("ZUZU"), pristine, std::filesystem::copy_options::recursive);
  folder_.Write("ubox/ZUZU8001/stale.txt", "old");
  bool finished = false;
  int kills = 0;
  for (int killAt = 1; !finished && killAt < 150; ++killAt) {
    SCOPED_TRACE(killAt);
    std::filesystem::remove(folder_.File("ZUZU/MIRROR.FID"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gMirrorSteps = 0;
      gMirrorKillAt = killAt;
      const int16_t u = Start();
      if (MakePermanentID(u, 1) != 0) _exit(5);
      gMirrorStepHookForTests = KillAtMirrorStep;
      gMirrorWalkHookForTests = KillAtMirrorStep;
      if (fidSetMirror(kPrimary, u, 10) != 0) _exit(3);
      Pump();
      _exit(Status().state == kMirrorActive ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status));
      ++kills;
    }

    // The next start.
    fidMirrorForgetForTests();
    ZQMirrorFileForgetForTests();
    fidForgetForTests();
    Start();
    EXPECT_EQ(fidGetTotalMirrorVols(), 1);
    Pump();
    EXPECT_EQ(Status().state, kMirrorActive);
    EXPECT_EQ(Diff(), "status 0");
    const std::string command = "diff -rq -x MASTER.FID -x VOLUME.FID -x VOLUME.OLD -x MIRROR.FID " +
                                fidtest::Quote(pristine) + " " +
                                fidtest::Quote(folder_.File("ZUZU")) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the post office changed";
    EXPECT_FALSE(folder_.Exists("ubox/ZUZU8001.QUE"));
    fidMirrorForgetForTests();
    ZQMirrorFileForgetForTests();
    fidForgetForTests();
  }
  EXPECT_TRUE(finished);
  // Cleaning, the list, and every folder and file of the post office twice: listed and copied.
  EXPECT_GE(kills, 30);
}

// Clearing an old mirror copy that holds an open file: the file stays. The platform's share table
// refuses to rename a folder that holds an open file, so the folder cannot be put aside: the
// clearing stops with the refusal and the volume fails, whether the folder lies directly in the
// mirror post office or deeper.
TEST_F(FidMirrorTest, ClearingStopsAtFilesInUse) {
  const int16_t u = Start();
  for (const char* where : {"a/b", "c"}) {
    SCOPED_TRACE(where);
    filetest::gReports.clear();
    ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
    ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdResync), 0);
    const std::string folder = std::string("ubox/ZUZU8001/") + where;
    std::filesystem::create_directories(folder_.File(folder));
    folder_.Write(folder + "/held.txt", "held");
    std::string path = "U:\\ZUZU8001\\" + std::string(where) + "\\held.txt";
    std::replace(path.begin(), path.end(), '/', '\\');
    CFile* held = NewDiskFile();
    ASSERT_EQ(held->IByPath(path.c_str()), 0);
    ASSERT_EQ(held->Open(fsRead, fsShareNone), 0);
    RunTasks({[] { EXPECT_EQ(CleanVolume(0), fsErrAccess); }});
    EXPECT_EQ(ReportsStarting("Mirror: Could not rename mirror folder:"), 1);
    EXPECT_EQ(Status().state, kMirrorFailed);
    EXPECT_TRUE(folder_.Exists(folder + "/held.txt"));
    held->Close(0);
    held->Dispose();
  }
}

int gFileSteps = 0;
int gFileKillAt = 0;

void KillAtFileStep(const char*) {
  if (++gFileSteps == gFileKillAt) raise(SIGKILL);
}

// "MIRROR.FID" written by a process killed at each step of its saves (a record added, then one
// removed): the file always reads as one of the three tables.
TEST_F(FidMirrorTest, ConfigurationSaveKilledAtEachStepReadsOldOrNew) {
  std::vector<uint8_t> old = Header(2);
  AddRecord(&old, 0x300, 0x8002, 0, 50);
  AddRecord(&old, 0x302, 0x8002, 0, 50);
  const std::vector<std::vector<int16_t>> valid = {
      {0x300, 0x302}, {0x300, 0x302, 0x301}, {0x302, 0x301}};
  bool finished = false;
  for (int killAt = 1; !finished && killAt < 100; ++killAt) {
    SCOPED_TRACE(killAt);
    folder_.Write("ZUZU/MIRROR.FID", std::string(old.begin(), old.end()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int16_t u = Start();
      gFileSteps = 0;
      gFileKillAt = killAt;
      gZQFileStepHookForTests = KillAtFileStep;
      if (fidSetMirror(0x301, u, 20) != 0) _exit(3);
      if (fidSetMirror(0x300, 0, 0) != 0) _exit(4);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::ifstream in(folder_.File("ZUZU/MIRROR.FID"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    tMirrorConfigRecord records[kMirrorMaxVols];
    int32_t count = 0;
    ASSERT_EQ(MirrorConfigDecode(bytes.data(), bytes.size(), records, &count), 0);
    std::vector<int16_t> volumes;
    for (int32_t i = 0; i < count; ++i) volumes.push_back(records[i].volume);
    EXPECT_NE(std::find(valid.begin(), valid.end(), volumes), valid.end());
    if (finished) {
      EXPECT_EQ(volumes, valid[2]);
    }
  }
  EXPECT_TRUE(finished);
}

// Faults written to the fault files of an active volume come back on the next start and are
// replayed by a pause and continue.
TEST_F(FidMirrorTest, FaultFilesAreSeededOnTheNextStart) {
  Populate();
  const int16_t u = Start();
  ASSERT_EQ(MakePermanentID(u, 1), 0);
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  Pump();
  ASSERT_EQ(Status().state, kMirrorActive);
  // Two copies into the mirror fail while active.
  const std::string mirrorPrefix = Mirror() + "/";
  gZQFaultPathForTests = mirrorPrefix.c_str();
  gZQFaultKindForTests = 2;
  gZQFaultEveryForTests = 1;
  RunTasks({[] {
    WriteThrough("T:\\ZUZU\\Users\\alice\\inbox.txt", "lost 1");
    WriteThrough("T:\\ZUZU\\top.dat", "lost 2");
  }});
  gZQFaultEveryForTests = 0;
  EXPECT_EQ(Status().faultCount, 2);
  ASSERT_EQ(std::filesystem::file_size(folder_.File("ubox/ZUZU8001.QUE/FQUE-8001.000")), 2u * 768);
  EXPECT_NE(Diff(), "status 0");

  // The next start.
  fidMirrorForgetForTests();
  ZQMirrorFileForgetForTests();
  fidForgetForTests();
  Start();
  ASSERT_EQ(Status().state, kMirrorActive);
  ASSERT_EQ(fidInitFaultQueues(), 0);
  EXPECT_EQ(Status().faultCount, 2);
  EXPECT_EQ(MirrorVol[0].fault.remaining, 2u);
  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdPause), 0);
  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdContinue), 0);
  Pump();
  EXPECT_EQ(Status().state, kMirrorActive);
  EXPECT_EQ(Diff(), "status 0");
  EXPECT_FALSE(folder_.Exists("ubox/ZUZU8001.QUE/FQUE-8001.000"));
}

// Replay batches, puts into a queue being discarded, and repeated faults.
TEST_F(FidMirrorTest, QueueBatchesDiscardsAndRepeatedFaults) {
  const int16_t u = Start();
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  tMirrorVol& v = MirrorVol[0];
  struct Row {
    uint32_t put;
    uint32_t handled;
  };
  for (const Row& row : {Row{150, 1}, Row{5000, 32}, Row{3, 1}, Row{250, 2}}) {
    SCOPED_TRACE(row.put);
    MirrorQueueDiscard(0, 0);
    for (uint32_t i = 0; i < row.put; ++i) {
      // Deletes of paths that do not exist: dropped without a fault.
      ASSERT_EQ(MirrorQueuePutChange(kOpDelete, 0, 1, 0, nullptr, "U:\\nowhere\\x", nullptr), 0);
    }
    ASSERT_EQ(v.incremental.remaining, row.put);
    RunTasks({[] { EXPECT_EQ(ResyncFromQueue(0, &MirrorVol[0].incremental), 0); }});
    EXPECT_EQ(v.incremental.remaining, row.put - row.handled);
    EXPECT_EQ(v.faultCount, 0);
  }

  // A queue being discarded takes nothing.
  v.incremental.discarding = 1;
  ASSERT_EQ(MirrorQueuePutChange(kOpDelete, 0, 1, 0, nullptr, "U:\\x", nullptr), 0);
  EXPECT_EQ(v.incremental.put, 250u);
  MirrorQueueDiscard(0, 0);

  // The same folder and path, in any letter case, is one fault.
  v.faultTracking = 1;
  EXPECT_EQ(MirrorQueuePutFault(fsErrRead, 0, 0xD001, "U:\\ZUZU8001\\a.txt"), 0);
  EXPECT_EQ(MirrorQueuePutFault(fsErrRead, 0, 0xD001, "u:\\zuzu8001\\A.TXT"), 0);
  EXPECT_EQ(MirrorQueuePutFault(fsErrRead, 0, 0xD002, "U:\\ZUZU8001\\a.txt"), 0);
  EXPECT_EQ(v.faultCount, 2);
  EXPECT_EQ(v.fault.remaining, 2u);
  EXPECT_EQ(ReportsStarting("Mirror: Fault [4101] on volume 8001 (9 faults to threshold)"), 1);
  v.faultTracking = 0;
  EXPECT_EQ(MirrorQueuePutFault(fsErrRead, 0, 0xD003, "U:\\b.txt"), 0);
  EXPECT_EQ(v.faultCount, 2);  // not tracking: nothing recorded
}

// Short of memory: the first change put is refused and the pump fails the volume.
TEST_F(FidMirrorTest, LowMemoryFailsTheVolume) {
  Populate();
  const int16_t u = Start();
  gMirrorMemoryHookForTests = [](tNativeLMemInfo* info) {
    info->availPhys = 1024.0 * 1024;
    info->availVirtual = 1e12;
  };
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  Pump();
  gMirrorMemoryHookForTests = nullptr;
  EXPECT_EQ(Status().state, kMirrorFailed);
  EXPECT_EQ(ReportsStarting("Mirror: Available memory too low (1024KB) to permit mirror attempt."), 1);
  EXPECT_EQ(ReportsStarting("Mirror: Aborting mirror for volume 8001."), 1);
  EXPECT_EQ(ReportsStarting("Mirror: Error building resync list."), 1);
}

// An excluded folder is created on the mirror empty, and what is written in it stays local.
TEST_F(FidMirrorTest, ExcludedFoldersStayEmptyOnTheMirror) {
  Populate();
  const int16_t u = Start();
  int32_t bob = 0;
  {
    Fid f;
    PostOfficeFolder(&f, "Users");
    ASSERT_EQ(f->IRelative("bob"), 0);
    ASSERT_EQ(f->GetFID(nullptr, &bob, nullptr), 0);
  }
  ASSERT_EQ(fidMirrorExclude(kPrimary, bob), 0);
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  Pump();
  ASSERT_EQ(Status().state, kMirrorActive);
  EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Users/bob"));
  EXPECT_TRUE(std::filesystem::is_empty(folder_.File("ubox/ZUZU8001/Users/bob")));
  EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Users/alice/inbox.txt"));
  RunTasks({[] { WriteThrough("T:\\ZUZU\\Users\\bob\\later.txt", "local only"); }});
  EXPECT_FALSE(folder_.Exists("ubox/ZUZU8001/Users/bob/later.txt"));
}

std::string Text(const unsigned char* pascal) {
  return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Moves an item of the post office (a folder when its name ends in "\") into a folder of it.
void MoveItem(const std::string& item, const std::string& folder) {
  Fid from;
  ASSERT_EQ(from->IByPath(("T:\\ZUZU\\" + item).c_str()), 0) << item;
  Fid to;
  ASSERT_EQ(to->IByPath(("T:\\ZUZU\\" + folder + "\\").c_str()), 0) << folder;
  ASSERT_EQ(from->MoveTo(to.f, nullptr), 0) << item;
}

// A folder and a file under made-up names in a folder of the post office, with text in both.
void MakeUpNames(const std::string& folder) {
  Fid f;
  ASSERT_EQ(f->IByPath(("T:\\ZUZU\\" + folder + "\\").c_str()), 0) << folder;
  unsigned char folderName[64] = {0};
  unsigned char fileName[64] = {0};
  ASSERT_EQ(f->CreateUniq(1, folderName), 0);
  ASSERT_EQ(f->CreateUniq(0, fileName), 0);
  WriteThrough("T:\\ZUZU\\" + folder + "\\" + Text(fileName), "under a made-up name");
  WriteThrough("T:\\ZUZU\\" + folder + "\\" + Text(folderName) + "\\in.txt", "in a made-up folder");
}

// Changes of every kind a file operation makes: a folder made by name with a file in it, a folder
// and a file under made-up names, a file rewritten, a folder with everything in it moved into
// another, a file moved to another folder, and the folder that received the moved one renamed.
void ChangeThePostOffice() {
  MakeFolder("Users", "carol");
  WriteThrough("T:\\ZUZU\\Users\\carol\\c.txt", "made by name");
  MakeUpNames("Users\\alice");
  WriteThrough("T:\\ZUZU\\Users\\bob\\notes.txt", "rewritten");
  MoveItem("Users\\bob\\deep\\", "Empty");
  MoveItem("Users\\alice\\inbox.txt", "Users\\bob");
  Fid received;
  PostOfficeFolder(&received, "Empty");
  ASSERT_EQ(received->Rename(fidtest::P255("Full")), 0);
}

TEST_F(FidMirrorTest, MadeUpNamesAndMovesReachTheMirror) {
  Populate();
  const int16_t u = Start();
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  Pump();
  ASSERT_EQ(Status().state, kMirrorActive);

  // Active: each change is made on the mirror at once.
  RunTasks({[] { ChangeThePostOffice(); }});
  EXPECT_EQ(Diff(), "status 0");
  EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Full/deep/er/still/x.bin"));
  EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Users/bob/inbox.txt"));
  EXPECT_EQ(Status().faultCount, 0);

  // Paused: queued, and replayed on continue.
  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdPause), 0);
  Pump();
  RunTasks({[] {
    MoveItem("Full\\deep\\", "Users");
    MoveItem("Users\\bob\\inbox.txt", "Users\\alice");
    MakeUpNames("Users");
  }});
  EXPECT_NE(Diff(), "status 0");
  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdContinue), 0);
  Pump();
  EXPECT_EQ(Status().state, kMirrorActive);
  EXPECT_EQ(Diff(), "status 0");
  EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Users/deep/er/still/x.bin"));
  EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Users/alice/inbox.txt"));

  // Moved out of the post office: gone from the mirror too.
  std::filesystem::create_directory(folder_.File("outside"));
  RunTasks({[] {
    Fid inbox;
    ASSERT_EQ(inbox->IByPath("T:\\ZUZU\\Users\\alice\\inbox.txt"), 0);
    Fid outside;
    ASSERT_EQ(outside->IByPath("T:\\outside\\"), 0);
    ASSERT_EQ(inbox->MoveTo(outside.f, nullptr), 0);
  }});
  EXPECT_TRUE(folder_.Exists("outside/inbox.txt"));
  EXPECT_EQ(Diff(), "status 0");

  // A made-up name in a folder whose mirror copy is missing: the file is made here, and the
  // operation answers that the mirror's folder is not found.
  std::filesystem::remove_all(folder_.File("ubox/ZUZU8001/Full"));
  RunTasks({[this] {
    Fid full;
    PostOfficeFolder(&full, "Full");
    unsigned char name[64] = {0};
    EXPECT_EQ(full->CreateUniq(0, name), fsErrNotFound);
    ASSERT_GT(name[0], 0);
    EXPECT_TRUE(folder_.Exists("ZUZU/Full/" + Text(name)));
  }});
}

// A copy finds the file held open by another task with sharing denied, and copies it through
// that task's handle: a handle of its own would be refused.
TEST_F(FidMirrorTest, ResyncCopiesThroughTheHandleOfAnOpenFile) {
  Populate();
  Start();
  std::filesystem::create_directories(Mirror() + "/Users/alice");
  static bool opened;
  static bool copied;
  opened = false;
  copied = false;
  RunTasks({[] {
              Fid holder;
              ASSERT_EQ(holder->IByPath("T:\\ZUZU\\Users\\alice\\inbox.txt"), 0);
              ASSERT_EQ(holder->Open(tAccessBits(fsRead | fsWrite), fsShareNone), 0);
              opened = true;
              while (!copied) GiveUpCPU();
              EXPECT_EQ(holder->RefCount(), 1u);
              EXPECT_TRUE(holder->IsOpenForOwner());
              EXPECT_FALSE(holder->IsOpenForResync());
              EXPECT_EQ(holder->Close(1), 0);
            },
            [] {
              while (!opened) GiveUpCPU();
              CFile* plain = NewDiskFile();
              ASSERT_EQ(plain->IByPath("T:\\ZUZU\\Users\\alice\\inbox.txt"), 0);
              EXPECT_EQ(plain->Open(fsRead, fsShareReadWrite), fsErrAccess);
              CRoot::DisposeObject(plain);
              Fid file;
              ASSERT_EQ(file->IByPath("T:\\ZUZU\\Users\\alice\\inbox.txt"), 0);
              EXPECT_EQ(file->Resync("U:\\ZUZU8001\\Users\\alice\\inbox.txt", 1), 0);
              EXPECT_EQ(OpenFileListHead()->NextOFL(), nullptr);  // only the holder is listed
              copied = true;
            }});
  EXPECT_EQ(folder_.Read("ubox/ZUZU8001/Users/alice/inbox.txt"), "hello alice\n");
  EXPECT_EQ(OpenFileListHead(), nullptr);
}

CFile* gRefusing = nullptr;
int32_t gReleaseAt = 0;
bool gDeleteAtRelease = false;
int32_t gWaits = 0;

// A file held by an object outside the list (sharing denied) is refused: each refusal waits and
// tries again, up to 51 attempts. Released, it is copied; deleted, the copy ends with 0 and leaves
// no empty file on the mirror.
TEST_F(FidMirrorTest, ResyncTriesAgainWhileTheFileIsRefused) {
  struct Row {
    const char* what;
    int32_t releaseAt;
    bool deleteIt;
    int32_t result;
    int32_t waits;
    const char* mirror;  // null: no copy on the mirror
  };
  Populate();
  Start();
  std::filesystem::create_directories(Mirror() + "/Users/bob");
  for (const Row& row : {Row{"released at the third", 3, false, 0, 3, "copied"},
                         Row{"deleted at the first", 1, true, 0, 1, nullptr},
                         Row{"never released", 0, false, fsErrAccess, 50, ""}}) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(Mirror() + "/Users/bob/notes.txt");
    folder_.Write("ZUZU/Users/bob/notes.txt", "copied");
    gRefusing = NewDiskFile();
    ASSERT_EQ(gRefusing->IByPath("T:\\ZUZU\\Users\\bob\\notes.txt"), 0);
    ASSERT_EQ(gRefusing->Open(fsRead, fsShareNone), 0);
    gReleaseAt = row.releaseAt;
    gDeleteAtRelease = row.deleteIt;
    gWaits = 0;
    gMirrorResyncWaitHook = [](int32_t attempt) {
      ++gWaits;
      EXPECT_EQ(attempt, gWaits);
      if (attempt != gReleaseAt) return;
      EXPECT_EQ(gRefusing->Close(1), 0);
      if (gDeleteAtRelease) EXPECT_EQ(gRefusing->Delete(), 0);
    };
    Fid file;
    ASSERT_EQ(file->IByPath("T:\\ZUZU\\Users\\bob\\notes.txt"), 0);
    EXPECT_EQ(file->Resync("U:\\ZUZU8001\\Users\\bob\\notes.txt", 1), row.result);
    gMirrorResyncWaitHook = nullptr;
    EXPECT_EQ(gWaits, row.waits);
    if (row.mirror == nullptr) {
      EXPECT_FALSE(folder_.Exists("ubox/ZUZU8001/Users/bob/notes.txt"));
    } else {
      EXPECT_EQ(folder_.Read("ubox/ZUZU8001/Users/bob/notes.txt"), row.mirror);
    }
    EXPECT_EQ(OpenFileListHead(), nullptr);
    if (gRefusing->IsOpen()) gRefusing->Close(1);
    CRoot::DisposeObject(gRefusing);
    gRefusing = nullptr;
  }
}

// A file written while the mirror is paused and deleted outside the server before the replay:
// its copy is dropped without a fault and the mirror matches again.
TEST_F(FidMirrorTest, AFileGoneBeforeItsCopyIsReplayedIsDropped) {
  Populate();
  const int16_t u = Start();
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  Pump();
  ASSERT_EQ(Status().state, kMirrorActive);
  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdPause), 0);
  Pump();
  RunTasks({[] {
    Fid file;
    ASSERT_EQ(file->IByPath("T:\\ZUZU\\Users\\alice\\new.txt"), 0);
    ASSERT_EQ(file->Create(), 0);
    ASSERT_EQ(file->Open(tAccessBits(fsRead | fsWrite), fsShareReadWrite), 0);
    ASSERT_EQ(file->WriteAt("soon gone", 9, 0, fsAtOffset), 0);
    ASSERT_EQ(file->Close(1), 0);
  }});
  EXPECT_GT(MirrorVol[0].incremental.remaining, 0u);
  std::filesystem::remove(folder_.File("ZUZU/Users/alice/new.txt"));
  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdContinue), 0);
  Pump();
  EXPECT_EQ(Status().state, kMirrorActive);
  EXPECT_EQ(Diff(), "status 0");
  EXPECT_EQ(ReportsStarting("Mirror: Fault"), 0);
}

// A record taken and put back is taken again first, from a memory queue and from the files of the
// full queue; a queue being discarded drops it. An abort requested while a replay takes a record
// leaves the record in the queue.
TEST_F(FidMirrorTest, RecordsPutBackAreTakenAgainFirst) {
  const int16_t u = Start();
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  tMirrorVol& v = MirrorVol[0];
  MirrorQueueDiscard(0, 0);
  for (const char* path : {"U:\\ZUZU8001\\a", "U:\\ZUZU8001\\b", "U:\\ZUZU8001\\c"}) {
    ASSERT_EQ(MirrorQueuePutChange(kOpDelete, 0, 1, 0, nullptr, path, nullptr), 0);
    ASSERT_EQ(MirrorQueuePutChange(kOpSync, 0, 0, 0xD001, nullptr, nullptr, path), 0);
  }
  // The full queue as the list walk leaves it (its records inside the mirror post office, the only
  // ones read back from its files): filled, read from its first file.
  v.full.fillState = 2;
  MirrorQueueRelease(&v.full);
  v.full.nextFile = 0;
  for (tMirrorQueue* queue : {&v.incremental, &v.full}) {
    SCOPED_TRACE(queue->kind);
    MCHANGE first;
    MCHANGE again;
    int32_t got = 0;
    ASSERT_EQ(MirrorQueueGet(queue, &first, &got), 0);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(queue->remaining, 2u);
    ASSERT_EQ(MirrorQueueUnget(queue, first), 0);
    EXPECT_EQ(queue->remaining, 3u);
    ASSERT_EQ(MirrorQueueGet(queue, &again, &got), 0);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(again.sequence, first.sequence);
    EXPECT_STREQ(again.path, "U:\\ZUZU8001\\a");
    ASSERT_EQ(MirrorQueueGet(queue, &again, &got), 0);
    EXPECT_STREQ(again.path, "U:\\ZUZU8001\\b");
    EXPECT_EQ(MirrorQueueUnget(queue, again), 0);
  }
  // Only the record last read can go back into a file.
  MCHANGE stray;
  v.full.readOffset = 0;
  EXPECT_EQ(MirrorQueueUnget(&v.full, stray), fsErrBadArgs);

  // An abort arriving while the replay takes its record.
  gMirrorStepHookForTests = [](const char* step) {
    if (std::strcmp(step, "batch") == 0) MirrorVol[0].abortRequest = 1;
  };
  EXPECT_EQ(ResyncFromQueue(0, &v.incremental), fsErrCancelled);
  gMirrorStepHookForTests = nullptr;
  v.abortRequest = 0;
  EXPECT_EQ(v.incremental.remaining, 2u);
  ASSERT_NE(v.incremental.head, nullptr);
  EXPECT_STREQ(v.incremental.head->path, "U:\\ZUZU8001\\b");

  v.incremental.discarding = 1;
  EXPECT_EQ(MirrorQueueUnget(&v.incremental, stray), 0);
  EXPECT_EQ(v.incremental.remaining, 2u);
  v.incremental.discarding = 0;
  MirrorQueueDiscard(0, 0);
}

// The folder id, leaf name and mirror path of sync and copy records; nothing of the others.
TEST(MirrorRecordTest, TheRelevantFieldsOfSyncAndCopyRecords) {
  for (int32_t op = kOpSync; op <= kOpMove; ++op) {
    SCOPED_TRACE(op);
    MCHANGE r;
    r.op = op;
    r.folder = 0xD00A;
    std::strcpy(r.path, "U:\\ZUZU8001\\x.txt");
    r.name[0] = 5;
    std::memcpy(r.name + 1, "x.txt", 5);
    int32_t folder = 0;
    const unsigned char* name = nullptr;
    const char* path = nullptr;
    const bool relevant = MirrorQueueGetRelevant(r, &folder, &name, &path);
    EXPECT_EQ(relevant, op == kOpSync || op == kOpCopy);
    EXPECT_EQ(folder, relevant ? 0xD00A : 0);
    EXPECT_EQ(name, relevant ? r.name : nullptr);
    EXPECT_EQ(path, relevant ? r.path : nullptr);
  }
}

int gPointAt = 0;
int gPoints = 0;
const char* gPointKind = nullptr;
bool gGo = false;
bool gChanged = false;
bool gPumped = false;

// The pump's task stops here at the chosen point (an entry of the list walk, "walk", or a step of
// the resync: "clean", "list", "batch"; any of them when no kind is chosen) until the other task
// has made its changes.
void PauseAtPoint(const char* kind) {
  if (gPointKind != nullptr && std::strcmp(gPointKind, kind) != 0) return;
  if (++gPoints != gPointAt) return;
  gGo = true;
  while (!gChanged) GiveUpCPU();
}

class FidMirrorPointTest : public FidMirrorTest {
 protected:
  // A full resync that stops at the at-th point of the kind (null: of any kind) while another
  // task changes the post office there. False when the resync has fewer such points. When
  // reached, the mirror must end equal to the post office; *walking tells whether the list walk
  // was running then.
  bool ChangeAtPoint(const char* kind, int at, bool* walking) {
    Fresh();
    Populate();
    const int16_t u = Start();
    gPointKind = kind;
    gPointAt = at;
    gPoints = 0;
    gGo = false;
    gChanged = false;
    gPumped = false;
    gMirrorWalkHookForTests = [](const char*) { PauseAtPoint("walk"); };
    gMirrorStepHookForTests = [](const char* step) { PauseAtPoint(step); };
    EXPECT_EQ(fidSetMirror(kPrimary, u, 10), 0);
    int32_t resyncState = -1;
    RunTasks({[] {
                for (int i = 0; i < 2000; ++i) {
                  int32_t more = 0;
                  fidMirrorIdle(&more);
                  if (!more) break;
                  GiveUpCPU();
                }
                gPumped = true;
              },
              [&resyncState] {
                while (!gGo && !gPumped) GiveUpCPU();
                if (gGo) {
                  resyncState = Status().resyncState;
                  ChangeThePostOffice();
                }
                gChanged = true;
              }});
    gMirrorWalkHookForTests = nullptr;
    gMirrorStepHookForTests = nullptr;
    gPointKind = nullptr;
    if (!gGo) return false;
    *walking = resyncState == kResyncBuilding;
    EXPECT_EQ(Status().state, kMirrorActive);
    EXPECT_EQ(Diff(), "status 0");
    EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Full/deep/er/still/x.bin"));
    EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Users/bob/inbox.txt"));
    EXPECT_TRUE(folder_.Exists("ubox/ZUZU8001/Users/carol/c.txt"));
    EXPECT_EQ(ReportsStarting("Mirror: Fault"), 0);
    EXPECT_EQ(ReportsStarting("Mirror: Error"), 0);
    return true;
  }
};

// A full resync paused in turn at every entry of its list walk and at every step after it, while
// another task changes the post office there: however far the resync had come, the mirror ends
// equal to the post office.
TEST_F(FidMirrorPointTest, ChangesAtEveryPointOfAFullResyncReachTheMirror) {
  int reached = 0;
  int walked = 0;
  for (int at = 1; at < 300; ++at) {
    SCOPED_TRACE(at);
    bool walking = false;
    if (!ChangeAtPoint(nullptr, at, &walking)) break;
    ++reached;
    if (walking) ++walked;
  }
  EXPECT_GE(walked, 15);  // every folder and file of the post office is an entry of the walk
  EXPECT_GE(reached, walked + 15);
}

// The same at a few points of each kind, one resync per test, so that the repeated runs of the
// tests of task switching take it: the start of the list, the first, a middle and a late entry of
// its walk, and the first and a late record replayed.
struct ResyncPoint {
  const char* kind;
  int at;
  bool walking;
};

void PrintTo(const ResyncPoint& point, std::ostream* out) { *out << point.kind << ' ' << point.at; }

class FidMirrorAtAPoint : public FidMirrorPointTest,
                          public ::testing::WithParamInterface<ResyncPoint> {};

TEST_P(FidMirrorAtAPoint, ChangesThereReachTheMirror) {
  const ResyncPoint point = GetParam();
  bool walking = false;
  ASSERT_TRUE(ChangeAtPoint(point.kind, point.at, &walking));
  EXPECT_EQ(walking, point.walking);
}

INSTANTIATE_TEST_SUITE_P(
    Points, FidMirrorAtAPoint,
    ::testing::Values(ResyncPoint{"list", 1, true}, ResyncPoint{"walk", 1, true},
                      ResyncPoint{"walk", 8, true}, ResyncPoint{"walk", 13, true},
                      ResyncPoint{"batch", 1, false}, ResyncPoint{"batch", 13, false}),
    [](const ::testing::TestParamInfo<ResyncPoint>& info) {
      return std::string(info.param.kind) + std::to_string(info.param.at);
    });

// [QVDebug] "DumpMirror" lists the queues as the full sync begins (2: the full queue, 1: the
// other two with their records, at most "QueueLimit" of each), and "MirrorQueue" lists every record
// put into and taken from a queue.
TEST_F(FidMirrorTest, DumpMirrorListsTheQueuesAndTracingListsEveryRecord) {
  struct Row {
    const char* ini;
    bool full;
    bool others;
    int records;  // records listed per queue
  };
  const Row rows[] = {
      {"DumpMirror=3\r\nMirrorQueue=1\r\n", true, true, 3},
      {"DumpMirror=2\r\n", true, false, 0},
      {"DumpMirror=1\r\nQueueLimit=1\r\n", false, true, 1},
      {"", false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ini);
    Fresh(std::string("[QVDebug]\r\n") + row.ini);
    Populate();
    const int16_t u = Start();
    int32_t alice = 0;
    int32_t po = 0;
    {
      Fid f;
      PostOfficeFolder(&f, nullptr);
      ASSERT_EQ(f->GetFID(nullptr, &po, nullptr), 0);
      ASSERT_EQ(f->IRelative("Users"), 0);
      ASSERT_EQ(f->IRelative("alice"), 0);
      ASSERT_EQ(f->GetFID(nullptr, &alice, nullptr), 0);
    }
    // The folders registered beforehand: registering them while the list is made would also queue
    // copies of the registry's own file.
    RunTasks({[] {
      for (const char* d : {"Users\\alice", "Users\\bob\\deep\\er\\still", "Empty"}) {
        Fid f;
        ASSERT_EQ(f->IByPath((std::string("T:\\ZUZU\\") + d + "\\").c_str()), 0) << d;
      }
    }});
    const bool tracing = std::string(row.ini).find("MirrorQueue") != std::string::npos;
    ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
    // The first pass clears the old copy and builds the list; changes made before the next pass
    // are queued.
    filetest::gPrinted.clear();
    RunTasks({[] { fidMirrorIdle(nullptr); }});
    ASSERT_EQ(Status().resyncState, kResyncListBuilt);
    const uint32_t listed = MirrorVol[0].full.put;
    EXPECT_EQ(PrintedStarting("     1(PUT): [Sync] ["), tracing);
    filetest::gPrinted.clear();
    RunTasks({[] {
      WriteThrough("T:\\ZUZU\\Users\\alice\\new.txt", "queued");
      WriteThrough("T:\\ZUZU\\Users\\alice\\two.txt", "queued too");
    }});
    // The incremental queue: the configuration saved at the end of the first pass, then the two
    // files.
    const std::vector<std::string> copies = {
        "[Copy] [" + fidtest::Hex(uint32_t(po), 8) + ",MIRROR.FID] -> U:\\ZUZU8001\\MIRROR.FID",
        "[Copy] [" + fidtest::Hex(uint32_t(alice), 8) +
            ",new.txt] -> U:\\ZUZU8001\\Users\\alice\\new.txt",
        "[Copy] [" + fidtest::Hex(uint32_t(alice), 8) +
            ",two.txt] -> U:\\ZUZU8001\\Users\\alice\\two.txt"};
    EXPECT_EQ(Printed("     2(PUT): " + copies[1]), tracing);
    EXPECT_EQ(Printed("     3(PUT): " + copies[2]), tracing);

    filetest::gPrinted.clear();
    RunTasks({[] { fidMirrorIdle(nullptr); }});
    ASSERT_EQ(Status().resyncState, kResyncFull);
    const std::string full = "Volume 8001: Full mirror queue contains " + std::to_string(listed) +
                             " item(s), " + std::to_string(listed) + " item(s) remaining.";
    const std::vector<std::string> others = {
        "Volume 8001: Incremental mirror queue contains 3 item(s), 3 item(s) remaining.",
        "Volume 8001: Fault mirror queue contains 0 item(s), 0 item(s) remaining."};
    EXPECT_EQ(Printed(full), row.full);
    for (const std::string& line : others) EXPECT_EQ(Printed(line), row.others) << line;
    for (size_t i = 0; i < copies.size(); ++i) {
      const std::string line = "     " + std::to_string(i + 1) + ": " + copies[i];
      EXPECT_EQ(Printed(line), int(i) < row.records) << line;
    }
    EXPECT_EQ(Printed("  <Too many items - aborting dump of this queue.>"), row.records == 1);
    if (row.full && row.others) {
      const auto at = [](const std::string& line) {
        return std::find(filetest::gPrinted.begin(), filetest::gPrinted.end(), line) -
               filetest::gPrinted.begin();
      };
      EXPECT_LT(at(full), at(others[0]));
      EXPECT_LT(at(others[0]), at("     1: " + copies[0]));
      EXPECT_LT(at("     3: " + copies[2]), at(others[1]));
    }

    filetest::gPrinted.clear();
    Pump();
    EXPECT_EQ(Status().state, kMirrorActive);
    EXPECT_EQ(Diff(), "status 0");
    EXPECT_EQ(Printed("     2(GET): " + copies[1]), tracing);
    EXPECT_EQ(Printed("Mirror: Discarding mirror queues for volume 8001."), tracing);
  }
}


uint32_t gQueuedInside = 0;
uint32_t gQueuedAtTop = 0;

// While the list is made, a change in a folder the walk has not reached is left to the walk; one
// in a folder already listed is queued.
TEST_F(FidMirrorTest, ChangesInFoldersTheListHasNotReachedAreLeftToIt) {
  Populate();
  const int16_t u = Start();
  RunTasks({[] {
    Fid f;
    ASSERT_EQ(f->IByPath("T:\\ZUZU\\Users\\alice\\"), 0);
  }});
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  gPoints = 0;
  gQueuedInside = 99;
  gQueuedAtTop = 99;
  // At the first entry of the post office's listing: the post office is listed, Users not yet.
  gMirrorWalkHookForTests = [](const char*) {
    if (gPoints++ != 0) return;
    const uint32_t before = MirrorVol[0].incremental.put;
    WriteThrough("T:\\ZUZU\\Users\\alice\\later.txt", "found by the walk");
    gQueuedInside = MirrorVol[0].incremental.put - before;
    WriteThrough("T:\\ZUZU\\later.dat", "queued");
    gQueuedAtTop = MirrorVol[0].incremental.put - before - gQueuedInside;
  };
  Pump();
  EXPECT_EQ(gQueuedInside, 0u);
  EXPECT_EQ(gQueuedAtTop, 1u);
  EXPECT_EQ(Status().state, kMirrorActive);
  EXPECT_EQ(Diff(), "status 0");

  EXPECT_EQ(FinishedFullSyncTreewalk(9), 1);
  EXPECT_TRUE(Printed("*** FinishedFullSyncTreewalk: Undefined state '9'. Assuming TRUE !"));
}


}  // namespace

namespace {

// A fault file on the mirror volume is outside bytes: records the engine never writes there
// (deletes, moves) and copies aimed outside the mirror post office are refused when it is read,
// and only the engine's own copies are replayed.
TEST_F(FidMirrorTest, CraftedFaultFileTouchesNothingOutsideTheMirror) {
  Populate();
  const int16_t u = Start();
  ASSERT_EQ(MakePermanentID(u, 1), 0);
  ASSERT_EQ(fidSetMirror(kPrimary, u, 10), 0);
  Pump();
  ASSERT_EQ(Status().state, kMirrorActive);
  int32_t alice = 0;
  {
    Fid f;
    ASSERT_EQ(f->IByPath("T:\\ZUZU\\Users\\alice\\"), 0);
    ASSERT_EQ(f->GetFID(nullptr, &alice, nullptr), 0);
  }
  folder_.Write("ZUZU/Users/alice/inbox.txt", "changed since\n");
  auto record = [](int32_t op, int32_t folder, const std::string& name, const std::string& path,
                   const std::string& path2 = "") {
    MCHANGE r;
    r.op = op;
    r.folder = folder;
    r.name[0] = uint8_t(name.size());
    std::memcpy(r.name + 1, name.data(), name.size());
    std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
    std::snprintf(r.path2, sizeof r.path2, "%s", path2.c_str());
    std::string slot(768, '\0');
    EXPECT_EQ(MirrorRecordEncode(r, reinterpret_cast<uint8_t*>(slot.data())), 0);
    return slot;
  };
  const std::string file =
      record(kOpDelete, 0, "", "T:\\ZUZU\\Users\\alice") +
      record(kOpMove, 0, "", "T:\\ZUZU\\Users\\bob", "T:\\ZUZU\\moved") +
      record(kOpCreateDir, 0, "made", "T:\\ZUZU") +
      record(kOpCopy, alice, "inbox.txt", "T:\\ZUZU\\Users\\bob\\notes.txt") +
      record(kOpCopy, alice, "inbox.txt", "U:\\ZUZU8001\\..\\..\\ZUZU\\top.dat") +
      record(kOpCopy, alice, "inbox.txt", "U:\\ZUZU8001x\\inbox.txt") +
      record(kOpCopy, alice, "..\\..\\x", "U:\\ZUZU8001\\Users\\alice\\inbox.txt") +
      record(kOpSync, alice, "inbox.txt", "U:\\ZUZU8001\\Users\\alice\\inbox.txt") +
      record(kOpCopy, alice, "inbox.txt", "U:\\ZUZU8001\\Users\\alice\\inbox.txt");
  std::filesystem::create_directories(folder_.File("ubox/ZUZU8001.QUE"));
  folder_.Write("ubox/ZUZU8001.QUE/FQUE-8001.000", file);

  fidMirrorForgetForTests();
  ZQMirrorFileForgetForTests();
  fidForgetForTests();
  Start();
  ASSERT_EQ(Status().state, kMirrorActive);
  ASSERT_EQ(fidInitFaultQueues(), 0);
  EXPECT_EQ(MirrorVol[0].fault.remaining, 1u);  // the engine's own copy alone
  EXPECT_EQ(Status().faultCount, 1);
  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdPause), 0);
  ASSERT_EQ(fidMirrorCommand(kPrimary, kMirrorCmdContinue), 0);
  Pump();
  EXPECT_EQ(Status().state, kMirrorActive);
  EXPECT_EQ(folder_.Read("ZUZU/Users/alice/inbox.txt"), "changed since\n");
  EXPECT_EQ(folder_.Read("ZUZU/Users/bob/notes.txt"), std::string(200000, 'b'));
  EXPECT_EQ(folder_.Read("ZUZU/top.dat"), "");
  EXPECT_FALSE(folder_.Exists("ZUZU/moved"));
  EXPECT_FALSE(folder_.Exists("ZUZU/made"));
  EXPECT_FALSE(folder_.Exists("ubox/ZUZU8001x"));
  EXPECT_EQ(folder_.Read("ubox/ZUZU8001/Users/alice/inbox.txt"), "changed since\n");
  EXPECT_EQ(Diff(), "status 0");
}

}  // namespace

namespace {

// The full queue's files lie on the mirror volume too: only the treewalk's sync records inside
// the mirror post office are taken from them.
TEST_F(FidMirrorTest, FullQueueFileGivesOnlyTheTreewalksRecords) {
  const int16_t u = Start();
  ASSERT_EQ(MakePermanentID(u, 1), 0);
  auto record = [](int32_t op, const std::string& path, const std::string& name = "") {
    MCHANGE r;
    r.op = op;
    r.folder = 0xD001;
    r.name[0] = uint8_t(name.size());
    std::memcpy(r.name + 1, name.data(), name.size());
    std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
    std::string bytes(768, '\0');
    EXPECT_EQ(MirrorRecordEncode(r, reinterpret_cast<uint8_t*>(bytes.data())), 0);
    return bytes.substr(0, 336);
  };
  std::filesystem::create_directories(folder_.File("ubox/ZUZU8001.QUE"));
  folder_.Write("ubox/ZUZU8001.QUE/QUE-8001.000",
                record(kOpSync, "U:\\ZUZU8001") + record(kOpDelete, "T:\\ZUZU\\Users") +
                    record(kOpSync, "T:\\ZUZU\\Users", "Users") +
                    record(kOpSync, "U:\\ZUZU8001\\..\\ZUZU8001.QUE") +
                    record(kOpCopy, "U:\\ZUZU8001\\a", "a") +
                    record(kOpSync, "U:\\ZUZU8001\\Users\\a", "../a") +
                    record(kOpSync, "U:\\ZUZU8001\\Users\\a", "a"));
  tMirrorQueue queue;
  MirrorQueueInitQ(&queue, 1, kPrimary, u);
  queue.fillState = 2;
  queue.remaining = 7;
  std::vector<std::string> taken;
  MCHANGE r;
  int32_t got = 1;
  while (got) {
    ASSERT_EQ(MirrorQueueGet(&queue, &r, &got), 0);
    if (got) taken.push_back(r.path);
    ASSERT_LT(taken.size(), 10u);
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"U:\\ZUZU8001", "U:\\ZUZU8001\\Users\\a"}));
  EXPECT_EQ(queue.remaining, 0u);
  MirrorQueueRelease(&queue);
}

}  // namespace
