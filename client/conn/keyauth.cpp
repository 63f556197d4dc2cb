/*
 * Answers two forms of the server, delivered one field at a time. CEncryptionServObject gathers
 * the cipher mask and the RSA key parts, and the field marked last makes it send its own sealed
 * half and its choice; the server's half then completes the link's keys and moves the session on
 * to the login form. CAuthServObject gathers the challenge and options, hands the connection a
 * sealed password or a challenge response, and has it send the login packet. The two meet in the
 * connection, which holds the key object, so the key must have arrived before a password can be
 * sealed with it.
 */
#include "client/conn/keyauth.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "client/conn/connobj.h"
#include "transport/link/loginproof.h"
#include "transport/port/portapi.h"
#include "transport/link/qvpcipher.h"
#include "transport/link/rsakey.h"

namespace {

constexpr int16_t kFieldCipher = 1000;
constexpr int16_t kFieldExponent = 1100;
constexpr int16_t kFieldModulus = 1104;
constexpr int16_t kFieldServerHalf = 1200;
constexpr int16_t kFieldClientHalf = 1201;
constexpr int16_t kFieldChallenge = 1006;
constexpr int16_t kFieldOptions = 1010;
constexpr int32_t kHalf = 128;

// Writing through a volatile pointer keeps the compiler from dropping the stores when the buffer
// is about to go out of use.
void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n-- != 0) *v++ = 0;
}

// A byte value (type 122) copied into out when it fits room; the source is wiped.
bool CopyAndClearBuffer(const uint8_t* value, int32_t length, int16_t type, uint8_t* out,
                        int32_t room, int32_t* outLength) {
  // A refused value leaves out and outLength as they were, so a key part keeps length 0 until a
  // fitting value arrives.
  if (type != kFieldBytes || value == nullptr || length < 0 || length > room) return false;
  std::memcpy(out, value, size_t(length));
  *outLength = length;
  // The value must be writable memory in spite of its const type; UnPackFieldData passes its own
  // temporary copy.
  Wipe(const_cast<uint8_t*>(value), size_t(length));
  return true;
}

}  // namespace

uint32_t FindMatchingEncryptionType(uint32_t serverMask, uint32_t preferred, uint32_t acceptable) {
  // The strongest cipher both ends accept: the lowest bit (CAST, then Legacy, then None).
  const uint32_t common = serverMask & (preferred | acceptable);
  // The complement plus one is the two's complement, and the AND with it keeps the lowest set bit:
  // 6 (binary 110) gives 2. With nothing in common the sum wraps and the result is 0.
  return common & (~common + 1);
}

// ---------------------------------------------------------------------------------------------

CEncryptionServObject::CEncryptionServObject(CQVConnObject* conn) : CQVServObject(conn) {
  // As an unsigned 16-bit number -9 is 65527, above the limit for closable ids, so
  // CloseObjectOnServer sends no request for this form.
  objID_ = -9;
  if (conn != nullptr) conn->SetKeyExchangeObject(this);
}

CEncryptionServObject::~CEncryptionServObject() {
  Wipe(keys_, sizeof keys_);
  Wipe(modulus_, sizeof modulus_);
  Wipe(exponent_, sizeof exponent_);
}

std::string CEncryptionServObject::Fingerprint() const {
  return ServerKeyFingerprint(modulus_, modulusLength_, exponent_, exponentLength_);
}

bool CEncryptionServObject::EncryptWithServerPublicKey(uint8_t* out, const uint8_t* in,
                                                       int32_t length) const {
  if (modulusLength_ == 0 || exponentLength_ == 0) return false;
  tRSAKey* key = NewRSAKey();
  if (key == nullptr) return false;
  const bool ok = SetKeyPartFromBytes(key, kRSAPartE, exponent_, exponentLength_) == 0 &&
                  SetKeyPartFromBytes(key, kRSAPartN, modulus_, modulusLength_) == 0 &&
                  RSAPublicEncrypt(length, in, out, key) == length;
  FreeRSAKey(key);
  return ok;
}

void CEncryptionServObject::HandleReply(int16_t code, tReplyData* reply) {
  const int16_t result = reply->S16(0);
  if (result != 0) {
    // With sent_ cleared, a server half that still arrives is ignored.
    sent_ = false;
    ReportAnError(code, result, "");
  }
}

void CEncryptionServObject::Fail(int16_t error) {
  CQVConnObject* conn = conn_;
  done_ = true;
  SafeDisposeMe();
  if (conn == nullptr) {
    ReportAnError(0, kConnErrNoMemory, "");
    return;
  }
  conn->ReportAnError(0, error, "");
  conn->Disconnect(true);
  conn->HandleConnectError(error);
}

