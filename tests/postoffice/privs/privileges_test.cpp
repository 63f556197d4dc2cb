// The privileges computation over a real group table whose groups have directory entries: layer
// order, the two merge operations, deny after allow, the administrator and public layers, the
// pseudo-groups, the five directory-field slots and the group-list capacity.
#include "postoffice/privs/privileges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "odstoretest.h"
#include "odtest.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"

namespace {

using odtest::P;
using odtest::SetStr;

// NextCID increments before it answers, so after the reset in SetUp the first group entry made in
// a test gets CID 501.
int32_t gCID = 500;
int32_t NextCID(int32_t* cid) {
  *cid = ++gCID;
  return 0;
}

// Runs the privileges computation against a group table backed by a freshly made directory. A test
// makes groups with Group, calls Predefined if it relies on groups known by name, builds a record
// with User and passes it to Compute. Compute returns the merged privileges and leaves the two
// merged group lists in view_ and admin_ for the test to read.
class Privs : public odstoretest::ODStoreTest {
 protected:
  void SetUp() override {
    ODStoreTest::SetUp();
    ASSERT_EQ(odstoretest::MakeAndOpenOrgDir(kODCacheFiles | kODCachePages), 0);
    NewSysProfile(&SysProfile);
    SysProfile.privDefaultSecs = 0;
    SysProfile.privDefault = 300;
    SysProfile.mailboxExpiry = 1209600;
    // The zone is stored low byte first: 0x2C, 0x01 reads as 0x012C, the timeZone expected when no
    // layer sets one.
    SysProfile.timeZone[0] = 0x2C;
    SysProfile.timeZone[1] = 0x01;
    SetStr(SysProfile.adminName, "admin");
    gCID = 500;
    SetPGNewCID(NextCID);
    SetPGServices(tPGServices{});
    InitPrivGroups(10);
    // Must come before the first Group call: until the table is marked as built, UpdatePGRec drops
    // a group that has no directory entry, and NameToPGNum would then answer -1.
    PGTableBuilt();
  }
  void TearDown() override {
    // The group table is freed, and the CID source and services are reset, before the base class
    // forgets the directory beneath them.
    FreePrivGroups();
    SetPGNewCID(nullptr);
    SetPGServices(tPGServices{});
    ODStoreTest::TearDown();
  }

  // A live privilege group with the privileges the setter gives (replyDefault "not set").
  int32_t Group(const std::string& name, const std::function<void(tGroupPrivs&)>& set) {
    tGroupPrivs record;
    record.kind = kPGKindPrivilege;
    record.privs.replyDefault = 6;
    set(record);
    const auto text = P(name);
    EXPECT_EQ(UpdatePGRec(text.data(), &record, 0, 0), 0) << name;
    return NameToPGNum(text.data());
  }
  // The zeroed record starts with an empty group list. Groups are appended in the order given,
  // repeats included, and that order is the order of the layers, so {allow, deny, allow} really is
  // three steps.
  static tClientRec User(int32_t kind, const std::vector<int32_t>& groups, const char* id = "joe") {
    tClientRec r;
    std::memset(&r, 0, sizeof r);
    r.kind = uint16_t(kind);
    r.cid = 77;
    SetStr(r.userID, id);
    SetStr(r.lastName, id);
    for (int32_t g : groups) EXPECT_EQ(AddPGtoPGList(r.pgList, g, 255), 0);
    return r;
  }
  // Runs one computation with view_ and admin_ as its output lists, so a second call in the same
  // test overwrites the lists of the first. The options word starts at zero and is expected to end
  // at 4672 whatever the groups, client type or profile.
  tPrivileges Compute(const tClientRec& user, int32_t clientType = 0, int32_t admin = 0,
                      int32_t isPublic = 0, const tUserProfile* profile = nullptr) {
    tPrivileges p;
    std::memset(&p, 0xA5, sizeof p);  // nothing may survive from before
    uint32_t options = 0;
    ComputePrivs(&p, profile, user, clientType, admin, isPublic, view_, &options, admin_);
    EXPECT_EQ(options, 4672u);
    return p;
  }
  // Call it after the named groups exist: it looks them up by name and notes their numbers, such
  // as prAutoRegister, for the later computations.
  void Predefined() { FindPrivGroups(0); }

