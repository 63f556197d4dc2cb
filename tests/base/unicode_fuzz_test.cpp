// A bounded run of the Unicode route's fuzz targets (fuzz/): each decoder family and the table
// loaders on a few hundred random inputs from a fixed seed, under the sanitizers of the test
// build. A longer run uses the libFuzzer build (README.md).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz/unicode_fuzz_body.h"
#include "fuzz/unicode_tables.cpp"  // NOLINT: the target's own entry point, run below
#include "translate_helpers.h"

namespace {

class UnicodeFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override { ZQInitTranslators(); }
  void TearDown() override {
    ZQDestroyTranslators();
    ReleaseProgramResources();
  }
};

// Random text rich in the bytes the decoders treat specially.
std::vector<uint8_t> RandomInput(std::mt19937& rng) {
  static const uint8_t kSpecial[] = {0x1B, '(', '$', '&', 'B', 'J', 'I', 'D', '+', '-', '/',
                                     0x0E, 0x0F, 0x8E, 0x8F, 0x0D, 0x0A, 0x00, 0xD8, 0xDC,
                                     0xFE, 0xFF, 0xEF, 0xBB, 0xBF, 0xC0, 0xE0, 0xF0, 0xF8, 0x80};
  std::vector<uint8_t> input(rng() % 160);
  for (uint8_t& b : input)
    b = rng() % 3 == 0 ? kSpecial[rng() % sizeof kSpecial] : uint8_t(rng());
  return input;
}

TEST_F(UnicodeFuzzTest, EveryDecoderFamilyOnRandomInput) {
  const std::vector<std::vector<uint16_t>> kFamilies = {
      {1252, 1250, 10000, 10081}, {932, 10001}, {936, 949, 950}, {20001}, {20002, 20003},
      {65000}, {65001}, {1200, 1201}, {12000, 12001}};
  std::mt19937 rng(20261214);
  for (const std::vector<uint16_t>& family : kFamilies) {
    SCOPED_TRACE(family[0]);
    for (int i = 0; i < 150; ++i) {
      std::vector<uint8_t> input = RandomInput(rng);
      unicode_fuzz::Run(family.data(), family.size(), input.data(), input.size());
    }
  }
}

TEST_F(UnicodeFuzzTest, TableLoadersOnRandomInput) {
  const uint16_t kKinds[] = {0, 1, 2, 3, 4, 6, 8, 9, 10, 0x8000, 0x8001, 0x8002, 0x8003,
                             0x8004, 0x8006, 0x8008, 0x8009, 0x800A, 0xF000, 0xF001};
  std::mt19937 rng(1214);
  for (uint16_t kind : kKinds) {
    SCOPED_TRACE(kind);
    for (int i = 0; i < 60; ++i) {
      std::vector<uint8_t> input = RandomInput(rng);
      // Sizes near the kinds' block and record lengths make it past the length checks.
      input.resize(size_t(rng() % 4) * 258 + (rng() % 2) * 512 + rng() % 70);
      input.insert(input.begin(), {uint8_t(kind >> 8), uint8_t(kind)});
      LLVMFuzzerTestOneInput(input.data(), input.size());
    }
  }
}

}  // namespace
