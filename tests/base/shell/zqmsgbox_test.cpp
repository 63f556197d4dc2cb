/*
 * Checks that a message box goes to an installed hook or, with no hook, is printed and answered
 * with its default button. Printed text is collected in gPrinted through gPrintfHook; boxes are
 * collected in gCalls by FakeBox, which answers with gAnswer. The fixture empties both records
 * before a test and removes the box hook after it. It leaves gAnswer alone, so a test that reaches
 * the box sets it first.
 */
#include "base/shell/zqmsgbox.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqconout_testing.h"
#include "base/text/zqreschain.h"
#include "fakestringlists.h"

namespace {

std::string gPrinted;

int CapturePrint(const char* format, va_list args) {
  char text[8192];
  std::vsnprintf(text, sizeof text, format, args);
  gPrinted += text;
  return 0;
}

struct BoxCall {
  std::string text, caption;
  tMBStyle style;
};
std::vector<BoxCall> gCalls;
tMBRetCode gAnswer = tMBRetCode::kNo;

// Builds std::string copies, so text and caption must not be null here: ZQMessageBox has to turn a
// null into an empty string before it calls the hook.
tMBRetCode FakeBox(const char* text, const char* caption, tMBStyle style) {
  gCalls.push_back({text, caption, style});
  return gAnswer;
}

class ZQMiscMessageBox : public testing::Test {
 protected:
  void SetUp() override {
    ZQConResetForTests();
    gPrintfHook = CapturePrint;
    gPrinted.clear();
    gCalls.clear();
  }
  void TearDown() override {
    ZQSetMessageBoxHook(nullptr);
    ZQConResetForTests();
  }
};

TEST_F(ZQMiscMessageBox, HeadlessPrintsAndPressesTheDefault) {
  struct Row {
    int16_t style;
    tMBRetCode expected;
    bool shown;
  };
  const Row rows[] = {
      {0, tMBRetCode::kOk, true},
      {1, tMBRetCode::kOk, true},
      {2, tMBRetCode::kYes, true},
      {3, tMBRetCode::kYes, true},
      {7, tMBRetCode::kOk, false},  // not a style: nothing shown
      {-1, tMBRetCode::kOk, false},
      {4, tMBRetCode::kOk, false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    gPrinted.clear();
    EXPECT_EQ(ZQMessageBox("Record sizes differ", "Server", static_cast<tMBStyle>(rows[i].style)),
              rows[i].expected);
    EXPECT_EQ(gPrinted, rows[i].shown ? "Server: Record sizes differ\n" : "");
  }
  gPrinted.clear();
  // With no caption the "Server: " kind of prefix is left out altogether.
  EXPECT_EQ(ZQMessageBox("%s %d", nullptr, tMBStyle::kOk), tMBRetCode::kOk);  // text is not a format
  EXPECT_EQ(gPrinted, "%s %d\n");
}

TEST_F(ZQMiscMessageBox, HookShowsTheBox) {
  ZQSetMessageBoxHook(FakeBox);
  gAnswer = tMBRetCode::kNo;
  EXPECT_EQ(ZQMessageBox("Delete?", "Title", tMBStyle::kYesNoCancel), tMBRetCode::kNo);
  gAnswer = tMBRetCode::kCancel;
  // The cast picks the C-string overload, since a bare nullptr would fit the length-prefixed one
  // too.
  EXPECT_EQ(ZQMessageBox(static_cast<const char*>(nullptr), nullptr, tMBStyle::kOkCancel), tMBRetCode::kCancel);
  // gAnswer is still kCancel, so kOk shows that the answer did not come from the box.
  EXPECT_EQ(ZQMessageBox("x", "y", static_cast<tMBStyle>(7)), tMBRetCode::kOk);
  ASSERT_EQ(gCalls.size(), 2u);  // style 7 never reaches the box
  EXPECT_EQ(gCalls[0].text, "Delete?");
  EXPECT_EQ(gCalls[0].caption, "Title");
  EXPECT_EQ(gCalls[0].style, tMBStyle::kYesNoCancel);
  EXPECT_EQ(gCalls[1].text, "");
  EXPECT_EQ(gCalls[1].caption, "");
  EXPECT_EQ(gPrinted, "");  // the real box prints nothing
}

TEST_F(ZQMiscMessageBox, LengthPrefixedTakesTheProductNameForNoCaption) {
  FakeStringLists strings;
  strings.items[{161, 1}] = "Test Product";
  CResFile* const saved = gpResMem;
  gpResMem = &strings;
  ZQSetMessageBoxHook(FakeBox);
  gAnswer = tMBRetCode::kYes;
  // The first byte is the length and no zero follows the text, so the conversion has to go by the
  // count.
  const unsigned char text[] = {5, 'H', 'e', 'l', 'l', 'o'};
  const unsigned char caption[] = {3, 'C', 'a', 'p'};
  EXPECT_EQ(ZQMessageBox(text, caption, tMBStyle::kYesNo), tMBRetCode::kYes);
  EXPECT_EQ(ZQMessageBox(text, static_cast<ConstStringPtr>(nullptr), tMBStyle::kOk), tMBRetCode::kYes);
  EXPECT_EQ(ZQMessageBox(text, caption, static_cast<tMBStyle>(9)), tMBRetCode::kOk);
  // Restored before the ASSERT below, which leaves the test on failure and would leave gpResMem
  // pointing at a destroyed local.
  gpResMem = saved;
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].text, "Hello");
  EXPECT_EQ(gCalls[0].caption, "Cap");
  EXPECT_EQ(gCalls[1].text, "Hello");
  EXPECT_EQ(gCalls[1].caption, "Test Product");
}

}  // namespace
