// A client of the server made of the port calls, for the tests and benchmarks that log in to
// the real program over loopback TCP: the connect exchange, then a login request.
#pragma once

#include <chrono>
#include <cstring>
#include <string>

#include "base/mem/zqbyteorder.h"
#include "protocol/qvprecord.h"
#include "transport/link/rsakey.h"
#include "transport/link/qvpcipher.h"
#include "server/login/login.h"
#include "task/zqtask.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace loginclient {

inline void SetP(uint8_t* out, const std::string& text) {
  out[0] = uint8_t(text.size());
  std::memcpy(out + 1, text.data(), text.size());
}

// A client of the server made of the port calls.
class Client {
  // Between two steps of the link it waits, as the client program does, up to a millisecond for
  // input on the descriptors its link armed: a reply wakes it at once. While the link still has
  // something to do (bytes received but not yet taken, a socket not yet found empty) it goes on
  // at once, a few steps at most before it waits anyway.
  void Pause() {
    if (!QVPWaitsForInput(link_) && ++busySteps_ < kBusySteps) return;
    busySteps_ = 0;
    ZQTaskPauseForInput(1);
  }
  static constexpr int kBusySteps = 8;
  int busySteps_ = 0;

 public:
  // keyExchange: the connect request asks for protocol 2 and the key exchange.
  // portType: 8 TCP, 19 UDP (port: the server's UDP port).
  explicit Client(uint16_t port, bool keyExchange = false, int portType = 8) {
    const std::string conn = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port) +
                             (keyExchange ? " QVP2 1 QVPNEWENC 1" : "");
    ok_ = QVPOpen(&link_, portType, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                  0) == 0;
  }
  ~Client() {
    FreeRSAKey(serverKey_);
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
      Pause();
    }
    return false;
  }
  // Sends the request and waits for a reply of that code; the reply's code (0 after the
  // time-out). Other codes that arrive on the way are passed over. A reply that came with the
  // server's hang-up (a logout's: the server hangs up after its last reply) is still taken.
  int Exchange(int code, const uint8_t* record, uint8_t* reply) {
    if (QVPSend(link_, code, record, 0) != 0) return 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      const int failed = QVPIdle(link_);
      int got = 0;
      int isReply = 0;
      if (QVPReceive(link_, &got, reply, &isReply) != 0) return 0;
      if (got == code) return got;
      if (failed != 0) return 0;
      Pause();
    }
    return 0;
  }
  // Request 63: item `index` of the open object `container`, with the open attributes. The
  // opened object's id, or -1 and the result in *why when the open was refused.
  int16_t OpenItem(int16_t container, int16_t index, uint16_t attrs, std::string* why) {
    constexpr int kOpenByIndex = 63;
    uint8_t request[kQVPRecordSize] = {};
    ZQPutLE16(request, uint16_t(container));
    ZQPutLE16(request + 2, uint16_t(index));
    ZQPutLE16(request + 6, attrs);
    uint8_t reply[kQVPRecordSize] = {};
    if (Exchange(kOpenByIndex, request, reply) != kOpenByIndex) return *why = "no open reply", -1;
    if (const uint16_t result = ZQGetLE16(reply + ObjOpenReply::kResult); result != 0)
      return *why = "open of " + std::to_string(container) + ":" + std::to_string(index) +
                    ": " + std::to_string(result),
             -1;
    return int16_t(ZQGetLE16(reply + ObjOpenReply::kSpecialShift + ObjOpenReply::kObjID));
  }
  // The next object-data record (reply 8) of the object: its kind (24 the object's end), or -1
  // when none came. Other replies on the way are passed over.
  int16_t NextObjData(int16_t objID, uint8_t* record) {
    constexpr int kObjDataReply = 8;
    for (;;) {
      const int code = Next(record);
      if (code == 0) return -1;
      if (code == kObjDataReply && int16_t(ZQGetLE16(record + ObjData::kObjID)) == objID)
        return int16_t(ZQGetLE16(record + ObjData::kDataType));
    }
  }
  // Sends the request without waiting: its answer and what comes before it are read with Next.
  bool Send(int code, const uint8_t* record) { return QVPSend(link_, code, record, 0) == 0; }
  // The next reply of any code within 20 seconds (0 after the time-out).
  int Next(uint8_t* record) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (QVPIdle(link_) != 0) return 0;
      int got = 0;
      int isReply = 0;
      if (QVPReceive(link_, &got, record, &isReply) != 0) return 0;
      if (got != 0) return got;
      Pause();
    }
    return 0;
  }
  // An object-data reply: its object id, kind, last-block mark and data.
  bool ObjData(int16_t* objID, int16_t* type, bool* last, std::string* payload) {
    uint8_t record[kQVPRecordSize];
    if (Next(record) != 8) return false;
    *objID = int16_t(ZQGetLE16(record));
    *type = int16_t(ZQGetLE16(record + 2));
    const uint16_t size = ZQGetLE16(record + 8);
    *last = (size & 0x8000) != 0;
    payload->assign(reinterpret_cast<char*>(record + 10), size & 0x7FFF);
    return true;
  }
  // An update of a memory form's field: the reply's result (-1 when none came). The server's
  // key half, which arrives before the reply to the choice, installs the combined key.
  int Update(int16_t objID, uint16_t field, uint16_t type, const std::string& data) {
    uint8_t request[kQVPRecordSize] = {};
    ZQPutLE16(request, uint16_t(objID));
    ZQPutLE16(request + 2, field);
    ZQPutLE16(request + 8, uint16_t(data.size() + 2));
    ZQPutBE16(request + 10, type);
    std::memcpy(request + 12, data.data(), data.size());
    if (QVPSend(link_, 9, request, 0) != 0) return -1;
    uint8_t reply[kQVPRecordSize];
    for (;;) {
      const int code = Next(reply);
      if (code == 9) return ZQGetLE16(reply);
      if (code != 8) return -1;
      if (ZQGetLE16(reply + 2) == 1200 && ZQGetLE16(reply + 8) == (0x8000 | 130)) {
        uint8_t key[128];
        for (int i = 0; i < 128; ++i) key[i] = uint8_t(reply[12 + i] ^ half_[i]);
        if (QVPSetEncryptionTypeAndKeyBytes(link_, kQVPCipherCAST, key + 1, 63, key + 64, 63) !=
            0) {
          return -1;
        }
      }
    }
  }
  // The key exchange as a client runs it: the offer, CAST chosen, the client's half sealed with
  // the server's public key, the server's half; then the challenge. False when a step fails.
  bool KeyExchange(std::string* challenge) {
    std::string run;
    int16_t objID = 0, type = 0;
    bool last = false;
    std::string piece;
    while (!last) {
      if (!ObjData(&objID, &type, &last, &piece) || objID != -9 || type != 20) return false;
      run += piece;
    }
    std::string e, n;
    for (size_t at = 0; at + 4 <= run.size();) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(run.data() + at);
      const uint16_t field = ZQGetBE16(bytes);
      const uint16_t length = ZQGetBE16(bytes + 2);
      if (at + 4 + length > run.size() || length < 2) return false;
      if (field == 1100) e = run.substr(at + 6, length - 2);
      if (field == 1104) n = run.substr(at + 6, length - 2);
      at += 4 + length;
    }
    serverKey_ = NewRSAKey();
    for (int i = 0; i < 128; ++i) half_[i] = uint8_t(i * 31 + 3);
    half_[0] = 0;  // below the modulus
    uint8_t sealed[128];
    if (serverKey_ == nullptr ||
        SetKeyPartFromBytes(serverKey_, kRSAPartE, reinterpret_cast<const uint8_t*>(e.data()),
                            int(e.size())) != 0 ||
        SetKeyPartFromBytes(serverKey_, kRSAPartN, reinterpret_cast<const uint8_t*>(n.data()),
                            int(n.size())) != 0 ||
        RSAPublicEncrypt(128, half_, sealed, serverKey_) != 128) {
      return false;
    }
    if (Update(-9, 1201, 122, std::string(reinterpret_cast<char*>(sealed), 128)) != 0) return false;
    uint8_t choice[4];
    ZQPutBE32(choice, kQVPCipherCAST);
    if (Update(-9, 1000, 14, std::string(reinterpret_cast<char*>(choice), 4)) != 0) return false;
    if (QVPGetEncryptionType(link_) != kQVPCipherCAST) return false;
    if (!ObjData(&objID, &type, &last, &piece) || objID != -6 || type != 1006) return false;
    if (piece.size() != 34) return false;
    *challenge = piece.substr(2);
    return true;
  }
  tRSAKey* serverKey() const { return serverKey_; }
  tLinkCB link() const { return link_; }
  // A login request by a method without a password in it: the reply's result.
  int LoginBy(const std::string& user, int16_t method, tReplyData* reply) {
    tReqData request;
    std::memset(request.bytes, 0, sizeof request.bytes);
    SetP(request.bytes + LoginRequest::kUserName, user);
    request.SetU16(LoginRequest::kVersion, 13);
    request.SetU16(LoginRequest::kBuild, 7500);
    request.SetU16(LoginRequest::kFlags, kLoginFlagWindows | kLoginFlagTwoWay);
    request.SetU16(LoginRequest::kMethod, uint16_t(method));
    if (Exchange(4, request.bytes, reply->bytes) != 4) return -1;
    return reply->U16(0);
  }

  // Logs out (request 5) and waits for the reply: true when it came.
  bool Logout() {
    tReqData request;
    std::memset(request.bytes, 0, sizeof request.bytes);
    tReplyData reply;
    return Exchange(5, request.bytes, reply.bytes) == 5;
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
  uint8_t half_[128] = {};
  tRSAKey* serverKey_ = nullptr;
};

}  // namespace loginclient
