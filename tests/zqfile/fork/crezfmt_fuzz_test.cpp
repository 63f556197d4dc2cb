// A bounded run of the resource-fork fuzz target: valid forks made by CRezFmt, then seeded
// mutations of them (flipped bytes, forged lengths and offsets, cuts), each opened and walked
// under the sanitizers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "zqfile/fork/crezfmt.h"
#include "base/mem/zqmem.h"
#include "filetest.h"

// The target itself, compiled into this test program.
#include "fuzz/zqfile/fork/rezfmt.cpp"

namespace {

using filetest::FileTest;

// Makes two valid forks with CRezFmt, damages copies of them at random and passes each copy to the
// fuzz target. The run has no expected values: it passes when no input crashes the process or
// trips a sanitizer.
class CRezFmtFuzz : public FileTest {};

std::vector<std::string> Seeds(const TestFolder& folder) {
  std::vector<std::string> seeds;
  const char* names[] = {"s0.rsrc", "s1.rsrc"};
  for (int s = 0; s < 2; ++s) {
    CFile* f = CFile::NewDiskFile();
    EXPECT_EQ(f->IByPath(("T:\\" + std::string(names[s])).c_str()), fsNoErr);
    CRezFmt* rez = new CRezFmt;
    EXPECT_EQ(rez->CreateFileA(&f, 0, 0), 0);
    // The first seed gets three resources, the second seven. Resource 0 is empty and resources 0,
    // 3 and 6 have no name, so both edge cases are in the seeds.
    for (int i = 0; i < 3 + 4 * s; ++i) {
      ZQHandle h = 0;
      const std::string data(size_t(i * 3), char('a' + i));
      EXPECT_EQ(ZQPtrToHandle(data.data(), &h, uint32_t(data.size())), 0);
      const unsigned char name[] = {2, 'n', uint8_t('0' + i)};
      rez->AddResource(h, i % 2 ? ZQFourCC("TEXT") : ZQFourCC("STR#"), int16_t(i),
                       i % 3 ? name : nullptr);
    }
    EXPECT_EQ(rez->Commit(), 0);
    rez->Dispose();
    seeds.push_back(folder.Read(names[s]));
  }
  return seeds;
}

TEST_F(CRezFmtFuzz, MutatedForksNeverCrash) {
  const std::vector<std::string> seeds = Seeds(folder_);
  // A fixed seed repeats the same 700 inputs on every run, so a failure can be reproduced.
  std::mt19937 random(20261214);
  for (int run = 0; run < 700; ++run) {
    // The target's input is one leading byte, 0 or 1, followed by the fork. The edits below may
    // change that byte too.
    std::string bytes = std::string(1, char(random() % 2)) + seeds[size_t(random() % seeds.size())];
    const int edits = 1 + int(random() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = char(random());
          break;
        case 1:  // a forged big-endian word
          for (size_t k = 0; k < 4 && at + k < bytes.size(); ++k) bytes[at + k] = char(random() % 3 ? 0xFF : 0x7F);
          break;
        // Keeps at least one byte, so the modulo by bytes.size() in the next edit never divides by
        // zero.
        case 2:
          bytes.resize(at + 1);
          break;
        default:
          if (at > 0) bytes[at] = char(bytes[at] + 1);
          break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::error_code ignored;
  std::filesystem::remove_all("/tmp/qvs-fuzz-rez-" + std::to_string(getpid()), ignored);
}

}  // namespace
