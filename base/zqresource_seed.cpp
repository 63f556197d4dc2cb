// The few strings the shell needs before the program's resource store exists.
#include <cstring>

#include "base/zqresource.h"

namespace {

// A table entry found by its list and item numbers; text points to a literal, so nothing has to be
// freed.
struct SeedString {
  int16_t list;
  int16_t item;
  const char* text;
};

constexpr SeedString kSeedStrings[] = {
    {161, 3, "QVSZEL.INI"},
    {161, 4, "QVSZEL.LOG"},
};

const char* Find(int16_t list, int16_t item) {
  for (const SeedString& s : kSeedStrings)
    if (s.list == list && s.item == item) return s.text;
  return nullptr;
}

}  // namespace

int ZQGetIndString(StringPtr dest, int16_t list, int16_t item, int16_t maxLen) {
  // Emptied first, so a failed lookup still leaves a valid string.
  dest[0] = 0;
  const char* text = Find(list, item);
  if (text == nullptr) return 0;
  size_t n = strlen(text);
  // A negative limit counts as 0, and 255 is the most the length byte can hold.
  size_t cap = maxLen < 0 ? 0 : (maxLen > 255 ? 255 : size_t(maxLen));
  if (n > cap) n = cap;
  memcpy(dest + 1, text, n);
  dest[0] = static_cast<unsigned char>(n);
  return 1;
}

void ZQGetIndString(StringPtr dest, int16_t list, int16_t item) {
  ZQGetIndString(dest, list, item, 255);
}

void ZQGetIndString(char* dest, int16_t list, int16_t item) {
  // At most 255 characters come back, so the terminator still fits into 256 bytes.
  unsigned char p[256];
  ZQGetIndString(p, list, item, 255);
  memcpy(dest, p + 1, p[0]);
  dest[p[0]] = '\0';
}
