// The 16-bit check values of link packets. Each covers a byte range and is stored in a packet
// header most significant byte first. No state; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// A check function as a link holds it.
using tQVPCheckFn = uint16_t (*)(const uint8_t* data, size_t length);

// "CS": the sum of all bytes, modulo 65536.
uint16_t CalcCS(const uint8_t* data, size_t length);
// "CS4": the bytes read as 32-bit big-endian words (a final partial word padded with zero bytes)
// summed modulo 2^32; the sum's high and low halves added, modulo 65536.
uint16_t CalcCS4(const uint8_t* data, size_t length);
// "CRC": CRC-16 with polynomial 0x1021, start 0, most significant bit first, no final XOR.
uint16_t CalcCRC4(const uint8_t* data, size_t length);

// The 256-entry table CalcCRC4 runs on: the CRC of each byte value alone.
extern const uint16_t CRCTable[256];

// The name a trace gives a check function: "CS", "CS4", "CRC" (anything else "?").
const char* CheckFnName(tQVPCheckFn fn);
