// Hexadecimal text of binary data: two lower-case digits per byte, high nibble first, no
// terminator. Reading accepts either case and makes no check: "0"-"9" give 0-9 and any other
// character gives its upper-case code minus 55 ("A"-"F" give 10-15), so a text that is not
// hexadecimal gives some bytes, never a fault.
#pragma once

#include <cstdint>

// The digit of a value 0-15 ("0"-"9", "a"-"f"); only the low four bits of value count.
constexpr char HEX(int value) { return "0123456789abcdef"[value & 0x0F]; }
// The digit of the high / low nibble of byte.
constexpr char HEX1(uint8_t byte) { return HEX(byte >> 4); }
constexpr char HEX2(uint8_t byte) { return HEX(byte & 0x0F); }

// The value of one digit: "0"-"9" give 0-9, anything else its upper-case code minus 55.
constexpr int BINVAL(char digit) {
  const int c = static_cast<unsigned char>(digit);
  if (c >= '0' && c <= '9') return c - '0';
  return (c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c) - 55;
}
// The byte of two digits, digits[0] the high nibble (kept to 8 bits).
constexpr uint8_t BIN(const char* digits) {
  return static_cast<uint8_t>(BINVAL(digits[0]) * 16 + BINVAL(digits[1]));
}

// Writes 2 x length digits of data to out (no terminator). Nothing for a length of 0 or less.
// REQUIRES: out holds 2 x length bytes.
void ConvertBinToHex(char* out, const void* data, int32_t length);
// Writes length / 2 bytes to out from the pairs of digits of text (length characters; an odd last
// character is ignored). Nothing for a length below 2. REQUIRES: out holds length / 2 bytes.
void ConvertHexToBin(void* out, const char* text, int32_t length);
