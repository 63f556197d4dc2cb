// Packet links over byte streams: framed links resynchronise through garbage, bit flips and lost
// bytes and deliver every record once and in order (every window, the largest included);
// reliable-stream links fail with 1004 on any fault; the framing's edge cases.
#include "transport/link/dlserial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytepipe.h"
#include "memlink.h"
#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"

namespace {

using bytepipe::PipeDriver;

// A framed link with a short minimum time-out, so that tests of loss run quickly.
template <class Base>
class Quick : public Base {
 public:
  explicit Quick(uint32_t minimum = 20) { this->minTimeout_ = minimum; }
  // A server runs many idle steps per tick; the tests run one, so each reads on until a packet is
  // whole or the bytes run out.
  int GetPacket(uint8_t** buffer, uint32_t* length) override {
    for (int i = 0; i < 64; ++i) {
      int err = Base::GetPacket(buffer, length);
      if (err != 0 || *buffer != nullptr || this->ReadPending()) return err;
    }
    return 0;
  }
};

struct Case2 {
  const char* name;
  bool gap;  // a lost packet (the next one is out of sequence) rather than a damaged one
};

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = QVPSetTickSource(&memlink::Now); }
  void TearDown() override { QVPSetTickSource(previous_); }
  tQVPTickSource previous_ = nullptr;
};

std::string Config(int window, int protocol2, int encrypt = 1) {
  return "QVPWINSZ " + std::to_string(window) + " QVP2 " + std::to_string(protocol2) +
         " QVPENCRYPT " + std::to_string(encrypt);
}

TEST_F(StreamTest, FramedLinksResynchroniseAndDeliverEverything) {
  for (int window : {2, 4, 8, 16, 32}) {
    for (int protocol2 : {1, 0}) {
      SCOPED_TRACE("window " + std::to_string(window) + " protocol " +
                   std::to_string(protocol2 + 1));
      PipeDriver da(uint32_t(window * 7 + protocol2), {3, 1, 1, -1});
      PipeDriver db(uint32_t(window * 11 + protocol2), {3, 1, 1, -1});
      da.Connect(&db);
      db.Connect(&da);
      da.bytesPerTick = db.bytesPerTick = 40;
      Quick<CDLSerial> a, b;
      ASSERT_EQ(memlink::Configure(a, Config(window, protocol2)), 0);
      ASSERT_EQ(memlink::Configure(b, Config(window, protocol2)), 0);
      EXPECT_GE(a.RxBufferCount(), uint32_t(window) + 1);
      a.AttachDriver(&da, true);
      b.AttachDriver(&db, true);
      memlink::Exchange(a, b, 800);
      EXPECT_GT(a.Stat(CDLink::kStatBadCheck) + b.Stat(CDLink::kStatBadCheck) + da.flushes + db.flushes, 0);
    }
  }
}

TEST_F(StreamTest, ReliableStreamsCarryRecordsInOrder) {
  PipeDriver da(1, {}), db(2, {});
  da.Connect(&db);
  db.Connect(&da);
  Quick<CDLStrm> a, b;
  ASSERT_EQ(memlink::Configure(a, Config(32, 1)), 0);
  ASSERT_EQ(memlink::Configure(b, Config(32, 1)), 0);
  a.AttachDriver(&da, true);
  b.AttachDriver(&db, true);
  EXPECT_EQ(a.CheckFn(), &CalcCS4);
  memlink::Exchange(a, b, 3000);
  EXPECT_EQ(a.Stat(CDLink::kStatAcks), 0u);  // no acknowledgements on a reliable stream
  EXPECT_EQ(da.writes, 3000);
  // Transmits that wait for a slot (written by the idle step) after ones that did not.
  int code = memlink::CarrierCode();
  for (uint32_t i = 0; i < 100; ++i) {
    uint8_t record[kQVPRecordSize] = {};
    std::memcpy(record, &i, 4);
    ASSERT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, i % 3 == 0 ? 1 : 0), 0);
    int got = 0, reply = 0;
    for (int k = 0; k < 4 && got == 0; ++k) ASSERT_EQ(b.RcvPacket(&got, record, &reply), 0);
    ASSERT_EQ(got, code);
    uint32_t value = 0;
    std::memcpy(&value, record, 4);
    ASSERT_EQ(value, i);
  }
  EXPECT_EQ(da.writes, 3100);
}

