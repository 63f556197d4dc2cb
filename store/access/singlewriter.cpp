/*
 * Grants one open object at a time the right to write a record's buffer. CheckSingleWriter claims
 * the slot and bills the buffer, and ReleaseSingleWriter undoes both for the same holder.
 */
#include "store/access/singlewriter.h"

#include "store/access/access.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"

namespace {

// The write rights that need the slot.
uint32_t SlotRights(int32_t type) {
  if (type == kObjACL) return kRightA;
  if (ObjHasProp(uint16_t(type), kPropDocument)) return kRightE | kRightW | kRightI;
  if (ObjHasProp(uint16_t(type), kPropContainer)) return kRightI;
  return 0;
}

}  // namespace

void CheckSingleWriter(tOCB* ocb, int* error) {
  _OFR* record = ocb->ofr;
  const uint32_t rights = SlotRights(ocb->objType);
  if (record == nullptr || (ocb->access & rights) == 0) return;
  const bool acl = ocb->objType == kObjACL;
  // A reference to the record's own pointer, so assigning to slot changes the record.
  tOCB*& slot = acl ? record->aclEditor : record->dataEditor;
  if (slot != nullptr && slot != ocb) {
    *error = kAlreadyInUse;
    ocb->access &= ~rights;
    return;
  }
  slot = ocb;
  tSM& buffer = acl ? record->acl : record->data;
  // The billed flag keeps a repeated check by the holder from charging twice.
  if (buffer.tag == kSMTag && buffer.billed == 0) {
    StoreBillMem(buffer.capacity);
    buffer.billed = 1;
  }
}

void ReleaseSingleWriter(tOCB* ocb) {
  _OFR* record = ocb->ofr;
  if (record == nullptr) return;
  const bool acl = ocb->objType == kObjACL;
  tOCB*& slot = acl ? record->aclEditor : record->dataEditor;
  // An object that was refused the slot must not empty it for the holder.
  if (slot != ocb) return;
  tSM& buffer = acl ? record->acl : record->data;
  if (buffer.billed != 0) {
    StoreCreditMem(buffer.capacity);
    buffer.billed = 0;
  }
  slot = nullptr;
}
