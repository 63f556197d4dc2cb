// Reads untrusted bytes as a Get Info form sent back by a client, works out the expiry it asks
// for and packs the record again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "store/forms/formproc.h"
#include "store/getinfo/getinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  tGetInfoRec rec;
  FormBufToStruct(data, int32_t(size), &rec, GetInfoForm);
  if (rec.name[0] > 63 || rec.subject[0] > 81 || rec.path[0] > 200 || rec.creator[0] > 23 ||
      rec.storePath[0] > 200 || rec.volChoices[0] > 79 || rec.soft8021[0] > 100 ||
      rec.soft8022[0] > 200)
    std::abort();
  for (const uint32_t now : {0u, 86400u, 3'900'000'000u, 0xFFFFFFFFu}) (void)InfoNewExpiry(rec, now);
  static uint8_t buffer[4096];
  int32_t total = 0;
  const uint8_t* end = StructToFormBuf(buffer, &rec, GetInfoForm, &total, sizeof buffer);
  if (end < buffer || end - buffer != total || total > int32_t(sizeof buffer)) std::abort();
  return 0;
}
