// Untrusted stored-query records (the search query a client attaches to a container open):
// stored in an OCB, then every item of a small fixed set is tested against it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "store/io/openobj.h"
#include "store/scan/searchfilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  tOCB ocb;
  InitOCB(&ocb);
  if (SetSearchQuery(&ocb, data, uint16_t(size)) != 0) return 0;
  tItemRec item;
  item.SetObjType(kObjText);
  item.SetName(reinterpret_cast<const uint8_t*>("\x03" "Ada"));
  item.SetSubject(reinterpret_cast<const uint8_t*>("\x08" "Saturday"));
  item.SetModified(3000000000u);
  item.SetSize(4);
  for (uint16_t flags : {uint16_t(0), uint16_t(0x0168)}) {
    item.SetFlags(flags);
    int32_t passes = 0;
    (void)SearchFilter(&ocb, item, &passes);
  }
  FreeOCBQuery(&ocb);
  return 0;
}
