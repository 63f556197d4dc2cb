// The two records of the connect exchange (request code 51), in host order as they sit in a
// record. The fields the peers keep "as stored" (addresses, kind and session words) are not
// converted by the wire packer, so they travel in this system's (little-endian) order.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct tConnReq {  // 20 bytes on the wire
  uint32_t address;     // requester's network address (0 from byte-stream links)
  uint16_t kind;        // 0
  uint16_t session;     // 0
  uint8_t flags;        // kConnFlag*
  uint8_t zero;
  uint16_t packetSize;  // offered
  uint16_t window;      // offered
  uint32_t seed;        // requester's transmit Legacy seed
  uint16_t lookahead;
};
struct tConnReqReply {  // 22 bytes on the wire
  uint16_t error;       // 0 accepted, else the refusal
  uint32_t address;     // the server's new link (datagram connects)
  uint16_t session;
  uint8_t flags;        // echoed
  uint8_t zero;
  uint16_t packetSize;  // normalised
  uint16_t window;      // normalised
  uint16_t serverVersion;
  uint32_t seed;        // replier's transmit Legacy seed
  uint16_t lookahead;   // echoed
};
#pragma pack(pop)
static_assert(sizeof(tConnReq) == 20);
static_assert(sizeof(tConnReqReply) == 22);

constexpr int kQVPConnectCode = 51;
constexpr uint8_t kConnFlagNewKeyExchange = 0x10;
constexpr uint8_t kConnFlagProtocol2 = 0x40;
constexpr uint8_t kConnFlagLegacy = 0x80;
// The protocol version a server announces in its connect reply.
constexpr uint16_t gProtocolVersion = 10231;
