#include "base/text/zqreschain.h"

namespace {

// Resource-fork files are read by the file layer above this library, which installs its opener
// and its file services at start (the base library never calls upward on its own).
tZQRezFileOpener gRezFileOpener = nullptr;
tZQResFileLayer gFileLayer = {nullptr};

}  // namespace

void ZQSetRezFileOpener(tZQRezFileOpener opener) { gRezFileOpener = opener; }

void ZQSetResFileLayer(const tZQResFileLayer& layer) { gFileLayer = layer; }

const tZQResFileLayer& ZQGetResFileLayer() { return gFileLayer; }

CResFile* OpenRezFile(const char* path) {
  if (gRezFileOpener == nullptr || path == nullptr || path[0] == '\0') return nullptr;
  return gRezFileOpener(path);
}
