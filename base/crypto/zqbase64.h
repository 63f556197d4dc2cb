// Base64 (RFC 4648, section 4): "A"-"Z", "a"-"z", "0"-"9", "+", "/" for the values 0-63 and "="
// for padding, with an optional line-break string after every 64 characters. The variant without
// slashes writes "-" in place of "/" so the text can sit in a file name or a URL path.
//
// Outputs are written without a terminator. Every function is stateless and safe on any thread.
#pragma once

#include <cstdint>

// Encodes length bytes of data into out and answers the number of characters written. The line
// break (a NUL-terminated string; null counts as empty) is written before every 17th, 33rd, ...
// group of four characters, that is after every 64 characters except at the end.
// With a null out nothing is written and the answer is an upper bound of the size:
// ((length + 2) / 3) x 4 + strlen(lineBreak) x ((length + 2) / 48).
// A negative length, or one whose text would pass 2^31 - 1 characters, answers 0 and writes
// nothing. REQUIRES: out holds the upper bound.
int32_t ZQEncodeBase64(const void* data, int32_t length, char* out, const char* lineBreak);

// Decodes length characters of text into out and answers the number of bytes written (with a
// null out: that would be written). Every byte outside the alphabet is skipped (line breaks,
// blanks, bytes 0x80 and above, "-"); every four accepted characters ("=" counting as value 0)
// make three bytes, of which one is kept when the group's third character is "=", two when its
// fourth is, else three. An incomplete final group is ignored. A negative length or null text
// answers 0. REQUIRES: out holds (length / 4) x 3 bytes.
int32_t ZQDecodeBase64(const char* text, int32_t length, void* out);

// ZQEncodeBase64 with no line break, every "/" of the result then turned into "-". With a null
// out the answer is the upper bound.
int32_t ZQEncodeBase64NoSlashes(const void* data, int32_t length, char* out);

// Turns every "-" of text into "/" IN PLACE (the caller's text is changed), then decodes it as
// ZQDecodeBase64 does.
int32_t ZQDecodeBase64NoSlashes(char* text, int32_t length, void* out);
