/*
 * Connects the store's service table to the access code, through small adapters that turn an OCB
 * or an open-file record into the arguments the space, recycling and settings routines take.
 */
#include "store/access/accessinstall.h"

#include "store/access/confsettings.h"
#include "store/access/diskspace.h"
#include "store/area/vardata.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"
#include "store/record/storeerrors.h"

namespace {

int ParentNoSpace(tOCB* parent) {
  int error = 0;
  const int16_t volume = parent != nullptr && parent->ofr != nullptr ? parent->ofr->link.link.volume : 0;
  return NoSpace(volume, &error) != 0 ? error : 0;
}

// The exclusive lock covers the whole RecycleItem call and is released whether or not it succeeds.
int RecycleFromParent(tOCB* parent, tOLink* link) {
  _OFR* record = parent != nullptr ? parent->ofr : nullptr;
  if (record == nullptr || !ObjHasProp(record->objType, kPropContainer)) return kStoreBadType;
  if (WaitLockExclusive(record, 1) == 0) return kStoreNoLock;
  const int error = RecycleItem(record, link, kObjMessage);
  WaitUnlockExclusive(record);
  return error;
}

int ConferenceOpened(_OFR* record) {
  if (record->objType == kObjConf)
    ComputeConfSettings(*record->Dir(), &record->confSettings, record->Dir()->Subtype());
  return 0;
}

}  // namespace

void InstallAccessServices() {
  // Starts from a copy of the current table so that services installed earlier survive; a table
  // set later replaces these three.
  tObjServices services = ObjServices();
  services.noSpace = ParentNoSpace;
  services.recycleItem = RecycleFromParent;
  services.containerOpened = ConferenceOpened;
  SetObjServices(services);
}
