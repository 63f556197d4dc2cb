// Untrusted bytes as a damaged run of a container: every position tried as a disk link, the
// enclosing records read only as far as the run holds them, and the notice built; then the first
// 512 bytes judged as an item record (read-only and repairing) and the first 16 as an
// access-list entry. Whatever the bytes, nothing is read outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/storescratch.h"
#include "store/access/aclrec.h"
#include "store/audit/itemaudit.h"
#include "store/audit/salvage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* office = new storescratch::PostOffice("box");
  if (!office->ready || size > 1 << 16) return 0;
  // An exact copy, so that a read past the run is caught.
  std::vector<uint8_t> run(data, data + size);
  const tOLink container = storescratch::InputLink(kObjFolder);
  const int32_t wanted = size > 0 ? data[0] % 3 : 0;
  (void)SalvageItemRecs(size > 1 ? data[1] & 1 : 1, container, run.data(),
                        run.data() + run.size(), wanted);
  tItemRec item;
  item.Clear();
  std::memcpy(item.bytes, data, size < sizeof item.bytes ? size : sizeof item.bytes);
  int32_t changed = 0;
  tItemRec copy = item;
  (void)ValidateItemRec(container, &copy, &changed, 1);
  copy = item;
  (void)ValidateItemRec(container, &copy, &changed, 0);
  if (size >= kACLRecSize) (void)InspectACLRec(DecodeACLRec(data));
  return 0;
}
