#include "base/resource/zqresmenu.h"

#include "base/resource/zqresaccel.h"

#include <gtest/gtest.h>

#include <string>

#include "fakeresfile.h"

#include "pstrings.h"

namespace {

class ZQResMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    menus_ = new FakeResFile;
    // Command c is item (c - 1) mod 16 + 1 of list 800 + (c - 1) / 16.
    menus_->AddList(800, {"&Open;$wWin &Label$mMac Label", "Plain$rest", "$mOnly mac", "a;;c"});
    menus_->AddList(801, {"Second list"});
    gpResMem = menus_;
  }
  void TearDown() override { CRoot::DisposeObject(menus_); }
  ChainSlots slots_;
  FakeResFile* menus_ = nullptr;
};

struct MenuRow {
  int32_t command;
  int16_t maxLen;
  int16_t field;
  int keep;
  int platform;
  int result;
  const char* text;
};

const MenuRow kMenuRows[] = {
    {1, 255, 0, 0, 0, 1, "Open"},
    {1, 255, 0, 1, 0, 1, "&Open"},
    {1, 255, 1, 0, 0, 1, "Win Label"},  // platform 0 is "w"
    {1, 255, 1, 0, 'w', 1, "Win Label"},
    {1, 255, 1, 1, 'm', 1, "Mac Label"},
    {1, 255, 1, 0, 'x', 0, ""},  // no section for that platform
    {1, 255, 2, 0, 0, 0, ""},    // no third field
    {1, 3, 0, 0, 0, 1, "Op"},    // only the first maxLen characters are examined
    {1, 5, 1, 0, 0, 0, ""},
    {1, 11, 1, 0, 0, 1, "Win"},
    {2, 255, 0, 0, 0, 1, "Plain"},  // "$" ends a plain field
    {3, 255, 0, 0, 0, 0, ""},
    {3, 255, 0, 0, 'm', 1, "Only mac"},
    {4, 255, 1, 0, 0, 1, ""},  // an empty field in the middle
    {4, 255, 2, 0, 0, 1, "c"},
    {5, 255, 0, 0, 0, 0, ""},  // no string for the command
    {17, 255, 0, 0, 0, 1, "Second list"},
};

TEST_F(ZQResMenu, MenuStringFields) {
  for (size_t i = 0; i < std::size(kMenuRows); ++i) {
    SCOPED_TRACE(i);
    const MenuRow& r = kMenuRows[i];
    Str255 out;
    out[0] = 9;
    EXPECT_EQ(ZQGetMenuString(out, r.maxLen, r.command, r.field, r.keep, r.platform), r.result);
    EXPECT_EQ(P(out), r.text);
  }
}

struct ModifierRow {
  int16_t maxLen;
  uint8_t flags;
  uint8_t key;
  const char* label;
  const char* text;
};

const ModifierRow kModifierRows[] = {
    {255, 8, 'c', nullptr, " (Ctrl+C)"},
    {255, 8 | 4, 's', nullptr, " (Ctrl+Shift+S)"},
    {255, 0x10 | 8 | 4, 'x', nullptr, " (Ctrl+Alt+Shift+X)"},  // always Ctrl, Alt, Shift
    {255, 1 | 8, 0x70, "F1", " (Ctrl+F1)"},
    {255, 0, '5', nullptr, " (5)"},
    {9, 8, 'c', nullptr, " (Ctrl+C)"},
    {8, 8, 'c', nullptr, " (Ctrl+C"},  // no room for ")"
    {7, 8, 'c', nullptr, " (Ctrl+"},   // nor for the key
    {5, 8, 'c', nullptr, " (Ctr"},
    {4, 8, 'c', nullptr, ""},
    {255, 8, 'a', "0123456789012345678901234567890123456789XYZ",
     " (Ctrl+012345678901234567890123456789012345678)"},  // a label keeps 39 characters
};

TEST_F(ZQResMenu, ModifierText) {
  for (size_t i = 0; i < std::size(kModifierRows); ++i) {
    SCOPED_TRACE(i);
    const ModifierRow& r = kModifierRows[i];
    Str255 out;
    EXPECT_EQ(ZQFormatModifierString(out, r.maxLen, r.flags, r.key, r.label),
              int(std::string(r.text).size()));
    EXPECT_EQ(P(out), r.text);
  }
}

TEST_F(ZQResMenu, NoShortcutNoModifierText) {
  Str255 out;
  out[0] = 3;
  InitAccelTable();
  EXPECT_EQ(ZQGetModifierString(out, 19, 255), 0);  // the accelerator table is empty
  EXPECT_EQ(out[0], 0);
  out[0] = 3;
  EXPECT_EQ(ZQGetModifierString(out, 19, 4), 0);
  EXPECT_EQ(out[0], 0);
}

// The shortcut text of a command comes from the global accelerator table, with the modifier
// names of list 999 (here: the program's own strings, behind the fake file's slot).
TEST_F(ZQResMenu, ModifierTextOfACommandWithAShortcut) {
  InitAccelTable();
  ASSERT_TRUE(gAccelTable.Add(8 | 4, 'c', 19, nullptr));
  ASSERT_TRUE(gAccelTable.Add(0x10 | 1, 0x70, 0x10014, "F1"));
  Str255 out;
  EXPECT_EQ(ZQGetModifierString(out, 19, 255), 15);
  EXPECT_EQ(P(out), " (Ctrl+Shift+C)");
  EXPECT_EQ(ZQGetModifierString(out, 20, 255), 9);  // the command's low 16 bits
  EXPECT_EQ(P(out), " (Alt+F1)");
  EXPECT_EQ(ZQGetModifierString(out, 19, 9), 9);
  EXPECT_EQ(P(out), " (Ctrl+Sh");
  EXPECT_EQ(ZQGetModifierString(out, 21, 255), 0);
  for (int i = 2; i < tAccelTable::kMaxEntries; ++i) ASSERT_TRUE(gAccelTable.Add(8, 'x', 100 + i, "x"));
  EXPECT_FALSE(gAccelTable.Add(8, 'y', 500, nullptr));  // full
  InitAccelTable();
  EXPECT_EQ(gAccelTable.count, 0);
  EXPECT_EQ(ZQGetModifierString(out, 19, 255), 0);
}

}  // namespace
