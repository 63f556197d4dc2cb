#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "zqfile/fid/fidutil.h"
#include "fidtest.h"

using fidtest::FidTest;
using fidtest::P255;

namespace {

int32_t gKillAtStep = 0;

void KillAtStep(int32_t step) {
  if (step == gKillAtStep) raise(SIGKILL);
}

std::vector<tDirInfo*> Queue(tVolInfo* vol) {
  std::vector<tDirInfo*> nodes;
  for (tDirInfo* n = vol->changedHead; n != nullptr && nodes.size() < 100; n = n->nextChanged) {
    nodes.push_back(n);
  }
  return nodes;
}

}  // namespace

// A start that dies at any point of the rewrite, the renames included, leaves a folder file from
// which the next start reads every folder: on disk the old file or its rewrite has the name, or
// (between the renames) the old file is "VOLUME.OLD" beside its rewrite "VOLUME.NEW". A rewrite
// that ends keeps the previous file as "VOLUME.OLD"; the copy an earlier rewrite left there is
// never taken back for the file, wherever the next rewrite dies.
TEST_F(FidTest, PreprocessingKilledAtEachStepLosesNoFolder) {
  // The file an earlier rewrite started from (its folders without carol), and the file now.
  const auto writeEarlier = [&] { WriteStandard(); };
  const auto writeNow = [&] {
    WriteVolume({"D001:0:20:ZUZU", "D002:0:0:Users", "D006:D002:0:carol", "D004:D002:0:bob",
                 "D003:D002:0:alice", "D005:D002:1:old", "null"},
                "5", "0", "D006");
  };
  std::string rewritten;  // the rewrite of the file now, from the run that was not killed
  for (int32_t step = 0; step <= 4; ++step) {  // 0: the rewrite runs to its end
    SCOPED_TRACE(step);
    fidForgetForTests();
    std::filesystem::remove(PO("VOLUME.OLD"));
    std::filesystem::remove(PO("VOLUME.NEW"));
    writeEarlier();
    const std::string earlier = folder_.Read("ZUZU/VOLUME.FID");
    ASSERT_EQ(fidInit(0), 0);  // the earlier rewrite, to its end
    fidForgetForTests();
    EXPECT_EQ(folder_.Read("ZUZU/VOLUME.OLD"), earlier);
    EXPECT_FALSE(folder_.Exists("ZUZU/VOLUME.NEW"));
    writeNow();
    const std::string now = folder_.Read("ZUZU/VOLUME.FID");

    gKillAtStep = step;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gFidPreprocessStepHook = &KillAtStep;
      _exit(fidInit(0) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (step == 0) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      rewritten = folder_.Read("ZUZU/VOLUME.FID");
      EXPECT_NE(rewritten, now);
      EXPECT_EQ(folder_.Read("ZUZU/VOLUME.OLD"), now);
      EXPECT_FALSE(folder_.Exists("ZUZU/VOLUME.NEW"));
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      ASSERT_EQ(folder_.Exists("ZUZU/VOLUME.FID"), step != 3);
      if (step == 3) {
        EXPECT_EQ(folder_.Read("ZUZU/VOLUME.OLD"), now);
        EXPECT_EQ(folder_.Read("ZUZU/VOLUME.NEW"), rewritten);
      } else {
        const std::string named = folder_.Read("ZUZU/VOLUME.FID");
        EXPECT_TRUE(named == now || named == rewritten);
      }
    }

    filetest::gPrinted.clear();
    ASSERT_EQ(fidInit(0), 0);
    EXPECT_EQ(PrintedStarting("Recovered "), step == 3);
    const char* names[] = {"ZUZU", "Users", "alice", "bob", nullptr, "carol"};
    for (int32_t id : {0xD001, 0xD002, 0xD003, 0xD004, 0xD006}) {
      ASSERT_NE(Node(id), nullptr) << std::hex << id;
      EXPECT_STREQ(Node(id)->name, names[id - 0xD001]);
      if (id >= 0xD003) {
        EXPECT_EQ(Node(id)->parent, Node(0xD002));
      }
    }
    fidForgetForTests();
    EXPECT_EQ(folder_.Read("ZUZU/VOLUME.FID"), rewritten);
    EXPECT_FALSE(folder_.Exists("ZUZU/VOLUME.NEW"));
  }
}

