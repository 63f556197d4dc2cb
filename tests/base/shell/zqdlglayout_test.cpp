// Laying out the generic dialogs with the fixed cell font (6 x 13 pixels, base units 6 and 13):
// dialog units mapped to pixels, the message box's buttons from right to left with their widening,
// text fields grown to fit, the string-entry box's buttons, the focus, and owner-drawn bitmaps.
// The pixel numbers below are worked out by hand from the templates.
#include "base/shell/zqdlglayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/mem/croot.h"
#include "base/shell/zqdialogs.h"
#include "fakeresfile.h"
#include "pstrings.h"

namespace {

struct Box {
  int left, top, right, bottom;
};

// What a shown dialog looked like: its size and its controls' rectangles and visibility.
struct Shown {
  std::string title;
  int width = 0, height = 0;
  std::vector<std::pair<int, tZQDlgControl>> controls;
  int16_t focus = 0;
  const tZQDlgControl* Find(int id) const {
    for (const auto& [i, c] : controls) {
      if (i == id) return &c;
    }
    return nullptr;
  }
};
Shown gShown;
int gAnswer = 2;

int Hook(tZQDialog* dialog) {
  gShown = Shown{};
  gShown.title = dialog->title;
  tZQRect r;
  MyGetWinRect(&dialog->window, &r);
  gShown.width = r.Width();
  gShown.height = r.Height();
  for (const tZQDlgControl& c : dialog->controls) gShown.controls.emplace_back(c.id, c);
  gShown.focus = dialog->focusId;
  (void)ZQGenDlgCommand(dialog, gAnswer);
  return gAnswer;
}

void ExpectRect(const Shown& shown, int id, Box box) {
  SCOPED_TRACE(id);
  const tZQDlgControl* c = shown.Find(id);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->visible);
  EXPECT_EQ(c->rect.left, box.left);
  EXPECT_EQ(c->rect.top, box.top);
  EXPECT_EQ(c->rect.right, box.right);
  EXPECT_EQ(c->rect.bottom, box.bottom);
}

std::string Long(char c) { return std::string(40, c); }

class DialogLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    res_ = new FakeResFile;
    gpResMem = res_;
    gPrintfHook = [](const char*, va_list) { return 0; };
    ZQSetDialogMetrics(nullptr);
    ZQSetGenericDialogHook(Hook);
    gAnswer = 2;
  }
  void TearDown() override {
    ZQSetGenericDialogHook(nullptr);
    ZQSetBitmapSource(nullptr);
    gPrintfHook = nullptr;
    CRoot::DisposeObject(res_);
  }
  ChainSlots slots_;
  FakeResFile* res_ = nullptr;
};

TEST_F(DialogLayout, TwoButtonsAreRightAlignedInTheTemplatesWidth) {
  res_->AddList(700, {"Question", "Delete ^0 from ^1?", "Yes", "No"});
  const std::string mail = "\x04mail", dir = "\x06OrgDir";
  gAnswer = 1002;
  EXPECT_EQ(ZQMessageBoxWithParameters(700, reinterpret_cast<ConstStringPtr>(mail.c_str()),
                                       reinterpret_cast<ConstStringPtr>(dir.c_str()), nullptr,
                                       nullptr),
            2);
  // 273 x 42 units: 409 x 68 pixels; "Yes" 3 x 6 + 20 = 38 wide, "No" 32.
  EXPECT_EQ(gShown.width, 409);
  EXPECT_EQ(gShown.height, 68);
  ExpectRect(gShown, 1001, {363, 43, 401, 66});  // 8 inside the right edge, 19 + 4 high
  ExpectRect(gShown, 1002, {319, 43, 351, 66});  // 12 to the left of 1001
  ExpectRect(gShown, 1006, {51, 6, 396, 26});    // one line: not grown
  EXPECT_FALSE(gShown.Find(1003)->visible);
  EXPECT_FALSE(gShown.Find(1004)->visible);
  EXPECT_EQ(gShown.focus, 0);  // no edit field
}

