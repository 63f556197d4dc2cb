// The synchronisation documents generated while a gateway session reads them: the directory
// document of a test directory and the site document of a gateway table, taken block by block
// at a given block size. Every block but the last is exactly the block size, only the last
// carries the last-block mark, and the text they make together is the document the line grammar
// says: site header, one AN line per user in user-ID order, the end-of-names line; the password
// proof, the route lines (never the reader's own), the end-of-routes line.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/text/zqstring.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/multisite.h"
#include "messaging/gateways/syncdoc.h"
#include "messaging/unread/citt.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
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

// The set-up folder's conference items name the sync conferences: the directory sync item is
// stamped with this site, the conferences are found as typed folders, and a sync makes the
// items new (a new unique ID each time).
TEST_F(SyncDocuments, TheSyncConferencesAndTheirItems) {
  sgd = nullptr;
  const tDiskLink savedDir = DirSyncConfLink, savedSite = SiteSyncConfLink;
  DirSyncConfLink = SiteSyncConfLink = tDiskLink{};
  tOCB* conference = Container("_QV_DirSync", kObjConf);
  ASSERT_NE(conference, nullptr);
  const tOLink conferenceLink = conference->ofr->link;
  tOCB* parent = conference;
  tOCB* item = nullptr;
  int32_t index = -1;
  uint8_t name[32];
  std::memcpy(name, "\x08" "Dir Sync", 9);
  ASSERT_EQ(ItemCreate(kObjDirSync, name, 0, &parent, &index, &item, nullptr, 0, nullptr, nullptr,
                       0), 0);
  if (item != nullptr) EXPECT_EQ(CloseObj(item, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(conference, kCloseListNone), 0);
  tOLink found;
  EXPECT_EQ(1081, GetSyncConfLink(3, &found));
  tItemRec entry;
  entry.SetObjType(kObjConf);
  std::memcpy(name, "\x0b" "_qv_dirsync", 12);
  entry.SetName(name);
  entry.SetLink(conferenceLink.link);
  EXPECT_EQ(0, ProcessSyncFile(entry, 1, 0));
  ASSERT_EQ(0, GetSyncConfLink(3, &found));
  EXPECT_EQ(conferenceLink.link.volume, found.link.volume);
  EXPECT_EQ(conferenceLink.link.dirID, found.link.dirID);
  EXPECT_EQ(0, std::memcmp(conferenceLink.link.name, found.link.name,
                           size_t(found.link.name[0]) + 1));
  EXPECT_EQ(kObjConf, found.type);
  EXPECT_EQ(1081, GetSyncConfLink(4, &found));
  // The item now carries this site.
  auto itemOf = [&](tItemRec* out) {
    tOLink link = conferenceLink;
    tOCB* ocb = nullptr;
    ASSERT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
    ASSERT_EQ(ReadItem(*ocb->ofr, 0, out), 0);
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  };
  tItemRec stamped;
  itemOf(&stamped);
  EXPECT_EQ(kObjDirSync, stamped.ObjType());
  EXPECT_EQ(77u, stamped.SiteID());
  const uint32_t before = DirSyncUID;
  EXPECT_EQ(stamped.UID(), before);
  // A reader (a peer's gateway account) with its own unread marks, who has read the item.
  tUPShared reader{};
  reader.table = NewCITTTable();
  ASSERT_NE(reader.table, 0u);
  const int16_t volume = conferenceLink.link.volume;
  const int32_t folder = conferenceLink.link.dirID;
  const auto uidOf = [](const tItemRec& r) { return tUID{r.Sequence(), int16_t(r.MsgNumber())}; };
  ASSERT_EQ(0, ConfClrUnRead(&reader, volume, folder, uidOf(stamped), nullptr));
  EXPECT_EQ(0, ConfUnRead(&reader, volume, folder, uidOf(stamped), 0, 0));
  MakeSyncItemsUnread();
  tItemRec fresh;
  itemOf(&fresh);
  EXPECT_NE(before, fresh.UID());
  EXPECT_EQ(fresh.UID(), DirSyncUID);
  // New for the reader, who then reads it; the next sync makes it new again.
  EXPECT_EQ(1, ConfUnRead(&reader, volume, folder, uidOf(fresh), 0, 0));
  ASSERT_EQ(0, ConfClrUnRead(&reader, volume, folder, uidOf(fresh), nullptr));
  EXPECT_EQ(0, ConfUnRead(&reader, volume, folder, uidOf(fresh), 0, 0));
  MakeSyncItemsUnread();
  EXPECT_NE(fresh.UID(), DirSyncUID);
  tItemRec again;
  itemOf(&again);
  EXPECT_EQ(1, ConfUnRead(&reader, volume, folder, uidOf(again), 0, 0));
  ZQDispose(&reader.table);
  DirSyncConfLink = savedDir;
  SiteSyncConfLink = savedSite;
}

// A site's posts in the directory sync conference made before the cut-off go: posted items of
// that site's ID, or of no site ID and named like the site (any letter case); posts of another
// site, newer ones, the conference's own sync item and local items stay. The rest of the
// conference keeps its numbers.
TEST_F(SyncDocuments, ASitesOldPostsLeaveTheDirectorySyncConference) {
  sgd = nullptr;
  const tDiskLink savedDir = DirSyncConfLink;
  tGatewayRec east;
  std::memcpy(east.name, "\x04" "East", 5);
  east.peerSite = 12;
  ASSERT_GE(NewGWR(&east), 0);
  tOCB* conference = Container("_QV_DirSync", kObjConf);
  ASSERT_NE(conference, nullptr);
  tOLink link = conference->ofr->link;
  constexpr uint32_t kCutOff = 3000000000u;
  struct Post {
    const char* name;
    uint16_t type;
    uint16_t flags;
    uint32_t site;
    uint32_t created;
    bool gone;
  };
  const Post posts[] = {
      {"Dir Sync", kObjDirSync, 0, 77, 100, false},
      {"by its site", kObjConfItem, kItemForeignCreator, 12, kCutOff - 1, true},
      {"too new", kObjConfItem, kItemForeignCreator, 12, kCutOff, false},
      {"eAST", kObjConfItem, kItemForeignCreator, 0, 5, true},
      {"West", kObjConfItem, kItemForeignCreator, 0, 5, false},
      {"another site", kObjConfItem, kItemForeignCreator, 13, 5, false},
      {"East", kObjConfItem, 0, 0, 5, false},
      {"a document", kObjFormDoc, kItemForeignCreator, 12, 5, false},
  };
  for (const Post& p : posts) {
    tOCB* parent = conference;
    tOCB* item = nullptr;
    int32_t index = -1;
    uint8_t name[32];
    CtoPstrncpy(name, p.name, 31);
    ASSERT_EQ(ItemCreate(p.type, name, 0, &parent, &index, &item, nullptr, 0, nullptr, nullptr,
                         0), 0) << p.name;
    if (item != nullptr) EXPECT_EQ(CloseObj(item, kCloseListNone), 0);
    tItemRec record;
    ASSERT_EQ(ReadItem(*conference->ofr, uint32_t(index), &record), 0);
    record.SetFlags(uint16_t((record.Flags() & ~kItemForeignCreator) | p.flags));
    record.SetSiteID(p.site);
    record.SetCreated(p.created);
    ASSERT_EQ(WriteItem(*conference->ofr, uint32_t(index), &record), 0);
  }
  conference->ofr->dirty |= 1;
  EXPECT_EQ(CloseObj(conference, kCloseListNone), 0);
  DirSyncConfLink = link.link;
  KillDirSyncPosts(12, kCutOff);
  DirSyncConfLink = savedDir;
  tOCB* after = nullptr;
  ASSERT_EQ(ObjOpen(&link, &after, fsRead, 0, 0), 0);
  int32_t count = 0;
  ASSERT_EQ(ItemCount(after->ofr, &count), 0);
  ASSERT_EQ(count, int32_t(std::size(posts)));
  for (int32_t i = 0; i < count; ++i) {
    tItemRec record;
    ASSERT_EQ(ReadItem(*after->ofr, uint32_t(i), &record), 0);
    EXPECT_EQ(std::string(posts[i].name),
              std::string(reinterpret_cast<const char*>(record.Name() + 1), record.Name()[0]));
    EXPECT_EQ(posts[i].gone, (record.Flags() & kItemDeleted) != 0) << posts[i].name;
  }
  EXPECT_EQ(CloseObj(after, kCloseListNone), 0);
}

}  // namespace
