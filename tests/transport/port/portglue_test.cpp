// Reaching past the packet link: raw driver calls, waiting for the driver's output to drain with
// its 30-second limit, and the connect request to and from its configuration text.
#include "transport/port/portglue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/link/connreqcfg.h"
#include "transport/link/dlserial.h"
#include "transport/port/portapi.h"
#include "transport/link/qvpconst.h"
#include "transport/link/serio.h"
#include "transport/link/sessqvp.h"
#include "porttest.h"

namespace {

// Exercises the port calls against a serial driver that exists only in memory: a test sets what
// the driver reports, makes a call, then reads what reached the driver. The fixture registers a
// serial link class under a port type of its own and opens a link. Attach then plugs the driver
// in, with a flag telling the link whether it needs idle calls. The wait tests share a global tick
// clock that moves on a yield or a reading, so a Clock has to be alive before the wait starts. The
// last test uses no driver and follows a connect request into text and on into a pipe link's
// settings.
struct FakeDriver : CSerIO {
  FakeDriver() {
    // The base class's status pointers lead to this object's own fields, so a test can compare an
    // address handed out by a call with &driver_.reading.
    writeStatus = &writing;
    readStatus = &reading;
  }
  int Read(uint8_t*, uint32_t* length) override {
    calls.push_back("read " + std::to_string(*length));
    reading = 1;
    return 0;
  }
  int Write(const uint8_t* buffer, uint32_t* length) override {
    written.append(reinterpret_cast<const char*>(buffer), *length);
    return writeResult;
  }
  void Flush(int input, int output) override {
    calls.push_back("flush " + std::to_string(input) + " " + std::to_string(output));
    // Only an output flush empties the queue, so a queue of 0 after a wait that drained nothing
    // proves the output was discarded.
    if (output != 0) queued = 0;
  }
  int Status(uint32_t* flags, uint32_t* extra) override {
    ++statusCalls;
    // failStatusAt counts calls from 1, and 0 turns failing off. The chosen call and those after
    // it fail until statusCalls is reset.
    if (statusCalls >= failStatusAt && failStatusAt != 0) return 1061;
    // The caller's bits choose the count: 0x40 the queued output, 0x10 the waiting input. With
    // both set, the input count would overwrite the other.
    if ((*flags & 0x40) != 0) *extra = queued;
    if ((*flags & 0x10) != 0) *extra = input;
    return 0;
  }
  int Idle() override {
    ++idles;
    // The queue is unsigned, so it stops at 0 instead of wrapping: 100 less 300 gives 0. With
    // drainPerIdle 0 it never shrinks.
    queued = queued > drainPerIdle ? queued - drainPerIdle : 0;
    return 0;
  }
  int SerControl(int code) override {
    calls.push_back("control " + std::to_string(code));
    return 0;
  }
  int HandShake(int on, int mode) override {
    calls.push_back("handshake " + std::to_string(on) + " " + std::to_string(mode));
    return 5;
  }
  uint16_t writing = 0, reading = 0;
  uint32_t queued = 0, input = 0, drainPerIdle = 0;
  int statusCalls = 0, failStatusAt = 0, idles = 0, writeResult = 0;
  std::vector<std::string> calls;
  std::string written;
};

CDLink* MakeSerial(tPortIOType) { return new CDLSerial; }
CSessQVPBase* MakeSession(tPortIOType) { return new CSessQVP; }
const tQVPPortClasses kSerialClasses{&MakeSerial, &MakeSession, nullptr, nullptr, nullptr};

// PortTypes does not list this number among those it removes, so TearDown has to unregister it
// itself.
constexpr tPortIOType kTestSerialType = 78;

class PortGlueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVPSetPortClasses(kTestSerialType, &kSerialClasses);
    ASSERT_EQ(QVPOpen(&link_, kTestSerialType, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
    serial_ = dynamic_cast<CDLSerial*>(QVPDataLink(link_));
    ASSERT_NE(serial_, nullptr);
  }
  void TearDown() override {
    // The link goes first, while its port type is still registered and driver_ still exists;
    // fixture members are destroyed only after TearDown.
    EXPECT_EQ(QVPDispose(link_), 0);
    QVPSetPortClasses(kTestSerialType, nullptr);
  }
  // Can be called again on the same link, which is how tests switch the idle-call flag midway.
  void Attach(bool poll) { serial_->AttachDriver(&driver_, poll); }
  porttest::PortTypes types_;
  tLinkCB link_ = 0;
  CDLSerial* serial_ = nullptr;
  FakeDriver driver_;
};

int gYields = 0;
// One second is 60 ticks here. Moving gNow affects the wait only while a Clock has made Now the
// tick source.
void YieldSecond() {
  ++gYields;
  porttest::gNow += 60;
}

TEST_F(PortGlueTest, WaitPortIdleReturnsAtOnceWhenTheQueueIsSmallEnough) {
  Attach(true);
  porttest::Clock clock;
  driver_.queued = 100;
  gYields = 0;
  // A queue equal to the limit already counts as small enough.
  EXPECT_EQ(QVPWaitPortIdle(link_, &YieldSecond, 100), 0);
  EXPECT_EQ(QVPWaitPortIdle(link_, &YieldSecond, 500), 0);
  EXPECT_EQ(gYields, 0);
  EXPECT_EQ(driver_.idles, 0);
  EXPECT_TRUE(driver_.calls.empty());
}

TEST_F(PortGlueTest, WaitPortIdleWaitsForTheDriverToDrain) {
  Attach(true);
  porttest::Clock clock;
  driver_.queued = 1000;
  driver_.drainPerIdle = 300;
  gYields = 0;
  // 400 is still above the limit of 200 and 100 is not, so the wait ends after three yields, or
  // 180 ticks, well before the time-out.
  EXPECT_EQ(QVPWaitPortIdle(link_, &YieldSecond, 200), 0);
  EXPECT_EQ(gYields, 3);  // 1000 -> 700 -> 400 -> 100
  EXPECT_EQ(driver_.idles, 3);
  EXPECT_TRUE(driver_.calls.empty());
}

TEST_F(PortGlueTest, WaitPortIdleDiscardsTheOutputAfterThirtySeconds) {
  for (bool poll : {false, true}) {
    Attach(poll);
    porttest::Clock clock;
    // Refilled on each pass because the flush in the previous one emptied it. drainPerIdle stays
    // 0, so even the polled driver never drains.
    driver_.queued = 1000;
    driver_.idles = 0;
    driver_.calls.clear();
    gYields = 0;
    // Running out of time is not reported as an error. The limit is 30 yields of 60 ticks, 1800 in
    // all.
    EXPECT_EQ(QVPWaitPortIdle(link_, &YieldSecond, 0), 0);
    EXPECT_EQ(gYields, 30);
    EXPECT_EQ(driver_.idles, poll ? 30 : 0);  // idle steps only for a driver that needs them
    EXPECT_EQ(driver_.calls, (std::vector<std::string>{"flush 0 1", "control 4"}));
    EXPECT_EQ(driver_.queued, 0u);
  }
}

TEST_F(PortGlueTest, WaitPortIdleWithoutYieldGivesUpTheProcessor) {
  Attach(false);
  // Without a yield callback only the clock readings move time; with a step of 0 this wait would
  // never reach its limit.
  porttest::Clock clock(30);  // every reading moves half a second
  driver_.queued = 10;
  EXPECT_EQ(QVPWaitPortIdle(link_, nullptr, 0), 0);
  EXPECT_EQ(driver_.calls, (std::vector<std::string>{"flush 0 1", "control 4"}));
}

TEST_F(PortGlueTest, WaitPortIdlePassesStatusErrorsOn) {
  Attach(false);
  porttest::Clock clock;
  driver_.queued = 10;
  driver_.failStatusAt = 1;
  EXPECT_EQ(QVPWaitPortIdle(link_, &YieldSecond, 0), 1061);
  // The count has to restart, or the calls already made would bring the failure early. Two good
  // checks, each followed by a yield, then come before the failing third.
  driver_.statusCalls = 0;
  driver_.failStatusAt = 3;
  gYields = 0;
  EXPECT_EQ(QVPWaitPortIdle(link_, &YieldSecond, 0), 1061);
  EXPECT_EQ(gYields, 2);
}

TEST_F(PortGlueTest, RawDriverCalls) {
  // No driver yet.
  uint32_t count = 9;
  EXPECT_EQ(QVPSendData(link_, reinterpret_cast<const uint8_t*>("AT\r"), 3), 1017);
  EXPECT_EQ(QVPInputAvail(link_, &count), 1017);
  // The count is cleared even when the call fails, so the old 9 does not survive.
  EXPECT_EQ(count, 0u);
  Attach(false);
  EXPECT_EQ(QVPSendData(link_, reinterpret_cast<const uint8_t*>("ATZ\r"), 4), 0);
  EXPECT_EQ(driver_.written, "ATZ\r");
  uint8_t buffer[16];
  uint32_t length = 16;
  uint16_t* pending = nullptr;
  EXPECT_EQ(QVPRead(link_, &length, buffer, &pending), 0);
  // The caller gets the address of the driver's live status word, and the 1 stored by Read shows
  // through it.
  EXPECT_EQ(pending, &driver_.reading);
  EXPECT_EQ(*pending, 1);
  driver_.input = 12;
  EXPECT_EQ(QVPInputAvail(link_, &count), 0);
  EXPECT_EQ(count, 12u);
  QVPCancelRead(link_);
  QVPKillInput(link_);
  EXPECT_EQ(QVPHandShake(link_, 1, 3), 5);
  EXPECT_EQ(QVPSerIdle(link_), 0);
  EXPECT_EQ(driver_.idles, 0);  // the link does not mark it as needing idle calls
  Attach(true);
  EXPECT_EQ(QVPSerIdle(link_), 0);
  EXPECT_EQ(driver_.idles, 1);
  // Cancelling a read and killing input each arrive as an input-only flush, hence the pair. Writes
  // are collected in written and do not appear here.
  EXPECT_EQ(driver_.calls, (std::vector<std::string>{"read 16", "flush 1 0", "flush 1 0",
                                                     "handshake 1 3"}));
  // Bad handles print nothing here.
  porttest::Lines lines;
  EXPECT_EQ(QVPSendData(0x7FFFFFF0u, buffer, 1), kQVPErrLinkFailed);
  EXPECT_EQ(QVPWaitPortIdle(0, nullptr, 0), kQVPErrLinkFailed);
  QVPCancelRead(0);
  QVPSetXmitCallBack(0, nullptr);
  EXPECT_TRUE(lines.lines.empty());
}

TEST_F(PortGlueTest, PipePairingRefusesOtherLinks) {
  // Installs the built-in port types, among them type 0, which the next open needs.
  ASSERT_EQ(QVPBegin(nullptr), 0);
  tLinkCB pipe = 0;
  ASSERT_EQ(QVPOpen(&pipe, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  // Tried in both orders, so the port type of each argument has to be checked.
  EXPECT_EQ(QVPConnectPipes(pipe, link_, 1), kQVPErrBadPortType);
  EXPECT_EQ(QVPConnectPipes(link_, pipe, 1), kQVPErrBadPortType);
  EXPECT_EQ(QVPDispose(pipe), 0);
}

// The connect request to its configuration text, and the text back into a link's settings.
TEST(PortConfigText, ConnectRequestRoundTrip) {
  // There is no fixture here, so this local removes the built-in types on every way out, including
  // a failed ASSERT.
  porttest::PortTypes types;
  ASSERT_EQ(QVPBegin(nullptr), 0);
  // A window of 0 becomes 4 and a packet size of 0 becomes 232. Flag 0x40 gives QVP2 1 and an
  // 8-byte header instead of 7; 0x80 gives QVPENCRYPT 1. In 0x50 the extra 0x10 leaves no trace in
  // the text.
  struct Case {
    uint16_t window, packet;
    uint8_t flags;
    const char* text;
    uint16_t windowAfter, packetAfter;
    uint32_t linkPacket, header, cipher;
  } cases[] = {
      {0, 0, 0, "SESSION 1 QVPWINSZ 4 QVPPKTSZ 232 QVP2 0 QVPENCRYPT 0", 4, 232, 232, 7,
       kQVPCipherNone},
      {8, 512, 0x40, "SESSION 1 QVPWINSZ 8 QVPPKTSZ 512 QVP2 1 QVPENCRYPT 0", 8, 512, 512, 8,
       kQVPCipherNone},
      {16, 1044, 0xC0, "SESSION 1 QVPWINSZ 16 QVPPKTSZ 1044 QVP2 1 QVPENCRYPT 1", 16, 1044, 1044,
       8, kQVPCipherNone},  // the pipe link enciphers nothing until keys come
      {2, 80, 0x80, "SESSION 1 QVPWINSZ 2 QVPPKTSZ 80 QVP2 0 QVPENCRYPT 1", 2, 80, 80, 7,
       kQVPCipherNone},
      {0, 1024, 0x50, "SESSION 1 QVPWINSZ 4 QVPPKTSZ 1024 QVP2 1 QVPENCRYPT 0", 4, 1024, 1024, 8,
       kQVPCipherNone},
      {32, 0, 0xC0, "SESSION 1 QVPWINSZ 32 QVPPKTSZ 232 QVP2 1 QVPENCRYPT 1", 32, 232, 232, 8,
       kQVPCipherNone},
  };
  for (const Case& c : cases) {
    tConnReq request{};
    request.window = c.window;
    request.packetSize = c.packet;
    request.flags = c.flags;
    char text[96];
    // Also writes the defaults back into the request, which is why its fields are compared again
    // afterwards.
    QVPConnReqToCfg(request, text, sizeof text);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(+request.window, c.windowAfter);
    EXPECT_EQ(+request.packetSize, c.packetAfter);
    // Back from the text: the link reads the same settings.
    tLinkCB link = 0;
    ASSERT_EQ(QVPOpen(&link, 0, text, nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
    CDLink* dl = QVPDataLink(link);
    ASSERT_NE(dl, nullptr);
    const CDLink::tConfig& config = dl->Config();
    EXPECT_EQ(config.window, c.windowAfter) << text;
    EXPECT_EQ(config.packetSize, c.packetAfter) << text;
    EXPECT_EQ(config.protocol2, (c.flags & kConnFlagProtocol2) != 0 ? 1 : 0) << text;
    EXPECT_EQ(config.encrypt, (c.flags & kConnFlagLegacy) != 0 ? 1 : 0) << text;
    EXPECT_EQ(QVPGetDLEncryptionParm(link), config.encrypt);
    EXPECT_EQ(QVPPacketSize(link), c.linkPacket) << text;
    EXPECT_EQ(dl->HeaderSize(), c.header) << text;
    EXPECT_EQ(QVPGetEncryptionType(link), c.cipher) << text;
    // And every value read back through the keyword helpers.
    uint8_t value[16];
    // The value comes back as a length byte followed by its characters, so 16 bytes hold at most
    // 15 characters.
    QVPGetKWParm("SESSION", text, value, 15);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value + 1), value[0]), "1");
    QVPGetKWParm("QVPWINSZ", text, value, 15);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value + 1), value[0]),
              std::to_string(c.windowAfter));
    EXPECT_EQ(QVPDispose(link), 0);
  }
}

}  // namespace
