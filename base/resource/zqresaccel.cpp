/*
 * Keeps menu shortcuts in a fixed array, filled in order and searched from the front, so the first
 * of several entries for a command wins.
 */
#include "base/resource/zqresaccel.h"

#include <cstring>

#include "base/mem/zqmem.h"

tAccelTable gAccelTable;

void tAccelTable::Clear() {
  for (int i = 0; i < count; ++i) {
    if (entries[i].label != nullptr) ZQDisposPtr(entries[i].label);
    entries[i] = {};
  }
  count = 0;
}

bool tAccelTable::Add(uint8_t flags, uint8_t key, int32_t command, const char* label) {
  if (count >= kMaxEntries) return false;
  char* copy = nullptr;
  if (label != nullptr) {
    const size_t n = strlen(label) + 1;
    copy = static_cast<char*>(ZQNewPtr(uint32_t(n)));
    if (copy == nullptr) return false;
    memcpy(copy, label, n);
  }
  // Reached only once the label copy exists, so a failed Add changes nothing. Command 0x10005 is
  // stored as 5.
  entries[count++] = {flags, key, uint16_t(command), copy};
  return true;
}

const tAccel* tAccelTable::GetAccelByCmd(int32_t command) const {
  for (int i = 0; i < count; ++i)
    if (entries[i].command == uint16_t(command)) return &entries[i];
  return nullptr;
}

void InitAccelTable() { gAccelTable.Clear(); }

// The label handed out still belongs to the table and is valid only until Clear.
bool ZQResFindAccel(int32_t command, tZQResAccel* accel) {
  const tAccel* a = gAccelTable.GetAccelByCmd(command);
  if (a == nullptr) return false;
  *accel = {a->flags, a->key, a->label};
  return true;
}
