// Directory commands, routes and field access on the delivery tests' post office: the route
// table's choices, a synchronisation document from a gateway (PW, XS, AN, AR, DELALL Remote n +t)
// refreshing and pruning remote names, ADD of routes and remote names, the deleting commands
// acting only on parameters that were read, and GET output fed to PUT storing the same fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "messaging/delivery/delivertest.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/siteroutes.h"
#include "messaging/gateways/syncline.h"
#include "poadmin/users/users.h"
#include "postoffice/dir/odlookup.h"
#include "seams/server/engineseam.h"
#include "store/docedit/docedit.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odstore.h"
#include "store/forms/formproc.h"
#include "store/item/itemrecs.h"
#include "store/object/objopen.h"
#include "store/record/storeenv.h"
#include "tests/admin/batch/batchlines.h"
#include "task/zqtask_testing.h"

namespace {

using delivertest::DeliverTest;

uint32_t gNow = 3'000'000'000u;
uint32_t FakeClock() { return gNow; }
int32_t gMaxCost = 0;

constexpr int32_t kPeerSite = 12;
constexpr const char* kPeerPassword = "Door";

class BatchDirectory : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    ZQTaskSetDateTimeSource(&FakeClock);
    gNow = 3'000'000'000u;
    gMaxCost = 0;
    tSiteServices sites;
    sites.maxRouteCost = [] { return gMaxCost; };
    SetSiteServices(sites);
    tUserAdminServices users = UserAdminServices();
    users.directoryChanged = SiteEntryChanged;
    SetUserAdminServices(users);
    tBatchServices services;
    services.serverReady = [] { return 1; };
    SetBatchServices(services);
    ClearRoutes();
    ASSERT_EQ(InitGateways(4), 1);
    gwBox_ = NewContainer("PeerBox", kObjConf);
    tGatewayRec gateway;
    CtoPstrcpy(gateway.name, "Peer");
    gateway.account.SetS16(44, 1);
    gateway.account.SetS32(46, gwBox_);
    gateway.runState = kGWIdle;
    gateway.peerSite = kPeerSite;
    CtoPstrcpy(gateway.config.peerPassword, kPeerPassword);
    ASSERT_GE(NewGWR(&gateway), 0);
  }
  void TearDown() override {
    ClearRoutes();
    SetSiteServices({});
    SetUserAdminServices({});
    SetBatchServices({});
    DisposeGateways();
    ZQTaskSetDateTimeSource(nullptr);
    DeliverTest::TearDown();
  }

  // Runs the script at the level; from the gateway's mailbox when asked. What the reply got.
  std::string Run(int32_t level, const std::string& script, bool fromGateway = false) {
    batchlines::tStart start;
    start.level = level;
    start.base = base_;
    if (fromGateway) {
      start.gwVolume = 1;
      start.gwFolder = gwBox_;
      start.gwValue = kPeerSite;
    }
    return batchlines::Run(start, script);
  }

  // The entries of a name and kind.
  static std::vector<tClientRec> Entries(const std::string& name, int32_t kind) {
    std::vector<tClientRec> found;
    uint8_t text[64];
    CtoPstrcpy(text, name.c_str());
    tODRCB cursor;
    InitODRCB(&cursor);
    tClientRec entry{};
    int32_t match = kMatchNone;
    int32_t error = FindName(text, &match, &entry, &cursor, kODStandard);
    while (error == 0 && match != kMatchNone) {
      if (CRKind(entry) == kind && Text(entry.lastName) == name) found.push_back(entry);
      if (match != kMatchMultiple) break;
      error = GetNextCR(&cursor, &match, &entry);
    }
    ODAbort(&cursor);
    return found;
  }
  static int32_t Ext(const tClientRec& entry, int32_t at) {
    uint8_t ext[kRemoteExtSize];
    GetSiteExt(entry, ext);
    return ExtS32(ext, at);
  }
  // A route entry added straight to the directory (and the table, as an addition does).
  static tClientRec RouteEntry(const char* name, int32_t site, int16_t cost, int32_t cid,
                               int32_t folder = 900) {
    tClientRec r{};
    r.kind = kSiteByRoute;
    r.flags = kCRHasExtension;
    r.cid = cid;
    CtoPstrcpy(r.lastName, name);
    r.homeVolume = 1;
    r.homeFolder = folder;
    uint8_t ext[kRemoteExtSize] = {0};
    PutExtS32(ext, kExtSite, site);
    PutExtS16(ext, kRouteExtCost, cost);
    PutExtS32(ext, kRouteExtStamp, int32_t(gNow));
    static const uint8_t kNone[1] = {0};
    SetExtCRInfo(&r, ext, kNone);
    return r;
  }

  // A document item named `name` in the container.
  void MakeItemDoc(int32_t container, const char* name) {
    tOLink boxLink = Link(container, "KRInfo", kObjConf);
    tOCB* box = nullptr;
    ASSERT_EQ(ObjOpen(&boxLink, &box, 3, 0, 0), 0);
    tOLink docLink = Link(0xD003, name, kObjDocument);
    tOCB* doc = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&docLink, box, &doc, &index, 0, 0), 0);
    // The title the item's name is made from.
    uint8_t request[kReplyRecordSize] = {0};
    request[2] = uint8_t(8010 & 0xFF);
    request[3] = uint8_t(8010 >> 8);
    request[12] = uint8_t(std::strlen(name));
    std::memcpy(request + 13, name, std::strlen(name));
    ASSERT_EQ(UpdateDoc(request, doc), 0);
    // The subject as well.
    request[2] = 9;
    request[3] = 0;
    ASSERT_EQ(UpdateDoc(request, doc), 0);
    ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
    tItemRec item;
    ASSERT_EQ(ReadItem(*box->ofr, uint32_t(index), &item), 0);
    uint8_t text[64];
    CtoPstrcpy(text, name);
    ASSERT_EQ(SetItemDataStr(&item, 8010, text), 0);
    ASSERT_EQ(WriteItem(*box->ofr, uint32_t(index), &item), 0);
    box->ofr->dirty |= 1;
    ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  }

  // The sender of the document item of boxA: "name/client ID".
  std::string Sender(const char* item) {
    tOLink boxLink = Link(boxA_, "KRInfo", kObjConf);
    tOCB* box = nullptr;
    EXPECT_EQ(ObjOpen(&boxLink, &box, 3, 0, 0), 0);
    if (box == nullptr) return "";
    std::string found;
    for (uint32_t i = 0; i < 64; ++i) {
      tItemRec record;
      if (ReadItem(*box->ofr, i, &record) != 0) break;
      if (Text(record.Name()) != item) continue;
      tOLink link;
      MakeOLink(record.Link(), record.ObjType(), &link);
      tOCB* doc = nullptr;
      EXPECT_EQ(ObjOpen(&link, &doc, 3, 0, 0), 0);
      if (doc == nullptr) break;
      const uint8_t* from = doc->ofr->Doc()->From();
      found = Text(from) + "/" + std::to_string(ZQGetLE32(from + 40));
      EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
      break;
    }
    EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
    return found;
  }

  int32_t gwBox_ = 0;
  tBMObj base_;
};