  // Both lists are length-prefixed: byte 0 holds the number of bytes used, at most 255, so 256
  // bytes hold a full list.
  uint8_t view_[256] = {0};
  uint8_t admin_[256] = {0};
};

// n must be 0 to 31; a shift by 32 or more is undefined for a 32-bit unsigned value.
constexpr uint32_t Bit(int n) { return 1u << n; }

TEST_F(Privs, AUserInNoGroupsGetsTheStartBitsAndTheSystemDefaults) {
  const tPrivileges p = Compute(User(1, {}));
  EXPECT_EQ(p.privFlags, kPrivStartBits);
  EXPECT_EQ(p.privFlags2, 0u);
  EXPECT_EQ(p.dailyTimeLimit, 31536000);
  EXPECT_EQ(p.dirListLimit, kUnlimited);
  EXPECT_EQ(p.idleTimeout, 300);
  EXPECT_EQ(p.diskQuota, uint32_t(kUnlimited));
  EXPECT_EQ(p.timeZone, 0x012C);
  EXPECT_EQ(p.mailExpiry, 1209600);
  EXPECT_EQ(p.encryptionLevel, 4);
  EXPECT_EQ(p.maxRecipients, 100);
  EXPECT_EQ(p.maxChatInvitees, 10);
  EXPECT_EQ(p.prefDefault83, 1);
  EXPECT_EQ(p.replyDefault, 0);
  EXPECT_EQ(p.oldPrivFlags, 0u);
}

// "All Users" applies to each kind here, and the kind adds its own group: 1 regular, 5 remote, 4
// other sites. Kind 2 adds none, so its row expects just bit 8 beyond the start bits.
TEST_F(Privs, AllUsersAndTheClientKindGroupApplyByName) {
  Group("All Users", [](tGroupPrivs& g) { g.privs.privFlags = Bit(8); });
  Group("Regular Users", [](tGroupPrivs& g) { g.privs.privFlags = Bit(12); });
  Group("Remote Users", [](tGroupPrivs& g) { g.privs.privFlags = Bit(6); });
  Group("Other Sites", [](tGroupPrivs& g) { g.privs.privFlags = Bit(5); });
  Predefined();
  struct Row {
    int32_t kind;
    uint32_t want;
  };
  const Row rows[] = {{1, Bit(8) | Bit(12)}, {5, Bit(8) | Bit(6)}, {4, Bit(8) | Bit(5)}, {2, Bit(8)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    EXPECT_EQ(Compute(User(row.kind, {})).privFlags, kPrivStartBits | row.want);
  }
}

TEST_F(Privs, DenyAfterAllowAndALaterAllowAgain) {
  const int32_t allow = Group("A", [](tGroupPrivs& g) { g.privs.privFlags = Bit(8); g.privs.privFlags2 = Bit(3); });
  const int32_t deny = Group("B", [](tGroupPrivs& g) { g.privs.privDeny = Bit(8); g.privs.privDeny2 = Bit(3); });
  const int32_t both = Group("C", [](tGroupPrivs& g) { g.privs.privFlags = Bit(6); g.privs.privDeny = Bit(6); });
  struct Row {
    std::vector<int32_t> groups;
    // The expectation bit2of2 is compared with bit 3 of privFlags2, the bit that groups A and B
    // allow and deny.
    bool bit8, bit2of2, bit6;
  };
  const Row rows[] = {
      {{allow}, true, true, false},
      {{allow, deny}, false, false, false},          // a later deny removes an earlier allow
      {{allow, deny, allow}, true, true, false},     // a still later allow sets it again
      {{deny, allow}, true, true, false},            // a deny only removes what came before
      {{both}, false, false, false},                 // its own deny goes after its allow
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const tPrivileges p = Compute(User(2, rows[i].groups));
    EXPECT_EQ((p.privFlags & Bit(8)) != 0, rows[i].bit8);
    EXPECT_EQ((p.privFlags2 & Bit(3)) != 0, rows[i].bit2of2);
    EXPECT_EQ((p.privFlags & Bit(6)) != 0, rows[i].bit6);
  }
}

// Ordinary groups merge by maximum, while the autoregistration and client-type groups replace a
// value with their own non-zero one. For {big, autoreg} with client type 3 the daily limit goes
// 5000, 700, 600. maxRecipients stays 40 because neither overriding group sets it.
TEST_F(Privs, MaxLayersOnlyRaiseAndOverrideLayersReplaceWithAnyNonZero) {
  const int32_t big = Group("Big", [](tGroupPrivs& g) {
    g.privs.dailyTimeLimit = 5000;
    g.privs.maxRecipients = 40;
    g.privs.minClientBuild = 900;
  });
  const int32_t small = Group("Small", [](tGroupPrivs& g) {
    g.privs.dailyTimeLimit = 1000;
    g.privs.maxRecipients = 20;
    g.privs.minClientBuild = 100;
  });
  Group("Autoregistered Users", [](tGroupPrivs& g) {
    g.privs.dailyTimeLimit = 700;
    g.privs.minClientBuild = 50;
  });
  Group("Windows Users", [](tGroupPrivs& g) { g.privs.dailyTimeLimit = 600; });
  Predefined();
  // The number is known only after Predefined has found the group by name; it is then put in the
  // user's list like an ordinary group.
  const int32_t autoreg = prAutoRegister;
  ASSERT_GE(autoreg, 0);
  struct Row {
    std::vector<int32_t> groups;
    int32_t clientType;
    int32_t daily;
    int16_t recipients;
    int16_t build;
  };
  const Row rows[] = {
      {{small, big}, 0, 5000, 40, 900},
      {{big, small}, 0, 5000, 40, 900},          // op 0 keeps the larger
      {{big, autoreg}, 0, 700, 40, 900},         // the autoregistration group overrides ...
      {{autoreg, big}, 0, 5000, 40, 900},
      {{big}, 3, 600, 40, 900},                  // ... as the client-type group does
      {{big, autoreg}, 3, 600, 40, 900},         // minClientBuild is raised in any layer
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const tPrivileges p = Compute(User(2, rows[i].groups), rows[i].clientType);
    EXPECT_EQ(p.dailyTimeLimit, rows[i].daily);
    // The values 40 and 20 stay below the default of 100 that a user without groups gets, so
    // defaults fill only what the layers left unset and take no part in the maximum.
    EXPECT_EQ(p.maxRecipients, rows[i].recipients);
    EXPECT_EQ(p.minClientBuild, rows[i].build);
  }
}

TEST_F(Privs, ClientTypesPickTheirGroupOrBits) {
  Group("Macintosh Users", [](tGroupPrivs& g) { g.privs.privFlags = Bit(2); });
  Group("Command Line Users", [](tGroupPrivs& g) { g.privs.privFlags = Bit(3); });
  Group("Web Users", [](tGroupPrivs& g) { g.privs.privFlags = Bit(4); });
  Group("Directory Users", [](tGroupPrivs& g) { g.privs.privFlags = Bit(5); });
  Group("QV Selvo Log", [](tGroupPrivs& g) { g.privs.privFlags = Bit(6); });
  Predefined();
  struct Row {
    int32_t type;
    uint32_t want;
  };
  // Types 17 and 18 share one group. Type 24 gets three bits directly, without a named group. Type
  // 3 adds nothing because this test makes no "Windows Users" group, and 99 matches no group.
  const Row rows[] = {{1, Bit(2)}, {2, Bit(3)}, {14, Bit(4)}, {17, Bit(5)}, {18, Bit(5)},
                      {8, Bit(6)}, {3, 0},      {24, Bit(22) | Bit(10) | Bit(13)}, {99, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(Compute(User(2, {}), row.type).privFlags, kPrivStartBits | row.want);
  }
}

// The three bits are 1 and 29 of privFlags and 23 of privFlags2. The administrator set turns on
// the rest and leaves these as the start bits and groups made them, so a group can still grant or
// deny them.
TEST_F(Privs, TheAdministratorSetKeepsThreeBitsAsTheGroupsLeftThem) {
  const int32_t login = Group("Login", [](tGroupPrivs& g) {
    g.privs.privFlags = Bit(1);
    g.privs.privDeny = Bit(29);
    g.privs.privFlags2 = Bit(23);
  });
  const tPrivileges p = Compute(User(2, {login}), 0, 1);
  EXPECT_EQ(p.privFlags, ~Bit(29));  // bit 1 given, bit 29 denied: both as the groups left them
  EXPECT_EQ(p.privFlags2, 0xFFFFFFFFu);
  const tPrivileges q = Compute(User(2, {}), 0, 1);
  EXPECT_EQ(q.privFlags, ~Bit(1));  // bit 29 is a start bit, bit 1 was never given
  EXPECT_EQ(q.privFlags2, ~Bit(23));
  EXPECT_EQ(q.oldPrivFlags, kOldAdminFlags);
  EXPECT_EQ(q.dirListLimit, kUnlimited);
  EXPECT_EQ(q.dailyTimeLimit, kUnlimited);
  EXPECT_EQ(q.diskQuota, uint32_t(kUnlimited));
  // The public restriction after the administrator set still leaves only bits 0, 1 and 12.
  const tPrivileges r = Compute(User(2, {login}), 0, 1, 1);
  // Bits 0 and 12 come from the administrator set, but bit 1 is there because the Login group
  // granted it.
  EXPECT_EQ(r.privFlags, Bit(0) | Bit(1) | Bit(12));
}

// The administrator argument stays 0 here, so the grant of kPrivAdmin by a group is what triggers
// the administrator set.
TEST_F(Privs, AGroupGrantingBit7MakesAnAdministratorAndEmptiesTheLists) {
  const int32_t view = Group("Seen", [](tGroupPrivs&) {});
  const int32_t admins = Group("Admins", [view](tGroupPrivs& g) {
    g.privs.privFlags = kPrivAdmin;
    ASSERT_EQ(AddPGtoPGList(g.viewList, view, 100), 0);
  });
  const int32_t viewer = Group("Viewer", [view](tGroupPrivs& g) {
    ASSERT_EQ(AddPGtoPGList(g.viewList, view, 100), 0);
    ASSERT_EQ(AddPGtoPGList(g.adminList, view, 100), 0);
  });
  // This first run proves that the viewer group fills both lists with one single-byte entry.
  // Without it, the zero lengths expected below could also come from lists that were never filled.
  Compute(User(2, {viewer}));
  EXPECT_EQ(view_[0], 1);
  EXPECT_EQ(admin_[0], 1);
  const tPrivileges p = Compute(User(2, {viewer, admins}));
  EXPECT_EQ(p.privFlags2, ~Bit(23));
  EXPECT_EQ(view_[0], 0);
  EXPECT_EQ(admin_[0], 0);
}

// HasAdmin answers 0 for no administrator, 1 for the account named in SysProfile.adminName and 3
// for a profile granting the bit. The account name matches regardless of case: "ADMIN" against
// "admin".
TEST_F(Privs, ARegularUserIsNeverAnAdministratorAtLogin) {
  tPrivileges p;
  uint32_t options = 0;
  const tClientRec joe = User(1, {});
  ComputeSessionPrivs(&p, nullptr, joe, 3, 0, view_, &options, admin_);
  EXPECT_EQ(p.privFlags & kPrivAdmin, 0u);
  EXPECT_EQ(p.privFlags2, 0u);
  EXPECT_EQ(HasAdmin(joe.userID, nullptr), 0);
  // The administrator account and a profile that grants bit 7 are administrators.
  const tClientRec admin = User(1, {}, "ADMIN");
  EXPECT_EQ(HasAdmin(admin.userID, nullptr), 1);
  ComputeSessionPrivs(&p, nullptr, admin, 3, 0, view_, &options, admin_);
  // Bit 1 is missing because no group gave it. Bits 13 and 30 are missing too, unlike in the
  // ComputePrivs result for an administrator with client type 0.
  EXPECT_EQ(p.privFlags, ~(Bit(1) | Bit(13) | Bit(30)));
  tUserProfile profile{};
  tPrivileges own{};
  own.privFlags = kPrivAdmin;
  SetProfilePrivs(&profile, own);
  EXPECT_EQ(HasAdmin(joe.userID, &profile), 3);
  ComputeSessionPrivs(&p, &profile, joe, 3, 0, view_, &options, admin_);
  EXPECT_NE(p.privFlags & kPrivAdmin, 0u);
}

TEST_F(Privs, TheProfileLayerOverridesWithoutTheGroupOnlyFields) {
  const int32_t g = Group("G", [](tGroupPrivs& r) {
    r.privs.idleTimeout = 900;
    r.privs.maxRecipients = 50;
    r.privs.privFlags = Bit(8) | Bit(6);
  });
  tUserProfile profile{};
  tPrivileges own{};
  own.idleTimeout = 60;        // smaller, but the profile overrides
  own.maxRecipients = 7;       // beyond the profile's 44 bytes: never read
  own.privDeny = Bit(6);
  own.timeZone = 0x10000;      // low 16 bits zero: not copied
  SetProfilePrivs(&profile, own);
  // The profile began zeroed, so a zero just past the 44 bytes shows that SetProfilePrivs did not
  // write maxRecipients there.
  EXPECT_EQ(profile.bytes[kProfilePrivsOffset + 44], 0);
  // The profile is merged after the group: its 60 replaces 900 and its deny removes bit 6, while
  // bit 8 survives. Its zone has zero low bits, so the system's 0x012C stands.
  const tPrivileges p = Compute(User(2, {g}), 0, 0, 0, &profile);
  EXPECT_EQ(p.idleTimeout, 60);
  EXPECT_EQ(p.maxRecipients, 50);
  EXPECT_EQ(p.privFlags & (Bit(8) | Bit(6)), Bit(8));
  EXPECT_EQ(p.timeZone, 0x012C);
}

TEST_F(Privs, PseudoGroupsAndQuotaMinusOne) {
  const int32_t g = Group("Q", [](tGroupPrivs& r) { r.privs.diskQuota = 0xFFFFFFFFu; });
  tPrivileges p = Compute(User(2, {g}));
  EXPECT_EQ(p.diskQuota, uint32_t(kUnlimited));
  // kPGUnlimitedTime is a pseudo-group number: it lifts both time limits with no such group made
  // in the table. Null is accepted here for the profile and the lists.
  EXPECT_EQ(AddPrivileges(&p, nullptr, kPGUnlimitedTime, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(p.dailyTimeLimit, kUnlimited);
  EXPECT_EQ(p.idleTimeout, kUnlimited);
  // Numbers out of range or not live merge nothing.
  const tPrivileges before = p;
  for (int16_t bad : {int16_t(-1), int16_t(9999), int16_t(31999)}) {
    EXPECT_EQ(AddPrivileges(&p, nullptr, bad, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0) << bad;
  }
  EXPECT_EQ(Compute(User(4, {})).diskQuota, uint32_t(kUnlimited));  // a gateway entry
}

// Zeros are skipped and repeats are stored once. F1 gives 11, 12, 13, 14; from F2, 12 is already
// there, 15 takes the fifth slot and 16 finds no room.
TEST_F(Privs, FiveDirectoryFieldSlotsASixthIsDropped) {
  const int32_t a = Group("F1", [](tGroupPrivs& r) {
    const int16_t f[5] = {11, 12, 13, 0, 14};
    std::memcpy(r.privs.dirFields, f, sizeof f);
  });
  const int32_t b = Group("F2", [](tGroupPrivs& r) {
    const int16_t f[5] = {12, 15, 16, 0, 0};
    std::memcpy(r.privs.dirFields, f, sizeof f);
  });
  const tPrivileges p = Compute(User(2, {a, b}));
  const int16_t want[5] = {11, 12, 13, 14, 15};
  EXPECT_EQ(std::memcmp(p.dirFields, want, sizeof want), 0);
}

TEST_F(Privs, GroupListsMergeUpToTheirCapacityAndKeepWhatFitted) {
  // Groups above 250 take three bytes each: three lists of 33 such groups pass 255 bytes.
  ASSERT_EQ(GrowPGTable(400), 0);
  std::vector<int32_t> groups;
  for (int k = 0; k < 3; ++k) {
    groups.push_back(Group("V" + std::to_string(k), [k](tGroupPrivs& r) {
      // The ranges are 260 to 292, 293 to 325 and 326 to 358, so no number repeats and the merge
      // cannot save space by dropping duplicates. No groups with these numbers are made, yet they
      // are merged.
      for (int i = 0; i < 33; ++i) ASSERT_EQ(AddPGtoPGList(r.viewList, 260 + 33 * k + i, 100), 0);
    }));
  }
  Compute(User(2, groups));
  EXPECT_EQ(view_[0], 255);
  int32_t position = 1;
  int32_t count = 0;
  while (NextPG(view_, &position) >= 0) ++count;
  // 255 bytes divided by 3 is 85 whole entries: 66 from the first two groups and 19 of the third's
  // 33. The rest are dropped without losing those already merged.
  EXPECT_EQ(count, 85);
}

// The source bits stay set in privFlags while their copies appear elsewhere. A clear source also
// clears its target, which is why bit 6 of privFlags2 starts set and must end clear.
TEST_F(Privs, CopyQV8PrivsMovesTheElevenBits) {
  tPrivileges p{};
  p.privFlags = Bit(14) | Bit(29);
  p.privDeny = Bit(19);
  p.privFlags2 = Bit(6);  // source bit 5 clear: cleared
  CopyQV8Privs(&p);
  EXPECT_EQ(p.privFlags, Bit(14) | Bit(29) | Bit(24));
  EXPECT_EQ(p.privFlags2, Bit(4) | Bit(23) | Bit(22) | Bit(21));
  EXPECT_EQ(p.privDeny2, Bit(5) | Bit(3));
}

TEST_F(Privs, PackedFormHasTheFieldsAtTheirOffsets) {
  tPrivileges p{};
  p.privFlags = 0x11223344;
  p.privDeny = 0x55667788;
  p.timeZone = -5;
  p.minClientBuild = 0x1234;
  p.dirFields[4] = 0x0707;
  p.noSavedPassword = 2;
  uint8_t bytes[kPrivilegesSize];
  PackPrivileges(p, bytes);
  // Numbers are packed low byte first, so offset 4 holds 0x44 of 0x11223344. The zone takes four
  // bytes, 38 to 41: -5 is 0xFFFFFFFB, giving 0xFB first and 0xFF last.
  EXPECT_EQ(bytes[4], 0x44);
  EXPECT_EQ(bytes[22], 0x88);
  EXPECT_EQ(bytes[38], 0xFB);
  EXPECT_EQ(bytes[41], 0xFF);
  EXPECT_EQ(bytes[64], 0x07);
  EXPECT_EQ(bytes[74], 2);
  EXPECT_EQ(bytes[85], 0x34);
  EXPECT_EQ(bytes[86], 0x12);
  tPrivileges back{};
  UnpackPrivileges(bytes, kPrivilegesSize, &back);
  uint8_t again[kPrivilegesSize];
  PackPrivileges(back, again);
  // Comparing the packed forms rather than the structures keeps padding out of the result. The
  // whole buffer is compared and neither array is initialised, so PackPrivileges must write each
  // of its bytes, including any between fields.
  EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
}

}  // namespace
