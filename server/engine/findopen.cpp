/*
 * Walks two linked lists of the current session in turn, setting *where before each walk, so a hit
 * returns at once and a miss leaves the second value.
 */
#include "server/engine/findopen.h"

#include "seams/server/engineseam.h"
#include "store/io/openobj.h"

tOCB* FindOpen(int32_t clientID, int32_t* where) {
  int32_t unused = 0;
  if (where == nullptr) where = &unused;
  *where = kFoundInOpenList;
  if (sgd != nullptr) {
    for (tOCB* ocb = sgd->openList; ocb != nullptr; ocb = ocb->next) {
      if (ocb->clientObjID == clientID) return ocb;
    }
  }
  *where = kFoundInQueue;
  if (sgd != nullptr) {
    for (tOCB* ocb = sgd->ocbQueue; ocb != nullptr; ocb = ocb->next) {
      if (ocb->clientObjID == clientID) return ocb;
    }
  }
  return nullptr;
}
