// The parameter readers: matching, defaults and ranges, and the parameter error they leave.
#include "admin/cli/cliparse.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/cli/cli.h"
#include "faketerm.h"

namespace {

class CliParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_ = ZQNewHeap(0);
    cliinit(&cb_, nullptr, heap_);
    CliAttention(&cb_, 2);  // as a batch run has it
  }
  void TearDown() override { ZQDisposHeap(heap_); }

  // Runs reader on the argument text with a fresh parameter error.
  template <typename Reader>
  auto On(const std::string& args, Reader reader) {
    text_ = args;
    char* cursor = text_.data();
    cb_.paramError = 0;
    cb_.aborted = 0;
    return reader(&cursor);
  }

  tCliCB cb_;
  ZQHeap heap_ = 0;
  std::string text_;
};

constexpr const char kKinds[] = "* Network Conference FAX Gateway";

TEST_F(CliParseTest, ParseEnumTable) {
  struct Row {
    const char* token;
    int32_t index;
    int32_t error;
  };
  const Row rows[] = {
      {"c", 2, 0},
      {"CONF", 2, 0},
      {"conference", 2, 0},
      {"Net", 1, 0},
      {"*", 0, 0},
      {"fax", 3, 0},
      {"G", 4, 0},
      {"x", 7, kCliParamBad},            // no choice: the default, marked
      {"conferences", 7, kCliParamBad},  // longer than every choice
      {"", 7, 0},                        // missing: the default
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token);
    FakeTerm term;
    EXPECT_EQ(On(row.token, [&](char** c) { return ParseEnum(&cb_, "", c, 7, kKinds); }),
              row.index);
    EXPECT_EQ(cb_.paramError, row.error);
    if (row.error != 0) {
      EXPECT_EQ(term.Take(), std::string(row.token) + " is not valid.\nPossible choices: " +
                                 kKinds + "\n");
    }
  }
}

TEST_F(CliParseTest, ParseBoolTable) {
  struct Row {
    const char* token;
    int32_t def;
    int32_t value;
    int32_t error;
  };
  const Row rows[] = {
      {"off", 1, 0, 0},      {"ON", 0, 1, 0},   {"y", 0, 1, 0},  // Y is equal, Yes only begins
      {"n", 1, 0, 0},        {"yes", 0, 1, 0},  {"No", 1, 0, 0},
      {"true", 0, 1, 0},     {"F", 1, 0, 0},    {"Tr", 0, 1, 0},
      {"o", 0, 1, 0},  // first leading part in list order: On
      {"maybe", 1, 1, kCliParamBad}, {"maybe", 0, 0, kCliParamBad},
      {"", 1, 1, 0},         {"", 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.token) + " default " + std::to_string(row.def));
    EXPECT_EQ(On(row.token, [&](char** c) { return ParseBool(&cb_, "", c, row.def); }),
              row.value);
    EXPECT_EQ(cb_.paramError, row.error);
  }
}

TEST_F(CliParseTest, ParseLongTable) {
  struct Row {
    const char* token;
    int32_t def, min, max;
    int32_t value;
    int32_t error;
  };
  const Row rows[] = {
      {"12abc", 5, 1, 20, 5, kCliParamBad},
      {"0012", 5, 1, 20, 12, 0},
      {"20", 5, 1, 20, 20, 0},
      {"1", 5, 1, 20, 1, 0},
      {"21", 5, 1, 20, 5, kCliParamBad},  // outside the range
      {"0", 5, 1, 20, 5, kCliParamBad},
      {"-3", 5, 1, 20, 5, kCliParamBad},
      {"", 5, 1, 20, 5, 0},
      {"-7", 5, 0, 0, -7, 0},  // both bounds 0: any number
      {"99999999999", 5, 0, 0, -1, 0},  // an overflow reads -1 and is valid
      {"abc", -4, 0, 0, -4, kCliParamBad},
      {"+4", 5, 0, 0, 5, kCliParamBad},
      {"", 50, 1, 20, 50, 0},  // a default outside its own range is still the default
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token);
    FakeTerm term;
    EXPECT_EQ(On(row.token,
                 [&](char** c) { return ParseLong(&cb_, "", c, row.def, row.min, row.max); }),
              row.value);
    EXPECT_EQ(cb_.paramError, row.error);
  }
  FakeTerm term;
  On("x", [&](char** c) { return ParseInt(&cb_, "", c, 1, 1, 20); });
  EXPECT_EQ(term.Take(), "Type a number between 1 and 20\n");
}

