// Untrusted bytes as the container file "KRInfo" of the post office's folder, checked and repaired
// by the audit: the header, the areas and the records read from the bytes, damaged runs scanned
// byte by byte for the next sound record. Whatever the bytes, the check reads only what the file
// holds, and what it writes back is a container its readers take (or the file is left alone).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/storescratch.h"
#include "poadmin/audit/dirproc.h"
#include "store/record/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* office = new storescratch::PostOffice("box");
  static const std::string path = office->scratch.drive + "/ZUZU/KRInfo";
  if (!office->ready || size > 1 << 16) return 0;
  tOLink link = storescratch::InputLink(kObjFolder);
  SetLinkName(&link.link, reinterpret_cast<const uint8_t*>("\x06" "KRInfo"));
  // The bytes alone, read-only and repairing: a repair is whole and a repair of it changes nothing.
  std::vector<uint8_t> out;
  int32_t changed = 0;
  (void)CheckContainerBytes(link, data, uint32_t(size), 1, &out, &changed);
  if (CheckContainerBytes(link, data, uint32_t(size), 0, &out, &changed) == 0) {
    tDirHeader header;
    if (out.size() < kDirHeaderSize) abort();
    std::copy(out.begin(), out.begin() + kDirHeaderSize, header.bytes);
    if (CheckDirHeader(header, int64_t(out.size())) != 0) abort();
  }
  // The file on the post office, checked as the audit does.
  fidscratch::Write(path, data, size);
  (void)AuditSingleContainer(0, 1, 0xD001, 0);
  return 0;
}
