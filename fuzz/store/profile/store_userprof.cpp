// Reads untrusted bytes as a user profile file "KRProf" in every transfer mode, the unread table
// with them, writes what was read back and reads it again: the table written must be whole
// records that the header counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "fuzz/storescratch.h"
#include "store/io/openobj.h"
#include "store/profile/userprof.h"

namespace {

void CheckTable(ZQHandle table) {
  if (table == 0) return;
  const uint32_t size = ZQGetHandleSize(table);
  const uint8_t* t = static_cast<const uint8_t*>(ZQLock(table, nullptr));
  if (size < kUnreadHeaderSize || ZQGetLE32(t) != size - kUnreadHeaderSize) std::abort();
  uint32_t at = kUnreadHeaderSize, count = 0;
  while (at < size) {
    const uint32_t length = ZQGetLE32(t + at);
    if (length < 72 || length > size - at || ZQGetLE32(t + at + 4) != kCITTTag) std::abort();
    at += length;
    ++count;
  }
  if (count != ZQGetLE32(t + 4)) std::abort();
  ZQUnLock(table, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* office = new storescratch::PostOffice;
  if (!office->ready || size > 1 << 16) return 0;
  fidscratch::Write(office->scratch.drive + "/ZUZU/KRProf", data, size);
  for (tUserProfIO mode : {0, 1, 2, 3, 7}) {
    tUserProfile profile{};
    (void)RWUserProf(1, kFidPostOffice, 1, &profile, nullptr, mode, nullptr);
  }
  tUPShared shared;
  if (RWUserProf(1, kFidPostOffice, 1, &shared.profile, &shared, kUPIOAll, nullptr) == 0) {
    CheckTable(shared.table);
    if (RWUserProf(1, kFidPostOffice, 0, &shared.profile, &shared, kUPIOAll, nullptr) == 0) {
      tUPShared again;
      if (RWUserProf(1, kFidPostOffice, 1, &again.profile, &again, kUPIOAll, nullptr) != 0) std::abort();
      CheckTable(again.table);
      ZQDispose(&again.table);
    }
  }
  ZQDispose(&shared.table);
  return 0;
}
