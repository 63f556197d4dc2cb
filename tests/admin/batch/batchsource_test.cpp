// The level a mailed script starts at, on the delivery tests' post office: full rights only for
// the administrator's own mail written here; a gateway's mail or an item from another site that
// names the administrator as its sender gets none; another sender's mail is not run at all
// while remote administration is off.
#include <gtest/gtest.h>

#include <memory>

#include "admin/batch/batch.h"
#include "base/text/zqstring.h"
#include "messaging/delivery/delivertest.h"
#include "messaging/gateways/gwtable.h"
#include "store/object/objopen.h"
#include "store/record/storeenv.h"

namespace {

using delivertest::DeliverTest;
using delivertest::Name;

bool gRemoteOn = false;

class BatchSource : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    gRemoteOn = false;
    tBatchServices services;
    services.adminUserID = []() -> const uint8_t* {
      static const uint8_t kAlice[] = "\x05" "Alice";
      return kAlice;
    };
    services.remoteAdmin = [](uint8_t* password) {
      password[0] = 0;
      return gRemoteOn ? 1 : 0;
    };
    SetBatchServices(services);
  }
  void TearDown() override {
    SetBatchServices({});
    DisposeGateways();
    DeliverTest::TearDown();
  }
  // The starting level of a message from the sender (home folder dirID), its origin site
  // changed when not 0.
  int32_t Level(const Name& from, uint32_t originSite = 0, tRemAdminCB* out = nullptr) {
    static int count = 0;
    const tOLink link = Document("Script" + std::to_string(++count), from, {Bob()});
    tOLink open = link;
    tOCB* message = nullptr;
    EXPECT_EQ(ObjOpen(&open, &message, 3, 0, 0), 0);
    if (message == nullptr) return -2;
    if (originSite != 0) message->ofr->Doc()->SetOriginSiteID(originSite);
    auto cb = std::make_unique<tRemAdminCB>();
    const int32_t level = ScriptLevel(cb.get(), message);
    if (out != nullptr) {
      out->gwVolume = cb->gwVolume;
      out->gwFolder = cb->gwFolder;
    }
    EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
    return level;
  }
  Name Alice() const { return {"Alice", 101, 1, boxA_}; }
  Name Bob() const { return {"Bob", 102, 1, boxB_}; }
};

TEST_F(BatchSource, OnlyTheAdministratorsOwnMailGetsFullRights) {
  EXPECT_EQ(Level(Alice()), kLevelFull);
  // The same sender, but the item came from another site.
  EXPECT_EQ(Level(Alice(), StoreSiteID() + 7), -1);
  // Another sender is not run while remote administration is off, and starts at level 0 when on.
  EXPECT_EQ(Level(Bob()), -1);
  gRemoteOn = true;
  EXPECT_EQ(Level(Bob()), kLevelNone);
  EXPECT_EQ(Level(Alice(), StoreSiteID() + 7), kLevelNone);
}

TEST_F(BatchSource, GatewayMailNamingTheAdministratorGetsNoFullRights) {
  ASSERT_EQ(InitGateways(4), 1);
  tGatewayRec gateway;
  CtoPstrcpy(gateway.name, "Peer");
  // The gateway's account has the mailbox the rebuilt mail names as its sender's.
  gateway.account = DeliverTest::Id(Alice());
  gateway.runState = kGWIdle;
  gateway.peerSite = 42;
  ASSERT_GE(NewGWR(&gateway), 0);
  tRemAdminCB seen;
  EXPECT_EQ(Level(Alice(), 0, &seen), kLevelNone);
  EXPECT_EQ(seen.gwFolder, boxA_);
}

}  // namespace
