// The TCP driver on loopback: listening, accepting, partial reads and writes completed by idle
// steps, graceful close and reset; the Winsock number tables; dotted addresses.
#include <cstring>
#include <vector>

#include "platform/netsock.h"
#include "task/zqtask_internal.h"
#include "tcptest.h"
#include "transport/tcp/socks4.h"
#include "transport/tcp/wsock.h"

namespace {

using namespace tcptest;

TEST(CSerWTCP, ListenerWithoutCallerHandsOutNothing) {
  auto l = Listener();
  ASSERT_NE(PortOf(*l), 0);
  CSerIO* driver = reinterpret_cast<CSerIO*>(1);
  EXPECT_EQ(l->GetNewConnection(&driver), 0);
  EXPECT_EQ(driver, nullptr);
}

TEST(CSerWTCP, ReadOfEightWithThreeThereCompletesInIdle) {
  Pair p = Connect();
  ASSERT_TRUE(p.server);
  uint32_t n = 3;
  ASSERT_EQ(p.client->Write(reinterpret_cast<const uint8_t*>("abc"), &n), 0);
  uint8_t buffer[8] = {};
  ASSERT_TRUE(Until([&] {
    uint32_t count = 0;
    return p.server->GetTCPCharCount(&count) == 0 && count == 3;
  }));
  uint32_t want = 8;
  ASSERT_EQ(p.server->Read(buffer, &want), 0);
  EXPECT_EQ(*p.server->readStatus, 1);
  n = 5;
  ASSERT_EQ(p.client->Write(reinterpret_cast<const uint8_t*>("defgh"), &n), 0);
  ASSERT_TRUE(Until([&] { return p.server->Idle() == 0 && *p.server->readStatus == 0; }));
  EXPECT_EQ(std::memcmp(buffer, "abcdefgh", 8), 0);
}

TEST(CSerWTCP, OneByteAtATimePeerFillsARead) {
  auto l = Listener();
  const int raw = RawConnect(PortOf(*l));
  CSerIO* accepted = nullptr;
  ASSERT_TRUE(Until([&] { return l->GetNewConnection(&accepted) == 0 && accepted != nullptr; }));
  std::unique_ptr<CSerIO> server(accepted);
  uint8_t buffer[16] = {};
  uint32_t want = 16;
  ASSERT_EQ(server->Read(buffer, &want), 0);
  const char* text = "one byte a time";  // 15 characters and its NUL
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(*server->readStatus, 1) << i;
    ASSERT_EQ(write(raw, text + i, 1), 1);
    usleep(1000);
    ASSERT_EQ(server->Idle(), 0);
  }
  ASSERT_TRUE(Until([&] { return server->Idle() == 0 && *server->readStatus == 0; }));
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), text);
  close(raw);
}

// Input is quiet only while the last receive left the socket dry, nothing it took is still
// untaken and the idle wait has not reported the socket readable since.
TEST(CSerWTCP, InputIsQuietOnlyWhileNothingIsReportedOrLeftUntaken) {
  Pair p = Connect();
  ASSERT_TRUE(p.server);
  const int fd = p.server->GetMySocket();
  EXPECT_FALSE(p.server->InputQuiet());  // never found dry: it cannot tell
  uint8_t buffer[4] = {};
  uint32_t want = 4;
  ASSERT_EQ(p.server->Read(buffer, &want), 0);  // finds nothing
  EXPECT_TRUE(p.server->InputQuiet());
  // Bytes arrive: quiet until the idle wait reports them.
  uint32_t n = 8;
  ASSERT_EQ(p.client->Write(reinterpret_cast<const uint8_t*>("wxyzabcd"), &n), 0);
  ASSERT_TRUE(Until([&] {
    ZQTaskIdleWait(20);
    return !ZQTaskDescriptorArmed(fd, POLLIN);
  }));
  EXPECT_FALSE(p.server->InputQuiet());
  // Taken by the pending read: four of the eight are still in the driver.
  ASSERT_EQ(p.server->Idle(), 0);
  ASSERT_EQ(*p.server->readStatus, 0);
  EXPECT_EQ(std::memcmp(buffer, "wxyz", 4), 0);
  EXPECT_FALSE(p.server->InputQuiet());
  want = 4;
  ASSERT_EQ(p.server->Read(buffer, &want), 0);
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
  // All taken; the next receive finds the socket dry again.
  want = 4;
  ASSERT_EQ(p.server->Read(buffer, &want), 0);
  EXPECT_TRUE(p.server->InputQuiet());
}

