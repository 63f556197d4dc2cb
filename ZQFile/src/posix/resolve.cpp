// Name resolution: a path of the program's form becomes the POSIX path it names.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ZQFile/src/posix/nativeinternal.h"
#include "ZQFile/src/zqnative.h"
#include "ZQFile/src/zqpath.h"

namespace zqposix {

namespace {

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

int32_t FindName(const std::string& folder, std::string_view name, std::string* diskName) {
  const std::string exact = Join(folder, name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) {
    *diskName = std::string(name);
    return 0;
  }
  if (errno != ENOENT) return errno;
  std::vector<std::string> names;
  const int32_t error = ReadNames(folder, &names);
  if (error != 0) return error;
  // Several names may differ from the wanted one only in case: the first in byte order wins, so
  // the answer does not depend on the order the folder happens to list them in.
  const std::string* best = nullptr;
  for (const std::string& candidate : names) {
    if (EqualsIgnoringCase(candidate, name) && (best == nullptr || candidate < *best)) {
      best = &candidate;
    }
  }
  if (best != nullptr) {
    *diskName = *best;
    return 0;
  }
  if (LooksLikeAlias(name)) {
    const std::vector<std::string> aliases = AssignAliases(names);
    for (size_t i = 0; i < names.size(); ++i) {
      if (!aliases[i].empty() && EqualsIgnoringCase(aliases[i], name)) {
        *diskName = names[i];
        return 0;
      }
    }
  }
  return ENOENT;
}

int32_t ResolvePath(const char* path, bool lastIsPattern, ResolvedPath* out) {
  *out = ResolvedPath();
  if (path == nullptr || path[0] == '\0') return ENOENT;
  const size_t length = std::strlen(path);
  if (length > size_t(kZQForkPathMax)) return ENAMETOOLONG;
  if (path[0] == '\\' && path[1] == '\\') return kNativeErrBadNetPath;

  // The starting directory: a drive's directory, C: for a path that starts at a root without a
  // drive, the working folder for a relative path.
  std::string base;
  const char* rest = path;
  if (IsLetter(path[0]) && path[1] == ':') {
    if (!DriveDirectory(AsciiUpper(path[0]) - 'A', &base)) return kNativeErrInvalidDrive;
    rest = path + 2;
  } else if (path[0] == '\\') {
    if (!DriveDirectory(2, &base)) return kNativeErrInvalidDrive;
  } else {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return errno;
    base = cwd;
  }

  // A stream suffix may end the last name; no other ":" is allowed.
  std::string_view text(rest);
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    std::string_view suffix = text.substr(colon);
    if (EqualsIgnoringCase(suffix, ":AFP_Resource")) {
      out->stream = Stream::kResource;
    } else if (EqualsIgnoringCase(suffix, ":AFP_AfpInfo")) {
      out->stream = Stream::kAfpInfo;
    } else {
      return kNativeErrInvalidName;
    }
    text = text.substr(0, colon);
  }

  std::vector<std::string_view> names;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = std::min(text.find('\\', i), text.size());
    if (end > i) names.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  for (size_t k = 0; k < names.size(); ++k) {
    const bool pattern = lastIsPattern && k + 1 == names.size();
    if (!ZQIsValidName(names[k].data(), names[k].size(), pattern)) return kNativeErrInvalidName;
  }
  if (names.empty()) {
    if (out->stream != Stream::kNone) return kNativeErrInvalidName;
    out->posix = base;
    out->isRoot = true;
    out->exists = true;
    return 0;
  }

  std::string folder = base;
  for (size_t k = 0; k + 1 < names.size(); ++k) {
    std::string diskName;
    const int32_t error = FindName(folder, names[k], &diskName);
    if (error != 0) return error;
    folder = Join(folder, diskName);
  }
  out->folder = folder;
  out->givenName = std::string(names.back());
  if (lastIsPattern) {
    out->name = out->givenName;
  } else {
    const int32_t error = FindName(folder, names.back(), &out->name);
    if (error == 0) {
      out->exists = true;
    } else if (error == ENOENT) {
      out->name = out->givenName;
    } else {
      return error;
    }
  }
  out->posix = Join(folder, out->name);
  return 0;
}

}  // namespace zqposix
