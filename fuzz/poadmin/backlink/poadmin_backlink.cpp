// Untrusted bytes as a conference's "BackLink" file: checked whole, then opened on a scratch post
// office and searched by key and by location, its entries read, one inserted and one deleted
// (a count that does not fit the file must refuse the changes, never move bytes that are not
// there), and closed.
#include <cstddef>
#include <cstdint>

#include "fuzz/storescratch.h"
#include "poadmin/backlink/backlink.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t count = 0;
  (void)CheckBackLinkFile(data, size, &count);
  const std::string* input = storescratch::InputFile();
  if (input == nullptr || size > 1 << 16) return 0;
  fidscratch::Write(*input, data, size);
  tOLink link = storescratch::InputLink(kObjBL);
  tOCB* ocb = nullptr;
  if (ObjOpen(&link, &ocb, fsReadWrite, 0, 0) != 0) return 0;
  _OFR* r = ocb->ofr;
  tBackLink entry;
  int32_t index = 0;
  (void)FindBL(r, &entry, &index, size > 70 ? int32_t(data[66]) : 1);
  entry = tBackLink{};
  (void)FindBL(r, &entry, &index, 0);
  for (int32_t i : {-1, 0, 1, 5, 1000}) {
    index = i;
    (void)BackLinkMunger(r, &index, &entry, kMungeRead);
  }
  index = 1;
  entry = tBackLink{7, 1, 9};
  (void)BackLinkMunger(r, &index, &entry, kMungeInsert);
  index = 0;
  (void)BackLinkMunger(r, &index, &entry, kMungeDelete);
  (void)CloseObj(ocb, kCloseListNone);
  return 0;
}
