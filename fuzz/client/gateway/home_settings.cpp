// Reads untrusted settings documents as the home-server gateway does before a run or at the
// set-up: the settings document (plain text, or a resource file whose settings resource is
// read), the connection file it names and the scripts that names. Whatever they hold, the
// names they give never reach a file outside their folders, the port type comes only from the
// connection file and the login texts stay within their fields.
//
// Input: two parts split at the first 0xFF byte: the settings document's bytes, then the
// connection file's (named "conn" in the "QVP" folder; the settings bytes may name it or
// anything else).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "client/gateway/zelconfig.h"

namespace {

int Quiet(const char*, va_list) { return 0; }

std::string gHome;

void Put(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size != 0) (void)std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

void Setup() {
  char pattern[] = "/tmp/fuzz-home-XXXXXX";
  gHome = mkdtemp(pattern);
  for (const char* folder : {"/Settings", "/QVP", "/Modems", "/scripts"})
    mkdir((gHome + folder).c_str(), 0700);
  // A file beside the folders that no name may reach.
  const uint8_t secret[] = "CONNTYPE = 31337\n";
  Put(gHome + "/secret", secret, sizeof secret - 1);
  setenv("QVSZEL_HOME", gHome.c_str(), 1);
  gPrintfHook = Quiet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gHome.empty()) Setup();
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0xFF, size));
  const size_t first = split != nullptr ? size_t(split - data) : size;
  Put(gHome + "/Settings/doc", data, first);
  const size_t rest = split != nullptr ? size - first - 1 : 0;
  Put(gHome + "/QVP/conn", split != nullptr ? split + 1 : data, rest);
  static const uint8_t kName[] = "\x03" "doc";
  int16_t type = 0;
  uint8_t user[kZELUserIDMost + 1] = {0};
  uint8_t password[kZELPasswordMost + 1] = {0};
  const int error = ZELOpenQVPCfg(kName, &type, nullptr, user, password);
  // The file outside the folders was read (its port type came from nowhere else).
  const std::string connection(reinterpret_cast<const char*>(split != nullptr ? split + 1 : data),
                               rest);
  if (error == 0 && type == 31337 && connection.find("31337") == std::string::npos) std::abort();
  if (user[0] > kZELUserIDMost || password[0] > kZELPasswordMost) std::abort();
  return 0;
}
