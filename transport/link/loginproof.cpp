/*
 * Computes MD5-based login digests along two separate paths. One is a two-pass HMAC, for which
 * CRAM_MD5_Compute only turns C strings into pointers and lengths; the other hashes a user name
 * and an upper-cased password, with MD5User adapting length-prefixed strings to MD5UserText.
 * Nothing is kept between calls, and local copies of the password are overwritten before
 * returning.
 */
#include "transport/link/loginproof.h"

#include <cstring>

#include "base/crypto/zqdigest.h"

namespace {

// Writes through a volatile pointer so the compiler may not drop the stores to a buffer that is
// about to go out of scope.
void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n-- != 0) *v++ = 0;
}

char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void HmacMD5Text(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                 char out[33]) {
  uint8_t block[64] = {};
  // One object hashes up to three messages in turn, so the code relies on Final leaving it ready
  // for a new one.
  MD5 md5;
  if (keyLength > sizeof block) {
    md5.Update(key, keyLength);
    md5.Final();
    std::memcpy(block, md5.Digest(), CMessageDigest::kDigestSize);
  } else if (keyLength != 0) {
    std::memcpy(block, key, keyLength);
  }
  uint8_t pad[64];
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
  md5.Update(pad, sizeof pad);
  md5.Update(data, length);
  md5.Final();
  uint8_t inner[CMessageDigest::kDigestSize];
  // Copied out because the outer pass reuses the object that holds this digest.
  std::memcpy(inner, md5.Digest(), sizeof inner);
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5C;
  md5.Update(pad, sizeof pad);
  md5.Update(inner, sizeof inner);
  std::memcpy(out, md5.Final(), CMessageDigest::kTextSize);
  Wipe(block, sizeof block);
  Wipe(pad, sizeof pad);
  Wipe(inner, sizeof inner);
}

void CRAM_MD5_Compute(const char* password, const char* challenge, char* out) {
  if (out == nullptr) return;
  const char* key = password != nullptr ? password : "";
  const char* text = challenge != nullptr ? challenge : "";
  HmacMD5Text(reinterpret_cast<const uint8_t*>(key), std::strlen(key),
              reinterpret_cast<const uint8_t*>(text), std::strlen(text), out);
}

std::string MD5UserText(ConstStringPtr userName, const std::string& password) {
  MD5 md5;
  if (userName != nullptr) md5.Update(userName + 1, userName[0]);
  std::string upper = password;
  for (char& c : upper) c = UpperASCII(c);
  md5.Update(upper.data(), upper.size());
  Wipe(upper.data(), upper.size());
  return md5.Final();
}

void MD5User(ConstStringPtr userName, ConstStringPtr password, StringPtr out) {
  if (out == nullptr) return;
  std::string pw;
  if (password != nullptr) {
    // The length byte is capped, so a 15-character password counts as its first 12; MD5UserText
    // itself applies no limit.
    const size_t n = password[0] < kLoginProofMaxPassword ? password[0] : kLoginProofMaxPassword;
    pw.assign(reinterpret_cast<const char*>(password + 1), n);
  }
  const std::string key = MD5UserText(userName, pw);
  Wipe(pw.data(), pw.size());
  out[0] = static_cast<uint8_t>(key.size());
  std::memcpy(out + 1, key.data(), key.size());
}
