// The console's menu tree, its command operations, and the encoded menu and accelerator lines.
#include "base/console/zqmenubar.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/format/zqconout.h"
#include "base/mem/croot.h"
#include "base/text/zqrestypes.h"
#include "fakeresfile.h"
#include "printcapture.h"

namespace {

using printcapture::Capture;
using printcapture::gPrinted;

// Gives each test a fake resource file behind gpResMem, an empty accelerator table and a printf
// hook that gathers console messages in gPrinted. The parsers reach labels and lists through those
// globals and not through arguments, so a test that needs another list adds it to res_ before it
// parses.
class MenuParsers : public ::testing::Test {
 protected:
  void SetUp() override {
    res_ = new FakeResFile;
    // Command c's label is item (c - 1) mod 16 + 1 of list 800 + (c - 1) / 16.
    res_->AddList(800, {"E&xit", "Second", "Third"});
    // These are the modifier names that the menu label suffixes are made of: a key with Ctrl and
    // Shift shows as "Ctrl+Shift+Q", put together from the first and third items.
    res_->AddList(999, {"Ctrl+", "Alt+", "Shift+"});
    gpResMem = res_;
    gPrinted.clear();
    gPrintfHook = &Capture;
    gAccelTable.Clear();
  }
  // The hook comes off first, so nothing printed later reaches Capture, and the table is emptied
  // so that no accelerator leaks into the next test's labels.
  void TearDown() override {
    gPrintfHook = nullptr;
    gAccelTable.Clear();
    CRoot::DisposeObject(res_);
  }
  // Parses lines into a fresh bar; answers the top level.
  const tConMenuItem& Parse(std::initializer_list<const char*> lines) {
    // EncodedMenuLines runs all its rows through the one bar_, so its item counts hold only
    // because BuildBegin drops the tree built before. Don't use a reference from an earlier Parse
    // call after this point.
    bar_.BuildBegin(0);
    CStringMenuParser parser(&bar_);
    for (const char* line : lines) parser.ParseEncodedStr(line);
    bar_.BuildEnd();
    return bar_.Root();
  }
  ChainSlots slots_;
  // Created in SetUp and disposed of in TearDown; gpResMem points to the same object in between.
  FakeResFile* res_ = nullptr;
  CMenuBar bar_;
};

// A line is an optional platform letter, a command number or "-", then option letters. Lines for
// "m" and "x" are passed over silently, while "w" and no letter both build an item. A bad option
// prints a message but keeps the item, as "w3z" shows; a bad command, as in "wX", builds none.
// Command 500 looks for item 499 mod 16 + 1 = 4 of list 800 + 499 / 16 = 831, which is absent, so
// its label is a blank.
TEST_F(MenuParsers, EncodedMenuLines) {
  struct Row {
    const char* line;
    size_t items;      // items built
    int32_t command;   // of the item built
    const char* label;
    bool separator;
    // The whole captured text is compared, so "" demands that the line printed nothing.
    const char* printed;
  } rows[] = {
      {"m1", 0, 0, "", false, ""},              // another platform
      {"x1", 0, 0, "", false, ""},
      {"w1", 1, 1, "E&xit", false, ""},
      {"2", 1, 2, "Second", false, ""},
      {"-", 1, 0, "-", true, ""},
      {"w-", 1, 0, "-", true, ""},
      {"wX", 0, 0, "", false, "Could not parse command wX\n"},
      {"w3bius", 1, 3, "Third", false, ""},
      {"w3I12", 1, 3, "Third", false, ""},
      {"w3C12345", 1, 3, "Third", false, "Could not parse 6 hex digits w3C12345\n"},
      {"w3Ix", 1, 3, "Third", false, "Could not parse command w3Ix\n"},
      {"w3z", 1, 3, "Third", false, "unrecognized Option in menu parser remainder skipped w3z char:z\n"},
      {"w500", 1, 500, " ", false, "Cannot get MenuItem Cmd=500\n"},
      {"w1500", 1, 1500, " ", false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    // Without this a message from an earlier row would count against the current one.
    gPrinted.clear();
    const tConMenuItem& root = Parse({r.line});
    // This must be an ASSERT: the checks below index items[0], which would be out of range if the
    // item had not been built.
    ASSERT_EQ(root.items.size(), r.items);
    if (r.items > 0) {
      EXPECT_EQ(root.items[0].command, r.command);
      EXPECT_EQ(root.items[0].label, r.label);
      EXPECT_EQ(root.items[0].separator, r.separator);
    }
    EXPECT_EQ(gPrinted, r.printed);
  }
}

// "S905" turns command 1 into a popup filled from the lines of list 905, where the separator
// counts as an item, so "w3" is items[2]. "C00ff80" makes an owner-drawn item; the item keeps the
// colour as 0x00ff80, while the map holds it shifted left by 8 bits, 0x00ff8000.
TEST_F(MenuParsers, SubMenusAndColourItems) {
  res_->AddList(905, {"w2", "-", "w3"});
  const tConMenuItem& root = Parse({"w1S905", "w451C00ff80"});
  ASSERT_EQ(root.items.size(), 2u);
  const tConMenuItem& popup = root.items[0];
  EXPECT_TRUE(popup.popup);
  EXPECT_EQ(popup.label, "E&xit");
  ASSERT_EQ(popup.items.size(), 3u);
  EXPECT_EQ(popup.items[2].command, 3);
  EXPECT_TRUE(root.items[1].ownerDraw);
  EXPECT_EQ(root.items[1].colour, 0x00ff80u);
  EXPECT_EQ(gRGBColourCmdMap[0], 0x00ff8000u);
}

// The command comes first, then for each platform a letter and four hex digits, two for the flags
// and two for the key, with an optional quoted label. In "19w0843" that is flags 8 and key 0x43.
// Other platforms' parts are skipped with their labels, and the \" inside the "u" label must not
// end it early, or the "w" part after it would be misread.
TEST_F(MenuParsers, AcceleratorLinesAndLabels) {
  struct Row {
    const char* line;
    int count;
    uint8_t flags, key;
    const char* label;
    const char* printed;
  } rows[] = {
      {"19w0843", 1, 8, 0x43, nullptr, ""},
      {"19m1234w1c41", 1, 0x1c, 0x41, nullptr, ""},
      {"19u0000\"x\\\"y\"w0171\"F2\"", 1, 1, 0x71, "F2", ""},
      {"19w08", 0, 0, 0, nullptr, "Could not parse 4 hex digits 19w08\n"},
      {"w0843", 0, 0, 0, nullptr, "Could not parse command w0843\n"},
      {"19q", 0, 0, 0, nullptr, "unrecognized Option in accel parser remainder skipped 19q char:q\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    gAccelTable.Clear();
    gPrinted.clear();
    CAccelParser(&gAccelTable).ParseEncodedStr(r.line);
    ASSERT_EQ(gAccelTable.count, r.count);
    EXPECT_EQ(gPrinted, r.printed);
    if (r.count == 0) continue;
    EXPECT_EQ(gAccelTable.entries[0].command, 19);
    EXPECT_EQ(gAccelTable.entries[0].flags, r.flags);
    EXPECT_EQ(gAccelTable.entries[0].key, r.key);
    // EXPECT_STREQ takes two null pointers as equal and null as different from "", so the nullptr
    // rows demand that no label was stored.
    EXPECT_STREQ(gAccelTable.entries[0].label, r.label);
  }
  // 19w0843 is Ctrl+C: the menu label gets a tab and "Ctrl+C".
  gAccelTable.Clear();
  // The key here is 0x63, a lower-case c, yet the menu shows a capital C: the suffix is
  // upper-cased. The accelerator is in the table before the bar is built, and the label carries it
  // without a further call.
  CAccelParser(&gAccelTable).ParseEncodedStr("19w0863");
  CMenuBar bar;
  BuildConsoleMenuBar(&bar);
  EXPECT_EQ(bar.GetMenuLabel(kConCmdCopy), "&Copy\tCtrl+C");
}

// LoadMenuFromRezFile takes menu lines from list 900 and accelerators from list 960. Flags 0x0c
// are Ctrl (8) plus Shift (4), and 0x10 is Alt. Without flag 1 the key is a character, so 0x71
// shows as Q here, although "0171" elsewhere means the virtual key F2. A list that does not exist
// answers -1.
TEST_F(MenuParsers, ListsStopAtTheFirstMissingItem) {
  res_->AddList(900, {"w1", "w2"});
  res_->AddList(960, {"2w0c71", "1w1073"});
  CMenuBar bar;
  LoadMenuFromRezFile(&bar);
  ASSERT_EQ(bar.Root().items.size(), 2u);
  EXPECT_EQ(bar.GetMenuLabel(1), "E&xit\tAlt+S");
  EXPECT_EQ(bar.GetMenuLabel(2), "Second\tCtrl+Shift+Q");
  CMenuBar empty;
  empty.BuildBegin(0);
  EXPECT_EQ(CStringMenuParser(&empty).ParseMenuFromResource(901), -1);
  EXPECT_EQ(CAccelParser(&gAccelTable).ParseAccelFromResource(961), -1);
}

TEST(ConsoleMenus, CommandOperations) {
  CMenuBar bar;
  int changes = 0;
  bar.changed = [&] { ++changes; };
  BuildConsoleMenuBar(&bar);
  ASSERT_EQ(bar.Root().items.size(), 3u);
  EXPECT_EQ(bar.Root().items[2].label, "&Selvo");
  // Unknown commands: enabled, and every operation answers false.
  EXPECT_EQ(bar.IsEnabled(4242), 1);
  // The answer tells whether the command was found; asking for the state of an unknown command
  // gives 1 instead, so IsEnabled can't be used to test whether a command exists.
  EXPECT_EQ(bar.EnableCmd(4242), 0);
  EXPECT_EQ(bar.CheckCmd(4242), 0);
  // A command inside the nested Priority popup.
  EXPECT_EQ(bar.DisableCmd(kConCmdPriorityLow), 1);
  EXPECT_EQ(bar.IsEnabled(kConCmdPriorityLow), 0);
  EXPECT_EQ(bar.CheckCmd(kConCmdPriorityHigh), 1);
  EXPECT_TRUE(bar.Locate(kConCmdPriorityHigh)->checked);
  // Priority Low was greyed above and comes back through a call that names only its sibling
  // Medium.
  bar.EnablePeers(kConCmdPriorityMedium, tMenuPos::kToEnd);
  EXPECT_EQ(bar.IsEnabled(kConCmdPriorityLow), 1);
  // Greys and unchecks in one call, and reaches into nested popups: the check mark set on Priority
  // High is gone too.
  bar.TurnOffAll();
  EXPECT_EQ(bar.IsEnabled(kConCmdExit), 0);
  EXPECT_FALSE(bar.Locate(kConCmdPriorityHigh)->checked);
  bar.SetMenuLabel(kConCmdAbout, "About");
  EXPECT_EQ(bar.GetMenuLabel(kConCmdAbout), "About");
  EXPECT_EQ(bar.IsEnabled(kConCmdAbout), 0);  // state kept
  // Only a lower bound, so the test does not fix how many notifications each operation raises.
  EXPECT_GT(changes, 5);
  // The building stack holds the bar and nine nested levels.
  CMenuBar deep;
  deep.BuildBegin(0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(deep.BuildBeginSubMenu("p", 0), 1);
  EXPECT_EQ(deep.BuildBeginSubMenu("p", 0), 0);
  // The context menu's order.
  CMenuBar context;
  BuildConsoleContextMenu(&context);
  std::string order;
  // Separators carry command 0, so they appear as 0 in the expected string and their places are
  // checked too.
  for (const tConMenuItem& item : context.Root().items) order += std::to_string(item.command) + " ";
  EXPECT_EQ(order, "139 138 137 0 136 19 23 0 10102 10105 0 10221 10210 0 10100 ");
}

}  // namespace

namespace {

TEST_F(MenuParsers, InsertModifyDeleteAndAddedMenus) {
  CMenuBar bar;
  BuildConsoleMenuBar(&bar);
  // Kept to compare with the value after the inserts, which must be larger: Shape() grows when
  // items are added.
  const uint32_t shape = bar.Shape();
  // The last argument is the command of an existing item: Append puts the new item after it and
  // Insert before it, giving 501, Exit, 500. An anchor that isn't in the bar answers 0.
  EXPECT_EQ(bar.AppendMenuItem("After exit", 500, kConCmdExit), 1);
  EXPECT_EQ(bar.InsertMenuItemA("Before exit", 501, kConCmdExit), 1);
  EXPECT_EQ(bar.AppendMenuItem("x", 502, 4242), 0);
  // Refers into the bar's own top level, so it stays good only while no top-level item is added or
  // removed. The calls below change just what is inside this popup.
  const tConMenuItem& file = bar.Root().items[0];
  ASSERT_EQ(file.items.size(), 3u);
  EXPECT_EQ(file.items[0].command, 501);
  EXPECT_EQ(file.items[2].command, 500);
  EXPECT_GT(bar.Shape(), shape);
  // The same command relabels and clears the check mark and the grey state.
  bar.CheckCmd(500);
  bar.DisableCmd(500);
  bar.AppendMenuItem("Relabelled", 500, 500);
  EXPECT_EQ(bar.GetMenuLabel(500), "Relabelled");
  EXPECT_FALSE(bar.Locate(500)->checked);
  EXPECT_EQ(bar.IsEnabled(500), 1);
  // A null label changes the command number and keeps the text.
  EXPECT_EQ(bar.ModifyMenuItem(500, 503, nullptr), 1);
  EXPECT_EQ(bar.GetMenuLabel(503), "Relabelled");
  EXPECT_EQ(bar.ModifyMenuItem(4242, 1, "x"), 0);
  // Takes the label from item 2 of list 800.
  bar.MenuEnum(503, 800, 2);
  EXPECT_EQ(bar.GetMenuLabel(503), "Second");
  // The popup holds 501, Exit and 503 before the call. Two items are left, with a separator now
  // standing where Exit was.
  EXPECT_EQ(bar.DeleteToEnd(kConCmdExit), 1);
  EXPECT_EQ(file.items.size(), 2u);
  EXPECT_EQ(file.items[1].label, "-");
  // A popup already holding the items of one column starts a new column.
  const int saved = CMenuBar::maxItemsPerColumn;
  CMenuBar::maxItemsPerColumn = 2;
  // The popup holds two items, 501 and the separator, which fills a column at the limit of 2, so
  // 504 starts a new one. 505 then continues 504's column.
  bar.AppendMenuItem("third", 504, 501);
  EXPECT_TRUE(bar.Locate(504)->columnBreak);
  bar.AppendMenuItem("fourth", 505, 504);
  EXPECT_FALSE(bar.Locate(505)->columnBreak);
  CMenuBar::maxItemsPerColumn = saved;
}

// AddMenuByCmd answers 0 whether it adds the menu or finds it already added, so the item count is
// what proves the second call did nothing. AddedMenu gives the position counted from 1: the fourth
// menu answers 4.
TEST_F(MenuParsers, AddMenuByCmdOnceUntilRemoved) {
  res_->AddList(905, {"w2", "w3"});
  CMenuBar bar;
  BuildConsoleMenuBar(&bar);
  EXPECT_EQ(bar.AddMenuByCmd(1, 1, 905), 0);
  ASSERT_EQ(bar.Root().items.size(), 4u);
  EXPECT_EQ(bar.AddedMenu(), 4);
  EXPECT_EQ(bar.Root().items[3].items.size(), 2u);
  EXPECT_EQ(bar.AddMenuByCmd(1, 1, 905), 0);  // a second time: nothing
  EXPECT_EQ(bar.Root().items.size(), 4u);
  EXPECT_EQ(bar.RemoveMenuByCmd(1), 0);
  EXPECT_EQ(bar.Root().items.size(), 3u);
  EXPECT_EQ(bar.RemoveMenuByCmd(1), -1);
  EXPECT_EQ(bar.AddMenuByCmd(1, 1, 905), 0);
  EXPECT_EQ(bar.Root().items.size(), 4u);
}

}  // namespace

namespace {

TEST(AccelTable, WindowsKeysFromTheTable) {
  tAccelTable table;
  CAccelParser parser(&table);
  parser.ParseEncodedStr("19w0843");       // Ctrl+C: control character 3, Ctrl removed
  parser.ParseEncodedStr("20w0c61");       // Ctrl+Shift+a: upper case first
  parser.ParseEncodedStr("21w0171\"F2\"");  // a virtual key stays as it is
  parser.ParseEncodedStr("22w0078");       // x: upper case
  const std::vector<tAccel> keys = MakeWindowsAccelHandle(table);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].key, 3);
  EXPECT_EQ(keys[0].flags, 0);
  EXPECT_EQ(keys[0].command, 19);
  // 0x61 becomes 0x41 in upper case, and 0x41 - 0x40 = 1 is the control character. Flags 0x0c lose
  // Ctrl (8) and keep Shift (4).
  EXPECT_EQ(keys[1].key, 1);
  EXPECT_EQ(keys[1].flags, 4);
  EXPECT_EQ(keys[2].key, 0x71);
  EXPECT_EQ(keys[2].flags, 1);
  EXPECT_EQ(keys[3].key, 'X');
  table.Clear();
}

}  // namespace

namespace {

// Menu templates written item by item as the format says: a flags word, the command for an item
// that is not a popup, and the label in UTF-16 ending in 0.
class MenuTemplate {
 public:
  // The header is a version word and an offset word. Both are 0, so the first item follows
  // directly.
  MenuTemplate() { Word(0), Word(0); }
  // Flag 0x10 marks a popup, which has no command word. The items written after it are its
  // children, up to and including the first one at that level with kEnd.
  MenuTemplate& Popup(const std::u16string& label, uint16_t flags = 0) {
    Word(uint16_t(0x10 | flags));
    return Label(label);
  }
  MenuTemplate& Item(uint16_t command, const std::u16string& label, uint16_t flags = 0) {
    Word(flags);
    Word(command);
    return Label(label);
  }
  std::string bytes;

