// Memory forms: form objects (type 20, MemForm) that live only in memory, on the in-memory
// volume, built by the server and sent to a client as if they were documents. Each has an empty
// data buffer to hold its field records and is held by its opener as the single writer.
//
// Threads: the task thread only, in the session's own task.
#pragma once

#include <cstdint>

#include "store/record/objtypes.h"

struct tOCB;

// The name every memory form carries.
inline constexpr char kMemFormName[] = "MemoryForm";

// The link of a new memory form: the in-memory volume, the next memory id (MemUID, which then
// grows by one), the name "MemoryForm", type 20.
void MakeMemFormLink(tOLink* link);

// Opens a new memory form with the form number and the post office's character set, takes its
// single-writer slot and opens its empty data buffer (4096 bytes of room, billed to the
// session). 0 with *ocb the new open form (not linked into any session list), or the open or
// buffer error with *ocb null.
[[nodiscard]] int CreateMemoryForm(int16_t formNumber, tOCB** ocb);
