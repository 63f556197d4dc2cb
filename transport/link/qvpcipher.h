// The packet ciphers of a link: the cipher type codes, the transmit and receive hooks, the cipher
// state of each direction, and key installation.
//
// A link enciphers each data packet once, when it is queued, and deciphers it once, when it is
// delivered in sequence; the check value covers the enciphered bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Cipher type codes (combined into masks of offered and accepted types by the port API).
constexpr uint32_t kQVPCipherNone = 0x80000000u;
constexpr uint32_t kQVPCipherLegacy = 0x40000000u;
constexpr uint32_t kQVPCipherCAST = 0x00008000u;
constexpr uint32_t kQVPCipherSplint = 0x00800000u;

// Bytes of cipher state per direction; words of it.
constexpr size_t kQVPCipherStateBytes = 128;
constexpr size_t kQVPCipherStateWords = kQVPCipherStateBytes / 4;

// "None", "Legacy", "CAST", "Splint" or "Unknown".
const char* EncryptionTypeToText(uint32_t type);

// Transmit hook: enciphers length bytes at payload in place; may raise *length (the added bytes
// are whatever the buffer holds, and the buffer must have room for them).
using tQVPEncryptFn = void (*)(uint8_t* payload, uint32_t* length, uint32_t* state);
// Receive hook: deciphers length bytes of payload (in place, where the cipher needs it) and
// leaves the plain bytes in both payload and record.
using tQVPDecryptCopyFn = void (*)(uint8_t* record, uint8_t* payload, uint32_t length,
                                   uint32_t* state);

void QVPNoEncryption(uint8_t* payload, uint32_t* length, uint32_t* state);
void QVPNoDecryptCopyPkt(uint8_t* record, uint8_t* payload, uint32_t length, uint32_t* state);
// Legacy: each 4-byte group XORed with the generator state (most significant byte first), then
// the state advanced; a final partial group uses the first bytes of the word. state[0] is the
// generator.
void QVP2EncryptInPlace(uint8_t* payload, uint32_t* length, uint32_t* state);
void QVP2DecryptCopyPkt(uint8_t* record, uint8_t* payload, uint32_t length, uint32_t* state);
// CAST-128 by 8-byte block, no chaining; state holds the 32-word key schedule. The transmit hook
// rounds the length up to a multiple of 8.
void QVP2CAST128Encrypt(uint8_t* payload, uint32_t* length, uint32_t* state);
void QVP2CAST128DecryptCopyPkt(uint8_t* record, uint8_t* payload, uint32_t length,
                               uint32_t* state);
// The length a CAST payload travels with: rounded up to a multiple of 8.
uint32_t RoundLengthUpToCAST128BlockSize(uint32_t length);

// The next Legacy generator state.
uint32_t QVPLegacyNext(uint32_t state);

// The cipher of one link: its type, the state of each direction and the hooks in force.
struct tQVPLinkCipher {
  uint32_t type = kQVPCipherLegacy;
  uint32_t txState[kQVPCipherStateWords] = {};
  uint32_t rxState[kQVPCipherStateWords] = {};
  tQVPEncryptFn encrypt = &QVPNoEncryption;
  tQVPDecryptCopyFn decryptCopy = &QVPNoDecryptCopyPkt;

  tQVPLinkCipher() = default;
  tQVPLinkCipher(const tQVPLinkCipher&) = delete;
  tQVPLinkCipher& operator=(const tQVPLinkCipher&) = delete;
  // Wipes both states.
  ~tQVPLinkCipher();
  void Wipe();
};

// Chooses the hooks for the link's type, as a link reset does: on a protocol-1 link the type
// becomes None first; CAST gets the CAST hooks, Legacy the Legacy hooks, every other type the
// None hooks.
void InstallCipherHooks(tQVPLinkCipher& cipher, bool protocol1);

// Installs a cipher type and its keys: CAST needs keys of at least 16 bytes (the first 16 count),
// Legacy of at least 4 (the first 4 read big-endian are the generator), None none; a short key
// answers 1007. A type the link cannot apply answers 1109: an unknown type, CAST on a protocol-1
// link (its 7-byte header cannot carry it) and Splint (it has no packet transform, so its packets
// would travel in the clear). On an error nothing changes; on success the hooks are reinstalled
// and 0 answered.
int SetEncryptionTypeAndKeyBytes(tQVPLinkCipher& cipher, bool protocol1, uint32_t type,
                                 const uint8_t* txKey, size_t txLength, const uint8_t* rxKey,
                                 size_t rxLength);
