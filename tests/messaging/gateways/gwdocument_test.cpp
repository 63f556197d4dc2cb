// Gateway configuration documents made through the store on the test post office with its
// directory: a document read into the table makes the gateway's account (a gateway-class entry
// named like the gateway), a changed account ID renames it, conflicting entries are refused with
// 1080 and leave the old account, a service record survives a reprocessing, and the record runs
// at its time; a run whose peer does not answer queues exactly one mail to the administrator and
// no line or mail names the peer's password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwconfig.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/mta/mtaqueue.h"
#include "poadmin/users/usertest.h"
#include "printcapture.h"
#include "store/object/objservices.h"
#include "store/object/objopen.h"
#include "store/record/document.h"

namespace {

using formrecs::Bytes;
using formrecs::Rec;
using formrecs::Short;
using formrecs::Str;

uint32_t gNow = 0;
uint32_t Now() { return gNow; }

class GatewayDocuments : public usertest::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    ASSERT_EQ(InitMTA(100, 2000), 0);
    GWRunResetForTests();
    ASSERT_EQ(InitGateways(10), 1);
    InstallGatewayRuns();
    gGWNow = Now;
    gNow = uint32_t(ZQSecondsFrom1904(2026, 12, 16, 9, 0, 0));
    SysProfile.siteID = 4242;
    // The administrator the failure reports go to.
    ASSERT_EQ(AddThroughForm(NewUserForm("admin", "Admin", "The")), 0);
    // The administrator edits the gateway documents.
    tObjServices objects = ObjServices();
    objects.isAdmin = [] { return 1; };
    SetObjServices(objects);
    // The administrator's desktop with its "Gateways" folder.
    desktop_.link.volume = 1;
    desktop_.link.dirID = 0xD002;
    std::memcpy(desktop_.link.name, "\x04" "Desk", 5);
    desktop_.type = kObjDeskTop;
    tOCB* desk = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&desktop_, nullptr, &desk, &index, 0, 0), 0);
    tOCB* parent = desk;
    tOCB* folder = nullptr;
    ASSERT_EQ(ItemCreate(kObjFolder, PStr("Gateways").b, 0, &parent, &index, &folder, nullptr, 0,
                         nullptr, nullptr, 0), 0);
    folder_ = folder->ofr->link;
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
    ASSERT_EQ(CloseObj(desk, kCloseListNone), 0);
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
  }
  void TearDown() override {
    gPrintfHook = nullptr;
    gGWNow = nullptr;
    DisposeGateways();
    GWRunResetForTests();
    MTAResetForTests();
    SetObjServices(tObjServices{});
    UserTest::TearDown();
  }

  // A gateway document (form 126) of the name with the form data, made in the folder; its item.
  tItemRec Document(const std::string& name, const Bytes& data) {
    tOCB* folder = nullptr;
    tOLink link = folder_;
    EXPECT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
    tOCB* parent = folder;
    tOCB* form = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ItemCreate(kObjFormDoc, PStr(name.c_str()).b, 0, &parent, &index, &form, nullptr,
                         kGWConfigFormID, nullptr, nullptr, 0), 0);
    tItemRec item;
    if (form == nullptr) return item;
    _OFR* r = form->ofr;
    tDocHeader* h = r->Doc();
    h->SetU32(230, uint32_t(data.size()));
    std::vector<uint8_t> var(size_t(DocVarSize(*h)), 0);
    if (!data.empty()) {
      std::memcpy(var.data() + DocOffset(*h, kPartForm, 0), data.data(), data.size());
    }
    EXPECT_EQ(ObjWrite(r, kDocHeaderSize, int32_t(var.size()), var.data()), 0);
    EXPECT_EQ(ObjWrite(r, 0, kDocHeaderSize, r->header), 0);
    EXPECT_EQ(ReadItem(*folder->ofr, uint32_t(form->itemIndex), &item), 0);
    EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
    EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
    return item;
  }
  static Bytes Form(const std::string& account, int16_t retries = 0) {
    return formrecs::Cat({Rec(1102, 0, Str(account)), Rec(1103, 0, Str("pw-T0p5ecr")),
                          Rec(1101, 0, Short(4)), Rec(1185, 0, Short(retries)),
                          // Every day 08:00-12:00, four runs.
                          Rec(1109, 0, Short(1)), Rec(1112, 0, Short(8)),
                          Rec(1113, 0, Short(12)), Rec(1115, 0, Short(3))});
  }
  static tClientRec Entry(const std::string& userID, int32_t* match) {
    tClientRec entry{};
    EXPECT_EQ(FindUser(PStr(userID.c_str()).b, match, &entry, 0), 0);
    return entry;
  }

  tOLink desktop_;
  tOLink folder_;
};

