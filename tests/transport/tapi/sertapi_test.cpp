/*
 * Runs the telephony line layer, its driver and its session against a modem played by the test on
 * a pseudo-terminal. Each fixture test registers two devices, opens a line on the second, and then
 * takes turns with it: read the command the line sent, say the result, step until the state
 * changes. The line layer moves when it is pumped or when a driver or session is stepped, so a
 * command has to be read before its answer is given. The registered devices are shared by the
 * whole process and are therefore cleared around each fixture test. Other cases check the error
 * and call-state tables without a modem.
 */
#include "transport/tapi/sertapi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/transport/porttest.h"
#include "tests/transport/tcptest.h"
#include "transport/port/portapi.h"

namespace {

// A modem the test plays: the master side of a pseudo-terminal whose other end is the line's
// device. It reads the command lines the line sends and says result lines.
class Modem {
 public:
  // If a step fails, device stays empty, and SetUp stops the test on that.
  Modem() {
    // Non-blocking, because Command and Received read until nothing is left and would otherwise
    // hang on a quiet line.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      device = ptsname(master_);
      // Held open, so that the master side never reads the end of a closed terminal.
      holder_ = open(device.c_str(), O_RDWR | O_NOCTTY);
    }
  }
  ~Modem() {
    if (holder_ >= 0) close(holder_);
    if (master_ >= 0) close(master_);
  }
  // The next command line (without its CR), pumping the line layer while waiting; "" when none
  // came in time.
  std::string Command() {
    // The text lives outside the polling function, so a command that arrives in pieces is put
    // together over several rounds. Reading stops at the CR, which leaves any following command
    // for the next call; a partial one is dropped when time runs out.
    std::string text;
    bool done = tcptest::Until([&] {
      linePump();
      char c = 0;
      while (read(master_, &c, 1) == 1) {
        if (c == '\r') return true;
        text += c;
      }
      return false;
    });
    return done ? text : std::string();
  }
  void Say(const std::string& result) { Raw("\r\n" + result + "\r\n"); }
  // A failed assertion here leaves just this function, and the calling test goes on.
  void Raw(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // What the far end received as data.
  std::string Received() {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
  }
  std::string device;

 private:
  int master_ = -1;
  int holder_ = -1;
};

// The layer's devices for one test: the modem's as 1A (and a second one before it).
class TapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lineResetDevices();
    ASSERT_FALSE(modem_.device.empty());
    // Registering does not open the device, so a path that does not exist is accepted here and
    // fails later, at Init. Being first, it also gives the modem's device index 1, which keeps
    // index and permanent id apart in the checks.
    ASSERT_EQ(lineAddDevice(0x19, "/nonexistent/modem", 0, nullptr), 0);
    ASSERT_EQ(lineAddDevice(0x1A, modem_.device.c_str(), 115200, "ATE0"), 0);
  }
  void TearDown() override { lineResetDevices(); }

  // Answers the line's initialisation, then rings and connects the offered call.
  void RingAndConnect() {
    // The order is fixed: the line sends its setup command first and must get OK before the ring,
    // and it answers with ATA before the connection can be reported.
    ASSERT_EQ(modem_.Command(), "ATE0");
    modem_.Say("OK");
    modem_.Say("RING");
    ASSERT_EQ(modem_.Command(), "ATA");
    modem_.Say("CONNECT 115200");
  }
  Modem modem_;
};

TEST(TapiErrorToQVP, Table) {
  // A code maps to its own error while the override is 0; a nonzero override replaces it, so
  // teNotFound gives 1058 alone but 1011 with 1011 passed.
  const struct {
    int32_t code;
    int override, expected;
  } cases[] = {
      {0, 0, 0},          {teMemory, 0, 1002},       {teNotFound, 0, 1058},
      {teAlreadyOpen, 0, 1057}, {teNoLine, 0, 1058}, {teNoCall, 0, 1019},
      {teNotSupported, 0, 1017}, {teParameter, 0, 1019}, {teProgramError, 0, 1011},
      {teUserCancel, 0, 1011}, {int32_t(0x80000048), 0, 1072}, {LINEERR_REINIT, 1072, 1072},
      {teNotFound, 1011, 1011},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TapiErrorToQVP(c.code, c.override), c.expected) << std::hex << c.code;
  }
}

