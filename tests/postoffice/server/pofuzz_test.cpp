// A bounded run of the server-file fuzz target: valid files and seeded mutations of them (flipped
// bytes, forged counts, cuts), each read under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zqfile/file/zqfile_testing.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"

// The target itself, compiled into this test program.
#include "fuzz/postoffice/server/postoffice_files.cpp"

namespace {

std::string Entry(const char* name) {
  std::string bytes(kVolRecStoredSize, '\0');
  bytes[0] = char(std::strlen(name));
  std::memcpy(&bytes[1], name, std::strlen(name));
  bytes[32] = 0x01;
  bytes[33] = 0x70;
  return bytes;
}

TEST(PostOfficeFilesFuzz, MutatedFilesNeverCrash) {
  const char* savedIni = gpInifile;
  ZQFileResetForTests();
  const std::vector<std::string> seeds = {
      std::string("\x00\x03\x00", 3) + Entry("A") + Entry("B") + Entry("C"),
      std::string("\x01SKey\x01\x02\x03\x04", 9) + std::string(1194, '\x5A'),
      std::string("\x02", 1) + std::string(268, '\x01'),
  };
  std::mt19937 random(20261214);
  for (int run = 0; run < 600; ++run) {
    std::string bytes = seeds[size_t(random() % seeds.size())];
    const int edits = int(random() % 5);
    for (int e = 0; e < edits && bytes.size() > 3; ++e) {
      const size_t at = 1 + random() % (bytes.size() - 1);
      switch (random() % 3) {
        case 0: bytes[at] = char(random()); break;
        case 1:  // a forged count
          bytes[1] = char(random() % 2 ? 0xFF : random());
          bytes[2] = char(random() % 2 ? 0x7F : 0xFF);
          break;
        default: bytes.resize(at); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  gPrintfHook = nullptr;
  ZQTaskSetReporter(nullptr);
  gpInifile = savedIni;
  ZQFileResetForTests();
  unsetenv("QVSZEL_HOME");
}

}  // namespace
