// Untrusted bytes as the user administration's journal file holds them: read back, and a
// journal that reads is written again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "poadmin/users/users.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 10) return 0;
  tUserJournal journal;
  if (!ParseUserJournal(data, int32_t(size), &journal)) return 0;
  if (journal.userID[0] > 31 || (journal.op != 1 && journal.op != 2)) __builtin_trap();
  uint8_t again[kUserJournalSize];
  PackUserJournal(journal, again);
  tUserJournal back;
  if (!ParseUserJournal(again, kUserJournalSize, &back)) __builtin_trap();
  if (back.cid != journal.cid || back.home != journal.home ||
      std::memcmp(back.userID, journal.userID, size_t(journal.userID[0]) + 1) != 0) {
    __builtin_trap();
  }
  return 0;
}
