#include "base/resource/zqresstring.h"

#include <cstdarg>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"

namespace {

// Loads the list item as a NUL-terminated format and formats it into out (4096 bytes).
int FormatInto(char* out, int list, int item, va_list args) {
  Str255 format;
  if (ZQGetIndString(format, static_cast<int16_t>(list), static_cast<int16_t>(item), 255) == 0) {
    out[0] = '\0';
    return 0;
  }
  char text[256];
  PtoCstrcpy(text, format);
  ZQvsprintf(out, text, args);
  return 1;
}

}  // namespace

int ZQFormatResString(char* out, int list, int item, ...) {
  if (out == nullptr) return 0;
  va_list args;
  va_start(args, item);
  const int found = FormatInto(out, list, item, args);
  va_end(args);
  return found;
}

int ZQFormatResString(StringPtr out, int list, int item, ...) {
  if (out == nullptr) return 0;
  char text[kZQPrintfMaxOutput + 1];
  va_list args;
  va_start(args, item);
  const int found = FormatInto(text, list, item, args);
  va_end(args);
  CtoPstrcpy(out, text);
  return found;
}
