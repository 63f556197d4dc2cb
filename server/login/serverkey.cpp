/*
 * Converts an RSA key between its handle, a plain structure of five counted parts and a packed
 * form buffer. Saving runs RSAHandleToSavedKeyData, then PackSavedKeyData; loading runs
 * UnpackSavedKeyData, then SavedKeyDataToRSAHandle. Both packing steps share one field table, so a
 * change to it changes the stored layout.
 */
#include "server/login/serverkey.h"

#include <cstddef>
#include <cstring>

#include "transport/link/rsakey.h"
#include "store/forms/formproc.h"

namespace {

// A part takes 130 bytes, the count and 128 more: part 2 has its count at 260 and its bytes at
// 262.
constexpr int16_t PartOffset(int part) {
  return int16_t(offsetof(tSavedKeyData, parts) + size_t(part) * sizeof(tSavedKeyPart));
}
constexpr int16_t CountAt(int part) { return PartOffset(part); }
constexpr int16_t BytesAt(int part) {
  return int16_t(PartOffset(part) + offsetof(tSavedKeyPart, bytes));
}

}  // namespace

const tFieldList SAVED_ENCRYPTION_INFORMATION[] = {
    {1100, kFKRaw, kFVRaw, BytesAt(kRSAPartE), kKeyPartBytes, 0},
    {1104, kFKRaw, kFVRaw, BytesAt(kRSAPartN), kKeyPartBytes, 0},
    {1101, kFKShort, kFVShort, CountAt(kRSAPartE), 0, 0},
    {1105, kFKShort, kFVShort, CountAt(kRSAPartN), 0, 0},
    {1102, kFKRaw, kFVRaw, BytesAt(kRSAPartD), kKeyPartBytes, 0},
    {1103, kFKShort, kFVShort, CountAt(kRSAPartD), 0, 0},
    {1106, kFKRaw, kFVRaw, BytesAt(kRSAPartP), kKeyPartBytes, 0},
    {1107, kFKShort, kFVShort, CountAt(kRSAPartP), 0, 0},
    {1108, kFKRaw, kFVRaw, BytesAt(kRSAPartQ), kKeyPartBytes, 0},
    {1109, kFKShort, kFVShort, CountAt(kRSAPartQ), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0}};

int RSAHandleToSavedKeyData(const tRSAKey* key, tSavedKeyData* out) {
  memset(out, 0, sizeof *out);
  if (key == nullptr) return 1007;
  for (int part = 0; part < 5; ++part) {
    tSavedKeyPart& p = out->parts[part];
    // Goes in as the room of the buffer and comes back as the part's length.
    p.count = kKeyPartBytes;
    if (KeyPartIntoBuffer(key, part, p.bytes, &p.count) != 0 || p.count == 0) {
      memset(out, 0, sizeof *out);
      return 1007;
    }
  }
  return 0;
}

int32_t PackSavedKeyData(const tSavedKeyData& data, uint8_t* buffer, int32_t room) {
  int32_t total = 0;
  (void)StructToFormBuf(buffer, &data, SAVED_ENCRYPTION_INFORMATION, &total, room);
  return total;
}

void UnpackSavedKeyData(const uint8_t* buffer, int32_t length, tSavedKeyData* out) {
  // A record absent from the buffer leaves its count at 0, which SavedKeyDataToRSAHandle refuses.
  memset(out, 0, sizeof *out);
  FormBufToStruct(buffer, length, out, SAVED_ENCRYPTION_INFORMATION);
}

tRSAKey* SavedKeyDataToRSAHandle(const tSavedKeyData& data) {
  // Checked before use, since a count of 129 would read past the part's buffer.
  for (const tSavedKeyPart& p : data.parts)
    if (p.count <= 0 || p.count > kKeyPartBytes) return nullptr;
  tRSAKey* key = NewRSAKey();
  if (key == nullptr) return nullptr;
  for (int part = 0; part < 5; ++part) {
    if (SetKeyPartFromBytes(key, part, data.parts[part].bytes, data.parts[part].count) != 0) {
      FreeRSAKey(key);
      return nullptr;
    }
  }
  // The caller owns the key and releases it with FreeRSAKey.
  return key;
}
