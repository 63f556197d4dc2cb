// The network configuration: NetInfo's keywords and defaults, the console's port line with its
// duplicate and standard-port reports, and the TCP receive buffer of the listeners' texts.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "server/session/dispatch.h"

namespace {

// Swaps the function pointers behind console output, listener opening and link tracing for
// recorders, then checks what the network code sent through them. The recorders are plain
// functions without a context argument, so they reach the running test's containers through
// file-level pointers, which must be set before a hook can fire. A typical test parses a NetInfo
// text into the global NetInfo, opens the dispatchers from it and compares the dispatch table, the
// opened link texts and the console output.
std::string* gOut = nullptr;
// Appends rather than replaces, so a console line printed in several calls can be searched as one
// string. With gOut null the text is dropped.
int Capture(const char* format, va_list args) {
  char buffer[1024];
  ZQvsnprintf(buffer, 1023, format, args);
  if (gOut != nullptr) *gOut += buffer;
  return 0;
}

std::vector<std::pair<int, std::string>>* gOpened = nullptr;
// Succeeds each time and derives the link from the number of opens recorded so far: the first is
// 0x10001, the second 0x10002.
int FakeOpen(tLinkCB* link, int16_t type, const char* text) {
  gOpened->push_back({type, text});
  *link = 0x10000 + uint32_t(gOpened->size());
  return 0;
}

class NetInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousHook_ = gPrintfHook;
    gPrintfHook = Capture;
    gOut = &out_;
    gOpened = &opened_;
    previousOpen_ = gOpenListenerProc;
    gOpenListenerProc = FakeOpen;
    NDispatchers = 0;
    HasStandardPort = 0;
    SysProfile.networkSessions = 2;
    // Saved because the receive buffer test overwrites this global budget.
    savedLimit_ = UserMemLimit;
  }
  void TearDown() override {
    gPrintfHook = previousHook_;
    gOut = nullptr;
    gOpenListenerProc = previousOpen_;
    NDispatchers = 0;
    HasStandardPort = 0;
    UserMemLimit = savedLimit_;
  }
  // Does not reset NDispatchers or the recorders; a test that opens twice has to see to that
  // itself.
  void Open(const char* text) {
    ParseNetInfo(text, &NetInfo);
    OpenTCPDispatchers();
  }
  std::vector<uint16_t> Ports() const {
    std::vector<uint16_t> ports;
    for (int i = 0; i < NDispatchers; ++i) ports.push_back(TCPDispatchTable[i].port);
    return ports;
  }
  std::string out_;
  std::vector<std::pair<int, std::string>> opened_;
  int (*previousHook_)(const char*, va_list) = nullptr;
  int (*previousOpen_)(tLinkCB*, int16_t, const char*) = nullptr;
  uint32_t savedLimit_ = 0;
};

TEST_F(NetInfoTest, KeywordsAndDefaults) {
  tNetInfo info;
  ParseNetInfo(nullptr, &info);
  EXPECT_EQ(info.TCPGUIPORT, 9510);
  EXPECT_EQ(info.TCPGUIPORT2, 0);
  EXPECT_EQ(info.UDPPORT, 0);
  ParseNetInfo(
      "IPX 1 IPXAUTO 2 IPXNETWORK 0000ABCDEF IPXNET8022 A IPXNET8137 B IPXNET8023 C IPXNETSNAP D "
      "TCPCLUIPORT 23 TCPGUIPORT 600 TCPGUIPORT2 601 TCPRGUIPORT 602 TCPQVPPORT 603 TCPPOPPORT 110 "
      "TCPXRDPORT 604 UDPPORT 605 WORKOFFLINE 1 APPLETALK 1 UNKNOWN 7",
      &info);
  EXPECT_EQ(info.IPX, 1);
  EXPECT_EQ(info.IPXAUTO, 2);
  // Network texts hold at most 8 characters.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.IPXNETWORK + 1), info.IPXNETWORK[0]),
            "0000ABCD");
  // Byte 0 holds the length and the text starts at byte 1, so "D" is stored with length 1 and the
  // ten characters of IPXNETWORK above with length 8.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.IPXNETSNAP + 1), info.IPXNETSNAP[0]), "D");
  EXPECT_EQ(info.TCPCLUIPORT, 23);
  EXPECT_EQ(info.TCPGUIPORT, 600);
  EXPECT_EQ(info.TCPGUIPORT2, 601);
  EXPECT_EQ(info.TCPRGUIPORT, 602);
  EXPECT_EQ(info.TCPQVPPORT, 603);
  EXPECT_EQ(info.TCPPOPPORT, 110);
  EXPECT_EQ(info.TCPXRDPORT, 604);
  EXPECT_EQ(info.UDPPORT, 605);
  EXPECT_EQ(info.WORKOFFLINE, 1);
  EXPECT_EQ(info.APPLETALK, 1);
}

struct PortCase {
  const char* netInfo;
  // In opening order, which both the dispatch table and the recorded opens must match.
  std::vector<uint16_t> ports;
  const char* line;       // the console's port line
  const char* report;     // a report that must appear (or null)
  bool warning;           // the standard-port warning
};

