// Paths of the program's form from outside bytes, opened and searched by both roads of the file
// layer (the one call for a path spelled as on disk, and the name-by-name walk) and by their cached
// forms. T: is the folder "served" of the scratch folder, with a link inside it and links leading
// out of it beside; nothing outside may ever be read, and a cached form that answers answers as
// the plain call.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"
#include "fuzz/fidscratch.h"

using fidscratch::Scratch;

namespace {

namespace fs = std::filesystem;

const uint8_t kSecret[] = "secret";  // the file outside T:

Scratch& Tree() {
  static Scratch* scratch = [] {
    auto* s = new Scratch("served");
    const std::string served = s->drive;
    fs::create_directories(served + "/Box/Sub");
    fs::create_directories(s->path + "/outside");
    fidscratch::Write(served + "/Box/Sub/Msg.dat", reinterpret_cast<const uint8_t*>("inside"), 6);
    fidscratch::Write(served + "/Box/Long file name.text", kSecret, 1);
    fidscratch::Write(s->path + "/outside/Msg.dat", kSecret, sizeof kSecret - 1);
    fs::create_symlink(served + "/Box", served + "/Inner");
    fs::create_symlink(s->path + "/outside", served + "/Out");
    fs::create_symlink(s->path + "/outside/Msg.dat", served + "/Box/Evil.dat");
    return s;
  }();
  return *scratch;
}

// What an open for reading gives: the error, or the first bytes of the file.
std::string Open(const char* path, bool cached) {
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  const int32_t error = cached ? ZQNativeOpenFileCached(path, kNativeAccessRead, 3, 0, &handle)
                               : ZQNativeOpenFile(path, kNativeAccessRead, 3, 0, &handle);
  if (error != 0) {
    if (handle != kZQInvalidNativeHandle) abort();
    return "!" + std::to_string(error);
  }
  char text[16] = {};
  uint32_t done = 0;
  const int64_t at = 0;
  // Read through a link leading out of T:'s folder ("outside" lies in the home folder, where a
  // relative path may reach it).
  if (ZQNativeReadFile(handle, text, sizeof text, &at, &done) == 0 &&
      (path[0] == 'T' || path[0] == 't') && std::string(text, done) == "secret") {
    abort();
  }
  ZQNativeCloseFile(handle);
  return std::string(text, done);
}

std::string Find(const char* path, bool cached) {
  tZQNativeHandle find = kZQInvalidNativeHandle;
  tZQNativeFindData entry;
  const int32_t error = cached ? ZQNativeFindFirstCached(path, 0, &find, &entry)
                               : ZQNativeFindFirst(path, 0, &find, &entry);
  if (error != 0) return "!" + std::to_string(error);
  std::string found = entry.name;
  while (ZQNativeFindNext(find, &entry) == 0) found += std::string("|") + entry.name;
  ZQNativeFindClose(find);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tree();
  if (size > 600) return 0;
  const std::string path(reinterpret_cast<const char*>(data), size);
  if (path.find('\0') != std::string::npos) return 0;
  // Twice: the second time the names are in the system's cache.
  for (int round = 0; round < 2; ++round) {
    const std::string opened = Open(path.c_str(), false);
    const std::string cachedOpen = Open(path.c_str(), true);
    if (cachedOpen != "!" + std::to_string(kNativeErrNotCached) && cachedOpen != opened) abort();
    const std::string found = Find(path.c_str(), false);
    const std::string cachedFind = Find(path.c_str(), true);
    if (cachedFind != "!" + std::to_string(kNativeErrNotCached) && cachedFind != found) abort();
  }
  return 0;
}
