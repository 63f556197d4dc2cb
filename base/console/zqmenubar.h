// The console's menus as a tree of items by command number: the menu bar gMenuBar and the
// context menu, their command operations (enable, grey, check, relabel wherever the command
// sits), the building interface that assembles menus level by level, and the parsers of the
// encoded menu and accelerator lines of the string lists. The view mirrors the tree onto its
// own menus after every change (the changed hook).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/resource/zqresaccel.h"

struct tConMenuItem {
  int32_t command = 0;
  std::string label;  // the text, with "&" before the mnemonic and "\t" before the shortcut
  bool separator = false;
  bool popup = false;  // opens the sub-menu items
  bool enabled = true;
  bool checked = false;
  bool ownerDraw = false;  // a colour item: colour is its item data
  bool columnBreak = false;  // starts a new column of its menu
  uint32_t colour = 0;
  int32_t icon = 0;
  int32_t styles = 0;
  std::vector<tConMenuItem> items;
};

// Which items EnablePeers enables: the command's item and every later one, every item up to and
// including it, or all of its menu.
enum class tMenuPos { kToEnd = 0, kToStart = 1, kAll = 2 };

class CMenuBar {
 public:
  virtual ~CMenuBar() = default;

  // The top-level items (popups of the bar, or the items of a context menu).
  tConMenuItem& Root() { return root_; }
  const tConMenuItem& Root() const { return root_; }

  // The item of command anywhere in the tree, depth first; null when it is not there.
  tConMenuItem* Locate(int32_t command);
  virtual int EnableCmd(int32_t command);
  virtual int DisableCmd(int32_t command);
  // True when enabled, and also when the command is not in the menu.
  virtual int IsEnabled(int32_t command);
  virtual void EnablePeers(int32_t command, tMenuPos pos);
  virtual int CheckCmd(int32_t command);
  virtual int UnCheckCmd(int32_t command);
  // The label (at most 255 characters) plus the command's shortcut text; state kept.
  virtual void SetMenuLabel(int32_t command, const std::string& label);
  // The item's text (empty when not found).
  virtual std::string GetMenuLabel(int32_t command);
  // Disables, greys and unchecks every leaf item.
  virtual void TurnOffAll();

  // The label of a string-list item becomes the command's text; state kept.
  void MenuEnum(int32_t command, int16_t list, int16_t item);
  // Gives the item a new command number and the label (its current text when null); state kept.
  // False when the command is not there.
  int ModifyMenuItem(int32_t command, int32_t newCommand, const char* label);
  // With newCommand equal to located: the item takes the label and loses its check mark and grey
  // state. Otherwise a new item goes after (pos 0) or before (pos 1) the located one, starting a
  // new column when its menu's item count is a multiple of the items per column. 0 when the
  // located command is not there.
  int AddMenuItem(const std::string& label, int32_t newCommand, int32_t located, int pos);
  int InsertMenuItemA(const std::string& label, int32_t newCommand, int32_t located) {
    return AddMenuItem(label, newCommand, located, 1);
  }
  int AppendMenuItem(const std::string& label, int32_t newCommand, int32_t located) {
    return AddMenuItem(label, newCommand, located, 0);
  }
  // The item's text becomes "-" and every later item of its menu is deleted. Answers 1.
  int DeleteToEnd(int32_t command);
  // Once until RemoveMenuByCmd: a sub-menu of command filled from string list `list`, appended
  // after the existing menus when base is above 0. Answers 0.
  int AddMenuByCmd(int32_t command, int32_t base, int list);
  // Removes the added menu; -1 when there is none.
  int RemoveMenuByCmd(int32_t command);
  // Once until RemoveMenu: the first popup of menu resource `resource` (a menu template, read
  // with ZQParseMenuTemplate), its title cut at 79 characters, goes in at the last position (the
  // item count less 2: the last two menus stay after it). Answers 0, also when a menu was already
  // added or the resource is missing or unreadable (nothing changes then).
  int AddMenu(int16_t resource, int unused);
  // Removes the added menu; -1 when there is none.
  int RemoveMenu(int16_t resource, int unused);
  // The colour shown as chosen among the colour items (24-bit colour shifted left by 8; at first
  // 0x01010100, which no item has); the view checks the item of that colour.
  void SetSelectedColour(uint32_t colour) {
    selectedColour_ = colour;
    Changed();
  }
  uint32_t GetSelectedColour() const { return selectedColour_; }
  // The top-level position of the added menu (1-based), 0 when none.
  int AddedMenu() const { return added_; }
  // Items per column of a menu (the screen height over the menu bar's height).
  static int maxItemsPerColumn;
  // Counts changes of the tree's shape (items added or removed), for views that mirror it.
  uint32_t Shape() const { return shape_; }

