// The expiry an item of a container shows in the fixed information record: the item's own word,
// or for the word 1 ("computed") the moment the container's period chain gives it.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

struct tOCB;
struct tItemRec;

// The item's expiry word, the computed moment in place of 1 (0: never).
uint32_t ItemExpiryShown(tOCB* container, const tItemRec& item);
