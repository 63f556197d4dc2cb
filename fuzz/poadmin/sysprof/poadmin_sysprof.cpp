// Untrusted field records as a closed system profile form (kind 122): read into the system
// profile record and the auxiliary values, packed again and read back the same; damaged input
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "poadmin/sysprof/sysprof.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  tSysProfile profile;
  std::memset(&profile, 0, sizeof profile);
  tSysAux aux;
  const tSysProfile before = profile;
  const int error = ReadSysProfForm(data, int32_t(size), &profile, &aux);
  if (error != 0) {
    if (std::memcmp(&before, &profile, sizeof profile) != 0) __builtin_trap();
    return 0;
  }
  if (profile.siteName[0] > 23 || profile.formText[0] > 199 || aux.version[0] > 9) __builtin_trap();
  const std::vector<uint8_t> packed = PackSysProfForm(profile, aux);
  tSysProfile again;
  std::memset(&again, 0, sizeof again);
  tSysAux againAux;
  if (ReadSysProfForm(packed.data(), int32_t(packed.size()), &again, &againAux) != 0) __builtin_trap();
  if (again.loginFlags != profile.loginFlags || again.serverPriority != profile.serverPriority ||
      std::memcmp(again.siteName, profile.siteName, size_t(profile.siteName[0]) + 1) != 0 ||
      againAux.tuning.dropOut != aux.tuning.dropOut)
    __builtin_trap();
  return 0;
}
