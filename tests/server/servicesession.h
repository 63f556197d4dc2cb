// A service program's session for the run tests, made of the port calls: it connects over
// loopback TCP, exchanges keys (the link enciphered), logs in with a service account as a service
// of a client kind (a directory service 24, a voice service 11), opens the special object -4 (its
// own side of the server's monitor extension), reads the records the server sends it as object
// data for -4 and answers through that object.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/mem/zqbyteorder.h"
#include "tests/server/loginclient.h"

namespace servicesession {

// A form record as a service reads and writes them: field, length of what follows, type word,
// value (all big-endian).
inline std::string Record(uint16_t field, uint16_t type, const std::string& value) {
  std::string out(6, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  ZQPutBE16(bytes, field);
  ZQPutBE16(bytes + 2, uint16_t(value.size() + 2));
  ZQPutBE16(bytes + 4, type);
  return out + value;
}
inline std::string Long(uint16_t field, int32_t value) {
  uint8_t bytes[4];
  ZQPutBE32(bytes, uint32_t(value));
  return Record(field, 7, std::string(reinterpret_cast<char*>(bytes), 4));
}
inline std::string Short(uint16_t field, int16_t value) {
  uint8_t bytes[2];
  ZQPutBE16(bytes, uint16_t(value));
  return Record(field, 6, std::string(reinterpret_cast<char*>(bytes), 2));
}

// The records of a run of form data: each field's value after its type word (the last of a
// field that comes twice).
inline std::map<uint16_t, std::string> Fields(const std::string& records) {
  std::map<uint16_t, std::string> fields;
  const auto* bytes = reinterpret_cast<const uint8_t*>(records.data());
  for (size_t at = 0; at + 4 <= records.size();) {
    const uint16_t field = ZQGetBE16(bytes + at);
    const uint16_t length = ZQGetBE16(bytes + at + 2);
    if (length < 2 || at + 4 + length > records.size()) break;
    fields[field] = records.substr(at + 6, length - 2);
    at += 4 + length;
  }
  return fields;
}
inline int32_t Number(const std::string& value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
  if (value.size() == 2) return int16_t(ZQGetBE16(bytes));
  if (value.size() == 4) return int32_t(ZQGetBE32(bytes));
  return -1;
}
// A length-prefixed text value.
inline std::string Text(const std::string& value) {
  if (value.empty()) return {};
  return value.substr(1, std::min<size_t>(uint8_t(value[0]), value.size() - 1));
}

// What the server sent the service for object -4: its part and data (all pieces together).
struct tServiceData {
  int16_t part = 0;
  int16_t word = 0;  // the word before the length (a mailbox notice's unread state)
  std::string data;
};

class Session {
 public:
  static constexpr int16_t kServiceObject = -4;
  static constexpr uint16_t kLoginFlagService = 0x4000;

  // Connects, exchanges keys (unless told not to: the link then stays without the cipher) and
  // logs in as a service of the kind: false when no try got that far. A session a client has
  // just left may still be resetting: the whole is tried again for a while.
  bool LogIn(uint16_t port, const std::string& account, const std::string& password,
             int16_t kind, bool cipher = true) {
    const uint16_t flags = uint16_t(kLoginFlagWindows | kLoginFlagTwoWay | kLoginFlagService |
                                    uint16_t(kind));
    for (int tries = 0; tries < 40; ++tries) {
      client_ = std::make_unique<loginclient::Client>(port, cipher);
      if (client_->Up() && (!cipher || Enciphered()) &&
          client_->Login(account, password, &reply_, flags) == 0) {
        // The records of this build's layouts (the login request said build 7500).
        QVPSetClientVersion(client_->link(), 7500);
        return true;
      }
      client_.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }
  // The key exchange run up to the cipher's start: the challenge that follows (a form of its own
  // where the directory service decides logins) is passed over by the login.
  bool Enciphered() {
    std::string challenge;
    (void)client_->KeyExchange(&challenge);
    return QVPGetEncryptionType(client_->link()) == kQVPCipherCAST;
  }
  // Opens object -4: the object id the open reply gives its side (0 when refused or none came).
  int16_t OpenServiceSide() {
    uint8_t request[kQVPRecordSize] = {};
    ZQPutLE16(request, uint16_t(kServiceObject));
    uint8_t reply[kQVPRecordSize] = {};
    if (client_->Exchange(7, request, reply) != 7) return 0;
    if (ZQGetLE16(reply) != 0) return 0;
    side_ = int16_t(ZQGetLE16(reply + 4));
    return side_;
  }
  // The next whole piece of object data for -4 within 30 seconds (false when none came); other
  // records are passed over.
  bool Next(tServiceData* out) {
    out->data.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      uint8_t record[kQVPRecordSize];
      const int code = client_->Next(record);
      if (code == 0) return false;
      if (code != 8 || int16_t(ZQGetLE16(record)) != kServiceObject) continue;
      const uint16_t size = ZQGetLE16(record + 8);
      out->part = int16_t(ZQGetLE16(record + 2));
      out->word = int16_t(ZQGetLE16(record + 6));
      out->data.append(reinterpret_cast<char*>(record + 10), size & 0x7FFF);
      if ((size & 0x8000) != 0) return true;
    }
    return false;
  }
  // Sends a part of bytes to the server through its side (an update of the opened object): the
  // update's result, -1 when no answer came.
  int Answer(int16_t part, const std::string& data) {
    uint8_t request[kQVPRecordSize] = {};
    ZQPutLE16(request, uint16_t(side_));
    ZQPutLE16(request + 2, uint16_t(part));
    ZQPutLE16(request + 10, uint16_t(data.size()));
    std::memcpy(request + 12, data.data(), data.size());
    uint8_t reply[kQVPRecordSize] = {};
    if (client_->Exchange(9, request, reply) != 9) return -1;
    return ZQGetLE16(reply);
  }
  loginclient::Client& client() { return *client_; }

 private:
  std::unique_ptr<loginclient::Client> client_;
  tReplyData reply_;
  int16_t side_ = 0;
};

}  // namespace servicesession
