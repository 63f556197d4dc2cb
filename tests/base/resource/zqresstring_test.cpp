#include "base/resource/zqresstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/text/zqreschain.h"
#include "fakestringlists.h"

namespace {

// The program's own string table: single strings numbered 16 x list + item - 1.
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

class ZQMiscFormatResString : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = gpResMem;
    gpResMem = &fake_;
    fake_.items[{30000, 1}] = "%d files in %s";
    fake_.items[{30000, 2}] = "%#s=%ld%%";
    fake_.items[{30000, 3}] = "%s";
    fake_.items[{30000, 4}] = "plain";
    // The program's own items take the same arguments.
    savedModule_ = gpAppResFile;
    gpAppResFile = &own_;
    for (const auto& [key, text] : fake_.items) own_.strings[16 * key.first + key.second - 1] = text;
  }
  void TearDown() override {
    gpResMem = saved_;
    gpAppResFile = savedModule_;
  }
  std::string Own(int list, int item, const std::string& text) {
    own_.strings[16 * list + item - 1] = text;
    return text;
  }

  FakeStringLists fake_;
  LongModuleStrings own_;
  CResFile* saved_ = nullptr;
  CResFile* savedModule_ = nullptr;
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

// An item from a file outside the program (a language file) is a format only when it reads the
// arguments the program's own item is given, or the first of them; otherwise the program's own
// item is used, and with none of its own only an item that reads no argument.
TEST_F(ZQMiscFormatResString, OutsideItemsReadOnlyTheProgramsArguments) {
  struct Case {
    const char* own;      // the program's item, or null when it has none
    const char* outside;  // the language file's item
    const char* expect;   // formatted with (7, "Inbox"), or "" when nothing is found
  };
  const Case cases[] = {
      {"%d in %s", "%d dans %s", "7 dans Inbox"},
      {"%d in %s", "%ld messages", "7 messages"},         // the first argument only
      {"%d in %s", "nothing", "nothing"},                 // no argument at all
      {"%d in %s", "%s then %d", "7 in Inbox"},           // swapped: the program's own
      {"%d in %s", "%d %s %s", "7 in Inbox"},             // one more than given
      {"%d in %s", "%d%n", "7 in Inbox"},                 // a store the program never asks for
      {"%d in %s", "%*d", "7 in Inbox"},                  // a star reads an int, the %d another
      {"%d in %s", "%5d%%", "    7%"},                    // widths and "%%" read nothing
      {"%d in %s", "%#s", "7 in Inbox"},                  // a length-prefixed string is not an int
      {nullptr, "plain", "plain"},
      {nullptr, "%s", ""},
  };
  int item = 1;
  for (const Case& c : cases) {
    ++item;
    fake_.items[{30100, int16_t(item)}] = c.outside;
    if (c.own != nullptr) Own(30100, item, c.own);
    char out[4096];
    ZQFormatResString(out, 30100, item, 7, "Inbox");
    EXPECT_STREQ(out, c.expect) << c.outside;
  }
}

TEST(ZQFormatArgumentKinds, FollowsTheDirectives) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"100%% done", ""}, {"%d %i %u %x %X %o %c %C", "iiiiiiii"},
      {"%e %f %g %G %E", "fffff"}, {"%s %S %#s %-#20s", "ssPP"}, {"%p %n %hn %ln", "pnNn"},
      {"%*.*d %-*s %.*f", "iiiisif"}, {"%5.2hd%ld", "ii"}, {"%q%d", ""}, {"%qd", "i"}, {"tail %-5", ""},
  };
  for (const auto& [format, kinds] : cases) EXPECT_EQ(ZQFormatArgumentKinds(format), kinds) << format;
  EXPECT_EQ(ZQFormatArgumentKinds(nullptr), "");
}

}  // namespace
