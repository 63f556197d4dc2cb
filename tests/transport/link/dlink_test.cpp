// The packet data link over a lossy in-memory medium: exactly-once, in-order delivery for every
// window across the sequence wrap, the statistics, the time-out rules and the failure of a link
// whose peer is silent.
#include "transport/link/dlink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "memlink.h"
#include "transport/pipes/dlpipe.h"
#include "transport/link/dlserial.h"
#include "transport/tcp/serwtcp.h"
#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"

namespace {

using memlink::Faults;
using memlink::MemLink;

class DLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = QVPSetTickSource(&memlink::Now); }
  void TearDown() override { QVPSetTickSource(previous_); }
  tQVPTickSource previous_ = nullptr;
};

std::string Config(int window, int protocol2 = 1, int encrypt = 0) {
  return "QVPWINSZ = " + std::to_string(window) + " QVP2 = " + std::to_string(protocol2) +
         " QVPENCRYPT = " + std::to_string(encrypt);
}

TEST_F(DLinkTest, LossyMediumDeliversExactlyOnceInOrderForEveryWindow) {
  for (int window : {2, 4, 8, 16, 32}) {
    for (uint32_t cipher : {kQVPCipherNone, kQVPCipherLegacy, kQVPCipherCAST}) {
      Faults faults{5, 3, 3, 5};
      MemLink a(window * 11 + 1, faults), b(window * 13 + 2, faults);
      a.Connect(&b);
      b.Connect(&a);
      std::string config = Config(window);
      ASSERT_EQ(memlink::Configure(a, config.c_str()), 0);
      ASSERT_EQ(memlink::Configure(b, config.c_str()), 0);
      uint8_t k1[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      uint8_t k2[16] = {9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6};
      ASSERT_EQ(a.SetEncryptionTypeAndKeyBytes(cipher, k1, 16, k2, 16), 0);
      ASSERT_EQ(b.SetEncryptionTypeAndKeyBytes(cipher, k2, 16, k1, 16), 0);
      memlink::Exchange(a, b, 1200);
      EXPECT_GT(a.Modulus(), 200u);
      for (MemLink* end : {&a, &b}) {
        EXPECT_GT(end->Stat(CDLink::kStatAcks), 1000u);
        EXPECT_GT(end->Stat(CDLink::kStatTimeouts) + end->Stat(CDLink::kStatNacks), 0u);
        EXPECT_GT(end->Stat(CDLink::kStatIntact), 1000u);
        EXPECT_FALSE(end->Failed());
      }
      EXPECT_GT(a.Stat(CDLink::kStatBadCheck) + b.Stat(CDLink::kStatBadCheck), 0u);
      EXPECT_GT(a.Stat(CDLink::kStatDuplicates) + b.Stat(CDLink::kStatDuplicates) +
                    a.Stat(CDLink::kStatOutOfWindow) + b.Stat(CDLink::kStatOutOfWindow),
                0u);
    }
  }
}

TEST_F(DLinkTest, ConfigurationNormalisation) {
  struct Case {
    const char* text;
    int window;
    uint32_t packet, header, modulus, cipher;
  } const cases[] = {
      {"", 8, 512, 8, 248, kQVPCipherLegacy},
      {"QVPWINSZ = 12 QVPPKTSZ = 2000", 4, 1044, 8, 252, kQVPCipherLegacy},
      {"QVPWINSZ = 32 QVPENCROVRD = 1", 32, 512, 8, 224, kQVPCipherNone},
      {"QVPWINSZ = 2 QVPENCRYPT = 0 QVPENCROVRD = 2", 2, 512, 8, 254, kQVPCipherLegacy},
      {"QVPWINSZ = 16 QVP2 = 0", 16, 255, 7, 240, kQVPCipherNone},
  };
  for (const Case& c : cases) {
    MemLink link(1, {});
    ASSERT_EQ(memlink::Configure(link, c.text), 0);
    EXPECT_EQ(link.Config().window, c.window) << c.text;
    EXPECT_EQ(link.PacketSize(), c.packet) << c.text;
    EXPECT_EQ(link.HeaderSize(), c.header) << c.text;
    EXPECT_EQ(link.Modulus(), c.modulus) << c.text;
    EXPECT_EQ(link.CipherType(), c.cipher) << c.text;
    EXPECT_EQ(link.FreeSlots(), static_cast<uint32_t>(c.window));
  }
}

TEST_F(DLinkTest, SilentPeerFailsTheLinkAfter9000Ticks) {
  MemLink a(3, {100, 0, 0, 0});  // everything sent is lost
  ASSERT_EQ(memlink::Configure(a, "QVPENCRYPT = 0"), 0);
  uint8_t record[kQVPRecordSize] = {};
  uint32_t queued = memlink::gNow;
  ASSERT_EQ(a.XmitPacket(memlink::CarrierCode(), -1, record, nullptr, 0, 0, 0), 0);
  std::vector<uint32_t> timeouts{a.CurrentTimeout()};
  int err = 0;
  while (err == 0 && memlink::gNow - queued < 20000) {
    ++memlink::gNow;
    err = a.Idle();
    if (a.CurrentTimeout() != timeouts.back()) timeouts.push_back(a.CurrentTimeout());
  }
  EXPECT_EQ(err, kQVPErrLinkFailed);
  uint32_t elapsed = memlink::gNow - queued;
  EXPECT_GT(elapsed, kQVPFailTicks);
  EXPECT_LE(elapsed, kQVPFailTicks + kQVPMaxTimeout + 2);
  EXPECT_TRUE(a.Failed());
  uint32_t flags = 0;
  EXPECT_EQ(a.Status(&flags, nullptr), 0);
  EXPECT_EQ(flags, kQVPStatusFailed);
  int code = 0, reply = 0;
  EXPECT_EQ(a.RcvPacket(&code, record, &reply), kQVPErrLinkFailed);
  // The time-out starts at the minimum and grows by the retransmission rules (and by 3 each
  // second retransmission), never past the ceiling plus one step.
  ASSERT_GE(timeouts.size(), 3u);
  EXPECT_EQ(timeouts[0], 20u);
  EXPECT_EQ(timeouts[1], 25u);  // 20 + 20/4
  for (size_t i = 1; i < timeouts.size(); ++i) {
    EXPECT_GT(timeouts[i], timeouts[i - 1]);
    EXPECT_LE(timeouts[i], kQVPMaxTimeout + 10);
  }
}

TEST_F(DLinkTest, ArrivedRecordsAreHandedOverBeforeALinkError) {
  MemLink a(5, {}), b(6, {});
  a.Connect(&b);
  ASSERT_EQ(memlink::Configure(a, "QVPENCRYPT = 0"), 0);
  ASSERT_EQ(memlink::Configure(b, "QVPENCRYPT = 0"), 0);
  uint8_t record[kQVPRecordSize] = {};
  record[0] = 42;
  int code = memlink::CarrierCode();
  ASSERT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
  // b's own unacknowledged packet goes unanswered until the link fails.
  ASSERT_EQ(b.XmitPacket(code, -1, record, nullptr, 0, 0, 1), 0);
  memlink::gNow += kQVPFailTicks + 100;
  int got = 0, reply = 0;
  uint8_t out[kQVPRecordSize] = {};
  // The call fails the link in its idle step yet still hands over a's record.
  EXPECT_EQ(b.RcvPacket(&got, out, &reply), 0);
  EXPECT_TRUE(b.Failed());
  EXPECT_EQ(got, code);
  EXPECT_EQ(out[0], 42);
  EXPECT_EQ(b.RcvPacket(&got, out, &reply), kQVPErrLinkFailed);
  EXPECT_EQ(got, 0);
}

TEST_F(DLinkTest, Protocol1RefusesPayloadsOver255Bytes) {
  MemLink a(7, {});
  ASSERT_EQ(memlink::Configure(a, "QVP2 = 0 QVPPKTSZ = 1000"), 0);
  EXPECT_EQ(a.PacketSize(), 255u);
  uint8_t k[16] = {};
  EXPECT_EQ(a.SetEncryptionTypeAndKeyBytes(kQVPCipherCAST, k, 16, k, 16), kQVPErrBadCipher);
  EXPECT_EQ(a.CipherType(), kQVPCipherNone);
  EXPECT_EQ(a.SetEncryptionTypeAndKeyBytes(kQVPCipherLegacy, k, 16, k, 16), kQVPErrBadCipher);
  EXPECT_EQ(a.CipherType(), kQVPCipherNone);
}

TEST_F(DLinkTest, DamagedCiphertextIsCaughtByTheCheck) {
  MemLink a(8, {0, 0, 100, 0}), b(9, {});
  a.Connect(&b);
  ASSERT_EQ(memlink::Configure(a, ""), 0);
  ASSERT_EQ(memlink::Configure(b, ""), 0);
  uint8_t record[kQVPRecordSize] = {};
  ASSERT_EQ(a.XmitPacket(memlink::CarrierCode(), -1, record, nullptr, 0, 0, 0), 0);
  ASSERT_EQ(b.Idle(), 0);
  int got = 0, reply = 0;
  EXPECT_EQ(b.RcvPacket(&got, record, &reply), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(b.Stat(CDLink::kStatBadCheck) + b.Stat(CDLink::kStatOutOfWindow) +
                b.Stat(CDLink::kStatDuplicates),
            1u);
}

// A record is unpacked into the caller's buffer: one that unpacks fills it whole, one that does
// not (a reply shorter than its code's record) arrives zeroed over whatever the buffer held.
TEST_F(DLinkTest, ARecordThatDoesNotUnpackArrivesZeroed) {
  MemLink a(10, {}), b(11, {});
  a.Connect(&b);
  ASSERT_EQ(memlink::Configure(a, Config(8)), 0);
  ASSERT_EQ(memlink::Configure(b, Config(8)), 0);
  const int code = memlink::CarrierCode();
  tReqData sent;
  sent.SetU32(0, 0x01020304u);
  ASSERT_EQ(a.XmitPacket(code, -1, sent.bytes, nullptr, 0, 0, 0), 0);
  // A reply code whose record one byte cannot hold.
  int replyCode = 5;
  const uint8_t one[1] = {7};
  for (tReplyData probe; replyCode < kQVPCodeCount; ++replyCode) {
    if (replyCode != code && UnpackReply(replyCode, one, 1, kQVPCurrentVersion, &probe) != 0) break;
  }
  ASSERT_LT(replyCode, kQVPCodeCount);
  a.twoWay = 0x80;  // replies marked as such
  uint8_t shortReply[kQVPRecordSize] = {7};  // one byte of it sent
  ASSERT_EQ(a.XmitPacket(replyCode, 1, shortReply, nullptr, 0, 1, 0), 0);
  ASSERT_EQ(b.Idle(), 0);
  uint8_t record[kQVPRecordSize];
  std::memset(record, 0xAB, sizeof record);
  int got = 0, reply = 0;
  ASSERT_EQ(b.RcvPacket(&got, record, &reply), 0);
  EXPECT_EQ(got, code);
  EXPECT_EQ(reply, 0);
  // The carried bytes, and nothing left of what the buffer held.
  EXPECT_EQ(std::memcmp(record, sent.bytes, 4), 0);
  EXPECT_EQ(std::count(record, record + kQVPRecordSize, uint8_t(0xAB)), 0);
  std::memset(record, 0xAB, sizeof record);
  for (int i = 0; i < 4 && got != replyCode; ++i) {
    ASSERT_EQ(b.Idle(), 0);
    ASSERT_EQ(b.RcvPacket(&got, record, &reply), 0);
  }
  ASSERT_EQ(got, replyCode);
  EXPECT_EQ(reply, 1);
  const uint8_t zeros[kQVPRecordSize] = {};
  EXPECT_EQ(std::memcmp(record, zeros, kQVPRecordSize), 0);
}

// A link whose minimum time-out a test chooses.
class TimedLink : public MemLink {
 public:
  TimedLink(uint32_t seed, uint32_t minimum) : MemLink(seed, {}) { minTimeout_ = minimum; }
};

// Each record's acknowledgement comes back one round trip of 2 x latency after it was sent; the
// time-out follows the measured round trips up and down. The expected values were worked out
// by hand from the rules: above 9/8 of the time-out it grows (by 2 up to 16, else by a quarter);
// when the round trip plus a quarter lies below it, it shrinks (by 1 up to 7, an eighth up to
// 119, else 20); round trips at or below the minimum, or of 1800 ticks or more, are no sample.
TEST_F(DLinkTest, TimeOutFollowsTheRoundTripUpAndDown) {
  TimedLink a(21, 10), b(22, 10);
  a.Connect(&b);
  b.Connect(&a);
  ASSERT_EQ(memlink::Configure(a, Config(8)), 0);
  ASSERT_EQ(memlink::Configure(b, Config(8)), 0);
  ASSERT_EQ(a.CurrentTimeout(), 10u);
  struct Phase {
    uint32_t latency;
    std::vector<uint32_t> expected;  // the time-out after each round trip
  };
  const Phase phases[] = {
      {200, {12, 14, 16, 18, 22, 27, 33, 41, 51, 63, 78, 97, 121, 151, 188, 235, 293, 366}},
      {20, {346, 326, 306, 286, 266, 246, 226, 206, 186, 166, 146, 126, 106, 93, 82, 72}},
      {5, {72, 72}},    // round trip 10: the minimum, no sample
      {1000, {72}},     // round trip 2000: too long to be a sample
  };
  int code = memlink::CarrierCode();
  uint8_t record[kQVPRecordSize] = {};
  for (const Phase& phase : phases) {
    a.latency = b.latency = phase.latency;
    for (uint32_t want : phase.expected) {
      ASSERT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
      // Two idle steps at the send tick leave no time-out check pending on the sender.
      ASSERT_EQ(a.Idle(), 0);
      ASSERT_EQ(a.Idle(), 0);
      memlink::gNow += phase.latency;
      ASSERT_EQ(b.Idle(), 0);
      int got = 0, reply = 0;
      ASSERT_EQ(b.RcvPacket(&got, record, &reply), 0);
      ASSERT_EQ(got, code);
      ASSERT_EQ(b.Idle(), 0);  // the acknowledgement leaves now
      memlink::gNow += phase.latency;
      ASSERT_EQ(a.Idle(), 0);
      ASSERT_TRUE(a.TxDone());
      EXPECT_EQ(a.CurrentTimeout(), want) << "latency " << phase.latency;
      EXPECT_EQ(a.Stat(CDLink::kStatTimeouts), 0u);
    }
  }
}

// A link that names its addresses.
class NamedLink : public MemLink {
 public:
  using MemLink::MemLink;
  int GetAddrStr(int type, char* text, size_t room) override {
    std::snprintf(text, room, "%s", type == kAddrRemotePort ? "10.0.0.2:9510" : "10.0.0.1:4000");
    return 0;
  }
};

// The status record's bytes, read at their fixed offsets.
TEST_F(DLinkTest, StatusRecordBytesSitAtTheirOffsets) {
  NamedLink a(31, {}), b(32, {});
  a.Connect(&b);
  b.Connect(&a);
  ASSERT_EQ(memlink::Configure(a, Config(4)), 0);
  ASSERT_EQ(memlink::Configure(b, Config(4)), 0);
  memlink::Exchange(a, b, 5);
  tQVPStatus status;
  std::memset(&status, 0xAB, sizeof(status));
  uint32_t flags = 0;
  ASSERT_EQ(a.Status(&flags, &status), 0);
  EXPECT_EQ(flags, 3u);
  uint8_t bytes[sizeof(tQVPStatus)];
  std::memcpy(bytes, &status, sizeof(bytes));
  auto u16 = [&](size_t at) { return bytes[at] | (bytes[at + 1] << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
  EXPECT_EQ(sizeof(tQVPStatus), 296u);
  EXPECT_EQ(u16(0), 18);   // state
  EXPECT_EQ(u16(2), 100);  // no line speed
  EXPECT_EQ(u16(4), 4);    // free slots
  EXPECT_EQ(u16(6), 0);
  EXPECT_EQ(u32(8), 0u);
  EXPECT_EQ(u32(12), 0u);
  for (size_t at = 16; at < 100; ++at) EXPECT_EQ(bytes[at], 0) << at;  // text and padding
  EXPECT_EQ(u32(100), a.Stat(CDLink::kStatAcks));
  EXPECT_EQ(u32(100), 5u);
  EXPECT_EQ(u32(112), a.Stat(CDLink::kStatIntact));
  EXPECT_EQ(u32(112), 5u);
  EXPECT_EQ(u32(128), 0u);  // not a serial line
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 132), "10.0.0.2:9510");
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 213), "10.0.0.1:4000");
  EXPECT_EQ(bytes[294], 0);
  EXPECT_EQ(bytes[295], 0);
}

