// Walks untrusted bytes as a property stream (typed and untyped, through every decoding), takes
// its check value and rebuilds a tree of property objects from it.
#include <cstddef>
#include <cstdint>

#include "base/props/cproproot.h"
#include "base/mem/zqmem.h"

namespace {

tpsForEachCallbackRetcodes Touch(int32_t, const void* data, int32_t length, int16_t, void*) {
  // Every byte the walk hands out must be readable.
  volatile uint8_t sum = 0;
  for (int32_t i = 0; i < length; ++i) sum = uint8_t(sum + static_cast<const uint8_t*>(data)[i]);
  (void)sum;
  return kpsContinue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZQHandle h = 0;
  if (ZQPtrToHandle(data, &h, uint32_t(size)) != 0) return 0;
  CPropertyStream* stream = new CPropertyStream;
  if (stream != nullptr && stream->LoadFromHandle(h) == 0) {
    stream->EnumProperties(Touch, nullptr);
    (void)stream->CalculateCRC();
    CPropertyRoot* root = nullptr;
    if (stream->RestoreObjectTree(&root) == 0 && root != nullptr) {
      CPropertyStream saved;
      root->SaveProperties(&saved);
      root->Dispose();
    }
  }
  if (stream != nullptr) stream->Dispose();
  ZQDispose(&h);
  return 0;
}
