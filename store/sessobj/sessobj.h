// Objects a session prepares or cleans up: the archive form that stands for an item fetched as an
// archive (with its transfer-time estimate and the item as its attachment), the removal of a
// document's item soft data when it is sent, and the close of everything a session holds when it
// ends.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tSessionRec;

// What these take from the transport. Default: the link's rate is unknown.
struct tSessObjServices {
  // The session link's transfer rate in bytes per second (0 unknown).
  int32_t (*linkRate)() = nullptr;
};
void SetSessObjServices(const tSessObjServices& services);
const tSessObjServices& SessObjServices();

// The estimated transfer time in seconds of an item of that many kilobytes over a link of that
// rate: -1 when the rate is unknown, 0 below a minute, else the estimate plus a minute.
int16_t ArchiveEstimate(int64_t sizeKB, int32_t rate);

// Makes the archive form (form 116) of the item: field 1007 the estimate, and the item as its
// attachment (a file, no soft data; for a search hit, type 19, the size and icon of the disk
// file). The link becomes the form's and the form's OCB is returned. 0 or an error (the form
// closed).
int CreateArchiveForm(tOLink* link, const tItemRec& item, tOCB** form, uint16_t objType);

// Removes the document's item soft data (opening the document when no OCB is given). 0, or the
// open, load or write error.
int DeleteIntServData(const tOLink& link, tOCB* ocb);

// Closes every object of the session's open list, then of its retrieval queue.
void CloseAllObjects(tSessionRec* session);
