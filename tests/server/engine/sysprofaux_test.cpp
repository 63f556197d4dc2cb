// The system profile form's auxiliary values as the engine takes them: the two burst values only
// from the administrator by user ID, and never a listing pass of no items.
#include <gtest/gtest.h>

#include "poadmin/sysprof/sysprof.h"
#include "server/engine/serviceloop.h"
#include "server/engine/startup.h"
#include "store/retrieve/retrieval.h"

namespace {

TEST(SysProfAux, BurstValuesAreTakenOnlyWithTheAdministratorsSave) {
  InstallStoreServices();
  const tSysProfServices& services = SysProfServices();
  ASSERT_NE(services.loadAux, nullptr);
  ASSERT_NE(services.applyAux, nullptr);
  const int32_t burst = MaxItemBurst;
  const int boost = MaxReceiveBoost;
  tSysAux aux{};
  services.loadAux(&aux);
  EXPECT_EQ(aux.maxItemBurst, burst);
  EXPECT_EQ(aux.maxReceiveBoost, boost);

  struct Row {
    int16_t burst, boost;
    int32_t withBursts;
    int32_t wantBurst;
    int wantBoost;
  };
  const Row rows[] = {
      {12, 9, 0, burst, boost},  // another caller's save: kept
      {12, 9, 1, 12, 9},
      {0, -3, 1, 1, 0},  // a pass sends at least one item; no negative boost
  };
  for (const Row& row : rows) {
    aux.maxItemBurst = row.burst;
    aux.maxReceiveBoost = row.boost;
    services.applyAux(aux, row.withBursts);
    EXPECT_EQ(MaxItemBurst, row.wantBurst) << row.burst << " " << row.withBursts;
    EXPECT_EQ(MaxReceiveBoost, row.wantBoost) << row.boost << " " << row.withBursts;
    MaxItemBurst = burst;
    MaxReceiveBoost = boost;
  }
}

}  // namespace
