/*
 * Edits and checks path text in the caller's own buffers, without allocating. The name checks
 * build on each other: a list is cut at its backslashes and each piece must pass the single-name
 * test, and the join runs that test on the incoming name before it changes path. The join and the
 * folder half of the split finish with the same correction, so a drive root keeps its backslash.
 * Only the split may ask the platform, for the short form of a path whose leaf is too long.
 */
#include "zqfile/file/zqpath.h"

#include <cstring>

#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "base/text/zqstring.h"

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool HasDrive(const char* text) { return IsLetter(text[0]) && text[1] == ':'; }

// True when the first n bytes of name equal word ignoring ASCII case.
bool EqualsIgnoringCase(const char* name, size_t n, const char* word) {
  // Only name is raised to capitals, so word must already be given in capitals.
  if (std::strlen(word) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Upper(name[i]) != word[i]) return false;
  }
  return true;
}

// Device names stay devices with any extension and with trailing blanks before it.
bool IsDeviceName(const char* name, size_t length) {
  // The stem decides: "nul .txt" has its first dot at 4, loses the blank and compares as the three
  // letters of NUL.
  size_t base = 0;
  while (base < length && name[base] != '.') ++base;
  while (base > 0 && name[base - 1] == ' ') --base;
  // Every name is asked at every open: names of no device's length are told at once.
  if (base != 3 && base != 4 && base != 6 && base != 7) return false;
  static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (EqualsIgnoringCase(name, base, device)) return true;
  }
  if (base == 4 && name[3] >= '1' && name[3] <= '9' &&
      (EqualsIgnoringCase(name, 3, "COM") || EqualsIgnoringCase(name, 3, "LPT"))) {
    return true;
  }
  return false;
}

}  // namespace

int ValidChar(int character) {
  switch (character) {
    case ':':
    case '/':
    case '\\':
    case '<':
    case '>':
    case '|':
    case '"':
    case '*':
    case '?':
      return 0;
    default:
      return 1;
  }
}

bool ZQIsValidName(const char* name, size_t length, bool allowWildcards) {
  if (name == nullptr || length == 0 || length > 255) return false;
  bool wildcard = false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 32) return false;
    if (c == '*' || c == '?') {
      if (!allowWildcards) return false;
      wildcard = true;
      continue;
    }
    if (!ValidChar(c)) return false;
  }
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  // A trailing dot is meaningful in a pattern ("*." matches names without an extension).
  if ((name[length - 1] == '.' || name[length - 1] == ' ') && !wildcard) return false;
  if (length >= 2 && name[0] == '.' && name[1] == '_') return false;
  if (IsDeviceName(name, length)) return false;
  return true;
}

bool ZQIsValidNameList(const char* text, bool allowDrive) {
  if (text == nullptr) return false;
  if (allowDrive && HasDrive(text)) text += 2;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == '\\' || *p == '\0') {
      // An empty piece (p equal to start) is passed over, so a trailing or doubled backslash is
      // accepted, while a piece such as ".." fails the whole list.
      if (p > start && !ZQIsValidName(start, size_t(p - start), true)) return false;
      if (*p == '\0') return true;
      start = p + 1;
    }
  }
}

char* ZQPathCat(char* path, const char* name) {
  if (path == nullptr || name == nullptr) return path;
  if (path[0] == '\0') {
    if (!ZQIsValidNameList(name, true)) return nullptr;
    if (std::strlen(name) > size_t(kZQPathCatMax)) return nullptr;
    std::strcpy(path, name);
    ZQCorrectPath(path);
    return path;
  }
  const char* tail = name[0] == '\\' ? name + 1 : name;
  if (!ZQIsValidNameList(tail, false)) return nullptr;
  // A bare drive is its root: C: and a join to C:\a.
  ZQCorrectRoot(path);
  size_t length = std::strlen(path);
  if (path[length - 1] != '\\' && path[length - 1] != ':') {
    // At length 254 the backslash lands at 254 and the terminator at 255, the last byte of the
    // buffer.
    if (length >= size_t(kZQPathMax)) return nullptr;
    path[length++] = '\\';
    path[length] = '\0';
  }
  // A path of 250 characters has grown to 251 here, so a tail of 3 fits and one of 4 is refused.
  if (length + std::strlen(tail) > size_t(kZQPathCatMax)) return nullptr;
  std::strcpy(path + length, tail);
  ZQCorrectPath(path);
  return path;
}

void ZQCorrectRoot(char* path) {
  if (path == nullptr) return;
  if (path[0] != '\0' && path[1] == ':' && path[2] == '\0') {
    path[2] = '\\';
    path[3] = '\0';
  }
}

void ZQCorrectPath(char* path) {
  if (path == nullptr) return;
  const size_t length = std::strlen(path);
  if (length > 4 && path[length - 1] == '\\') path[length - 1] = '\0';
  ZQCorrectRoot(path);
}

void ZQTruncateToPath(char* path) {
  if (path == nullptr || path[0] == '\0') return;
  char* last = nullptr;
  // Starting at the second character keeps a leading backslash from counting as a cut. C:\a
  // becomes C: without a backslash, and a further call leaves C: alone.
  for (char* p = path + 1; *p != '\0'; ++p) {
    if (*p == '\\' || *p == ':') last = p;
  }
  if (last == nullptr) {
    path[0] = '\0';
  } else if (*last == '\\') {
    *last = '\0';
  } else {
    last[1] = '\0';
  }
}

