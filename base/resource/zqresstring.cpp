#include "base/resource/zqresstring.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "base/format/zqprintf.h"
#include "base/text/cresfile.h"
#include "base/text/zqcharset.h"
#include "base/text/zqreschain.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"

namespace {

// Items of up to this many characters are used as formats.
constexpr int32_t kMaxFormatItem = 512;

// Loads the list item of one slot as a NUL-terminated format (at most kMaxFormatItem characters)
// into text; false when the slot lacks it. The program's own string table holds item i of list N
// as string 16 x N + i - 1 and gives it whole; a resource-fork list keeps at most 255 characters
// an item.
bool LoadFromSlot(CResFile* slot, char* text, int list, int item, uint16_t charset) {
  if (slot == gpAppResFile)
    return slot->GetSingleString(text, 16 * list + item - 1, kMaxFormatItem + 2, charset) != 0;
  Str255 item255;
  if (!slot->GetIndString(item255, int16_t(list), int16_t(item), 255, charset)) return false;
  PtoCstrcpy(text, item255);
  return true;
}

// Loads the list item as a NUL-terminated format into text; false when no slot has it. The slots
// are asked in the chain's order. Every slot before the program's own comes from a file outside
// the program (a language file, preferences, resource files), and the arguments the caller
// passes are the ones the program's own item takes: an outside item is used only when the
// arguments it reads are those or the first of those; otherwise the program's own item stands
// (and with none of its own, an outside item may read no argument at all).
bool LoadFormat(char* text, int list, int item) {
  const uint16_t charset = GetSystemCharset();
  CResFile* const outside[] = {gpResMem, gpResFile, gpPrefsFile, gpLangFile};
  for (CResFile* slot : outside) {
    if (slot == nullptr || slot == gpAppResFile) continue;
    if (!LoadFromSlot(slot, text, list, item, charset)) continue;
    char own[kMaxFormatItem + 2];
    const bool hasOwn = gpAppResFile != nullptr && LoadFromSlot(gpAppResFile, own, list, item, charset);
    const std::string wanted = ZQFormatArgumentKinds(hasOwn ? own : "");
    if (wanted.rfind(ZQFormatArgumentKinds(text), 0) == 0) return true;
    if (!hasOwn) return false;
    std::memcpy(text, own, std::strlen(own) + 1);
    return true;
  }
  return gpAppResFile != nullptr && LoadFromSlot(gpAppResFile, text, list, item, charset);
}

// Loads the list item as a NUL-terminated format and formats it into out (4096 bytes).
int FormatInto(char* out, int list, int item, va_list args) {
  char text[kMaxFormatItem + 2];
  if (!LoadFormat(text, list, item)) {
    out[0] = '\0';
    return 0;
  }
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
