// The client side of a SOCKS version 4 CONNECT through a proxy, over a byte-stream driver that is
// already connected to the proxy.
//
// Request (9 bytes): version 4, command 1 (connect), destination port (2 bytes, network order),
// destination address (4 bytes, network order), an empty user name (one zero byte).
// Reply (8 bytes): a zero byte, the status (0x5A granted; anything else refused or failed), then
// six bytes the client does not read.
#pragma once

#include <cstdint>

#include "transport/link/serio.h"

constexpr uint32_t kSOCKS4RequestSize = 9;
constexpr uint32_t kSOCKS4ReplySize = 8;
constexpr uint8_t kSOCKS4Granted = 0x5A;

// Writes the request for address (network order) and port (host order) and starts the 8-byte
// read of the reply into reply (which must stay valid until the reply is in): 0 or the driver's
// error.
[[nodiscard]] int QVPSendSOCKS4Request(uint32_t address, uint16_t port, uint8_t* reply,
                                       CSerIO* driver);
// 1010 while the reply is not all in, then 0 when the proxy granted the connection, else 1011.
[[nodiscard]] int QVPWaitSOCKS4Reply(const uint8_t* reply, CSerIO* driver);
// The address (network order) of a length-prefixed dotted text (at most 63 characters are
// read): its first four dot-separated parts as decimal numbers (low 8 bits each); missing parts
// are 0, so "10.1" is 10.1.0.0.
uint32_t QVPProxyIPLong(const uint8_t* text);