TEST_F(BatchDirectory, TheRouteTableKeepsOneRoutePerSiteAsTheCostsDecide) {
  struct Step {
    const char* name;
    int32_t site;
    int16_t cost;
    const char* kept;  // the name the table holds for the site afterwards ("" none)
  } steps[] = {
      {"Cheap", 30, 3, "Cheap"},   {"Dear", 30, 5, "Cheap"},  {"Same", 30, 3, "Same"},
      {"Zero", 0, 1, ""},          {"GwSite", kPeerSite, 1, ""},
  };
  int32_t cid = 500;
  for (const Step& s : steps) {
    EXPECT_EQ(UpdateRouteTable(RouteEntry(s.name, s.site, s.cost, ++cid)), 0);
    uint8_t name[32];
    const int32_t kind = SiteIDtoName(s.site, name);
    if (s.site == kPeerSite) {
      EXPECT_EQ(kind, kSiteByGateway) << s.name;  // the gateway is asked first
      EXPECT_EQ(Text(name), "Peer");
      EXPECT_LT(FindSite(s.site, nullptr), 0);
    } else if (s.kept[0] == '\0') {
      EXPECT_EQ(kind, 0) << s.name;
      EXPECT_EQ(name[0], 0);
    } else {
      EXPECT_EQ(kind, kSiteByRoute) << s.name;
      EXPECT_EQ(Text(name), s.kept) << s.name;
    }
  }
  EXPECT_EQ(RouteCount(), 1);
  // Names are found whatever their case; a site's mailbox.
  tRouteRec route;
  const uint8_t kSame[] = "\x04" "sAME";
  EXPECT_EQ(FindRoute(kSame, &route), 1);
  EXPECT_EQ(route.siteID, 30);
  EXPECT_EQ(SiteNameToID(kSame), 30);
  EXPECT_EQ(SiteNameToID(reinterpret_cast<const uint8_t*>("\x04" "peer")), kPeerSite);
  int16_t volume = 0;
  int32_t folder = 0;
  EXPECT_EQ(SiteIDtoGW(kPeerSite, &volume, &folder), kSiteByGateway);
  EXPECT_EQ(folder, gwBox_);
  EXPECT_EQ(SiteIDtoGW(30, &volume, &folder), kSiteByRoute);
  EXPECT_EQ(folder, 900);
  EXPECT_EQ(SiteIDtoGW(31, &volume, &folder), 0);
  // Removing a site that is not there changes nothing, nor does a route entry the table does
  // not hold (the costlier one of the site).
  DelRouteTable(31, nullptr);
  const tClientRec dear = RouteEntry("Dear", 30, 5, 502);
  DelRouteTable(0, &dear);
  EXPECT_EQ(RouteCount(), 1);
  // The maximum cost: 5 keeps out a route of 6, not one of 5.
  gMaxCost = 5;
  EXPECT_EQ(UpdateRouteTable(RouteEntry("Six", 40, 6, 600)), 0);
  EXPECT_LT(FindSite(40, nullptr), 0);
  EXPECT_EQ(UpdateRouteTable(RouteEntry("Five", 41, 5, 601)), 0);
  EXPECT_GE(FindSite(41, nullptr), 0);
  EXPECT_NE(ShowRoutesText().find("2 routes\nSame"), std::string::npos) << ShowRoutesText();
  EXPECT_NE(ShowRoutesText().find("Next full sync at: Never.\n"), std::string::npos);
}

