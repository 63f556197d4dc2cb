// Fuzz target: the settings-file reader and writer on hostile bytes. The input is the file; the
// reads look up names taken from it, and a write adds a key and must read back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = "/tmp/qvs-fuzz-profile-" + std::to_string(getpid());
  static const bool made = (mkdir(folder.c_str(), 0700), true);
  (void)made;
  const std::string path = folder + "/t.ini";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  // Names from the first bytes of the input, so they can match its sections and keys.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string section = bytes.substr(0, size % 7), key = bytes.substr(size % 7, size % 5);
  char buf[256];
  PlatformProfileCheck(path, nullptr);
  PlatformProfileInt(path, section.c_str(), key.c_str(), 0);
  PlatformProfileString(path, section.c_str(), key.c_str(), "d", buf, sizeof buf);
  PlatformProfileString(path, nullptr, nullptr, "", buf, sizeof buf);
  PlatformProfileString(path, section.c_str(), nullptr, "", buf, sizeof buf);
  if (PlatformProfileWrite(path, "Fuzz", "Key", "7") && PlatformProfileInt(path, "fuzz", "key", 0) != 7)
    abort();
  PlatformProfileWrite(path, section.c_str(), key.c_str(), "v");
  PlatformProfileWrite(path, section.c_str(), nullptr, nullptr);
  unlink(path.c_str());
  return 0;
}
