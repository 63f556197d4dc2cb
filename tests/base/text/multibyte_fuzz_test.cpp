// A bounded run of the multibyte text fuzz target (fuzz/multibyte_text.cpp): random text rich in
// the bytes the translators and string functions treat specially, cut at random places, under the
// sanitizers of the test build. A longer run uses the libFuzzer build.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz/multibyte_fuzz_body.h"
#include "translate_helpers.h"

namespace {

class MultibyteFuzz : public ::testing::Test {
 protected:
  void SetUp() override { ZQInitTranslators(); }
  void TearDown() override {
    ZQDestroyTranslators();
    ReleaseProgramResources();
  }
};

TEST_F(MultibyteFuzz, RandomTextCutAtRandomPlaces) {
  static const uint8_t kSpecial[] = {0x1B, '$', '(', '&', '@', 'A', 'B', 'C', 'H', 'I', 'J',
                                     'T', 0x0E, 0x0F, 0x8E, 0x0D, 0x0A, 0x00, 0x21, 0x7E,
                                     0x81, 0x9F, 0xA1, 0xDF, 0xE0, 0xEF, 0xFC, 0xD8, 0xDC, 0xFF};
  std::mt19937 rng(1215);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> input(rng() % 120);
    for (uint8_t& b : input)
      b = rng() % 2 == 0 ? kSpecial[rng() % sizeof kSpecial] : uint8_t(rng());
    multibyte_fuzz::Run(input.data(), input.size());
  }
}

}  // namespace