// Feeds one crafted packet to a reliable-stream link after the first record went through.
TEST_F(StreamTest, ReliableStreamFailsWith1004OnAnyFault) {
  struct Case {
    const char* name;
    int64_t dropWrite;  // a lost packet: the next one is out of sequence
    int corrupt;
  };
  const Case cases[] = {{"sequence gap", 1, 0}, {"damaged packet", -1, 100}};
  int code = memlink::CarrierCode();
  for (const Case& c : cases) {
    PipeDriver da(3, {0, 0, 0, c.dropWrite}), db(4, {});
    da.Connect(&db);
    db.Connect(&da);
    Quick<CDLStrm> a, b;
    ASSERT_EQ(memlink::Configure(a, Config(8, 1, 0)), 0);
    ASSERT_EQ(memlink::Configure(b, Config(8, 1, 0)), 0);
    a.AttachDriver(&da, true);
    b.AttachDriver(&db, true);
    uint8_t record[kQVPRecordSize] = {};
    ASSERT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
    if (c.corrupt != 0) {
      // Flip a bit in the packet as it waits in the pipe.
      ASSERT_FALSE(db.in.empty());
      db.in[db.in.size() - 1] ^= 0x10;
    } else {  // the second packet is lost, the third arrives
      ASSERT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
      ASSERT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
    }
    int got = 0, reply = 0, err = 0;
    for (int i = 0; i < 10 && err == 0; ++i) err = b.RcvPacket(&got, record, &reply);
    EXPECT_EQ(err, 1004) << c.name;
  }
  // A control packet on a reliable stream.
  PipeDriver da(5, {}), db(6, {});
  da.Connect(&db);
  db.Connect(&da);
  Quick<CDLStrm> a, b;
  ASSERT_EQ(memlink::Configure(a, Config(8, 1, 0)), 0);
  ASSERT_EQ(memlink::Configure(b, Config(8, 1, 0)), 0);
  a.AttachDriver(&da, true);
  b.AttachDriver(&db, true);
  ASSERT_EQ(a.SendControl(kQVPAck, 0), 0);
  int got = 0, reply = 0;
  uint8_t record[kQVPRecordSize];
  EXPECT_EQ(b.RcvPacket(&got, record, &reply), 1004);
}

