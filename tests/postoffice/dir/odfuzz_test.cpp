// A bounded run of the directory files' fuzz target: seeded random and mutated inputs under the
// sanitizers, starting from a valid packed record, "Index" file and page file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "base/format/zqconout.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "postoffice/dir/odbalance.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"

namespace orgdir_target {
// Renames the target's entry point while its source is included, so that it becomes
// orgdir_target::OrgDirTarget, an ordinary function the test can call. Headers that source needs
// must already be included above, or their declarations would land inside this namespace.
#define LLVMFuzzerTestOneInput OrgDirTarget
#include "fuzz/postoffice/dir/orgdir_files.cpp"
#undef LLVMFuzzerTestOneInput
}  // namespace orgdir_target

namespace {

// The user ID and the page list are length-prefixed: a first byte of 3, then three bytes. The
// key's first byte repeats the CID, 5.
std::string Packed() {
  tClientRec r{};
  r.kind = 1;
  r.cid = 5;
  r.userID[0] = 3;
  std::memcpy(r.userID + 1, "abc", 3);
  r.pgList[0] = 3;
  r.pgList[1] = 254; r.pgList[2] = 1; r.pgList[3] = 2;
  r.formsLength = 2;
  uint8_t key[10] = {5};
  uint8_t out[kMaxPackCR];
  int32_t length = 0;
  EXPECT_EQ(PackClientRec(key, kKeyCID, r, nullptr, 0, out, &length), 0);
  return std::string(reinterpret_cast<char*>(out), size_t(length));
}

// A 106-byte header with the page count at byte 0 and the version float at byte 2, then one
// 22-byte page row whose 10-byte low key stays zero.
std::string Index() {
  std::string bytes(106 + 22, '\0');
  bytes[0] = 1;
  const float version = 2.7f;
  std::memcpy(bytes.data() + 2, &version, 4);
  bytes[106 + 10] = 1;
  bytes[106 + 12] = 101;
  return bytes;
}

std::string Mutate(std::string bytes, std::mt19937* random) {
  const int edits = 1 + int((*random)() % 6);
  for (int e = 0; e < edits; ++e) {
    // Earlier erases can leave nothing, and a remainder by size zero is undefined.
    if (bytes.empty()) bytes.push_back(char((*random)()));
    const size_t at = (*random)() % bytes.size();
    switch ((*random)() % 4) {
      case 0: bytes[at] = char((*random)()); break;
      case 1: bytes.erase(at, 1 + (*random)() % 4); break;
      case 2: bytes.insert(at, 1 + (*random)() % 4, char((*random)())); break;
      default: bytes[at] = char(bytes[at] ^ (1 << ((*random)() % 8))); break;
    }
  }
  return bytes;
}

TEST(OrgDirFuzz, BoundedRun) {
  std::mt19937 random(29);
  const std::string seeds[3] = {std::string(1, '\0') + Packed(), std::string(1, '\1') + Index(),
                                std::string(1, '\2') + Packed() + Packed()};
  for (int i = 0; i < 300; ++i) {
    std::string input = Mutate(seeds[i % 3], &random);
    // An edit may have changed the leading byte that tells the three kinds of input apart. Setting
    // it again gives each kind 100 of the 300 runs.
    input[0] = char(i % 3);
    orgdir_target::OrgDirTarget(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  for (const std::string& s : seeds) {
    orgdir_target::OrgDirTarget(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // These hooks and the file state are process-wide, so they are cleared for whatever test runs
  // next.
  ODSetFolders(nullptr);
  gPrintfHook = nullptr;
  ZQTaskSetReporter(nullptr);
  ZQFileResetForTests();
  SUCCEED();
}

}  // namespace
