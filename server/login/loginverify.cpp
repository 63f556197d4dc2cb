/*
 * Checks a client's proof of its password against the stored one, or passes the decision to an
 * installed hook. VerifyLoginCredentials picks the verifier by method: plain passwords are
 * compared directly, the other methods need an open challenge form. APOP, CRAM and SMB recompute
 * the response as lower-case hexadecimal from password and challenge, then compare texts in
 * SameText. The two SMB verifiers differ in how they build the key and share one DES step. Login
 * extension and encrypted logins skip the stored password and ask the two hook pointers, where 0
 * means accepted.
 */
#include "server/login/loginverify.h"

#include <cstring>

#include "base/crypto/zqdes.h"
#include "base/crypto/zqdigest.h"
#include "base/crypto/zqhex.h"
#include "base/text/zqtranslate.h"
#include "transport/link/loginproof.h"
#include "transport/link/rsakey.h"

namespace {

// Also bounds the NT hash input: 12 characters make at most 24 bytes of UTF-16.
constexpr size_t kMaxPassword = 12;
constexpr size_t kHexDigest = 32;

int RefuseExtension(ConstStringPtr, ConstStringPtr) { return 1017; }
int RefuseDirectory(ConstStringPtr, ConstStringPtr) { return 1030; }

void Wipe(void* p, size_t n) {
  // The volatile access keeps the compiler from dropping these writes as dead stores when the
  // buffer is not read again.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n-- != 0) *v++ = 0;
}

// Compares n characters in time independent of where they differ; false when either text is
// shorter than n.
bool SameText(const char* expected, const char* given, size_t n) {
  if (expected == nullptr || given == nullptr) return false;
  // Characters of given beyond n are ignored, so a caller that needs an exact length must test it
  // itself.
  if (std::strlen(expected) < n || strnlen(given, n) < n) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(expected[i] ^ given[i]);
  return diff == 0;
}

char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A NUL is not a hexadecimal digit, so a text shorter than n ends the scan with false at its
// terminator.
bool IsHexText(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// The response is checked for length alone; a wrong character in it simply fails the later
// comparison.
bool SMBArgumentsOK(const char* password, const char* challenge, const char* response) {
  return password != nullptr && challenge != nullptr && response != nullptr &&
         std::strlen(challenge) == 16 && std::strlen(response) == 48 && IsHexText(challenge, 16);
}

// The 8 bytes of plain encrypted with the DES key spread from the 7 bytes at key7, into out.
void DESWithSevenByteKey(const uint8_t* key7, const uint8_t* plain, uint8_t* out) {
  uint8_t key[8];
  Convert56BitKeyTo64(key7, key);
  // DESEncrypt works in place, so the plain text is copied first and the caller's challenge stays
  // intact for the next key.
  std::memcpy(out, plain, 8);
  DESEncrypt(out, key);
  Wipe(key, sizeof key);
}

// A length-prefixed string as NUL-terminated text of at most max characters.
std::string PText(ConstStringPtr s, size_t max) {
  if (s == nullptr) return {};
  const size_t n = s[0] < max ? s[0] : max;
  return std::string(reinterpret_cast<const char*>(s + 1), n);
}

std::string Translated(const std::string& text, uint16_t from, uint16_t to) {
  if (from == to || text.empty()) return text;
  char out[64] = {};
  const uint32_t n = ZQTranslate(text.c_str(), from, out, sizeof out, to, kEOLUntouched);
  // A translation that yields nothing falls back to the untranslated text, not to an empty
  // password.
  std::string result = n == 0 ? text : std::string(out, n);
  Wipe(out, sizeof out);
  return result;
}

// Method 3's key: MD5 of the user name as sent and the upper-cased translated password.
std::string KeyedPassword(ConstStringPtr userName, const std::string& password) {
  return MD5UserText(userName, password);
}

// Folds only a-z, so accented letters must match byte for byte. The stored text was already cut to
// 12 characters, so a request of 13 or more fails the length test.
bool EqualIgnoringASCIICase(const std::string& a, ConstStringPtr b) {
  const std::string other = PText(b, 255);
  if (a.size() != other.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<uint8_t>(UpperASCII(a[i]) ^ UpperASCII(other[i]));
  }
  return diff == 0;
}

}  // namespace

// Called without a null test, so a replacement must be a valid function; the default's nonzero
// answer refuses the login.
int (*gDBGetAuthenticationProc)(ConstStringPtr, ConstStringPtr) = RefuseExtension;
int (*gDSGetAuthenticationProc)(ConstStringPtr, ConstStringPtr) = RefuseDirectory;

int APOP_Verify(const char* password, const char* challenge, const char* response) {
  if (password == nullptr || challenge == nullptr || response == nullptr) return 0;
  MD5 md5;
  md5.Update(challenge, std::strlen(challenge));
  md5.Update(password, std::strlen(password));
  return SameText(md5.Final(), response, kHexDigest) ? 1 : 0;
}

int CRAM_MD5_Verify(const char* key, const char* challenge, const char* response) {
  if (key == nullptr || challenge == nullptr || response == nullptr) return 0;
  char digest[CMessageDigest::kTextSize];
  HmacMD5Text(reinterpret_cast<const uint8_t*>(key), std::strlen(key),
          reinterpret_cast<const uint8_t*>(challenge), std::strlen(challenge), digest);
  return SameText(digest, response, kHexDigest) ? 1 : 0;
}

int SMB_Verify_Common(const uint8_t* key24, const char* challenge, const char* response) {
  if (key24 == nullptr || challenge == nullptr || response == nullptr) return 0;
  if (std::strlen(challenge) != 16 || !IsHexText(challenge, 16)) return 0;
  uint8_t plain[8];
  ConvertHexToBin(plain, challenge, 16);
  uint8_t result[24];
  // With a 16-byte hash in key24, the third key is hash bytes 14 and 15 followed by five zeros.
  // Bytes 21-23 are not read.
  for (int part = 0; part < 3; ++part) {
    DESWithSevenByteKey(key24 + 7 * part, plain, result + 8 * part);
  }
  char text[49];
  ConvertBinToHex(text, result, sizeof result);
  text[48] = 0;
  // SameText has just proved 48 characters before the terminator, so reading index 48 stays within
  // the text; the test must remain second.
  const bool same = SameText(text, response, 48) && response[48] == 0;
  Wipe(result, sizeof result);
  return same ? 1 : 0;
}

int SMB_NT_Verify(const char* password, uint16_t charset, const char* challenge,
                  const char* response, uint8_t* sessionKey) {
  if (!SMBArgumentsOK(password, challenge, response)) return 0;
  // At most 12 characters, as UTF-16 little-endian (24 bytes).
  uint8_t unicode[26] = {};
  // Goes in as the room in bytes and is read back as the length to hash. The buffer's two spare
  // bytes are not counted.
  uint16_t written = 24;
  const size_t length = strnlen(password, kMaxPassword);
  (void)ZQTranslate(password, static_cast<uint16_t>(length), charset, unicode, &written, 1200,
                    kEOLUntouched);
  if (written > 24) written = 24;
  MD4 md4;
  md4.Update(unicode, written);
  md4.Final();
  uint8_t key[24] = {};
  std::memcpy(key, md4.Digest(), CMessageDigest::kDigestSize);
  const int ok = SMB_Verify_Common(key, challenge, response);
  if (ok != 0 && sessionKey != nullptr) {
    // Hashes a second message with the same object, so Final must leave it ready to start again.
    // Only the 16 hash bytes go in, not the zero padding of key.
    md4.Update(key, CMessageDigest::kDigestSize);
    md4.Final();
    std::memcpy(sessionKey, md4.Digest(), CMessageDigest::kDigestSize);
  }
  Wipe(unicode, sizeof unicode);
  Wipe(key, sizeof key);
  return ok;
}

int SMB_LM_Verify(const char* password, const char* challenge, const char* response,
                  uint8_t* sessionKey) {
  if (!SMBArgumentsOK(password, challenge, response)) return 0;
  // Zero filling pads short passwords: 10 characters give a first half of 7 and a second half of 3
  // characters and four zeros.
  uint8_t upper[14] = {};
  const size_t length = strnlen(password, sizeof upper);
  for (size_t i = 0; i < length; ++i) upper[i] = static_cast<uint8_t>(UpperASCII(password[i]));
  static const uint8_t kLMConstant[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  uint8_t key[24] = {};
  for (int half = 0; half < 2; ++half) {
    DESWithSevenByteKey(upper + 7 * half, kLMConstant, key + 8 * half);
  }
  const int ok = SMB_Verify_Common(key, challenge, response);
  if (ok != 0 && sessionKey != nullptr) {
    std::memcpy(sessionKey, key, 8);
    std::memset(sessionKey + 8, 0, 8);
  }
  Wipe(upper, sizeof upper);
  Wipe(key, sizeof key);
  return ok;
}

int DecryptLoginPassword(const std::string& encrypted, const std::string& challenge,
                         tRSAKey* key, uint8_t out[256]) {
  // Set first, so each failure return leaves an empty password.
  out[0] = 0;
  if (key == nullptr || encrypted.size() < 256 || !IsHexText(encrypted.data(), 256)) return -1;
  uint8_t block[128];
  ConvertHexToBin(block, encrypted.data(), 256);
  uint8_t plain[128];
  const int n = RSAPrivateDecrypt(sizeof block, block, plain, key);
  Wipe(block, sizeof block);
  if (n != static_cast<int>(sizeof plain)) {
    Wipe(plain, sizeof plain);
    return -1;
  }
  const size_t mix = challenge.size() < sizeof plain ? challenge.size() : sizeof plain;
  // The mix covers the length byte too, so plain[0] means nothing before this loop. For example,
  // 0x3A mixed with the character '2' (0x32) gives length 8. Bytes past the end of a shorter
  // challenge stay as decrypted.
  for (size_t i = 0; i < mix; ++i) plain[i] ^= static_cast<uint8_t>(challenge[i]);
  // A length-prefixed password: the length byte and as many characters as the block holds.
  const size_t count = plain[0] < sizeof plain - 1 ? plain[0] : sizeof plain - 1;
  // A length byte of 200 is stored as 127, which the login dispatch then refuses because it wants
  // less than 127.
  out[0] = static_cast<uint8_t>(count);
  std::memcpy(out + 1, plain + 1, count);
  Wipe(plain, sizeof plain);
  return 0;
}

int VerifyLoginCredentials(const tLoginCheck& check, const tLoginMaterial& material,
                           uint8_t* sessionKey, bool* sessionKeySet) {
  if (sessionKeySet != nullptr) *sessionKeySet = false;
  std::string stored = PText(check.storedPassword, kMaxPassword);
  int accepted = 0;
  // Wipes the stored password's copy, so each return after this point must go through it.
  const auto done = [&](int result) {
    Wipe(stored.data(), stored.size());
    return result;
  };
  // Methods 4 and 7 are decided by the hooks, so an empty stored password does not stop them.
  const bool usesStored = check.method != kLoginExtension && check.method != kLoginEncrypted;
  // An account without a password cannot be entered by password.
  if (usesStored && stored.empty()) return done(0);
  // Settled before the form test, because a plain password travels in the login request and needs
  // no challenge.
  if (check.method == kLoginPlain) {
    return done(EqualIgnoringASCIICase(stored, check.requestPassword) ? 1 : 0);
  }
  if (!material.formOpen) return done(0);
  const bool haveOuter = !material.outerChallenge.empty() && !material.response.empty();
  switch (check.method) {
    case kLoginAPOP: {
      if (!haveOuter) break;
      // The client hashed the password in its own character set, so the stored bytes are converted
      // before the digest is recomputed.
      std::string pw = Translated(stored, check.poCharset, check.clientCharset);
      accepted = APOP_Verify(pw.c_str(), material.outerChallenge.c_str(), material.response.c_str());
      Wipe(pw.data(), pw.size());
      break;
    }
    case kLoginCRAM:
      if (!haveOuter) break;
      accepted = CRAM_MD5_Verify(stored.c_str(), material.outerChallenge.c_str(),
                                 material.response.c_str());
      break;
    case kLoginMD5Keyed: {
      // Tests the server's own challenge instead of haveOuter, since this method ignores the
      // outside protocol's one.
      if (material.serverChallenge.empty() || material.response.empty()) break;
      std::string pw = Translated(stored, check.poCharset, check.clientCharset);
      const std::string key = KeyedPassword(check.userNameAsSent, pw);
      Wipe(pw.data(), pw.size());
      accepted = CRAM_MD5_Verify(key.c_str(), material.serverChallenge.c_str(),
                                 material.response.c_str());
      break;
    }
    case kLoginExtension:
      accepted = gDBGetAuthenticationProc(check.userNameAsSent, check.requestPassword) == 0;
      break;
    case kLoginSMBNT:
    case kLoginSMBLM: {
      if (check.clientKind != kClientKindCIFS || !haveOuter) break;
      // Left unset until a verifier accepts, so it may be copied out only on success.
      uint8_t key[16];
      accepted = check.method == kLoginSMBNT
                     ? SMB_NT_Verify(stored.c_str(), check.poCharset,
                                     material.outerChallenge.c_str(), material.response.c_str(),
                                     key)
                     : SMB_LM_Verify(stored.c_str(), material.outerChallenge.c_str(),
                                     material.response.c_str(), key);
      if (accepted != 0 && sessionKey != nullptr) {
        std::memcpy(sessionKey, key, sizeof key);
        if (sessionKeySet != nullptr) *sessionKeySet = true;
      }
      Wipe(key, sizeof key);
      break;
    }
    case kLoginEncrypted: {
      if (check.dsMode != 2 && check.dsMode != 3) break;
      uint8_t password[256];
      // The operands' order matters: the hook sees the password only after decryption succeeded
      // and its length passed.
      if (DecryptLoginPassword(material.encrypted, material.serverChallenge, check.serverKey,
                               password) == 0 &&
          password[0] < 127) {
        accepted = gDSGetAuthenticationProc(check.userNameAsSent, password) == 0;
      }
      Wipe(password, sizeof password);
      break;
    }
    default:
      break;
  }
  return done(accepted != 0 ? 1 : 0);
}
