// The root of every transport object, and the status record a link reports.
#pragma once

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
// record is cleared before it is filled.
struct tQVPStatus {
  uint16_t state = 0;       // 18 from the data link, else the session's code
  uint16_t speed = 0;       // line speed index; 100 when the line has no speed
  uint16_t freeSlots = 0;   // free transmit slots
  uint16_t serialWord = 0;  // 0, set by serial links
  int32_t lineRate = 0;     // characters per second, -1 unknown
  int32_t throughput = 0;   // characters per second, -1 unknown
  uint8_t text[81] = {};    // length-prefixed, at most 80 characters
  uint32_t stats[7] = {};   // the data link's statistics counters
  uint32_t serialLine = 0;  // 1 on serial and modem lines
  char remoteAddr[81] = {};
  char localAddr[81] = {};
};

// Status flags: bit 0 up, bit 1 transmit side idle, bit 3 failed.
constexpr uint32_t kQVPStatusUp = 1;
constexpr uint32_t kQVPStatusTxIdle = 2;
constexpr uint32_t kQVPStatusFailed = 8;
