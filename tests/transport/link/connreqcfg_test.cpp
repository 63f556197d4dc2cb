// The server's side of the connect exchange over link handles: the configuration text of a
// request, the reply a link gives, applying it, the address part, and the protocol-1 default.
#include "transport/link/connreqcfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "porttest.h"
#include "transport/link/qvpconst.h"
#include "transport/link/qvpopen.h"
#include "transport/link/sessqvp.h"

namespace {

using porttest::Lines;

// Checks how a connect request becomes a link's settings. The fixture registers a link class with
// fixed address values for port type 0 and opens a real link through it, so each test goes through
// handles as a server would. A request is turned into configuration text or into a reply; the
// reply changes the link only once it is applied. The remaining tests cover the protocol-1 default
// and handles that name no link.
struct AddrLink : CDLink {
  void GetConnAddr(tConnReq& request) override {
    request.address = 0x11223344u;
    request.kind = 0x5566;
    request.session = 0x7788;
    CDLink::GetConnAddr(request);
  }
};
CDLink* MakeLink(tPortIOType) { return new AddrLink; }
CSessQVPBase* MakeSession(tPortIOType) { return new CSessQVP; }
const tQVPPortClasses kClasses{&MakeLink, &MakeSession, nullptr, nullptr, nullptr};

class ConnCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration comes before the open, so that the link is built by MakeLink and carries the
    // known address.
    QVPSetPortClasses(0, &kClasses);
    ASSERT_EQ(QVPOpen(&link_, 0, "QVPWINSZ 16", nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              0);
    dl_ = QVPDataLink(link_);
    ASSERT_NE(dl_, nullptr);
  }
  // Runs even when an assertion in SetUp fails, in which case link_ may still be 0. AgentDebug is
  // reset because one test turns it on and it outlives the fixture.
  void TearDown() override {
    QVPDisposeLink(link_);
    QVPSetPortClasses(0, nullptr);
    AgentDebug = 0;
  }
  tLinkCB link_ = 0;
  CDLink* dl_ = nullptr;
};

TEST_F(ConnCfgTest, ConfigurationTextOfARequest) {
  struct Case {
    uint16_t window, packet;
    uint8_t flags;
    const char* text;
    uint16_t windowAfter, packetAfter;
  };
  // Flag 0x40 gives QVP2 and 0x80 gives QVPENCRYPT; 0x90 shows that bit 0x10 changes neither. A
  // zero window or packet size becomes 4 or 232, also in the request itself, while 5000 passes
  // uncapped.
  const Case cases[] = {
      {0, 0, 0, "SESSION 1 QVPWINSZ 4 QVPPKTSZ 232 QVP2 0 QVPENCRYPT 0", 4, 232},
      {16, 1000, 0xC0, "SESSION 1 QVPWINSZ 16 QVPPKTSZ 1000 QVP2 1 QVPENCRYPT 1", 16, 1000},
      {12, 5000, 0x40, "SESSION 1 QVPWINSZ 12 QVPPKTSZ 5000 QVP2 1 QVPENCRYPT 0", 12, 5000},
      {8, 512, 0x90, "SESSION 1 QVPWINSZ 8 QVPPKTSZ 512 QVP2 0 QVPENCRYPT 1", 8, 512},
  };
  for (const Case& c : cases) {
    tConnReq request{};
    request.window = c.window;
    request.packetSize = c.packet;
    request.flags = c.flags;
    char text[96];
    Lines quiet;
    QVPConnReqToCfg(request, text, sizeof(text));
    EXPECT_STREQ(text, c.text);
    // Unary plus passes a promoted copy, so the macro's reference parameters don't bind to the
    // field itself.
    EXPECT_EQ(+request.window, c.windowAfter);
    EXPECT_EQ(+request.packetSize, c.packetAfter);
    EXPECT_TRUE(quiet.lines.empty());
  }
  AgentDebug = 1;
  Lines traced;
  tConnReq request{};
  char text[96];
  QVPConnReqToCfg(request, text, sizeof(text));
  ASSERT_EQ(traced.lines.size(), 1u);
  EXPECT_EQ(traced.lines[0], "Connreq: SESSION 1 QVPWINSZ 4 QVPPKTSZ 232 QVP2 0 QVPENCRYPT 0\n");
}

TEST_F(ConnCfgTest, ReplyOfTheLinkThenApplied) {
  tConnReq request{};
  request.flags = 0xC0;
  request.window = 32;  // capped at the link's 16
  request.packetSize = 5000;
  request.lookahead = 9;
  request.seed = 0xCAFEF00Du;
  tConnReqReply reply{};
  ASSERT_EQ(QVPGetConnCfg(link_, request, reply, gProtocolVersion), 0);
  EXPECT_EQ(+reply.flags, 0xC0);
  EXPECT_EQ(+reply.window, 16);
  EXPECT_EQ(+reply.packetSize, 1044);
  EXPECT_EQ(+reply.lookahead, 9);
  EXPECT_EQ(+reply.serverVersion, gProtocolVersion);
  // The seed in the reply is the link's own, not the 0xCAFEF00D of the request.
  tConnReq own{};
  dl_->GetConnAddr(own);
  EXPECT_EQ(+reply.seed, +own.seed);
  EXPECT_EQ(dl_->GetServerVersion(), 0);  // nothing applied yet
  ASSERT_EQ(QVPGetConnAddr(link_, reply), 0);
  EXPECT_EQ(+reply.address, 0x11223344u);
  EXPECT_EQ(+reply.session, 0x7788);
  // The request's seed replaces the link's before the reply is applied.
  reply.seed = request.seed;
  Lines traced;
  ASSERT_EQ(QVPSetConnCfg(link_, reply, 1), 0);
  ASSERT_EQ(traced.lines.size(), 1u);
  EXPECT_EQ(traced.lines[0], "QVP: Win=16 Pkt=1044 Prot=QVP2 Enc=1 Serv=10231\n");
  EXPECT_EQ(dl_->HeaderSize(), 8u);
  EXPECT_EQ(dl_->PacketSize(), 1044u);
  EXPECT_EQ(dl_->CipherType(), kQVPCipherLegacy);
  EXPECT_EQ(dl_->GetServerVersion(), gProtocolVersion);
}

TEST_F(ConnCfgTest, AllZeroReplyLeavesProtocol1) {
  EXPECT_EQ(dl_->HeaderSize(), 8u);
  ASSERT_EQ(SetQVP1Cfg(link_), 0);
  // The header shrinks from 8 to 7 bytes, which shows the switch to protocol 1.
  EXPECT_EQ(dl_->HeaderSize(), 7u);
  EXPECT_EQ(dl_->CipherType(), kQVPCipherNone);
  EXPECT_EQ(dl_->PacketSize(), 232u);
}

TEST_F(ConnCfgTest, BadHandlesAreRefused) {
  tConnReq request{};
  tConnReqReply reply{};
  // Zero and a made-up value must both be refused, even while the fixture's link is open.
  for (tLinkCB bad : {tLinkCB{0}, tLinkCB{0x12345678}}) {
    EXPECT_EQ(QVPGetConnCfg(bad, request, reply, 1), kQVPErrLinkFailed);
    EXPECT_EQ(QVPSetConnCfg(bad, reply, 0), kQVPErrLinkFailed);
    EXPECT_EQ(QVPGetConnAddr(bad, reply), kQVPErrLinkFailed);
    EXPECT_EQ(SetQVP1Cfg(bad), kQVPErrLinkFailed);
  }
}

}  // namespace