void ZQTruncateToRoot(char* path) {
  if (path == nullptr || !HasDrive(path)) return;
  path[2] = '\\';
  path[3] = '\0';
}

int ZQNameUpper(int character) {
  const int c = character & 0xFF;
  // In this code page these capitals lie 0x20 below, so 0xE9 becomes 0xC9; 0xF7 less 0x20 would be
  // the multiplication sign.
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  switch (c) {
    case 0x9A:  // s caron
    case 0x9C:  // oe
    case 0x9E:  // z caron
      return c - 0x10;
    case 0xFF:  // y diaeresis
      return 0x9F;
    default:
      return c;
  }
}

bool ZQNamesEqualIgnoringCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (;; ++a, ++b) {
    const int x = ZQNameUpper(static_cast<unsigned char>(*a));
    if (x != ZQNameUpper(static_cast<unsigned char>(*b))) return false;
    // Both names have ended here, since 0 is the only byte whose upper case is 0.
    if (*a == '\0') return true;
  }
}

const char* MBstrrchr(const char* text, int character) {
  if (text == nullptr) return nullptr;
  // File names are single bytes here (see the header); every byte is a character boundary.
  const char* found = nullptr;
  // Unlike strrchr, a search for 0 answers null, because the loop stops before the terminator is
  // compared.
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) == static_cast<unsigned char>(character)) found = p;
  }
  return found;
}

char* MBstrrchr(char* text, int character) {
  return const_cast<char*>(MBstrrchr(static_cast<const char*>(text), character));
}

namespace {

// One pass of the split over copy: folder and leaf source.
void SplitOnce(const char* copy, char* folder, const char** leafSource) {
  const char* colon = std::strchr(copy, ':');
  const char* from = colon != nullptr ? colon + 1 : copy;
  const char* slash = MBstrrchr(from, '\\');
  if (slash == nullptr) {
    if (folder != nullptr) folder[0] = '\0';
    *leafSource = copy;
    return;
  }
  if (folder != nullptr) {
    // For C:\x this copies the two characters C: and ZQCorrectPath restores the backslash; for
    // C:\a\b it copies C:\a.
    size_t n = size_t(slash - copy);
    if (n > size_t(kZQPathMax)) n = size_t(kZQPathMax);
    std::memcpy(folder, copy, n);
    folder[n] = '\0';
    ZQCorrectPath(folder);
  }
  *leafSource = slash + 1;
}

}  // namespace

void ZQSplitPathEx(const char* path, char* folder, char* leaf, int32_t /*ignored*/) {
  char copy[512];
  // path is not read after this, so folder or leaf may share its buffer.
  cstrncpy(copy, path != nullptr ? path : "", int(sizeof copy) - 1);
  const char* leafSource = copy;
  SplitOnce(copy, folder, &leafSource);
  if (leaf == nullptr) return;
  if (std::strlen(leafSource) > size_t(kZQLeafMax)) {
    char shortForm[257];
    if (ZQNativeGetShortPath(copy, shortForm, int32_t(sizeof shortForm)) == 0) {
      std::strcpy(copy, shortForm);
      // leafSource pointed into the text just replaced, so the split must run again; it also
      // rewrites folder to match the short form.
      SplitOnce(copy, folder, &leafSource);
    }
  }
  cstrncpy(leaf, leafSource, kZQLeafMax);
}

void ZQSplitPath(const char* path, char* folder, char* leaf) {
  ZQSplitPathEx(path, folder, leaf, 0);
}

void ZQConformNative(char* name, int32_t pathFlag) {
  if (name == nullptr) return;
  const size_t limit = pathFlag ? size_t(kZQPathMax) : size_t(kZQLeafMax);
  size_t out = 0;
  // out never runs ahead of in, so the name can be rewritten over itself. The leaf "a<b>. " ends
  // as "ab", and a leaf of dots alone ends empty.
  for (size_t in = 0; name[in] != '\0' && in < limit; ++in) {
    const unsigned char c = static_cast<unsigned char>(name[in]);
    bool keep = c >= 32 && ValidChar(c);
    if (pathFlag && (c == ':' || c == '/' || c == '\\')) keep = true;
    if (keep) name[out++] = char(c);
  }
  if (!pathFlag) {
    while (out > 0 && (name[out - 1] == '.' || name[out - 1] == ' ')) --out;
  }
  name[out] = '\0';
}

int32_t ZQGetComponent(const char* path, int16_t n, char* out) {
  // Cleared before the checks, so an error answer leaves out empty.
  if (out != nullptr) out[0] = '\0';
  if (path == nullptr || out == nullptr || n < 0 || std::strlen(path) >= 256) return fsErrBadArgs;
  const char* p = path;
  if (HasDrive(path)) {
    if (n == 0) {
      std::memcpy(out, path, 2);
      out[2] = '\0';
      return fsNoErr;
    }
    p += 2;
  } else if (n == 0) {
    if (path[0] == '\\') std::strcpy(out, "\\");
    return fsNoErr;
  }
  if (*p == '\\') ++p;
  // With C:\a\b, n = 1 gives a, 2 gives b and 3 gives fsErrEOF. A doubled backslash yields an
  // empty component, because one separator is skipped at a time.
  for (int k = 1;; ++k) {
    if (*p == '\0') return fsErrEOF;
    const char* end = std::strchr(p, '\\');
    const size_t length = end != nullptr ? size_t(end - p) : std::strlen(p);
    if (k == n) {
      std::memcpy(out, p, length);
      out[length] = '\0';
      return fsNoErr;
    }
    p += length;
    if (*p == '\\') ++p;
  }
}
