// The registry's files under kills and failed writes, and its limits: the master file rewritten
// whole, a save that fails keeping its mark, a stale ".OLD" copy left beside a volume that moved
// away, a folder file ending in a torn record, folder names too long for the registry, and the
// top of the folder-id range.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "zqfile/fid/cfidfile.h"
#include "zqfile/fid/fidvolumes.h"
#include "zqfile/file/zqfile_testing.h"
#include "fidtask.h"
#include "killsteps.h"

namespace {

using fidtask::Facts;
using fidtask::Fid;
using fidtask::gFacts;
using fidtest::P255;

class FidRepairsTest : public fidtask::FidTaskTest {
 protected:
  void SetUp() override {
    FidTaskTest::SetUp();
    DrivesTU();
  }
  void TearDown() override {
    NoFaults();
    FidTaskTest::TearDown();
  }

  // The primary volume and three volumes of drives that are not there (Y:), in that order.
  void WriteFourVolumes() {
    fidtest::Py({"write-master", PO("MASTER.FID"), "8004",
                 "8001:13:" + fidtest::Hex(fidtest::kRef, 8) + ":0:0:label:[T:\\]",
                 "8002:18:00000002:0:0:Y2:[Y:\\two]", "8003:18:00000003:0:0:Y3:[Y:\\three]",
                 "8004:18:00000004:0:0:Y4:[Y:\\four]"});
    WriteVolume({"D001:0:20:ZUZU", "D002:0:0:Users"}, "2", "0", "D002");
  }

