/*
 * Tests the serial driver over CAPI, first alone and then under the session and the port calls,
 * against a FakeCapi. Alone, a test queues the controller's messages by hand; with a Network, the
 * messages put by the layer queue the line's answers for both sides. A queued message waits until
 * it is fetched, so the tests call Idle to move a call or a transfer on. One queue serves both
 * ends of a call.
 */
#include "transport/isdn/sercapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvprecord.h"
#include "tests/transport/isdn/fakecapi.h"
#include "tests/transport/porttest.h"
#include "tests/transport/tcptest.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/qvpconst.h"
#include "transport/port/portapi.h"

namespace {

// The network between the lines of one controller: the caller's CONNECT_REQ becomes a
// CONNECT_IND of the answering side, accepted calls become active on both, B3 likewise, data
// cross over (split in two blocks, so that reads span blocks) and disconnects reach both sides.
class Network {
 public:
  // The low byte 1 is the controller. A B3 address is the call's own with 0x10000 added, such as
  // 0x10101 for 0x101.
  static constexpr uint32_t kCaller = 0x101, kAnswerer = 0x201;
  static constexpr uint32_t kCallerB3 = 0x10101, kAnswererB3 = 0x10201;

  // The hook runs inside the layer's own put. It queues its answers and does not call the layer
  // back, so a put is not entered again.
  explicit Network(FakeCapi& capi) : capi_(capi) {
    capi.onPut = [this](const FakeCapi::Sent& s) { OnPut(s.m, s.data); };
  }
  // The hook holds this object's address, so it has to go before the object does; the FakeCapi
  // must outlive the Network.
  ~Network() { capi_.onPut = nullptr; }
  uint16_t refuseConnect = 0;  // a CONNECT_CONF Info for the caller
  bool up = false;