// After a receive that finds nothing the driver asks the socket again only once the idle wait
// (or its own readiness check) has reported it readable, or after kDryRetry reads anyway.
TEST(CSerWTCP, EmptyReceiveLeavesTheSocketToTheIdleWait) {
  Pair p = Connect();
  ASSERT_TRUE(p.server);
  const int fd = p.server->GetMySocket();
  uint8_t buffer[4] = {};
  uint32_t want = 4;
  ASSERT_EQ(p.server->Read(buffer, &want), 0);
  EXPECT_EQ(*p.server->readStatus, 1);
  EXPECT_EQ(p.server->Receives(), 1u);
  EXPECT_EQ(p.server->EmptyReceives(), 1u);
  EXPECT_TRUE(ZQTaskDescriptorArmed(fd, POLLIN));
  for (uint32_t i = 1; i < CSerWTCP::kDryRetry; ++i) ASSERT_EQ(p.server->Idle(), 0);
  EXPECT_EQ(p.server->Receives(), 1u);  // nothing reported: left alone
  ASSERT_EQ(p.server->Idle(), 0);       // the kDryRetry-th read asks anyway
  EXPECT_EQ(p.server->Receives(), 2u);
  EXPECT_EQ(p.server->EmptyReceives(), 2u);

  // Input reported by the idle wait: the next read takes it.
  uint32_t n = 4;
  ASSERT_EQ(p.client->Write(reinterpret_cast<const uint8_t*>("wxyz"), &n), 0);
  ASSERT_TRUE(Until([&] {
    ZQTaskIdleWait(20);
    return !ZQTaskDescriptorArmed(fd, POLLIN);
  }));
  ASSERT_EQ(p.server->Idle(), 0);
  EXPECT_EQ(*p.server->readStatus, 0);
  EXPECT_EQ(std::memcmp(buffer, "wxyz", 4), 0);
  EXPECT_EQ(p.server->Receives(), 3u);
  EXPECT_EQ(p.server->EmptyReceives(), 2u);

  // Input reported by the driver's own status check.
  want = 4;
  ASSERT_EQ(p.server->Read(buffer, &want), 0);
  EXPECT_EQ(p.server->EmptyReceives(), 3u);
  n = 4;
  ASSERT_EQ(p.client->Write(reinterpret_cast<const uint8_t*>("abcd"), &n), 0);
  ASSERT_TRUE(Until([&] {
    uint32_t flags = kSerInput, extra = 0;
    return p.server->Status(&flags, &extra) == 0 && (flags & kSerInput) != 0;
  }));
  ASSERT_EQ(p.server->Idle(), 0);
  EXPECT_EQ(*p.server->readStatus, 0);
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
  EXPECT_EQ(p.server->Receives(), 5u);
  EXPECT_EQ(p.server->EmptyReceives(), 3u);
}

// The driver waits for input (its task may sleep until the socket wakes it) only while every
// received byte has been taken and the socket is armed for input in the idle wait.
TEST(CSerWTCP, WaitsForInputOnlyWhileNothingIsLeftToTake) {
  Pair p = Connect();
  ASSERT_TRUE(p.server);
  const int fd = p.server->GetMySocket();
  EXPECT_FALSE(p.server->WaitsForInput());  // nothing asked of the socket yet
  uint8_t buffer[4] = {};
  uint32_t want = 4;
  ASSERT_EQ(p.server->Read(buffer, &want), 0);
  EXPECT_TRUE(p.server->WaitsForInput());  // found nothing: armed

  // Eight bytes arrive: the idle wait reports them, and four stay buffered after the read.
  uint32_t n = 8;
  ASSERT_EQ(p.client->Write(reinterpret_cast<const uint8_t*>("12345678"), &n), 0);
  ASSERT_TRUE(Until([&] {
    ZQTaskIdleWait(20);
    return !ZQTaskDescriptorArmed(fd, POLLIN);
  }));
  EXPECT_FALSE(p.server->WaitsForInput());
  ASSERT_EQ(p.server->Idle(), 0);
  ASSERT_EQ(*p.server->readStatus, 0);
  EXPECT_EQ(std::memcmp(buffer, "1234", 4), 0);
  EXPECT_FALSE(p.server->WaitsForInput());  // "5678" is still the driver's
  want = 4;
  ASSERT_EQ(p.server->Read(buffer, &want), 0);
  ASSERT_EQ(*p.server->readStatus, 0);
  EXPECT_EQ(std::memcmp(buffer, "5678", 4), 0);
  EXPECT_FALSE(p.server->WaitsForInput());  // the socket has not been asked since

  // The next read finds the socket empty: waiting again.
  want = 4;
  ASSERT_EQ(p.server->Read(buffer, &want), 0);
  EXPECT_EQ(*p.server->readStatus, 1);
  EXPECT_TRUE(p.server->WaitsForInput());

  // A peer that has gone is never waited for.
  p.client.reset();
  ASSERT_TRUE(Until([&] {
    ZQTaskIdleWait(20);
    return p.server->Idle() != 0 || p.server->ClosedByPeer();
  }));
  EXPECT_FALSE(p.server->WaitsForInput());
}

