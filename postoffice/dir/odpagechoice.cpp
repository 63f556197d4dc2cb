#include "postoffice/dir/odpagechoice.h"

#include "postoffice/dir/odsearch.h"

int32_t ODChoosePage(const tOrgDir* dir, const ODPageIndex* table, const uint8_t* key,
                     int32_t keyKind) {
  // Invariant: pages below low sort at or before key; pages from high on sort after it.
  int32_t low = 0, high = table->count;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (KeyCmp(dir, key, table->pages[size_t(middle)].lowKey, keyKind) < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low - 1;
}
