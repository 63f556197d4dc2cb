// The container check on a folder of two messages with faults put into its file: a header cut
// short, a run of zeros and a run of garbage between the records, an invalid access-list entry, a
// recycle reference to a missing file, a soft-data width out of range, areas that cannot be
// placed; documents after sub-folders; a container a session holds, inspected read-only; a sound
// container left byte for byte. The independent reader checks every file the check writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "audittest.h"
#include "poadmin/backlink/backlinkaudit.h"
#include "postoffice/server/pohelpers.h"
#include "store/access/aclrec.h"
#include "store/expiry/expiry.h"

namespace {

using audittest::AuditTest;
using audittest::LE16;
using audittest::LE32;
using audittest::Put16;
using audittest::Put32;
using audittest::ReadBytes;
using audittest::WriteBytes;

const std::vector<std::string> kBoth = {"\"Ada\"", "\"Bea\""};

TEST_F(AuditTest, SoundContainerKeepsItsBytesInWholeBlocks) {
  // The file takes whole 16384-byte blocks once, its bytes unchanged; then it is left alone, and
  // the store goes on adding items to it.
  const auto before = ReadBytes(path_);
  ASSERT_NE(before.size() % kAuditBlock, 0u);
  Audit();
  auto after = ReadBytes(path_);
  ASSERT_EQ(after.size(), kAuditBlock);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  Audit();
  EXPECT_EQ(ReadBytes(path_), after);
  EXPECT_EQ(Names(), kBoth);
  EXPECT_EQ(Lines("Audit repair"), 0);
  tOCB* folder = nullptr;
  tOLink link = made_.folder;
  ASSERT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
  ASSERT_EQ(storepo::CreateMessage(folder, "Cid"), 0);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  FlushVolumes();
  EXPECT_EQ(Names(), (std::vector<std::string>{"\"Ada\"", "\"Bea\"", "\"Cid\""}));
}

TEST_F(AuditTest, DamagedRunsBetweenRecordsAreRemovedAndBothRecordsKept) {
  const struct {
    const char* what;
    uint8_t fill;
    const char* text;
  } rows[] = {{"zeros", 0, "Audit repair: Removed block of zero data."},
              {"garbage", 0xA5, "Audit repair: Removed block of invalid data."}};
  const auto sound = ReadBytes(path_);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteBytes(path_, sound);
    filetest::gReports.clear();
    filetest::gPrinted.clear();
    const uint32_t itemsStart = LE32(sound, 2);
    const uint32_t record = 184 + LE32(sound, 678);
    Insert(itemsStart + record, std::vector<uint8_t>(2000, row.fill));
    Audit();
    EXPECT_EQ(Lines(row.text), 1);
    EXPECT_EQ(Names(), kBoth);
    auto fields = Reader();
    EXPECT_EQ(fields["header.docCount"], "2");
    EXPECT_EQ(ReadBytes(path_).size() % kAuditBlock, 0u);
  }
}

TEST_F(AuditTest, ReadOnlyAuditOfARunReportsItsSize) {
  const auto sound = ReadBytes(path_);
  Insert(LE32(sound, 2) + 184 + LE32(sound, 678), std::vector<uint8_t>(2000, 0));
  const auto damaged = ReadBytes(path_);
  // A session holds the folder: the check only reads.
  tOCB* held = nullptr;
  tOLink link = made_.folder;
  ASSERT_EQ(ObjOpen(&link, &held, fsRead, 0, 0), 0);
  Audit(0);
  ASSERT_EQ(CloseObj(held, kCloseListNone), 0);
  EXPECT_EQ(ReadBytes(path_), damaged);
  EXPECT_EQ(Lines("Mailbox already open during gateway audit (skipped)"), 1);
  filetest::gReports.clear();
  filetest::gPrinted.clear();
  // In a full audit's walk the same container is inspected read-only.
  ASSERT_EQ(ObjOpen(&link, &held, fsRead, 0, 0), 0);
  ResetFolderStack();
  (void)DirProc(1, 1, VolIDtoVRef(1), made_.folder.link.dirID, PStr("Trips").b, nullptr, 0);
  (void)DirProc(1, 0, VolIDtoVRef(1), made_.folder.link.dirID, PStr("Trips").b, nullptr, 0);
  CheckFolderStack();
  ASSERT_EQ(CloseObj(held, kCloseListNone), 0);
  EXPECT_EQ(ReadBytes(path_), damaged);
  EXPECT_EQ(Lines("Audit: Block of zero data [2000 bytes, 1 of 2 items]."), 1);
  EXPECT_EQ(Lines("Read-only: "), 0);  // a note: silent inside an audit run
  EXPECT_EQ(Lines("Folder stack inconsistent"), 0);
  EXPECT_EQ(Lines("Audit repair"), 0);
}