std::vector<std::string>* gLines = nullptr;
int Hook(const char* format, va_list args) {
  char buf[512];
  ZQvsnprintf(buf, 511, format, args);
  if (gLines != nullptr) gLines->push_back(buf);
  return 0;
}

// The packet trace lines of the sender (DLSEND) and the receiver (DLRCV).
TEST_F(DLinkTest, PacketTraceLines) {
  struct Case {
    const char* config;
    uint32_t cipher;
    std::vector<std::string> want;
  };
  int code = memlink::CarrierCode();
  std::string send = "> Send:    %sSeq=0 Cmd=" + std::to_string(code) + " CRYPT=%s CRC=CS Len=%d\n";
  auto line = [&](const char* p, const char* crypt, int length) {
    char buf[200];
    std::snprintf(buf, sizeof(buf), send.c_str(), p, crypt, length);
    return std::string(buf);
  };
  int32_t packed = 0;
  {
    tReqData in{};
    uint8_t wire[kQVPRecordSize];
    PackReq(code, in, wire, &packed);
  }
  const int cast = static_cast<int>((packed + 7) / 8 * 8);
  const Case cases[] = {
      {"QVP2 = 0 QVPENCRYPT = 0", kQVPCipherNone,
       {line("o", "None", packed), "< ACK:     oSeq=0 Cmd=1 CRYPT=None CRC=CS Len=0\n"}},
      {"QVP2 = 1 QVPENCRYPT = 1", kQVPCipherLegacy,
       {line("", "Legacy", packed), "< ACK:     Seq=0 Cmd=1 CRYPT=Legacy CRC=CS Len=0\n"}},
      {"QVP2 = 1 QVPENCRYPT = 0", kQVPCipherCAST,
       {line("", "CAST", cast), "< ACK:     Seq=0 Cmd=1 CRYPT=CAST CRC=CS Len=0\n"}},
  };
  for (const Case& c : cases) {
    MemLink a(41, {}), b(42, {});
    a.Connect(&b);
    b.Connect(&a);
    ASSERT_EQ(memlink::Configure(a, c.config), 0);
    ASSERT_EQ(memlink::Configure(b, c.config), 0);
    uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(a.SetEncryptionTypeAndKeyBytes(c.cipher, key, 16, key, 16), 0);
    ASSERT_EQ(b.SetEncryptionTypeAndKeyBytes(c.cipher, key, 16, key, 16), 0);
    a.Debug("DLSEND 1 DLRCV 1");
    std::vector<std::string> lines;
    gLines = &lines;
    auto* previous = gPrintfHook;
    gPrintfHook = Hook;
    uint8_t record[kQVPRecordSize] = {};
    EXPECT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(b.Idle(), 0);
    int got = 0, reply = 0;
    EXPECT_EQ(b.RcvPacket(&got, record, &reply), 0);
    EXPECT_EQ(b.Idle(), 0);
    EXPECT_EQ(a.Idle(), 0);
    gPrintfHook = previous;
    gLines = nullptr;
    EXPECT_EQ(lines, c.want) << c.config;
  }
}