TEST(CSerWTCP, LargeWriteIsFinishedByIdleSteps) {
  Pair p = Connect();
  std::vector<uint8_t> data(8u << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 13));
  uint32_t n = uint32_t(data.size());
  uint16_t* status = nullptr;
  ASSERT_EQ(p.client->WriteMulti(data.data(), &n, &status), 0);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(*status, 1);  // the socket cannot take 8 MB at once
  uint32_t flags = kSerOutput, extra = 0;
  ASSERT_EQ(p.client->Status(&flags, &extra), 0);
  EXPECT_NE(flags & kSerOutput, 0u);
  EXPECT_GT(extra, 0u);
  std::vector<uint8_t> got(data.size());
  size_t have = 0;
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(p.client->Idle(), 0);
    uint32_t chunk = uint32_t(got.size() - have);
    EXPECT_EQ(p.server->ReadAvail(got.data() + have, &chunk), 0);
    have += chunk;
    return have == got.size();
  }));
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(got, data);
}

TEST(CSerWTCP, GracefulCloseThenStatusFails) {
  Pair p = Connect();
  p.client->Close(1);
  uint8_t b[4];
  ASSERT_TRUE(Until([&] {
    uint32_t n = 4;
    EXPECT_EQ(p.server->ReadTCP(b, &n, 1), 0);
    return p.server->ClosedByPeer();
  }));
  uint32_t flags = kSerCarrier, extra = 0;
  EXPECT_EQ(p.server->Status(&flags, &extra), 1027);
  EXPECT_EQ(flags, kSerFailed);
  uint32_t n = 1;
  EXPECT_EQ(p.server->Write(b, &n), 1027);
  // The half-closed side sees the peer go too.
  p.server->Close(1);
  EXPECT_TRUE(Until([&] { return p.client->TCPStatus(kTCPClose) == 0; }));
}

TEST(CSerWTCP, PeerResetFailsTheLinkWith1027) {
  auto l = Listener();
  const int raw = RawConnect(PortOf(*l));
  CSerIO* accepted = nullptr;
  ASSERT_TRUE(Until([&] { return l->GetNewConnection(&accepted) == 0 && accepted != nullptr; }));
  std::unique_ptr<CSerWTCP> server(static_cast<CSerWTCP*>(accepted));
  uint8_t buffer[8];
  uint32_t want = 8;
  ASSERT_EQ(server->Read(buffer, &want), 0);
  RawReset(raw);
  int err = 0;
  ASSERT_TRUE(Until([&] {
    err = server->Idle();
    return err != 0;
  }));
  EXPECT_EQ(err, 1027);
}

TEST(CSerWTCP, RefusedConnectIs1044) {
  uint16_t port = 0;
  close(RawListen(&port));  // a port nobody listens on now
  const std::string conn = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port);
  tCfgRec cfg{conn.c_str(), nullptr, nullptr, nullptr, nullptr};
  CSerWTCP c;
  const int init = c.Init(&cfg, 0);
  if (init != 0) {
    EXPECT_EQ(init, 1044);
    return;
  }
  int r = 1;
  ASSERT_TRUE(Until([&] { return (r = c.TCPStatus(kTCPConnect)) != 1; }));
  EXPECT_EQ(r, 1044);
}

TEST(CSerWTCP, AddressTexts) {
  Pair p = Connect();
  char text[64];
  ASSERT_EQ(p.server->GetAddrStr(0, text, sizeof text), 0);
  EXPECT_STREQ(text, "127.0.0.1");
  ASSERT_EQ(p.server->GetAddrStr(3, text, sizeof text), 0);
  EXPECT_EQ(std::strncmp(text, "127.0.0.1:", 10), 0);
  EXPECT_EQ(p.server->GetAddrStr(4, text, sizeof text), 1017);
  ASSERT_EQ(p.server->GetAddrStr(2, text, 4), 0);
  EXPECT_STREQ(text, "127");  // cut to the room
  p.server->NetAddrToStr(nullptr, text, sizeof text);
  EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(PortOf(*p.listener)));
  uint8_t pstring[32];
  p.client->RemoteIP(pstring, sizeof pstring);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pstring + 1), pstring[0]), "127.0.0.1");
  CSerWTCP none;
  EXPECT_EQ(none.GetAddrStr(0, text, sizeof text), 1027);
}

