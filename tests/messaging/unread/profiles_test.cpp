// Shared user profiles: the quota estimate's cases, the reference count of a borrowed session
// profile (two during a delivery, one after), a private copy read from the disk with its unread
// table and freed when let go, and a profile that cannot be read lent to nobody.
#include <gtest/gtest.h>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/profiles.h"
#include "storepo.h"

namespace {

constexpr int32_t kAlice = 0xD003;  // the store tests' post office: alice's desktop folder

TEST(WithinQuotaEstimate, TheQuotaCases) {
  struct Case {
    uint32_t quota, used, size, factor;
    int fits;
  };
  const Case cases[] = {
      {1000, 1500, 400, 2, 1},       {1000, 1500, 400, 1, 0},   {1000, 600, 400, 1, 1},
      {1000, 601, 400, 1, 0},        {0, 99999, 99999, 1, 1},   {2147483647u, 5000, 9, 1, 1},
      {1200000000u, 0, 1, 2, 1},     // the doubled quota does not fit in 31 bits
      {1073741823u, 2147483645u, 1, 2, 1}, {1073741823u, 2147483645u, 2, 2, 0},
      {1000, 0xFFFFFFF0u, 0x20, 1, 0},  // a sum beyond 32 bits does not wrap into the quota
  };
  tUPShared* profile = NewUserProfile(0);
  ASSERT_NE(profile, nullptr);
  for (const Case& c : cases) {
    ZQPutLE32(profile->profile.bytes + kUPQuotaKB, c.quota);
    ZQPutLE32(profile->profile.bytes + kUPUsedKB, c.used);
    EXPECT_EQ(WithinQuotaEstimate(c.size, profile, c.factor), c.fits)
        << c.quota << " " << c.used << " " << c.size << " x" << c.factor;
  }
  EXPECT_EQ(WithinQuotaEstimate(1u << 30, nullptr, 1), 1);
  UnlinkUserProfile(&profile);
  EXPECT_EQ(profile, nullptr);
  UnlinkUserProfile(&profile);  // null: nothing
}

tUPShared* gSession = nullptr;

class SharedProfile : public storepo::StorePOTest {
 protected:
  void TearDown() override {
    SetProfileServices({});
    gSession = nullptr;
    StorePOTest::TearDown();
  }
};

TEST_F(SharedProfile, ASessionsProfileIsLentAndAPrivateOneReadAndFreed) {
  // The stored profile, with one unread record.
  tUPShared* stored = NewUserProfile(1);
  ASSERT_NE(stored, nullptr);
  ZQPutLE32(stored->profile.bytes + kUPUsedKB, 321);
  ASSERT_EQ(ConfClrAll(stored, 1, 77, 55), 0);
  ASSERT_EQ(RWUserProf(1, kAlice, 0, &stored->profile, stored, kUPIOAll, nullptr), 0);
  UnlinkUserProfile(&stored);

  // Not logged in: a private copy with the table, one reference, gone when let go (the leak
  // check of the sanitized build sees what would stay).
  tUPShared* copy = nullptr;
  ASSERT_EQ(GetUserProf(1, kAlice, 500, kUPIOAll, &copy, 1, nullptr), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->refCount, 1);
  EXPECT_EQ(ZQGetLE32(copy->profile.bytes + kUPUsedKB), 321u);
  EXPECT_EQ(ConfUnRead(copy, 1, 77, tUID{55, 3}, 0, 0), 0);
  EXPECT_EQ(ConfUnRead(copy, 1, 77, tUID{56, 4}, 0, 0), 1);
  UnlinkUserProfile(&copy);

  // Logged in: the session's block is lent, two references during the delivery, one after; the
  // session sees what the borrower changed at once.
  tUPShared* session = NewUserProfile(1);
  ASSERT_NE(session, nullptr);
  session->loaded = 1;
  gSession = session;
  tProfileServices services;
  services.findSessionProfile = [](int32_t cid) {
    return cid == 500 && gSession != nullptr ? LinkUserProfile(gSession) : nullptr;
  };
  SetProfileServices(services);
  tUPShared* lent = nullptr;
  ASSERT_EQ(GetUserProf(1, kAlice, 500, kUPIOAll, &lent, 1, nullptr), 0);
  EXPECT_EQ(lent, session);
  EXPECT_EQ(session->refCount, 2);
  ZQPutLE32(lent->profile.bytes + kUPUsedKB, 400);
  UnlinkUserProfile(&lent);
  EXPECT_EQ(session->refCount, 1);
  EXPECT_EQ(ZQGetLE32(session->profile.bytes + kUPUsedKB), 400u);
  UnlinkUserProfile(&session);

  // A folder without a profile: its error, nothing lent.
  tUPShared* none = reinterpret_cast<tUPShared*>(1);
  EXPECT_NE(GetUserProf(1, kAlice + 999, 501, kUPIOAll, &none, 1, nullptr), 0);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
