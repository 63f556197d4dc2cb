// The stored form of the server key: ten records in their order, 710 bytes, every byte string
// 128 bytes long with its significant bytes first; the round trip back to a working key; and the
// refusal of a record whose count is zero.
#include "server/login/serverkey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transport/link/rsakey.h"

namespace {

TEST(ServerKey, StoredRecordsAndRoundTrip) {
  tRSAKey* key = GenerateRSAKey(1024, 65537);
  ASSERT_NE(key, nullptr);
  tSavedKeyData data;
  ASSERT_EQ(RSAHandleToSavedKeyData(key, &data), 0);
  EXPECT_EQ(data.parts[kRSAPartE].count, 3);
  EXPECT_EQ(data.parts[kRSAPartN].count, 128);
  uint8_t buffer[kSavedKeyRoom] = {};
  ASSERT_EQ(PackSavedKeyData(data, buffer, kSavedKeyRoom), 710);
  EXPECT_EQ(ValidateFormData(buffer, 710), 0);
  // Records in their order; byte strings: type 122 big-endian and 128 bytes; counts: type 7 and
  // a big-endian number.
  const uint16_t order[] = {1100, 1104, 1101, 1105, 1102, 1103, 1106, 1107, 1108, 1109};
  const uint8_t* record = buffer;
  int32_t remaining = 710;
  for (uint16_t expected : order) {
    uint16_t id = 0;
    uint32_t length = 0;
    const uint8_t* value = nullptr;
    const uint8_t* next = GetNextFormRec(record, &remaining, &id, &length, &value);
    ASSERT_NE(next, nullptr) << expected;
    EXPECT_EQ(id, expected);
    const bool isCount = expected == 1101 || expected == 1103 || expected == 1105 ||
                         expected == 1107 || expected == 1109;
    EXPECT_EQ(length, isCount ? 4u : 130u) << expected;
    EXPECT_EQ(value[0], 0);
    EXPECT_EQ(value[1], isCount ? 7 : 122) << expected;
    if (expected == 1100) EXPECT_EQ(0, memcmp(value + 2, "\x01\x00\x01\x00", 4));
    if (expected == 1101) EXPECT_EQ(value[2] * 256 + value[3], 3);
    record = next;
  }
  EXPECT_EQ(remaining, 0);
  tSavedKeyData back;
  UnpackSavedKeyData(buffer, 710, &back);
  EXPECT_EQ(0, memcmp(&back, &data, sizeof back));
  tRSAKey* rebuilt = SavedKeyDataToRSAHandle(back);
  ASSERT_NE(rebuilt, nullptr);
  uint8_t message[128], cipher[128], plain[128];
  for (int i = 0; i < 128; ++i) message[i] = uint8_t(i);
  ASSERT_EQ(RSAPublicEncrypt(128, message, cipher, key), 128);
  ASSERT_EQ(RSAPrivateDecrypt(128, cipher, plain, rebuilt), 128);
  EXPECT_EQ(0, memcmp(plain, message, 128));
  // A modulus count of 0 gives no key.
  back.parts[kRSAPartN].count = 0;
  EXPECT_EQ(SavedKeyDataToRSAHandle(back), nullptr);
  FreeRSAKey(rebuilt);
  FreeRSAKey(key);
  tSavedKeyData none;
  EXPECT_EQ(RSAHandleToSavedKeyData(nullptr, &none), 1007);
  EXPECT_EQ(none.parts[0].count, 0);
}

}  // namespace
