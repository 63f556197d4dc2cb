// DES, the Data Encryption Standard of FIPS 46: one 64-bit block under a 64-bit key (the low bit
// of every key byte is a parity bit and is ignored), with cipher-block chaining over a byte
// string and triple DES (encrypt, decrypt, encrypt) on one block.
//
// Blocks and keys are big-endian bit strings: bit 1 of the standard is the most significant bit
// of the first byte. The steps of the standard are offered one by one on 64-bit integers holding
// those bit strings right-aligned (a 48-bit value in the low 48 bits, and so on), so that each
// can be checked against the standard's intermediate values.
//
// DES is long broken as a cipher; it is here because the LAN Manager and NT challenge-response
// of SMB are built from it. Nothing keeps state: any number of callers and threads may use these
// functions at once.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kDESBlockBytes = 8;
constexpr size_t kDESKeyBytes = 8;

// ---- The standard's steps ----
// IP and IP^-1 on a 64-bit block.
[[nodiscard]] uint64_t DESInitialPermutation(uint64_t block);
[[nodiscard]] uint64_t DESInversePermutation(uint64_t block);
// Permuted choice 1: the 56 key bits (C0 in the high 28 bits, D0 in the low 28) of a 64-bit key.
[[nodiscard]] uint64_t DESKeyPermute(uint64_t key);
// The key schedule of a 64-bit key: the 48-bit round keys K1..K16 in order (DESKeySelect) or
// in reverse order for decryption (DESInverseKeySelect).
void DESKeySelect(uint64_t key, uint64_t roundKeys[16]);
void DESInverseKeySelect(uint64_t key, uint64_t roundKeys[16]);
// The cipher function f(R, K): expansion, XOR with the 48-bit round key, the S-boxes, P.
[[nodiscard]] uint32_t DESFunction(uint32_t right, uint64_t roundKey);
// The eight S-boxes on a 48-bit value: 32 bits.
[[nodiscard]] uint32_t DESSelect(uint64_t bits48);

// ---- Bytes ----
// Spreads 7 key bytes (56 bits) over 8 bytes, 7 key bits in the high bits of each output byte
// (output byte i takes input bits 7i to 7i+6, most significant first); the low (parity) bit of
// every output byte is clear. 1, or 0 (nothing written) for a null pointer.
int Convert56BitKeyTo64(const uint8_t* key56, uint8_t* key64);
// Encrypts / decrypts one 8-byte block in place with an 8-byte key. 1, or 0 (block untouched)
// for a null pointer.
int DESEncrypt(uint8_t* block, const uint8_t* key);
int DESDecrypt(uint8_t* block, const uint8_t* key);

// Cipher-block chaining with an 8-byte initial vector. CBCEncrypt pads the last partial block
// with zero bytes, so it writes length rounded up to 8 bytes to out (which may be in); answers
// the bytes written, 0 for a null pointer. CBCDecrypt takes whole blocks only: length rounded
// down to 8 bytes are decrypted into out (which may be in); answers the bytes written.
size_t CBCEncrypt(const uint8_t* in, size_t length, uint8_t* out, const uint8_t* key,
                  const uint8_t* iv);
size_t CBCDecrypt(const uint8_t* in, size_t length, uint8_t* out, const uint8_t* key,
                  const uint8_t* iv);

// Triple DES on one block in place: encrypt with key1, decrypt with key2, encrypt with key3,
// and the inverse. The ...A forms take the three keys as one 24-byte array. 1, or 0 (block
// untouched) for a null pointer.
int DES3Encrypt(uint8_t* block, const uint8_t* key1, const uint8_t* key2, const uint8_t* key3);
int DES3Decrypt(uint8_t* block, const uint8_t* key1, const uint8_t* key2, const uint8_t* key3);
int DES3EncryptA(uint8_t* block, const uint8_t* keys);
int DES3DecryptA(uint8_t* block, const uint8_t* keys);