TEST_F(DialogLayout, FourLongLabelsWidenTheDialogAndTheText) {
  res_->AddList(701, {"Labels", "Pick one", Long('a'), Long('b'), Long('c'), Long('d')});
  gAnswer = 1004;
  EXPECT_EQ(ZQMessageBoxWithParameters(701, nullptr, nullptr, nullptr, nullptr), 4);
  // Each 40 x 6 + 20 = 260; needed 16 + 4 x 260 + 3 x 12 = 1092, 683 more than 409.
  EXPECT_EQ(gShown.width, 1092);
  ExpectRect(gShown, 1001, {824, 43, 1084, 66});
  ExpectRect(gShown, 1002, {552, 43, 812, 66});
  ExpectRect(gShown, 1003, {280, 43, 540, 66});
  ExpectRect(gShown, 1004, {8, 43, 268, 66});  // the 8-pixel margin on the left as well
  ExpectRect(gShown, 1006, {51, 6, 396 + 683, 26});
}

TEST_F(DialogLayout, AThreeLineTextGrowsTheFieldTheDialogAndMovesTheButtons) {
  // 345 pixels hold 57 cells: five nine-letter words a line, fifteen words three lines.
  std::string text;
  for (int i = 0; i < 15; ++i) text += (i > 0 ? " " : "") + std::string("wordwordw");
  res_->AddList(702, {"Long", text, "OK"});
  EXPECT_EQ(ZQMessageBoxWithParameters(702, nullptr, nullptr, nullptr, nullptr), 1);
  // Three lines: bottom 6 + 39 = 45, 19 below the old 26.
  EXPECT_EQ(gShown.height, 68 + 19);
  ExpectRect(gShown, 1006, {51, 6, 396, 45});
  ExpectRect(gShown, 1001, {369, 62, 401, 85});  // "OK" 32 wide
  // The icon (above the text's old bottom) stays.
  EXPECT_EQ(gShown.Find(1005)->rect.top, 6);
}

TEST_F(DialogLayout, StringBoxButtonsAndLabelGrow) {
  res_->AddList(710, {"Alias", "Give an alias", "Your user ID:", "Create the alias now", "Cancel"});
  unsigned char buffer[256] = {3, 'o', 'l', 'd'};
  EXPECT_EQ(ZQGetStringBox(710, buffer, 15), 2);
  // 214 x 63 units: 321 x 102. "Create the alias now" needs 140 > 72: 1001 grows to the right
  // from 243, and the dialog to 383 + 6.
  EXPECT_EQ(gShown.width, 389);
  // "Your user ID:" wraps in 62 pixels (10 cells) to two lines: 13 more; the edit field beside it
  // stays, the buttons below move down.
  EXPECT_EQ(gShown.height, 102 + 13);
  ExpectRect(gShown, 1006, {13, 48, 75, 74});
  ExpectRect(gShown, 1007, {82, 45, 315, 66});
  ExpectRect(gShown, 1001, {243, 91, 383, 110});
  ExpectRect(gShown, 1002, {162, 91, 234, 110});  // "Cancel" fits its 72 pixels
  EXPECT_FALSE(gShown.Find(1003)->visible);
  EXPECT_EQ(gShown.focus, 1007);  // the edit field, its text all selected
  EXPECT_TRUE(gShown.Find(1007)->selectAll);
  EXPECT_EQ(gShown.Find(1007)->maxLength, 15);
  EXPECT_TRUE(gShown.Find(1007)->systemFont);
}

TEST_F(DialogLayout, SizeOperations) {
  tZQDialog dialog;
  ASSERT_TRUE(ZQGetDialogTemplate(1, &dialog));
  ZQMapDialogToPixels(&dialog);
  EXPECT_EQ(GetDialogWidth(&dialog), 409);
  SetDialogWidth(&dialog, 500);
  tZQRect r;
  MyGetWinRect(&dialog.window, &r);
  EXPECT_EQ(r.Width(), 500);
  EXPECT_EQ(r.Height(), 68);
  // "Button1" 7 cells: 62; a missing control 0; an ampersand only marks the mnemonic.
  EXPECT_EQ(GetButtonWidth(&dialog, 1001), 62);
  EXPECT_EQ(GetButtonWidth(&dialog, 999), 0);
  dialog.Find(1002)->text = "&Yes";
  EXPECT_EQ(GetButtonWidth(&dialog, 1002), 38);
  // A text that fits: nothing changes; a missing control: nothing either.
  ZQFixDialogSize(&dialog, 1006, 0);
  ZQFixDialogSize(&dialog, 999, 10);
  MyGetWinRect(&dialog.window, &r);
  EXPECT_EQ(r.Height(), 68);
  // A button that fits keeps its size.
  ResizeButton(&dialog, 1001);
  EXPECT_EQ(dialog.Find(1001)->rect.Width(), 81);
}

