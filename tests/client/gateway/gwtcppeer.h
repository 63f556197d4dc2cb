// Scripted peers on loopback TCP for a real server's gateway (its connection document names the
// port): TcpPeer listens with the link layer on a port the system picks, takes the one connection
// that comes, answers its connect request as a server of the version the test gives and runs the
// script's steps (gwpeer::Steps) over it, its records packed by the link as a server's replies.
// ModemLine is a modem reached over TCP (a plain socket): it answers every command "OK" and a dial
// with the result the test gives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/gateway/gwpeer.h"
#include "tests/transport/porttest.h"
#include "transport/link/connreq.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/qvpconst.h"
#include "transport/link/qvpopen.h"
#include "transport/link/sessqvp.h"
#include "transport/port/portapi.h"

namespace gwtcppeer {

using gwpeer::Packet;
using gwpeer::Record;
using Deadline = std::chrono::steady_clock::time_point;

inline Deadline In(int seconds) { return std::chrono::steady_clock::now() + std::chrono::seconds(seconds); }
inline bool Before(Deadline end) { return std::chrono::steady_clock::now() < end; }
inline void Breathe() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

class TcpPeer : public gwpeer::Steps {
 public:
  TcpPeer() {
    if (QVPBegin(nullptr) != 0) return;
    if (QVPOpen(&listener_, 8, "TCPLISTEN 1 TCPLOCPORT 0", nullptr, nullptr, nullptr, nullptr,
                nullptr, 1) != 0)
      return;
    char local[64] = {};
    if (QVPGetAddrStr(listener_, kAddrLocalPort, local, sizeof local) != 0) return;
    const char* colon = std::strrchr(local, ':');
    if (colon != nullptr) port_ = uint16_t(std::atoi(colon + 1));
  }
  ~TcpPeer() override {
    porttest::Lines quiet;
    for (tLinkCB h : {link_, listener_}) {
      if (h != 0) (void)QVPDispose(h);
    }
  }
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  // The listening port (0 when the listener could not be opened).
  uint16_t port() const { return port_; }

  // Takes the connection and answers its connect request as a server of the version: false when
  // no connection was up within the seconds, or none is coming (givenUp answers true).
  bool Accept(int version, const std::function<bool()>& givenUp, int seconds = 60) {
    bool answered = false;
    for (const Deadline end = In(seconds); Before(end); Breathe()) {
      if (link_ == 0 && givenUp()) return false;
      if (link_ == 0) (void)QVPGetNewConnecion(&link_, listener_, 8, "", nullptr, 1);
      if (link_ == 0) continue;
      if (QVPIdle(link_) != 0) return false;
      int code = 0, reply = 0;
      uint8_t record[kQVPRecordSize];
      if (QVPReceive(link_, &code, record, &reply) == 0 && code == kQVPConnectCode) {
        tConnReq request;
        std::memcpy(&request, record, sizeof request);
        if (QVPAnswerConnect(*QVPDataLink(link_), request, uint16_t(version), 0) != 0) return false;
        answered = true;
      }
      uint32_t flags = 0;
      if (answered && QVPStatus(link_, &flags, nullptr) == 0 && (flags & kQVPStatusUp) != 0) {
        // The peer marks its replies as replies, as a server does.
        QVPSetClientVersion(link_, kQVPCurrentVersion);
        QVPTwoWay(link_, 1);
        return true;
      }
    }
    return false;
  }

  // The next request the client sent within the seconds (code 0: none, or the link failed),
  // the link kept going meanwhile.
  Packet NextWithin(int seconds) {
    Packet p;
    p.record = gwpeer::Blank();
    for (const Deadline end = In(seconds); Before(end); Breathe()) {
      error_ = QVPIdle(link_);
      if (error_ != 0) break;
      int reply = 0;
      p.code = 0;
      error_ = QVPReceive(link_, &p.code, p.record.data(), &reply);
      if (error_ != 0) break;
      if (p.code != 0) {
        received_.push_back(p);
        return p;
      }
    }
    p.code = 0;
    return p;
  }
  Packet Next() override { return NextWithin(30); }
  void Send(int code, const Record& record) override {
    ASSERT_EQ(QVPSend(link_, code, record.data(), 1), 0);
    (void)QVPIdle(link_);
  }

