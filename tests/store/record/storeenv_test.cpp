// The store's defaults come from the post-office core's system profile, helpers and statistics
// configuration; an installed routine takes their place.
#include "store/record/storeenv.h"

#include <gtest/gtest.h>

#include "postoffice/stats/statsfiles.h"
#include "postoffice/server/sysprofile.h"
#include "store/record/newids.h"
#include "store/record/storeerrors.h"

namespace {

class StoreEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    savedProfile_ = SysProfile;
    savedSwitch_ = Stats.events[7];
  }
  void TearDown() override {
    SysProfile = savedProfile_;
    Stats.events[7] = savedSwitch_;
    SetStoreServices(tStoreServices{});
  }
  tSysProfile savedProfile_;
  uint8_t savedSwitch_ = 0;
};

TEST_F(StoreEnv, DefaultsReadTheSystemProfileHelpersAndStatistics) {
  SysProfile.siteID = 0;
  EXPECT_EQ(StoreSiteID(), 1u);  // not loaded: this post office
  SysProfile.siteID = 4711;
  EXPECT_EQ(StoreSiteID(), 4711u);
  SysProfile.postOfficeCharset = 1252;
  EXPECT_EQ(StoreCharset(), 1252);
  Stats.events[7] = 0xFF;
  EXPECT_EQ(StoreMessageStatsEvent(), -1);
  // New UIDs: the identifier routines (a number of the block already reserved).
  const uint32_t savedNext = NextUID;
  NextUID = 41;
  SysProfile.nextUserID = 50;
  uint32_t uid = 0;
  EXPECT_EQ(StoreNewUID(&uid), 0);
  EXPECT_EQ(uid, 41u);
  NextUID = savedNext;
  // The helpers' grid: 5 columns of 82 in a view 410 wide; icon 7 is in row 1, column 2.
  int16_t h = 0;
  int16_t v = 0;
  StorePlaceIcon(7, &h, &v, 410);
  EXPECT_EQ(h, 2 * 82 + 30);
  EXPECT_EQ(v, 1 * 50 + 15);
}

TEST_F(StoreEnv, InstalledRoutinesTakeTheirPlace) {
  tStoreServices services;
  services.siteID = [] { return uint32_t(9); };
  services.newUID = [](uint32_t* uid) {
    *uid = 77;
    return 0;
  };
  SetStoreServices(services);
  SysProfile.siteID = 4711;
  EXPECT_EQ(StoreSiteID(), 9u);
  uint32_t uid = 0;
  EXPECT_EQ(StoreNewUID(&uid), 0);
  EXPECT_EQ(uid, 77u);
}

}  // namespace
