// The synchronisation documents generated while a gateway session reads them: the directory
// document of a test directory and the site document of a gateway table, taken block by block
// at a given block size. Every block but the last is exactly the block size, only the last
// carries the last-block mark, and the text they make together is the document the line grammar
// says: site header, one AN line per user in user-ID order, the end-of-names line; the password
// proof, the route lines (never the reader's own), the end-of-routes line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/multisite.h"
#include "messaging/gateways/syncdoc.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "tests/store/storepo.h"

namespace {

struct Blocks {
  std::vector<int32_t> sizes;
  std::vector<int32_t> lasts;
  std::string text;
};

class SyncDocuments : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallSyncDocuments();
    ASSERT_EQ(storepo::OpenTestDirectory(), 0);
    ASSERT_EQ(InitGateways(4), 1);
    SysProfile.siteID = 77;
    reader_ = tClientRec{};
    reader_.kind = 4;
    reader_.cid = 900;
    reader_.homeVolume = 1;
    reader_.homeFolder = 4711;
    session_.userRec = &reader_;
    session_.clientKind = 4;
    session_.clientID = 900;
    std::memcpy(profile_.profile.bytes + kUPLoginPassword, "\x04" "Door", 5);
    session_.userProfile = &profile_;
    sgd = &session_;
  }
  void TearDown() override {
    sgd = nullptr;
    DisposeGateways();
    ODForgetForTests();
    gGeneratedDocProcs = tGeneratedDocProcs{};
    StorePOTest::TearDown();
  }
  // The document of the type read whole in blocks of the size.
  Blocks Read(uint16_t type, int32_t size) {
    Blocks blocks;
    tOCB* object = nullptr;
    EXPECT_EQ(CreateGenMessage(&object, type), 0);
    if (object == nullptr) return blocks;
    subject_ = std::string(reinterpret_cast<const char*>(object->ofr->Doc()->Subject() + 1),
                           object->ofr->Doc()->Subject()[0]);
    toCount_ = object->ofr->Doc()->ToCount();
    std::vector<uint8_t> block(size_t(size) + 1);
    for (int guard = 0; guard < 10000; ++guard) {
      int32_t length = 0, last = 0;
      EXPECT_EQ(GetNextGenPart(object, size, block.data(), &length, &last), 0);
      blocks.sizes.push_back(length);
      blocks.lasts.push_back(last);
      blocks.text.append(reinterpret_cast<const char*>(block.data()), size_t(length));
      if (last != 0) break;
    }
    EXPECT_EQ(CloseObj(object, kCloseListNone), 0);
    return blocks;
  }
  static void ExpectBlocks(const Blocks& b, int32_t size) {
    ASSERT_FALSE(b.sizes.empty());
    for (size_t i = 0; i + 1 < b.sizes.size(); ++i) {
      EXPECT_EQ(size, b.sizes[i]) << "block " << i;
      EXPECT_EQ(0, b.lasts[i]) << "block " << i;
    }
    EXPECT_EQ(1, b.lasts.back());
    EXPECT_LE(b.sizes.back(), size);
  }
  tClientRec reader_{};
  tUPShared profile_{};
  tSessionRec session_;
  std::string subject_;
  int toCount_ = 0;
};

TEST_F(SyncDocuments, TheDirectoryDocumentInPacketSizedBlocks) {
  std::string expected = "XS 77\r";
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "user%03d", i);
    ids.push_back(id);
  }
  // Added out of order: the document lists them in user-ID order.
  for (int i = 59; i >= 0; --i) ASSERT_EQ(storepo::AddTestEntry(100 + i, 1, ids[size_t(i)].c_str()), 0);
  for (int i = 0; i < 60; ++i)
    expected += "AN \"\" \"\" \"" + ids[size_t(i)] + "\" \"\" " + std::to_string(100 + i) + "\r";
  expected += "DELALL remote 77 +t\r";
  for (int32_t size : {1000, 64, 1548}) {
    SCOPED_TRACE(size);
    const Blocks b = Read(kObjDirSync, size);
    ExpectBlocks(b, size);
    EXPECT_EQ(expected, b.text);
    EXPECT_EQ("Dir Sync", subject_);
    EXPECT_EQ(2, toCount_);
  }
}

TEST_F(SyncDocuments, AnEntryWhoseLastNameHoldsAQuoteIsLeftOut) {
  ASSERT_EQ(storepo::AddTestEntry(101, 1, "plain"), 0);
  ASSERT_EQ(storepo::AddTestEntry(102, 1, "bad\"name"), 0);
  const Blocks b = Read(kObjDirSync, 1000);
  EXPECT_EQ("XS 77\rAN \"\" \"\" \"plain\" \"\" 101\rDELALL remote 77 +t\r", b.text);
}

TEST_F(SyncDocuments, AnEmptySiteDocumentHoldsTheHeaderAndTheEndOnly) {
  const Blocks b = Read(kObjSiteSync, 1000);
  uint8_t password[8];
  std::memcpy(password, "\x04" "Door", 5);
  EXPECT_EQ("PW " + SiteSyncProof(password, 77) + "\rXS 77\rDELALL route 77 +t\r", b.text);
  EXPECT_EQ(std::string::npos, b.text.find("Door"));
  EXPECT_EQ("Site Sync", subject_);
  EXPECT_EQ(1, toCount_);
}

TEST_F(SyncDocuments, GatewayRoutesButNeverTheReadersOwn) {
  tGatewayRec own, east;
  std::memcpy(own.name, "\x03" "Own", 4);
  own.peerSite = 5;
  own.account.SetU32(40, 900);
  own.account.SetS16(44, 1);
  own.account.SetS32(46, 4711);
  own.config.cost = 30;
  std::memcpy(east.name, "\x04" "East", 5);
  east.peerSite = 12;
  std::memcpy(east.domains, "\x0c" "east.example", 13);
  east.account.SetU32(40, 901);
  east.account.SetS16(44, 1);
  east.account.SetS32(46, 4712);
  ASSERT_GE(NewGWR(&own), 0);
  ASSERT_GE(NewGWR(&east), 0);
  const Blocks b = Read(kObjSiteSync, 16);
  ExpectBlocks(b, 16);
  uint8_t password[8];
  std::memcpy(password, "\x04" "Door", 5);
  EXPECT_EQ("PW " + SiteSyncProof(password, 77) +
                "\rXS 77\rAR \"East\" 12 30 \"east.example\"\rDELALL route 77 +t\r",
            b.text);
}

}  // namespace
