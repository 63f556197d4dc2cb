// The AppleTalk link and session carried in UDP over loopback: a listener registers its name (a
// second registration on it deregisters first, a second listener of the name fails with 1045
// and opens nothing), an outbound connection is refused with 1044, and after the connect
// exchange through a listener two session links exchange records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/transport/porttest.h"
#include "tests/transport/udp/dgramexchange.h"
#include "transport/datagram/dlddp.h"
#include "transport/datagram/sessddp.h"
#include "transport/link/qvp.h"
#include "transport/port/portapi.h"

namespace {

// Opens AppleTalk links through the general link calls and then looks beneath them: Ddp and
// Session reach the data link and session objects whose state those calls do not return. Tests
// keep handles that must outlive a step in the fixture's members, where TearDown finds them even
// after a failed assertion. Text printed while a porttest::Lines object is in scope is collected
// in it, so the blocks inside the tests decide which step a line belongs to. The last test polls
// client and listener by turns on one thread, so neither side may block.
CDLDDP* Ddp(tLinkCB link) { return dynamic_cast<CDLDDP*>(QVPDataLink(link)); }

// Gives null both for a link that QVPCheckLink does not find valid and for a session of another
// class, since dynamic_cast then yields null. Callers assert on the result before using it.
CSessDDP* Session(tLinkCB link) {
  CQVP* qvp = nullptr;
  if (QVPCheckLink(link, &qvp) != tLinkCheck::kValid) return nullptr;
  return dynamic_cast<CSessDDP*>(qvp->session);
}

// Compares whole entries, not parts of them. A registration's prompt and its "OK\n" arrive as two
// entries and have to be looked for separately.
bool Printed(const porttest::Lines& lines, const std::string& text) {
  return std::find(lines.lines.begin(), lines.lines.end(), text) != lines.lines.end();
}

// A handle of 0 means that the test holds no such link. A test that disposes of a link itself has
// to set the member back to 0, or TearDown disposes of it a second time.
class DdpSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVPBegin(nullptr), 0); }
  void TearDown() override {
    // Disposing of a registered listener prints its deregistration, which is collected here to
    // keep it out of the test output.
    porttest::Lines quiet;
    for (tLinkCB link : {a_, b_, listener_}) {
      if (link != 0) (void)QVPDispose(link);
    }
    QVPEnd();
  }
  tLinkCB a_ = 0, b_ = 0, listener_ = 0;
};

