// Checksums: the 16-bit CRC that guards stored records and hashes names, and the 32-bit CRC that
// hashes link addresses and listener names.
//
// Both values are stored on disk and exchanged with clients, so their exact definitions (below)
// are part of the file and wire formats. Both are table-driven, one lookup per byte. No state;
// safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-16 with the CCITT polynomial 0x1021, most significant bit first, no reflection, no
// final complement (the algorithm known as CRC-16/XMODEM), started from `start` and returned with
// its two bytes exchanged: "123456789" from 0 gives 0xC331 (XMODEM's 0x31C3, swapped).
// To chain, pass the previous result (as returned, bytes exchanged) as the next start; note that
// the start is used as it is, so a chained value differs from the CRC of the joined data. Start
// afresh with 0. Empty data (or a null pointer) gives `start` with its bytes exchanged.
[[nodiscard]] uint16_t CalcCRC(const void* data, size_t length, uint16_t start);

// The CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320, start 0xFFFFFFFF, final
// complement): the same value as the zlib and PNG CRC-32. Empty data (or null) gives 0.
[[nodiscard]] uint32_t CalcCRC32Long(const void* data, uint32_t length);

// CalcCRC32Long for lengths below 32768; a negative length is taken as 0 (the CRC of no bytes).
[[nodiscard]] uint32_t CalcCRC32(const void* data, int16_t length);