TEST_F(BatchDirectory, ASyncDocumentRefreshesAndPrunesRemoteNames) {
  const std::string pw = std::string("PW ") + kPeerPassword + "\r";
  const std::string first = Run(kLevelNone,
                                pw + "XS 12\r"
                                     "AN Ann \"\" Far \"ann@far\" 77\r"
                                     "AN Ben \"\" Gone \"\" 78\r"
                                     "AR FarSite 30 2 \"far.example\"\r"
                                     "AE anything\r"
                                     "DELALL remote 12 +t\r",
                                true);
  EXPECT_NE(first.find("Add: Added 'Far' "), std::string::npos) << first;
  EXPECT_NE(first.find("Add: Added 'Gone' "), std::string::npos) << first;
  EXPECT_NE(first.find("Add: Added 'FarSite' "), std::string::npos) << first;
  EXPECT_NE(first.find(">>AE anything<<\r   Invalid command"), std::string::npos) << first;
  const std::vector<tClientRec> ann = Entries("Far", 8);
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_EQ(Ext(ann[0], kExtSite), kPeerSite);
  EXPECT_EQ(Ext(ann[0], kRemoteExtNumber), 77);
  EXPECT_EQ(ann[0].homeFolder, gwBox_);
  ASSERT_EQ(Entries("Gone", 8).size(), 1u);
  // The route's site came through the gateway's mailbox; the table knows it.
  uint8_t site[32];
  EXPECT_EQ(SiteIDtoName(30, site), kSiteByRoute);
  EXPECT_EQ(Text(site), "FarSite");
  // A minute later the peer sends Ann only: she keeps her entry (and client ID), Ben goes.
  gNow += 60;
  const std::string second =
      Run(kLevelNone, pw + "XS 12\rAN Ann \"\" Far \"\" 77\rDELALL Remote 12 +t\r", true);
  EXPECT_EQ(second.find("Error"), std::string::npos) << second;
  const std::vector<tClientRec> again = Entries("Far", 8);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].cid, ann[0].cid);
  EXPECT_EQ(uint32_t(Ext(again[0], kRemoteExtStamp)), gNow);
  EXPECT_TRUE(Entries("Gone", 8).empty());
  // Without the password the gateway's commands are not there, and nothing is added.
  const std::string refused = Run(kLevelNone, "AN Cy \"\" New \"\" 79\r", true);
  EXPECT_TRUE(Entries("New", 8).empty()) << refused;
}