TEST_F(DdpSession, AListenerRegistersItsNameAndASecondListenerOfTheNameOpensNothing) {
  {
    porttest::Lines lines;
    ASSERT_EQ(QVPOpen(&a_, 6, "SERVER Ddp-Main", nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              0);
    EXPECT_TRUE(Printed(lines, "QVP: AppleTalk - Registering server 'Ddp-Main' ... "));
    EXPECT_TRUE(Printed(lines, "OK\n"));
  }
  // The name was given as Ddp-Main, so finding DDP-MAIN also shows that the lookup ignores letter
  // case.
  EXPECT_TRUE(DDPNames().IsRegistered("DDP-MAIN", "QVServer"));
  CSessDDP* first = Session(a_);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Registered());
  EXPECT_EQ(first->State(), CSessDDP::kOpen);
  {
    // Registering again on the same listener deregisters first.
    porttest::Lines lines;
    // The name registry refuses a name even to its present holder, so registering without the
    // deregistration would fail. Comparing the complete list also fixes the order of the four
    // entries.
    EXPECT_EQ(first->SocketRegister(1), 0);
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{"QVP: AppleTalk - Deregistering server 'Ddp-Main' ... ",
                                        "OK\n",
                                        "QVP: AppleTalk - Registering server 'Ddp-Main' ... ",
                                        "OK\n"}));
  }
  {
    porttest::Lines lines;
    // A value that is not 0 beforehand shows that the failed open itself clears the handle.
    tLinkCB second = 0x5555;
    // Both the port type and the letter case differ from the first listener's, and the name still
    // clashes.
    EXPECT_EQ(QVPOpen(&second, 1, "SERVER ddp-main", nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              1045);
    EXPECT_EQ(second, 0u);
    EXPECT_TRUE(Printed(lines, "ERROR\n"));
  }
  EXPECT_TRUE(first->Registered());  // the holder keeps its name
  {
    porttest::Lines lines;
    ASSERT_EQ(QVPDispose(a_), 0);
    a_ = 0;
    EXPECT_TRUE(Printed(lines, "QVP: AppleTalk - Deregistering server 'Ddp-Main' ... "));
  }
  EXPECT_FALSE(DDPNames().IsRegistered("Ddp-Main", "QVServer"));
  // The name is free again.
  porttest::Lines quiet;
  // Opening succeeds under the spelling that was refused before, so disposing of the first
  // listener really released the name.
  ASSERT_EQ(QVPOpen(&b_, 1, "SERVER ddp-main", nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
}

TEST_F(DdpSession, ClosingAListenerThatNeverRegisteredPrintsNothing) {
  {
    porttest::Lines quiet;
    // Empty settings still open a listener; it just has no name to register.
    ASSERT_EQ(QVPOpen(&a_, 6, "", nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
  }
  CSessDDP* session = Session(a_);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->Registered());
  EXPECT_EQ(session->SocketRegister(1), 1019);  // not a named listener
  porttest::Lines lines;
  // Closes the session but leaves the link in a_, so TearDown disposes of a link whose session is
  // already closed.
  EXPECT_EQ(session->Close(), 0);
  EXPECT_TRUE(lines.lines.empty());
}

TEST_F(DdpSession, OutboundConnectionsAreRefused) {
  // The refusal is printed as two entries. A zone that is not given is shown as '*', and a missing
  // server name changes the first entry as well.
  struct Case {
    const char* settings;
    const char* first;
    const char* second;
  } cases[] = {
      {"SERVER Far ZONE Sales", "QVP: Outbound AppleTalk connections not supported under Windows:\n",
       "     Connection request was for server 'Far' in zone 'Sales'.\n"},
      {"SERVER Far", "QVP: Outbound AppleTalk connections not supported under Windows:\n",
       "     Connection request was for server 'Far' in zone '*'.\n"},
      {"", "QVP: Outbound AppleTalk connection to unnamed destination:\n",
       "     Connection request was for server '' in zone '*'.\n"},
  };
  for (const Case& c : cases) {
    porttest::Lines lines;
    tLinkCB link = 0x5555;
    EXPECT_EQ(QVPOpen(&link, 6, c.settings, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1044)
        << c.settings;
    EXPECT_EQ(link, 0u);
    EXPECT_TRUE(Printed(lines, c.first)) << c.settings;
    EXPECT_TRUE(Printed(lines, c.second)) << c.settings;
  }
}

TEST_F(DdpSession, TwoSessionLinksExchangeRecordsAfterTheConnectExchange) {
  porttest::Lines lines;
  ASSERT_EQ(QVPOpen(&listener_, 6, "SERVER Ddp-Exchange", nullptr, nullptr, nullptr, nullptr,
                    nullptr, 1),
            0);
  CDLDDP* listener = Ddp(listener_);
  ASSERT_NE(listener, nullptr);
  // b plays the client (outbound connections do not open, so a session link is told its
  // server): its connect request goes to the listener on the short header.
  ASSERT_EQ(QVPOpen(&b_, 1, "SESSION 1 QVP2 1 QVPENCRYPT 1", nullptr, nullptr, nullptr, nullptr,
                    nullptr, 0),
            0);
  // Set before the exchange, because the packet entries searched for near the end name the sender
  // of what b_ receives.
  QVPDebug(b_, "SLDBG 1");
  CDLDDP* b = Ddp(b_);
  CSessDDP* client = Session(b_);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(b->OwnAddress().node, 1);
  EXPECT_EQ(b->OwnAddress().socket, kDDPSocket);
  // The reply will come from the session link's own socket, not from the listener addressed here,
  // so the filter must not insist on the listener's exact address.
  b->SetDDPDestination(listener->OwnAddress(), tPeerFilter::kHost);
  b->PreConnReq();
  ASSERT_EQ(client->SessReq(), 0);
  tConnReq request{};
  tQVNetAddr sender{};
  int done = 0;
  // The client is stepped in the same loop as the listener, and SessReply has to return 0 while no
  // answer has come. A round that yields another code, or none, just leads to the next one.
  ASSERT_TRUE(dgramtest::Until([&] {
    EXPECT_EQ(client->SessReply(&done, 0), 0);
    uint8_t record[kQVPRecordSize];
    int code = 0;
    bool taken = false;
    EXPECT_EQ(QVPGetDatagramRequest(listener_, record, &code, &sender, nullptr, &taken), 0);
    if (code != kQVPConnectCode) return false;
    std::memcpy(&request, record, sizeof request);
    return true;
  }));
  // The request names the client's address: network, node and socket number.
  const tDDPAddr own = b->OwnAddress();
  // The network fills the low 16 bits, the node the next 8 and the socket the top 8. Network 40001
  // (0x9C41), node 1 and socket 0x80 would give 0x80019C41.
  EXPECT_EQ(request.address, uint32_t(own.network) | uint32_t(own.node) << 16 | 0x80u << 24);
  EXPECT_EQ(sender.family, kQVNetAppleTalk);
  EXPECT_EQ(sender.length, 12);
  char shown[32];
  ASSERT_EQ(QVPNetAddrToStr(listener_, &sender, shown, sizeof shown), 0);
  EXPECT_EQ(std::string(shown), std::to_string(own.network) + ".1.128");
  // Plays the server: it opens a_ for the request and sends the reply through the listener. Only
  // after this can a_ be looked up.
  dgramtest::AnswerConnect(6, listener_, request, sender, &a_);
  CDLDDP* a = Ddp(a_);
  ASSERT_TRUE(dgramtest::Until([&] {
    EXPECT_EQ(client->SessReply(&done, 0), 0);
    return done != 0;
  }));
  uint32_t flags = 0;
  ASSERT_EQ(QVPStatus(b_, &flags, nullptr), 0);
  EXPECT_NE(flags & kQVPStatusUp, 0u);
  // The client now talks to the session link, as the reply's address field names it.
  EXPECT_TRUE(b->DDPDestination() == a->OwnAddress());
  const std::string from = std::to_string(a->OwnAddress().network) + ".1.128";
  bool traced = false;
  // Prefix, address and line end are three successive entries. Adding 2 to i, instead of
  // subtracting it from the unsigned size, keeps the loop from running on a list shorter than two.
  for (size_t i = 0; i + 2 < lines.lines.size(); ++i) {
    traced = traced || (lines.lines[i] == "QVP: AppleTalk - DDP Packet  SrcAddr=" &&
                        lines.lines[i + 1] == from && lines.lines[i + 2] == "\n");
  }
  EXPECT_TRUE(traced) << from;
  dgramtest::ExchangeRecords(b_, a_, 30);
  EXPECT_EQ(a->SendErrors(), 0u);
  EXPECT_EQ(b->SendErrors(), 0u);
}

}  // namespace
