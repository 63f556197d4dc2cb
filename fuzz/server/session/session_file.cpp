// A serial line's session file ("Ports/*.SES"): any text (at most the 10000 bytes the loader
// reads) read by keyword into the line's record, and its SCRIPT checked as a name inside
// "Modems". The strings stay within their 39 characters and every name with a separator, "." or
// ".." is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/session/sessionfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 10000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const tPortCfgInfo config = ParseSessionFile(text.c_str());
  if (std::strlen(config.port) > 39 || std::strlen(config.script) > 39) std::abort();
  if (IsPlainFileName(config.script) &&
      (std::strpbrk(config.script, "/\\:") != nullptr || std::strcmp(config.script, "..") == 0)) {
    std::abort();
  }
  return 0;
}