TEST(CZQTapiLine, CallStatesAndDisconnectReasons) {
  // Declared before the line, so it outlives it and the pointer given to SetNotify stays valid.
  // The callback captures nothing and finds the record through that pointer.
  struct Seen {
    std::vector<std::pair<int32_t, int32_t>> updates;
  } seen;
  CZQTapiLine line;
  line.SetNotify([](int32_t state, int32_t reason, void* user) {
    static_cast<Seen*>(user)->updates.emplace_back(state, reason);
  }, &seen);
  EXPECT_EQ(line.State(), kTapiNothingYet);
  const struct {
    uint32_t mode;
    tTapiDisconnect reason;
  } modes[] = {{0x1, kTapiDiscNormal},   {0x2, kTapiDiscUnknown},   {0x4, kTapiDiscRejected},
               {0x20, kTapiDiscBusy},    {0x40, kTapiDiscNoAnswer}, {0x100, kTapiDiscUnreachable},
               {0x800, kTapiDiscUnavailable}, {0x3, kTapiDiscUnknown}};
  // Messages are fed straight to the handler, so no device is opened. The mode is compared as a
  // whole value: 0x3 combines the bits of the first two rows and gives the unknown reason.
  for (const auto& m : modes) {
    line.HandleLineMessage(0x1000001, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, m.mode,
                           LINECALLPRIVILEGE_MONITOR);
    EXPECT_EQ(line.State(), kTapiDisconnected);
    EXPECT_EQ(line.Reason(), m.reason) << std::hex << m.mode;
    EXPECT_EQ(seen.updates.back(), std::make_pair(int32_t(kTapiDisconnected), int32_t(m.reason)));
  }
  const struct {
    uint32_t callState;
    tTapiLineState state;
  } states[] = {{LINECALLSTATE_DIALING, kTapiDialling}, {LINECALLSTATE_RINGBACK, kTapiRingback},
                {LINECALLSTATE_PROCEEDING, kTapiProceeding}, {LINECALLSTATE_BUSY, kTapiBusy},
                {LINECALLSTATE_ONHOLDPENDCONF, kTapiOnHoldPendConf}};
  for (const auto& s : states) {
    line.HandleLineMessage(0x1000001, LINE_CALLSTATE, s.callState, 0, LINECALLPRIVILEGE_MONITOR);
    EXPECT_EQ(line.State(), s.state);
    EXPECT_EQ(seen.updates.back(), std::make_pair(int32_t(s.state), int32_t(kTapiDiscUnknown)));
  }
  // States without a line state change nothing.
  const size_t before = seen.updates.size();
  line.HandleLineMessage(0x1000001, LINE_CALLSTATE, LINECALLSTATE_SPECIALINFO, 0, 2);
  line.HandleLineMessage(0x1000001, LINE_CLOSE, 0, 0, 0);
  EXPECT_EQ(seen.updates.size(), before);
}

TEST(CZQTapiLine, ErrorReportNamesTheCode) {
  porttest::Lines lines;
  ZQTapiError(teAlreadyOpen);
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_EQ(lines.lines[0], "TAPI Message: (null) -  teAlreadyOpen\n");
  // Cleared so that the next count covers the second report alone, which takes two lines where the
  // first took one.
  lines.lines.clear();
  ZQTapiError(int32_t(0x80000048));
  ASSERT_EQ(lines.lines.size(), 2u);
  EXPECT_EQ(lines.lines[0], "TAPI Message: (null) -  LINEERR_OPERATIONFAILED\n");
}

