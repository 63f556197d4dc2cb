#include "base/text/zqreschain.h"

namespace {

// Resource-fork files are read by the file layer above this library, which installs its opener
// at start (the base library never calls upward on its own).
tZQRezFileOpener gRezFileOpener = nullptr;

}  // namespace

void ZQSetRezFileOpener(tZQRezFileOpener opener) { gRezFileOpener = opener; }

CResFile* OpenRezFile(const char* path) {
  if (gRezFileOpener == nullptr || path == nullptr) return nullptr;
  return gRezFileOpener(path);
}
