/*
 * Turns the object IDs and item indexes a client sends into the session's open objects and links
 * to stored ones. FindOpen resolves an ID against the two lists in sgd, FindObjID builds on it to
 * reach one item of a container, and the request lookups at the end wrap FindObjID. An index of -1
 * means the object itself, not an item in it. The item found is left in the container's own item
 * field, which a later lookup may replace.
 */
#include "server/session/findopen.h"

#include <cstring>

#include "base/text/zqstring.h"
#include "extensions/trans/dbhitlist.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/io/openobj.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/userobj/userobj.h"

namespace {

// Access mode of the store open of a destination.
constexpr int32_t kDestinationAccess = 3;

// The range test comes first because the type indexes ObjProps; a type outside the table counts as
// no container.
bool IsContainerType(int32_t type) {
  return type >= 0 && type < kObjTypeCount && (ObjProps[type] & kPropContainer) != 0;
}

// A hit of a hit list: the hit as the list's current item, with the rights its extension gave.
// A list of unique ids reopens the hit through its extension instead (1068: a new listing
// replaced the open).
int FindHit(tOCB* list, int32_t index, tOLink* link, tOCB** container, uint32_t* access) {
  const tDBHitList* hits = DBHitListOf(list);
  if (hits == nullptr || hits->entryKind == 0) return kLookupAccessDenied;
  // Kind 3 ends in an error even when the open succeeds, so link and container stay unset.
  if (hits->entryKind == 3) {
    const int error = DBOpenUID(list, index);
    return error != 0 ? error : kDBErrNewListing;
  }
  int error = DBGetObjRights(list, index, access);
  if (error == 0) error = DBGetHitItem(list, index, &list->item);
  if (error != 0) return error;
  MakeOLink(list->item.Link(), list->item.ObjType(), link);
  *container = list;
  return 0;
}

// Types that take an item index as a press on one of their buttons.
bool IsFormLike(int32_t type) {
  switch (type) {
    case kObjACL: case kObjForm: case kObjFormDoc: case kObjMemForm: case kObjPermS:
    case kObjTempS:
      return true;
    default:
      return false;
  }
}

bool SameObject(const _OFR* record, const tOLink& link) {
  return record->link.link.dirID == link.link.dirID &&
         record->link.link.volume == link.link.volume && record->link.type == link.type &&
         pstreq(record->link.link.name, link.link.name) != 0;
}

}  // namespace

// The open list is searched first, so it wins if both lists hold the ID. On a miss where is left
// at kFoundInQueue.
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

// Searches in the reverse order of FindOpen, by stored object instead of client ID. Entries with
// no ofr are skipped, having no link to compare.
tOCB* FindOpenFID(tOLink link, int32_t* where) {
  int32_t unused = 0;
  if (where == nullptr) where = &unused;
  *where = kFoundInQueue;
  if (sgd == nullptr) {
    *where = kFoundInOpenList;
    return nullptr;
  }
  for (tOCB* ocb = sgd->ocbQueue; ocb != nullptr; ocb = ocb->next) {
    if (ocb->ofr != nullptr && SameObject(ocb->ofr, link)) return ocb;
  }
  *where = kFoundInOpenList;
  for (tOCB* ocb = sgd->openList; ocb != nullptr; ocb = ocb->next) {
    if (ocb->ofr != nullptr && SameObject(ocb->ofr, link)) return ocb;
  }
  return nullptr;
}

int FindObjID(int32_t clientID, int32_t* index, tOLink* link, tOCB** container, uint32_t* access) {
  // ID 0 is the desktop: it has no container, and index and access are left as they came.
  if (clientID == 0) {
    if (sgd == nullptr) return kLookupInvalidObjID;
    tOLink desktop{};
    if (MakeDeskTopLink(&desktop) != 0) return kLookupInvalidObjID;
    *link = desktop;
    *container = nullptr;
    return 0;
  }
  tOCB* object = FindOpen(clientID, nullptr);
  if (object == nullptr) return kLookupInvalidObjID;
  tOCB* parent = object;
  // A container with a real index is itself the parent; otherwise the object's place in its own
  // parent is used. For an object at item 3 of its parent, an index of -1 becomes 3 and the
  // parent's item 3 is read.
  if (!(IsContainerType(object->objType) && *index != -1)) {
    const int32_t type = object->objType;
    if (type == kObjDirList || type == kObjInvite) {
      *container = object;
      return kLookupUnknownType;
    }
    if (IsFormLike(type) && *index != -1) {
      *container = object;
      return kLookupUnknownType;
    }
    if (object->parent == nullptr || object->itemIndex < 0) return kLookupInvalidObjID;
    *index = object->itemIndex;
    parent = object->parent;
  }
  *access = parent->access;
  if (parent->objType == kObjSearch) return FindHit(parent, *index, link, container, access);
  if (parent->ofr == nullptr) return kLookupInvalidObjID;
  const int error = ReadNextItem(parent, *index);
  if (error != 0) return error;
  MakeOLink(parent->item.Link(), parent->item.ObjType(), link);
  *container = parent;
  // Link and container are already filled in, so the caller can tell which item was meant despite
  // the error.
  if ((parent->item.Flags() & 0x11) != 0) return kLookupNotFound;
  return 0;
}

// FindObjID later uses this index to get from the child back to its item in the parent.
void LinkParent(tOCB* parent, tOCB* child, int32_t index) {
  LinkOCB(child, parent);
  child->itemIndex = index;
}

int FindQVDirTarget(int32_t clientID, int32_t* index, tOCB** target, tOLink* link,
                    uint32_t* access, int32_t* openedHere) {
  *openedHere = 0;
  tOCB* destination = nullptr;
  if (*index == -1) {
    destination = FindOpen(clientID, nullptr);
    if (destination == nullptr) return kLookupInvalidObjID;
    if (destination->ofr != nullptr) *link = destination->ofr->link;
  } else {
    tOCB* container = nullptr;
    int error = FindObjID(clientID, index, link, &container, access);
    if (error != 0) return error;
    error = ObjOpen(link, &destination, kDestinationAccess, 0, 0);
    if (error != 0) return error;
    if (container != nullptr) destination->subtype = GetSubType(container->item);
    *openedHere = 1;
    (void)SetAccess(container, destination, 0);
  }
  *target = destination;
  // The target is set before this test, so on kLookupUnknownType the caller still receives the
  // object, and openedHere tells whether this call opened it.
  if (!IsContainerType(destination->objType)) return kLookupUnknownType;
  return 0;
}

int FindRequestTarget(const uint8_t* requestBytes, tRequestTarget* target) {
  std::memcpy(target->request.bytes, requestBytes, kQVPRecordSize);
  target->objID = target->request.S16(0);
  target->index = target->request.S16(2);
  const int error = FindObjID(target->objID, &target->index, &target->link, &target->container,
                              &target->access);
  // The desktop resolves without a container, so it is refused here: success means that container
  // is set.
  if (error == 0 && target->container == nullptr) return kLookupInvalidObjID;
  return error;
}
