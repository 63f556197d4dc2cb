// The connect exchange (code 51) between a requester and a replier over the lossy in-memory
// medium: normalisation, the agreed settings, the crossing of the Legacy seeds, and the wire
// order of the records.
#include "transport/link/sessqvp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "memlink.h"
#include "protocol/qvppack.h"
#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"

namespace {

using memlink::Faults;
using memlink::MemLink;

// A link that travels the connect exchange under the fixed initial Legacy state and keeps its
// own random seed aside for the exchange, as byte-stream links do.
class StartLink : public MemLink {
 public:
  using MemLink::MemLink;
  // Both directions start from the same fixed state because neither end knows the other's seed
  // yet; the request and its reply could not be decoded otherwise.
  int Init(const tCfgRec*, uint32_t) override {
    // Has to come before txState is overwritten below, or aside would hold the fixed state instead
    // of this link's own seed.
    aside = cipher_.txState[0];
    cipher_.type = kQVPCipherLegacy;
    cipher_.txState[0] = cipher_.rxState[0] = kLegacyInitialState;
    return 0;
  }
  void PreConnReq() override {}
  void GetConnAddr(tConnReq& request) override { request.seed = aside; }
  // With apply 0 the reply is still being filled in, so this end's seed goes into it; with another
  // value sending moves from the fixed state to that seed. The base call comes first so that the
  // seed set here is the one that stands.
  void ConnReply(tConnReqReply& reply, int apply, int reset, int trace) override {
    CDLink::ConnReply(reply, apply, reset, trace);
    if (apply == 0) reply.seed = aside;
    else cipher_.txState[0] = aside;
  }
  uint32_t RxSeed() const { return cipher_.rxState[0]; }
  uint32_t TxSeed() const { return cipher_.txState[0]; }
  uint32_t aside = 0;
};

class ConnectTest : public ::testing::Test {
 protected:
  // Time moves only when a test raises gNow; the earlier source is kept so that TearDown can put
  // it back.
  void SetUp() override { previous_ = QVPSetTickSource(&memlink::Now); }
  void TearDown() override { QVPSetTickSource(previous_); }
  tQVPTickSource previous_ = nullptr;
};

// Runs the exchange: the requester's session sends the request, the replier answers it.
void Connect(StartLink& requester, StartLink& replier, CSessQVP& session) {
  ASSERT_EQ(session.SessReq(), 0);
  ASSERT_FALSE(requester.TxDone());  // the request is on its way
  bool answered = false;
  int connected = 0;
  // The bound turns an exchange that never completes into a failure at the last check instead of a
  // hang.
  for (int round = 0; round < 100000 && !connected; ++round) {
    ASSERT_EQ(replier.Idle(), 0);
    int code = 0, reply = 0;
    uint8_t record[kQVPRecordSize] = {};
    ASSERT_EQ(replier.RcvPacket(&code, record, &reply), 0);
    if (code == kQVPConnectCode) {
      // The medium may duplicate the request packet, but the link must hand the request over only
      // once.
      ASSERT_FALSE(answered);
      tConnReq request;
      std::memcpy(&request, record, sizeof(request));
      ASSERT_EQ(QVPAnswerConnect(replier, request, gProtocolVersion, 0), 0);
      answered = true;
    }
    ASSERT_EQ(session.SessReply(&connected, 0), 0);
    // One tick per round; without it no timeout could expire and a dropped packet would not be
    // sent again.
    ++memlink::gNow;
  }
  ASSERT_TRUE(connected);
}

TEST_F(ConnectTest, BothEndsAgreeAndCarryRecordsUnderCrossedSeeds) {
  struct Case {
    const char* requesterText;
    const char* replierText;
    uint32_t header, window, packet, cipher;
  } const cases[] = {
      {"QVPWINSZ = 32 QVPPKTSZ = 1000", "QVPWINSZ = 8", 8, 8, 1000, kQVPCipherLegacy},
      {"QVPWINSZ = 16 QVPPKTSZ = 0", "QVPWINSZ = 32", 8, 16, 232, kQVPCipherLegacy},
      {"QVPWINSZ = 8 QVPENCRYPT = 0", "QVPWINSZ = 8", 8, 8, 512, kQVPCipherNone},
      {"QVPWINSZ = 4 QVP2 = 0 QVPPKTSZ = 200", "QVPWINSZ = 8 QVP2 = 0", 7, 4, 200,
       kQVPCipherNone},
  };
  // The smaller window wins: 32 against 8 gives 8, 16 against 32 gives 16. A packet size of 0
  // becomes 232, and QVP2 = 0 on both ends gives the 7-byte header without a cipher.
  for (const Case& c : cases) {
    Faults faults{4, 2, 2, 4};
    // Fixed generator seeds make the rolls for faults follow the same sequence on each run.
    StartLink requester(11, faults), replier(12, faults);
    requester.Connect(&replier);
    replier.Connect(&requester);
    ASSERT_EQ(memlink::Configure(requester, c.requesterText), 0);
    ASSERT_EQ(memlink::Configure(replier, c.replierText), 0);
    CSessQVP session;
    session.ISessQVP(&requester);
    Connect(requester, replier, session);
    for (StartLink* end : {&requester, &replier}) {
      EXPECT_EQ(end->HeaderSize(), c.header) << c.requesterText;
      EXPECT_EQ(end->CipherType(), c.cipher) << c.requesterText;
    }
    EXPECT_EQ(requester.PacketSize(), c.packet);
    EXPECT_EQ(requester.GetServerVersion(), gProtocolVersion);
    if (c.cipher == kQVPCipherLegacy) {
      // The replier's seed came in the reply and the requester's in the request, so each end now
      // receives with the seed the other kept aside.
      EXPECT_EQ(requester.RxSeed(), replier.aside);
      EXPECT_EQ(replier.RxSeed(), requester.aside);
    }
    memlink::Exchange(requester, replier, 600);
    // Exchange ends with nothing left unacknowledged, so the free slots equal the whole agreed
    // window.
    EXPECT_EQ(requester.FreeSlots(), c.window) << c.requesterText;
    EXPECT_EQ(replier.FreeSlots(), c.window) << c.requesterText;
  }
}

// A window of 0 becomes 4, 12 drops to 8, and 32 is capped by the link's own 8. A packet size of 0
// becomes 232, and 1045 or 5000 is cut to 1044.
TEST_F(ConnectTest, NormalisationTable) {
  struct Case {
    uint16_t window, packet, ownWindow, wantWindow, wantPacket;
  } const cases[] = {
      {0, 0, 32, 4, 232},   {12, 5000, 32, 8, 1044}, {32, 512, 8, 8, 512},
      {2, 1044, 8, 2, 1044}, {16, 1045, 32, 16, 1044},
  };
  for (const Case& c : cases) {
    MemLink link(1, {});
    std::string text = "QVPWINSZ = " + std::to_string(c.ownWindow);
    ASSERT_EQ(memlink::Configure(link, text.c_str()), 0);
    tConnReqReply reply{};
    reply.window = c.window;
    reply.packetSize = c.packet;
    // Called directly with apply 0, which adjusts the reply in place, so no peer or traffic is
    // needed.
    link.ConnReply(reply, 0, 0, 0);
    EXPECT_EQ(reply.window, c.wantWindow) << c.window;
    EXPECT_EQ(reply.packetSize, c.wantPacket) << c.packet;
  }
}

TEST_F(ConnectTest, RefusalAndTimeOut) {
  StartLink requester(3, {}), replier(4, {});
  requester.Connect(&replier);
  replier.Connect(&requester);
  ASSERT_EQ(memlink::Configure(requester, ""), 0);
  ASSERT_EQ(memlink::Configure(replier, ""), 0);
  CSessQVP session;
  session.ISessQVP(&requester);
  int connected = 0;
  // Nothing has been requested yet, so a call with 1 as its second argument reports a failed link
  // at once; the session can still send its request afterwards.
  EXPECT_EQ(session.SessReply(&connected, 1), kQVPErrLinkFailed);
  ASSERT_EQ(session.SessReq(), 0);
  ASSERT_EQ(replier.Idle(), 0);
  int code = 0, reply = 0;
  uint8_t record[kQVPRecordSize] = {};
  ASSERT_EQ(replier.RcvPacket(&code, record, &reply), 0);
  ASSERT_EQ(code, kQVPConnectCode);
  tConnReqReply refusal{};
  refusal.error = 1018;
  std::memcpy(record, &refusal, sizeof(refusal));
  // The refusal is sent as a bare record, bypassing QVPAnswerConnect, so the replier itself agrees
  // to nothing.
  ASSERT_EQ(replier.XmitPacket(kQVPConnectCode, -1, record, nullptr, 0, 1, 0), 0);
  int result = 0;
  for (int i = 0; i < 10 && result == 0; ++i) {
    ASSERT_EQ(replier.Idle(), 0);
    result = session.SessReply(&connected, 0);
  }
  // The error carried in the reply comes back as the result of SessReply, and the session stays
  // unconnected.
  EXPECT_EQ(result, 1018);
  EXPECT_EQ(connected, 0);
}

TEST(ConnectRecords, WireOrder) {
  // The bytes within each multi-byte value differ, so a swapped order shows up in the comparison.
  tConnReq request{};
  request.address = 0x01020304;
  request.kind = 0x0506;
  request.session = 0x0708;
  request.flags = 0xD0;
  request.packetSize = 0x0200;
  request.window = 0x0008;
  request.seed = 0xA1B2C3D4;
  request.lookahead = 0x0102;
  tReqData record;
  std::memcpy(record.bytes, &request, sizeof(request));
  uint8_t wire[kQVPRecordSize] = {};
  int32_t length = 0;
  PackReq(kQVPConnectCode, record, wire, &length);
  ASSERT_EQ(length, 20);
  // The first ten bytes are as stored, so address 0x01020304 starts with 0x04. From offset 10 on,
  // packet size, window, seed and lookahead go high byte first: 0x0200 becomes 02 00.
  const uint8_t expected[20] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 0xD0, 0,
                                0x02, 0x00, 0x00, 0x08, 0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x02};
  EXPECT_EQ(std::memcmp(wire, expected, 20), 0);
  tConnReqReply answer{};
  answer.error = 0x0102;
  answer.address = 0x0A0B0C0D;
  answer.serverVersion = gProtocolVersion;
  answer.seed = 0x11223344;
  tReplyData out;
  std::memcpy(out.bytes, &answer, sizeof(answer));
  PackReply(kQVPConnectCode, out, wire, -1, &length, kQVPCurrentVersion);
  ASSERT_EQ(length, 22);
  // The error goes high byte first. The buffer still held the request's 0x04 here, so a match
  // shows that PackReply wrote it.
  EXPECT_EQ(wire[0], 0x01);
  EXPECT_EQ(wire[2], 0x0D);  // as stored: little-endian
  EXPECT_EQ(wire[14], gProtocolVersion >> 8);
  EXPECT_EQ(wire[16], 0x11);
}

}  // namespace