TEST_F(AuditTest, TruncatedHeaderBecomesAFreshFolderHeader) {
  auto bytes = ReadBytes(path_);
  Put16(&bytes, 0, 3);
  bytes.resize(500);
  WriteBytes(path_, bytes);
  Audit();
  EXPECT_EQ(Lines("Audit repair: Replaced damaged file with new one."), 1);
  const auto after = ReadBytes(path_);
  EXPECT_EQ(after.size(), 16384u);
  auto fields = Reader();
  EXPECT_EQ(fields.count("error"), 0u) << fields["error"];
  EXPECT_EQ(fields["header.state"], "3");
  EXPECT_EQ(fields["items.count"], "0");
  EXPECT_EQ(LE16(after, 10), 2);
  EXPECT_EQ(LE32(after, 2), 966u);
}

TEST_F(AuditTest, InvalidAccessEntryAndMissingRecycledFileAreDropped) {
  auto bytes = ReadBytes(path_);
  const uint32_t area2 = LE32(bytes, 570);
  // One valid entry of the user 1 (rights 7) and one of client ID 0 (invalid); then a recycle
  // record naming a file that is not there.
  tACLRec good;
  good.cid = 1;
  good.rights = 7;
  tACLRec bad;
  bad.cid = 0;
  bad.rights = 7;
  std::vector<uint8_t> areas(32 + 50, 0);
  EncodeACLRec(good, areas.data());
  EncodeACLRec(bad, areas.data() + 16);
  tDiskLink gone;
  gone.volume = 1;
  gone.dirID = made_.folder.link.dirID;
  SetLinkName(&gone, PStr("GONE.M01").b);
  gone.Encode(areas.data() + 32);
  areas[32 + 38] = 4;
  bytes.insert(bytes.begin() + 966 + area2, areas.begin(), areas.end());
  Put16(&bytes, 20, 2);
  Put16(&bytes, 688, 1);
  Put32(&bytes, 2, LE32(bytes, 2) + uint32_t(areas.size()));
  WriteBytes(path_, bytes);
  ASSERT_EQ(Reader()["acl.count"], "2");
  Audit();
  EXPECT_EQ(Lines("Audit repair: Removed invalid permission entries."), 1);
  EXPECT_EQ(Lines("Audit repair: Removed recycle references to missing files."), 1);
  auto fields = Reader();
  EXPECT_EQ(fields.count("error"), 0u) << fields["error"];
  EXPECT_EQ(fields["acl.count"], "1");
  EXPECT_EQ(fields["acl[0].cid"], "1");
  EXPECT_EQ(fields["recycle.count"], "0");
  EXPECT_EQ(Names(), kBoth);
}

TEST_F(AuditTest, WideSoftDataIsCutAndUnplaceableAreasLeaveTheFileAlone) {
  auto bytes = ReadBytes(path_);
  const auto sound = bytes;
  // Areas that pass the item area: nothing can be placed, nothing is changed.
  Put16(&bytes, 20, 5000);
  WriteBytes(path_, bytes);
  Audit();
  EXPECT_EQ(ReadBytes(path_), bytes);
  EXPECT_EQ(Lines("Audit error: Damaged header."), 1);
  // A width above 328 in a file whose records are 184 + that width: each cut to 328.
  const uint32_t width = LE32(sound, 678);
  const uint32_t itemsStart = LE32(sound, 2);
  std::vector<uint8_t> wide(sound.begin(), sound.begin() + itemsStart);
  for (int i = 0; i < 2; ++i) {
    const auto at = sound.begin() + itemsStart + i * (184 + width);
    wide.insert(wide.end(), at, at + 184 + width);
    wide.resize(wide.size() + (400 - width), 0);
  }
  Put32(&wide, 678, 400);
  WriteBytes(path_, wide);
  Audit();
  EXPECT_EQ(Lines("Audit repair: Adjusted soft data size."), 1);
  EXPECT_EQ(Reader()["header.itemWidth"], "328");
  EXPECT_EQ(Names(), kBoth);
}

TEST_F(AuditTest, DocumentsComeBeforeSubFolders) {
  // The mailbox holds the folder "Trips"; a message made after it sits behind it.
  tOCB* box = nullptr;
  tOLink link = made_.mailbox;
  ASSERT_EQ(ObjOpen(&link, &box, fsReadWrite, 0, 0), 0);
  ASSERT_EQ(storepo::CreateMessage(box, "Cid"), 0);
  const std::string boxPath = Native(box->ofr);
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  FlushVolumes();
  auto before = qvs_test::ReadContainerFile(boxPath);
  ASSERT_EQ(before["item[0].name"], "\"Trips\"");
  AuditSingleContainer(0, made_.mailbox.link.volume, made_.mailbox.link.dirID, 0);
  auto after = qvs_test::ReadContainerFile(boxPath);
  EXPECT_EQ(after.count("error"), 0u);
  EXPECT_EQ(after["item[0].name"], "\"Cid\"");
  EXPECT_EQ(after["item[1].name"], "\"Trips\"");
}

