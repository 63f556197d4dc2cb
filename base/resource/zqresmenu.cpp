/*
 * Cuts a menu command's label out of a packed string-list item, and builds the bracketed shortcut
 * text shown after it. ZQGetModifierString finds the command's accelerator and hands its parts to
 * ZQFormatModifierString, which adds piece after piece through AppendCut; ZQGetMenuString works on
 * its own. All three empty out first, so a 0 answer leaves an empty string.
 */
#include "base/resource/zqresmenu.h"

#include <cstring>

#include "base/resource/zqresaccel.h"
#include "base/text/zqresource.h"

namespace {

constexpr int16_t kMenuListBase = 800;
constexpr int16_t kModifierList = 999;

// Appends n bytes to the length-prefixed out, keeping it within limit characters.
void AppendCut(StringPtr out, const unsigned char* bytes, size_t n, int limit) {
  // The length byte doubles as the write position, so limit must be 255 or less or the byte would
  // wrap to 0.
  for (size_t i = 0; i < n && out[0] < limit; ++i) out[++out[0]] = bytes[i];
}

}  // namespace

int ZQGetMenuString(StringPtr out, int16_t maxLen, int32_t command, int16_t field,
                    int keepAmpersands, int platform) {
  out[0] = 0;
  const unsigned char letter = platform == 0 ? 'w' : static_cast<unsigned char>(platform);
  Str255 text;
  // A list holds 16 commands: command 16 is list 800 item 16, command 17 is list 801 item 1.
  if (!ZQGetIndString(text, int16_t(kMenuListBase + (command - 1) / 16),
                      int16_t((command - 1) % 16 + 1), 255))
    return 0;
  const int end = text[0] < maxLen ? text[0] : (maxLen < 0 ? 0 : maxLen);
  const unsigned char* s = text + 1;
  int pos = 0;
  for (int skip = 0; skip < field; ++skip) {
    while (pos < end && s[pos] != ';') ++pos;
    if (pos >= end) return 0;
    ++pos;
  }
  // An empty last field fails here, while an empty one before a ";" answers 1: in "a;;" field 1
  // succeeds and field 2 does not.
  if (pos >= end) return 0;

  int from = pos;
  if (s[pos] == '$') {
    // Sections: "$", a platform letter, then the text up to the next "$" (or the field's end).
    from = -1;
    while (pos < end && s[pos] == '$') {
      if (pos + 1 < end && s[pos + 1] == letter) {
        from = pos + 2;
        break;
      }
      // Moves off the current "$", or the search for the next one would stop where it stands.
      ++pos;
      while (pos < end && s[pos] != '$' && s[pos] != ';') ++pos;
    }
    if (from < 0) return 0;
  }
  for (int i = from; i < end && s[i] != ';' && s[i] != '$'; ++i)
    if (keepAmpersands || s[i] != '&') out[++out[0]] = s[i];
  return 1;
}

int ZQFormatModifierString(StringPtr out, int16_t maxLen, uint8_t flags, uint8_t key,
                           const char* label) {
  out[0] = 0;
  if (maxLen <= 4) return 0;
  const int limit = maxLen > 255 ? 255 : maxLen;
  AppendCut(out, reinterpret_cast<const unsigned char*>(" ("), 2, limit);
  static constexpr struct {
    uint8_t flag;
    int16_t item;
  } kModifiers[] = {{8, 1}, {0x10, 2}, {4, 3}};  // Ctrl, Alt, Shift: the order shown
  for (const auto& m : kModifiers) {
    if ((flags & m.flag) == 0) continue;
    Str255 name;
    if (ZQGetIndString(name, kModifierList, m.item, 40)) AppendCut(out, name + 1, name[0], limit);
  }
  if (label != nullptr) {
    size_t n = std::strlen(label);
    AppendCut(out, reinterpret_cast<const unsigned char*>(label), n > 39 ? 39 : n, limit);
  } else if (out[0] < limit) {
    unsigned char c = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
    out[++out[0]] = c;
  }
  if (out[0] < limit) out[++out[0]] = ')';
  return out[0];
}

int ZQGetModifierString(StringPtr out, int32_t command, int16_t maxLen) {
  out[0] = 0;
  tZQResAccel accel{};
  if (maxLen <= 4 || !ZQResFindAccel(command, &accel)) return 0;
  return ZQFormatModifierString(out, maxLen, accel.flags, accel.key, accel.label);
}
