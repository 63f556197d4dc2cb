// The history of lines: a list from the newest to the oldest, at most 21 items from the heap.
#include <cstring>

#include "admin/cli/cli.h"
#include "admin/cli/cliterm.h"

namespace {

// Keeps the lines typed so far as a doubly linked list without duplicates, newest first.
// AddToHistory cuts a line to its kept length and looks for it with HistSearch; a known line is
// moved to the front, a new one gets a fresh item or, at the limit, the oldest one. Unlink and
// LinkNewest do all relinking and keep both end pointers of the control block right, also for a
// list of one item.
void Unlink(tCliCB* cb, tHistItem* item) {
  if (item->newer != nullptr) item->newer->older = item->older;
  if (item->older != nullptr) item->older->newer = item->newer;
  if (cb->histNewest == item) cb->histNewest = item->older;
  if (cb->histOldest == item) cb->histOldest = item->newer;
  item->newer = item->older = nullptr;
}

// REQUIRES: item is in no list, so an item already kept goes through Unlink first.
void LinkNewest(tCliCB* cb, tHistItem* item) {
  item->older = cb->histNewest;
  item->newer = nullptr;
  if (cb->histNewest != nullptr) cb->histNewest->newer = item;
  cb->histNewest = item;
  if (cb->histOldest == nullptr) cb->histOldest = item;
}

// The line as the history keeps it: at most 79 characters.
void Kept(const char* line, char* out) {
  size_t n = strlen(line);
  if (n > size_t(kCliHistoryText)) n = size_t(kCliHistoryText);
  memcpy(out, line, n);
  out[n] = '\0';
}

}  // namespace

int32_t InitHistory(tCliCB* cb) {
  cb->histCount = 0;
  cb->histLimit = kCliHistoryLimit;
  cb->histOldest = nullptr;
  cb->histNewest = nullptr;
  return 0;
}

// Compares whole texts with regard to case. A line over 79 characters is found only if the caller
// has cut it first.
tHistItem* HistSearch(tCliCB* cb, const char* line) {
  for (tHistItem* item = cb->histNewest; item != nullptr; item = item->older) {
    if (strcmp(item->text, line) == 0) return item;
  }
  return nullptr;
}

int32_t AddToHistory(tCliCB* cb, const char* line) {
  if (line == nullptr || line[0] == '\0') return 0;
  char kept[kCliHistoryText + 1];
  Kept(line, kept);
  // Two lines that agree in their first 79 characters count as the same one.
  tHistItem* item = HistSearch(cb, kept);
  if (item != nullptr) {
    Unlink(cb, item);
    LinkNewest(cb, item);
    return 0;
  }
  // The text is allocated before the list is touched, so running out of memory leaves the history
  // as it was.
  char* text = static_cast<char*>(cliMalloc(cb->heap, uint32_t(strlen(kept) + 1)));
  if (text == nullptr) return -1;
  strcpy(text, kept);
  if (cb->histCount < cb->histLimit) {
    item = static_cast<tHistItem*>(cliMalloc(cb->heap, sizeof(tHistItem)));
    if (item == nullptr) {
      cliFree(cb->heap, text);
      return -1;
    }
    *item = tHistItem{};
    ++cb->histCount;
  } else {
    // At the limit the oldest item is reused with the new text, and histCount stays the same.
    item = cb->histOldest;
    Unlink(cb, item);
    cliFree(cb->heap, item->text);
  }
  item->text = text;
  LinkNewest(cb, item);
  return 0;
}
