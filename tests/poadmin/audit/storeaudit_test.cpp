// The store audit over a post office of three users made through the user form: a damaged
// desktop container and a profile with a bad time zone repaired, the disk-use report written, and
// a time window that closes at once: the audit stops on its first user, steps past it and the next
// audit resumes at the following user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audittest.h"
#include "poadmin/audit/storeaudit.h"
#include "poadmin/users/usertest.h"
#include "store/access/aclrec.h"
#include "store/audit/profaudit.h"
#include "store/taskrace.h"

namespace {

using audittest::LE32;
using audittest::Put16;
using audittest::Put32;
using audittest::ReadBytes;
using audittest::WriteBytes;

// The clock of the audit: 04:00 of a day until the window is closed, then 06:00. With
// gCloseAtContainer the window closes when the first container check lets mail through.
uint32_t gDay = 0;
constexpr uint32_t kDayForTest = 86400;
bool gClosed = false;
bool gCloseAtContainer = false;
uint32_t TestNow() { return gDay + (gClosed ? 6 : 4) * 3600; }
void TestDeliver(int32_t) {
  if (gCloseAtContainer) gClosed = true;
}

class StoreAuditTest : public usertest::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    for (const char* user : {"anne", "bob", "carl"}) {
      ASSERT_EQ(AddThroughForm(NewUserForm(user, std::string(user) + "son", user)), 0) << user;
    }
    gDay = 1000 * 86400u;
    gClosed = false;
    gCloseAtContainer = false;
    tAuditServices services;
    services.now = TestNow;
    services.deliverMail = TestDeliver;
    SetAuditServices(services);
    SysProfile.auditEndHour = 6;  // the window ends at 05:00
    SysProfile.auditResumeCID = 0;
    filetest::gPrinted.clear();
    filetest::gReports.clear();
  }
  void TearDown() override {
    SetAuditServices(tAuditServices{});
    AuditRunning = 0;
    UserTest::TearDown();
  }
  std::string Desktop(const std::string& user) {
    const auto found = DesktopsOf(Entry(user).cid);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? std::string() : found[0] + "/KRInfo";
  }
  // An invalid access-list entry put into the user's desktop container.
  void SpoilDesktop(const std::string& user) {
    const std::string path = Desktop(user);
    auto bytes = ReadBytes(path);
    tACLRec bad;
    std::vector<uint8_t> entry(16, 0);
    EncodeACLRec(bad, entry.data());
    const uint32_t at = 966 + LE32(bytes, 570) + 16 * (bytes[20] | bytes[21] << 8);
    bytes.insert(bytes.begin() + at, entry.begin(), entry.end());
    Put16(&bytes, 20, uint16_t((bytes[20] | bytes[21] << 8) + 1));
    Put32(&bytes, 2, LE32(bytes, 2) + 16);
    WriteBytes(path, bytes);
  }
  bool DesktopSound(const std::string& user) {
    auto fields = qvs_test::ReadContainerFile(Desktop(user));
    EXPECT_EQ(fields.count("error"), 0u) << fields["error"];
    for (int i = 0; fields.count("acl[" + std::to_string(i) + "].cid") != 0; ++i) {
      if (fields["acl[" + std::to_string(i) + "].cid"] == "0") return false;
    }
    return true;
  }
  int32_t TimeZone(const std::string& user) {
    const tClientRec r = Entry(user);
    tUserProfile p{};
    EXPECT_EQ(RWUserProf(r.homeVolume, r.homeFolder, 1, &p, nullptr, kUPIONoTable, nullptr), 0);
    int32_t zone = 0;
    std::memcpy(&zone, p.bytes + kUPTimeZone, 4);
    return zone;
  }
  void SetTimeZone(const std::string& user, int32_t zone) {
    const tClientRec r = Entry(user);
    tUserProfile p{};
    ASSERT_EQ(RWUserProf(r.homeVolume, r.homeFolder, 1, &p, nullptr, kUPIONoTable, nullptr), 0);
    std::memcpy(p.bytes + kUPTimeZone, &zone, 4);
    ASSERT_EQ(RWUserProf(r.homeVolume, r.homeFolder, 0, &p, nullptr, kUPIONoTable, nullptr), 0);
  }
  int Run() { return KRSAudit(1, kFidPostOffice, 0, 0, kFidPostOffice, PStr("DiskUse.txt").b); }
  static int Lines(const std::string& text) { return audittest::ReportLines(text); }
};

