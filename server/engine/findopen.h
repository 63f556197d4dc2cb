// Finding the current session's open objects by the number the client knows them by.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

struct tOCB;

// Where FindOpen found the object.
constexpr int32_t kFoundInOpenList = 0;
constexpr int32_t kFoundInQueue = 1;

// The current session's open object with that client object id: the open list is searched
// first (*where 0), then the retrieval queue (*where 1). Null when there is none or no
// session; *where then reads 1. where may be null.
tOCB* FindOpen(int32_t clientID, int32_t* where);
