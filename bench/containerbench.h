// For the store's benchmarks: a folder on the scratch post office (fuzz/storescratch.h) holding
// many message records, written whole behind the folder's header at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/storescratch.h"
#include "store/record/container.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objopen.h"

namespace containerbench {

// Creates the folder of the name (a length byte and its characters) in the post office's folder
// (0xD001), then count message records named by nameOf(i, name) (a length byte and at most 31
// characters) and the folder's item count. *box is the open folder as soon as it was created
// (the caller closes it); false if a step failed.
template <class NameOf>
bool MakeFolder(const char* name, int32_t count, NameOf nameOf, tOCB** box) {
  tOLink link;
  link.link.volume = 1;
  link.link.dirID = 0xD001;
  std::memcpy(link.link.name, name, size_t(uint8_t(name[0])) + 1);
  link.type = kObjFolder;
  int32_t index = -1;
  if (ObjCreate(&link, nullptr, box, &index, 0, 0) != 0) return false;
  _OFR* r = (*box)->ofr;
  std::vector<uint8_t> items(size_t(count) * kItemFixedSize);
  for (int32_t i = 0; i < count; ++i) {
    tItemRec item;
    int32_t stats = 0;
    uint8_t itemName[32] = {};
    nameOf(i, itemName);
    if (NewItemRec(kObjMessage, itemName, nullptr, r->Dir(), &item, &stats, 0, 2900000000u) != 0)
      return false;
    std::memcpy(items.data() + size_t(i) * kItemFixedSize, item.bytes, kItemFixedSize);
  }
  if (ObjWrite(r, int32_t(r->Dir()->ItemsStart()), int32_t(items.size()), items.data()) != 0)
    return false;
  r->Dir()->SetDocCount(uint16_t(count));
  return ObjWrite(r, 0, int32_t(kDirHeaderSize), r->header) == 0;
}

}  // namespace containerbench
