// Fuzz target: the "CHUC" table kinds and the normalisation map loader on hostile bytes. The
// first two bytes pick the kind; every table that loads is then asked for mappings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/text/zqnormalize.h"
#include "base/text/zqunitables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t kind = uint16_t(data[0] << 8 | data[1]);
  std::vector<uint8_t> body(data + 2, data + size);
  if (kind >= 0xF000) {
    CNormalizationMap map;
    (void)map.Load(body.data(), uint32_t(body.size()));
    uint32_t buffer[kNormalizeBufferMax + kNormalizeRoom] = {0xC0, 0x300, 0x41};
    for (int32_t count = 1; count <= 3; ++count) {
      int32_t n = count, room = kNormalizeRoom;
      (void)compose_unicode(map, buffer, &n, &room, count == 3);
      n = count, room = kNormalizeRoom;
      (void)decompose_unicode(map, buffer, &n, &room, true);
    }
    return 0;
  }
  std::unique_ptr<tUnicodeTranslator> t(tUnicodeTranslator::CreateTranslator(kind, 1));
  if (!t || !t->Init(body.data(), uint32_t(body.size()))) return 0;
  for (uint32_t code : {0u, 0x41u, 0x80u, 0xFFu, 0x100u, 0x8140u, 0xFFFFu, 0x10000u, 0x12121u,
                        t->lowest(), t->highest(), t->highest() + 1})
    (void)t->Map(code);
  return 0;
}