  // The volume ids the registry knows, in list order.
  static std::vector<int> Volumes() {
    std::vector<int> ids;
    for (tVolInfo* v = fiddata.volumes; v != nullptr; v = v->next) ids.push_back(uint16_t(v->vid));
    return ids;
  }
};

// Removing a volume from the middle of the list, killed at each step of the master file's save:
// the next start finds the old list or the new one, never a volume twice.
TEST_F(FidRepairsTest, MasterSaveKilledAtEachStepKeepsTheOldOrTheNewList) {
  const std::vector<int> before{0x8001, 0x8002, 0x8003, 0x8004};
  const std::vector<int> after{0x8001, 0x8002, 0x8004};
  int steps = 0;
  killsteps::KillAtEachWriteStep(
      [&] {
        fidForgetForTests();
        WriteFourVolumes();
      },
      [] {
        if (fidInit(1) != 0) return 4;
        gFidSaveWriteHook = killsteps::KillAtLimit;
        return int(PurgePermanentID(int16_t(0x8003)));
      },
      [&](bool finished) {
        ++steps;
        ASSERT_EQ(fidInit(1), 0);
        const std::vector<int> found = Volumes();
        EXPECT_TRUE(found == before || (found == after)) << found.size();
        if (finished) {
          EXPECT_EQ(found, after);
        }
        EXPECT_FALSE(folder_.Exists("ZUZU/MASTER.FID.$RZ"));
        fidForgetForTests();
      });
  EXPECT_GT(steps, 1);
}

// A master-file save that fails at any of its writes keeps the file as it was and the change
// marked, so the next flush writes it.
TEST_F(FidRepairsTest, FailedMasterSaveKeepsItsMark) {
  for (int every = 1; every <= 5; ++every) {
    SCOPED_TRACE(every);
    fidForgetForTests();
    WriteFourVolumes();
    ASSERT_EQ(fidInit(1), 0);
    const std::string master = folder_.File("ZUZU/MASTER.FID");
    gZQFaultPathForTests = master.c_str();
    gZQFaultKindForTests = 2;
    gZQFaultSeenForTests = 0;
    gZQFaultEveryForTests = every;
    const int32_t purged = PurgePermanentID(int16_t(0x8003));
    gZQFaultEveryForTests = 0;
    if (purged != 0) {
      // The file was left as it was: every volume is still in it.
      EXPECT_EQ(fidtest::Py({"read-master", PO("MASTER.FID")}).size(), 5u);
      EXPECT_TRUE(fiddata.masterChanged);
    }
    EXPECT_EQ(fidFlush(), 0);
    fidForgetForTests();
    ASSERT_EQ(fidInit(1), 0);
    EXPECT_EQ(Volumes(), (std::vector<int>{0x8001, 0x8002, 0x8004}));
  }
}

// A stale ".OLD" copy of a limited-use volume's folder file, left in the post office by an earlier
// rewrite, is not taken for the volume after it was made full-use on its own drive.
TEST_F(FidRepairsTest, StaleOldCopyIsNotTakenAfterTheVolumeMoved) {
  WriteMaster();
  WriteVolume({"D001:0:20:ZUZU"}, "1", "0", "D001");
  ASSERT_EQ(fidInit(1), 0);
  int16_t u = 0;
  {
    Fid f;
    ASSERT_EQ(f->IByPath("U:\\"), 0);
    ASSERT_EQ(f->GetFID(&u, nullptr, nullptr), 0);
  }
  ASSERT_EQ(MakePermanentID(u, 0), 0);
  ASSERT_TRUE(folder_.Exists("ZUZU/VOL-" + fidtest::Hex(uint16_t(u), 4) + ".FID"));
  // What a rewrite of the limited-use file leaves behind it.
  std::filesystem::copy_file(PO("VOL-" + fidtest::Hex(uint16_t(u), 4) + ".FID"),
                             PO("VOL-" + fidtest::Hex(uint16_t(u), 4) + ".OLD"));
  ASSERT_EQ(MakePermanentID(u, 1), 0);
  tDirInfo* fresh = nullptr;
  ASSERT_EQ(fidGetChild(&fresh, FindVolByID(u)->root, "fresh"), 0);
  const int32_t freshID = fresh->id;
  ASSERT_EQ(fidFlush(), 0);
  fidForgetForTests();

  ASSERT_EQ(fidInit(1), 0);
  tVolInfo* vol = FindVolByID(u);
  ASSERT_NE(vol, nullptr);
  EXPECT_TRUE(vol->state & kVolFullUse);
  EXPECT_TRUE(vol->state & kVolMounted);
  EXPECT_NE(FindByID(u, freshID), nullptr);
  EXPECT_FALSE(folder_.Exists("ZUZU/VOL-" + fidtest::Hex(uint16_t(u), 4) + ".FID"));
  EXPECT_FALSE(PrintedStarting("Recovered "));
}

// A rewrite cut between its two renames is still recovered from its ".OLD" copy.
TEST_F(FidRepairsTest, InterruptedRewriteIsRecoveredFromItsOldCopy) {
  WriteStandard();
  std::filesystem::rename(PO("VOLUME.FID"), PO("VOLUME.OLD"));
  std::filesystem::copy_file(PO("VOLUME.OLD"), PO("VOLUME.NEW"));
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_TRUE(PrintedStarting("Recovered "));
  EXPECT_NE(Node(0xD004), nullptr);
}

// A folder file ending in a torn record takes a new folder where the next start reads it back.
TEST_F(FidRepairsTest, NewFolderAfterATornRecordIsReadBack) {
  WriteStandard();
  folder_.Write("ZUZU/VOLUME.FID", folder_.Read("ZUZU/VOLUME.FID") + std::string(10, 'x'));
  ASSERT_EQ(fidInit(0), 0);
  tDirInfo* carol = nullptr;
  ASSERT_EQ(fidGetChild(&carol, Node(0xD002), "carol"), 0);
  const int32_t id = carol->id;
  fidForgetForTests();
  ASSERT_EQ(fidInit(0), 0);
  ASSERT_NE(Node(id), nullptr);
  EXPECT_STREQ(Node(id)->name, "carol");
  EXPECT_EQ(Node(id)->parent, Node(0xD002));
  EXPECT_NE(Node(0xD004), nullptr);
}

// A folder renamed to a name the registry cannot hold is refused before the disk changes.
TEST_F(FidRepairsTest, FolderNameTooLongForTheRegistryRenamesNothing) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  std::filesystem::create_directories(folder_.File("Users/alice"));
  for (size_t length : {32u, 40u, 63u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    Fid alice;
    ASSERT_EQ(alice->IByFID(kFidPrimaryVolume, 0xD003, nullptr), 0);
    EXPECT_EQ(alice->Rename(P255(name)), fsErrOverflow);
    EXPECT_TRUE(folder_.Exists("Users/alice"));
    EXPECT_FALSE(folder_.Exists("Users/" + name));
    EXPECT_STREQ(Node(0xD003)->name, "alice");
  }
  Fid alice;
  ASSERT_EQ(alice->IByFID(kFidPrimaryVolume, 0xD003, nullptr), 0);
  ASSERT_EQ(alice->Rename(P255(std::string(31, 'n'))), 0);
  EXPECT_TRUE(folder_.Exists("Users/" + std::string(31, 'n')));
}

// Folder ids near the top of the range: handed out up to 0xFFFFFEFF, then 4121; never 0, the
// post-office alias or a wrap through the signed limit.
TEST_F(FidRepairsTest, FolderIdsEndAtTheTopOfTheRange) {
  struct Row {
    const char* stored;  // the last folder id in the folder file
    std::vector<int64_t> next;  // what the next allocations answer (-1: 4121)
  };
  const std::vector<Row> rows = {
      {"7FFFFEFE", {0x7FFFFFFF, 0x80000000, 0x80000001}},
      {"7FFFFEFF", {0x80000000, 0x80000001}},
      {"FFFFFDFE", {0xFFFFFEFF, -1, -1}},
      {"FFFFFDFF", {-1}},
      {"FFFFFE00", {-1}},
      {"FFFFFF00", {-1, -1}},
      {"FFFFFFFF", {-1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    fidForgetForTests();
    WriteMaster();
    WriteVolume({"D001:0:20:ZUZU", "D002:0:0:Users"}, "2", "1", row.stored);
    ASSERT_EQ(fidInit(0), 0);
    for (int64_t expected : row.next) {
      int32_t id = 0;
      const int32_t error = AllocDID(kFidPrimaryVolume, &id);
      if (expected < 0) {
        EXPECT_EQ(error, fsErrLimit);
        EXPECT_EQ(id, 0);
      } else {
        EXPECT_EQ(error, 0);
        EXPECT_EQ(uint32_t(id), uint32_t(expected));
      }
    }
    // A new folder when the range is spent is refused, not given a reserved id.
    tDirInfo* node = nullptr;
    const int32_t added = fidGetChild(&node, Node(0xD002), "more");
    if (added == 0) {
      EXPECT_NE(node->id, 0);
      EXPECT_NE(node->id, kFidPostOffice);
      EXPECT_NE(node->id, kFidRoot);
    } else {
      EXPECT_EQ(added, fsErrLimit);
    }
  }
}

// A negative folder id is a legal record (the records sort by signed id, so it comes first) and
// never the highest id: the volume takes the header's last id plus 256, and a new folder gets the
// next one, its record appended at the end of the file. Ids above the header's still count, also
// as unsigned numbers once the volume's ids have run past the signed limit.
TEST_F(FidRepairsTest, NegativeFolderIdLeavesTheRangeOpen) {
  struct Row {
    const char* flags;   // the header's flags: 1 sorted, 0 rewritten at load
    const char* last;    // the header's last folder id
    const char* extra;   // the third record's folder id
    uint32_t lastAfterLoad;
  };
  const std::vector<Row> rows = {
      {"1", "D010", "FFFFFFF0", 0xD110},     {"0", "D010", "FFFFFFF0", 0xD110},
      {"1", "D010", "80000000", 0xD110},     {"1", "D010", "D500", 0xD600},
      {"1", "80000010", "80000200", 0x80000300}, {"1", "80000010", "FFFFFFF0", 0xFFFFFEFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.flags) + " " + row.last + " " + row.extra);
    fidForgetForTests();
    std::filesystem::remove(PO("VOLUME.OLD"));
    WriteMaster();
    WriteVolume({"D001:0:20:ZUZU", "D002:0:0:Users", std::string(row.extra) + ":D002:0:odd"}, "3",
                row.flags, row.last);
    ASSERT_EQ(fidInit(0), 0);
    const int32_t odd = int32_t(std::stoul(row.extra, nullptr, 16));
    ASSERT_NE(Node(odd), nullptr);
    EXPECT_EQ(uint32_t(Primary()->lastDID), row.lastAfterLoad);
    tDirInfo* fresh = nullptr;
    const int32_t added = fidGetChild(&fresh, Node(0xD002), "fresh");
    if (row.lastAfterLoad == uint32_t(kFidLastFolderID)) {
      EXPECT_EQ(added, fsErrLimit);
      continue;
    }
    ASSERT_EQ(added, 0);
    const uint32_t freshID = row.lastAfterLoad + 1;
    EXPECT_EQ(uint32_t(fresh->id), freshID);
    ASSERT_EQ(fidFlush(), 0);
    const std::vector<std::string> lines = ReadVolume();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "VHd2 hsize=32 rsize=64 vid=8001 flags=1 ref=12345678 last=" +
                            fidtest::Hex(freshID, 8) + " count=4");
    EXPECT_EQ(lines[4], "VDir @224 id=" + fidtest::Hex(freshID, 8) +
                            " parent=0000D002 flags=0 name='fresh'");
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
    ASSERT_NE(Node(int32_t(freshID)), nullptr);
    EXPECT_STREQ(Node(int32_t(freshID))->name, "fresh");
    EXPECT_STREQ(Node(odd)->name, "odd");
  }
}

}  // namespace
