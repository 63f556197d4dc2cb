// A client of the server made of the port calls, for the tests and benchmarks that log in to
// the real program over loopback TCP: the connect exchange, then a login request.
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "protocol/qvprecord.h"
#include "server/engine/login.h"
#include "tests/transport/porttest.h"
#include "transport/portapi.h"

namespace loginclient {

inline void SetP(uint8_t* out, const std::string& text) {
  out[0] = uint8_t(text.size());
  std::memcpy(out + 1, text.data(), text.size());
}

// A client of the server made of the port calls.
class Client {
 public:
  explicit Client(uint16_t port) {
    const std::string conn = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port);
    ok_ = QVPOpen(&link_, 8, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0) == 0;
  }
  ~Client() {
    porttest::Lines quiet;
    if (link_ != 0) (void)QVPDispose(link_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Drives the link until it is up (the connect exchange done).
  bool Up() {
    if (!ok_) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (QVPIdle(link_) != 0) return false;
      uint32_t flags = 0;
      (void)QVPStatus(link_, &flags, nullptr);
      if ((flags & kQVPStatusUp) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Sends the request and waits for a reply of that code; the reply's code (0 after the
  // time-out). Other codes that arrive on the way are passed over.
  int Exchange(int code, const uint8_t* record, uint8_t* reply) {
    if (QVPSend(link_, code, record, 0) != 0) return 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (QVPIdle(link_) != 0) return 0;
      int got = 0;
      int isReply = 0;
      if (QVPReceive(link_, &got, reply, &isReply) != 0) return 0;
      if (got == code) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
  // A login by method 0: the reply's result, the reply in *reply.
  int Login(const std::string& user, const std::string& password, tReplyData* reply,
            uint16_t flags = kLoginFlagWindows | kLoginFlagTwoWay) {
    tReqData request;
    std::memset(request.bytes, 0, sizeof request.bytes);
    SetP(request.bytes + LoginRequest::kUserName, user);
    SetP(request.bytes + LoginRequest::kPassword, password);
    request.SetU16(LoginRequest::kVersion, 13);
    request.SetU16(LoginRequest::kBuild, 7500);
    request.SetU16(LoginRequest::kFlags, flags);
    request.SetU16(LoginRequest::kMethod, 0);
    if (Exchange(4, request.bytes, reply->bytes) != 4) return -1;
    return reply->U16(0);
  }

 private:
  tLinkCB link_ = 0;
  bool ok_ = false;
};

}  // namespace loginclient