 private:
  static uint32_t Other(uint32_t address, uint32_t caller, uint32_t answerer) {
    return address == caller ? answerer : caller;
  }
  void OnPut(const _cmsg& m, const std::string& data) {
    // The address fields of _cmsg are one union, so this reads the controller, PLCI or NCCI,
    // whichever the message carries.
    const uint32_t a = m.adr.adrController;
    switch (m.Command << 8 | m.Subcommand) {
      case CAPI_LISTEN << 8 | CAPI_REQ: capi_.Confirm(CAPI_LISTEN, a); break;
      case CAPI_CONNECT << 8 | CAPI_REQ:
        if (refuseConnect != 0) {
          capi_.Confirm(CAPI_CONNECT, a, refuseConnect);
          break;
        }
        capi_.Confirm(CAPI_CONNECT, kCaller);
        capi_.Indicate(CAPI_CONNECT, kAnswerer, [&](_cmsg& ind) {
          ind.CIPValue = m.CIPValue;
          // Static, because Queue encodes the message after this function has returned and the
          // pointer must still hold. The length 9 covers two leading bytes and seven digits.
          static unsigned char caller[] = {9, 0x00, 0x80, '5', '5', '5', '0', '1', '0', '0'};
          ind.CallingPartyNumber = caller;
        });
        break;
      case CAPI_CONNECT << 8 | CAPI_RESP:
        if (m.Reject != 0) {
          capi_.Indicate(CAPI_DISCONNECT, kCaller);
          break;
        }
        capi_.Indicate(CAPI_CONNECT_ACTIVE, kAnswerer);
        capi_.Indicate(CAPI_CONNECT_ACTIVE, kCaller);
        break;
      case CAPI_CONNECT_B3 << 8 | CAPI_REQ:
        capi_.Confirm(CAPI_CONNECT_B3, kCallerB3);
        capi_.Indicate(CAPI_CONNECT_B3, kAnswererB3);
        break;
      case CAPI_CONNECT_B3 << 8 | CAPI_RESP:
        capi_.Indicate(CAPI_CONNECT_B3_ACTIVE, kAnswererB3);
        capi_.Indicate(CAPI_CONNECT_B3_ACTIVE, kCallerB3);
        up = true;
        break;
      case CAPI_DATA_B3 << 8 | CAPI_REQ: {
        capi_.Confirm(CAPI_DATA_B3, a);
        const uint32_t to = Other(a, kCallerB3, kAnswererB3);
        // A third goes first: 10 bytes arrive as 3 and 7. Below 3 bytes this is 0, and the data go
        // as one block, since an empty first one is left out.
        const size_t half = data.size() / 3;
        if (half != 0) capi_.Data(to, data.substr(0, half));
        capi_.Data(to, data.substr(half));
        break;
      }
      case CAPI_DISCONNECT_B3 << 8 | CAPI_REQ:
        capi_.Confirm(CAPI_DISCONNECT_B3, a);
        capi_.Indicate(CAPI_DISCONNECT_B3, kCallerB3);
        capi_.Indicate(CAPI_DISCONNECT_B3, kAnswererB3);
        up = false;
        break;
      case CAPI_DISCONNECT << 8 | CAPI_REQ:
        capi_.Confirm(CAPI_DISCONNECT, a);
        if (a == kCaller || a == kAnswerer) {
          capi_.Indicate(CAPI_DISCONNECT, kCaller);
          capi_.Indicate(CAPI_DISCONNECT, kAnswerer);
        }
        break;
      default: break;
    }
  }
  FakeCapi& capi_;
};

TEST(CapiErrorToQVP, Table) {
  // An override other than 0 replaces the result of a failure, so ceMemory gives 1072 in place of
  // 1002, but success stays 0.
  struct Row {
    int code, override, result;
  } rows[] = {{0, 0, 0},          {ceMemory, 0, 1002},        {ceNotFound, 0, 1058},
              {ceAlreadyOpen, 0, 1057}, {ceNoLine, 0, 1058},  {ceNoCall, 0, 1019},
              {ceNotSupported, 0, 1017}, {ceParameter, 0, 1019}, {ceProgramError, 0, 1011},
              {ceUserCancel, 0, 1011}, {0x1009, 0, 1072},     {ceNoController, 0, 1072},
              {ceMemory, 1072, 1072},  {0, 1072, 0}};
  for (const Row& r : rows) EXPECT_EQ(CapiErrorToQVP(r.code, r.override), r.result) << r.code;
}

TEST(CSerCAPI, SettingsAndLineIndex) {
  FakeCapi capi;
  // Line numbers in the settings start at 1 and the index at 0. In a quoted name the number after
  // # counts, so "ISDN1:x#4" gives 3; without LINE the index is 0.
  struct Row {
    const char* text;
    uint16_t index;
  } rows[] = {{"LINE \"#2\"", 1}, {"LINE 3", 2}, {"", 0}, {"LINE \"ISDN1:x#4\"", 3}};
  for (const Row& r : rows) {
    CSerCAPI driver;
    const std::string text = std::string("CAPIPORT Testline ORIG 0 ") + r.text;
    tCfgRec cfg{text.c_str(), nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(driver.Init(&cfg, 0), 0) << r.text;
    EXPECT_EQ(driver.LineIndex(), r.index) << r.text;
    EXPECT_EQ(driver.GetState(), kCapiPortListening);
  }
  CSerCAPI driver;
  tCfgRec cfg{"CAPIPORT Other ORIG 0", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(driver.Init(&cfg, 0), 1058);
  CSerCAPI dialler;
  tCfgRec dial{"CAPIPORT Testline PHONE 77 B2 1", nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(dialler.Init(&dial, 0), 0);
  EXPECT_EQ(dialler.Config().orig, 1);
  EXPECT_EQ(dialler.GetState(), kCapiPortDialling);
  EXPECT_EQ(capi.Last()->m.Command, CAPI_CONNECT);
  EXPECT_EQ(capi.Last()->m.B2protocol, 1);
  {
    porttest::Lines quiet;
    CSerCAPI tooLong;
    const std::string text = "CAPIPORT Testline PHONE " + std::string(81, '5');
    tCfgRec cfgLong{text.c_str(), nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(tooLong.Init(&cfgLong, 0), 1019);
  }
  capi.installed = false;
  CSerCAPI none;
  EXPECT_EQ(none.Init(&dial, 0), 1072);
}

TEST(CSerCAPI, ReadsStatusAndCallerText) {
  FakeCapi capi;
  Network network(capi);
  CSerCAPI driver;
  tCfgRec cfg{"CAPIPORT Testline ORIG 0", nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(driver.Init(&cfg, 0), 0);
  // The flags carry the question in and the answer out. The preset 9 shows that count is written.
  uint32_t flags = kSerInput | kSerOutput, count = 9;
  ASSERT_EQ(driver.Status(&flags, &count), 0);
  EXPECT_EQ(flags, kSerCarrier);
  EXPECT_EQ(count, 0u);
  // A call whose caller sent no number.
  capi.Indicate(CAPI_CONNECT, Network::kAnswerer);
  ASSERT_EQ(driver.Idle(), 0);
  char text[64];
  driver.NetAddrToStr(nullptr, text, sizeof text);
  EXPECT_STREQ(text, "<Unknown>");
  tQVNetAddr address{};
  driver.NetAddrToStr(&address, text, sizeof text);
  EXPECT_STREQ(text, "");
  capi.Indicate(CAPI_CONNECT_B3, Network::kAnswererB3);
  capi.Indicate(CAPI_CONNECT_B3_ACTIVE, Network::kAnswererB3);
  ASSERT_EQ(driver.Idle(), 0);
  EXPECT_EQ(driver.GetState(), kCapiPortConnected);
  uint8_t buffer[0x8000];
  // Neither the oversized read nor the one of 0 bytes may leave a read pending, or the read of 4
  // after them would be refused with 1017.
  uint32_t length = 0x8000;
  EXPECT_EQ(driver.Read(buffer, &length), 1011);
  length = 0;
  EXPECT_EQ(driver.Read(buffer, &length), 0);
  length = 4;
  // The read is only posted here: readStatus stays 1 and buffer must remain valid until Idle has
  // brought the data. Of the 6 bytes that come, 4 complete it and 2 stay counted as input.
  ASSERT_EQ(driver.Read(buffer, &length), 0);
  EXPECT_EQ(*driver.readStatus, 1);
  EXPECT_EQ(driver.Read(buffer, &length), 1017);
  capi.Data(Network::kAnswererB3, "abcdef");
  ASSERT_EQ(driver.Idle(), 0);
  EXPECT_EQ(*driver.readStatus, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
  flags = kSerInput;
  ASSERT_EQ(driver.Status(&flags, &count), 0);
  EXPECT_EQ(flags, kSerInput | kSerCarrier);
  EXPECT_EQ(count, 2u);
  // A send the controller refuses ends the link as a failed write.
  length = 3;
  // The write is pending until its DATA_B3_CONF is taken in. Network has queued one by now, but
  // without Idle the 3 bytes still count as output and a second write gets 1017.
  ASSERT_EQ(driver.Write(buffer, &length), 0);
  flags = kSerOutput;
  ASSERT_EQ(driver.Status(&flags, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(driver.Write(buffer, &length), 1017);
  capi.onPut = nullptr;
  capi.sent.clear();
  ASSERT_EQ(driver.Write(buffer, &length), 1017);
  capi.Confirm(CAPI_DATA_B3, Network::kAnswererB3);  // the first one
  ASSERT_EQ(driver.Idle(), 0);
  ASSERT_EQ(driver.Write(buffer, &length), 0);
  // The nonzero Info turns up as 1027 in writeStatus, not as the result of Idle, and further
  // writes are refused.
  capi.Confirm(CAPI_DATA_B3, Network::kAnswererB3, 0x3008);
  ASSERT_EQ(driver.Idle(), 0);
  EXPECT_EQ(*driver.writeStatus, 1027);
  EXPECT_EQ(driver.Write(buffer, &length), 1017);
}

// The far end hanging up a connected call ends the link at once: the waiting read and the
// driver's idle step answer 1061, as a COM port's carrier loss does. Before the call was up, and
// when this side hangs up, nothing of the kind.
TEST(CSerCAPI, FarEndHangUpEndsTheLink) {
  FakeCapi capi;
  CSerCAPI driver;
  tCfgRec cfg{"CAPIPORT Testline ORIG 0", nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(driver.Init(&cfg, 0), 0);
  capi.Indicate(CAPI_CONNECT, Network::kAnswerer);
  capi.Indicate(CAPI_CONNECT_ACTIVE, Network::kAnswerer);
  capi.Indicate(CAPI_DISCONNECT, Network::kAnswerer);  // the caller gave up before B3
  EXPECT_EQ(driver.Idle(), 0);
  EXPECT_EQ(driver.GetState(), kCapiPortIdle);

  // An incoming call on PLCI plci, up to its B3 connection.
  const auto call = [&](uint32_t plci) {
    capi.Indicate(CAPI_CONNECT, plci);
    capi.Indicate(CAPI_CONNECT_B3, 0x10000 | plci);
    capi.Indicate(CAPI_CONNECT_B3_ACTIVE, 0x10000 | plci);
  };
  CSerCAPI answered;
  ASSERT_EQ(answered.Init(&cfg, 0), 0);
  call(0x301);
  ASSERT_EQ(answered.Idle(), 0);
  ASSERT_EQ(answered.GetState(), kCapiPortConnected);
  uint8_t buffer[8];
  uint32_t length = 8;
  // A read has to be pending for the hang-up to finish it with 1061.
  ASSERT_EQ(answered.Read(buffer, &length), 0);
  capi.Indicate(CAPI_DISCONNECT_B3, 0x10301);
  capi.Indicate(CAPI_DISCONNECT, 0x301);
  EXPECT_EQ(answered.Idle(), 1061);
  EXPECT_EQ(*answered.readStatus, 1061);

  CSerCAPI closed;
  ASSERT_EQ(closed.Init(&cfg, 0), 0);
  call(0x401);
  ASSERT_EQ(closed.Idle(), 0);
  // Close comes first, so the indication after it follows this side's own hang-up and Idle returns
  // 0.
  closed.Close(0);
  capi.Indicate(CAPI_DISCONNECT_B3, 0x10401);
  EXPECT_EQ(closed.Idle(), 0);
}

// Two links over the network of one controller, driven through the port calls: the ISDN
// session of the answering side listens, the caller's places the call, the connect exchange
// brings both up and records move both ways; the caller's hang-up clears B3 before the call.
class PortCAPI : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVPBegin(nullptr), 0); }
  void TearDown() override {
    porttest::Lines quiet;
    // Runs before the members are destroyed, so the links are disposed of while the fake still
    // stands in for CAPI. A handle of 0 was not opened.
    for (tLinkCB h : {client_, server_}) {
      if (h != 0) (void)QVPDispose(h);
    }
  }
  static uint32_t Flags(tLinkCB link) {
    uint32_t flags = 0;
    EXPECT_EQ(QVPStatus(link, &flags, nullptr), 0);
    return flags;
  }
  porttest::PortTypes types_;
  FakeCapi capi_;
  Network network_{capi_};
  tLinkCB client_ = 0, server_ = 0;
};

TEST_F(PortCAPI, AnswersACallMovesRecordsAndHangsUp) {
  ASSERT_EQ(QVPOpen(&server_, 18, "CAPIPORT Testline ORIG 0", nullptr, nullptr, nullptr, nullptr,
                    nullptr, 1),
            0);
  EXPECT_EQ(Flags(server_) & 0x21u, 0x20u);  // waiting for the line
  ASSERT_EQ(QVPOpen(&client_, 18, "CAPIPORT Testline PHONE 5550100", nullptr, nullptr, nullptr,
                    nullptr, nullptr, 0),
            0);
  bool answered = false;
  // Both ends run on this thread and share one queue, so each round has to idle both. The flag
  // answered keeps a success of AnswerConnect for the rounds that follow.
  ASSERT_TRUE(tcptest::Until([&] {
    EXPECT_EQ(QVPIdle(client_), 0);
    EXPECT_EQ(QVPIdle(server_), 0);
    if (porttest::AnswerConnect(server_)) answered = true;
    return answered && (Flags(client_) & kQVPStatusUp) != 0 && (Flags(server_) & kQVPStatusUp) != 0;
  }));
  const FakeCapi::Sent* connect = capi_.Find(CAPI_CONNECT, CAPI_REQ).at(0);
  EXPECT_EQ(connect->m.CIPValue, 2);
  QVPSetClientVersion(server_, kQVPCurrentVersion);
  QVPTwoWay(server_, 1);
  for (int i = 0; i < 6; ++i) {
    for (auto [from, to, reply] : {std::tuple{client_, server_, 0}, std::tuple{server_, client_, 1}}) {
      uint8_t record[kQVPRecordSize] = {};
      for (size_t k = 0; k < sizeof record; ++k) record[k] = uint8_t(k * 7 + i);
      ASSERT_EQ(QVPSend(from, 8, record, reply), 0);
      int code = 0, isReply = -1;
      uint8_t got[kQVPRecordSize] = {};
      ASSERT_TRUE(tcptest::Until([&] {
        EXPECT_EQ(QVPIdle(from), 0);
        EXPECT_EQ(QVPIdle(to), 0);
        EXPECT_EQ(QVPReceive(to, &code, got, &isReply), 0);
        return code != 0;
      }));
      EXPECT_EQ(code, 8);
      EXPECT_EQ(isReply, reply);
    }
  }
  // Twelve records crossed, Network splits what is written, and a received block is answered with
  // its own DATA_B3_RESP; hence more than 12.
  EXPECT_GT(capi_.Find(CAPI_DATA_B3, CAPI_RESP).size(), 12u);
  // The caller hangs up: B3 first, then the call; both lines go down.
  capi_.sent.clear();
  ASSERT_EQ(QVPClose(client_), 0);
  // The Idle results are ignored here, since the loss of the link may show up in them as 1061.
  ASSERT_TRUE(tcptest::Until([&] {
    porttest::Lines quiet;
    (void)QVPIdle(client_);
    (void)QVPIdle(server_);
    return !capi_.Find(CAPI_DISCONNECT, CAPI_RESP).empty() && !network_.up &&
           (Flags(client_) & kQVPStatusUp) == 0;
  }));
  std::vector<uint8_t> order;
  // The list must end up with exactly one request of each kind, so the answering side may not ask
  // for a disconnect of its own.
  for (const FakeCapi::Sent& s : capi_.sent) {
    if (s.m.Subcommand == CAPI_REQ && s.m.Command != CAPI_LISTEN) order.push_back(s.m.Command);
  }
  EXPECT_EQ(order, (std::vector<uint8_t>{CAPI_DISCONNECT_B3, CAPI_DISCONNECT}));
}

TEST_F(PortCAPI, RefusedCallMakesTheSessionIdle) {
  network_.refuseConnect = 0x3301;
  CSessCAPI session;
  tCfgRec cfg{"CAPIPORT Testline PHONE 1", nullptr, nullptr, nullptr, nullptr};
  // Open succeeds although the call is refused, because the confirmation with 0x3301 is still in
  // the queue. The next Idle takes it in and closes the session.
  ASSERT_EQ(session.Open(18, &cfg, 0), 0);
  EXPECT_EQ(session.State(), kMdmWaitConnect);
  uint32_t flags = 0;
  ASSERT_EQ(session.Status(&flags, nullptr), 0);
  EXPECT_EQ(flags, 0x20u);
  ASSERT_EQ(session.Idle(), 0);
  EXPECT_EQ(session.State(), kMdmClosed);
  // Before its confirmation the call is still being placed.
  capi_.onPut = nullptr;
  CSessCAPI waiting;
  ASSERT_EQ(waiting.Open(18, &cfg, 0), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(waiting.Idle(), 0);
  EXPECT_EQ(waiting.State(), kMdmWaitConnect);
  EXPECT_EQ(waiting.CapiDriver()->GetState(), kCapiPortDialling);
  capi_.Confirm(CAPI_CONNECT, 0x101);
  ASSERT_EQ(waiting.Idle(), 0);
  EXPECT_EQ(waiting.CapiDriver()->GetState(), kCapiPortConnectPending);
  CSessCAPI missing;
  tCfgRec other{"CAPIPORT Nobody ORIG 0", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(missing.Open(18, &other, 0), 1058);
}

}  // namespace