// A record whose stored offset is off the record grid is written at the end of the file, never
// rounded onto the slot of another folder.
TEST_F(FidTest, SaveAppendsARecordWithABadOffset) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  tDirInfo* bob = Node(0xD004);
  ASSERT_EQ(bob->offset, 224);
  bob->offset = 100;  // rounding would give 160, alice's record
  MarkDir(bob, 0);
  EXPECT_TRUE(Printed("*** ERROR: Invalid file offset for FID record: 100"));
  EXPECT_TRUE(Printed("           Updating to offset 288 for [8001:0000D004,\"bob\"]"));
  EXPECT_EQ(bob->offset, 288);
  const std::vector<std::string> lines = ReadVolume();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "VDir @160 id=0000D003 parent=0000D002 flags=0 name='alice'");
  EXPECT_EQ(lines[5], "VDir @288 id=0000D004 parent=0000D002 flags=0 name='bob'");

  // The next start takes the later of bob's two records.
  fidForgetForTests();
  ASSERT_EQ(fidInit(0), 0);
  ASSERT_NE(Node(0xD004), nullptr);
  EXPECT_EQ(Node(0xD004)->offset, 288);
  EXPECT_STREQ(Node(0xD003)->name, "alice");
}

// A node that cannot be saved (a name too long for a record) is reported and stays queued; the
// nodes behind it are written, and a node marked again is never queued twice.
TEST_F(FidTest, UnsavableNodeIsSkippedAndQueuedOnce) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  tVolInfo* vol = Primary();
  tDirInfo* alice = Node(0xD003);
  tDirInfo* bob = Node(0xD004);
  const std::string longName(40, 'n');

  ASSERT_EQ(fidStartOp(), 1);
  fidRenameQuick(alice, longName.c_str());
  fidRenameQuick(bob, "robert");
  EXPECT_EQ(fidEndOp(), fsErrOverflow);
  EXPECT_TRUE(Printed(longName + ": Multi-chunk filename not supported yet - limited to 31 characters"));
  EXPECT_EQ(ReadVolume()[4], "VDir @224 id=0000D004 parent=0000D002 flags=0 name='robert'");
  EXPECT_EQ(Queue(vol), std::vector<tDirInfo*>{alice});

  // Marked again and again: each node in the queue once.
  fidStartOp();
  MarkDir(alice, 0);
  fidRenameQuick(bob, "bobby");
  MarkDir(bob, 0);
  EXPECT_EQ(Queue(vol), (std::vector<tDirInfo*>{alice, bob}));
  EXPECT_EQ(fidEndOp(), fsErrOverflow);
  EXPECT_EQ(ReadVolume()[4], "VDir @224 id=0000D004 parent=0000D002 flags=0 name='bobby'");
  EXPECT_EQ(Queue(vol), std::vector<tDirInfo*>{alice});

  // A valid name empties the queue.
  ASSERT_EQ(fidRename(alice, P255("al")), 0);
  EXPECT_TRUE(Queue(vol).empty());
  EXPECT_EQ(ReadVolume()[3], "VDir @160 id=0000D003 parent=0000D002 flags=0 name='al'");
}

// Names are copied bounded by their field, whatever their length.
TEST_F(FidTest, RenamesStayInsideTheNameField) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  tDirInfo* alice = Node(0xD003);
  const std::string huge(300, 'x');
  fidStartOp();
  fidRenameQuick(alice, huge.c_str());
  fidCancelOp();
  EXPECT_EQ(std::strlen(alice->name), size_t(kFidNodeNameField - 1));
  EXPECT_EQ(fidRename(alice, P255(std::string(32, 'y'))), fsErrOverflow);
  EXPECT_EQ(fidMove(alice, Node(0xD001), P255(std::string(32, 'y'))), fsErrOverflow);
  tDirInfo* made = nullptr;
  EXPECT_EQ(fidGetChild(&made, Node(0xD002), P255(std::string(64, 'z'))), fsErrOverflow);
  EXPECT_EQ(fidGetChild(&made, Node(0xD002), P255(std::string(32, 'z'))), fsErrOverflow);
  EXPECT_EQ(made, nullptr);
}