void CEncryptionServObject::HandleFieldData(int16_t fieldID, int32_t index, const uint8_t* value,
                                            int32_t length, bool last, int16_t type) {
  (void)index;
  if (done_) return;
  switch (fieldID) {
    case kFieldCipher:
      if (type == 14 && length == 4 && conn_ != nullptr) {
        uint32_t mask = 0;
        std::memcpy(&mask, value, 4);
        uint32_t preferred = 0, acceptable = 0;
        conn_->GetEncryptLvlPrefs(&preferred, &acceptable);
        chosen_ = FindMatchingEncryptionType(mask, preferred, acceptable);
      }
      break;
    case kFieldExponent:
      CopyAndClearBuffer(value, length, type, exponent_, sizeof exponent_, &exponentLength_);
      break;
    case kFieldModulus:
      CopyAndClearBuffer(value, length, type, modulus_, sizeof modulus_, &modulusLength_);
      break;
    case kFieldServerHalf: {
      // The server's half counts only once the client's own has gone out. Three bytes are the
      // least that leave one for each direction after the first is dropped.
      if (!sent_ || conn_ == nullptr || type != kFieldBytes || length < 3) break;
      const int32_t n = std::min<int32_t>(length, kHalf);
      std::memcpy(keys_, value, size_t(n));
      uint8_t combined[kHalf];
      for (int32_t i = 0; i < n; ++i) combined[i] = uint8_t(keys_[i] ^ keys_[kHalf + i]);
      // A full half of 128 gives (128 - 1) / 2 = 63 bytes for each direction: combined[1] to [63]
      // and [64] to [126]. Bytes 0 and 127 go unused.
      const size_t half = size_t(n - 1) / 2;
      const int installed = QVPSetEncryptionTypeAndKeyBytes(conn_->GetLCB(), chosen_, combined + 1,
                                                            half, combined + 1 + half, half);
      Wipe(combined, sizeof combined);
      Wipe(keys_, sizeof keys_);
      if (installed != 0) {
        Fail(kConnErrCipher);
        return;
      }
      done_ = true;
      if (conn_->GetSessionState() == kConnWaitKeyForm) conn_->SetSessionState(kConnWaitLoginForm);
      return;
    }
    default:
      break;
  }
  // A rejected server half also reaches this point, and must not be taken for the end of the
  // offer.
  if (last && fieldID != kFieldServerHalf) EndOfForm();
}

void CEncryptionServObject::EndOfForm() {
  if (conn_ == nullptr) {
    Fail(kConnErrNoMemory);
    return;
  }
  if (sent_) return;
  if (chosen_ == 0) {
    Fail(kConnErrCipher);
    return;
  }
  if (chosen_ == kQVPCipherCAST) {
    // The comparison comes before the random bytes are drawn, so a refused key is not used to seal
    // them.
    const std::string stored = conn_->SettingsValue("SRVPUBKEYFP", 256);
    const std::string received = Fingerprint();
    if (stored != received && !conn_->CanIgnoreChangedPubKey(stored, received)) {
      CQVConnObject* conn = conn_;
      done_ = true;
      SafeDisposeMe();
      conn->Disconnect(true);
      return;
    }
  }
  bool ready = chosen_ == kQVPCipherNone;
  if (!ready && modulusLength_ == kHalf && exponentLength_ > 0) {
    if (RAND_bytes(keys_ + kHalf, kHalf) == 1) {
      // Raw RSA needs a number below the modulus; a clear top bit ensures that for a 128-byte
      // modulus whose own top bit is set.
      keys_[kHalf] &= 0x7F;
      uint8_t sealed[kHalf];
      if (EncryptWithServerPublicKey(sealed, keys_ + kHalf, kHalf)) {
        sent_ = true;
        ready = conn_->SendInlineBytes(objID_, kFieldClientHalf, sealed, kHalf) == 0;
      }
    }
  }
  if (ready) {
    const uint32_t choice = chosen_;
    sent_ = true;
    if (SendFieldDataToServer(kFieldCipher, 0, &choice, 4, 14) == 0) {
      // Without a cipher no server half is awaited; otherwise done_ stays false until that half
      // installs the keys.
      if (chosen_ == kQVPCipherNone) done_ = true;
      return;
    }
  }
  sent_ = false;
  Fail(kConnErrCipher);
}

// ---------------------------------------------------------------------------------------------