// A broken packet read while a good record waits to be delivered (an idle step read the record,
// the receive that delivers it reads the broken packet): the record is handed over, the 1004 is
// answered by the next receive, and the link stays failed after it instead of waiting for a
// packet that will never come.
TEST_F(StreamTest, BrokenPacketBehindAWaitingRecordIsReportedNextAndFailsTheLink) {
  int code = memlink::CarrierCode();
  const Case2 cases[] = {{"damaged packet", false}, {"sequence gap", true}};
  for (const Case2& c : cases) {
    SCOPED_TRACE(c.name);
    PipeDriver da(7, {0, 0, 0, c.gap ? 1 : -1}), db(8, {});
    da.Connect(&db);
    db.Connect(&da);
    Quick<CDLStrm> a, b;
    ASSERT_EQ(memlink::Configure(a, Config(8, 1, 0)), 0);
    ASSERT_EQ(memlink::Configure(b, Config(8, 1, 0)), 0);
    a.AttachDriver(&da, true);
    b.AttachDriver(&db, true);
    uint8_t record[kQVPRecordSize] = {};
    record[0] = 41;
    ASSERT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
    // The record arrives and an idle step takes it in: it waits for the next receive.
    ASSERT_EQ(b.Idle(), 0);
    record[0] = 42;
    ASSERT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
    if (c.gap) {
      ASSERT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
    } else {
      ASSERT_FALSE(db.in.empty());
      db.in[db.in.size() - 1] ^= 0x10;
    }
    int got = 0, reply = 0;
    std::memset(record, 0, sizeof record);
    ASSERT_EQ(b.RcvPacket(&got, record, &reply), 0);
    EXPECT_EQ(got, code);
    EXPECT_EQ(record[0], 41);
    EXPECT_EQ(b.RcvPacket(&got, record, &reply), 1004) << "the error comes with the next call";
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(b.Failed());
    // Nothing that follows on the stream is taken: every later receive fails.
    ASSERT_EQ(a.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
    for (int i = 0; i < 5; ++i) {
      EXPECT_NE(b.RcvPacket(&got, record, &reply), 0);
      EXPECT_EQ(got, 0);
    }
  }
}

// Runs GetPacket until it hands out a packet or n calls passed.
int Pump(CDLSerial& link, uint8_t** packet, uint32_t* length, int n = 200) {
  for (int i = 0; i < n; ++i) {
    int err = link.GetPacket(packet, length);
    if (err != 0 || *packet != nullptr) return err;
  }
  return 0;
}

// A protocol-1 control packet (ACK of sequence 3) as a peer sends it.
std::vector<uint8_t> AckPacket1() {
  std::vector<uint8_t> p = {0xED, 0xED, 3, 1, 0, 0, 0};
  uint16_t sum = CalcCS(p.data(), p.size());
  p[4] = static_cast<uint8_t>(sum >> 8);
  p[5] = static_cast<uint8_t>(sum);
  return p;
}

TEST_F(StreamTest, HuntingSkipsAPairSplitByAFalseStart) {
  PipeDriver d(7, {});
  Quick<CDLSerial> link;
  ASSERT_EQ(memlink::Configure(link, Config(8, 1)), 0);
  link.AttachDriver(&d, true);
  // ED EA EA xx: the EA EA pair is missed, hunting goes on with xx.
  for (uint8_t b : {0xED, 0xEA, 0xEA, 0x41, 0xEA, 0xEA}) d.in.push_back(b);
  uint8_t* packet = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(Pump(link, &packet, &length, 6), 0);
  EXPECT_EQ(packet, nullptr);
  EXPECT_EQ(link.ReceiveState(), 7);  // the second EA EA pair was found
}

TEST_F(StreamTest, ProtocolFollowsTheSyncPairFound) {
  PipeDriver d(8, {});
  Quick<CDLSerial> link;
  ASSERT_EQ(memlink::Configure(link, Config(8, 1)), 0);
  link.AttachDriver(&d, true);
  EXPECT_EQ(link.HeaderSize(), 8u);
  for (uint8_t b : {0x00, 0x13}) d.in.push_back(b);
  for (uint8_t b : AckPacket1()) d.in.push_back(b);
  uint8_t* packet = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(Pump(link, &packet, &length), 0);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(link.HeaderSize(), 7u);
  EXPECT_EQ(link.CheckFn(), &CalcCS);
  EXPECT_EQ(link.CipherType(), kQVPCipherNone);
  link.RlsBuf(packet);
}

TEST_F(StreamTest, WatchedStringsAnswerBeforeTheFirstPacket) {
  struct Case {
    const char* config;
    std::string input;
    int want;
  };
  const Case cases[] = {
      {"L1 \xED\xED L3 \\r\\r", "ab\r\r", 1502},
      {"L1 \xED\xED L4 \\r\\n\\r\\n", "\r\n\r\n", 1502},
      {"L1 \xED\xED L5 RING L6 \"NO CARRIER\"", "xxRIRING", 1504},
  };
  for (const Case& c : cases) {
    PipeDriver d(9, {});
    Quick<CDLSerial> link;
    ASSERT_EQ(memlink::Configure(link, c.config), 0);
    link.AttachDriver(&d, true);
    EXPECT_EQ(link.ReceiveState(), 8);
    for (char ch : c.input) d.in.push_back(static_cast<uint8_t>(ch));
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(Pump(link, &packet, &length), c.want) << c.config;
    // The match holds: the next call answers the same without reading.
    EXPECT_EQ(link.GetPacket(&packet, &length), c.want) << c.config;
  }
  // L1 found synchronises as protocol 1 and the packet follows.
  PipeDriver d(10, {});
  Quick<CDLSerial> link;
  ASSERT_EQ(memlink::Configure(link, "QVP2 1 L1 \xED\xED L3 \\r\\r"), 0);
  link.AttachDriver(&d, true);
  for (char ch : std::string("\rhello")) d.in.push_back(static_cast<uint8_t>(ch));
  for (uint8_t b : AckPacket1()) d.in.push_back(b);
  uint8_t* packet = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(Pump(link, &packet, &length), 0);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet[3], 1);
  EXPECT_EQ(link.HeaderSize(), 7u);
  link.RlsBuf(packet);
}

