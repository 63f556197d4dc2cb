// Special folders from the XDG base and user directories, the program and temporary folders,
// conversions between POSIX paths and the program's paths, and local time of native times.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqpath.h"
#include "base/text/zqstring.h"
#include "platform/home.h"

namespace zqposix {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string Home() { return NormalisePosix(Env("HOME")); }

// An absolute directory from an environment variable, else home + fallback (empty when there is
// no home either).
std::string XdgDirectory(const char* variable, const char* fallback) {
  std::string value = NormalisePosix(Env(variable));
  if (!value.empty()) return value;
  const std::string home = Home();
  return home.empty() ? std::string() : NormalisePosix(home + fallback);
}

// XDG_DOCUMENTS_DIR from the environment, else from user-dirs.dirs ("$HOME/..." or absolute).
std::string DocumentsDirectory() {
  std::string value = Env("XDG_DOCUMENTS_DIR");
  if (value.empty()) {
    const std::string config = XdgDirectory("XDG_CONFIG_HOME", "/.config");
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_DOCUMENTS_DIR=";
      if (line.compare(0, key.size(), key) != 0) continue;
      value = line.substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (value.compare(0, 5, "$HOME") == 0) value = Home() + value.substr(5);
    }
  }
  value = NormalisePosix(value);
  // The user-dirs convention: a folder set to the home directory itself means none.
  if (value.empty() || value == Home()) return std::string();
  struct stat st;
  if (stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return value;
}

// The drive whose directory is the longest parent of path (normalised): its letter and the rest.
bool DriveOf(const std::string& path, int* letter, std::string* rest) {
  size_t best = 0;
  bool found = false;
  for (const auto& [drive, directory] : DriveMap()) {
    const bool parent =
        directory == "/" || (path.compare(0, directory.size(), directory) == 0 &&
                             (path.size() == directory.size() || path[directory.size()] == '/'));
    if (parent && (!found || directory.size() > best)) {
      best = directory.size();
      *letter = drive;
      *rest = directory == "/" ? path.substr(1) : path.substr(std::min(path.size(), best + 1));
      found = true;
    }
  }
  return found;
}

}  // namespace

}  // namespace zqposix

using namespace zqposix;

int32_t ZQNativeSpecialDirectory(int32_t folderID, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return 0;
  out[0] = '\0';
  std::string directory;
  switch (folderID) {
    case kZQFolderDocuments:
      directory = DocumentsDirectory();
      break;
    case kZQFolderAppData:
      directory = XdgDirectory("XDG_CONFIG_HOME", "/.config");
      break;
    case kZQFolderLocalAppData:
      directory = XdgDirectory("XDG_DATA_HOME", "/.local/share");
      break;
    case kZQFolderCommonAppData: {
      std::string dirs = Env("XDG_CONFIG_DIRS");
      directory = NormalisePosix(dirs.substr(0, dirs.find(':')));
      if (directory.empty()) directory = "/etc/xdg";
      break;
    }
    default:
      return 0;
  }
  if (directory.empty()) return 0;
  cstrncpy(out, directory.c_str(), size - 1);
  return 1;
}

void ZQNativeTempDirectory(char* out, int32_t size) {
  if (out == nullptr || size <= 0) return;
  std::string directory = NormalisePosix(Env("TMPDIR"));
  if (directory.empty()) directory = "/tmp";
  cstrncpy(out, directory.c_str(), size - 1);
}

void ZQNativeProgramDirectory(char* out, int32_t size) {
  if (out == nullptr || size <= 0) return;
  cstrncpy(out, PlatformHomeFolder().c_str(), size - 1);
}

int32_t ZQNativePathToProgram(const char* posixPath, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return EINVAL;
  out[0] = '\0';
  const std::string path = NormalisePosix(posixPath != nullptr ? posixPath : "");
  if (path.empty()) return kNativeErrInvalidName;
  int letter = 0;
  std::string rest;
  if (!DriveOf(path, &letter, &rest)) return kNativeErrInvalidDrive;
  std::string result = std::string(1, char('A' + letter)) + ":\\";
  std::string folder;
  DriveDirectory(letter, &folder);
  size_t i = 0;
  bool first = true;
  while (i < rest.size()) {
    const size_t end = std::min(rest.find('/', i), rest.size());
    const std::string name = rest.substr(i, end - i);
    std::string shown = name;
    if (!ZQIsValidName(name.data(), name.size(), false)) {
      struct stat st;
      const std::string here = folder == "/" ? "/" + name : folder + "/" + name;
      if (lstat(here.c_str(), &st) != 0) return kNativeErrInvalidName;
      shown = AliasOf(folder, name);  // a name that exists has one; a missing one cannot be named
      if (shown.empty() || !ZQIsValidName(shown.data(), shown.size(), false)) {
        return kNativeErrInvalidName;
      }
    }
    if (!first) result += '\\';
    result += shown;
    first = false;
    folder = folder == "/" ? "/" + name : folder + "/" + name;
    i = end + 1;
  }
  if (result.size() > size_t(kZQPathMax) || result.size() + 1 > size_t(size)) return ENAMETOOLONG;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 0;
}

int32_t ZQNativePathToPosix(const char* path, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return EINVAL;
  out[0] = '\0';
  ResolvedPath resolved;
  const int32_t error = ResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.posix.size() + 1 > size_t(size)) return ENAMETOOLONG;
  std::memcpy(out, resolved.posix.c_str(), resolved.posix.size() + 1);
  return 0;
}

namespace {

constexpr int64_t kSeconds1601To1970 = 11644473600;
constexpr uint64_t kNativePerSecond = 10000000;

// The offset of local time from universal time in force at a universal moment, in seconds.
int64_t OffsetAt(int64_t unixSeconds) {
  const time_t t = time_t(unixSeconds);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

uint64_t ZQNativeUniversalToLocal(uint64_t universal) {
  const int64_t seconds = int64_t(universal / kNativePerSecond) - kSeconds1601To1970;
  const int64_t shifted = int64_t(universal) + OffsetAt(seconds) * int64_t(kNativePerSecond);
  return shifted < 0 ? 0 : uint64_t(shifted);
}

uint64_t ZQNativeLocalToUniversal(uint64_t local) {
  const int64_t seconds = int64_t(local / kNativePerSecond) - kSeconds1601To1970;
  // The offset of the moment itself, found from a first guess (exact except within the hour a
  // clock change repeats or skips).
  int64_t offset = OffsetAt(seconds);
  offset = OffsetAt(seconds - offset);
  const int64_t shifted = int64_t(local) - offset * int64_t(kNativePerSecond);
  return shifted < 0 ? 0 : uint64_t(shifted);
}
