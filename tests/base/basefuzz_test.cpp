// Bounded runs of the base library's fuzz targets: seeded random and mutated inputs, under the
// sanitizers. Each target is compiled into its own namespace here.
#include <gtest/gtest.h>

#include "fuzzmutate.h"

#include <random>
#include <string>
#include <vector>

// Every header the targets include comes first, so that it is not declared again inside the
// namespaces below.
#include <cstddef>
#include <cstdint>

#include "base/props/cproproot.h"
#include "base/props/cpropstream.h"
#include "base/text/zqkeyword.h"
#include "base/mem/zqmem.h"

namespace keyword_target {
#define LLVMFuzzerTestOneInput KeywordTarget
#include "fuzz/keyword.cpp"
#undef LLVMFuzzerTestOneInput
}  // namespace keyword_target

namespace propstream_target {
#define LLVMFuzzerTestOneInput PropStreamTarget
#include "fuzz/propstream.cpp"
#undef LLVMFuzzerTestOneInput
}  // namespace propstream_target

namespace {

using fuzztest::Mutate;

TEST(BaseFuzz, KeywordTexts) {
  const std::vector<std::string> seeds = {
      "PORT = 9510 / comment\r\nCOUNT 7 NAME \"a b\\n\" TINY xyz SKIP 1",
      "NAME 'unterminated", "=== = = PORT=1", std::string(600, 'x') + " NAME " + std::string(300, '\\'),
  };
  std::mt19937 random(1214);
  for (int run = 0; run < 20000; ++run) {
    const std::string input = Mutate(seeds[size_t(run) % seeds.size()], &random);
    keyword_target::KeywordTarget(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

TEST(BaseFuzz, PropertyStreams) {
  CPropertyStream seed;
  const int16_t classId = 1;
  seed.WriteProperty(kPropClass, &classId, 2, kPropTypeShort);
  const int32_t big = 70000;
  seed.WriteProperty(12, &big, 4, kPropTypeLong);
  seed.WriteProperty(300, "text", 4, kPropTypeText);
  seed.WriteProperty(301, "\x03" "abc", 4, kPropTypePString);
  int32_t rect[4] = {1, 2, 3, 4};
  seed.WriteProperty(302, rect, 16, kPropTypeRect);
  seed.WriteListBegin();
  seed.WriteProperty(kPropClass, &classId, 2, kPropTypeShort);
  seed.WriteProperty(kPropCheck, &classId, 2, kPropTypeShort);
  seed.WriteListEnd();
  seed.WriteEnd();
  const std::string bytes(static_cast<const char*>(ZQLock(seed.Handle(), nullptr)), seed.UsedLength());
  ZQUnLock(seed.Handle(), 0);
  std::mt19937 random(1215);
  for (int run = 0; run < 20000; ++run) {
    const std::string input = run % 7 == 0 ? std::string("\x03\xFA") + Mutate(bytes, &random)
                                           : Mutate(bytes, &random);
    propstream_target::PropStreamTarget(reinterpret_cast<const uint8_t*>(input.data()),
                                        input.size());
  }
}

}  // namespace