 private:
  // Low byte first, as the template format stores its words.
  MenuTemplate& Word(uint16_t w) {
    bytes.push_back(char(w & 0xFF));
    bytes.push_back(char(w >> 8));
    return *this;
  }
  MenuTemplate& Label(const std::u16string& label) {
    for (char16_t c : label) Word(uint16_t(c));
    return Word(0);
  }
};

// Marks the last item of its level, popups included; the next item then belongs to the level
// above.
constexpr uint16_t kEnd = 0x80;

// "Deep" closes More, "Last" closes Tools, and "Second" is the last top-level popup, closed inside
// by 600. Tools thus has five children: 501, the separator, 502, More and 504.
std::string ToolsMenu() {
  return MenuTemplate()
      .Popup(u"&Tools " + std::u16string(90, u'x'))
      .Item(501, u"&Check", 0x8)
      .Item(0, u"")
      .Item(502, u"Grey \u00ae \u4e00", 0x1)
      .Popup(u"More")
      .Item(503, u"Deep", kEnd)
      .Item(504, u"Last", kEnd | 0x20)
      .Popup(u"Second", kEnd)
      .Item(600, u"x", kEnd)
      .bytes;
}

TEST_F(MenuParsers, MenuTemplates) {
  tConMenuItem root;
  const std::string bytes = ToolsMenu();
  ASSERT_TRUE(ZQParseMenuTemplate(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                  &root));
  ASSERT_EQ(root.items.size(), 2u);
  const tConMenuItem& tools = root.items[0];
  EXPECT_TRUE(tools.popup);
  ASSERT_EQ(tools.items.size(), 5u);
  EXPECT_EQ(tools.items[0].command, 501);
  EXPECT_EQ(tools.items[0].label, "&Check");
  EXPECT_TRUE(tools.items[0].checked);
  EXPECT_TRUE(tools.items[1].separator);
  EXPECT_EQ(tools.items[1].label, "-");
  EXPECT_FALSE(tools.items[2].enabled);
  EXPECT_EQ(tools.items[2].label, "Grey \xae ?");  // a character 1252 lacks shows as "?"
  EXPECT_EQ(tools.items[3].items.size(), 1u);
  EXPECT_EQ(tools.items[3].items[0].label, "Deep");
  // Flag 0x20 starts a column, as 0x8 checks an item and 0x1 greys it above.
  EXPECT_TRUE(tools.items[4].columnBreak);
  EXPECT_EQ(root.items[1].items[0].command, 600);
  // Damaged templates: every shorter prefix, another version, an offset past the end, popups
  // nested ten deep.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    tConMenuItem partial;
    EXPECT_FALSE(ZQParseMenuTemplate(reinterpret_cast<const uint8_t*>(bytes.data()), n, &partial));
  }
  std::string other = bytes;
  other[0] = 1;
  EXPECT_FALSE(ZQParseMenuTemplate(reinterpret_cast<const uint8_t*>(other.data()), other.size(),
                                   &root));
  other = bytes;
  other[2] = char(0xFF);
  EXPECT_FALSE(ZQParseMenuTemplate(reinterpret_cast<const uint8_t*>(other.data()), other.size(),
                                   &root));
  MenuTemplate deep;
  // kEnd on each popup makes it the only item of its level, and the leaf completes the template,
  // so the nesting depth is the one reason left to refuse it.
  for (int i = 0; i < 10; ++i) deep.Popup(u"p", kEnd);
  deep.Item(1, u"leaf", kEnd);
  EXPECT_FALSE(ZQParseMenuTemplate(reinterpret_cast<const uint8_t*>(deep.bytes.data()),
                                   deep.bytes.size(), &root));
}

// AddMenu puts the resource's first popup, its title cut at 79, at the last position once until
// RemoveMenu; a missing resource changes nothing.
TEST_F(MenuParsers, AddMenuFromAMenuResource) {
  res_->Add(ZQFourCC("MENU"), 300, ToolsMenu());
  CMenuBar bar;
  BuildConsoleMenuBar(&bar);
  int changes = 0;
  // Set only after the bar is built, so the count of 1 below comes from AddMenu alone; the failed
  // call for 301 must not notify.
  bar.changed = [&] { ++changes; };
  EXPECT_EQ(bar.AddMenu(301, 0), 0);
  EXPECT_EQ(bar.AddedMenu(), 0);
  EXPECT_EQ(bar.AddMenu(300, 0), 0);
  ASSERT_EQ(bar.Root().items.size(), 4u);
  // Counted from 1, so 2 is Items[1], in front of Edit. 0 means that no menu is added.
  EXPECT_EQ(bar.AddedMenu(), 2);
  // "&Tools " takes 7 of the 79 characters kept, which leaves 72 of the 90 x's.
  EXPECT_EQ(bar.Root().items[1].label, "&Tools " + std::string(72, 'x'));
  EXPECT_EQ(bar.Root().items[2].label, "&Edit");
  EXPECT_TRUE(bar.Locate(501)->checked);
  EXPECT_EQ(bar.Locate(600), nullptr);  // only the first popup
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(bar.AddMenu(300, 0), 0);  // a second time: nothing
  EXPECT_EQ(bar.Root().items.size(), 4u);
  EXPECT_EQ(bar.RemoveMenu(300, 0), 0);
  EXPECT_EQ(bar.Root().items.size(), 3u);
  EXPECT_EQ(bar.Locate(501), nullptr);
  EXPECT_EQ(bar.RemoveMenu(300, 0), -1);
}

}  // namespace