// No folder is ever written with a parent that is gone: adding or moving under a deleted folder
// is refused, and an orphan in an older file is reported and left out, the rest of the volume
// staying usable.
TEST_F(FidTest, NoRecordIsLeftWithoutItsParent) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  tDirInfo* users = Node(0xD002);
  tDirInfo* po = Node(0xD001);
  fidStartOp();
  ASSERT_EQ(_DelFID(users), 0);
  tDirInfo* made = nullptr;
  EXPECT_EQ(AddDir("late", users, &made), fsErrNotFound);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(_MoveFIDUnder(po, users, nullptr), fsErrNotFound);
  EXPECT_EQ(ReportsStarting("FID Error: cannot add folder \"late\" under removed folder"), 1);
  EXPECT_EQ(ReportsStarting("FID Error: cannot move folder \"ZUZU\" under removed folder"), 1);
  ASSERT_EQ(fidEndOp(), 0);
  EXPECT_EQ(Node(0xD002), nullptr);
  EXPECT_EQ(Node(0xD003), nullptr);
  const std::vector<std::string> lines = ReadVolume();
  EXPECT_EQ(lines[2], "VDir @96 id=0000D002 parent=0000D000 flags=1 name='Users'");
  EXPECT_EQ(lines[3], "VDir @160 id=0000D003 parent=0000D002 flags=1 name='alice'");
}

TEST_F(FidTest, OrphanInAnOlderFileIsReportedAndLeftOut) {
  WriteMaster();
  WriteVolume({"D001:0:20:ZUZU", "D002:0:0:Users", "D003:D002:0:alice", "D007:D099:0:lost",
               "D008:D007:0:under"},
              "5", "1", "D008");
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_EQ(ReportsStarting("FID Error: folder [8001:0000D007] \"lost\" has no parent"), 1);
  EXPECT_EQ(Node(0xD007), nullptr);
  EXPECT_EQ(Node(0xD008), nullptr);
  ASSERT_NE(Node(0xD003), nullptr);
  tDirInfo* made = nullptr;
  ASSERT_EQ(fidGetChild(&made, Node(0xD003), "new"), 0);
  // The orphans' records stay as they were; the header still counts them.
  const std::vector<std::string> lines = ReadVolume();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "VHd2 hsize=32 rsize=64 vid=8001 flags=1 ref=12345678 last=0000D109 count=6");
  EXPECT_EQ(lines[4], "VDir @224 id=0000D007 parent=0000D099 flags=0 name='lost'");
  EXPECT_EQ(lines[6], "VDir @352 id=0000D109 parent=0000D003 flags=0 name='new'");
}

// A header whose count disagrees with the records is repaired; an older header is converted and
// written back in the current form.
TEST_F(FidTest, HeaderCountAndOldHeaderAreRepaired) {
  WriteMaster();
  WriteVolume({"D001:0:20:ZUZU", "D002:0:0:Users"}, "A", "0", "D002", "VHdr");
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_TRUE(PrintedStarting("*** Error: invalid volume file: "));
  EXPECT_TRUE(Printed("*** Mismatch in header count (10)."));
  EXPECT_TRUE(Printed("*** Auto-repairing file header to match actual count of 2."));
  EXPECT_EQ(ReadVolume()[0],
            "VHd2 hsize=32 rsize=64 vid=8001 flags=1 ref=12345678 last=0000D102 count=2");
}

// A top-level folder named like the post office becomes it when no record says so, and its
// record is rewritten with the mark; null records are repaired.
TEST_F(FidTest, PostOfficeFolderIsFoundByName) {
  WriteMaster();
  WriteVolume({"D002:0:0:Users", "D001:0:0:zuzu", "null"}, "2", "1", "D002");
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_EQ(Node(kFidPostOffice), Node(0xD001));
  EXPECT_TRUE(PrintedStarting("Null records found (1) and repaired: "));
  const std::vector<std::string> lines = ReadVolume();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "VDir @96 id=0000D001 parent=0000D000 flags=20 name='ZUZU'");
}

// Files the loader refuses.
TEST_F(FidTest, DamagedFolderFileMakesTheVolumeUnusable) {
  WriteMaster();
  WriteVolume({"D001:0:20:ZUZU"}, "1", "1", "D001");
  std::string bytes = folder_.Read("ZUZU/VOLUME.FID");
  bytes.replace(32, 4, "XDir");
  folder_.Write("ZUZU/VOLUME.FID", bytes);
  EXPECT_EQ(fidInit(0), fsErrBadData);
  EXPECT_TRUE(PrintedStarting("ERROR: Could not read volume file: "));
}

