// The port calls over link handles: refused port types, the handle check and its messages, the
// cipher levels, an in-process pipe pair through the connect exchange and CAST, raw protocol-1
// packets, address order, port names and the keyword helpers.
#include "transport/port/portapi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "protocol/qvpconvert.h"
#include "protocol/qvppack.h"
#include "protocol/qvprecord.h"
#include "transport/link/connreqcfg.h"
#include "transport/port/portglue.h"
#include "transport/link/qvpconst.h"
#include "transport/link/sessqvp.h"
#include "porttest.h"

namespace {

using porttest::Lines;
using porttest::Expected;
using porttest::FullRecord;

// Eight upper-case digits with leading zeros, as the handle messages print an LCB: 0x1234 becomes
// 00001234. Callers add the closing h themselves.
std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// Every handle a test opens goes into open_, and TearDown disposes what is left there. A test that
// disposes a link itself must also take it out of open_, or the handle is disposed twice.
class PortApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    // Counted after QVPBegin, so objects it creates do not show up as leaks.
    objects_ = CDRoot::NObjs;
  }
  void TearDown() override {
    for (tLinkCB h : open_) {
      // Holds any message printed by the dispose. The result is ignored too, so a link that a test
      // left broken does not stop the clean-up of the rest.
      Lines quiet;
      (void)QVPDispose(h);
    }
    // A link object left behind by any dispose shows here as a count above the starting one.
    EXPECT_EQ(CDRoot::NObjs, objects_);
  }
  // Opens an in-process pipe, port type 0. The tests pass answer 0 for the calling end and 1 for
  // the answering end. A failed open is only an EXPECT, so the handle is recorded and returned
  // even then.
  tLinkCB Open(const char* text, uint32_t answer) {
    tLinkCB h = 0;
    EXPECT_EQ(QVPOpen(&h, 0, text, nullptr, nullptr, nullptr, nullptr, nullptr, answer), 0);
    open_.push_back(h);
    return h;
  }
  // Constructed with the fixture, so it is in place before SetUp calls QVPBegin and goes away only
  // after TearDown has disposed the links.
  porttest::PortTypes types_;
  std::vector<tLinkCB> open_;
  uint16_t objects_ = 0;
};

