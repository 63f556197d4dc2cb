// Gateway configuration documents made through the store on the test post office with its
// directory: a document read into the table makes the gateway's account (a gateway-class entry
// named like the gateway), a changed account ID renames it, conflicting entries are refused with
// 1080 and leave the old account, a service record survives a reprocessing, and the record runs
// at its time; a run whose peer does not answer queues exactly one mail to the administrator and
// no line or mail names the peer's password.
#include "gwdoctest.h"

namespace {

using gwdoctest::Bytes;
using gwdoctest::gNow;
using GatewayDocuments = gwdoctest::GatewayDocuments;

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
