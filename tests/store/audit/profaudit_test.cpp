// The profile audit: a bad time zone repaired (only reported while a session holds the profile),
// out-of-range values and caches of folders that are gone, an incompatible profile, and the
// expiry of inactive accounts (never the administrator's or a gateway's).
#include "store/audit/profaudit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/time/zqtime.h"
#include "postoffice/server/sysprofile.h"
#include "pstrings.h"
#include "seams/messaging/messagingseam.h"
#include "store/audit/auditreport.h"
#include "storepo.h"

namespace {

using filetest::gPrinted;

// A zone value that the audit rejects: it is reset to 0 in a profile read from the file, and left
// as it is in one held by a session.
constexpr int32_t kBadZone = 0x7FFF7F7F;

// Tests edit the sound profile in profile_, save it with Write and then run the audit on record_,
// which points to the same folder, 0xD003. An edit made after Write does not reach the file. The
// session table and SysProfile are globals, so each test sets what it relies on.
class ProfAuditTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    AuditRunning = 1;
    // A limit of 0 days turns expiry off, so only the test that sets a limit can lose the account.
    SysProfile.accountExpiryDays = 0;
    // The names start with a length byte, so 6 bytes are copied for 5 letters. The literal is
    // split because "\x05a" would be read as one longer hex escape.
    std::memcpy(SysProfile.adminName, "\x05" "admin", 6);
    std::memset(&record_, 0, sizeof record_);
    record_.kind = 1;
    record_.homeVolume = 1;
    record_.homeFolder = 0xD003;
    record_.cid = 42;
    std::memcpy(record_.userID, "\x05" "alice", 6);
    // The audit refuses a profile with format 0, so the sound one needs 1.
    Set16(kUPFormat, 1);
    ZQGetDateTime(&now_);
    Set32(kUPCreated, now_ - 86400);
    Set32(kUPLastLogin, now_ - 3600);
  }
  void TearDown() override {
    AuditRunning = 0;
    // A test may have pointed Sessions at a table on its own stack, which is gone by now. It is
    // reset before the base class runs its own cleanup.
    Sessions = nullptr;
    MaxSessions = 0;
    StorePOTest::TearDown();
  }
  // Fields are copied bytewise because their offsets, such as 182, need not be multiples of 4.
  void Set32(int32_t at, uint32_t v) { std::memcpy(profile_.bytes + at, &v, 4); }
  void Set16(int32_t at, int16_t v) { std::memcpy(profile_.bytes + at, &v, 2); }
  static uint32_t Get32(const tUserProfile& p, int32_t at) {
    uint32_t v;
    std::memcpy(&v, p.bytes + at, 4);
    return v;
  }
  // A failed ASSERT here ends only this helper; the calling test still goes on to the audit.
  void Write() {
    ASSERT_EQ(RWUserProf(1, 0xD003, 0, &profile_, nullptr, kUPIONoTable, nullptr), 0);
  }
  // A non-null shared is a counted reference that the test must give back with
  // AuditUnlinkUserProf. It is null when the profile is missing, incompatible or expired.
  struct Result {
    int error = 0;
    int32_t expired = 0, changed = 0;
    uint32_t features = 0;
    tPrivileges privs{};
    tUPShared* shared = nullptr;
  };
  // Passes 0 as the last argument; the single-entry test calls AuditUserProfile itself with 1.
  Result Audit() {
    Result r;
    r.error = AuditUserProfile(record_, &r.expired, &r.features, &r.privs, &r.changed, &r.shared,
                               0);
    return r;
  }
  static int Count(const std::string& text) {
    int n = 0;
    for (const auto* lines : {&gPrinted, &filetest::gReports})
      for (const std::string& l : *lines) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  tClientRec record_{};
  tUserProfile profile_{};
  uint32_t now_ = 0;
};

TEST_F(ProfAuditTest, BadTimeZoneIsReset) {
  Set32(kUPTimeZone, uint32_t(kBadZone));
  Write();
  Result r = Audit();
  ASSERT_EQ(r.error, 0);
  ASSERT_NE(r.shared, nullptr);
  EXPECT_EQ(r.changed, 1);
  EXPECT_EQ(Get32(r.shared->profile, kUPTimeZone), 0u);
  EXPECT_EQ(Count("Audit repair: Reset profile timezone for user alice."), 1);
  AuditUnlinkUserProf(r.shared);
}

