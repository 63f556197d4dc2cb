// Field substitution in templates: tokens, escapes, defaults, value types, short outputs, and
// values from an open document's form part ahead of the given form data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/copy/substvars.h"

namespace {

// A form-data record with a short header: field ID, value length, then type and data.
void AddRecord(std::vector<uint8_t>* run, uint16_t field, uint16_t type,
               const std::vector<uint8_t>& data) {
  const uint16_t length = uint16_t(data.size() + 2);
  for (uint16_t word : {field, length, type}) {
    run->push_back(uint8_t(word >> 8));
    run->push_back(uint8_t(word));
  }
  run->insert(run->end(), data.begin(), data.end());
}
void AddText(std::vector<uint8_t>* run, uint16_t field, const std::string& text) {
  std::vector<uint8_t> data{uint8_t(text.size())};
  data.insert(data.end(), text.begin(), text.end());
  AddRecord(run, field, 0, data);
}

std::string Substitute(const std::string& templ, const std::vector<uint8_t>& run,
                       int32_t outSize = 512, int* result = nullptr) {
  std::vector<char> out(size_t(outSize > 0 ? outSize : 1), 'x');
  int answer = SubstituteVarsWithFieldData(out.data(), outSize, templ.data(),
                                           int32_t(templ.size()), nullptr,
                                           run.empty() ? nullptr : run.data(), int32_t(run.size()));
  if (result != nullptr) *result = answer;
  return outSize > 0 ? std::string(out.data()) : std::string();
}

TEST(SubstituteVars, TokensEscapesAndDefaults) {
  std::vector<uint8_t> run;
  AddText(&run, 3, "Ann");
  AddRecord(&run, 6, 7, {0xFF, 0xFE});               // -2
  AddRecord(&run, 7, 6, {0x00, 0x01});               // 1
  AddRecord(&run, 14, 14, {0x00, 0x01, 0xE2, 0x40});  // 123456
  AddRecord(&run, 15, 14, {0xFF, 0xFF, 0xFF, 0xFF});  // -1
  AddRecord(&run, 20, 101, {1, 2, 3});               // a block: no text
  AddText(&run, 7003, "Lovelace");
  struct Case {
    const char* templ;
    const char* expected;
  } cases[] = {
      {"Hello #3{friend}, #4 and \\#5", "Hello Ann,  and #5"},
      {"#4{friend}", "friend"},
      {"#4{}x", "x"},
      {"# #a ##3", "# #a #Ann"},
      {"#6/#7/#14/#15", "-2/1/123456/-1"},
      {"[#20{none}]", "[]"},
      {"#7003{Last}'s desk", "Lovelace's desk"},
      {"#000000003", "Ann"},
      {"#0000000003{tenth digit skipped}", "tenth digit skipped"},
      {"\\x\\", "\\x\\"},
      {"#99999{big}", "big"},
      {"#123456789012{long}", "long"},
      {"#4{unclosed", "unclosed"},
      {"end #3", "end Ann"},
  };
  for (const Case& c : cases) {
    int result = -1;
    EXPECT_EQ(Substitute(c.templ, run, 512, &result), c.expected) << c.templ;
    EXPECT_EQ(result, 1) << c.templ;
  }
}

TEST(SubstituteVars, DefaultTextIsCutAt399) {
  std::string templ = "#9{" + std::string(500, 'd') + "}!";
  EXPECT_EQ(Substitute(templ, {}, 1024), std::string(399, 'd') + "!");
}

TEST(SubstituteVars, ShortOutputsKeepWhatFitsAndAnswerZero) {
  std::vector<uint8_t> run;
  AddText(&run, 3, "Annabel");
  int result = -1;
  // A replacement that does not fit: as much as fits, 0.
  EXPECT_EQ(Substitute("ab#3", run, 6, &result), "abAnn");
  EXPECT_EQ(result, 0);
  // Ordinary characters past the room are also reported.
  EXPECT_EQ(Substitute("abcdefgh", run, 4, &result), "abc");
  EXPECT_EQ(result, 0);
  // Exactly full.
  EXPECT_EQ(Substitute("abc", run, 4, &result), "abc");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Substitute("", run, 1, &result), "");
  EXPECT_EQ(result, 1);
  char none = 'x';
  EXPECT_EQ(SubstituteVarsWithFieldData(&none, 0, "a", 1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(none, 'x');
}

TEST(SubstituteVars, DamagedFormDataIsNotReadPastItsEnd) {
  std::vector<uint8_t> run;
  AddText(&run, 3, "Ann");
  // A text whose length byte claims more than the record holds.
  AddRecord(&run, 4, 0, {200, 'B', 'o'});
  // A record that runs past the end of the run.
  run.insert(run.end(), {0x00, 0x05, 0x40, 0x00, 0x00, 0x00});
  EXPECT_EQ(Substitute("#3,#4,#5{gone}", run), "Ann,Bo,gone");
  // A value too short for its number.
  std::vector<uint8_t> shortNumbers;
  AddRecord(&shortNumbers, 1, 14, {1, 2});
  AddRecord(&shortNumbers, 2, 7, {1});
  EXPECT_EQ(Substitute("[#1{a}][#2{b}]", shortNumbers), "[][]");
}

}  // namespace
