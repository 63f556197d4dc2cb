// Loads untrusted bytes as a privilege-group form: as the form's field records, and as a whole
// group form document (header, name parts and form data) on a scratch post office.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/mem/zqmem.h"
#include "fuzz/storescratch.h"
#include "postoffice/privs/privgroups.h"
#include "store/record/container.h"
#include "store/io/openobj.h"
#include "store/pgforms/pgforms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* office = [] {
    auto* made = new storescratch::PostOffice;
    InstallPGStoreServices();
    InitPrivGroups(10);
    return made;
  }();
  if (!office->ready || size > 1 << 16) return 0;
  tGroupPrivs record;
  if (ReadPGFormData(data, int32_t(size), &record) == 0 && record.longText != nullptr) {
    uint32_t count = 0;
    std::memcpy(&count, record.longText, 4);
    if (count > kPGLongTextMax) std::abort();
  }
  ZQDisposePtr(&record.longText);
  // The same bytes as a group form document (its header's form ID gives the group type).
  fidscratch::Write(office->scratch.drive + "/ZUZU/form", data, size);
  tItemRec item;
  item.SetU16(0, kObjFormDoc);
  tDiskLink link;
  link.volume = 1;
  link.dirID = kFidPostOffice;
  std::memcpy(link.name, "\x04" "form", 5);
  link.Encode(item.bytes + 98);
  (void)ProcessPGFile(item, 1, 0);
  return 0;
}
