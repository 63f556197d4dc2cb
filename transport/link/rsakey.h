// The server's RSA arithmetic over libcrypto, behind an opaque key object so that nothing else
// in the server touches the library's types. A key holds up to five parts (e, d, n, p, q) as big
// numbers; the encryption and decryption are raw RSA without padding, on blocks as long as the
// modulus.
//
// Threads: any; a key object is used by one task at a time.
#pragma once

#include <cstdint>

struct tRSAKey;

// Part numbers of SetKeyPartFromBytes and KeyPartIntoBuffer.
constexpr int kRSAPartE = 0;
constexpr int kRSAPartD = 1;
constexpr int kRSAPartN = 2;
constexpr int kRSAPartP = 3;
constexpr int kRSAPartQ = 4;

// An empty key, or null without memory.
tRSAKey* NewRSAKey();
// A new key pair of the size in bits with the public exponent, or null.
tRSAKey* GenerateRSAKey(int bits, uint32_t exponent);
// Raw RSA with the public (e, n) / private (d, n, with p and q when present) parts: length bytes
// of from (exactly the modulus length) into to (room for the modulus length). The bytes written,
// or -1 (a missing part, another length, a value not below the modulus).
int RSAPublicEncrypt(int length, const uint8_t* from, uint8_t* to, tRSAKey* key);
int RSAPrivateDecrypt(int length, const uint8_t* from, uint8_t* to, tRSAKey* key);
// Frees the key and clears its numbers; null does nothing.
void FreeRSAKey(tRSAKey* key);
// Sets a part from count big-endian bytes: 0, or -1 for another part number or a failed
// conversion.
int SetKeyPartFromBytes(tRSAKey* key, int part, const uint8_t* bytes, int count);
// Writes a part big-endian into buffer: 0 with *count the bytes written (0 for a missing part),
// -1 for another part number or when the part needs more than *count bytes.
int KeyPartIntoBuffer(const tRSAKey* key, int part, uint8_t* buffer, int16_t* count);