  // ---- Building ----
  // Begins a build: with a base above 0 new top-level menus are appended, else the menu is
  // emptied. Answers 1.
  int BuildBegin(int32_t base);
  // Opens a popup with the label at the end of the current level; 0 when nine sub-menu levels are
  // already open.
  int BuildBeginSubMenu(const std::string& label, int32_t command);
  // Appends a separator (label "-"), a colour item (commands 451 to 459) or a text item with the
  // command's shortcut text; 0 when the building stack is beyond its depth.
  int BuildAppendNewItem(const std::string& label, int32_t icon, uint32_t colour, int32_t styles,
                         int32_t command);
  int BuildEndSubMenu();
  int BuildEnd();
  // The building level (-1 before the first build).
  int BuildLevel() const { return top_; }

  // Called after every change of the tree (the view rebuilds its menus).
  std::function<void()> changed;

 private:
  void Changed() {
    if (changed) changed();
  }
  tConMenuItem root_;
  // Building stack: indices of the open popups from the root (level 0 is the root itself).
  std::vector<tConMenuItem*> stack_;
  int top_ = -1;
  int32_t buildBase_ = 0;
  int32_t commandBase_ = -1;
  int added_ = 0;
  uint32_t shape_ = 0;
  uint32_t selectedColour_ = 0x01010100;
};

// The colours of the colour commands 451 to 459 (24-bit colour shifted left by 8).
extern uint32_t gRGBColourCmdMap[9];
// Deepest building level (the bar plus nine nested sub-menus).
constexpr int kMenuStackDepth = 10;

// Appends to text the shortcut of command from the accelerator table: a tab, "Ctrl+", "Alt+",
// "Shift+" (string list 999 items 1, 2, 3) and the key's label or character; at most maxLen.
void AppendAcceleratorStr(int32_t command, std::string* text, size_t maxLen);

// Menus written as encoded lines: platform mark ("w" or a digit or "-"), command ("-" or a
// number), options C rrggbb, I n, S list, and style letters b i u o s c e.
class CStringMenuParser {
 public:
  explicit CStringMenuParser(CMenuBar* bar) : bar_(bar) {}
  // Parses one line into the bar being built.
  void ParseEncodedStr(const char* line);
  // Parses items 1, 2, ... of a string list up to the first missing one; -1 when item 1 is
  // missing.
  int ParseMenuFromResource(int16_t list);
  // Parses the line "<command>S<list>".
  void BootStrapParserFromCmdAndStrID(int32_t command, int16_t list);

 private:
  CMenuBar* bar_;
};

// Accelerator lines: a command number, then key entries "w" ffkk (this platform), "m" and
// "u" (skipped), each with an optional quoted label.
class CAccelParser {
 public:
  explicit CAccelParser(tAccelTable* table) : table_(table) {}
  void ParseEncodedStr(const char* line);
  int ParseAccelFromResource(int16_t list);

 private:
  tAccelTable* table_;
};

// Reads a menu template (the bytes of a "MENU" resource): a header of two 16-bit words (version 0
// and the offset of the items after the header), then items, each a flags word (1 grey, 2
// disabled, 8 checked, 0x10 a popup whose items follow, 0x20 and 0x40 a new column, 0x80 the
// last item of its level, 0x100 owner-drawn), for an item that is not a popup its 16-bit
// command, and its label in UTF-16 ending in a 0 code unit; an item of command 0 with no label
// and no flags is a separator. Little-endian. Labels become the system character set. Popups
// nest at most 9 deep. False, with root as far as it was read, for bytes that end early, nest
// deeper or have another header.
bool ZQParseMenuTemplate(const uint8_t* bytes, size_t size, tConMenuItem* root);

// The key table made from the accelerator table: virtual-key entries (flag 1) keep flags and key;
// character entries take the key in upper case and, with Ctrl (8), the control character (key
// minus 64) with the Ctrl flag removed. Labels are not carried.
std::vector<tAccel> MakeWindowsAccelHandle(const tAccelTable& table);

// Clears the accelerator table, parses list 960 into it and builds the bar from list 900.
void LoadMenuFromRezFile(CMenuBar* bar);

// Console command numbers.
enum : int32_t {
  kConCmdExit = 1,
  kConCmdAbout = 10,
  kConCmdCopy = 19,
  kConCmdSelectAll = 23,
  kConCmdFont = 70,
  kConCmdMark = 136,
  kConCmdUseTray = 137,
  kConCmdMinimize = 138,
  kConCmdRestore = 139,
  kConCmdFastQuit = 10100,
  kConCmdAuditNow = 10102,
  kConCmdReplicateNow = 10105,
  kConCmdTraceConnections = 10210,
  kConCmdReplicationLog = 10221,
  kConCmdPriorityLow = 10238,
  kConCmdPriorityHigh = 10240,
  kConCmdPriorityMedium = 10241,
};

// The console's menu bar ("MenuBar") and context menu ("EWCONTEXT") as the program ships them.
void BuildConsoleMenuBar(CMenuBar* bar);
void BuildConsoleContextMenu(CMenuBar* menu);