TEST_F(NetInfoTest, PortTable) {
  // In the fourth row TCPGUIPORT is not given, so its default 9510 still opens, second after 23,
  // while 110 and 7004 open no listener. The last row shows that an explicit 0 switches the
  // default off.
  const PortCase cases[] = {
      {"", {9510}, "QVP: TCP/IP Protocol Module v1.2 [Ports: 9510]\n", nullptr, false},
      {"TCPGUIPORT2 9510", {9510}, "QVP: TCP/IP Protocol Module v1.2 [Ports: 9510]\n",
       "QV/TCP: Port 9510 used more than once (duplicate ignored).", false},
      {"TCPGUIPORT 7000 TCPGUIPORT2 7001", {7000, 7001},
       "QVP: TCP/IP Protocol Module v1.2 [Ports: 7000 7001]\n", nullptr, true},
      {"TCPCLUIPORT 23 TCPQVPPORT 7002 TCPRGUIPORT 7003 TCPPOPPORT 110 TCPXRDPORT 7004",
       {23, 9510, 7002, 7003}, "QVP: TCP/IP Protocol Module v1.2 [Ports: 23 9510 7002 7003]\n",
       nullptr, false},
      {"TCPGUIPORT 0", {}, "QVP: TCP/IP Protocol Module v1.2 [Ports:]\n", nullptr, false},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.netInfo);
    // SetUp runs once for the whole table, so each row clears what the previous one left;
    // otherwise old output could satisfy a search.
    out_.clear();
    opened_.clear();
    NDispatchers = 0;
    HasStandardPort = 0;
    Open(c.netInfo);
    EXPECT_EQ(Ports(), c.ports);
    if (c.report == nullptr) {
      EXPECT_NE(out_.find(c.line), std::string::npos) << out_;
    } else {
      EXPECT_NE(out_.find(c.report), std::string::npos) << out_;
      // The line is closed before the report interrupts it.
      EXPECT_NE(out_.find("[Ports: 9510]\n"), std::string::npos) << out_;
    }
    // Compares presence with the expected flag, so an unexpected warning fails as well as a
    // missing one. Port 9510 keeps the warning away, and so does having no port at all.
    EXPECT_EQ(out_.find("QV/TCP: Warning: Standard QVP/TCP port 510 is not in use.") !=
                  std::string::npos,
              c.warning)
        << out_;
    // Stops the test on a mismatch, because the loop below indexes opened_ by the expected ports.
    ASSERT_EQ(opened_.size(), c.ports.size());
    for (size_t i = 0; i < c.ports.size(); ++i) {
      // rfind from position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(opened_[i].second.rfind("TCPLOCPORT " + std::to_string(c.ports[i]) + " TCPLISTEN 1 ", 0), 0u)
          << opened_[i].second;
    }
  }
  // The serial-framing port opens as port type 9, the others as 8.
  Open("TCPQVPPORT 7002");
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0].first, 8);
  EXPECT_EQ(opened_[1].first, 9);
}

std::vector<tLinkCB>* gTraced = nullptr;
void RecordTraced(tLinkCB link) { gTraced->push_back(link); }

// Every listener that opens gets the console's link traces; one that fails gets nothing.
TEST_F(NetInfoTest, OpenedListenersGetTheLinkTraces) {
  std::vector<tLinkCB> traced;
  gTraced = &traced;
  // The fixture does not save this hook, so the test restores it itself. Only EXPECT checks lie in
  // between: a failing ASSERT would return early and leave the hook and gTraced pointing at a dead
  // vector.
  void (*previous)(tLinkCB) = gLinkTraceProc;
  gLinkTraceProc = RecordTraced;
  Open("TCPGUIPORT 7000 TCPGUIPORT2 7001");
  EXPECT_EQ(traced, (std::vector<tLinkCB>{0x10001, 0x10002}));
  traced.clear();
  NDispatchers = 0;
  // Stands in for a failed open with a zero link and a nonzero code; TearDown puts the real opener
  // back.
  gOpenListenerProc = [](tLinkCB* link, int16_t, const char*) {
    *link = 0;
    return 1075;
  };
  Open("TCPGUIPORT 7005");
  EXPECT_TRUE(traced.empty());
  gLinkTraceProc = previous;
  gTraced = nullptr;
}

TEST_F(NetInfoTest, ReceiveBufferFollowsTheSessionBudget) {
  // The values fit 10000 plus a tenth of what exceeds 70000, rounded down to even and kept within
  // 10000 to 64000: 70010 gives 10001, so 10000; 100000 gives 13000; 700000 would give 73000 and
  // is capped.
  const std::pair<uint32_t, int32_t> cases[] = {
      {0, 10000}, {70000, 10000}, {70010, 10000}, {70020, 10002}, {100000, 13000},
      {610000, 64000}, {700000, 64000}, {128u << 20, 64000}};
  for (auto [limit, size] : cases) EXPECT_EQ(TCPReceiveBufferSize(limit), size) << limit;
  UserMemLimit = 700000;
  char text[256];
  MakeTCPText(text, sizeof text, 9510);
  EXPECT_EQ(std::string(text).rfind("TCPLOCPORT 9510 TCPLISTEN 1 TCPRXBUF 64000 LISTENPOOL 1 ORIG 0 "
                                    "MODEM 0  L1 '\355\355' L2 '\352\352' L3 '\r\r' L4 '\r\n\r\n'",
                                    0),
            0u)
      << text;
  UserMemLimit = 100000;
  MakeTCPText(text, sizeof text, 0);
  EXPECT_EQ(std::string(text).rfind("TCPLOCPORT 0 TCPLISTEN 1 TCPRXBUF 13000 LISTENPOOL 0 ", 0), 0u)
      << text;
}

TEST_F(NetInfoTest, PortTypeNames) {
  tSessionRec session;
  const std::tuple<int16_t, int16_t, const char*> cases[] = {
      {0, 0, "Pipe"}, {8, 9510, "TCP-9510"}, {8, 0, "TCP"}, {9, 7000, "TCP-7000"},
      {15, 0, "Local"}, {18, 0, "ISDN-CAPI"}, {19, 0, "UDP"}, {19, 605, "UDP-605"}, {20, 0, "??"}};
  for (auto [type, port, name] : cases) {
    session.portType = type;
    session.listenerPort = port;
    EXPECT_STREQ(PortTypeToString(&session), name);
  }
}

}  // namespace
