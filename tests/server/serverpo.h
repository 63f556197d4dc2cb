// The store's test post office as the server's own: its volume and folders are the server's
// (ServerVol, ServerDir), put back after the test.
#pragma once

#include "server/session/engine.h"
#include "store/admincfg/admincfg.h"
#include "store/storepo.h"

namespace serverpo {

class ServerPOTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    savedVol_ = ServerVol;
    savedDirs_ = ServerDir;
    ServerVol = 1;
    ServerDir.root = kFidPostOffice;
    ServerDir.server = kFidPostOffice;
  }
  void TearDown() override {
    ServerVol = savedVol_;
    ServerDir = savedDirs_;
    StorePOTest::TearDown();
  }

 private:
  int16_t savedVol_ = 0;
  tServerDirs savedDirs_{};
};

}  // namespace serverpo