// The port calls take a link block's data link and a session's TCP driver without a dynamic
// cast: each class answers what the cast would, for every kind of link and driver.
class NotADataLink : public CDLinkBase {
 public:
  int Idle() override { return 0; }
  int Status(uint32_t*, tQVPStatus*) override { return 0; }
  bool TxDone() const override { return true; }
  void RlsRcvBufs() override {}
  void Debug(const char*) override {}
};

TEST(DataLinkKinds, AsDataLinkAndAsTCPAnswerWhatACastWould) {
  std::vector<std::unique_ptr<CDLinkBase>> links;
  links.push_back(std::make_unique<NotADataLink>());
  links.push_back(std::make_unique<CDLink>());
  links.push_back(std::make_unique<CDLSerial>());
  links.push_back(std::make_unique<CDLStrm>());
  links.push_back(std::make_unique<CDLPipe>());
  for (const auto& link : links) {
    EXPECT_EQ(link->AsDataLink(), dynamic_cast<CDLink*>(link.get()));
  }
  std::vector<std::unique_ptr<CDLDriver>> drivers;
  drivers.push_back(std::make_unique<CDLDriver>());
  drivers.push_back(std::make_unique<CSerWTCP>());
  for (const auto& driver : drivers) {
    EXPECT_EQ(driver->AsTCP(), dynamic_cast<CSerWTCP*>(driver.get()));
  }
  EXPECT_NE(drivers[1]->AsTCP(), nullptr);
}

}  // namespace
