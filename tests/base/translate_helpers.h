// Helpers of the translation tests: one call of the core ZQTranslate, and a text fed in pieces.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/text/zqreschain.h"
#include "base/text/zqtranslate.h"

// Frees the handles the program's resource file cached for the tables and lists, so a test
// leaves no handle behind for the tests after it in the same process.
inline void ReleaseProgramResources() { (void)gAppResFile.IByInstance(nullptr); }

// A test with the translators loaded (the universal one checked) and freed again after it, with
// the resource handles they cached.
class TranslatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQInitTranslators();
    ASSERT_NE(gpUniversalTranslator, nullptr);
  }
  void TearDown() override {
    ZQDestroyTranslators();
    ReleaseProgramResources();
  }
};

struct TranslateResult {
  uint32_t consumed;
  std::string out;
};

// One call of the core (options: source complete) with the given capacity; checks that nothing
// is written past it.
inline TranslateResult Xlate(const std::string& in, uint16_t src, uint16_t dst, tEOLType eol,
                             uint32_t capacity) {
  std::string out(capacity + 8, '\xEE');
  uint32_t written = capacity;
  uint32_t consumed = ZQTranslate(in.data(), uint32_t(in.size()), &src, out.data(), &written,
                                  &dst, eol, kTranslateComplete, kUnicodeNone);
  EXPECT_LE(written, capacity);
  EXPECT_EQ(out[capacity], '\xEE') << "wrote past the capacity";
  out.resize(written <= capacity ? written : capacity);
  return {consumed, out};
}

// Feeds the unconsumed rest again, capacity bytes of room at a time, and joins the outputs;
// fails on a call that makes no progress.
inline std::string XlateInPieces(const std::string& in, uint16_t src, uint16_t dst, tEOLType eol,
                                 uint32_t capacity) {
  std::string all;
  size_t pos = 0;
  while (pos < in.size()) {
    TranslateResult r = Xlate(in.substr(pos), src, dst, eol, capacity);
    if (r.consumed == 0) {
      ADD_FAILURE() << "no progress at " << pos << " with capacity " << capacity;
      break;
    }
    all += r.out;
    pos += r.consumed;
  }
  return all;
}