TEST(CSerWTCP, ReceiveBufferRefusedOnlyWarns) {
  auto l = std::make_unique<CSerWTCP>();
  QVPSetLinkTraces(true, false);
  tCfgRec cfg{"TCPLISTEN 1 TCPLOCPORT 0 TCPRXBUF -5", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(l->Init(&cfg, 1), 0);
  QVPSetLinkTraces(false, false);
  EXPECT_NE(PortOf(*l), 0);
}

struct TranslateRow {
  int winsock;
  int code;
};
TEST(WinSockErrors, TranslationTable) {
  const TranslateRow rows[] = {
      {10022, 1027}, {10035, 1012}, {10038, 1027}, {10048, 1072}, {10050, 1027}, {10052, 1027},
      {10053, 1027}, {10054, 1027}, {10057, 1027}, {10058, 1027}, {10051, 1044}, {10060, 1044},
      {10055, 1002}, {10061, 1027}, {12345, 1027},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TranslateWinSockError(rows[i].winsock, 0), rows[i].code);
  }
  QVPSetLastWinSockError(10048);
  EXPECT_EQ(TranslateWinSockError(-1, 0), 1072);
}

struct ErrnoRow {
  int errnoValue;
  int winsock;
};
TEST(WinSockErrors, ErrnoTable) {
  const ErrnoRow rows[] = {
      {EAGAIN, 10035}, {EINPROGRESS, 10035}, {ECONNRESET, 10054}, {EPIPE, 10058},
      {ECONNREFUSED, 10061}, {ENOTCONN, 10057}, {EADDRINUSE, 10048}, {ENOBUFS, 10055},
      {ETIMEDOUT, 10060}, {ENETUNREACH, 10051}, {EBADF, 10038}, {EINVAL, 10022},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(NetErrorFromErrno(rows[i].errnoValue), rows[i].winsock);
  }
  EXPECT_EQ(NetErrorFromErrno(EDOM), 20000 + EDOM);
}

TEST(WinSockBinding, CountedUsers) {
  const int before = QVPWinSockUsers();
  EXPECT_TRUE(LoadWinSockDLL());
  EXPECT_TRUE(LoadWinSockDLL());
  EXPECT_EQ(QVPWinSockUsers(), before + 2);
  UnloadWinSockDLL();
  EXPECT_TRUE(QVPWinSockBound());
  UnloadWinSockDLL();
  EXPECT_EQ(QVPWinSockUsers(), before);
  EXPECT_EQ(QVPWinSockBound(), before > 0);
}

TEST(DottedQuad, OnlyFourNumbersUpTo255) {
  const char* good[] = {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.1.2.3"};
  const char* bad[] = {"10.1.2.300", "10.1.2", "10.1.2.3.4", "a.b.c.d", "", "10..2.3",
                       "10.1.2.3 ", "1234.1.1.1", "localhost"};
  for (const char* t : good) EXPECT_TRUE(QVPIsDottedQuad(t)) << t;
  for (const char* t : bad) EXPECT_FALSE(QVPIsDottedQuad(t)) << t;
}

TEST(SOCKS4, ProxyAddressText) {
  struct Row {
    const char* text;
    uint8_t a, b, c, d;
  };
  const Row rows[] = {
      {"10.1", 10, 1, 0, 0}, {"192.168.1.20", 192, 168, 1, 20}, {"", 0, 0, 0, 0},
      {"300.2.3.4", 44, 2, 3, 4},  // the low 8 bits of each part
      {"1.2.3.4.5", 1, 2, 3, 4},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    uint8_t p[80];
    p[0] = uint8_t(std::strlen(rows[i].text));
    std::memcpy(p + 1, rows[i].text, p[0]);
    const uint32_t a = QVPProxyIPLong(p);
    uint8_t bytes[4];
    std::memcpy(bytes, &a, 4);
    EXPECT_EQ(bytes[0], rows[i].a);
    EXPECT_EQ(bytes[1], rows[i].b);
    EXPECT_EQ(bytes[2], rows[i].c);
    EXPECT_EQ(bytes[3], rows[i].d);
  }
  // At most 63 characters are read.
  uint8_t p[80];
  p[0] = 70;
  std::memset(p + 1, '1', 70);
  (void)QVPProxyIPLong(p);
}

}  // namespace