TEST_F(CliParseTest, ParseLongWithAPromptAndNoKeys) {
  // Attention mode 2: the default, marked 3; the prompt was shown.
  FakeTerm term;
  EXPECT_EQ(On("", [&](char** c) { return ParseLong(&cb_, "N: ", c, 9, 1, 20); }), 9);
  EXPECT_EQ(cb_.paramError, kCliParamAttention);
  EXPECT_NE(term.Take().find("N: 9"), std::string::npos);
  // A default outside the range ends the prompt too (it is never asked for for ever).
  EXPECT_EQ(On("abc", [&](char** c) { return ParseLong(&cb_, "N: ", c, 99, 1, 20); }), 99);
  EXPECT_EQ(cb_.paramError, kCliParamAttention);
}

TEST_F(CliParseTest, ParseLongAsksAgainUntilTheValueFits) {
  // "30" is outside 1..20: asked again; "15" fits.
  FakeTerm term("\x0c" "30\r\x0c" "15\r");
  EXPECT_EQ(On("", [&](char** c) { return ParseLong(&cb_, "N: ", c, 9, 1, 20); }), 15);
  EXPECT_EQ(cb_.paramError, kCliParamBad);
  EXPECT_NE(term.output().find("Type a number between 1 and 20\n"), std::string::npos);
}

