// The server's RSA key in byte form and its stored record layout: the five parts e, d, n, p, q,
// each a byte count and a 128-byte big-endian buffer, stored as ten field records (the byte
// strings with all 128 bytes, the counts as 16-bit numbers) in the order 1100 e, 1104 n, 1101
// count of e, 1105 count of n, 1102 d, 1103 count of d, 1106 p, 1107 count of p, 1108 q, 1109
// count of q: 710 bytes.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/record/formdata.h"

struct tRSAKey;

constexpr int kKeyPartBytes = 128;
// Room of the stored key buffer.
constexpr int32_t kSavedKeyRoom = 720;

struct tSavedKeyPart {
  int16_t count;
  uint8_t bytes[kKeyPartBytes];
};
// In the order e, d, n, p, q (the part numbers of rsakey.h).
struct tSavedKeyData {
  tSavedKeyPart parts[5];
};

extern const tFieldList SAVED_ENCRYPTION_INFORMATION[];

// The key's parts into out (each with a buffer of 128 bytes); on any failure out is zeroed and
// the answer is 1007, else 0.
int RSAHandleToSavedKeyData(const tRSAKey* key, tSavedKeyData* out);
// Packs the key data into buffer (room bytes) with the template: the bytes written.
int32_t PackSavedKeyData(const tSavedKeyData& data, uint8_t* buffer, int32_t room);
// Unpacks a stored buffer into out (zeroed first).
void UnpackSavedKeyData(const uint8_t* buffer, int32_t length, tSavedKeyData* out);
// A key from the stored parts, set in the order e, d, n, p, q; null (1007 for the caller) when a
// count is zero or out of range or a part does not convert.
tRSAKey* SavedKeyDataToRSAHandle(const tSavedKeyData& data);