TEST_F(ProfAuditTest, ProfileHeldByASessionIsOnlyReportedOn) {
  // The new record already counts one reference, the session's. The audit raises it to 2 and the
  // unlink brings it back to 1, so the test deletes the record itself.
  auto* held = new tUPShared;
  held->loaded = 1;
  std::memcpy(&held->profile, &profile_, sizeof profile_);
  std::memcpy(held->profile.bytes + kUPTimeZone, &kBadZone, 4);
  // The spare word lies in no field of the file: only a profile in memory can carry it.
  held->profile.bytes[kUPSpare] = 5;
  tSessionRec session;
  session.state = kSessLoggedIn;
  // The same client ID as in record_, which is how the audit finds this session. Nothing was
  // written to the file, so the findings below can only come from the held copy.
  session.clientID = 42;
  session.userProfile = held;
  tSessionRec* table[1] = {&session};
  Sessions = table;
  MaxSessions = 1;
  Result r = Audit();
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.shared, held);
  EXPECT_EQ(held->refCount, 2);
  EXPECT_EQ(r.changed, 0);
  EXPECT_EQ(Get32(held->profile, kUPTimeZone), uint32_t(kBadZone));
  EXPECT_EQ(Count("Audit: Profile for user alice, contains an invalid timezone."), 1);
  EXPECT_EQ(Count("Reset profile timezone"), 0);
  EXPECT_EQ(Count("Audit: Profile for user alice, contains a bad Spare."), 1);
  EXPECT_EQ(Count("Read-only"), 0);  // a note is silent inside an audit run
  AuditUnlinkUserProf(r.shared);
  EXPECT_EQ(held->refCount, 1);
  delete held;
}

TEST_F(ProfAuditTest, OutOfRangeValuesAndGoneCaches) {
  Set32(kUPField1259, 90000);
  // A cache is a volume word followed by a 32-bit folder ID: 180 and 182 for the address book, 186
  // and 188 for the calendar.
  Set16(180, 1);
  Set32(182, 0xEEEE);  // the address book's folder is gone
  Set16(186, 1);
  Set32(188, 0xD003);  // the calendar's is there
  Write();
  Result r = Audit();
  ASSERT_EQ(r.error, 0);
  ASSERT_NE(r.shared, nullptr);
  // Two values were reset and this is still 1: it is a flag, not a count.
  EXPECT_EQ(r.changed, 1);
  EXPECT_EQ(Get32(r.shared->profile, kUPField1259), 0u);
  EXPECT_EQ(Get32(r.shared->profile, 182), 0u);
  EXPECT_EQ(Get32(r.shared->profile, 188), 0xD003u);
  EXPECT_EQ(Count("Audit repair: Reset address book cache for user alice"), 1);
  EXPECT_EQ(Count("calendar cache"), 0);
  AuditUnlinkUserProf(r.shared);
}

TEST_F(ProfAuditTest, IncompatibleProfileAndMissingProfile) {
  Set16(kUPFormat, 0);
  Write();
  Result r = Audit();
  EXPECT_EQ(r.error, 1007);
  // No reference is handed out with the error, so there is nothing to unlink.
  EXPECT_EQ(r.shared, nullptr);
  EXPECT_EQ(Count("Audit error: Profile format for user alice is incompatible. [1007]"), 1);
  record_.homeFolder = 0xD004;  // bob has no profile
  r = Audit();
  EXPECT_EQ(r.error, 4105);
  EXPECT_EQ(r.shared, nullptr);
}

// With a last login of 0 the age is counted from the creation, 40 days ago: past a limit of 30,
// within one of 50. The administrator's row uses "ADMIN" against the stored "admin", so the names
// must match whatever their case.
TEST_F(ProfAuditTest, InactiveAccountsExpire) {
  const struct {
    const char* what;
    uint16_t limit;
    uint16_t kind;
    const char* userID;
    uint32_t ownFlags;
    int32_t expired;
  } rows[] = {
      {"never logged in, created 40 days ago, limit 30", 30, 1, "\x05" "alice", 0, 1},
      {"no limit", 0, 1, "\x05" "alice", 0, 0},
      {"within the limit", 50, 1, "\x05" "alice", 0, 0},
      {"the administrator", 30, 1, "\x05" "ADMIN", 0, 0},
      {"a gateway", 30, 4, "\x05" "alice", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Count searches everything captured so far, so an earlier row's expiry message would be
    // counted again.
    filetest::gReports.clear();
    gPrinted.clear();
    SysProfile.accountExpiryDays = row.limit;
    record_.kind = row.kind;
    // Copies exactly 6 bytes, so each user ID in the table must have five letters.
    std::memcpy(record_.userID, row.userID, 6);
    Set32(kUPLastLogin, 0);
    Set32(kUPCreated, now_ - 40 * 86400);
    Set32(kUPOwnPrivFlags, row.ownFlags);
    Write();
    Result r = Audit();
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.expired, row.expired);
    EXPECT_EQ(Count("has expired. Deleted."), row.expired);
    if (row.expired) {
      // An expired account comes back without a profile, so only the other rows have a reference
      // to release.
      EXPECT_EQ(r.shared, nullptr);
      EXPECT_EQ(r.changed, 0);
    } else {
      ASSERT_NE(r.shared, nullptr);
      AuditUnlinkUserProf(r.shared);
    }
  }
}

}  // namespace