std::string gDirSyncStatusCodes;  // the codes of the status notices posted, in order

// Mail the gateway rebuilt (its sender's mailbox is the gateway's), addressed to the
// directory-synchronisation conference, runs at the gateway level without a password: its sync
// lines add the remote name, an administrator's command among them is an invalid line that adds
// nothing, and XS and the run's end post the status notice. The same lines to another name start at no
// level and run nothing.
TEST_F(BatchDirectory, DirectorySyncMailRunsAtTheGatewayLevelAndNoHigher) {
  tBatchServices services = BatchServices();
  services.isDirSyncConf = [](const uint8_t* name) { return Text(name) == "_QV_DirSync" ? 1 : 0; };
  services.sendStatus = [](int32_t code) { gDirSyncStatusCodes += std::to_string(code); };
  SetBatchServices(services);
  gDirSyncStatusCodes.clear();
  const auto run = [&](const std::string& item, const delivertest::Name& to, const std::string& body) {
    const tOLink link = Document(item, delivertest::Name{"Peer", 0, 1, gwBox_}, {to}, {}, {}, "Dir Sync");
    tOLink open = link;
    tOCB* doc = nullptr;
    ASSERT_EQ(ObjOpen(&open, &doc, 3, 0, 0), 0);
    SetBody(doc, body);
    ProcessRemCommands(doc, reinterpret_cast<const uint8_t*>("\x08" "Dir Sync"));
    EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
  };
  run("Sync1", delivertest::Name{"_QV_DirSync", 0, 2, 0},
      "XS 12\rAN Ivy \"\" Level \"\" 501\rADD Network intruder Ina \"\" Truder\r"
      "GETADMIN\rDELALL remote 12 +t\r");
  const std::vector<tClientRec> ivy = Entries("Level", 8);
  ASSERT_EQ(ivy.size(), 1u);
  EXPECT_EQ(Ext(ivy[0], kExtSite), kPeerSite);
  EXPECT_EQ(ivy[0].homeFolder, gwBox_);
  EXPECT_TRUE(Entries("Truder", 1).empty());
  // The gateway's synchronisation status (4) at XS, the idle status (0) at the end of the run.
  EXPECT_EQ(gDirSyncStatusCodes, "40");
  run("Sync2", B(), "XS 12\rAN Zed \"\" Other \"\" 502\r");
  EXPECT_TRUE(Entries("Other", 8).empty());
  EXPECT_EQ(gDirSyncStatusCodes, "40");
  EXPECT_EQ(Entries("Level", 8).size(), 1u);
}

