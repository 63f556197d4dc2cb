// Appending an item record to a container, with its message number, UID and identity.
//
// Threads: the task thread. Everything from counting the container's items to writing its
// header happens under the container's append lock, so two tasks never take one index, one
// message number or one header write between them.
#pragma once

#include <cstdint>

#include "store/record/container.h"

struct tOCB;

inline constexpr int kContainerFull = 1037;  // 32000 items, or no free message number
inline constexpr int32_t kMaxContainerItems = 32000;

// Appends the item to the container (see the source for the steps): 0 and *number the new
// item's index; 1021 (append lock), 1037 (full), 1014 (not a container), or the error of a
// write or of a new UID (the container as it was).
[[nodiscard]] int AddItem(tOCB* container, int32_t* number, tItemRec* item, int32_t giveUID);
