// Name helpers of the POSIX layer: case folding of names, the listing order, wildcard matching,
// lexical normalisation and the short aliases of names that cannot be shown as they are.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqpath.h"

namespace zqposix {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

char NameUpper(char c) { return char(ZQNameUpper(static_cast<unsigned char>(c))); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (NameUpper(a[i]) != NameUpper(b[i])) return false;
  }
  return true;
}

bool ListingOrder(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(NameUpper(a[i]));
    const unsigned char y = static_cast<unsigned char>(NameUpper(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

namespace {

bool MatchFrom(std::string_view p, std::string_view n) {
  // Iterative matching with one backtrack point for the last "*": linear in practice.
  size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || NameUpper(p[pi]) == NameUpper(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (MatchFrom(pattern, name)) return true;
  // As on the original platform, a name without an extension also matches as "name.", so "*.*"
  // lists every name and "*." the names without an extension.
  if (name.find('.') == std::string_view::npos) {
    std::string dotted(name);
    dotted += '.';
    return MatchFrom(pattern, dotted);
  }
  return false;
}

std::string NormalisePosix(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::string();
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

namespace {

bool IsShortChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("$%'-_@~`!(){}^#&", c) != nullptr && c != '\0';
}

// Up to max short characters of text, upper-cased; "~" is left out so the alias keeps one.
std::string ShortChars(std::string_view text, size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() >= max) break;
    if (c != '~' && IsShortChar(static_cast<unsigned char>(c))) out += AsciiUpper(c);
  }
  return out;
}

struct Stem {
  std::string prefix;  // up to two characters of the name
  std::string hash;    // four hex digits
  std::string ext;     // up to three characters of the extension
};

Stem StemOf(const std::string& name) {
  // FNV-1a over the whole name, folded to 16 bits.
  uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", unsigned((h >> 16) ^ (h & 0xFFFF)));
  std::string_view view(name);
  const size_t dot = view.rfind('.');
  std::string_view base = view;
  std::string_view ext;
  if (dot != std::string_view::npos && dot > 0 && view.find_first_not_of('.') < dot) {
    base = view.substr(0, dot);
    ext = view.substr(dot + 1);
  }
  return Stem{ShortChars(base, 2), hex, ShortChars(ext, 3)};
}

std::string AliasFromStem(const Stem& stem, unsigned number) {
  const std::string tail = "~" + std::to_string(number);
  std::string prefix = stem.prefix;
  while (!prefix.empty() && prefix.size() + stem.hash.size() + tail.size() > 8) prefix.pop_back();
  std::string alias = prefix + stem.hash + tail;
  if (!stem.ext.empty()) alias += "." + stem.ext;
  return alias;
}

}  // namespace

bool IsOwnShortForm(std::string_view name) {
  if (!ZQIsValidName(name.data(), name.size(), false)) return false;
  const size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (char c : base) {
    if (!IsShortChar(static_cast<unsigned char>(c))) return false;
  }
  for (char c : ext) {
    if (!IsShortChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::vector<std::string> AssignAliases(const std::vector<std::string>& names) {
  std::vector<std::string> aliases(names.size());
  // Group the names that need an alias by stem; number each group in byte order.
  std::map<std::string, std::vector<size_t>> groups;
  std::vector<Stem> stems(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (IsOwnShortForm(names[i])) continue;
    stems[i] = StemOf(names[i]);
    groups[stems[i].prefix + stems[i].hash + "." + stems[i].ext].push_back(i);
  }
  for (auto& [key, members] : groups) {
    std::sort(members.begin(), members.end(),
              [&names](size_t a, size_t b) { return names[a] < names[b]; });
    unsigned number = 1;
    for (size_t index : members) aliases[index] = AliasFromStem(stems[index], number++);
  }
  return aliases;
}

bool LooksLikeAlias(std::string_view name) {
  const size_t tilde = name.find('~');
  return tilde != std::string_view::npos && tilde + 1 < name.size() && name[tilde + 1] >= '0' &&
         name[tilde + 1] <= '9';
}

}  // namespace zqposix
