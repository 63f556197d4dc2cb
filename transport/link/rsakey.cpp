/*
 * Keeps an RSA key as separate big numbers and turns them into a libcrypto key only when an
 * operation needs one. Encryption and decryption both run through Raw, which gets the library key
 * from BuildPKey; that key is cached in the object until a part changes. The cache is filled even
 * by an encryption, so two tasks must not use one key object at the same time.
 */
#include "transport/link/rsakey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <new>

struct tRSAKey {
  BIGNUM* parts[5] = {};
  EVP_PKEY* pkey = nullptr;  // built from the parts when first used
  bool privateKey = false;
};

namespace {

// Indexed by part number, so the order must match the kRSAPart constants; GenerateRSAKey reads the
// parts through it.
constexpr const char* kParamNames[5] = {OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                                        OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_FACTOR1,
                                        OSSL_PKEY_PARAM_RSA_FACTOR2};

void DropPKey(tRSAKey* key) {
  EVP_PKEY_free(key->pkey);
  key->pkey = nullptr;
}

// The library's key from the parts: public (e, n) or private (with d, and p and q when both are
// present).
EVP_PKEY* BuildPKey(tRSAKey* key, bool wantPrivate) {
  // A cached key that holds d serves both directions; one without d is good for encryption only
  // and is discarded when a decryption asks.
  if (key->pkey != nullptr && (!wantPrivate || key->privateKey)) return key->pkey;
  DropPKey(key);
  BIGNUM** p = key->parts;
  if (p[kRSAPartE] == nullptr || p[kRSAPartN] == nullptr) return nullptr;
  if (wantPrivate && p[kRSAPartD] == nullptr) return nullptr;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  if (builder == nullptr) return nullptr;
  bool ok = OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, p[kRSAPartN]) == 1 &&
            OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, p[kRSAPartE]) == 1;
  // d goes in whenever it is set, even for an encryption, so a later decryption can reuse the same
  // library key.
  const bool withPrivate = p[kRSAPartD] != nullptr;
  if (ok && withPrivate) {
    ok = OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_D, p[kRSAPartD]) == 1;
    if (ok && p[kRSAPartP] != nullptr && p[kRSAPartQ] != nullptr) {
      ok = OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_FACTOR1, p[kRSAPartP]) == 1 &&
           OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_FACTOR2, p[kRSAPartQ]) == 1;
    }
  }
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(builder) : nullptr;
  OSSL_PARAM_BLD_free(builder);
  if (params == nullptr) return nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  if (context != nullptr && EVP_PKEY_fromdata_init(context) == 1) {
    (void)EVP_PKEY_fromdata(context, &pkey, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                            params);
  }
  // Failures come through here too: freeing a null context is harmless, and a null pkey leaves the
  // cache empty, so the next call tries again.
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  key->pkey = pkey;
  key->privateKey = pkey != nullptr && withPrivate;
  return pkey;
}

int Raw(bool encrypt, int length, const uint8_t* from, uint8_t* to, tRSAKey* key) {
  if (key == nullptr || from == nullptr || to == nullptr || length <= 0) return -1;
  EVP_PKEY* pkey = BuildPKey(key, !encrypt);
  // Without padding the block must fill the modulus exactly: a 2048-bit key takes 256 bytes, so a
  // shorter number needs leading zero bytes from the caller.
  if (pkey == nullptr || length != EVP_PKEY_get_size(pkey)) return -1;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  if (context == nullptr) return -1;
  int result = -1;
  const int init = encrypt ? EVP_PKEY_encrypt_init(context) : EVP_PKEY_decrypt_init(context);
  if (init == 1 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) == 1) {
    // Goes in as the room at the destination and comes back as the bytes written.
    size_t out = size_t(length);
    const int done = encrypt ? EVP_PKEY_encrypt(context, to, &out, from, size_t(length))
                             : EVP_PKEY_decrypt(context, to, &out, from, size_t(length));
    if (done == 1) result = int(out);
  }
  EVP_PKEY_CTX_free(context);
  return result;
}

}  // namespace

tRSAKey* NewRSAKey() { return new (std::nothrow) tRSAKey; }

tRSAKey* GenerateRSAKey(int bits, uint32_t exponent) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM* e = BN_new();
  EVP_PKEY* pkey = nullptr;
  if (context != nullptr && e != nullptr && BN_set_word(e, exponent) == 1 &&
      EVP_PKEY_keygen_init(context) == 1 &&
      EVP_PKEY_CTX_set_rsa_keygen_bits(context, bits) == 1 &&
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context, e) == 1) {
    (void)EVP_PKEY_generate(context, &pkey);
  }
  BN_free(e);
  EVP_PKEY_CTX_free(context);
  if (pkey == nullptr) return nullptr;
  tRSAKey* key = NewRSAKey();
  bool ok = key != nullptr;
  // Each part pointer starts null, so the library allocates the number and the key object becomes
  // its owner.
  for (int part = 0; ok && part < 5; ++part)
    ok = EVP_PKEY_get_bn_param(pkey, kParamNames[part], &key->parts[part]) == 1;
  // pkey is not attached to key yet, so it is freed separately; FreeRSAKey accepts null and clears
  // the parts read so far.
  if (!ok) {
    EVP_PKEY_free(pkey);
    FreeRSAKey(key);
    return nullptr;
  }
  key->pkey = pkey;
  key->privateKey = true;
  return key;
}

int RSAPublicEncrypt(int length, const uint8_t* from, uint8_t* to, tRSAKey* key) {
  return Raw(true, length, from, to, key);
}

int RSAPrivateDecrypt(int length, const uint8_t* from, uint8_t* to, tRSAKey* key) {
  return Raw(false, length, from, to, key);
}

void FreeRSAKey(tRSAKey* key) {
  if (key == nullptr) return;
  for (BIGNUM*& part : key->parts) {
    BN_clear_free(part);
    part = nullptr;
  }
  DropPKey(key);
  delete key;
}

int SetKeyPartFromBytes(tRSAKey* key, int part, const uint8_t* bytes, int count) {
  if (key == nullptr || part < 0 || part > 4 || count < 0 || (bytes == nullptr && count > 0))
    return -1;
  // Converted before the old part is touched, so a failure leaves the key as it was. A count of 0
  // stores the number zero, which counts as a present part.
  BIGNUM* value = BN_bin2bn(bytes, count, nullptr);
  if (value == nullptr) return -1;
  BN_clear_free(key->parts[part]);
  key->parts[part] = value;
  // The cached library key was built from the old parts; without this, the next operation would go
  // on using them.
  DropPKey(key);
  return 0;
}

int KeyPartIntoBuffer(const tRSAKey* key, int part, uint8_t* buffer, int16_t* count) {
  if (key == nullptr || part < 0 || part > 4 || count == nullptr) return -1;
  const BIGNUM* value = key->parts[part];
  if (value == nullptr) {
    *count = 0;
    return 0;
  }
  // On entry *count is the room in buffer. Leading zero bytes are not written: 65537 has 17 bits,
  // and (17 + 7) / 8 gives 3 bytes.
  const int bytes = (BN_num_bits(value) + 7) / 8;
  if (bytes > *count || buffer == nullptr) return -1;
  *count = int16_t(BN_bn2bin(value, buffer));
  return 0;
}
