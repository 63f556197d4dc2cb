// The root of every transport object, and the status record a link reports.
#pragma once

#include <cstddef>
#include <cstdint>

// Every transport object (data links, sessions, drivers, link control blocks) derives from
// CDRoot, which counts the live ones for diagnostics.
class CDRoot {
 public:
  CDRoot() { ++NObjs; }
  CDRoot(const CDRoot&) = delete;
  CDRoot& operator=(const CDRoot&) = delete;
  virtual ~CDRoot() { --NObjs; }

  // Live transport objects (wraps at 16 bits; nothing decides on it).
  static inline uint16_t NObjs = 0;
};

// The status of a link, as the console's link display and the connection text read it. The whole
// record is cleared before it is filled. Its bytes are fixed (offsets below), padding included.
struct tQVPStatus {
  uint16_t state = 0;       // 18 from the data link, else the session's code
  uint16_t speed = 0;       // line speed index; 100 when the line has no speed
  uint16_t freeSlots = 0;   // free transmit slots
  uint16_t serialWord = 0;  // 0, set by serial links
  int32_t lineRate = 0;     // characters per second, -1 unknown
  int32_t throughput = 0;   // characters per second, -1 unknown
  uint8_t text[81] = {};    // length-prefixed, at most 80 characters
  uint8_t pad[3] = {};      // zero
  uint32_t stats[7] = {};   // the data link's statistics counters
  uint32_t serialLine = 0;  // 1 on serial and modem lines
  char remoteAddr[81] = {};
  char localAddr[81] = {};
  uint8_t tail[2] = {};     // zero
};
static_assert(offsetof(tQVPStatus, speed) == 2 && offsetof(tQVPStatus, freeSlots) == 4 &&
              offsetof(tQVPStatus, serialWord) == 6 && offsetof(tQVPStatus, lineRate) == 8 &&
              offsetof(tQVPStatus, throughput) == 12 && offsetof(tQVPStatus, text) == 16 &&
              offsetof(tQVPStatus, stats) == 100 && offsetof(tQVPStatus, serialLine) == 128 &&
              offsetof(tQVPStatus, remoteAddr) == 132 && offsetof(tQVPStatus, localAddr) == 213 &&
              sizeof(tQVPStatus) == 296);

// The network address of a datagram peer.
struct tQVNetAddr {
  uint16_t family = 0;       // kQVNetAppleTalk, kQVNetIPX (1 to 4) or kQVNetIP
  uint16_t peerSession = 0;  // the session word of the peer's connect request, 0 unknown
  uint16_t length = 0;       // address bytes used
  uint8_t bytes[20] = {};    // IP: the socket address (family, port, IPv4 address) as received
};
static_assert(sizeof(tQVNetAddr) == 26);
constexpr uint16_t kQVNetAppleTalk = 0;
constexpr uint16_t kQVNetIPX = 1;
constexpr uint16_t kQVNetIP = 5;

// The port type that chooses the classes of a new link.
using tPortIOType = int32_t;

// The texts a new link is configured from (keyword lists; any may be null).
struct tCfgRec {
  const char* connection = nullptr;
  const char* settings = nullptr;
  const char* modem = nullptr;
  const char* dialScript = nullptr;
  const char* spare = nullptr;  // read by nothing
};

// Kinds of address text a link gives.
enum tAddrStrType : int {
  kAddrLocal = 0,
  kAddrLocalPort = 1,
  kAddrRemote = 2,
  kAddrRemotePort = 3,
};

// Status flags: bit 0 up, bit 1 transmit side idle, bit 3 failed.
constexpr uint32_t kQVPStatusUp = 1;
constexpr uint32_t kQVPStatusTxIdle = 2;
constexpr uint32_t kQVPStatusFailed = 8;
