// Finding what a request names: the current session's open objects by the number the client
// knows them by, the object open on a stored object, and the target of an object id and an item
// index (the container whose current item is the target, the target's link and the access word
// that applies to it).
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

#include "store/record/objtypes.h"

struct tOCB;

// Where FindOpen found the object.
constexpr int32_t kFoundInOpenList = 0;
constexpr int32_t kFoundInQueue = 1;

// Results of the lookups.
constexpr int kLookupInvalidObjID = 1005;
constexpr int kLookupUnknownType = 1014;
constexpr int kLookupAccessDenied = 1030;
constexpr int kLookupNewListing = 1068;
constexpr int kLookupNotFound = 1081;

// The current session's open object with that client object id: the open list is searched
// first (*where 0), then the retrieval queue (*where 1). Null when there is none or no
// session; *where then reads 1. where may be null.
tOCB* FindOpen(int32_t clientID, int32_t* where);
// The current session's object open on the stored object of the link (volume, folder, exact
// name and type): the retrieval queue first (*where 1), then the open list (*where 0). Objects
// without an open-file record are passed over. Null when none. where may be null.
tOCB* FindOpenFID(tOLink link, int32_t* where);
// Resolves a client object id and item index to the target's link, its container (null for the
// desktop, id 0) and the container's access word. *index is rewritten to the object's index in
// its parent when the object itself was named. 0, 1005, 1014 (a Directory or invitation object,
// or a form-like object with an item index: *container is that object), 1030 (a search result
// without a hit source), 1081 (the item is gone; link and container are filled), or the item
// reader's error.
int FindObjID(int32_t clientID, int32_t* index, tOLink* link, tOCB** container, uint32_t* access);
// The child holds a reference on the parent and records its index in it.
void LinkParent(tOCB* parent, tOCB* child, int32_t index);
// The destination container of a move, copy, link or upload: index -1 names the open object
// itself (nothing opened), any other index the item, which is opened (mode 3) and *openedHere
// set; the caller closes it. 0, 1005, 1014 (the destination is not a container; an object opened
// here stays open), or the lookup's or the open's error.
int FindQVDirTarget(int32_t clientID, int32_t* index, tOCB** target, tOLink* link,
                    uint32_t* access, int32_t* openedHere);
