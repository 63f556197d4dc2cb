// Subjects of replies, forwards, receipts and notices: "Re: Hello", then "Re(2): Hello",
// "Re(3): Hello" and so on.
//
// Threads: any.
#pragma once

#include <cstdint>

// The subject prefixes of string list 1090.
inline constexpr int16_t kPrefixReply = 6;
inline constexpr int16_t kPrefixForward = 9;
inline constexpr int16_t kPrefixNDN = 12;
inline constexpr int16_t kPrefixReceipt = 15;
inline constexpr int16_t kPrefixUnsend = 16;

// Writes into destination (length-prefixed, at most 81 characters, in destCharset) the subject
// (in its charset) with the prefix (item prefixNumber of list 1090 when prefix is null) in front,
// or with its repeat number raised when it already begins with it (case folded). A character
// set of 0 stands for the character set of stored message text.
void PrefixSubject(const uint8_t* subject, uint16_t charset, uint8_t* destination,
                   uint16_t destCharset, int16_t prefixNumber, const uint8_t* prefix);