// One post office for the cases of the table below (its making is the slow part).
TEST_F(GatewayDocuments, DocumentsMakeRecordsAndAccounts) {
  {
    SCOPED_TRACE("A document makes the record and its account.");
    const tItemRec item = Document("Home Peer", Form("gwpeer"));
    ASSERT_EQ(ProcessGWFile(item, 0, 0), 0);
    tGatewayRec* r = FindGWR(PStr("home peer").b);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(usertest::Text(r->name), "Home Peer");
    EXPECT_EQ(usertest::Text(r->config.peerUserID), "4242");
    EXPECT_EQ(r->config.inboundBodyLimit, 1024);
    EXPECT_EQ(r->config.baImport, kGWImportRefuse);
    EXPECT_EQ(r->runState, kGWIdle);
    ASSERT_EQ(r->schedules.size(), 2u);
    EXPECT_EQ(r->nextRun, gNow + 3600);
    int32_t match = 0;
    const tClientRec account = Entry("gwpeer", &match);
    ASSERT_EQ(match, 1);
    EXPECT_EQ(CRKind(account), 4);
    EXPECT_EQ(usertest::Text(account.lastName), "Home Peer");
    EXPECT_EQ(r->account.ClientID(), uint32_t(account.cid));
    EXPECT_EQ(FindGWRCID(uint32_t(account.cid)), r);
    // A skipped document does nothing; a second reading keeps the one record.
    EXPECT_EQ(ProcessGWFile(item, 0, 1), 0);
    EXPECT_EQ(ProcessGWFile(item, 0, 0), 0);
    EXPECT_EQ(NGateways, 1);
  }
  {
    SCOPED_TRACE("A changed account ID renames the account; the service record survives.");
    ASSERT_EQ(ProcessGWFile(Document("Peer", Form("gwpeerb")), 0, 0), 0);
    int32_t match = 0;
    const int32_t cid = Entry("gwpeerb", &match).cid;
    FindGWR(PStr("Peer").b)->config.service.kind = 10;
    ASSERT_EQ(ProcessGWFile(Document("Peer", Form("gwpeerb2")), 0, 0), 0);
    EXPECT_EQ(Entry("gwpeerb2", &match).cid, cid);
    EXPECT_EQ(match, 1);
    (void)Entry("gwpeerb", &match);
    EXPECT_EQ(match, 0);
    // The service record survives the new configuration.
    EXPECT_EQ(FindGWR(PStr("Peer").b)->config.service.kind, 10);
  }
  {
    SCOPED_TRACE("Conflicting accounts are refused and the old account stays.");
    ASSERT_EQ(AddThroughForm(NewUserForm("taken", "Taken", "Tom")), 0);
    // A new gateway whose account ID belongs to a person.
    EXPECT_EQ(ProcessGWFile(Document("Other", Form("taken")), 0, 0), 1080);
    EXPECT_EQ(FindGWR(PStr("Other").b), nullptr);
    EXPECT_NE(printcapture::gPrinted.find("Existing account 'taken' conflicts with gateway 'Other'"),
              std::string::npos);
    // A rename to an ID another entry uses.
    ASSERT_EQ(ProcessGWFile(Document("Third", Form("gwthird")), 0, 0), 0);
    EXPECT_EQ(ProcessGWFile(Document("Third", Form("taken")), 0, 0), 1080);
    int32_t match = 0;
    EXPECT_EQ(CRKind(Entry("gwthird", &match)), 4);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(CRKind(Entry("taken", &match)), 1);
    EXPECT_NE(printcapture::gPrinted.find("Processing gateway file"), std::string::npos);
  }
  {
    SCOPED_TRACE("Damaged form data is reported and stores nothing.");
    Bytes data = Form("gwpeer");
    data.pop_back();
    EXPECT_EQ(ProcessGWFile(Document("Broken", data), 0, 0), 1007);
    EXPECT_EQ(FindGWR(PStr("Broken").b), nullptr);
  }
}

// The record runs at its time on a free line session; the peer does not answer (no gateway
// client yet): the run is given up with one Connection Failure Report queued for the
// administrator, and the password is in no line.
TEST_F(GatewayDocuments, ARunWhosePeerDoesNotAnswerQueuesOneAdministratorMail) {
  ASSERT_EQ(ProcessGWFile(Document("Peer", Form("gwpeer")), 0, 0), 0);
  tGatewayRec* r = FindGWR(PStr("Peer").b);
  ASSERT_NE(r, nullptr);
  tSessionRec session;
  session.sessNum = 1;
  session.lineKind = kGWLineNetwork;
  session.state = 2;
  tSessionRec* table[1] = {&session};
  Sessions = table;
  MaxSessions = 1;
  tGWRunServices services;
  services.wakeTask = [](uint32_t, uint32_t) {};
  SetGWRunServices(services);
  CheckGateWays();
  EXPECT_EQ(session.state, 2);
  gNow = r->nextRun;
  CheckGateWays();
  ASSERT_EQ(session.state, kSessGateHoldState);
  sgd = &session;
  GatewayPrepare(0);
  sgd = nullptr;
  EXPECT_EQ(session.state, 0);
  EXPECT_EQ(r->runState, kGWIdle);
  EXPECT_EQ(MTAQSize, 1u);
  EXPECT_NE(printcapture::gPrinted.find("Could not open gateway connection"), std::string::npos);
  EXPECT_NE(printcapture::gPrinted.find("Gateway Peer could not be started"), std::string::npos);
  EXPECT_EQ(printcapture::gPrinted.find("T0p5ecr"), std::string::npos);
  Sessions = nullptr;
  MaxSessions = 0;
}

}  // namespace
