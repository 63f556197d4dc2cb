/*
 * Sends the connect request and starts reading the reply, which the driver may finish later;
 * QVPWaitSOCKS4Reply is then polled for the outcome.
 */
#include "transport/tcp/socks4.h"

#include <cstring>

int QVPSendSOCKS4Request(uint32_t address, uint16_t port, uint8_t* reply, CSerIO* driver) {
  uint8_t request[kSOCKS4RequestSize] = {};
  request[0] = 4;
  request[1] = 1;
  request[2] = uint8_t(port >> 8);
  request[3] = uint8_t(port);
  std::memcpy(request + 4, &address, 4);  // already in network order
  request[8] = 0;
  uint32_t length = kSOCKS4RequestSize;
  if (int err = driver->Write(request, &length)) return err;
  // Cleared first so that an old granted status cannot be taken for this reply's.
  std::memset(reply, 0, kSOCKS4ReplySize);
  length = kSOCKS4ReplySize;
  return driver->Read(reply, &length);
}

int QVPWaitSOCKS4Reply(const uint8_t* reply, CSerIO* driver) {
  // A nonzero readStatus means the read is still pending.
  if (driver->readStatus != nullptr && *driver->readStatus != 0) return 1010;
  return reply[1] == kSOCKS4Granted ? 0 : 1011;
}

uint32_t QVPProxyIPLong(const uint8_t* text) {
  char buffer[64 + 10];
  size_t n = text[0] > 63 ? 63 : text[0];
  std::memcpy(buffer, text + 1, n);
  // Guarantees four parts: "10.1" becomes "10.1.0.0.0.0.", giving 10, 1, 0, 0. At most 63 + 10
  // bytes are used.
  std::memcpy(buffer + n, ".0.0.0.0.", 10);  // with its NUL
  uint8_t parts[4] = {};
  const char* p = buffer;
  for (int i = 0; i < 4; ++i) {
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + uint32_t(*p++ - '0');
    // Keeps the low 8 bits: 300 becomes 44.
    parts[i] = uint8_t(value);
    while (*p != '\0' && *p != '.') ++p;
    if (*p == '.') ++p;
  }
  uint32_t address;
  std::memcpy(&address, parts, 4);  // parts[0] first: network order
  return address;
}
