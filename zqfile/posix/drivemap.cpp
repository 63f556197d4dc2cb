// The drive map: which POSIX directory each drive letter stands for. "C:" is "/" unless section
// [Drives] of the INI file says otherwise; any letter may be mapped there, one key per letter
// ("D=/srv/mail"). Values that are not absolute paths are ignored. Read once, at the first
// question, under a lock (worker threads may ask).
#include <atomic>
#include <mutex>

#include "zqfile/posix/nativeinternal.h"
#include "base/shell/zqshell.h"

namespace zqposix {

namespace {

std::mutex gLock;
bool gRead = false;
std::atomic<uint32_t> gGeneration{0};
std::string gDirectories[26];

void ReadMap() {
  for (int letter = 0; letter < 26; ++letter) {
    const char key[2] = {char('A' + letter), '\0'};
    char value[1024];
    ZQGetPrivateProfileString("Drives", key, letter == 2 ? "/" : "", value, int(sizeof value));
    gDirectories[letter] = NormalisePosix(value);
  }
  gRead = true;
}

}  // namespace

bool DriveDirectory(int letter, std::string* directory) {
  if (letter < 0 || letter > 25) return false;
  std::lock_guard<std::mutex> hold(gLock);
  if (!gRead) ReadMap();
  if (gDirectories[letter].empty()) return false;
  *directory = gDirectories[letter];
  return true;
}

std::vector<std::pair<int, std::string>> DriveMap() {
  std::lock_guard<std::mutex> hold(gLock);
  if (!gRead) ReadMap();
  std::vector<std::pair<int, std::string>> map;
  for (int letter = 0; letter < 26; ++letter) {
    if (!gDirectories[letter].empty()) map.emplace_back(letter, gDirectories[letter]);
  }
  return map;
}

uint32_t DriveMapGeneration() { return gGeneration.load(std::memory_order_acquire); }

void ForgetDriveMap() {
  std::lock_guard<std::mutex> hold(gLock);
  gGeneration.fetch_add(1, std::memory_order_acq_rel);
  gRead = false;
  for (std::string& directory : gDirectories) directory.clear();
}

}  // namespace zqposix
