#include "base/resource/zqresstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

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

// The program's string table keeps its items whole: a format item of up to 512 characters is
// used whole (a list of another slot gives at most 255).
class LongModuleStrings : public FakeStringLists {
 public:
  std::map<int32_t, std::string> strings;
  int GetSingleString(char* cstr, int32_t id, int32_t capacity, uint16_t) override {
    cstr[0] = '\0';
    const auto found = strings.find(id);
    if (found == strings.end()) return 0;
    const size_t n = std::min<size_t>(found->second.size(), size_t(capacity - 2));
    std::memcpy(cstr, found->second.data(), n);
    cstr[n] = '\0';
    return 1;
  }
};

TEST_F(ZQMiscFormatResString, ItemsOfTheProgramsTableKeep512Characters) {
  LongModuleStrings module;
  const std::string item500 = std::string(497, 'a') + "%d", item600(600, 'b');
  module.strings[16 * 1000 + 1 - 1] = item500;
  module.strings[16 * 1000 + 2 - 1] = item600;
  CResFile* const savedModule = gpAppResFile;
  gpAppResFile = &module;
  std::vector<char> out(4096);
  EXPECT_EQ(ZQFormatResString(out.data(), 1000, 1, 42), 1);
  EXPECT_EQ(std::string(out.data()), std::string(497, 'a') + "42");
  EXPECT_EQ(ZQFormatResString(out.data(), 1000, 2), 1);
  EXPECT_EQ(std::string(out.data()), item600.substr(0, 512));
  // A slot before the program's table answers first.
  fake_.items[{1000, 1}] = "first %d";
  EXPECT_EQ(ZQFormatResString(out.data(), 1000, 1, 7), 1);
  EXPECT_STREQ(out.data(), "first 7");
  EXPECT_EQ(ZQFormatResString(out.data(), 1000, 3), 0);
  gpAppResFile = savedModule;
}

}  // namespace
