// A gateway run pulling a scripted peer's mailbox through the gateway client, its scan and the
// inbound builder into the test post office: an item with its body and an attachment's two
// forks arrives whole in the local recipient's mailbox and is deleted on the peer; an item whose
// link drops mid-download leaves no file behind and is not confirmed; an item that lies about a
// byte count is not confirmed and leaves nothing either, and the run goes on.
#include "client/gateway/gwinstall.h"
#include "client/gateway/gwscan.h"
#include "gateways/gwinboundtest.h"
#include "tests/client/gateway/gwpeer.h"

namespace {

class GatewayPull : public gwinboundtest::GatewayInbound, public gwpeer::Peer {
 protected:
  void SetUp() override {
    GatewayInbound::SetUp();
    gGWClientTicks = gwpeer::Ticks;
    InstallGatewayBuilder();
  }
  void TearDown() override {
    ClosePeer();
    SetGWScanServices(tGWScanServices{});
    SetGWBuilderServices(tGWBuilderServices{});
    gGWClientTicks = nullptr;
    GatewayInbound::TearDown();
  }
  // The download's reply carrying the attachment's file information (the file object header's
  // bytes 90-147).
  static gwpeer::Record Download(int objID, const std::string& name, size_t data, size_t rez) {
    gwpeer::Record r = gwpeer::DownloadReply(0, objID, kObjQVF);
    const gwinboundtest::Record part =
        gwinboundtest::Attachment(name, uint32_t(data), uint32_t(rez));
    std::memcpy(r.data() + 8, part.data() + 82, kMacFileInfoSize);
    return r;
  }
  // The peer's item for Alice up to its attachment's download request.
  void ItemUpToDownload(int index, int objID, const std::string& body) {
    Send(63, gwpeer::OpenReply(0, index, 4, objID));
    Send(8, gwpeer::Subject(objID, "From afar"));
    Send(8, gwpeer::Envelope(objID, 1000, "Ann"));
    Send(8, gwpeer::Names(objID, 4, {"Alice"}));
    Send(8, gwpeer::Block(objID, 6, body, true));
    Send(8, gwpeer::AttachRecord(objID, 0, "notes.txt"));
    Expect(22, objID, 0, objID);
    Send(8, gwpeer::Data(objID, 24));
  }
};

TEST_F(GatewayPull, TheMailboxArrivesWholeOrNotAtAll) {
  std::string body;
  for (int i = 0; i < 700; ++i) body += char('a' + i % 26);
  const std::string data(1000, 'd');
  const std::string rez = "resource";
  Start(kGWOptMailbox);
  TypedOpen(1, gwpeer::kMailbox);
  ExpectOpenNext(gwpeer::kMailbox, 0);
  // Item 0: whole.
  ItemUpToDownload(0, 40, body);
  Send(22, Download(50, "notes.txt", data.size(), rez.size()));
  Send(8, gwpeer::Block(50, 12, data, true));
  Send(8, gwpeer::Block(50, 13, rez, true));
  // Taken in: deleted on the peer once what it wrote is flushed (with its batch, at the latest
  // when the mailbox ends or the run closes).
  Expect(12, 40);
  ExpectOpenNext(gwpeer::kMailbox, 1);
  DeliverMail(kMTAHintAll);
  const std::vector<tDiskLink> links = Links(boxA_);
  ASSERT_EQ(links.size(), 1u);
  tOCB* doc = OpenMessage(links[0]);
  ASSERT_NE(doc, nullptr);
  std::string got(doc->ofr->Doc()->BodySize(), '\0');
  EXPECT_EQ(ReadDoc(doc->ofr, doc->objType, kPartBody, 0, int32_t(got.size()), got.data()), 0);
  EXPECT_EQ(got, body);
  int32_t number = 0;
  tAttachFound found;
  EXPECT_EQ(GetAttachFID(doc, &number, nullptr, &found, nullptr), 0);
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
  tOCB* file = nullptr;
  ASSERT_EQ(ObjOpen(&found.link, &file, 3, 0, 0), 0);
  const tFileObjHeader* fh = reinterpret_cast<const tFileObjHeader*>(file->ofr->header);
  std::string fork(data.size(), '\0');
  EXPECT_EQ(ObjRead(file->ofr, int32_t(QVForkOffset(*fh, kPartDF)), int32_t(fork.size()),
                    fork.data()), 0);
  EXPECT_EQ(fork, data);
  EXPECT_EQ(CloseObj(file, kCloseListNone), 0);

  // Item 1: a byte count past the record ends it unconfirmed; the scan goes on.
  const std::vector<std::string> before = Files();
  Send(63, gwpeer::OpenReply(0, 1, 4, 41));
  Send(8, gwpeer::Names(41, 4, {"Alice"}));
  gwpeer::Peer::Deliver(8, gwpeer::Block(41, 6, "short", true, 2000));
  Expect(12, 41);
  ExpectOpenNext(gwpeer::kMailbox, 2);
  // Item 2: the link drops while its attachment downloads.
  ItemUpToDownload(2, 42, body);
  Send(22, Download(51, "notes.txt", data.size(), rez.size()));
  Send(8, gwpeer::Block(51, 12, data.substr(0, 400), false));
  ClosePeer();
  DeliverMail(kMTAHintAll);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Links(boxA_).size(), 1u);
}

}  // namespace

namespace {

// A peer with this post office's site ID ends the run with 1063 right after its login: the
// logout goes out and nothing is opened.
TEST_F(GatewayPull, APeerWithThisSitesIDEndsTheRun) {
  LogIn(kGWOptMailbox, 8100, StoreSiteID());
  Expect(5, 0);
  EXPECT_TRUE(sent_.empty());
  Send(5, gwpeer::Blank());
  int result = 0;
  EXPECT_EQ(GatewayStatus(gcb_, &result), kGWCOver);
  EXPECT_EQ(result, kGWSameSiteID);
}

}  // namespace
