// OpenSSL as a test oracle: CAST5 and MD4 live in its legacy provider, and loading any provider
// explicitly stops the default one from loading by itself, so both are loaded once for the
// whole test program. Also its block ciphers in ECB mode, for the cipher tests to agree with.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <vector>

class OpenSslProviders {
 public:
  OpenSslProviders()
      : fLegacy(OSSL_PROVIDER_load(nullptr, "legacy")), fDefault(OSSL_PROVIDER_load(nullptr, "default")) {}
  ~OpenSslProviders() {
    if (fLegacy != nullptr) OSSL_PROVIDER_unload(fLegacy);
    if (fDefault != nullptr) OSSL_PROVIDER_unload(fDefault);
  }
  OpenSslProviders(const OpenSslProviders&) = delete;
  OpenSslProviders& operator=(const OpenSslProviders&) = delete;
  bool Loaded() const { return fLegacy != nullptr && fDefault != nullptr; }

 private:
  OSSL_PROVIDER* fLegacy;
  OSSL_PROVIDER* fDefault;
};

inline const OpenSslProviders& Providers() {
  static const OpenSslProviders providers;
  return providers;
}

// OpenSSL's cipher (by name, e.g. "DES-ECB") in ECB mode without padding, with a key of the
// cipher's own length; empty on failure.
inline std::vector<uint8_t> OpenSslEcb(const char* name, const uint8_t* key,
                                       const std::vector<uint8_t>& plain) {
  (void)Providers();
  std::vector<uint8_t> out(plain.size() + 16);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int tail = 0;
  const bool ok =
      cipher != nullptr && ctx != nullptr &&
      EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n + tail));
  return out;
}
