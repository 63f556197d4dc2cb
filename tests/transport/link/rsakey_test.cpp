// The RSA wrapper: a generated 1024-bit key with exponent 65537, its parts checked and the raw
// encryption recomputed by Python's own integers (p·q = n, e·d ≡ 1, c = m^e mod n), a key rebuilt
// from its bytes decrypting what the public parts encrypted, and the wrapper's refusals.
#include "transport/link/rsakey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runcommand.h"

namespace {

std::string Hex(const uint8_t* bytes, int count) {
  std::string text;
  char pair[3];
  for (int i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text.empty() ? "0" : text;
}

struct Part {
  uint8_t bytes[128] = {};
  int16_t count = 128;
};

// Runs a Python expression over the parts and the message: its printed answer.
std::string Python(const std::string& program) {
  std::string command = "python3 -c '" + program + "'";
  return RunCommand(command).out;
}

TEST(RSAKey, GeneratedKeyPartsAndRawEncryptionAgreeWithPython) {
  tRSAKey* key = GenerateRSAKey(1024, 65537);
  ASSERT_NE(key, nullptr);
  Part parts[5];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(KeyPartIntoBuffer(key, i, parts[i].bytes, &parts[i].count), 0);
  EXPECT_EQ(parts[kRSAPartE].count, 3);
  EXPECT_EQ(Hex(parts[kRSAPartE].bytes, 3), "010001");
  EXPECT_EQ(parts[kRSAPartN].count, 128);
  EXPECT_GE(parts[kRSAPartN].bytes[0], 0x80);
  uint8_t message[128];
  for (int i = 0; i < 128; ++i) message[i] = uint8_t(i * 37 + 5);
  message[0] = 0x11;  // below the modulus
  uint8_t cipher[128] = {};
  ASSERT_EQ(RSAPublicEncrypt(128, message, cipher, key), 128);
  std::string program = "import math\n";
  const char* names[5] = {"e", "d", "n", "p", "q"};
  for (int i = 0; i < 5; ++i)
    program += std::string(names[i]) + "=int(\"" + Hex(parts[i].bytes, parts[i].count) + "\",16)\n";
  program += "m=int(\"" + Hex(message, 128) + "\",16)\n";
  program += "l=(p-1)*(q-1)//math.gcd(p-1,q-1)\n";
  program += "print(p*q==n, (e*d)%l==1, format(pow(m,e,n),\"0256x\"))\n";
  EXPECT_EQ(Python(program), "True True " + Hex(cipher, 128) + "\n");
  uint8_t plain[128] = {};
  ASSERT_EQ(RSAPrivateDecrypt(128, cipher, plain, key), 128);
  EXPECT_EQ(Hex(plain, 128), Hex(message, 128));

  // A key rebuilt from the stored bytes, in the order e, d, n, p, q, decrypts the same; a key of
  // only the public parts encrypts the same and cannot decrypt.
  tRSAKey* rebuilt = NewRSAKey();
  tRSAKey* publicOnly = NewRSAKey();
  ASSERT_NE(rebuilt, nullptr);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(SetKeyPartFromBytes(rebuilt, i, parts[i].bytes, parts[i].count), 0);
  ASSERT_EQ(SetKeyPartFromBytes(publicOnly, kRSAPartE, parts[kRSAPartE].bytes, 3), 0);
  ASSERT_EQ(SetKeyPartFromBytes(publicOnly, kRSAPartN, parts[kRSAPartN].bytes, 128), 0);
  uint8_t again[128] = {};
  ASSERT_EQ(RSAPublicEncrypt(128, message, again, publicOnly), 128);
  EXPECT_EQ(Hex(again, 128), Hex(cipher, 128));
  EXPECT_EQ(RSAPrivateDecrypt(128, cipher, plain, publicOnly), -1);
  std::fill(plain, plain + 128, 0);
  ASSERT_EQ(RSAPrivateDecrypt(128, cipher, plain, rebuilt), 128);
  EXPECT_EQ(Hex(plain, 128), Hex(message, 128));
  FreeRSAKey(rebuilt);
  FreeRSAKey(publicOnly);
  FreeRSAKey(key);
}

TEST(RSAKey, Refusals) {
  tRSAKey* key = NewRSAKey();
  ASSERT_NE(key, nullptr);
  uint8_t bytes[128] = {1};
  uint8_t out[128];
  int16_t count = 128;
  EXPECT_EQ(SetKeyPartFromBytes(key, 5, bytes, 1), -1);
  EXPECT_EQ(SetKeyPartFromBytes(key, -1, bytes, 1), -1);
  EXPECT_EQ(KeyPartIntoBuffer(key, 5, out, &count), -1);
  // A missing part has no bytes; a part longer than the room given is refused.
  EXPECT_EQ(KeyPartIntoBuffer(key, kRSAPartD, out, &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(SetKeyPartFromBytes(key, kRSAPartN, bytes, 128), 0);
  count = 127;
  EXPECT_EQ(KeyPartIntoBuffer(key, kRSAPartN, out, &count), -1);
  // Without e nothing is encrypted; an empty key decrypts nothing.
  EXPECT_EQ(RSAPublicEncrypt(128, bytes, out, key), -1);
  EXPECT_EQ(RSAPrivateDecrypt(128, bytes, out, key), -1);
  FreeRSAKey(key);
  FreeRSAKey(nullptr);
}

}  // namespace
