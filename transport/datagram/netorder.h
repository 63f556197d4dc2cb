// Numbers most significant byte first, as the IPX datagrams and service answers carry them.
#pragma once

#include <cstdint>

inline uint16_t NetWord(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t NetLong(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void PutNetWord(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void PutNetLong(uint8_t* p, uint32_t v) {
  PutNetWord(p, uint16_t(v >> 16));
  PutNetWord(p + 2, uint16_t(v));
}