namespace {

TEST_F(ProfAuditTest, SingleEntryAuditMakesAMissingMailboxAndResetsTheCache) {
  Set16(4, 1);
  Set32(6, 0xEEEE);  // a mailbox folder that is gone
  Write();
  Result r;
  ASSERT_EQ(AuditUserProfile(record_, &r.expired, &r.features, &r.privs, &r.changed, &r.shared, 1),
            0);
  ASSERT_NE(r.shared, nullptr);
  // The message gives the folder ID in decimal: 0xEEEE is 61166.
  EXPECT_EQ(Count("Audit error: Bad FID [1:61166] for Mailbox cache. User: alice [1007]"), 1);
  EXPECT_TRUE(std::filesystem::exists(folder_.File("Users/alice/MailBox/KRInfo")));
  EXPECT_EQ(Count("Audit repair: Reset profile Mailbox cache for user alice. Previously:"), 1);
  EXPECT_EQ(r.changed, 1);
  const uint32_t boxID = Get32(r.shared->profile, 6);
  EXPECT_NE(boxID, 0xEEEEu);
  EXPECT_GE(boxID, 0xD000u);
  // The folder made is the one the cache names now: a second audit leaves both alone.
  profile_ = r.shared->profile;
  // The profile has to be copied before this release; r.shared must not be read after it.
  AuditUnlinkUserProf(r.shared);
  Write();
  filetest::gReports.clear();
  gPrinted.clear();
  Result again;
  ASSERT_EQ(AuditUserProfile(record_, &again.expired, &again.features, &again.privs,
                             &again.changed, &again.shared, 1),
            0);
  EXPECT_EQ(Count("Mailbox cache"), 0);
  EXPECT_EQ(Count("Failed to create"), 0);
  EXPECT_EQ(Get32(again.shared->profile, 6), boxID);
  AuditUnlinkUserProf(again.shared);
}

}  // namespace

namespace {

// The fake services are lambdas without captures, so they can record their calls only in a global,
// which the test resets first.
struct MessagingCalls {
  int32_t updatedValue = 0;
  int updates = 0;
  int citt = 0;
  int scans = 0;
};
MessagingCalls gCalls;

TEST_F(ProfAuditTest, SysIDEntryUnreadTableAndADeletedCalendar) {
  gCalls = MessagingCalls{};
  tMessagingServices services{};
  // The service answers 5, and the audit is then expected to make one update, with the value -1.
  services.getValidSysID = [](int16_t, int32_t) { return int32_t(5); };
  services.updateSysID = [](int16_t, int32_t, int32_t value, int32_t) {
    ++gCalls.updates;
    gCalls.updatedValue = value;
    return 0;
  };
  services.auditCITT = [](tUPShared*, const uint8_t*, int32_t*) { ++gCalls.citt; };
  // The calendar's folder is there, its container is not.
  services.scanCalendar = [](int32_t, int16_t, int32_t, const uint8_t*, uint16_t) {
    ++gCalls.scans;
    // This error alone makes the audit drop the cache: folder 0xD003 exists, and the earlier test
    // without services keeps the same calendar entry.
    return 4105;
  };
  MessagingSetServices(services);
  Set16(186, 1);
  Set32(188, 0xD003);
  Write();
  Result r = Audit();
  // The fakes are removed before the first ASSERT, since a failing one returns at once and would
  // leave them installed for later tests.
  MessagingSetServices(tMessagingServices{});
  ASSERT_EQ(r.error, 0);
  ASSERT_NE(r.shared, nullptr);
  EXPECT_EQ(Count("Audit: Repairing SysIDTable (user alice)"), 1);
  EXPECT_EQ(gCalls.updates, 1);
  EXPECT_EQ(gCalls.updatedValue, -1);
  EXPECT_EQ(gCalls.citt, 1);
  EXPECT_EQ(gCalls.scans, 1);
  EXPECT_EQ(Count("Audit error: ScanCalendar [4105]"), 1);
  EXPECT_EQ(Get32(r.shared->profile, 188), 0u);
  EXPECT_EQ(r.changed, 1);
  AuditUnlinkUserProf(r.shared);
}

}  // namespace
