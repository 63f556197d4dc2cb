// Packet ciphers: CAST against OpenSSL's CAST5 in ECB form, the Legacy generator's stepping, and
// key installation with its refusals.
#include "transport/link/qvpcipher.h"

#include <gtest/gtest.h>
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/cast.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "transport/link/qvpconst.h"

namespace {

// The tests install keys into a tQVPLinkCipher and then send packets through the encrypt and
// decryptCopy hooks chosen by that step, comparing the bytes with OpenSSL or with generator words
// worked out in the test. Two ciphers stand for the two ends of a link, so the transmit key of one
// is the receive key of the other. Each direction has its own state, which the hooks take as an
// argument. The later tests check which hooks, type and state remain after an accepted or refused
// installation.
std::array<uint8_t, 16> Key(uint8_t first) {
  std::array<uint8_t, 16> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(first + 7 * i);
  return k;
}

// Each block of 8 bytes is encrypted on its own with the same key. The input length must be a
// multiple of 8, since the last call would otherwise read and write past the vectors.
std::vector<uint8_t> OpenSslCast5Ecb(const std::array<uint8_t, 16>& key, std::vector<uint8_t> in) {
  CAST_KEY k;
  CAST_set_key(&k, 16, key.data());
  std::vector<uint8_t> out(in.size());
  for (size_t i = 0; i < in.size(); i += 8) CAST_ecb_encrypt(&in[i], &out[i], &k, CAST_ENCRYPT);
  return out;
}

TEST(QVPCipher, Names) {
  EXPECT_STREQ(EncryptionTypeToText(kQVPCipherNone), "None");
  EXPECT_STREQ(EncryptionTypeToText(kQVPCipherLegacy), "Legacy");
  EXPECT_STREQ(EncryptionTypeToText(kQVPCipherCAST), "CAST");
  EXPECT_STREQ(EncryptionTypeToText(kQVPCipherSplint), "Splint");
  EXPECT_STREQ(EncryptionTypeToText(1), "Unknown");
}

TEST(QVPCipher, CastPacketsEqualOpenSslCast5Ecb) {
  std::mt19937 rng(7);
  auto txKey = Key(3), rxKey = Key(90);
  tQVPLinkCipher sender, receiver;
  ASSERT_EQ(SetEncryptionTypeAndKeyBytes(sender, false, kQVPCipherCAST, txKey.data(), 16,
                                         rxKey.data(), 16), 0);
  // The keys are swapped against the sender's: what one end transmits with, the other must receive
  // with.
  ASSERT_EQ(SetEncryptionTypeAndKeyBytes(receiver, false, kQVPCipherCAST, rxKey.data(), 16,
                                         txKey.data(), 16), 0);
  for (uint32_t length : {1u, 8u, 9u, 15u, 16u, 100u, 1044u}) {
    // Encryption works in place and pads to whole blocks, so the buffer needs the rounded size
    // from the start: 9 bytes need 16, and 1044 need 1048.
    std::vector<uint8_t> slot(RoundLengthUpToCAST128BlockSize(length));
    for (auto& b : slot) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> plain = slot;  // the padding is whatever the slot holds
    uint32_t sent = length;
    // The length goes in as the payload size and comes back as the size to send, which the
    // receiver then has to use.
    sender.encrypt(slot.data(), &sent, sender.txState);
    EXPECT_EQ(sent, (length + 7) / 8 * 8);
    EXPECT_EQ(slot, OpenSslCast5Ecb(txKey, plain)) << length;
    std::vector<uint8_t> record(sent, 0);
    receiver.decryptCopy(record.data(), slot.data(), sent, receiver.rxState);
    EXPECT_EQ(record, plain);
    // decryptCopy leaves the plain text in the source slot as well as in the record, so the cipher
    // text is gone after the call.
    EXPECT_EQ(slot, plain);
  }
}

TEST(QVPCipher, NineCastBytesTravelAsSixteen) {
  uint32_t length = 9;
  EXPECT_EQ(RoundLengthUpToCAST128BlockSize(length), 16u);
  EXPECT_EQ(RoundLengthUpToCAST128BlockSize(0), 0u);
}

TEST(QVPCipher, LegacyKeystreamAndStepping) {
  const uint8_t txKey[4] = {0x12, 0x34, 0x56, 0x78};
  const uint8_t rxKey[4] = {0x9A, 0xBC, 0xDE, 0xF0};
  tQVPLinkCipher a, b;
  ASSERT_EQ(SetEncryptionTypeAndKeyBytes(a, false, kQVPCipherLegacy, txKey, 4, rxKey, 4), 0);
  ASSERT_EQ(SetEncryptionTypeAndKeyBytes(b, false, kQVPCipherLegacy, rxKey, 4, txKey, 4), 0);
  // The four key bytes are read with the highest first, whatever the byte order of the machine.
  EXPECT_EQ(a.txState[0], 0x12345678u);
  // Five bytes: two groups, so two steps; the second group uses the first byte of its word.
  uint8_t payload[5] = {0, 0, 0, 0, 0};
  // With a payload of zeros the output is the keystream itself, so it can be compared with the
  // generator's words directly.
  uint32_t length = 5;
  a.encrypt(payload, &length, a.txState);
  // Legacy keeps the length as it is, unlike CAST, which rounds it up.
  EXPECT_EQ(length, 5u);
  uint32_t s1 = 0x12345678u * kLegacyMultiplier + kLegacyAddend;
  const uint8_t expected[5] = {0x12, 0x34, 0x56, 0x78, static_cast<uint8_t>(s1 >> 24)};
  EXPECT_EQ(std::memcmp(payload, expected, 5), 0);
  // The state is used first and stepped afterwards: the first group takes the key word, the second
  // takes s1, and the word after s1 is left for the next packet.
  EXPECT_EQ(a.txState[0], QVPLegacyNext(s1));
  uint8_t record[5];
  b.decryptCopy(record, payload, 5, b.rxState);
  EXPECT_EQ(b.rxState[0], a.txState[0]);
  EXPECT_EQ(std::memcmp(record, "\0\0\0\0\0", 5), 0);
  // The keystream runs on across packets of one direction.
  std::mt19937 rng(1);
  // Neither state is reset between packets, and lengths run from 0 to 299. If the two ends stepped
  // differently for an empty packet or a partial group, the packets after it would no longer
  // decrypt.
  for (int packet = 0; packet < 50; ++packet) {
    std::vector<uint8_t> plain(rng() % 300);
    for (auto& x : plain) x = static_cast<uint8_t>(rng());
    std::vector<uint8_t> wire = plain, out(plain.size());
    uint32_t n = static_cast<uint32_t>(wire.size());
    a.encrypt(wire.data(), &n, a.txState);
    b.decryptCopy(out.data(), wire.data(), n, b.rxState);
    ASSERT_EQ(out, plain);
  }
}

TEST(QVPCipher, KeyInstallationRefusals) {
  auto k = Key(1);
  struct Case {
    uint32_t type;
    bool protocol1;
    size_t txLength, rxLength;
    int result;
    // A fresh cipher already has type Legacy, so that is what a refused installation leaves
    // behind, whichever type was asked for.
    uint32_t typeAfter;
  } const cases[] = {
      {kQVPCipherCAST, false, 16, 16, 0, kQVPCipherCAST},
      {kQVPCipherCAST, false, 15, 16, kQVPErrBadKey, kQVPCipherLegacy},
      {kQVPCipherCAST, false, 16, 4, kQVPErrBadKey, kQVPCipherLegacy},
      {kQVPCipherCAST, true, 16, 16, kQVPErrBadCipher, kQVPCipherLegacy},
      {kQVPCipherSplint, false, 16, 16, kQVPErrBadCipher, kQVPCipherLegacy},
      {kQVPCipherLegacy, false, 3, 4, kQVPErrBadKey, kQVPCipherLegacy},
      // A protocol-1 link has no cipher: Legacy is refused as CAST is, never "installed" in
      // the clear.
      {kQVPCipherLegacy, true, 4, 4, kQVPErrBadCipher, kQVPCipherLegacy},
      {kQVPCipherNone, true, 0, 0, 0, kQVPCipherNone},
      {kQVPCipherNone, false, 0, 0, 0, kQVPCipherNone},
      {0x1234, false, 16, 16, kQVPErrBadCipher, kQVPCipherLegacy},
  };
  for (const Case& c : cases) {
    tQVPLinkCipher cipher;
    // These marker values show whether a refusal touched the state. The case with lengths 16 and 4
    // matters most: its transmit key is good, yet it must not be installed alone.
    cipher.txState[0] = 0xAAAA;
    cipher.rxState[0] = 0xBBBB;
    EXPECT_EQ(SetEncryptionTypeAndKeyBytes(cipher, c.protocol1, c.type, k.data(), c.txLength,
                                           k.data(), c.rxLength), c.result) << c.type;
    EXPECT_EQ(cipher.type, c.typeAfter) << c.type;
    if (c.result != 0) {
      EXPECT_EQ(cipher.txState[0], 0xAAAAu);
      EXPECT_EQ(cipher.rxState[0], 0xBBBBu);
      // The type reads Legacy here while the hook is still QVPNoEncryption, so the type alone does
      // not tell whether packets are encrypted.
      EXPECT_EQ(cipher.encrypt, &QVPNoEncryption);
    }
  }
}

TEST(QVPCipher, ResetChoosesHooks) {
  tQVPLinkCipher cipher;
  cipher.type = kQVPCipherCAST;
  InstallCipherHooks(cipher, false);
  EXPECT_EQ(cipher.encrypt, &QVP2CAST128Encrypt);
  EXPECT_EQ(cipher.decryptCopy, &QVP2CAST128DecryptCopyPkt);
  // For a protocol-1 link the call overwrites the type as well as the hooks, so the CAST set above
  // is lost and has to be set again before another choice.
  InstallCipherHooks(cipher, true);
  EXPECT_EQ(cipher.type, kQVPCipherNone);
  EXPECT_EQ(cipher.encrypt, &QVPNoEncryption);
  // Splint has a name but gets the pass-through hook, the same treatment as no cipher.
  cipher.type = kQVPCipherSplint;
  InstallCipherHooks(cipher, false);
  EXPECT_EQ(cipher.decryptCopy, &QVPNoDecryptCopyPkt);
  cipher.type = kQVPCipherLegacy;
  InstallCipherHooks(cipher, false);
  EXPECT_EQ(cipher.encrypt, &QVP2EncryptInPlace);
}

}  // namespace