namespace {

int32_t gWritesLeft = 0;

void KillAfterWrites() {
  if (--gWritesLeft < 0) raise(SIGKILL);
}

}  // namespace

// A save killed after any of its writes leaves files from which the next start reads every folder
// in its old or its new state.
TEST_F(FidTest, SaveKilledAfterEachWriteLeavesOldOrNewFolders) {
  for (int32_t writes = 0;; ++writes) {
    SCOPED_TRACE(writes);
    WriteStandard();
    ASSERT_EQ(fidInit(0), 0);  // sorted on this start; the changes below are saved in place
    fidForgetForTests();
    gWritesLeft = writes;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (fidInit(0) != 0) _exit(4);
      gFidSaveWriteHook = &KillAfterWrites;
      fidStartOp();
      tDirInfo* carol = nullptr;
      fidGetChild(&carol, Node(0xD002), "carol");
      fidRename(Node(0xD003), P255("alicia"));
      fidMove(Node(0xD004), Node(0xD001), nullptr);
      tDirInfo* users = Node(0xD002);
      tDirInfo* alicia = Node(0xD003);
      fidDelete(&alicia);
      fidRename(users, P255("People"));
      _exit(fidEndOp() == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool finished = WIFEXITED(status);
    if (finished) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    ASSERT_EQ(fidInit(0), 0);
    ASSERT_NE(Node(0xD001), nullptr);
    ASSERT_NE(Node(0xD002), nullptr);
    EXPECT_TRUE(std::string(Node(0xD002)->name) == "Users" || std::string(Node(0xD002)->name) == "People");
    if (tDirInfo* alice = Node(0xD003); alice != nullptr) {
      EXPECT_STREQ(alice->name, "alice");  // the rename and the delete went into one record
      EXPECT_EQ(alice->parent, Node(0xD002));
    }
    ASSERT_NE(Node(0xD004), nullptr);
    EXPECT_TRUE(Node(0xD004)->parent == Node(0xD002) || Node(0xD004)->parent == Node(0xD001));
    if (tDirInfo* carol = Node(0xD106); carol != nullptr) {
      EXPECT_STREQ(carol->name, "carol");
      EXPECT_EQ(carol->parent, Node(0xD002));
    }
    // A folder added now never takes an id that reached the file before the kill.
    const bool carolStored = Node(0xD106) != nullptr;
    tDirInfo* next = nullptr;
    ASSERT_EQ(fidGetChild(&next, Node(0xD002), "next"), 0);
    if (carolStored) {
      EXPECT_GT(next->id, 0xD106);
    }
    if (finished) {
      EXPECT_EQ(Node(0xD003), nullptr);
      ASSERT_NE(Node(0xD106), nullptr);
      break;
    }
    fidForgetForTests();
    ASSERT_LT(writes, 50);
  }
}

// A size off the record grid is not rewritten, and its whole records load; a file of deleted
// records alone is rewritten to a header alone.
TEST_F(FidTest, PreprocessingSkipsOddSizesAndDropsDeletedRecords) {
  WriteStandard();
  folder_.Write("ZUZU/VOLUME.FID", folder_.Read("ZUZU/VOLUME.FID") + std::string(10, 'x'));
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_TRUE(PrintedStarting("Warning: preprocessing skipped (4118: invalid data): "));
  EXPECT_NE(Node(0xD004), nullptr);
  fidForgetForTests();

  WriteMaster();
  WriteVolume({"D001:0:21:ZUZU", "D002:0:1:gone"}, "0", "0", "D002");
  EXPECT_NE(fidInit(0), 0);  // no post-office folder is left for relative mode
  EXPECT_EQ(ReadVolume(),
            std::vector<std::string>{
                "VHd2 hsize=32 rsize=64 vid=8001 flags=1 ref=12345678 last=0000D002 count=0"});
}

TEST_F(FidTest, MarkingWithoutAVolumePrintsATraceback) {
  MarkVol(nullptr, nullptr);
  EXPECT_TRUE(Printed("FIDUTIL: MarkVol called with NULL vol!   Traceback follows:"));
  EXPECT_EQ(filetest::gTracebacks, 1);
}