  // The login by challenge: the challenge sent, the response and the login request taken (the
  // login request in *login), the reply sent with the peer's version and site ID.
  void LogIn(int version, uint32_t site, Packet* login) {
    Send(8, gwpeer::Challenge("<4711.1234@peer>"));
    const Packet response = Next();
    ASSERT_EQ(response.code, 9);
    EXPECT_EQ(response.W(0), kGWLoginFormID);
    *login = Next();
    ASSERT_EQ(login->code, 4);
    Send(4, gwpeer::LoginReply(0, gwpeer::kDesktop, version, 0, site, "Peer"));
  }
  // The desktop's open answered.
  void OpenDesktop() {
    const Packet open = Next();
    ASSERT_EQ(open.code, 63);
    EXPECT_EQ(open.W(0), gwpeer::kDesktop);
    Send(63, gwpeer::OpenReply(0, 0, 0, gwpeer::kDesktop));
  }
  // A typed folder opened and found empty: its first open-next answered 1020, then its close.
  void EmptyFolder(int kind, int objID, int type) {
    TypedOpen(kind, objID, type);
    ExpectOpenNext(objID, 0);
    Send(63, gwpeer::OpenReply(1020, 0, 0, 0));
    Expect(12, objID);
  }
  // The rest of a pulling run after the mailbox: an empty calendar and offline conferences, the
  // desktop closed, the logout answered.
  // (deleted: the mailbox items taken in, whose deletes come once the mailbox ends, before it
  // is closed.)
  void EndAfterMailbox(int lastIndex, const std::vector<int>& deleted = {}) {
    ExpectOpenNext(gwpeer::kMailbox, lastIndex);
    Send(63, gwpeer::OpenReply(1020, 0, 0, 0));
    for (const int index : deleted) Expect(11, gwpeer::kMailbox, 1, index);
    Expect(12, gwpeer::kMailbox);
    EmptyFolder(21, 60, 1);
    EmptyFolder(2, 70, 2);
    Expect(12, gwpeer::kDesktop);
    AnswerLogout();
  }
  void AnswerLogout() {
    Expect(5, 0);
    Send(5, gwpeer::Blank());
  }
  // Every request taken so far.
  const std::vector<Packet>& received() const { return received_; }
  // The link's error that ended the last wait for a request (0: none).
  int error() const { return error_; }

 private:
  porttest::PortTypes types_;
  tLinkCB listener_ = 0, link_ = 0;
  uint16_t port_ = 0;
  int error_ = 0;
  std::vector<Packet> received_;
};

// A modem on a TCP port: every command line is answered "OK", a dial ("ATD...") with the result.
class ModemLine {
 public:
  ModemLine() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~ModemLine() {
    if (listener_ >= 0) close(listener_);
  }
  ModemLine(const ModemLine&) = delete;
  ModemLine& operator=(const ModemLine&) = delete;
  uint16_t port() const { return port_; }

  // Takes one call and plays the modem until the caller hangs up or the seconds pass: the
  // commands it was given, in order (none when no call came, or none is coming: givenUp).
  std::vector<std::string> Call(const std::string& dialResult, const std::function<bool()>& givenUp,
                                int seconds = 60) {
    std::vector<std::string> commands;
    const Deadline end = In(seconds);
    for (pollfd wait{listener_, POLLIN, 0}; poll(&wait, 1, 100) != 1;) {
      if (!Before(end) || givenUp()) return commands;
    }
    const int call = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (call < 0) return commands;
    std::string line;
    while (Before(end)) {
      pollfd in{call, POLLIN, 0};
      if (poll(&in, 1, 100) != 1) continue;
      char c = 0;
      if (read(call, &c, 1) != 1) break;
      if (c == '\n') continue;
      if (c != '\r') {
        line += c;
        continue;
      }
      if (line.empty()) continue;
      commands.push_back(line);
      const bool dial = line.rfind("ATD", 0) == 0;
      const std::string answer = "\r\n" + (dial ? dialResult : std::string("OK")) + "\r\n";
      line.clear();
      if (write(call, answer.data(), answer.size()) != ssize_t(answer.size())) break;
    }
    close(call);
    return commands;
  }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
};

}  // namespace gwtcppeer
