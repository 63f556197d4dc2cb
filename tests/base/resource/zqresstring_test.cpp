#include "base/resource/zqresstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text/zqreschain.h"
#include "fakestringlists.h"

namespace {

class ZQMiscFormatResString : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = gpResMem;
    gpResMem = &fake_;
    fake_.items[{30000, 1}] = "%d files in %s";
    fake_.items[{30000, 2}] = "%#s=%ld%%";
    fake_.items[{30000, 3}] = "%s";
    fake_.items[{30000, 4}] = "plain";
  }
  void TearDown() override { gpResMem = saved_; }

  FakeStringLists fake_;
  CResFile* saved_ = nullptr;
};

TEST_F(ZQMiscFormatResString, NulTerminated) {
  const unsigned char name[] = {4, 'M', 'a', 'i', 'l'};
  char out[4096];
  EXPECT_EQ(ZQFormatResString(out, 30000, 1, 12, "Inbox"), 1);
  EXPECT_STREQ(out, "12 files in Inbox");
  EXPECT_EQ(ZQFormatResString(out, 30000, 2, name, int32_t{-5}), 1);
  EXPECT_STREQ(out, "Mail=-5%");
  EXPECT_EQ(ZQFormatResString(out, 30000, 4), 1);
  EXPECT_STREQ(out, "plain");
  std::strcpy(out, "previous");
  EXPECT_EQ(ZQFormatResString(out, 30000, 9, 1), 0);  // no such item: emptied
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ZQFormatResString(static_cast<char*>(nullptr), 30000, 1, 1, "x"), 0);
}

TEST_F(ZQMiscFormatResString, LengthPrefixedIsCutTo255) {
  unsigned char out[256];
  EXPECT_EQ(ZQFormatResString(static_cast<StringPtr>(out), 30000, 1, 3, "Drafts"), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "3 files in Drafts");
  const std::string big(1000, 'q');
  EXPECT_EQ(ZQFormatResString(static_cast<StringPtr>(out), 30000, 3, big.c_str()), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), big.substr(0, 255));
  out[0] = 5;
  EXPECT_EQ(ZQFormatResString(static_cast<StringPtr>(out), 30000, 8), 0);
  EXPECT_EQ(out[0], 0);
}

}  // namespace
