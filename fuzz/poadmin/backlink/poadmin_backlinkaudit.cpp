// Untrusted bytes as the "BackLink" file of the post office's folder, audited: the entries are
// rebuilt from the bytes (misaligned ones found again, those of folders that do not exist
// dropped) and a changed list written back. Whatever the bytes, the audit reads only what the
// file holds and leaves a list its readers take.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/storescratch.h"
#include "poadmin/backlink/backlinkaudit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* office = new storescratch::PostOffice("box");
  static const std::string path = office->scratch.drive + "/ZUZU/BackLink";
  if (!office->ready || size > 1 << 16) return 0;
  fidscratch::Write(path, data, size);
  AuditBackLink(1, 0xD001);
  // The same rebuild on the bytes alone, every entry standing without limit.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)RebuildBackLinks(reinterpret_cast<uint8_t*>(bytes.data()), int32_t(size),
                         [](const tBackLink&, void*) { return true; },
                         [](const tBackLink&, void*) { return int32_t(0); }, nullptr);
  return 0;
}