TEST_F(PortApiTest, PortTypesWithoutTransportsHereAreRefused) {
  for (tPortIOType type : {2, 3, 7, 16, 18, 99, -1}) {
    // Starts nonzero, so the later check for 0 proves that a refused open clears the handle.
    tLinkCB h = 0x5555;
    EXPECT_EQ(QVPOpen(&h, type, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              kQVPErrBadPortType)
        << type;
    EXPECT_EQ(h, 0u) << type;
  }
}

TEST_F(PortApiTest, HandleCheckPrintsItsThreeMessages) {
  tLinkCB live = Open("", 0);
  tLinkCB gone = Open("", 0);
  ASSERT_EQ(QVPDispose(gone), 0);
  // gone was opened last, so this removes exactly that handle. Nothing is opened afterwards, so
  // its entry stays free and the check reports it as deallocated.
  open_.pop_back();
  // The low 16 bits of a handle pick the entry and the upper half tells its successive links
  // apart. 0x1234 has an empty upper half and counts as invalid or NULL. live + 0x00010000 finds
  // the live entry but differs in the upper half, so the message prints the handle given and then
  // the one stored there.
  struct Case {
    tLinkCB handle;
    std::string message;
  } cases[] = {
      {0, "QVP: Reference to invalid or NULL LCB (00000000h).\n"},
      {0x1234, "QVP: Reference to invalid or NULL LCB (00001234h).\n"},
      {gone, "QVP: Reference to deallocated LCB (" + Hex8(gone) + "h).\n"},
      {0x7FFFFFF0u, "QVP: Invalid LCB (7FFFFFF0h != 00000000h).\n"},
      {live + 0x00010000u, "QVP: Invalid LCB (" + Hex8(live + 0x00010000u) + "h != " +
                               Hex8(live) + "h).\n"},
  };
  for (const Case& c : cases) {
    Lines lines;
    EXPECT_EQ(QVPIsValid(c.handle), 0);
    ASSERT_EQ(lines.lines.size(), 1u) << c.message;
    EXPECT_EQ(lines.lines[0], c.message);
  }
  Lines lines;
  EXPECT_EQ(QVPIsValid(live), 1);
  EXPECT_TRUE(lines.lines.empty());
}

TEST_F(PortApiTest, AReusedEntryNamesItsNewLink) {
  std::vector<tLinkCB> first;
  for (int i = 0; i < 70; ++i) first.push_back(Open("", 0));
  // The loop below disposes these links itself, so TearDown must not see them.
  open_.clear();
  for (tLinkCB h : first) ASSERT_EQ(QVPDispose(h), 0);
  // Entries are reused oldest-disposed first: open until one of these comes back.
  tLinkCB reused = 0, old = 0;
  // Each new link stays open, so the loop moves on to other entries. The limit of 400 ends the
  // test with a failure at the ASSERT below if no entry ever comes back.
  for (int i = 0; i < 400 && old == 0; ++i) {
    tLinkCB h = Open("", 0);
    for (tLinkCB f : first) {
      // Equal low halves mean the same entry. The 70 old links were open together, so at most one
      // of them can match.
      if ((f & 0xFFFF) == (h & 0xFFFF)) {
        reused = h;
        old = f;
      }
    }
  }
  ASSERT_NE(old, 0u);
  // The upper half must have changed on reuse. If it had not, the stale handle would pass as the
  // new link.
  ASSERT_NE(reused, old);
  Lines lines;
  EXPECT_EQ(QVPIsValid(old), 0);
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_EQ(lines.lines[0], "QVP: Invalid LCB (" + Hex8(old) + "h != " + Hex8(reused) + "h).\n");
}

TEST_F(PortApiTest, BadHandlesGetTheirFixedAnswers) {
  Lines lines;
  uint8_t record[kQVPRecordSize] = {};
  // The nonzero start values, like the "x" in text, make it visible in the first pass that the
  // failing calls clear these outputs.
  int code = 7, reply = 7;
  uint32_t state = 5;
  char text[16] = "x";
  // One handle fails as NULL and the other as a mismatch with its entry, so each call meets two
  // branches of the handle check.
  for (tLinkCB bad : {tLinkCB{0}, tLinkCB{0x7FFFFFF0u}}) {
    EXPECT_EQ(QVPIdle(bad), kQVPErrLinkFailed);
    EXPECT_EQ(QVPStatus(bad, &state, nullptr), kQVPErrLinkFailed);
    EXPECT_EQ(QVPSend(bad, 20, record, 0), kQVPErrLinkFailed);
    EXPECT_EQ(QVPSendPacked(bad, 8, record, 10, 1), kQVPErrLinkFailed);
    EXPECT_EQ(QVPReceive(bad, &code, record, &reply), kQVPErrLinkFailed);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(QVPClose(bad), kQVPErrLinkFailed);
    EXPECT_EQ(QVPDispose(bad), kQVPErrLinkFailed);
    EXPECT_EQ(QVPPacketSize(bad), 0u);
    EXPECT_EQ(QVPSetEncryptionTypeAndKeyBytes(bad, kQVPCipherNone, nullptr, 0, nullptr, 0),
              kQVPErrBadKey);
    EXPECT_EQ(QVPGetEncryptionType(bad), 0u);
    // A live pipe also answers 1, as a later test shows, so this value does not tell a bad handle
    // from a good one.
    EXPECT_EQ(QVPGetDLEncryptionParm(bad), 1);
    EXPECT_EQ(QVPGetServerVersion(bad), 0);
    EXPECT_EQ(QVPGetClientVersion(bad), 0);
    EXPECT_EQ(QVPGetUserData(bad), 0u);
    EXPECT_EQ(QVPWaitDL(bad), kQVPErrLinkFailed);
    EXPECT_EQ(QVPGetAddrStr(bad, kAddrRemote, text, sizeof text), kQVPErrLinkFailed);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(QVPSendPacket(bad, 20, record, 10, 0), kQVPErrLinkFailed);
    EXPECT_EQ(QVPGetPacket(bad, &code, record), kQVPErrLinkFailed);
    // These three return nothing, so the message count at the end is the only sign that they
    // checked the handle.
    QVPDebug(bad, "DLRCV 1");
    QVPTwoWay(bad, 1);
    QVPSetServerVersion(bad, 1);
  }
  // Every call printed its handle message.
  EXPECT_EQ(lines.lines.size(), 2u * 21u);
}

TEST_F(PortApiTest, CipherLevels) {
  constexpr uint32_t N = kQVPCipherNone, L = kQVPCipherLegacy, C = kQVPCipherCAST;
  // Levels 5 and -1 lie outside the listed ones and get the same answer as level 1: Legacy
  // preferred, all three accepted. Level 4 also prefers Legacy but refuses None, and level 2 takes
  // CAST alone.
  struct Case {
    int32_t level;
    uint32_t preferred, acceptable;
  } cases[] = {
      // The table, each mask completed upwards: a level that takes a cipher takes every
      // stronger one.
      {0, N, N | L | C}, {1, L, N | L | C}, {2, C, C},     {3, L, N | L | C},
      {4, L, L | C},     {5, L, N | L | C}, {-1, L, N | L | C},
  };
  for (const Case& c : cases) {
    uint32_t preferred = 0, acceptable = 0;
    QVPGetSupportedEncryptionTypes(c.level, &preferred, &acceptable);
    EXPECT_EQ(preferred, c.preferred) << c.level;
    EXPECT_EQ(acceptable, c.acceptable) << c.level;
    // The order as a minimum: CAST at least as good as Legacy, Legacy at least as good as None.
    if ((acceptable & N) != 0) {
      EXPECT_NE(acceptable & L, 0u) << c.level;
    }
    if ((acceptable & L) != 0) {
      EXPECT_NE(acceptable & C, 0u) << c.level;
    }
    EXPECT_NE(acceptable & C, 0u) << "a CAST link is refused at level " << c.level;
    // The preferred cipher must itself be in the acceptable mask, or a link could not settle on
    // its own first choice.
    EXPECT_NE(acceptable & preferred, 0u) << c.level;
  }
  QVPGetSupportedEncryptionTypes(2, nullptr, nullptr);  // null outputs are allowed
}


// Runs the connect exchange (code 51) through the port calls: the client's request, the server's
// answer, the client applying the reply.
void Connect(tLinkCB client, tLinkCB server) {
  uint32_t state = 0;
  ASSERT_EQ(QVPStatus(client, &state, nullptr), 0);
  ASSERT_NE(state & kQVPStatusUp, 0u);
  ASSERT_EQ(QVPStatus(server, &state, nullptr), 0);
  tConnReq request{};
  request.flags = kConnFlagProtocol2 | kConnFlagLegacy;
  request.packetSize = 1044;
  request.window = 4;
  // The seed and address of the request come from the client's link.
  QVPDataLink(client)->GetConnAddr(request);
  uint8_t record[kQVPRecordSize] = {};
  // The request sits at the start of the record, and the bytes behind it stay zero.
  std::memcpy(record, &request, sizeof request);
  ASSERT_EQ(QVPSend(client, kQVPConnectCode, record, 0), 0);
  int code = 0, reply = 0;
  uint8_t got[kQVPRecordSize] = {};
  ASSERT_EQ(QVPIdle(server), 0);
  ASSERT_EQ(QVPReceive(server, &code, got, &reply), 0);
  ASSERT_EQ(code, kQVPConnectCode);
  tConnReq received;
  std::memcpy(&received, got, sizeof received);
  // The plus turns the field into a temporary value, because EXPECT_EQ takes its arguments by
  // reference and a packed member cannot be bound to one.
  EXPECT_EQ(+received.seed, +request.seed);
  char text[96];
  // The conversion gets its own copy, so received reaches QVPAnswerConnect just as it arrived. In
  // the text, the window and packet size appear as numbers and the two flags as QVP2 1 and
  // QVPENCRYPT 1.
  tConnReq defaults = received;
  QVPConnReqToCfg(defaults, text, sizeof text);
  EXPECT_STREQ(text, "SESSION 1 QVPWINSZ 4 QVPPKTSZ 1044 QVP2 1 QVPENCRYPT 1");
  CDLink* serverLink = QVPDataLink(server);
  ASSERT_NE(serverLink, nullptr);
  // The reply is sent over the server's own link, which is why the client can pick it up below
  // with a plain idle and receive.
  ASSERT_EQ(QVPAnswerConnect(*serverLink, received, gProtocolVersion, 0), 0);
  ASSERT_EQ(QVPIdle(client), 0);
  ASSERT_EQ(QVPReceive(client, &code, got, &reply), 0);
  ASSERT_EQ(code, kQVPConnectCode);
  QVConvertReply(got, kQVPConnectCode);  // met in the request direction: left in wire order
  tConnReqReply answer;
  std::memcpy(&answer, got, sizeof answer);
  EXPECT_EQ(+answer.error, 0);
  EXPECT_EQ(+answer.serverVersion, gProtocolVersion);
  // After this both ends report Legacy, while the client reported None before the exchange.
  ASSERT_EQ(QVPSetConnCfg(client, answer, 0), 0);
}


// Moves count full records each way, alternating (requests one way, replies the other), and
// checks each arrives whole.
void Exchange(tLinkCB a, tLinkCB b, int count, uint32_t seed) {
  // A fixed seed gives the same records on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  // The callers ask for 5 and 20 rounds over a window of 4, so slots have to be used again.
  for (int i = 0; i < count; ++i) {
    for (auto [from, to, reply] : {std::tuple{a, b, 0}, std::tuple{b, a, 1}}) {
      uint8_t record[kQVPRecordSize], copy[kQVPRecordSize], expected[kQVPRecordSize];
      uint8_t got[kQVPRecordSize] = {};
      FullRecord(record, rng, static_cast<uint16_t>(i));
      // Kept to show that QVPSend leaves the caller's record alone, unlike QVPSendPacket, which
      // converts it in place.
      std::memcpy(copy, record, sizeof record);
      // The arriving record need not equal the one sent, so the comparison is with what Expected
      // computes for this direction.
      ASSERT_NO_FATAL_FAILURE(Expected(record, reply, expected));
      ASSERT_EQ(QVPSend(from, 8, record, reply), 0);
      EXPECT_EQ(0, std::memcmp(record, copy, sizeof record)) << "the caller's record changed";
      int code = 0, isReply = -1;
      ASSERT_EQ(QVPIdle(to), 0);
      ASSERT_EQ(QVPReceive(to, &code, got, &isReply), 0);
      ASSERT_EQ(code, 8);
      EXPECT_EQ(isReply, reply);
      EXPECT_EQ(0, std::memcmp(got, expected, sizeof got)) << "record " << i << " reply " << reply;
      // The data bytes travel as they are.
      EXPECT_EQ(0, std::memcmp(got + ObjData::kData, copy + ObjData::kData,
                               kQVPRecordSize - ObjData::kData));
      ASSERT_EQ(QVPIdle(to), 0);  // frees the delivered slot on both sides
    }
  }
}

TEST_F(PortApiTest, InProcessPairConnectsInstallsCastAndMovesFullRecords) {
  // Both ends need the same window, because QVPConnectPipes refuses 4 against 8.
  tLinkCB client = Open("QVPWINSZ 4 QVPPKTSZ 1044", 0);
  tLinkCB server = Open("QVPWINSZ 4 QVPPKTSZ 1044", 1);
  EXPECT_EQ(QVPGetEncryptionType(client), kQVPCipherNone);  // nothing to encipher in memory
  ASSERT_EQ(QVPConnectPipes(client, server, gProtocolVersion), 0);
  EXPECT_EQ(QVPGetServerVersion(client), gProtocolVersion);
  // An ASSERT inside Connect leaves only Connect. This wrapper is what stops the test when the
  // exchange fails.
  ASSERT_NO_FATAL_FAILURE(Connect(client, server));
  // The server packs replies for a current client, and marks them as replies.
  QVPSetClientVersion(server, kQVPCurrentVersion);
  // Only the server sends replies in Exchange, so only it needs the flag. Without it a reply
  // arrives marked 0 and the isReply check fails.
  QVPTwoWay(server, 1);
  for (tLinkCB h : {client, server}) {
    EXPECT_EQ(QVPGetEncryptionType(h), kQVPCipherLegacy);
    EXPECT_EQ(QVPPacketSize(h), 1044u);
    EXPECT_EQ(QVPGetServerVersion(h), gProtocolVersion);
  }
  // Records move under Legacy, then under CAST keys.
  ASSERT_NO_FATAL_FAILURE(Exchange(client, server, 5, 1));
  uint8_t up[16], down[16];
  // The two keys differ from the first byte, 0x01 against 0xF0, so a mix-up of directions would
  // garble the records.
  for (int i = 0; i < 16; ++i) {
    up[i] = static_cast<uint8_t>(i * 7 + 1);
    down[i] = static_cast<uint8_t>(0xF0 - i * 3);
  }
  // The first key enciphers what this end sends and the second deciphers what it receives, so the
  // server passes the same pair crossed over. Both ends change between exchanges, when no record
  // is under way that was enciphered under the earlier keys.
  ASSERT_EQ(QVPSetEncryptionTypeAndKeyBytes(client, kQVPCipherCAST, up, 16, down, 16), 0);
  ASSERT_EQ(QVPSetEncryptionTypeAndKeyBytes(server, kQVPCipherCAST, down, 16, up, 16), 0);
  EXPECT_EQ(QVPGetEncryptionType(client), kQVPCipherCAST);
  EXPECT_EQ(QVPGetEncryptionType(server), kQVPCipherCAST);
  ASSERT_NO_FATAL_FAILURE(Exchange(client, server, 20, 2));
  // The keys are really in force: a receiver with the wrong key gets other bytes.
  uint8_t wrong[16] = {1};
  // Only the server's receiving key changes. It already differs from up in the second byte, 0
  // against 8.
  ASSERT_EQ(QVPSetEncryptionTypeAndKeyBytes(server, kQVPCipherCAST, down, 16, wrong, 16), 0);
  std::mt19937 rng(3);
  uint8_t record[kQVPRecordSize], copy[kQVPRecordSize], got[kQVPRecordSize];
  FullRecord(record, rng, 1);
  std::memcpy(copy, record, sizeof copy);
  ASSERT_EQ(QVPSend(client, 8, record, 0), 0);
  int code = 0, reply = 0;
  // The receive still returns 0 with the wrong key, so only comparing the data bytes reveals the
  // mismatch.
  ASSERT_EQ(QVPReceive(server, &code, got, &reply), 0);
  EXPECT_NE(0, std::memcmp(got + ObjData::kData, copy + ObjData::kData,
                           kQVPRecordSize - ObjData::kData));
  // The orderly close: the drained link closes at once.
  ASSERT_EQ(QVPIdle(server), 0);
  EXPECT_EQ(QVPWaitDL(client), 0);
  EXPECT_EQ(QVPClose(client), 0);
  EXPECT_EQ(QVPIdle(client), 0);
  uint32_t state = 0;
  // Closing does not end the handle: status still answers 0 until the link is disposed.
  EXPECT_EQ(QVPStatus(client, &state, nullptr), 0);
}

TEST_F(PortApiTest, DisposingOneEndLeavesTheOtherSafe) {
  tLinkCB a = Open("", 0);
  tLinkCB b = Open("", 1);
  ASSERT_EQ(QVPConnectPipes(a, b, 1), 0);
  uint8_t record[kQVPRecordSize] = {};
  ASSERT_EQ(QVPSend(a, 20, record, 0), 0);
  ASSERT_EQ(QVPIdle(b), 0);  // b's receive slot now points into a's pool
  ASSERT_EQ(QVPDispose(a), 0);
  // a was opened first, so the front element is its handle, and TearDown is left with b alone.
  open_.erase(open_.begin());
  int code = 5, reply = 0;
  // The waiting record belonged to the disposed end. The receive must fail and clear code instead
  // of following the slot into a's pool.
  EXPECT_EQ(QVPReceive(b, &code, record, &reply), kQVPErrLinkFailed);
  EXPECT_EQ(code, 0);
}

TEST_F(PortApiTest, PipesJoinOnlyPipesOfOneWindow) {
  tLinkCB a = Open("QVPWINSZ 4", 0);
  tLinkCB b = Open("QVPWINSZ 8", 1);
  EXPECT_EQ(QVPConnectPipes(a, b, 1), kQVPErrBadPortType);
  EXPECT_EQ(QVPConnectPipes(a, a, 1), kQVPErrBadPortType);
  // A bad partner handle is caught by the handle check and gets the link error, not the port type
  // error of two ends that do not match.
  EXPECT_EQ(QVPConnectPipes(a, 0x7FFFFFF0u, 1), kQVPErrLinkFailed);
}

TEST_F(PortApiTest, TwoWayVersionsUserDataAndCallBack) {
  tLinkCB a = Open("", 0);
  tLinkCB b = Open("", 1);
  ASSERT_EQ(QVPConnectPipes(a, b, 77), 0);
  QVPSetClientVersion(a, 2500);
  EXPECT_EQ(QVPGetClientVersion(a), 2500);
  QVPSetServerVersion(a, 10231);
  EXPECT_EQ(QVPGetServerVersion(a), 10231);
  QVPSetUserData(a, 0xABCD1234u);
  EXPECT_EQ(QVPGetUserData(a), 0xABCD1234u);
  CDLink* dl = QVPDataLink(a);
  ASSERT_NE(dl, nullptr);
  // A lambda without captures converts to a plain function pointer, so the stored callback can be
  // compared with it below.
  tQVPWaitFn wait = [](uint32_t) { return 0; };
  QVPSetXmitCallBack(a, wait);
  EXPECT_EQ(dl->XmitCallBack(), wait);
  EXPECT_EQ(QVPGetDLEncryptionParm(a), 1);
  // Two-way: a reply travels with bit 7 and arrives as a reply.
  uint8_t record[kQVPRecordSize] = {};
  int code = 0, reply = 0;
  // The same send with reply 1 arrives as 1 with the flag on and as 0 with it off. The flag is set
  // only on the sender a, never on b.
  for (int on : {1, 0}) {
    QVPTwoWay(a, on);
    ASSERT_EQ(QVPSend(a, 20, record, 1), 0);
    ASSERT_EQ(QVPReceive(b, &code, record, &reply), 0);
    EXPECT_EQ(code, 20);
    EXPECT_EQ(reply, on);
    ASSERT_EQ(QVPIdle(a), 0);
  }
  Lines lines;
  QVPDebug(a, "SLDBG 1 DLRCV 0");
  EXPECT_TRUE(lines.lines.empty());
  char text[8] = "x";
  // A pipe has no remote address to print, so the call fails and empties the text.
  EXPECT_EQ(QVPGetAddrStr(a, kAddrRemote, text, sizeof text), 1017);
  EXPECT_STREQ(text, "");
}

TEST_F(PortApiTest, WaitDLGivesUpAfterFourSeconds) {
  porttest::Clock clock(7);  // every reading moves the clock 7 ticks
  tLinkCB a = Open("", 0);
  uint8_t record[kQVPRecordSize] = {};
  ASSERT_EQ(QVPSend(a, 20, record, 0), 0);  // queued; no peer ever takes it
  uint32_t before = porttest::gNow;
  EXPECT_EQ(QVPWaitDL(a), kQVPErrLinkFailed);
  // Measured on the test clock, which moves only when read, so no real time passes. Four seconds
  // are 4 * 60 = 240 ticks. The bounds of 180 and 314 leave room around that, the extra 14 being
  // two clock steps of 7.
  uint32_t waited = porttest::gNow - before;
  EXPECT_GE(waited, 3u * 60u);
  EXPECT_LE(waited, 5u * 60u + 14u);
}

// A data link whose raw medium is a queue of packets that loops back.
struct LoopLink : CDLink {
  int SendPacket(const uint8_t* packet, uint32_t length) override {
    if (busy) return kQVPErrBusy;
    // Copies the bytes, so the packet stays whole when the caller uses its buffer again.
    sent.emplace_back(packet, packet + length);
    return 0;
  }
  // An empty queue is no error: the buffer is null, the length 0 and the result 0. Otherwise the
  // packet is copied into held before it leaves the queue, so the pointer handed out stays good
  // until the next packet is fetched.
  int GetPacket(uint8_t** buffer, uint32_t* length) override {
    *buffer = nullptr;
    *length = 0;
    if (sent.empty()) return 0;
    held = sent.front();
    sent.pop_front();
    *buffer = held.data();
    *length = static_cast<uint32_t>(held.size());
    ++taken;
    return 0;
  }
  // The pointer must be the one GetPacket handed out. The test compares released with taken to see
  // that each buffer came back.
  void RlsBuf(uint8_t* buffer) override {
    EXPECT_EQ(buffer, held.data());
    ++released;
  }
  std::deque<std::vector<uint8_t>> sent;
  std::vector<uint8_t> held;
  bool busy = false;
  int taken = 0, released = 0;
};
CDLink* MakeLoop(tPortIOType) { return new LoopLink; }
CSessQVPBase* MakeSession(tPortIOType) { return new CSessQVP; }
const tQVPPortClasses kLoopClasses{&MakeLoop, &MakeSession, nullptr, nullptr, nullptr};

TEST_F(PortApiTest, RawProtocol1Packets) {
  QVPSetPortClasses(77, &kLoopClasses);
  tLinkCB h = 0;
  ASSERT_EQ(QVPOpen(&h, 77, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  open_.push_back(h);
  // The cast succeeds only if QVPOpen built its link through MakeLoop, and it gives the test
  // access to the queue.
  auto* loop = dynamic_cast<LoopLink*>(QVPDataLink(h));
  ASSERT_NE(loop, nullptr);
  for (int reply : {0, 1}) {
    uint8_t record[kQVPRecordSize] = {};
    for (int i = 0; i < 40; ++i) record[i] = static_cast<uint8_t>(i * 5 + 3);
    uint8_t wire[kQVPRecordSize];
    // The expected wire bytes come from running the same conversion on a copy, by request or reply
    // as the direction asks.
    std::memcpy(wire, record, sizeof wire);
    if (reply != 0) QVConvertReply(wire, 20);
    else QVConvertRequest(wire, 20);
    ASSERT_EQ(QVPSendPacket(h, 20, record, 30, reply), 0);
    EXPECT_EQ(0, std::memcmp(record, wire, 30)) << "converted in place";
    ASSERT_EQ(loop->sent.size(), 1u);
    const std::vector<uint8_t>& p = loop->sent.front();
    // Seven header bytes and 30 of payload. Byte 3 holds the code, bytes 4 and 5 the checksum with
    // its high byte first, byte 6 the payload length, and the payload starts at byte 7.
    ASSERT_EQ(p.size(), 37u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 20);
    EXPECT_EQ(p[6], 30);
    unsigned sum = 0;
    // The checksum is the plain sum of all bytes with its own two counted as zero, cut to 16 bits.
    for (size_t i = 0; i < p.size(); ++i) sum += (i == 4 || i == 5) ? 0 : p[i];
    EXPECT_EQ((p[4] << 8) | p[5], static_cast<int>(sum & 0xFFFF));
    EXPECT_EQ(0, std::memcmp(p.data() + 7, wire, 30));
    // Taken back: the payload as it travelled, nothing converted, the rest cleared.
    uint8_t got[kQVPRecordSize];
    std::memset(got, 0xEE, sizeof got);
    int code = 0;
    ASSERT_EQ(QVPGetPacket(h, &code, got), 0);
    EXPECT_EQ(code, 20);
    EXPECT_EQ(0, std::memcmp(got, wire, 30));
    for (size_t i = 30; i < sizeof got; ++i) ASSERT_EQ(got[i], 0) << i;
  }
  // A damaged packet: code 0 and a cleared record; its buffer is released all the same.
  uint8_t record[kQVPRecordSize] = {};
  record[0] = 9;
  ASSERT_EQ(QVPSendPacket(h, 21, record, 12, 0), 0);
  // Byte 9 is the third payload byte. Flipping one bit moves the sum by 64, so the stored checksum
  // no longer fits.
  loop->sent.front()[9] ^= 0x40;
  uint8_t got[kQVPRecordSize];
  std::memset(got, 0xEE, sizeof got);
  int code = 5;
  ASSERT_EQ(QVPGetPacket(h, &code, got), 0);
  EXPECT_EQ(code, 0);
  for (uint8_t b : got) ASSERT_EQ(b, 0);
  EXPECT_EQ(loop->released, loop->taken);
  // A packet shorter than its header, or one announcing more than arrived.
  loop->sent.push_back({0, 0, 0, 5});
  ASSERT_EQ(QVPGetPacket(h, &code, got), 0);
  EXPECT_EQ(code, 0);
  // Announces 200 bytes but carries 3. Only those 3 are delivered and the rest of the record is
  // zero.
  std::vector<uint8_t> shortPacket = {0, 0, 0, 22, 0, 0, 200, 1, 2, 3};
  unsigned sum = 0;
  // Summed while the checksum bytes are still zero: 22 + 200 + 1 + 2 + 3 = 228. With a correct
  // checksum the packet is not dropped as damaged, so the length handling is what gets tested.
  for (uint8_t b : shortPacket) sum += b;
  shortPacket[4] = static_cast<uint8_t>(sum >> 8);
  shortPacket[5] = static_cast<uint8_t>(sum);
  loop->sent.push_back(shortPacket);
  ASSERT_EQ(QVPGetPacket(h, &code, got), 0);
  EXPECT_EQ(code, 22);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[2], 3);
  EXPECT_EQ(got[3], 0);
  // None waiting.
  EXPECT_EQ(QVPGetPacket(h, &code, got), 0);
  EXPECT_EQ(code, 0);
  // A pending send counts as sent; a length one byte cannot announce is refused.
  loop->busy = true;
  EXPECT_EQ(QVPSendPacket(h, 20, record, 10, 0), 0);
  EXPECT_EQ(QVPSendPacket(h, 20, record, 256, 0), kQVPErrBadKey);
  EXPECT_EQ(QVPSendPacket(h, 20, record, -1, 0), kQVPErrBadKey);
  QVPSetPortClasses(77, nullptr);
}

// Port and address are copied in the host's byte order, so callers pass them as they should lie in
// memory.
tQVNetAddr Ip(uint32_t address, uint16_t port) {
  tQVNetAddr a;
  a.family = kQVNetIP;
  a.length = 16;
  a.bytes[0] = 2;
  std::memcpy(a.bytes + 2, &port, 2);
  std::memcpy(a.bytes + 4, &address, 4);
  return a;
}
tQVNetAddr Other(uint16_t family, std::vector<uint8_t> bytes) {
  tQVNetAddr a;
  a.family = family;
  a.length = static_cast<uint16_t>(bytes.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(a.bytes, bytes.data(), bytes.size());
  return a;
}

TEST(PortAddr, CompareNetAddr) {
  tQVNetAddr ip1 = Ip(0x0100007F, 100), ip1b = Ip(0x0100007F, 200), ip2 = Ip(0x0200007F, 50);
  tQVNetAddr ipx = Other(kQVNetIPX, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  tQVNetAddr ipx2 = Other(kQVNetIPX, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13});
  tQVNetAddr at = Other(kQVNetAppleTalk, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // Larger bytes but only 4 of them: it still sorts before the 12-byte ipx, so length counts
  // before content.
  tQVNetAddr shortAddr = Other(kQVNetIPX, {9, 9, 9, 9});
  tQVNetAddr longAddr = Other(kQVNetIPX, {});
  longAddr.length = 400;  // more than the bytes there are
  // A null address sorts after a real one, and AppleTalk comes before IPX, which comes before IP.
  // Ports count only when asked for, and only after the addresses: ip1 with port 100 sorts before
  // ip2 with port 50.
  struct Case {
    const tQVNetAddr* a;
    const tQVNetAddr* b;
    int ports;
    int expected;
  } cases[] = {
      {nullptr, nullptr, 0, 0},   {nullptr, &ip1, 0, 1},   {&ip1, nullptr, 0, -1},
      {&ip1, &ip1b, 0, 0},        {&ip1, &ip1b, 1, -1},    {&ip1b, &ip1, 1, 1},
      {&ip1, &ip2, 1, -1},        {&ip2, &ip1, 0, 1},      {&ipx, &ipx2, 0, -1},
      {&ipx2, &ipx, 0, 1},        {&ipx, &ipx, 1, 0},      {&at, &ipx, 0, -1},
      {&ipx, &at, 0, 1},          {&shortAddr, &ipx, 0, -1}, {&ip1, &ipx, 0, 1},
      {&longAddr, &longAddr, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QVPCompareNetAddr(c.a, c.b, c.ports), c.expected)
        << (&c - cases);
  }
}

TEST(PortNames, BuildAndParse) {
  char text[300] = "Modem";
  // Type 16 appends the first number in decimal and the second in hexadecimal, so 3 and 255 become
  // #3#FF.
  QVPBuildPortStr(16, text, 255, 3, 255);
  EXPECT_STREQ(text, "Modem#3#FF");
  uint32_t first = 0, second = 0;
  QVPParsePortStr(16, text, &first, &second);
  EXPECT_STREQ(text, "Modem");
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(second, 255u);

  std::strcpy(text, "Line A");
  // Type 18 puts the first number in a prefix before the name and only the second behind it.
  QVPBuildPortStr(18, text, 1000, 2, 7);
  EXPECT_STREQ(text, "ISDN2:Line A#7");
  QVPParsePortStr(18, text, &first, &second);
  EXPECT_STREQ(text, "Line A");
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(second, 7u);

  // What does not fit in the room empties the text; other port types leave it.
  std::strcpy(text, "Modem");
  QVPBuildPortStr(16, text, 9, 3, 255);  // "Modem#3#FF" is 10 characters
  EXPECT_STREQ(text, "");
  std::strcpy(text, "Modem");
  // The room does not count the closing zero, so 10 characters fit in a room of 10.
  QVPBuildPortStr(16, text, 10, 3, 255);
  EXPECT_STREQ(text, "Modem#3#FF");
  std::string big(250, 'n');
  std::strcpy(text, big.c_str());
  // "ISDN1:" takes 6, the name 250 and "#1" 2, which makes 258. That is under the 299 given but
  // over 255.
  QVPBuildPortStr(18, text, 299, 1, 1);  // room counts at most 255 for ISDN
  EXPECT_STREQ(text, "");
  std::strcpy(text, "COM1");
  QVPBuildPortStr(8, text, 255, 3, 4);
  EXPECT_STREQ(text, "COM1");

  // Missing parts give 0.
  struct Case {
    tPortIOType type;
    const char* in;
    const char* name;
    uint32_t first, second;
  } cases[] = {
      {16, "Plain", "Plain", 0, 0},          {16, "One#1f", "One", 0, 0x1F},
      {16, "a#b#c#12#ab", "a#b#c", 12, 0xAB}, {18, "ISDN", "ISDN", 0, 0},
      {18, "ISDN5:#9", "", 5, 9},            {18, "Name#4", "Name", 0, 4},
      {18, "ISDNx", "ISDNx", 0, 0},          {8, "a#1#2", "a#1#2", 0, 0},
  };
  for (const Case& c : cases) {
    std::strcpy(text, c.in);
    // Starting at 99 shows that both numbers are written every time, even for type 8, whose text
    // is left alone.
    first = second = 99;
    QVPParsePortStr(c.type, text, &first, &second);
    EXPECT_STREQ(text, c.name) << c.in;
    EXPECT_EQ(first, c.first) << c.in;
    EXPECT_EQ(second, c.second) << c.in;
  }
}

TEST(PortKeywords, GetKWParmAndCfgRecToStruct) {
  uint8_t out[256];
  QVPGetKWParm("HOST", "PORT 9510 HOST \"mail.example\" X 1", out, 80);
  // The result starts with its length, here 12, and the characters follow without the quotes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "mail.example");
  // The limit counts characters without the length byte, so 4 keeps "mail".
  QVPGetKWParm("HOST", "PORT 9510 HOST \"mail.example\"", out, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "mail");
  out[0] = 5;
  QVPGetKWParm("MISSING", "PORT 9510", out, 80);
  EXPECT_EQ(out[0], 0);
  out[0] = 5;
  // The text does contain this 22-letter keyword, yet a name that long gives an empty result.
  QVPGetKWParm("AKEYWORDLONGERTHANAROW", "AKEYWORDLONGERTHANAROW 1", out, 80);
  EXPECT_EQ(out[0], 0);

  struct Rec {
    int16_t window = 0, packet = 0;
  } rec;
  // Each row ties a keyword to the byte offset of a member. The kind must fit the member's width,
  // or the store would spill into its neighbour.
  const tKeyWordList table[] = {
      {"QVPWINSZ", kKWShort, offsetof(Rec, window), 0, 0},
      {"QVPPKTSZ", kKWShort, offsetof(Rec, packet), 0, 0},
      {"", 0, 0, 0, 0},
  };
  // QVPPKTSZ stands in both texts and the second one wins, 232 over 512. QVPWINSZ is only in the
  // first, so its 8 survives.
  tCfgRec cfg{"QVPWINSZ 8 QVPPKTSZ 512", "QVPPKTSZ 232"};
  EXPECT_EQ(CfgRecToStruct(&cfg, table, &rec), 0);
  EXPECT_EQ(rec.window, 8);
  EXPECT_EQ(rec.packet, 232);  // the settings text is read last
  tCfgRec none{};
  EXPECT_EQ(CfgRecToStruct(&none, table, &rec), 0);
}

int gSlots = -1;
// Records the size asked for and refuses more than 100, so the test can see both what QVPBegin
// passes and that it hands an error back.
int Sizer(uint32_t slots) {
  gSlots = static_cast<int>(slots);
  return slots > 100 ? 1002 : 0;
}

TEST(PortBegin, SizesThePipeTableAndInstallsThePortTypes) {
  porttest::PortTypes types;
  // Type 0 is removed first, so finding it again later proves that QVPBegin installed it.
  QVPSetPortClasses(0, nullptr);
  QVPSetPipeTableSizer(&Sizer);
  EXPECT_EQ(QVPBegin("NETBUFS 16 ENET 1"), 0);
  // Without NETQ in the text the table gets one slot. The next call shows that an equals sign may
  // stand between keyword and value.
  EXPECT_EQ(gSlots, 1);
  EXPECT_NE(QVPGetPortClasses(0), nullptr);
  EXPECT_EQ(QVPBegin("NETQ = 12"), 0);
  EXPECT_EQ(gSlots, 12);
  EXPECT_EQ(QVPBegin("NETQ 500"), 1002);
  // With no sizer set, QVPBegin must still succeed.
  QVPSetPipeTableSizer(nullptr);
  EXPECT_EQ(QVPBegin(nullptr), 0);
  EXPECT_EQ(QVPEnd(), 0);
}

// Keeps only whether a name was given, so no text pointer outlives the callback.
struct EnumCall {
  bool named;
  tPortIOType type;
  int32_t index;
  uintptr_t user;
};
// At namespace scope so that the callback can reach it without capturing anything.
std::vector<EnumCall> gEnum;

TEST(PortLines, WithoutLineSystemsOnlyTheClosingCall) {
  auto cb = [](const char* name, tPortIOType type, int32_t index, uintptr_t user, uint32_t,
               uint32_t) { gEnum.push_back({name != nullptr, type, index, user}); };
  gEnum.clear();
  EXPECT_EQ(QVPEnumPorts(16, cb, 42), kQVPErrBadPortType);
  EXPECT_EQ(QVPEnumPorts(18, cb, 43), kQVPErrBadPortType);
  EXPECT_EQ(QVPEnumPorts(8, cb, 44), kQVPErrBadPortType);
  // Three calls but two callbacks: types 16 and 18 each end with a nameless closing call, at index
  // -1 and 0, while type 8 is refused without one.
  ASSERT_EQ(gEnum.size(), 2u);
  EXPECT_FALSE(gEnum[0].named);
  EXPECT_EQ(gEnum[0].type, 16);
  EXPECT_EQ(gEnum[0].index, -1);
  EXPECT_EQ(gEnum[0].user, 42u);
  EXPECT_EQ(gEnum[1].type, 18);
  EXPECT_EQ(gEnum[1].index, 0);
  EXPECT_EQ(QVPRunModemsCP(), 1017);
}

}  // namespace