TEST_F(StreamTest, CarrierLostLongerThan120TicksFailsTheLink) {
  PipeDriver d(11, {});
  Quick<CDLSerial> link;
  ASSERT_EQ(memlink::Configure(link, "CD 1"), 0);
  link.AttachDriver(&d, true);
  d.carrier = false;
  EXPECT_EQ(link.DLStatus(nullptr), 0);
  memlink::gNow += 120;
  EXPECT_EQ(link.DLStatus(nullptr), 0);  // a dip of 120 ticks passes
  d.carrier = true;
  EXPECT_EQ(link.DLStatus(nullptr), 0);
  d.carrier = false;
  EXPECT_EQ(link.DLStatus(nullptr), 0);
  memlink::gNow += 121;
  EXPECT_EQ(link.DLStatus(nullptr), 1061);
}

TEST_F(StreamTest, PayloadThatNeverCompletesIsDroppedAndTheLinkResynchronises) {
  for (bool reliable : {false, true}) {
    PipeDriver d(12, {});
    Quick<CDLSerial> serial;
    Quick<CDLStrm> stream;
    CDLSerial& link = reliable ? static_cast<CDLSerial&>(stream) : serial;
    ASSERT_EQ(memlink::Configure(link, Config(8, 0)), 0);
    link.AttachDriver(&d, true);
    for (uint8_t b : {0xED, 0xED, 0, 9, 0, 0, 20, 1, 2}) d.in.push_back(b);
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(Pump(link, &packet, &length, 10), 0);
    EXPECT_EQ(link.ReceiveState(), 2);
    uint32_t limit = reliable ? 3600 : 180;
    memlink::gNow += limit - 1;
    ASSERT_EQ(link.GetPacket(&packet, &length), 0);
    EXPECT_EQ(link.ReceiveState(), 2);
    memlink::gNow += 1;
    ASSERT_EQ(link.GetPacket(&packet, &length), 0);
    EXPECT_EQ(link.ReceiveState(), 5);
    EXPECT_EQ(d.flushes, 1);
  }
}

TEST_F(StreamTest, PacketSizesAdaptWithinTheAgreedSize) {
  Quick<CDLStrm> link;
  ASSERT_EQ(memlink::Configure(link, Config(8, 1)), 0);
  EXPECT_EQ(link.PacketSize(), 1024u);
  tConnReqReply reply{};
  reply.flags = kConnFlagProtocol2;
  reply.window = 8;
  reply.packetSize = 512;
  link.ConnReply(reply, 1, 0, 0);
  EXPECT_EQ(link.LargestSizeIndex(), 3u);
  EXPECT_EQ(link.PacketSize(), 512u);
  Quick<CDLSerial> serial;
  ASSERT_EQ(memlink::Configure(serial, Config(8, 1)), 0);
  EXPECT_EQ(serial.PacketSize(), 128u);
  serial.Adapt(5, 0, 1, 0);  // 19200 bit/s
  EXPECT_EQ(serial.SizeIndex(), 3u);
  EXPECT_EQ(serial.PacketSize(), 512u);
  serial.AdaptPacket(false);
  EXPECT_EQ(serial.PacketSize(), 232u);
  serial.AdaptPacket(true);
  EXPECT_EQ(serial.PacketSize(), 512u);
  serial.AdaptPacket(true);  // not above the largest
  EXPECT_EQ(serial.PacketSize(), 512u);
}

}  // namespace