// Names holding backslashes, escaped as the sync document's lines write them, arrive as they
// were written at the sending site: AN's first and last names, AR's route name.
TEST_F(BatchDirectory, SyncLinesCarryBackslashesExactly) {
  const std::string names[] = {"Dir\\", "a\\b", "\\t", "\\\\n"};
  std::string script = std::string("PW ") + kPeerPassword + "\rXS 12\r";
  for (size_t i = 0; i < std::size(names); ++i) {
    tClientRec entry{};
    entry.kind = 8;
    entry.cid = int32_t(500 + i);
    CtoPstrcpy(entry.firstName, ("F" + names[i]).c_str());
    CtoPstrcpy(entry.lastName, ("L" + std::to_string(i) + names[i]).c_str());
    ASSERT_EQ(CRtoQVNameLine(kSyncOpNone, entry, &script, kSyncLineAN), 1) << names[i];
  }
  uint8_t route[32];
  CtoPstrcpy(route, "Far\\Site");
  RouteSyncLine(route, 31, 2, nullptr, &script);
  const std::string out = Run(kLevelNone, script, true);
  for (size_t i = 0; i < std::size(names); ++i) {
    const std::vector<tClientRec> found = Entries("L" + std::to_string(i) + names[i], 8);
    ASSERT_EQ(found.size(), 1u) << names[i] << "\n" << script << "\n" << out;
    EXPECT_EQ(Text(found[0].firstName), "F" + names[i]);
  }
  uint8_t site[32];
  EXPECT_EQ(SiteIDtoName(31, site), kSiteByRoute) << out;
  EXPECT_EQ(Text(site), "Far\\Site");
}

TEST_F(BatchDirectory, AddMakesRoutesAndRemoteNamesThroughAGatewayAndRefusesUnknownOnes) {
  const std::string out = Run(kLevelAdmin,
                              "ADD Route Nearby 44 3 Peer\r"
                              "ADD Remote Dee \"\" Dot \"\" Nearby 91 Peer\r"
                              "ADD Remote Eve \"\" Lost \"\" Nowhere 92 Peer\r"
                              "ADD Route Orphan 45 3 NoGateway\r");
  EXPECT_NE(out.find("Add: Added 'Nearby' "), std::string::npos) << out;
  EXPECT_NE(out.find("Add: Added 'Dot' "), std::string::npos) << out;
  EXPECT_NE(out.find("Add: Site Nowhere not found\r"), std::string::npos) << out;
  EXPECT_NE(out.find("Add: Gateway NoGateway not found\r"), std::string::npos) << out;
  const std::vector<tClientRec> dot = Entries("Dot", 8);
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_EQ(Ext(dot[0], kExtSite), 44);
  EXPECT_EQ(dot[0].homeFolder, gwBox_);
  EXPECT_GE(FindSite(44, nullptr), 0);
  EXPECT_TRUE(Entries("Orphan", 10).empty());
  // A route under a gateway's name is rejected without a reply line.
  const std::string named = Run(kLevelAdmin, "ADD Route Peer 46 3 Peer\r");
  EXPECT_EQ(named, "");
  EXPECT_TRUE(Entries("Peer", 10).empty());
}

TEST_F(BatchDirectory, AddMakesAnEntryOfTheClassItsWordNames) {
  const std::string out = Run(kLevelAdmin, "ADD Conference c1 Big \"\" Room \"ignored\"\r"
                                           "ADD ML m1 \"\" \"\" Team \"\"\r");
  EXPECT_NE(out.find("Add: Added 'c1' "), std::string::npos) << out;
  EXPECT_NE(out.find("Add: Added 'm1' "), std::string::npos) << out;
  tClientRec entry{};
  int32_t match = kMatchNone;
  ASSERT_EQ(FindUser(reinterpret_cast<const uint8_t*>("\x02" "c1"), &match, &entry, 0), 0);
  ASSERT_EQ(match, kMatchSingle);
  EXPECT_EQ(CRKind(entry), 2);
  EXPECT_EQ(Text(entry.lastName), "Room");
  EXPECT_EQ(CRAliases(entry)[0], 0);  // the aliases word is read, never stored
  ASSERT_EQ(FindUser(reinterpret_cast<const uint8_t*>("\x02" "m1"), &match, &entry, 0), 0);
  EXPECT_EQ(CRKind(entry), 12);
}

