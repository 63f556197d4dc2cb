// Helpers of the TCP tests: a listening driver on a free loopback port, a connected pair of
// drivers, and raw sockets to play the peer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "transport/tcp/serwtcp.h"

namespace tcptest {

// The port a listening driver was given by the system.
inline uint16_t PortOf(CSerWTCP& driver) {
  char text[64] = {};
  if (driver.GetAddrStr(1, text, sizeof text) != 0) return 0;
  const char* colon = strrchr(text, ':');
  return colon != nullptr ? uint16_t(atoi(colon + 1)) : 0;
}

// A listening driver on a port the system chose.
inline std::unique_ptr<CSerWTCP> Listener() {
  auto l = std::make_unique<CSerWTCP>();
  tCfgRec cfg{"TCPLISTEN 1 TCPLOCPORT 0", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(l->Init(&cfg, 1), 0);
  return l;
}

// Runs step until it answers true or 5 seconds pass (each round waits up to 1 ms).
template <typename F>
bool Until(F step) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (step()) return true;
    usleep(200);
  }
  return false;
}

// A connecting driver for the listener's port, and the accepted one.
struct Pair {
  std::unique_ptr<CSerWTCP> listener, client, server;
};
inline Pair Connect() {
  Pair p;
  p.listener = Listener();
  const std::string conn = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(PortOf(*p.listener));
  tCfgRec cfg{conn.c_str(), nullptr, nullptr, nullptr, nullptr};
  p.client = std::make_unique<CSerWTCP>();
  EXPECT_EQ(p.client->Init(&cfg, 0), 0);
  CSerIO* accepted = nullptr;
  EXPECT_TRUE(Until([&] {
    EXPECT_EQ(p.listener->GetNewConnection(&accepted), 0);
    return accepted != nullptr;
  }));
  p.server.reset(static_cast<CSerWTCP*>(accepted));
  EXPECT_TRUE(Until([&] { return p.client->TCPStatus(kTCPConnect) == 0; }));
  return p;
}

// A raw blocking socket connected to 127.0.0.1:port.
inline int RawConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A raw listening socket on a free loopback port.
inline int RawListen(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd, 8), 0);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  *port = ntohs(a.sin_port);
  return fd;
}

// Closes a raw socket with a reset.
inline void RawReset(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

}  // namespace tcptest