TEST_F(AuditTest, ReportModeAuditsTheBackLinksToo) {
  // A back-link entry of a folder that does not exist is dropped by the report-mode check.
  tBackLink dead{};
  dead.dirID = 0xEEEE;
  dead.volume = 1;
  ASSERT_EQ(storepo::WriteBackLinks(made_.folder.link.dirID, {dead}), 0);
  Audit(kAuditReportMode);
  const std::string backLinks =
      path_.substr(0, path_.size() - std::string("KRInfo").size()) + "BackLink";
  const auto bytes = ReadBytes(backLinks);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(LE32(bytes, 0), 0u);
  EXPECT_EQ(Lines("Attributes: Type 2,0   Rules 0,0   Files 2   Folders 0"), 0);  // silent notes
}

TEST_F(AuditTest, QuestionableExpiryAndAHeaderCountingTooMuch) {
  auto bytes = ReadBytes(path_);
  Put32(&bytes, 534, 90000);
  Put16(&bytes, 14, 5);  // five documents where the file holds two
  WriteBytes(path_, bytes);
  Audit();
  EXPECT_EQ(Lines("Audit: Questionable expiry (1.3600 days) ignored."), 1);
  EXPECT_EQ(Lines("Audit: Header indicates more data than on disk."), 1);
  auto fields = Reader();
  EXPECT_EQ(fields.count("error"), 0u) << fields["error"];
  EXPECT_EQ(fields["header.expiryPeriod"], "90000");
  EXPECT_EQ(fields["header.docCount"], "2");
  EXPECT_EQ(Names(), kBoth);
}

TEST_F(AuditTest, EmptyFoldersGoWhenTheWalkLeavesThem) {
  // A folder with nothing in it is deleted on leaving (2); one holding a sub-folder stays.
  int32_t outer = made_.folder.link.dirID;
  ASSERT_EQ(GetDirID(1, &outer, PStr("Outer").b, 1), 0);
  int32_t inner = outer;
  ASSERT_EQ(GetDirID(1, &inner, PStr("Inner").b, 1), 0);
  ResetFolderStack();
  FoldersInfo[2].entries = 0;
  EXPECT_EQ(DirProc(2, 0, VolIDtoVRef(1), inner, PStr("Inner").b, nullptr, kAuditDeleteEmpty | kAuditSingleMode),
            kDirCodeDeleted);
  EXPECT_EQ(FIDExists(1, inner), 0);
  int32_t again = outer;
  ASSERT_EQ(GetDirID(1, &again, PStr("Inner").b, 1), 0);
  FoldersInfo[1].entries = 0;
  EXPECT_EQ(DirProc(1, 0, VolIDtoVRef(1), outer, PStr("Outer").b, nullptr, kAuditDeleteEmpty | kAuditSingleMode),
            kDirCodeScan);
  EXPECT_EQ(FIDExists(1, outer), 1);
}

TEST_F(AuditTest, DeletedMessageOfTheMailboxGoesOntoTheRecycleList) {
  // The folder plays the audited user's mailbox; "Bea" is deleted without retention.
  auto bytes = ReadBytes(path_);
  const uint32_t bea = LE32(bytes, 2) + 184 + LE32(bytes, 678);
  Put16(&bytes, bea + 14, uint16_t(LE16(bytes, bea + 14) | 0x0010));
  Put16(&bytes, 18, 1);
  WriteBytes(path_, bytes);
  const tDiskLink link = tDiskLink::Decode(bytes.data() + bea + 98);
  const std::string file = path_.substr(0, path_.size() - 6) + Text(link.name);
  CurrentMailVolID = 1;
  CurrentMailDirID = made_.folder.link.dirID;
  Audit();
  CurrentMailVolID = 0;
  CurrentMailDirID = 0;
  auto fields = Reader();
  ASSERT_EQ(fields.count("error"), 0u) << fields["error"];
  EXPECT_EQ(fields["recycle.count"], "1");
  EXPECT_EQ(fields["header.docCount"], "1");
  EXPECT_EQ(fields["header.removedDocs"], "0");
  EXPECT_GE(std::stoi(fields["area.99.size"]), 24 * 50);  // room for the list
  EXPECT_EQ(Names(), std::vector<std::string>{"\"Ada\""});
  EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

TEST_F(AuditTest, BytesAloneAndUnreadableShapes) {
  const auto sound = ReadBytes(path_);
  std::vector<uint8_t> out;
  int32_t changed = -1;
  std::vector<uint8_t> padded = sound;
  padded.resize(kAuditBlock, 0);
  EXPECT_EQ(CheckContainerBytes(made_.folder, padded.data(), uint32_t(padded.size()), 0, &out, &changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(out, padded);
  std::vector<uint8_t> bad = sound;
  Put32(&bad, 2, 10);  // items inside the header
  EXPECT_EQ(CheckContainerBytes(made_.folder, bad.data(), uint32_t(bad.size()), 0, &out, &changed), 1007);
  EXPECT_TRUE(out.empty());
}

}  // namespace
