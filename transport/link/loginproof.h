// The password proofs both ends of a login compute: HMAC-MD5 (RFC 2104) as lower-case
// hexadecimal, the CRAM-MD5 response keyed with a text, and the user digest a challenge-response
// login is keyed with (MD5 of the user name and the upper-cased password).
//
// Threads: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mem/zqtypes.h"

// The longest password the user digest takes.
constexpr size_t kLoginProofMaxPassword = 12;

// HMAC-MD5 keyed with key over data (a key longer than 64 bytes is first replaced by its MD5),
// as 32 lower-case hexadecimal characters and a NUL in out (33 bytes).
void HmacMD5Text(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                 char out[33]);
// The same HMAC keyed with the NUL-terminated password over the NUL-terminated challenge.
void CRAM_MD5_Compute(const char* password, const char* challenge, char* out);
// MD5 over the user name (length-prefixed) followed by the password with ASCII letters
// upper-cased, as 32 lower-case hexadecimal characters.
std::string MD5UserText(ConstStringPtr userName, const std::string& password);
// MD5UserText of the password's first 12 characters as a length-prefixed string in out (room
// for 33 bytes).
void MD5User(ConstStringPtr userName, ConstStringPtr password, StringPtr out);
