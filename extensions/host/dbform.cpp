#include "extensions/host/dbform.h"

#include <algorithm>

#include "extensions/host/dbhost.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"

int IsServiceMonitorForm(int32_t formID) {
  return (formID >= 7900 && formID <= 7905) || formID == 8900 ? 1 : 0;
}

int DBGetExtPtr(tOCB* ocb, tDBExtension** ext, int16_t* search) {
  if (ocb == nullptr || ocb->ofr == nullptr) return kDBNoExtension;
  const tDocHeader* doc = ocb->ofr->Doc();
  const uint16_t formID = doc->FormID();
  if (formID == kSearchFormID) {
    *ext = &DBExtensions[0];
    *search = 1;
    return 0;
  }
  if (IsServiceMonitorForm(formID)) {
    *ext = &DBExtensions[1];
    *search = 0;
    return 0;
  }
  if (doc->ToCount() == 0) return kDBNoExtension;
  // The first "To" name record; a record shorter than the identity leaves the rest zero.
  tNameID name;
  name.Clear();
  const uint32_t size = std::min<uint32_t>(doc->NameRecSize(), kNameRecordSize);
  const int error = ReadDoc(ocb->ofr, ocb->objType, kPartTo, 0, int32_t(size), name.bytes);
  if (error != 0) return error;
  // The display name is at most 39 characters: a longer length byte is damage.
  uint8_t text[40] = {0};
  text[0] = std::min<uint8_t>(name.DisplayName()[0], 39);
  std::copy(name.DisplayName() + 1, name.DisplayName() + 1 + text[0], text + 1);
  tDBExtension* found = FindDBExtension(text);
  if (found == nullptr) return kDBNoExtension;
  *ext = found;
  *search = 0;
  return 0;
}
