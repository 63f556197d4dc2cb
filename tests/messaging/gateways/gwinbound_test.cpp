// The inbound builder on the store tests' post office: an item's parts as the gateway client
// hands them become a message that the delivery pass puts into the local recipient's mailbox,
// with its subject, body (whole, from pieces), attachment forks and history byte for byte, and a
// sender that stays the peer's (a name of this site coming back never becomes the local entry).
// Refusals write nothing: an item ended incomplete, no deliverable recipient, a loop through this
// gateway or this site, this site's own ID, untrusted name classes; the files of the post office
// are the same before and after. A peer with this post office's site ID is refused at login.
#include "gateways/gwinboundtest.h"

namespace {

using namespace gwinboundtest;

// A whole item: delivered to Alice's mailbox with its subject, body (three pieces), history plus
// this gateway's hop, and its attachment's two forks byte for byte; the sender is a route name of
// the peer's site with the peer's address as its extended name.
TEST_F(GatewayInbound, AnItemBecomesADeliveredMessage) {
  ASSERT_EQ(Build(FullItem()), 0);
  DeliverMail(kMTAHintAll);
  const std::vector<tDiskLink> links = Links(boxA_);
  ASSERT_EQ(links.size(), 1u);
  ExpectWhole(links[0]);
}

// Whatever is refused writes nothing and says whether the item may be confirmed on the peer.
TEST_F(GatewayInbound, RefusalsWriteNothing) {
  const uint32_t own = StoreSiteID();
  struct Case {
    const char* what;
    std::vector<Record> parts;
    int result;
    int answer;
  };
  auto with = [this](std::vector<Record> extra, const std::string& to = "Alice",
                     uint16_t flags = 0x4001) {
    std::vector<Record> parts = Head(to, flags);
    parts.insert(parts.end(), extra.begin(), extra.end());
    parts.push_back(Piece(6, "body", true));
    return parts;
  };
  const Case cases[] = {
      {"ended incomplete", with({}), 3006, 3006},
      {"ended malformed", with({}), 1007, 1007},
      {"unknown recipient", with({}, "Nobody"), 0, 2008},
      {"a client-id name", with({}, "Alice", 0x4015), 0, 2008},
      {"a system name", with({}, "Alice", 0x4009), 0, 2008},
      {"not for delivery here", with({}, "Alice", 0x0001), 0, 2008},
      {"loop through this gateway", with({History(8, "homegw")}), 0, 0},
      {"this site's own ID", with({FileInfo(own)}), 0, 0},
      {"a style part past its size field (after the message was made)", with([] {
         std::vector<Record> pieces;
         for (int i = 0; i < 70; ++i) pieces.push_back(Piece(32, std::string(1000, 's'), i == 69));
         return pieces;
       }()), 0, 2014},
      {"a lying body count", with({[] {
         Record r = Part(6);
         ZQPutLE16(r.data() + 8, 0x7FFF);
         return r;
       }()}), 0, 1007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = Files();
    EXPECT_EQ(Build(c.parts, c.result), c.answer);
    DeliverMail(kMTAHintAll);
    EXPECT_EQ(Files(), before);
    EXPECT_TRUE(Links(boxA_).empty());
  }
}

// A sender naming a local user of this site stays the peer's: the stored From is the route name,
// never Alice's identity.
TEST_F(GatewayInbound, ASenderOfThisSiteIsNeverTheLocalEntry) {
  std::vector<Record> parts = Head("Bob");
  const std::string site(reinterpret_cast<const char*>(SysProfile.siteName + 1),
                         SysProfile.siteName[0]);
  parts[1] = Name(8, "Alice," + site, 0x8001);
  parts.push_back(Piece(6, "hi", true));
  ASSERT_EQ(Build(parts), 0);
  DeliverMail(kMTAHintAll);
  const std::vector<tDiskLink> links = Links(boxB_);
  ASSERT_EQ(links.size(), 1u);
  tOLink l;
  l.link = links[0];
  l.type = kObjMessage;
  tOCB* doc = nullptr;
  ASSERT_EQ(ObjOpen(&l, &doc, 3, 0, 0), 0);
  const tDocHeader* header = doc->ofr->Doc();
  EXPECT_NE(Text(header->From()), "Alice");
  EXPECT_EQ(header->U32(10 + 40), 0u);  // no client ID
  EXPECT_EQ(header->U16(10 + 50) & 0xFF, 10);
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
}

// A peer with this post office's site ID is refused at login (1063).
TEST_F(GatewayInbound, ThePeerWithThisSitesIDIsRefused) {
  Record login(kQVPRecordSize, 0);
  ZQPutLE32(login.data() + 42, StoreSiteID());
  tGWSessCB* session = nullptr;
  EXPECT_EQ(GWClientConstructor(login.data(), config_, &session), kGWSameSiteID);
  EXPECT_EQ(session, nullptr);
}

}  // namespace
