// Untrusted field records as a user configuration form: the five mail accounts read and
// trimmed, and their synchronisation lines made under a few maximum lengths.
#include <cstddef>
#include <cstdint>
#include <string>

#include "poadmin/usercfg/usercfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  tMailAccounts accounts;
  MailAccountsFromBuffer(data, int32_t(size), &accounts);
  (void)HasMailAccounts(accounts);
  for (int32_t maximum : {0, 40, 255, 4096}) {
    std::string text;
    MailAcctToSyncStr(accounts, &text, maximum);
    if (int32_t(text.size()) >= maximum && !text.empty()) __builtin_trap();
  }
  return 0;
}
