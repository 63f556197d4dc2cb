#include "base/text/zqreschain.h"

#include "base/text/cresfile.h"

namespace {

tZQResFileLayer gFileLayer = {nullptr, nullptr, nullptr};
tZQRezFileFactory gRezFileFactory = nullptr;

}  // namespace

void ZQSetResFileLayer(const tZQResFileLayer& layer) { gFileLayer = layer; }

const tZQResFileLayer& ZQGetResFileLayer() { return gFileLayer; }

void ZQSetRezFileFactory(tZQRezFileFactory factory) { gRezFileFactory = factory; }

CResFile* OpenRezFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  if (gFileLayer.findFile == nullptr || gFileLayer.disposeFile == nullptr ||
      gRezFileFactory == nullptr)
    return nullptr;
  CFile* file = gFileLayer.findFile(path);
  if (file == nullptr) return nullptr;
  CResFile* res = gRezFileFactory();
  if (res == nullptr) {
    gFileLayer.disposeFile(file);
    return nullptr;
  }
  if (res->IByFile(&file, 1) != 0) {
    // Whatever was made is disposed; the error is not passed on.
    if (file != nullptr) gFileLayer.disposeFile(file);
    CRoot::DisposeObject(res);
    return nullptr;
  }
  return res;  // the resource file owns the file object now
}