TEST_F(BatchDirectory, DeletingCommandsActOnlyOnParametersThatWereRead) {
  ASSERT_TRUE(Run(kLevelAdmin, "ADD Route Keep 50 1 Peer\r").find("Added") != std::string::npos);
  ASSERT_TRUE(Run(kLevelAdmin, "ADD Remote Fay \"\" Stay \"\" Keep 93 Peer\r").find("Added") !=
              std::string::npos);
  // DEC without a client ID, DELALL without its class and site, DN without a name, a site that
  // is no number: nothing is deleted and each line is reported.
  const std::string out =
      Run(kLevelAdmin, "DEC\rDELALL\rDN\rDELALL Route x\rDN Stay 5x\rDEC 0\r");
  EXPECT_NE(out.find(">>DEC<<\r   Incorrect parameters"), std::string::npos) << out;
  EXPECT_NE(out.find(">>DELALL<<\r   Incorrect parameters"), std::string::npos) << out;
  EXPECT_NE(out.find(">>DN<<\r   Incorrect parameters"), std::string::npos) << out;
  EXPECT_NE(out.find(">>DELALL Route x<<\r   Incorrect parameters"), std::string::npos) << out;
  EXPECT_NE(out.find(">>DN Stay 5x<<\r   Incorrect parameters"), std::string::npos) << out;
  EXPECT_NE(out.find(">>DEC 0<<\r   Incorrect parameters"), std::string::npos) << out;
  EXPECT_EQ(Entries("Keep", 10).size(), 1u);
  EXPECT_EQ(Entries("Stay", 8).size(), 1u);
  EXPECT_GE(FindSite(50, nullptr), 0);
  // Written out in full they act.
  const std::string done = Run(kLevelAdmin, "DN Stay 50\rDN Stay\rDELALL Route 0 -t\r");
  EXPECT_NE(done.find("DN: Deleted 'Stay'\r"), std::string::npos) << done;
  EXPECT_NE(done.find("DN: 'Stay' not found\r"), std::string::npos) << done;
  EXPECT_TRUE(Entries("Keep", 10).empty());
  EXPECT_LT(FindSite(50, nullptr), 0);
}

TEST_F(BatchDirectory, AVariableIsNoAbbreviationOfACommand) {
  // "x" would abbreviate XS; as a variable's name it assigns.
  EXPECT_EQ(Run(kLevelScript, "STATIC Number x\rx = 5\rIF x == 5\rWRITE set\rENDIF\r"), "set\r");
}

