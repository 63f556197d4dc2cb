// The client's half of the key exchange (form -9) and of the login proof (form -6).
//
// The key exchange: the server offers its cipher types (field 1000) and its RSA public key
// (exponent 1100, modulus 1104). The client chooses the strongest common cipher its level
// accepts, checks the key's fingerprint against the stored one (a different or missing one goes
// to the connection's CanIgnoreChangedPubKey, refused by default), sends 128 random bytes sealed
// with the key (1201, raw RSA) and its choice (1000); the server answers its own 128 bytes
// (1200), and the two halves combined give the link's transmit and receive keys.
//
// The login proof: the server sends a challenge (1006) and its login options (1010). The client
// proves the password by the challenge response (method 3: CRAM-MD5 keyed with the user digest),
// or, when the server accepts it and no digest is required, by the password sealed with the
// server's key (method 7). The password is never sent in the clear from here.
//
// Threads: the connection's thread.
#pragma once

#include <cstdint>
#include <string>

#include "client/conn/servobj.h"

// The strongest cipher the server offers and the client's level accepts (preferred or
// acceptable): the lowest set bit, CAST before Legacy before None; 0 when none is common.
uint32_t FindMatchingEncryptionType(uint32_t serverMask, uint32_t preferred, uint32_t acceptable);

class CEncryptionServObject : public CQVServObject {
 public:
  explicit CEncryptionServObject(CQVConnObject* conn);
  ~CEncryptionServObject() override;

  void HandleReply(int16_t code, tReplyData* reply) override;
  void HandleFieldData(int16_t fieldID, int32_t index, const uint8_t* value, int32_t length,
                       bool last, int16_t type) override;
  // Raw RSA of length bytes (the modulus length) with the server's key: false when no key could
  // be made or the encryption failed.
  bool EncryptWithServerPublicKey(uint8_t* out, const uint8_t* in, int32_t length) const;
  uint32_t ChosenType() const { return chosen_; }
  std::string Fingerprint() const;
  int32_t ModulusLength() const { return modulusLength_; }

 private:
  void EndOfForm();
  void Fail(int16_t error);

  uint32_t chosen_ = 0;
  uint8_t exponent_[128] = {};
  int32_t exponentLength_ = 0;
  uint8_t modulus_[128] = {};
  int32_t modulusLength_ = 0;
  bool sent_ = false;
  bool done_ = false;
  uint8_t keys_[256] = {};  // the server's bytes, then the client's own
};

class CAuthServObject : public CQVServObject {
 public:
  explicit CAuthServObject(CQVConnObject* conn);
  ~CAuthServObject() override;

  void HandleFieldData(int16_t fieldID, int32_t index, const uint8_t* value, int32_t length,
                       bool last, int16_t type) override;

 private:
  void EndOfForm();

  char challenge_[256] = {};
  uint32_t serverOptions_ = 0;
  uint32_t clientOptions_ = 0;
};

// Method 7's block: the password (length-prefixed) in a zeroed 128-byte block, its first bytes
// combined with the challenge's, the rest after the longer of the two random (the first byte
// stays 0, so the number is below the modulus); sealed with the key and written as 256
// lower-case hexadecimal characters. Empty when it cannot be made.
std::string SealPasswordForLogin(const CEncryptionServObject& key, const uint8_t* password,
                                 const std::string& challenge);
