// Connections that never log in, against the real program on loopback TCP (the demo post office
// with its two network sessions), beside the owner logging in with the client library: silent
// connections from other addresses, reopened as soon as the server closes them, never keep the
// owner out; an address holds one connection before login; a connection that does not log in is
// hung up after its deadline; a flood of refused connections adds a line or two to the log, not
// one per connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/conn/connobj.h"
#include "runfixture.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A connection to the server's port from a loopback address of the whole 127/8 (-1 on failure).
int ConnectFrom(const char* source, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed the connection (now, or within ms).
bool Closed(int fd, int ms = 0) {
  const auto end = SteadyClock::now() + std::chrono::milliseconds(ms);
  do {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char byte;
      const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
  } while (SteadyClock::now() < end);
  return false;
}

class AdmissionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    settings_ = office_.File("client.qvs");
    std::ofstream(settings_) << "CONNVIA tcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                             << kDemoPasswordDefault << "\n";
    ASSERT_EQ(0, chmod(settings_.c_str(), 0600));
  }
  void TearDown() override { porttest::Lines quiet; }

  // The owner logs in with the client library and out again: the seconds it took to get in, or
  // a negative number when it never did.
  double OwnerLogin() {
    const auto start = SteadyClock::now();
    runfixture::TrustingConn conn;
    if (conn.UseSettingsFile(settings_) != 0 || conn.UseTCP("127.0.0.1", port_) != 0) return -1;
    conn.IQVConnObject(7500, 10000, 0x80);
    if (!runfixture::LogIn(&conn)) return -1;
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    conn.Disconnect(false);
    return seconds;
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
  std::string settings_;
};

// Two strangers hold both network sessions with connections that say nothing, and open a new one
// the moment the server closes theirs: the owner still gets in, each time, within seconds.
TEST_F(AdmissionRun, SilentConnectionsReopenedWithoutPauseNeverKeepTheOwnerOut) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread strangers([&] {
    const char* sources[] = {"127.0.0.2", "127.0.0.3"};
    int fds[2] = {-1, -1};
    while (!stop) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0 && Closed(fds[i])) {
          close(fds[i]);
          fds[i] = -1;
        }
        if (fds[i] < 0 && (fds[i] = ConnectFrom(sources[i], port_)) >= 0) ++opened;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const double seconds = OwnerLogin();
    EXPECT_GE(seconds, 0) << "the owner was kept out\n" << (server.Pump(300), server.text());
    EXPECT_LT(seconds, 12) << "the owner waited too long";
  }
  stop = true;
  strangers.join();
  EXPECT_GE(opened.load(), 4) << "the strangers' connections were closed and reopened";
}

// Before login one address holds one connection: a second from it is refused while the first is
// young, takes the first one's place once it is older, and a connection that never logs in is
// hung up after its deadline (about ten seconds), not before.
TEST_F(AdmissionRun, OneConnectionPerAddressBeforeLoginAndAHandshakeDeadline) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const auto start = SteadyClock::now();
  const int first = ConnectFrom("127.0.0.2", port_);
  ASSERT_GE(first, 0);
  ASSERT_FALSE(Closed(first, 300));
  const int second = ConnectFrom("127.0.0.2", port_);
  ASSERT_GE(second, 0);
  EXPECT_TRUE(Closed(second, 2000)) << "a second connection from the address is refused";
  EXPECT_FALSE(Closed(first)) << server.text();
  close(second);
  // Another address is not held back.
  const int other = ConnectFrom("127.0.0.3", port_);
  ASSERT_GE(other, 0);
  EXPECT_FALSE(Closed(other, 300));
  close(other);
  // Once the first is older than its grace (three seconds from its accept, which may come a
  // little after the connect while the server starts), a newcomer from its address takes its
  // place.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(5000));
  const int third = ConnectFrom("127.0.0.2", port_);
  ASSERT_GE(third, 0);
  EXPECT_TRUE(Closed(first, 3000)) << "the older connection gives way\n" << server.text();
  const auto placed = SteadyClock::now();
  EXPECT_FALSE(Closed(third, 6000)) << server.text();
  EXPECT_TRUE(Closed(third, 8000)) << "no login within the deadline: hung up\n" << server.text();
  const double lasted = std::chrono::duration<double>(SteadyClock::now() - placed).count();
  EXPECT_LT(lasted, 13);
  close(first);
  close(third);
}

// A flood of connections the server refuses writes a line for the address, not one per
// connection. The flood ends well within the held connection's grace (a newcomer after it would
// take the held one's place instead of being refused), however slowly a loaded machine answers.
TEST_F(AdmissionRun, AFloodOfRefusedConnectionsIsSummarisedInTheLog) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const auto heldAt = SteadyClock::now();
  const int held = ConnectFrom("127.0.0.2", port_);
  ASSERT_GE(held, 0);
  ASSERT_FALSE(Closed(held, 100));
  int refused = 0;
  const auto end = heldAt + std::chrono::milliseconds(2200);
  // Twenty refusals are flood enough; a connect the loopback refuses for a moment (a full
  // backlog, no local port free) is tried again.
  for (auto now = SteadyClock::now(); now < end && refused < 20; now = SteadyClock::now()) {
    const int fd = ConnectFrom("127.0.0.2", port_);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    if (Closed(fd, int(left.count()))) ++refused;
    close(fd);
  }
  server.Pump(500);
  EXPECT_GE(refused, 3) << server.text();
  size_t lines = 0;
  for (size_t at = server.text().find("127.0.0.2"); at != std::string::npos;
       at = server.text().find("127.0.0.2", at + 1))
    ++lines;
  EXPECT_LE(lines, 1u) << refused << " refused\n" << server.text();
  EXPECT_LE(server.Count("No network sessions available."), 1u) << server.text();
  close(held);
}

}  // namespace