TEST_F(BatchDirectory, GetOutputFedToPutStoresTheSameFields) {
  MakeOLink(Link(boxA_, "KRInfo", kObjConf).link, kObjConf, &base_.object);
  MakeItemDoc(boxA_, "Memo");
  MakeItemDoc(boxA_, "Copy");
  const std::string put = Run(kLevelAdmin,
                              "PUT FromBase Path Memo 5001 0 \"two words\\nnext \\\"line\\\"\" "
                              "5002 7 -5 5003 14 123456 5004.2 0 x 5005 100 block "
                              "6 \"first\\rsecond\"\r"
                              "PUT FromBase Path Memo 5001 0 \" more\" +A 6 \"\\rthird\" +A\r"
                              "PUT FromBase Path Memo 1234 3 x\r");
  EXPECT_EQ(put, "Put: Field 1234, Bad type\r");
  const std::string fields = "5001 5002 5003 5004.2 5005";
  std::string got = Run(kLevelAdmin, "GET FromBase Path Memo " + fields + "\r");
  EXPECT_EQ(got,
            "5001 0 \"two words\\nnext \\\"line\\\" more\" 5002 7 -5 5003 14 123456 "
            "5004.2 0 \"x\" 5005 100 \"block\" \r");
  const std::string body = Run(kLevelAdmin, "GET FromBase Path Memo 6\r");
  EXPECT_EQ(body, " 6 first\\r\r 6 second\\r\r 6 third\r\r");
  // The output (less its end) run as PUT on the other document gives the same GET.
  got.resize(got.size() - 2);
  EXPECT_EQ(Run(kLevelAdmin, "PUT FromBase Path Copy " + got + "\r"), "");
  EXPECT_EQ(Run(kLevelAdmin, "GET FromBase Path Copy " + fields + "\r"), got + " \r");
  // COPYFLD copies one field with its number, index and type; DELFLD removes it.
  EXPECT_EQ(Run(kLevelAdmin, "DELFLD FromBase Path Copy 5002\r"), "");
  EXPECT_EQ(Run(kLevelAdmin, "GET FromBase Path Copy 5002\r"), "\r");
  EXPECT_EQ(Run(kLevelAdmin, "COPYFLD FromBase Path Memo 5002 FromBase Path Copy\r"), "");
  EXPECT_EQ(Run(kLevelAdmin, "GET FromBase Path Copy 5002\r"), "5002 7 -5 \r");
  // The subject.
  EXPECT_EQ(Run(kLevelAdmin, "PUT FromBase Path Memo 9 \"Memo\"\r"), "");
  EXPECT_EQ(Run(kLevelAdmin, "GET FromBase Path Memo 9\r"), "9 \"Memo\" \r");
  // Appending to a field that is not there, or of another type.
  const std::string appended = Run(kLevelAdmin, "PUT FromBase Path Copy 5009 0 y +A\r"
                                                "PUT FromBase Path Copy 5002 0 y +A\r");
  EXPECT_NE(appended.find("Error: 1081"), std::string::npos) << appended;
  EXPECT_NE(appended.find("Error: 1011"), std::string::npos) << appended;
  // Dates: PUT +D reads a 32-bit number as a date (seconds since 1904: 3880348205, which GET
  // prints as the signed 32-bit number), GET +D and +d print it as a date that PUT +D reads back.
  EXPECT_EQ(Run(kLevelAdmin, "PUT FromBase Path Memo 5006 14 \"2026/12/17  10:30:05\" +D\r"), "");
  EXPECT_EQ(Run(kLevelAdmin, "GET FromBase Path Memo 5006\r"), "5006 14 -414619091 \r");
  for (const char* mode : {"+D", "+d"}) {
    std::string dated = Run(kLevelAdmin, std::string("GET FromBase Path Memo 5006 ") + mode + "\r");
    EXPECT_EQ(dated, "5006 14 \"2026/12/17  10:30:05\" \r") << mode;
    dated.resize(dated.size() - 2);
    EXPECT_EQ(Run(kLevelAdmin, "PUT FromBase Path Copy " + dated + " +D\r"), "");
    EXPECT_EQ(Run(kLevelAdmin, "GET FromBase Path Copy 5006\r"), "5006 14 -414619091 \r");
    EXPECT_EQ(Run(kLevelAdmin, "DELFLD FromBase Path Copy 5006\r"), "");
  }
}

TEST_F(BatchDirectory, FormFieldOperandsAndAssignReadAndWriteAnotherObjectsFields) {
  MakeOLink(Link(boxA_, "KRInfo", kObjConf).link, kObjConf, &base_.object);
  MakeItemDoc(boxA_, "Memo");
  ASSERT_EQ(Run(kLevelAdmin, "PUT FromBase Path Memo 5002 7 -5 5001 0 \"a b\" 5020 0 one "
                             "5020.1 0 two 5020.2 0 three\r"),
            "");
  const std::string out = Run(kLevelScript,
                              "STATIC Number n\rSTATIC String s\r"
                              "n = FormField FromBase Path Memo 5002\r"
                              "IF n == -5\rWRITE minus five\rENDIF\r"
                              "IF FormField FromBase Path Memo 5001 Equals x\rWRITE wrong\rENDIF\r"
                              "IF FormField FromBase Path Memo 5009 Missing\rWRITE no 5009\rENDIF\r"
                              "s = 7\rASSIGN s FormField FromBase Path Memo 5010 0\r"
                              "ASSIGN nothing Field 5011 0\r");
  EXPECT_EQ(out, "minus five\rno 5009\rAssign:Error accessing variable 'nothing'\r") << out;
  EXPECT_EQ(Run(kLevelAdmin, "GET FromBase Path Memo 5010\r"), "5010 0 \"7\" \r");
  // REPEAT FormField runs once more for each value after the first.
  EXPECT_EQ(Run(kLevelScript, "WRITE pass\rREPEAT FormField FromBase Path Memo 5020\r"),
            "pass\rpass\rpass\r");
}

