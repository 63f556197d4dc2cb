#include "platform/codepage.h"

#include <algorithm>
#include <iterator>

namespace {

// Ascending. The Windows single-byte sets with Unicode or table translations (1250-1258), the
// Japanese Shift-JIS set (932), and the Macintosh sets with tables (Roman, Japanese, Hebrew,
// Greek, Cyrillic, Central European, Icelandic, Turkish).
constexpr uint32_t kInstalled[] = {932,   1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,
                                   1258,  10000, 10001, 10005, 10006, 10007, 10029, 10079, 10081};

}  // namespace

uint32_t PlatformAnsiCodePage() { return 1252; }

bool PlatformIsValidCodePage(uint32_t codePage) {
  return std::binary_search(std::begin(kInstalled), std::end(kInstalled), codePage);
}

bool PlatformEnumCodePages(bool (*visit)(uint32_t codePage, void* context), void* context) {
  if (visit == nullptr) return true;
  for (uint32_t cp : kInstalled)
    if (!visit(cp, context)) break;
  return true;
}