TEST_F(DialogLayout, FocusGoesToAnEditFieldAmongTheFirstFiveTabStops) {
  struct Row {
    int buttonsBefore;
    bool hidden;
    bool focused;
  } rows[] = {{0, false, true}, {4, false, true}, {5, false, false}, {5, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.buttonsBefore);
    tZQDialog dialog;
    for (int i = 0; i < row.buttonsBefore; ++i) {
      tZQDlgControl button{int16_t(10 + i), tZQCtlKind::kButton, 0, 0, 10, 10, "b"};
      button.visible = !(row.hidden && i == 0);  // a hidden control is no tab stop
      dialog.controls.push_back(button);
    }
    dialog.controls.push_back({20, tZQCtlKind::kStatic, 0, 0, 10, 10, "label"});
    dialog.controls.push_back({30, tZQCtlKind::kEdit, 0, 0, 10, 10, "text"});
    EXPECT_EQ(SetFocusOnEditControl(&dialog), row.focused);
    EXPECT_EQ(dialog.focusId, row.focused ? 30 : 0);
    EXPECT_EQ(dialog.Find(30)->selectAll, row.focused);
  }
}

// A 2 x 2 bitmap: the surface's pixels combined with it (AND), clipped to the control.
const uint32_t kBitmap[4] = {0x00FF00FF, 0x0F0F0F0F, 0xFFFF0000, 0x12345678};
bool Bitmaps(int id, tZQBitmap* out) {
  if (id != 77) return false;
  *out = {2, 2, kBitmap};
  return true;
}

TEST_F(DialogLayout, OwnerDrawnBitmapIsCombinedIntoTheControl) {
  struct Row {
    int16_t id;
    tZQRect rect;
    bool drawn;
    std::vector<uint32_t> expect;  // a 3 x 3 surface of 0xFFFFFFFF
  } rows[] = {
      {77, {1, 1, 3, 3}, true,
       {~0u, ~0u, ~0u, ~0u, 0x00FF00FF, 0x0F0F0F0F, ~0u, 0xFFFF0000, 0x12345678}},
      // The control's rectangle is one pixel wide: the bitmap's second column is left out.
      {77, {0, 0, 1, 3}, true, {0x00FF00FF, ~0u, ~0u, 0xFFFF0000, ~0u, ~0u, ~0u, ~0u, ~0u}},
      // Past the surface's edge: clipped.
      {77, {2, 2, 4, 4}, true, {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0x00FF00FF}},
      // No bitmap of that number: nothing drawn.
      {78, {0, 0, 3, 3}, false, std::vector<uint32_t>(9, ~0u)},
  };
  ZQSetBitmapSource(Bitmaps);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rect.left);
    std::vector<uint32_t> surface(9, ~0u);
    tZQDrawItem item;
    item.id = row.id;
    item.rect = row.rect;
    item.pixels = surface.data();
    item.surfaceWidth = 3;
    item.surfaceHeight = 3;
    EXPECT_EQ(DrawDlgBmp(&item), row.drawn);
    EXPECT_EQ(surface, row.expect);
  }
  // The program has no bitmaps: nothing is drawn.
  ZQSetBitmapSource(nullptr);
  std::vector<uint32_t> surface(9, ~0u);
  tZQDrawItem item{77, {0, 0, 3, 3}, surface.data(), 3, 3};
  EXPECT_FALSE(DrawDlgBmp(&item));
  EXPECT_EQ(surface, std::vector<uint32_t>(9, ~0u));
}

}  // namespace
