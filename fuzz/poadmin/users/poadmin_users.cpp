// Untrusted field records as the user information form a client sends back: read into a
// directory entry and a profile, then the aliases and names cleaned and the entry's extension
// area rebuilt as a change of the form does, and the kind change looked up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "poadmin/users/users.h"
#include "postoffice/dir/odmaint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  tClientRec entry;
  tUserProfile profile{};
  if (ExtractUIFBuffer(data, int32_t(size), &entry, &profile) != 0) return 0;
  if (entry.formsLength < 0 || entry.formsLength > kMaxFormsData) __builtin_trap();
  for (const uint8_t* text : {entry.userID, entry.firstName, entry.lastName})
    if (text[0] > 31) __builtin_trap();
  if (entry.initials[0] > 3 || entry.extension[0] > kMaxAliases) __builtin_trap();
  uint8_t aliases[kMaxAliases + 1];
  std::memcpy(aliases, entry.extension, size_t(entry.extension[0]) + 1);
  CleanupAlias(aliases, true);
  std::memset(entry.extension, 0, sizeof entry.extension);
  const uint8_t prefix[14] = {1};
  SetExtCRInfo(&entry, prefix, aliases);
  CleanupCR(&entry);
  int32_t flags = 0;
  (void)KindChangeFlags(1, CRKind(entry), &flags);
  return 0;
}