TEST_F(StoreAuditTest, FullAuditRepairsContainersAndProfilesAndWritesTheReport) {
  SpoilDesktop("anne");
  SpoilDesktop("carl");
  SetTimeZone("bob", 0x7FFF7F7F);
  ASSERT_FALSE(DesktopSound("anne"));
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(DesktopSound("anne"));
  EXPECT_TRUE(DesktopSound("carl"));
  EXPECT_EQ(TimeZone("bob"), 0);
  EXPECT_EQ(Lines("Audit started - scheduled to end at 05:00"), 1);
  EXPECT_EQ(Lines("Audit repair: Removed invalid permission entries."), 2);
  EXPECT_EQ(Lines("Reset profile timezone for user bob."), 1);
  EXPECT_EQ(Lines("Audit ended"), 1);
  EXPECT_EQ(Lines("Folder stack inconsistent"), 0);
  EXPECT_EQ(AuditRunning, 0);
  EXPECT_EQ(SysProfile.auditResumeCID, 0);
  EXPECT_EQ(SysProfile.regularUsers, 3);
  std::ifstream report(PO("DiskUse.txt"));
  ASSERT_TRUE(report.good());
  std::string line;
  std::vector<std::string> users;
  while (std::getline(report, line)) users.push_back(line.substr(0, line.find('\t')));
  EXPECT_EQ(users, (std::vector<std::string>{"anne", "bob", "carl"}));
}

TEST_F(StoreAuditTest, TinyWindowStopsAndTheNextAuditResumesAtTheNextUser) {
  SpoilDesktop("anne");
  gCloseAtContainer = true;  // the window closes at the first user's first container
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Lines("Audit: Complete period occupied by User anne."), 1);
  EXPECT_EQ(SysProfile.auditResumeCID, Entry("bob").cid);
  EXPECT_FALSE(DesktopSound("anne"));  // stopped before its containers
  EXPECT_FALSE(std::filesystem::exists(PO("DiskUse.txt")));
  EXPECT_EQ(Lines("% completed."), 1);
  // The next audit (the window open) starts with bob: anne's desktop stays as it is, carl's is
  // repaired.
  SpoilDesktop("carl");
  filetest::gPrinted.clear();
  filetest::gReports.clear();
  gClosed = false;
  gCloseAtContainer = false;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Lines("with UserID \"bob\""), 1);
  EXPECT_FALSE(DesktopSound("anne"));
  EXPECT_TRUE(DesktopSound("carl"));
  EXPECT_EQ(SysProfile.auditResumeCID, 0);
  EXPECT_TRUE(std::filesystem::exists(PO("DiskUse.txt")));
}

TEST_F(StoreAuditTest, DeletedUsersLeftoversAreWalked) {
  // carl is deleted: his home folder is listed in the deleted-users list, which the audit walks
  // after the directory, writing the list's line to the report.
  ASSERT_EQ(DelUser(Entry("carl").cid, PStr("carl").b), 0);
  VolTable.entries[0].state |= kVolApprovedFull;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Lines("Auditing old user"), 0);
  EXPECT_EQ(Lines("Auditing DUL on volume"), 0);
  EXPECT_EQ(Lines("Folder stack inconsistent"), 0);
  std::ifstream report(PO("DiskUse.txt"));
  std::string line;
  std::vector<std::string> names;
  while (std::getline(report, line)) names.push_back(line.substr(0, line.find('\t')));
  // One line per deleted-users list (the volume's list folder and its numbered list).
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
            (std::vector<std::string>{"anne", "bob"}));
  for (size_t i = 2; i < names.size(); ++i) EXPECT_EQ(names[i], "_DeletedUsers");
  // A second audit finds the same.
  filetest::gReports.clear();
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Lines("Auditing old user"), 0);
}

TEST_F(StoreAuditTest, VolumesThatAreReferencedOrBusyAreNotPurged) {
  tVolRec& e = VolTable.entries[1];
  std::memcpy(e.name, "\x04" "Old1", 5);
  e.vref = -5;
  const struct {
    uint16_t flags;
    int32_t cause;
    int32_t suppress;
    const char* first;
    const char* second;
  } rows[] = {
      {0, 0, 0, nullptr, nullptr},  // not the post office's: nothing
      {kVolPostOffice | kVolReferenced, 2, 0, "Volume is referenced (see below) - cannot be purged: ",
       "Volume reference is from client ID #42."},
      {kVolPostOffice | kVolReferenced, 1, 0, "Volume is referenced (see below) - cannot be purged: ",
       "  Name is \"Lunch\", subject is \"Friday\"."},
      {kVolPostOffice | kVolReferenced, 0, 0, "Volume is referenced", "Volume reference is unknown."},
      {kVolPostOffice, 0, 1, "Files open or unavailable - volume cannot be purged: ", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first != nullptr ? row.first : "none");
    filetest::gReports.clear();
    filetest::gPrinted.clear();
    e.poFlags = row.flags;
    e.noPurgeCause = row.cause;
    e.causeValue = 42;
    tItemRec item;
    item.SetName(PStr("Lunch").b);
    item.SetSubject(PStr("Friday").b);
    std::memcpy(e.causeItem, item.bytes, 184);
    e.causeItemLength = 184;
    PurgeVolume(2, row.suppress);
    if (row.first == nullptr) {
      EXPECT_TRUE(filetest::gReports.empty() && filetest::gPrinted.empty());
    } else {
      EXPECT_EQ(Lines(row.first), 1);
    }
    if (row.second != nullptr) EXPECT_EQ(Lines(row.second), 1);
    EXPECT_EQ(Lines("Purging volume:"), 0);
    EXPECT_EQ(e.name[0], 4);
  }
}