// The id is read as hexadecimal, so 1A is 26. An id that is not registered gives 1058, while a
// registered device that cannot be opened gives 1072, as does any id once no devices are left.
TEST_F(TapiTest, TheIdSelectsTheDeviceAndNoDeviceIsNotConfigured) {
  CSerTAPI driver;
  tCfgRec cfg{"TAPIID 1A TAPIPORT Modem1 ORIG 0", nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(driver.Init(&cfg, 0), 0);
  EXPECT_EQ(driver.PermanentId(), 26u);
  EXPECT_EQ(driver.GetLine().DeviceId(), 1u);
  EXPECT_EQ(driver.GetState(), kTapiPortListening);
  EXPECT_EQ(std::string(driver.GetLine().GetName()), modem_.device);
  CSerTAPI other;
  tCfgRec missing{"TAPIID 7 ORIG 0", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(other.Init(&missing, 0), 1058);
  CSerTAPI unopenable;
  tCfgRec absent{"TAPIID 19 ORIG 0", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(unopenable.Init(&absent, 0), 1072);
  CSerTAPI tooLong;
  const std::string phone(80, '5');
  const std::string text = "TAPIID 1A PHONE " + phone;
  tCfgRec longCfg{text.c_str(), nullptr, nullptr, nullptr, nullptr};
  {
    porttest::Lines quiet;
    // Eighty digits are too many for the line: Init refuses them with 1019 and must not leave the
    // line open behind it.
    EXPECT_EQ(tooLong.Init(&longCfg, 0), 1019);
  }
  EXPECT_FALSE(tooLong.GetLine().IsOpen());
  lineResetDevices();
  CSerTAPI none;
  EXPECT_EQ(none.Init(&cfg, 0), 1072);
}

TEST_F(TapiTest, AnotherSystemsShutDownLeavesTheLineOpen) {
  CZQTapiSystem first;
  ASSERT_EQ(first.Init(1), 0);
  CZQTapiLine line;
  ASSERT_EQ(line.Init(&first, 0x1Au), 0);
  ASSERT_EQ(line.AcceptCalls(nullptr), 0);
  {
    // This system ends with the block while the first is still in use. The ring afterwards proves
    // that the line still works, beyond merely reporting itself open.
    CZQTapiSystem second;
    ASSERT_EQ(second.Init(1), 0);
  }
  EXPECT_TRUE(line.IsOpen());
  ASSERT_EQ(modem_.Command(), "ATE0");
  modem_.Say("OK");
  modem_.Say("RING");
  EXPECT_EQ(modem_.Command(), "ATA");
  linePump();
  EXPECT_EQ(line.State(), kTapiAccepted);
}

// Every case opens a new session on the same device, so the setup command comes again each time.
// NO DIALTONE ends as kMdmNoAnswer here, without a state of its own.
TEST_F(TapiTest, DialResultsBecomeSessionStates) {
  const struct {
    const char* result;
    int16_t state;
  } cases[] = {{"BUSY", kMdmBusy},           {"NO ANSWER", kMdmNoAnswer},
               {"NO CARRIER", kMdmNoCarrier}, {"NO DIALTONE", kMdmNoAnswer},
               {"CONNECT 9600", kMdmWaitConnect}};
  for (const auto& c : cases) {
    CSessTAPI session;
    tCfgRec cfg{"TAPIID 1A PHONE 5551234", nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(session.Open(16, &cfg, 0), 0);
    EXPECT_EQ(session.State(), kMdmDial);
    uint32_t flags = 0;
    ASSERT_EQ(session.Status(&flags, nullptr), 0);
    EXPECT_EQ(flags & 0x21u, 0x20u);
    ASSERT_EQ(modem_.Command(), "ATE0");
    modem_.Say("OK");
    ASSERT_EQ(modem_.Command(), "ATD5551234");
    // The dial command is out but has no result yet, so a step must leave the session dialling.
    ASSERT_EQ(session.Idle(), 0);
    EXPECT_EQ(session.State(), kMdmDial);
    EXPECT_EQ(session.TapiDriver()->GetState(), kTapiPortDialling);
    modem_.Say(c.result);
    // EXPECT is used inside because an ASSERT returns no value and cannot stand in a function that
    // returns bool.
    EXPECT_TRUE(tcptest::Until([&] {
      EXPECT_EQ(session.Idle(), 0);
      return session.State() != kMdmDial;
    }));
    EXPECT_EQ(session.State(), c.state) << c.result;
    // A connection takes one more step: the first reports the line as connected, the next moves on
    // to the link's connection request.
    if (c.state == kMdmWaitConnect) {
      ASSERT_EQ(session.Idle(), 0);
      EXPECT_EQ(session.State(), kMdmConnReq);
    }
  }
}

TEST_F(TapiTest, AnsweredCallCarriesBytesAndReadsCompleteInIdle) {
  CSerTAPI driver;
  tCfgRec cfg{"TAPIID 1A ORIG 0", nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(driver.Init(&cfg, 0), 0);
  uint8_t buffer[20] = {};
  uint32_t length = sizeof buffer;
  EXPECT_EQ(driver.Read(buffer, &length), 1027);  // no call yet
  RingAndConnect();
  ASSERT_TRUE(tcptest::Until([&] {
    EXPECT_EQ(driver.Idle(), 0);
    return driver.GetState() == kTapiPortConnected;
  }));
  EXPECT_EQ(driver.GetLine().State(), kTapiConnected);
  // Eight bytes at once: the read of twenty stays outstanding; the idle steps read the other
  // twelve, their dumps marked "(via Idle)".
  SetTapiTraceSwitches(true, true, false);
  // The destructor turns tracing off even when an assertion leaves the test early, so later tests
  // are not traced.
  struct Quiet {
    ~Quiet() { SetTapiTraceSwitches(false, false, false); }
  } quiet;
  porttest::Lines lines;
  modem_.Raw("ABCDEFGH");
  ASSERT_TRUE(tcptest::Until([&] {
    // Set anew in every round, because Status takes the request in the same word in which it
    // returns the answer.
    uint32_t flags = kSerInput, count = 0;
    EXPECT_EQ(driver.Status(&flags, &count), 0);
    return count == 8 && (flags & kSerInput) != 0;
  }));
  // All eight bytes are known to be waiting, so this call takes exactly those. A read begun
  // earlier could have left some of them to Idle and changed the two sums below.
  ASSERT_EQ(driver.Read(buffer, &length), 0);
  EXPECT_EQ(*driver.readStatus, 1);
  EXPECT_EQ(driver.Read(buffer, &length), 1017);
  modem_.Raw("IJKLMNOPQRST");
  ASSERT_TRUE(tcptest::Until([&] {
    EXPECT_EQ(driver.Idle(), 0);
    return *driver.readStatus == 0;
  }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), "ABCDEFGHIJKLMNOPQRST");
  unsigned long direct = 0, viaIdle = 0;
  for (const std::string& line : lines.lines) {
    // The prefixes differ, so a line adds to one sum at most, and dump lines add to neither
    // because a bracket follows Read where the pattern needs a number. The sums are 8 and 12,
    // together the twenty asked for.
    unsigned long n = 0;
    if (std::sscanf(line.c_str(), "QVP/TAPI: Read %lu bytes.", &n) == 1) direct += n;
    if (std::sscanf(line.c_str(), "QVP/TAPI(via Idle): Read %lu bytes.", &n) == 1) viaIdle += n;
  }
  EXPECT_EQ(direct, 8u);
  EXPECT_EQ(viaIdle, 12u);
  EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(),
                      "QVP/TAPI(via Idle): Read [49h,  73] 'I'\n"),
            lines.lines.end());
  uint32_t flags = kSerInput | kSerOutput, count = 99;
  ASSERT_EQ(driver.Status(&flags, &count), 0);
  // Both requested bits come back clear, as nothing waits to be read or sent, and the carrier is
  // reported without being asked for.
  EXPECT_EQ(flags, kSerCarrier);
  EXPECT_EQ(count, 0u);
  const uint8_t out[] = {'h', 'e', 'l', 'l', 'o'};
  uint32_t outLength = sizeof out;
  ASSERT_EQ(driver.Write(out, &outLength), 0);
  std::string received;
  ASSERT_TRUE(tcptest::Until([&] {
    // The bytes may arrive in pieces, so they are added up. The comparison is exact, and a surplus
    // byte would make the wait time out.
    received += modem_.Received();
    return received == "hello";
  }));
  // The hang-up: the call goes down, the port is idle and the link ends.
  driver.Close(0);
  EXPECT_TRUE(tcptest::Until([&] {
    (void)driver.Idle();
    return driver.GetState() == kTapiPortIdle;
  }));
  EXPECT_EQ(driver.Idle(), 1027);
  EXPECT_EQ(driver.Write(out, &outLength), 1027);
}

TEST_F(TapiTest, AnsweringSessionStartsTheLinkAndWaitsForTheLineToGoDown) {
  CSessTAPI session;
  tCfgRec cfg{"TAPIID 1A ORIG 0", nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(session.Open(16, &cfg, 0), 0);
  EXPECT_EQ(session.State(), kMdmWaitConnect);
  RingAndConnect();
  ASSERT_TRUE(tcptest::Until([&] {
    EXPECT_EQ(session.Idle(), 0);
    return session.State() == kMdmConnReq;
  }));
  tQVPStatus record{};
  uint32_t flags = 0;
  ASSERT_EQ(session.Status(&flags, &record), 0);
  EXPECT_EQ(record.serialWord, 2);
  // The link's close: the call is dropped and the session waits, up, for the line to go down.
  ASSERT_EQ(session.Close(), 0);
  // Changes are collected because state 19 is passed on the way down and would be gone by the end.
  // Finding it in the list afterwards also proves that the check of the up bit inside the loop has
  // run.
  std::vector<int16_t> states;
  ASSERT_TRUE(tcptest::Until([&] {
    (void)session.Idle();
    if (states.empty() || states.back() != session.State()) states.push_back(session.State());
    if (session.State() == 19) {
      uint32_t bits = 0;
      EXPECT_EQ(session.Status(&bits, nullptr), 0);
      EXPECT_EQ(bits & kQVPStatusUp, kQVPStatusUp);
    }
    return session.State() == kMdmClosed;
  }));
  EXPECT_NE(std::find(states.begin(), states.end(), 19), states.end());
  EXPECT_EQ(session.TapiDriver()->GetState(), kTapiPortIdle);
}

TEST(PortTAPI, PortTypeSixteenMakesTheTelephonySession) {
  ASSERT_EQ(QVPBegin(nullptr), 0);
  porttest::PortTypes types;
  lineResetDevices();
  tLinkCB link = 0;
  // No telephony line is configured: the port is not configured.
  EXPECT_EQ(QVPOpen(&link, 16, "TAPIID 1A ORIG 0", nullptr, nullptr, nullptr, nullptr, nullptr, 1),
            1072);
  // The open is expected to fail, but it may still have handed out a link, which then has to be
  // disposed of.
  if (link != 0) (void)QVPDispose(link);
}

}  // namespace
