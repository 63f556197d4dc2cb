// Choosing the page of an index that a key belongs to: the last page whose low key the key does
// not sort before. The low keys of an index's pages ascend (every layout makes them so and pages
// never split), so the choice is a binary search.
#pragma once

#include <cstdint>

#include "postoffice/dir/odstore.h"

// The last page whose low key key does not sort before (KeyCmp below 0: before, or a proper
// prefix of it) for a name, first-name, user-ID or alias key; -1 when key sorts before the first.
int32_t ODChoosePage(const tOrgDir* dir, const ODPageIndex* table, const uint8_t* key,
                     int32_t keyKind);
