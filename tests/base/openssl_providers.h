// OpenSSL as a test oracle: CAST5 and MD4 live in its legacy provider, and loading any provider
// explicitly stops the default one from loading by itself, so both are loaded once for the
// whole test program.
#pragma once

#include <openssl/provider.h>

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