uint32_t gFixedNow = 0;
uint32_t FixedNow() { return gFixedNow; }

TEST_F(StoreAuditTest, TheWindowEndsAtTheConfiguredHour) {
  tAuditServices services;
  services.now = FixedNow;
  SetAuditServices(services);
  const struct {
    int16_t stored;
    uint32_t startSeconds, endSeconds;  // from the day's midnight
  } rows[] = {{6, 4 * 3600, 5 * 3600},
              {6, 5 * 3600 + 1800, kDayForTest + 5 * 3600},
              {6, 5 * 3600, kDayForTest + 5 * 3600},
              {1, 23 * 3600, kDayForTest},
              {0, 4 * 3600, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored * 100000 + int(row.startSeconds));
    SysProfile.auditEndHour = row.stored;
    gFixedNow = gDay + row.startSeconds;
    StartAuditAndDuration(0, 0);
    EXPECT_EQ(AllocatedAuditTime, row.endSeconds == 0 ? 0u : gDay + row.endSeconds);
    EndAudit(0);
  }
}

TEST_F(StoreAuditTest, SingleEntryAuditOfAUser) {
  SpoilDesktop("bob");
  ASSERT_EQ(AuditSingleEntry(Entry("bob").cid, 0), 0);
  EXPECT_TRUE(DesktopSound("bob"));
  EXPECT_EQ(Lines("Single audit started - ["), 1);
  EXPECT_EQ(Lines("Single audit ended"), 1);
  EXPECT_EQ(AuditRunning, 0);
}

// The audit of a user and a password reset at once: the audit is held inside its walk of the
// user's folders (where it lets mail through at its first container) while a second task writes
// a new password into the user's profile. The audit's own repair (a bad time zone) lands, and the
// new password stays.
class StoreAuditTasks : public StoreAuditTest {
 protected:
  void TearDown() override {
    taskrace::End();
    StoreAuditTest::TearDown();
  }
};

int32_t gAuditCID = 0;
std::string gUser;

void HoldInsideTheWalk(int32_t) {
  using taskrace::gRace;
  if (gRace.paused || ZQTaskGetID() != gRace.first) return;
  gRace.paused = true;
  for (int turn = 0; turn < 100000 && !gRace.secondDone; ++turn) GiveUpCPU();
}

int AuditTask(uint32_t) {
  taskrace::gRace.results[0] = AuditSingleEntry(gAuditCID, 0);
  return 0;
}

tClientRec gRecord;
int ResetTask(uint32_t) {
  using taskrace::gRace;
  while (!gRace.paused) GiveUpCPU();
  tUserProfile p{};
  gRace.results[1] =
      RWUserProf(gRecord.homeVolume, gRecord.homeFolder, 1, &p, nullptr, kUPIONoTable, nullptr);
  if (gRace.results[1] == 0) {
    std::memset(p.bytes + kUPLoginPassword, 0x5A, 12);
    gRace.results[1] =
        RWUserProf(gRecord.homeVolume, gRecord.homeFolder, 0, &p, nullptr, kUPIONoTable, nullptr);
  }
  gRace.secondDone = true;
  return 0;
}

TEST_F(StoreAuditTasks, APasswordResetDuringTheWalkIsKept) {
  SetTimeZone("bob", 0x7FFF7F7F);
  gRecord = Entry("bob");
  gAuditCID = gRecord.cid;
  tAuditServices services = AuditServices();
  services.deliverMail = HoldInsideTheWalk;
  SetAuditServices(services);
  taskrace::gRace = taskrace::Race{};
  ASSERT_NO_FATAL_FAILURE(taskrace::RunTwo({AuditTask, "audit", ResetTask, "reset", nullptr},
                                           &taskrace::gRace.first));
  ASSERT_TRUE(taskrace::gRace.paused);
  EXPECT_EQ(taskrace::gRace.results[0], 0);
  EXPECT_EQ(taskrace::gRace.results[1], 0);
  tUserProfile p{};
  ASSERT_EQ(RWUserProf(gRecord.homeVolume, gRecord.homeFolder, 1, &p, nullptr, kUPIONoTable,
                       nullptr),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.bytes + kUPLoginPassword), 12),
            std::string(12, 'Z'))
      << "the password reset made during the walk was undone";
  EXPECT_EQ(TimeZone("bob"), 0);
}

}  // namespace
