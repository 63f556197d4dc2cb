/*
 * Maps file name extensions to creator and file type codes and back, using the text items of one
 * string list resource. Each lookup reads the list from item 1 until ZQGetIndString answers false,
 * skips items that do not parse, and takes the first match, so the order of the list decides
 * between duplicates. Nothing is cached between calls. The functions come in pairs, for
 * length-prefixed and for NUL-terminated names.
 */
#include "base/resource/zqresfiletype.h"

#include <cstring>

#include "base/text/zqresource.h"

namespace {

constexpr int16_t kExtensionList = 10;
constexpr ResType kDosCreator = ZQFourCC("mdos");

// One item of the map, taken apart.
struct ExtensionItem {
  const unsigned char* extension;
  int extensionLength;  // 1 to 4
  ResType creator;
  ResType fileType;
};

ResType CodeAt(const unsigned char* p) {
  return (ResType(p[0]) << 24) | (ResType(p[1]) << 16) | (ResType(p[2]) << 8) | ResType(p[3]);
}

// An item counts only in one of the forms: 10, 11, 12 or 13 characters with "=" at position
// 2, 3, 4 or 5 (counted from 1), i.e. an extension of 1-4 characters and two codes after it.
bool ParseItem(ConstStringPtr item, ExtensionItem* out) {
  // For "abc=WXYZTEXT" the length is 12, so the extension has 3 characters, "=" is at item[4], the
  // creator starts at item[5] and the file type at item[9]. The extension pointer leads into item,
  // whose buffer must outlive the result.
  int length = item[0];
  if (length < 10 || length > 13) return false;
  int extensionLength = length - 9;
  if (item[1 + extensionLength] != '=') return false;
  out->extension = item + 1;
  out->extensionLength = extensionLength;
  out->creator = CodeAt(item + 2 + extensionLength);
  out->fileType = CodeAt(item + 6 + extensionLength);
  return true;
}

unsigned char UpperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

bool EndsWithExtension(ConstStringPtr name, const ExtensionItem& item) {
  int n = name[0];
  // The name must have room for the dot too, so tail[-1] is never the length byte.
  if (n < item.extensionLength + 1) return false;
  const unsigned char* tail = name + 1 + n - item.extensionLength;
  if (tail[-1] != '.') return false;
  for (int i = 0; i < item.extensionLength; ++i) {
    unsigned char c = item.extension[i];
    // A listed "doc" matches "doc", "DOC" and "Doc", but a listed "DOC" matches only capitals.
    if (tail[i] != c && tail[i] != UpperAscii(c)) return false;
  }
  return true;
}

void AppendCut(StringPtr out, const unsigned char* bytes, int n, int limit) {
  for (int i = 0; i < n && out[0] < limit; ++i) out[++out[0]] = bytes[i];
}

void CToP(const char* text, StringPtr out) {
  size_t n = std::strlen(text);
  if (n > 255) n = 255;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text, n);
}

// The extension (1-4 characters) of the first item with that file type into *item; false when none.
bool FindByFileType(ResType fileType, Str255 text, ExtensionItem* item) {
  for (int16_t i = 1; ZQGetIndString(text, kExtensionList, i, 255); ++i) {
    if (ParseItem(text, item) && item->fileType == fileType) return true;
    // Stops before ++i would overflow int16_t.
    if (i == INT16_MAX) break;
  }
  return false;
}

}  // namespace

int ZQGetCreatorAndFileType(ConstStringPtr name, ResType* creator, ResType* fileType) {
  Str255 text;
  for (int16_t i = 1; ZQGetIndString(text, kExtensionList, i, 15); ++i) {
    ExtensionItem item;
    if (ParseItem(text, &item) && EndsWithExtension(name, item)) {
      *creator = item.creator;
      *fileType = item.fileType;
      return 1;
    }
    if (i == INT16_MAX) break;
  }
  *creator = kDosCreator;
  *fileType = 0;
  // A miss sets both outputs as well: the creator "mdos" and file type 0.
  return 0;
}

int ZQGetCreatorAndFileType(const char* name, ResType* creator, ResType* fileType) {
  Str255 pname;
  CToP(name, pname);
  return ZQGetCreatorAndFileType(static_cast<ConstStringPtr>(pname), creator, fileType);
}

// An unknown file type leaves name alone and answers 0. Otherwise the answer is 1 even when the
// suffix is cut: "ab" with maxLen 5 and extension "txt" becomes "ab.tx".
int ZQAppendFileSuffix(StringPtr name, int16_t maxLen, ResType fileType) {
  const int limit = maxLen < 0 ? 0 : (maxLen > 255 ? 255 : maxLen);
  Str255 text;
  ExtensionItem item;
  if (!FindByFileType(fileType, text, &item)) return 0;
  AppendCut(name, reinterpret_cast<const unsigned char*>("."), 1, limit);
  AppendCut(name, item.extension, item.extensionLength, limit);
  return 1;
}

int ZQAppendFileSuffix(char* name, int16_t maxLen, ResType fileType) {
  // limit counts characters without the terminator, so name needs room for limit + 1 bytes. A name
  // already at or over the limit keeps its text.
  const size_t limit = maxLen < 0 ? 0 : (maxLen > 255 ? 255 : size_t(maxLen));
  Str255 text;
  ExtensionItem item;
  if (!FindByFileType(fileType, text, &item)) return 0;
  size_t n = std::strlen(name);
  if (n < limit) name[n++] = '.';
  for (int i = 0; i < item.extensionLength && n < limit; ++i) name[n++] = char(item.extension[i]);
  name[n] = '\0';
  return 1;
}
