/*
 * Enciphers and deciphers packet payloads in place through a pair of function pointers held per
 * link. SetEncryptionTypeAndKeyBytes checks the type and keys, fills one state per direction and
 * ends in InstallCipherHooks, which picks the pointers from the type. The Legacy state moves on
 * with the data, so both ends must process the same payloads in the same order, and one end's
 * transmit key must be the other's receive key.
 */
#include "transport/link/qvpcipher.h"

#include <cstring>

#include "base/crypto/zqcast128.h"
#include "transport/link/qvpconst.h"

const char* EncryptionTypeToText(uint32_t type) {
  switch (type) {
    case kQVPCipherNone: return "None";
    case kQVPCipherLegacy: return "Legacy";
    case kQVPCipherCAST: return "CAST";
    case kQVPCipherSplint: return "Splint";
    default: return "Unknown";
  }
}

void QVPNoEncryption(uint8_t*, uint32_t*, uint32_t*) {}

void QVPNoDecryptCopyPkt(uint8_t* record, uint8_t* payload, uint32_t length, uint32_t*) {
  if (length != 0 && record != payload) std::memmove(record, payload, length);
}

// Unsigned wrap-around supplies the modulo 2^32: state 1 gives 0x0019660D + 0x3C6EF35F =
// 0x3C88596C.
uint32_t QVPLegacyNext(uint32_t state) { return state * kLegacyMultiplier + kLegacyAddend; }

namespace {

// XORs the Legacy keystream over length bytes of data and advances the generator once a group.
void LegacyXor(uint8_t* data, uint32_t length, uint32_t* state) {
  uint32_t s = state[0];
  // A 6-byte payload takes two generator steps: bytes 4 and 5 use the top two bytes of the second
  // word, its other two are dropped, and the next payload starts on a fresh word.
  for (uint32_t i = 0; i < length; i += 4) {
    for (uint32_t k = 0; k < 4 && i + k < length; ++k) {
      data[i + k] ^= static_cast<uint8_t>(s >> (24 - 8 * k));
    }
    s = QVPLegacyNext(s);
  }
  state[0] = s;
}

}  // namespace

void QVP2EncryptInPlace(uint8_t* payload, uint32_t* length, uint32_t* state) {
  LegacyXor(payload, *length, state);
}

void QVP2DecryptCopyPkt(uint8_t* record, uint8_t* payload, uint32_t length, uint32_t* state) {
  LegacyXor(payload, length, state);
  QVPNoDecryptCopyPkt(record, payload, length, state);
}

uint32_t RoundLengthUpToCAST128BlockSize(uint32_t length) {
  // Adding 7 and clearing the low three bits works because the block size is a power of two: 5
  // becomes 12, then 8, while 8 becomes 15, then 8 again.
  return (length + (kCast128BlockBytes - 1)) & ~static_cast<uint32_t>(kCast128BlockBytes - 1);
}

void QVP2CAST128Encrypt(uint8_t* payload, uint32_t* length, uint32_t* state) {
  *length = RoundLengthUpToCAST128BlockSize(*length);
  CAST128EncryptInPlace(payload, *length, state);
}

void QVP2CAST128DecryptCopyPkt(uint8_t* record, uint8_t* payload, uint32_t length,
                               uint32_t* state) {
  // A received length is a whole number of blocks from a sound peer; a ragged tail is left as
  // it came rather than reading past the payload.
  uint32_t whole = length & ~static_cast<uint32_t>(kCast128BlockBytes - 1);
  // For a length of 21, whole is 16 and the last 5 bytes are copied undeciphered.
  CAST128DecryptInPlace(payload, whole, state);
  QVPNoDecryptCopyPkt(record, payload, length, state);
}

tQVPLinkCipher::~tQVPLinkCipher() { Wipe(); }

void tQVPLinkCipher::Wipe() {
  // Volatile keeps the compiler from dropping these stores as dead when the destructor runs them.
  volatile uint32_t* tx = txState;
  volatile uint32_t* rx = rxState;
  for (size_t i = 0; i < kQVPCipherStateWords; ++i) {
    tx[i] = 0;
    rx[i] = 0;
  }
}

void InstallCipherHooks(tQVPLinkCipher& cipher, bool protocol1) {
  if (protocol1) cipher.type = kQVPCipherNone;
  switch (cipher.type) {
    case kQVPCipherCAST:
      cipher.encrypt = &QVP2CAST128Encrypt;
      cipher.decryptCopy = &QVP2CAST128DecryptCopyPkt;
      break;
    case kQVPCipherLegacy:
      cipher.encrypt = &QVP2EncryptInPlace;
      cipher.decryptCopy = &QVP2DecryptCopyPkt;
      break;
    default:
      cipher.encrypt = &QVPNoEncryption;
      cipher.decryptCopy = &QVPNoDecryptCopyPkt;
      break;
  }
}

namespace {

uint32_t BigEndian32(const uint8_t* p) {
  // Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of an int.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

int SetEncryptionTypeAndKeyBytes(tQVPLinkCipher& cipher, bool protocol1, uint32_t type,
                                 const uint8_t* txKey, size_t txLength, const uint8_t* rxKey,
                                 size_t rxLength) {
  switch (type) {
    case kQVPCipherCAST: {
      if (protocol1) return kQVPErrBadCipher;
      if (txKey == nullptr || rxKey == nullptr || txLength < kCast128KeyBytes ||
          rxLength < kCast128KeyBytes) {
        return kQVPErrBadKey;
      }
      CCast128Key tx(txKey);
      CCast128Key rx(rxKey);
      GetSubKeysFromMasterKey(tx, cipher.txState);
      GetSubKeysFromMasterKey(rx, cipher.rxState);
      break;
    }
    case kQVPCipherLegacy:
      // A protocol-1 link carries no cipher: the link would stay in the clear.
      if (protocol1) return kQVPErrBadCipher;
      if (txKey == nullptr || rxKey == nullptr || txLength < 4 || rxLength < 4) {
        return kQVPErrBadKey;
      }
      cipher.txState[0] = BigEndian32(txKey);
      cipher.rxState[0] = BigEndian32(rxKey);
      break;
    case kQVPCipherNone:
      break;
    default:  // Splint and unknown types
      return kQVPErrBadCipher;
  }
  // InstallCipherHooks reads the type, so it is set first; every rejection has returned before any
  // state was written.
  cipher.type = type;
  InstallCipherHooks(cipher, protocol1);
  return 0;
}