TEST_F(BatchDirectory, NamesOfADocumentAreEnteredReadAndRemoved) {
  MakeOLink(Link(boxA_, "KRInfo", kObjConf).link, kObjConf, &base_.object);
  MakeItemDoc(boxA_, "Memo");
  const std::string unknown = Run(kLevelAdmin, "PUT FromBase Path Memo 4 0 \"Not Known\"\r");
  EXPECT_NE(unknown.find("Error: 1003"), std::string::npos) << unknown;
  EXPECT_EQ(Run(kLevelAdmin, "PUT FromBase Path Memo 4 0 Alice 4 1 \"Not Known\" 5 0 Bob -V\r"),
            "");
  const std::string names = Run(kLevelAdmin, "GET FromBase Path Memo 4.-1 5\r");
  EXPECT_EQ(names, "\r4 0 \"Alice\" \r4 1 \"Not Known\" 5 0 \"Bob\" \r");
  EXPECT_EQ(Run(kLevelAdmin, "GET FromBase Path Memo 4.5\r"),
            "\rError: Index 5 out of range (0-1) for field 4\r\r");
  // The sender: a directory name, or the name as written with -V.
  EXPECT_EQ(Run(kLevelAdmin, "PUT FromBase Path Memo 8 Bob\r"), "");
  EXPECT_EQ(Sender("Memo"), "Bob/102");
  EXPECT_EQ(Run(kLevelAdmin, "PUT FromBase Path Memo 8 \"Far Away\" -V\r"), "");
  EXPECT_EQ(Sender("Memo"), "Far Away/0");
  EXPECT_EQ(Run(kLevelAdmin, "DELFLD FromBase Path Memo 4 -1\r"), "");
  EXPECT_EQ(Run(kLevelAdmin, "GET FromBase Path Memo 4.-1 5\r"), "5 0 \"Bob\" \r");
}

TEST_F(BatchDirectory, AssignAndPutWithLWriteTheScriptsOwnDocument) {
  const tOLink link = Document("Script", {"Alice", 101, 1, boxA_}, {{"Bob", 102, 1, boxB_}});
  tOLink open = link;
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&open, &message, 3, 0, 0), 0);
  batchlines::tStart start;
  start.level = kLevelScript;
  start.document = message;
  EXPECT_EQ(batchlines::Run(start, "STATIC String s\rs = 9\rASSIGN s Field 5011 0\r"
                                   "PUT 5012 7 12 +L\r"),
            "");
  std::vector<uint8_t> value;
  ASSERT_EQ(GetFormRec(message, 5011, 0, &value), 0);
  EXPECT_EQ(std::string(value.begin(), value.end()), std::string("\0\0\x01" "9", 4));
  ASSERT_EQ(GetFormRec(message, 5012, 0, &value), 0);
  EXPECT_EQ(value, (std::vector<uint8_t>{0, 7, 0, 12}));
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
  // Without a document of its own the script is told so.
  const std::string none = Run(kLevelScript, "PUT 5012 7 12 +L\r");
  EXPECT_NE(none.find("Error: 1007"), std::string::npos) << none;
}

TEST_F(BatchDirectory, HeaderValuesOfAContainer) {
  const std::string box = "ByFID 1 " + std::to_string(boxB_);
  EXPECT_EQ(Run(kLevelAdmin, "PUT " + box + " 8301 7 400\r"), "");
  tOLink link = Link(boxB_, "KRInfo", kObjConf);
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&link, &ocb, 3, 0, 0), 0);
  EXPECT_EQ(ocb->ofr->Dir()->U32(678), 328u);
  ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  // A container holding items keeps its width.
  MakeItemDoc(boxB_, "Item");
  const std::string full = Run(kLevelAdmin, "PUT " + box + " 8301 7 10\r");
  EXPECT_NE(full.find("Error: 1022"), std::string::npos) << full;
}

}  // namespace
