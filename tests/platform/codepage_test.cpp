#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PlatformCodePage, AnsiCodePageIsWindowsLatin1) { EXPECT_EQ(PlatformAnsiCodePage(), 1252u); }

TEST(PlatformCodePage, EnumerationListsExactlyTheValidCodePagesInOrder) {
  std::vector<uint32_t> seen;
  ASSERT_TRUE(PlatformEnumCodePages(
      [](uint32_t cp, void* context) {
        static_cast<std::vector<uint32_t>*>(context)->push_back(cp);
        return true;
      },
      &seen));
  ASSERT_FALSE(seen.empty());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(PlatformIsValidCodePage(seen[i]));
    if (i > 0) {
      EXPECT_LT(seen[i - 1], seen[i]);
    }
  }
  for (uint32_t cp : {932u, 1250u, 1252u, 1255u, 10000u, 10007u, 10029u}) {
    SCOPED_TRACE(cp);
    EXPECT_TRUE(PlatformIsValidCodePage(cp));
  }
  EXPECT_FALSE(PlatformIsValidCodePage(0));
  EXPECT_FALSE(PlatformIsValidCodePage(20001));
  EXPECT_FALSE(PlatformIsValidCodePage(65001));
}

TEST(PlatformCodePage, EnumerationStopsWhenTheVisitorSaysSo) {
  int calls = 0;
  ASSERT_TRUE(PlatformEnumCodePages(
      [](uint32_t, void* context) {
        ++*static_cast<int*>(context);
        return false;
      },
      &calls));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(PlatformEnumCodePages(nullptr, nullptr));
}

}  // namespace
