// The audit of subscriber lists: entries of containers that are gone, of keys that name no
// directory entry, and beyond their container's links are dropped; entries with key 0 (an
// unknown subscriber) stay; misaligned entries are found again; a sound list is not touched; and
// a repair killed at each write step leaves the old list or the repaired one.
#include "poadmin/backlink/backlinkaudit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "store/audit/auditreport.h"
#include "store/foldersnapshot.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"
#include "backlinktest.h"

namespace {

using filetest::gPrinted;

class BackLinkAuditTest : public backlinktest::BackLinkTest {
 protected:
  void SetUp() override {
    BackLinkTest::SetUp();
    AuditRunning = 1;
  }
  void TearDown() override {
    AuditRunning = 0;
    base_.Drop();
    BackLinkTest::TearDown();
  }
  // A linked-container item in the desk that refers to the conference.
  void AddLinkItem(const tOLink& desk) {
    tOLink link = desk;
    tOCB* ocb = nullptr;
    ASSERT_EQ(ObjOpen(&link, &ocb, fsReadWrite, 0, 0), 0);
    tItemRec item;
    item.SetObjType(kObjConf);
    item.SetLink(conf_.link);
    item.SetName(PStr("Talk").b);
    item.SetFlags(kItemLinked);
    int32_t index = -1;
    EXPECT_EQ(DefaultAddItem(ocb, &item, &index, 0), 0);
    ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }
  // Appends an entry as it stands, whatever the list holds.
  void Append(const tOLink& desk, int32_t key) {
    tOCB* ocb = OpenFile();
    if (ocb == nullptr) {
      // The first entry makes the file.
      ASSERT_EQ(UpdateBackLink(conf_, desk, nullptr, key, 0, -1, 1, 0), 0);
      return;
    }
    ASSERT_NE(WaitLockExclusive(ocb->ofr, 1), 0);
    tBackLink entry;
    entry.dirID = desk.link.dirID;
    entry.volume = desk.link.volume;
    entry.key = key;
    int32_t index = 1 << 20;
    EXPECT_EQ(BackLinkMunger(ocb->ofr, &index, &entry, kMungeInsert), 0);
    WaitUnlockExclusive(ocb->ofr);
    ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }
  static int Count(const std::string& text) {
    int n = 0;
    for (const auto* lines : {&gPrinted, &filetest::gReports})
      for (const std::string& l : *lines) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  void Audit() { AuditBackLink(conf_.link.volume, conf_.link.dirID); }
  foldersnapshot::Snapshot base_;
};

TEST_F(BackLinkAuditTest, EntriesBeyondTheirContainersLinksAreCutAndKeyZeroStays) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B");
  AddLinkItem(a);
  AddLinkItem(a);
  AddLinkItem(b);
  for (int i = 0; i < 3; ++i) Append(a, 0);
  Append(b, 0);
  ASSERT_EQ(Reader()["count"], "4");
  Audit();
  std::map<std::string, std::string> read = Reader();
  ASSERT_EQ(read["count"], "3") << read["error"];
  EXPECT_EQ(read["entry.0"], Entry(a, 0));
  EXPECT_EQ(read["entry.1"], Entry(a, 0));
  EXPECT_EQ(read["entry.2"], Entry(b, 0));
  EXPECT_EQ(FileBytes().size(), 64u + 3 * 12);
  EXPECT_EQ(Count("Audit repair: Corrected subscriber list's entries and header."), 1);
}

TEST_F(BackLinkAuditTest, SoundListIsLeftUntouched) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B");
  AddLinkItem(a);
  AddLinkItem(b);
  Append(a, 0);
  Append(b, 0);
  const std::vector<uint8_t> before = FileBytes();
  Audit();
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(Count("subscriber list"), 0);
}

TEST_F(BackLinkAuditTest, GoneContainersUnknownKeysAndMisalignedEntries) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B");
  AddLinkItem(a);
  AddLinkItem(b);
  Append(a, 0);
  Append(b, 0);
  // Bytes as a damaged list may hold them: junk between the entries, an entry of a folder that
  // does not exist and one whose key names no directory entry, and a count that is wrong.
  std::vector<uint8_t> bytes = FileBytes();
  const std::vector<uint8_t> entryB(bytes.begin() + 76, bytes.begin() + 88);
  bytes.resize(76);
  bytes.insert(bytes.end(), {0xFF, 0xFE, 0xFD});
  uint8_t gone[12] = {0};
  tBackLink missing;
  missing.dirID = 0xEEEE;
  missing.volume = a.link.volume;
  EncodeBackLink(missing, gone);
  bytes.insert(bytes.end(), gone, gone + 12);
  tBackLink keyed;
  keyed.dirID = a.link.dirID;
  keyed.volume = a.link.volume;
  keyed.key = 777;
  EncodeBackLink(keyed, gone);
  bytes.insert(bytes.end(), gone, gone + 12);
  bytes.insert(bytes.end(), entryB.begin(), entryB.end());
  ZQPutLE32(bytes.data(), 9);
  const std::string path = FilePath();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  Audit();
  std::map<std::string, std::string> read = Reader();
  ASSERT_EQ(read["count"], "2") << read["error"];
  EXPECT_EQ(read["entry.0"], Entry(a, 0));
  EXPECT_EQ(read["entry.1"], Entry(b, 0));
}

TEST_F(BackLinkAuditTest, NoListIsNoFinding) {
  Audit();
  EXPECT_EQ(Count("subscriber list"), 0);
}

TEST_F(BackLinkAuditTest, RebuildNeverReadsPastTheBytes) {
  // Whatever the bytes, the rebuild stays inside them and keeps at most what fits.
  std::vector<uint8_t> bytes(64 + 12 * 3 + 5, 0x41);
  const int32_t kept = RebuildBackLinks(
      bytes.data(), int32_t(bytes.size()), [](const tBackLink&, void*) { return true; },
      [](const tBackLink&, void*) { return int32_t(0); }, nullptr);
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(RebuildBackLinks(bytes.data(), 10, [](const tBackLink&, void*) { return true; },
                             [](const tBackLink&, void*) { return int32_t(0); }, nullptr),
            0);
}

TEST_F(BackLinkAuditTest, RepairKilledAtEachWriteStepLeavesTheOldListOrTheRepairedOne) {
  const tOLink a = MakeDesk("A");
  AddLinkItem(a);
  for (int i = 0; i < 3; ++i) Append(a, 0);
  FlushVolumes();
  base_.Take(folder_.path());
  const std::vector<uint8_t> before = FileBytes();
  Audit();
  const std::vector<uint8_t> after = FileBytes();
  ASSERT_EQ(after.size(), 64u + 12);
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] {
        fidForgetForTests();
        base_.PutBack();
        ASSERT_EQ(fidInit(0), 0);
      },
      [&] {
        Audit();
        FlushVolumes();
        return 0;
      },
      [&](bool finished) {
        ++runs;
        fidForgetForTests();
        ASSERT_EQ(fidInit(0), 0);
        tOCB* file = OpenFile();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(CloseObj(file, kCloseListNone), 0);
        const std::vector<uint8_t> now = FileBytes();
        if (finished) EXPECT_EQ(now, after);
        else EXPECT_TRUE(now == before || now == after) << "a mixture of " << now.size();
        EXPECT_FALSE(foldersnapshot::JournalLeft(folder_.path()));
      },
      100);
  EXPECT_GT(runs, 2);
}

}  // namespace
