/*
 * Builds a form in memory in two steps: a link with a fresh memory id, then an open through that
 * link, after which the header, writer slot and data buffer are set up.
 */
#include "store/memform/memform.h"

#include <cstring>

#include "store/access/singlewriter.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "zqfile/file/zqfiletypes.h"

void MakeMemFormLink(tOLink* link) {
  *link = tOLink{};
  link->link.volume = kVolMemory;
  link->link.dirID = MemUID++;
  const size_t length = sizeof kMemFormName - 1;
  // Names are length-prefixed without a terminating zero: "MemoryForm" is stored as 10 and ten
  // characters.
  link->link.name[0] = uint8_t(length);
  std::memcpy(link->link.name + 1, kMemFormName, length);
  link->type = kObjMemForm;
}

int CreateMemoryForm(int16_t formNumber, tOCB** ocb) {
  *ocb = nullptr;
  tOLink link;
  MakeMemFormLink(&link);
  tOCB* form = nullptr;
  int error = ObjOpen(&link, &form, fsReadWrite, 0, 0);
  if (error != 0) return error;
  tDocHeader* header = form->ofr->Doc();
  header->SetFormID(uint16_t(formNumber));
  header->SetCharset(StoreCharset());
  CheckSingleWriter(form, &error);
  if (error == 0) error = GetIntoSM(form);
  // The form is already open here, so either failure must close it.
  if (error != 0) {
    (void)CloseOCB(form, kCloseListNone, 1, kCloseDiscard, 0);
    return error;
  }
  *ocb = form;
  return 0;
}