TEST_F(CliParseTest, SmarterAtoLTable) {
  struct Row {
    const char* text;
    int32_t valid;
    int32_t number;
  };
  const Row rows[] = {
      {"0", 1, 0},
      {"12", 1, 12},
      {"-12", 1, -12},
      {"0012", 1, 12},
      {"2147483647", 1, 2147483647},
      {"-2147483648", 1, INT32_MIN},
      {"2147483648", 1, -1},  // overflow: -1, valid
      {"-2147483649", 1, -1},
      {"99999999999999999999999", 1, -1},
      {"", 0, 0},
      {"-", 0, 0},
      {"+1", 0, 0},
      {"12abc", 0, 0},
      {"1 2", 0, 0},
      {" 1", 0, 0},
      {"abc", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    int32_t number = 77;
    EXPECT_EQ(SmarterAtoL(row.text, &number), row.valid);
    EXPECT_EQ(number, row.number);
  }
}

TEST_F(CliParseTest, ParseStrTable) {
  struct Row {
    const char* args;
    int32_t max;
    const char* text;
  };
  const Row rows[] = {
      {"\"two words\" x", 79, "two words"},
      {"plain rest", 79, "plain"},
      {"", 79, "dflt"},
      {"abcdef", 3, "abc"},
      {"'it\\'s' x", 79, "it\\'s"},  // the backslash keeps the quote and stays
      {"x", -1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    char out[256];
    const char* text =
        On(row.args, [&](char** c) { return ParseStr(&cb_, "", c, out, "dflt", row.max); });
    EXPECT_STREQ(text, row.text);
    EXPECT_EQ(cb_.paramError, 0);
  }
  // Never more than 255 characters.
  char out[300];
  const std::string big(280, 'b');
  EXPECT_EQ(std::string(On(big, [&](char** c) { return ParseStr(&cb_, "", c, out, "", 290); })),
            std::string(255, 'b'));
  EXPECT_STREQ(On("", [&](char** c) { return ParseParm(&cb_, "", c, out, "d"); }), "d");
}

TEST_F(CliParseTest, PartMatchTable) {
  struct Row {
    const char* word;
    const char* candidate;
    tPMRetCod answer;
    int32_t matched;
  };
  const Row rows[] = {
      {"conf", "Conference", pmLeading, 4}, {"CONFERENCE", "conference", pmEqual, 10},
      {"abc", "abd", pmBefore, 2},          {"abd", "abc", pmAfter, 2},
      {"abcd", "abc", pmAfter, 3},          {"", "x", pmLeading, 0},
      {"", "", pmEqual, 0},                 {"_x", "A", pmAfter, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.word) + "/" + row.candidate);
    int32_t matched = -1;
    EXPECT_EQ(PartMatch(row.word, row.candidate, &matched), row.answer);
    EXPECT_EQ(matched, row.matched);
  }
}

TEST_F(CliParseTest, ChoiceListHelpers) {
  EXPECT_EQ(NumEnums(kKinds), 4);
  EXPECT_EQ(NumEnums(kCliBoolChoices), 7);
  EXPECT_EQ(NumEnums("one"), 0);
  EXPECT_EQ(NumEnums(""), 0);
  char out[256];
  EXPECT_STREQ(PickValue(0, kKinds, out), "*");
  EXPECT_STREQ(PickValue(2, kKinds, out), "Conference");
  EXPECT_STREQ(PickValue(4, kKinds, out), "Gateway");
  EXPECT_STREQ(PickValue(5, kKinds, out), "");
  EXPECT_STREQ(PickValue(-1, kKinds, out), "");
  int32_t length = -1;
  int32_t index = -1;
  EXPECT_EQ(CheckEnums("fa", NumEnums(kKinds), kKinds, out, &length, &index), 1);
  EXPECT_STREQ(out, "FAX");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(CheckEnums("q", NumEnums(kKinds), kKinds, out, &length, &index), 0);
  EXPECT_EQ(index, 3);  // untouched
}

TEST_F(CliParseTest, TheChooserPicksWithKeys) {
  // Starts at the default (Network); blank steps on, "f" jumps to FAX, Enter takes it.
  {
    FakeTerm term(" f\r");
    EXPECT_EQ(ChooseEnum(&cb_, "Kind: ", 1, kKinds), 3);
  }
  // Arrows step (wrapping at the ends); "?" lists the choices.
  {
    FakeTerm term("\x1b[D\x1b[D?\r");
    EXPECT_EQ(ChooseEnum(&cb_, "Kind: ", 1, kKinds), 4);
    EXPECT_NE(term.output().find("\nPossible choices: * Network"), std::string::npos);
  }
  // A prefix that matches nothing restarts from its last character: "gx" -> "x" -> bell.
  {
    FakeTerm term("cn\r");
    EXPECT_EQ(ChooseEnum(&cb_, "Kind: ", 0, kKinds), 1);  // "cn" fails, "n" is Network
  }
  // The attention key takes the default, marked.
  {
    FakeTerm term(" \x03");
    cb_.paramError = 0;
    EXPECT_EQ(ChooseEnum(&cb_, "Kind: ", 2, kKinds), 2);
    EXPECT_EQ(cb_.paramError, kCliParamAttention);
  }
  // A token naming no choice starts the chooser at the default, when there is a prompt.
  {
    FakeTerm term(" \r");
    EXPECT_EQ(On("zzz", [&](char** c) { return ParseEnum(&cb_, "Kind: ", c, 0, kKinds); }), 1);
    EXPECT_EQ(cb_.paramError, kCliParamBad);
  }
}

TEST_F(CliParseTest, GetParmFromInputDefaults) {
  char text[32] = "";
  int32_t key = 0;
  // Without a prompt, the default at once.
  EXPECT_STREQ(GetParmFromInput(&cb_, 0, "", text, "dflt", 20, &key), "dflt");
  // "*" asks for the default too.
  strcpy(text, "*abc");
  FakeTerm term("\r");
  EXPECT_STREQ(GetParmFromInput(&cb_, 1, "P: ", text, "zz", 20, &key), "zz");
  EXPECT_EQ(key, kKeyEnter);
  // noPrompt: the prompt is not printed, the text is.
  EXPECT_EQ(term.Take(), "zz\n");
}

TEST_F(CliParseTest, EchoModes) {
  struct Row {
    int32_t mode;
    const char* shown;
  };
  const Row rows[] = {{0, "P: **\n"}, {1, "P: ab\n"}, {5, "P: \n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    ParseEcho(&cb_, row.mode);
    FakeTerm term("ab\r");
    char text[32] = "";
    int32_t key = 0;
    EXPECT_STREQ(GetParmFromInput(&cb_, 0, "P: ", text, nullptr, 20, &key), "ab");
    EXPECT_EQ(term.Take(), row.shown);
  }
}

}  // namespace