std::string SealPasswordForLogin(const CEncryptionServObject& key, const uint8_t* password,
                                 const std::string& challenge) {
  if (key.ModulusLength() != kHalf || password == nullptr) return {};
  uint8_t block[kHalf] = {};
  const size_t passwordBytes = size_t(password[0]) + 1;
  std::memcpy(block, password, std::min<size_t>(passwordBytes, kHalf));
  const size_t mixed = std::min<size_t>(challenge.size(), kHalf);
  for (size_t i = 0; i < mixed; ++i) block[i] ^= uint8_t(challenge[i]);
  // Random filling begins after the longer part: an 8-character password takes 9 bytes with its
  // length, so a 20-character challenge leaves bytes 20 to 127 to be filled.
  const size_t used = std::max(mixed, passwordBytes);
  if (used < kHalf && RAND_bytes(block + used, int(kHalf - used)) != 1) return {};
  uint8_t sealed[kHalf];
  // The first byte is the password's length combined with the challenge's first character:
  // below 0x80 for an ASCII challenge, so the number is below the modulus.
  const bool ok = (block[0] & 0x80) == 0 && key.EncryptWithServerPublicKey(sealed, block, kHalf);
  Wipe(block, sizeof block);
  if (!ok) return {};
  std::string hex(2 * kHalf, '0');
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < kHalf; ++i) {
    hex[size_t(2 * i)] = kDigits[sealed[i] >> 4];
    hex[size_t(2 * i + 1)] = kDigits[sealed[i] & 15];
  }
  return hex;
}

CAuthServObject::CAuthServObject(CQVConnObject* conn) : CQVServObject(conn) { objID_ = -6; }

CAuthServObject::~CAuthServObject() { Wipe(challenge_, sizeof challenge_); }

void CAuthServObject::HandleFieldData(int16_t fieldID, int32_t index, const uint8_t* value,
                                      int32_t length, bool last, int16_t type) {
  (void)index;
  if (GetIdleDelete()) return;
  if (fieldID == kFieldChallenge && value != nullptr) {
    // The length is held between 0 and 255, which leaves the last byte for the terminator: the
    // challenge is later passed on as a C string.
    const size_t n = std::min<size_t>(size_t(std::max(length, 0)), sizeof challenge_ - 1);
    std::memcpy(challenge_, value, n);
    challenge_[n] = 0;
  } else if (fieldID == kFieldOptions && type == 14 && length == 4) {
    std::memcpy(&serverOptions_, value, 4);
    clientOptions_ = serverOptions_;
  }
  if (last) EndOfForm();
}

void CAuthServObject::EndOfForm() {
  CQVConnObject* conn = conn_;
  if (conn == nullptr) {
    ReportAnError(0, kConnErrNoMemory, "");
    SafeDisposeMe();
    return;
  }
  const uint8_t* password = conn->Password();
  bool sealedDone = false;
  // Sealing needs the server's bit 0 or the connection's own setting, and a password that is not
  // empty. When there is no key object or the sealing fails, the challenge response below is used
  // instead.
  if (!conn->RequireDigest() && ((serverOptions_ & 1) != 0 || conn->SealedPasswordLogin()) &&
      password[0] != 0) {
    auto* key = dynamic_cast<CEncryptionServObject*>(conn->KeyExchangeObject());
    if (key != nullptr) {
      std::string sealed = SealPasswordForLogin(*key, password, challenge_);
      if (!sealed.empty()) {
        conn->SetLoginMethod(kConnLoginEncrypted);
        conn->SetAuthText(2, sealed);
        std::fill(sealed.begin(), sealed.end(), '\0');
        sealedDone = true;
      }
    }
  }
  if (!sealedDone) {
    conn->SetLoginMethod(kConnLoginChallenge);
    std::string digest = conn->DigestText();
    // A 32-character digest is used directly as the key and announced in the options with the
    // value 2. Otherwise the key is computed from the user ID and password and carries its length
    // in its first byte.
    if (digest.size() == 32) {
      clientOptions_ |= 2;
    } else {
      uint8_t key[64];
      MD5User(conn->UserID(), password, key);
      digest.assign(reinterpret_cast<const char*>(key + 1), key[0]);
      Wipe(key, sizeof key);
    }
    char response[33];
    CRAM_MD5_Compute(digest.c_str(), challenge_, response);
    std::fill(digest.begin(), digest.end(), '\0');
    conn->SetAuthText(1, std::string(response, 32));
    Wipe(response, sizeof response);
  }
  // The options go back only when they changed: 1 becomes 3 when a stored digest was used, while 3
  // stays 3 and needs no message.
  if (clientOptions_ != serverOptions_) {
    const uint32_t options = clientOptions_;
    (void)SendFieldDataToServer(kFieldOptions, 0, &options, 4, 14);
  }
  conn->SetLoginOptions(clientOptions_);
  SafeDisposeMe();
  conn->SendLoginPacket();
}
