/*
 * Keeps console menus as trees of tConMenuItem inside CMenuBar and fills them from encoded
 * string-list lines, binary menu templates or the fixed calls at the end. Operations that alter an
 * item by command locate it with Find and then run the changed hook; those that add or remove
 * items raise shape_ first. A build must run BuildBegin, then the appends and sub-menus, then
 * BuildEnd, which reports the whole build as one change. CStringMenuParser drives those same calls
 * and recurses through sub-menu lists. Shortcut text is copied from gAccelTable into labels during
 * building, so that table has to be filled beforehand.
 */
#include "base/console/zqmenubar.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/resource/zqresmenu.h"
#include "base/mem/zqmem.h"
#include "base/text/zqcharset.h"
#include "base/text/zqreschain.h"
#include "base/text/zqresource.h"
#include "base/text/zqrestypes.h"
#include "base/text/zqtranslate.h"

// Indexed by command minus 451. All menu bars share this table, so the last colour item built for
// a command sets its entry.
uint32_t gRGBColourCmdMap[9] = {};

namespace {

// Searches a popup's children before the popup itself, so a nested item wins over an enclosing
// popup of the same number. Separators are passed over, which keeps their command 0 from matching.
// *parent is written only on success and names the item whose vector holds the result. Both
// pointers last only until the vectors holding them change.
tConMenuItem* Find(tConMenuItem& menu, int32_t command, tConMenuItem** parent) {
  for (tConMenuItem& item : menu.items) {
    if (item.popup) {
      if (tConMenuItem* found = Find(item, command, parent)) return found;
    }
    if (!item.separator && item.command == command) {
      if (parent != nullptr) *parent = &menu;
      return &item;
    }
  }
  return nullptr;
}

// A popup's own flags are left as they are and only its contents are turned off. Separators count
// as leaves here.
void TurnOff(tConMenuItem& menu) {
  for (tConMenuItem& item : menu.items) {
    if (item.popup) {
      TurnOff(item);
    } else {
      item.enabled = item.checked = false;
    }
  }
}

// The cast keeps bytes above 127 from reaching isxdigit as negative values, which it does not
// accept.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an unsigned decimal run at *p; false when there is none.
bool ReadNumber(const char*& p, long* value) {
  if (!IsDigit(*p)) return false;
  long v = 0;
  while (IsDigit(*p)) {
    // Stops adding digits once v has nine of them, so the result is at most 999999999 and fits a
    // 32-bit long. The remaining digits are still consumed: "12345678901" gives 123456789 and
    // leaves p after the last 1.
    if (v < 100000000) v = v * 10 + (*p - '0');
    ++p;
  }
  *value = v;
  return true;
}

// Needs exactly the given number of digits; "1F" with 2 gives 31. The terminating 0 is not a hex
// digit, so a short string fails before reading past its end, and p moves only on success.
bool ReadHex(const char*& p, int digits, unsigned long* value) {
  unsigned long v = 0;
  for (int i = 0; i < digits; ++i) {
    if (!IsHex(p[i])) return false;
    v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(p[i])) ? p[i] - '0'
                                                                         : (std::tolower(p[i]) - 'a' + 10));
  }
  p += digits;
  *value = v;
  return true;
}

// An optional label in double quotes; a backslash takes the next character literally.
void ReadLabel(const char*& p, std::string* label, bool* had) {
  *had = false;
  if (*p != '"') return;
  *had = true;
  ++p;
  while (*p != 0 && *p != '"') {
    // The test of p[1] keeps a backslash at the very end of the line as an ordinary character
    // instead of stepping over the terminator.
    if (*p == '\\' && p[1] != 0) ++p;
    *label += *p++;
  }
  if (*p == '"') ++p;
}

}  // namespace

tConMenuItem* CMenuBar::Locate(int32_t command) { return Find(root_, command, nullptr); }

int CMenuBar::EnableCmd(int32_t command) {
  tConMenuItem* item = Locate(command);
  if (item == nullptr) return 0;
  item->enabled = true;
  Changed();
  return 1;
}

int CMenuBar::DisableCmd(int32_t command) {
  tConMenuItem* item = Locate(command);
  if (item == nullptr) return 0;
  item->enabled = false;
  Changed();
  return 1;
}

int CMenuBar::IsEnabled(int32_t command) {
  tConMenuItem* item = Locate(command);
  return item == nullptr || item->enabled ? 1 : 0;
}

void CMenuBar::EnablePeers(int32_t command, tMenuPos pos) {
  tConMenuItem* parent = nullptr;
  tConMenuItem* item = Find(root_, command, &parent);
  if (item == nullptr) return;
  // Stays true up to and including the item itself, because it is cleared at the end of that pass.
  // For items A B C D and the command of C, kToStart enables A, B and C, while kToEnd enables C
  // and D. Nothing is disabled.
  bool before = true;
  for (tConMenuItem& peer : parent->items) {
    const bool self = &peer == item;
    if (pos == tMenuPos::kAll || (pos == tMenuPos::kToEnd && (!before || self)) ||
        (pos == tMenuPos::kToStart && before)) {
      peer.enabled = true;
    }
    if (self) before = false;
  }
  Changed();
}

int CMenuBar::CheckCmd(int32_t command) {
  tConMenuItem* item = Locate(command);
  if (item == nullptr) return 0;
  item->checked = true;
  Changed();
  return 1;
}

int CMenuBar::UnCheckCmd(int32_t command) {
  tConMenuItem* item = Locate(command);
  if (item == nullptr) return 0;
  item->checked = false;
  Changed();
  return 1;
}

void CMenuBar::SetMenuLabel(int32_t command, const std::string& label) {
  tConMenuItem* item = Locate(command);
  if (item == nullptr) return;
  item->label = label.substr(0, 255);
  // The shortcut comes after the first cut and the total is cut again, so a label that already
  // fills 255 bytes shows none of it.
  AppendAcceleratorStr(command, &item->label, 255);
  Changed();
}

std::string CMenuBar::GetMenuLabel(int32_t command) {
  tConMenuItem* item = Locate(command);
  return item == nullptr ? std::string() : item->label;
}

void CMenuBar::TurnOffAll() {
  TurnOff(root_);
  Changed();
}

int CMenuBar::maxItemsPerColumn = 40;

void CMenuBar::MenuEnum(int32_t command, int16_t list, int16_t item) {
  tConMenuItem* found = Locate(command);
  if (found == nullptr) return;
  char text[256];
  ZQGetIndString(text, list, item, 255);
  found->label = text;
  Changed();
}

// Looks the item up by its old number; later calls must use newCommand. Unlike SetMenuLabel, it
// adds no shortcut text.
int CMenuBar::ModifyMenuItem(int32_t command, int32_t newCommand, const char* label) {
  tConMenuItem* item = Locate(command);
  if (item == nullptr) return 0;
  item->command = newCommand;
  if (label != nullptr) item->label = std::string(label).substr(0, 254);
  Changed();
  return 1;
}

int CMenuBar::AddMenuItem(const std::string& label, int32_t newCommand, int32_t located, int pos) {
  tConMenuItem* parent = nullptr;
  tConMenuItem* item = Find(root_, located, &parent);
  if (item == nullptr) return 0;
  if (newCommand == located) {
    item->label = label.substr(0, 255);
    item->checked = false;
    item->enabled = true;
  } else {
    tConMenuItem added;
    added.command = newCommand;
    added.label = label.substr(0, 255);
    // Uses the item count before the insertion: with 40 per column, the item added to a menu of 40
    // gets the break, wherever it is placed. The first test avoids a division by zero.
    added.columnBreak = maxItemsPerColumn > 0 && parent->items.size() % size_t(maxItemsPerColumn) == 0;
    // Turns the pointer into an index before inserting, since the insertion may move the vector's
    // storage and leave item dangling. For a located item at index 3, pos 0 inserts at 4 and any
    // other pos at 3.
    const auto at = parent->items.begin() + (item - parent->items.data()) + (pos == 0 ? 1 : 0);
    parent->items.insert(at, std::move(added));
    ++shape_;
  }
  Changed();
  return 1;
}

// The located item stays with its command number and without the separator flag, so it can still
// be found, for example by AddMenuItem with equal numbers to give it a text again.
int CMenuBar::DeleteToEnd(int32_t command) {
  tConMenuItem* parent = nullptr;
  tConMenuItem* item = Find(root_, command, &parent);
  if (item == nullptr) return 1;
  item->label = "-";
  parent->items.erase(parent->items.begin() + (item - parent->items.data()) + 1, parent->items.end());
  ++shape_;
  Changed();
  return 1;
}

int CMenuBar::AddMenuByCmd(int32_t command, int32_t base, int list) {
  if (added_ != 0) return 0;
  BuildBegin(base);
  CStringMenuParser(this).BootStrapParserFromCmdAndStrID(command, int16_t(list));
  commandBase_ = base;
  // The parser appends the new popup at the end of the root, so the item count is its 1-based
  // position, leaving 0 to mean none. Top-level items before it must stay in place until
  // RemoveMenuByCmd uses that position.
  added_ = int(root_.items.size());
  BuildEnd();
  return 0;
}

int CMenuBar::RemoveMenuByCmd(int32_t /*command*/) {
  if (added_ == 0 || size_t(added_) > root_.items.size()) return -1;
  root_.items.erase(root_.items.begin() + (added_ - 1));
  added_ = 0;
  ++shape_;
  Changed();
  return 0;
}

namespace {

struct tTemplateReader {
  const uint8_t* bytes;
  size_t size;
  size_t at = 0;
  bool Word(uint16_t* out) {
    // at never exceeds size, so the unsigned subtraction cannot wrap.
    if (size - at < 2) return false;
    *out = uint16_t(bytes[at] | bytes[at + 1] << 8);
    at += 2;
    return true;
  }
  // A label in UTF-16 up to its 0 code unit, in the system character set.
  bool Label(std::string* out) {
    std::vector<uint8_t> units;
    for (;;) {
      uint16_t unit;
      if (!Word(&unit)) return false;
      if (unit == 0) break;
      units.push_back(uint8_t(unit));
      units.push_back(uint8_t(unit >> 8));
    }
    out->clear();
    if (units.empty()) return true;
    std::vector<char> text(units.size() * 2 + 4);
    // Goes in as the room in text and is read afterwards as the number of bytes produced; 0 leads
    // to the fallback below.
    uint32_t written = uint32_t(text.size());
    uint16_t from = kCharsetUTF16LE, to = GetSystemCharset();
    (void)ZQTranslate(units.data(), uint32_t(units.size()), &from, text.data(), &written, &to,
                      kEOLUntouched, 2, tUnicodeCompositionMode{});
    if (written > 0) {
      out->assign(text.data(), written);
      return true;
    }
    // Without the translation tables: the code units of one byte as they are, others as "?".
    for (size_t i = 0; i < units.size(); i += 2) {
      out->push_back(units[i + 1] == 0 ? char(units[i]) : '?');
    }
    return true;
  }
  bool Items(tConMenuItem* parent, int depth) {
    // The top level is depth 0, so nine nested popups pass and a tenth fails. This also bounds the
    // recursion on damaged data.
    if (depth > kMenuStackDepth - 1) return false;
    for (;;) {
      uint16_t flags, command = 0;
      if (!Word(&flags)) return false;
      // A popup has no command word in the template; reading one would take the first unit of its
      // label.
      if ((flags & 0x10) == 0 && !Word(&command)) return false;
      tConMenuItem item;
      if (!Label(&item.label)) return false;
      item.command = command;
      item.enabled = (flags & 0x3) == 0;
      item.checked = (flags & 0x8) != 0;
      item.columnBreak = (flags & 0x60) != 0;
      item.ownerDraw = (flags & 0x100) != 0;
      item.popup = (flags & 0x10) != 0;
      // The end flag 0x80 is masked out, so a separator may be the last item of its level.
      if (!item.popup && command == 0 && item.label.empty() && (flags & ~0x80) == 0) {
        item.separator = true;
        item.label = "-";
      }
      parent->items.push_back(std::move(item));
      // The item is stored before its children are read, so they go straight into the tree. The
      // recursion appends only to the child's own vector, which keeps the reference to back()
      // valid.
      if (parent->items.back().popup && !Items(&parent->items.back(), depth + 1)) return false;
      // Tested after the children are read: a popup with flags 0x90 first reads its own sub-menu
      // and then ends the level it belongs to.
      if ((flags & 0x80) != 0) return true;
    }
  }
};

}  // namespace

bool ZQParseMenuTemplate(const uint8_t* bytes, size_t size, tConMenuItem* root) {
  if (bytes == nullptr || root == nullptr) return false;
  tTemplateReader reader{bytes, size};
  uint16_t version, offset;
  if (!reader.Word(&version) || !reader.Word(&offset) || version != 0) return false;
  // The offset counts from the end of the 4-byte header. Comparing it with the bytes left avoids
  // moving at beyond size.
  if (offset > size - reader.at) return false;
  reader.at += offset;
  return reader.Items(root, 0);
}

int CMenuBar::AddMenu(int16_t resource, int /*unused*/) {
  if (added_ != 0) return 0;
  const ZQHandle handle = ZQGetResource(ZQFourCC("MENU"), resource);
  if (handle == 0) return 0;
  // Parsing goes into a local tree, so a template that fails halfway leaves the bar untouched.
  tConMenuItem menu;
  uint8_t state = 0;
  const void* bytes = ZQLock(handle, &state);
  const bool read = bytes != nullptr &&
                    ZQParseMenuTemplate(static_cast<const uint8_t*>(bytes),
                                        ZQGetHandleSize(handle), &menu);
  // The lock is released whether or not parsing succeeded; the tree holds its own copies of the
  // labels by then.
  if (bytes != nullptr) ZQUnLock(handle, state);
  if (!read || menu.items.empty() || !menu.items.front().popup) return 0;
  tConMenuItem popup = std::move(menu.items.front());
  if (popup.label.size() > 79) popup.label.resize(79);
  // With five menus the new one goes to index 3 and added_ becomes 4, leaving the last two behind
  // it. With fewer than two it goes to the front.
  const size_t at = root_.items.size() >= 2 ? root_.items.size() - 2 : 0;
  root_.items.insert(root_.items.begin() + long(at), std::move(popup));
  added_ = int(at) + 1;
  ++shape_;
  Changed();
  return 0;
}

// Both kinds of added menu share added_, so one removal serves them and only one can be present at
// a time.
int CMenuBar::RemoveMenu(int16_t /*resource*/, int /*unused*/) { return RemoveMenuByCmd(0); }

// Only the sign of base matters here. The hook is not called until BuildEnd, so views are not told
// of a half-built menu.
int CMenuBar::BuildBegin(int32_t base) {
  buildBase_ = base > 0 ? base : 0;
  if (buildBase_ == 0) root_.items.clear();
  stack_.assign(1, &root_);
  top_ = 0;
  return 1;
}

int CMenuBar::BuildBeginSubMenu(const std::string& label, int32_t command) {
  if (top_ < 0 || top_ + 1 >= kMenuStackDepth) return 0;
  tConMenuItem popup;
  popup.popup = true;
  popup.command = command;
  popup.label = label.substr(0, 255);
  stack_[size_t(top_)]->items.push_back(std::move(popup));
  stack_.resize(size_t(top_) + 1);
  // The pointer into the parent's vector stays valid while this popup is open, because building
  // calls append only to the innermost level.
  stack_.push_back(&stack_[size_t(top_)]->items.back());
  ++top_;
  return 1;
}

int CMenuBar::BuildAppendNewItem(const std::string& label, int32_t icon, uint32_t colour,
                                 int32_t styles, int32_t command) {
  if (top_ < 0 || top_ >= kMenuStackDepth) return 0;
  tConMenuItem item;
  item.command = command;
  item.icon = icon;
  item.styles = styles;
  if (label == "-") {
    item.separator = true;
    item.label = "-";
    item.command = 0;
  } else if (command >= 451 && command <= 459) {
    item.ownerDraw = true;
    item.colour = colour;
    // Commands 451 to 459 map to indices 0 to 8. Command 453 with colour 0x00FF00 stores
    // 0x00FF0000 at index 2, while the item keeps the unshifted value.
    gRGBColourCmdMap[command - 451] = colour << 8;
    item.label = label;
  } else {
    item.label = label.substr(0, 255);
    if (command > 0) AppendAcceleratorStr(command, &item.label, 255);
  }
  stack_[size_t(top_)]->items.push_back(std::move(item));
  return 1;
}

int CMenuBar::BuildEndSubMenu() {
  // The root level cannot be closed here; only BuildEnd ends it.
  if (top_ <= 0) return 0;
  --top_;
  stack_.resize(size_t(top_) + 1);
  return 1;
}

// Also closes popups left open. The stack is emptied because later edits could invalidate its
// pointers, and level -1 makes further appends return 0 until the next BuildBegin.
int CMenuBar::BuildEnd() {
  ++shape_;
  top_ = -1;
  stack_.clear();
  Changed();
  return 1;
}

void AppendAcceleratorStr(int32_t command, std::string* text, size_t maxLen) {
  const tAccel* accel = gAccelTable.GetAccelByCmd(command);
  if (accel == nullptr) return;
  std::string suffix = "\t";
  const struct {
    uint8_t flag;
    int16_t item;
  } kModifiers[] = {{8, 1}, {0x10, 2}, {4, 3}};
  // The array order fixes the order of the names. An entry with flag 8, key 's' and no label adds
  // a tab, the text of item 1 and "S".
  for (const auto& m : kModifiers) {
    if ((accel->flags & m.flag) == 0) continue;
    char name[40];
    if (ZQGetIndString(name, 999, m.item, 39) != 0) suffix += name;
  }
  if (accel->label != nullptr) {
    suffix += accel->label;
  } else {
    suffix += char(std::toupper(accel->key));
  }
  *text += suffix;
  if (text->size() > maxLen) text->resize(maxLen);
}

// Reads the whole line before building anything. "w451CFF0000b" gives command 451, colour 0xFF0000
// and style bit 1. A bad command drops the line, but a bad option only ends the option loop, and
// the item is still built from what was read before it.
void CStringMenuParser::ParseEncodedStr(const char* line) {
  const char* p = line;
  if (*p == 'w') {
    ++p;
  } else if (!IsDigit(*p) && *p != '-') {
    return;  // a line of another platform
  }
  long command = 0;
  bool separator = false;
  if (*p == '-') {
    separator = true;
    ++p;
  } else if (!ReadNumber(p, &command)) {
    ZQprintf("Could not parse command %s\n", line);
    return;
  }
  unsigned long colour = 0;
  long icon = 0, list = 0;
  int32_t styles = 0;
  bool subMenu = false;
  while (*p != 0) {
    const char option = *p++;
    if (option == 'C') {
      if (!ReadHex(p, 6, &colour)) {
        ZQprintf("Could not parse 6 hex digits %s\n", line);
        break;
      }
    } else if (option == 'I' || option == 'S') {
      long value = 0;
      if (!ReadNumber(p, &value)) {
        ZQprintf("Could not parse command %s\n", line);
        break;
      }
      if (option == 'I') {
        icon = value;
      } else {
        list = value;
        subMenu = true;
      }
    } else if (const char* style = strchr("biuosce", option); style != nullptr && option != 0) {
      styles |= 1 << (style - "biuosce");
    } else {
      ZQprintf("unrecognized Option in menu parser remainder skipped %s char:%c\n", line, option);
      break;
    }
  }
  std::string label;
  if (separator) {
    label = "-";
    command = 0;
  } else {
    // The string comes back with its length in the first byte, so the text starts at text + 1.
    unsigned char text[256];
    if (ZQGetMenuString(text, 255, int32_t(command), 0, 1, 0) != 0 && text[0] > 0) {
      label.assign(reinterpret_cast<const char*>(text + 1), text[0]);
    } else {
      label = " ";
      if (command <= 1000) ZQprintf("Cannot get MenuItem Cmd=%d\n", int(command));
    }
  }
  if (subMenu) {
    // Parsing the list calls this method again for each line. The depth limit of BuildBeginSubMenu
    // ends that recursion even for a list that names itself, and the level is closed only if it
    // was opened.
    if (bar_->BuildBeginSubMenu(label, int32_t(command)) != 0) {
      ParseMenuFromResource(int16_t(list));
      bar_->BuildEndSubMenu();
    }
  } else if (bar_->BuildAppendNewItem(label, int32_t(icon), uint32_t(colour), styles,
                                      int32_t(command)) == 0) {
    ZQprintf("BuildAppendNewItem Fails\n");
  }
}

int CStringMenuParser::ParseMenuFromResource(int16_t list) {
  char line[256];
  // The test item > 0 ends the loop if the 16-bit counter wraps after 32767.
  for (int16_t item = 1; item > 0; ++item) {
    if (ZQGetIndString(line, list, item, 255) == 0) return item == 1 ? -1 : 0;
    ParseEncodedStr(line);
  }
  return 0;
}

// For command 300 and list 12 the line is "300S12": a popup titled with the menu string of command
// 300 and filled from list 12.
void CStringMenuParser::BootStrapParserFromCmdAndStrID(int32_t command, int16_t list) {
  char line[48];
  snprintf(line, sizeof line, "%ldS%ld", long(command), long(list));
  ParseEncodedStr(line);
}

// One line can give several keys to the same command. "19w0843" adds flags 0x08 and key 0x43 for
// command 19. Entries added before a faulty one stay in the table.
void CAccelParser::ParseEncodedStr(const char* line) {
  const char* p = line;
  long command = 0;
  if (!ReadNumber(p, &command)) {
    ZQprintf("Could not parse command %s\n", line);
    return;
  }
  while (*p != 0) {
    const char kind = *p++;
    std::string label;
    bool hadLabel = false;
    if (kind == 'm' || kind == 'u') {
      // Skips the four digits of another platform's entry without checking them, stopping early at
      // the end of the line.
      for (int i = 0; i < 4 && *p != 0; ++i) ++p;
      ReadLabel(p, &label, &hadLabel);
    } else if (kind == 'w') {
      unsigned long flags = 0, key = 0;
      if (!ReadHex(p, 2, &flags) || !ReadHex(p, 2, &key)) {
        ZQprintf("Could not parse 4 hex digits %s\n", line);
        return;
      }
      ReadLabel(p, &label, &hadLabel);
      (void)table_->Add(uint8_t(flags), uint8_t(key), int32_t(command),
                        hadLabel ? label.c_str() : nullptr);
    } else {
      ZQprintf("unrecognized Option in accel parser remainder skipped %s char:%c\n", line, kind);
      return;
    }
  }
}

int CAccelParser::ParseAccelFromResource(int16_t list) {
  char line[256];
  // A full table also ends the loop, with result 0, and the remaining lines are not read.
  for (int16_t item = 1; item > 0 && table_->count < tAccelTable::kMaxEntries; ++item) {
    if (ZQGetIndString(line, list, item, 255) == 0) return item == 1 ? -1 : 0;
    ParseEncodedStr(line);
  }
  return 0;
}

std::vector<tAccel> MakeWindowsAccelHandle(const tAccelTable& table) {
  std::vector<tAccel> keys;
  keys.reserve(size_t(table.count));
  for (int i = 0; i < table.count; ++i) {
    tAccel key = table.entries[i];
    key.label = nullptr;
    if ((key.flags & 1) == 0) {
      key.key = uint8_t(std::toupper(key.key));
      if ((key.flags & 8) != 0) {
        // Upper case comes first so that both cases give one code: 'c' (99) becomes 'C' (67) and
        // then 3, the control character of Ctrl+C.
        key.key = uint8_t(key.key - 64);
        key.flags = uint8_t(key.flags & ~8);
      }
    }
    keys.push_back(key);
  }
  return keys;
}

// The accelerators must be loaded first, because building the items copies their shortcut text
// into the labels. BuildEnd runs even when list 900 is missing, leaving an empty menu.
void LoadMenuFromRezFile(CMenuBar* bar) {
  gAccelTable.Clear();
  CAccelParser(&gAccelTable).ParseAccelFromResource(960);
  bar->BuildBegin(0);
  CStringMenuParser(bar).ParseMenuFromResource(900);
  bar->BuildEnd();
}

namespace {

void Item(CMenuBar* m, int32_t command, const char* label) { m->BuildAppendNewItem(label, 0, 0, 0, command); }
// The label "-" is what makes BuildAppendNewItem create a separator.
void Separator(CMenuBar* m) { m->BuildAppendNewItem("-", 0, 0, 0, 0); }

}  // namespace

// The popups carry command 0, so they are not meant to be looked up by number. Each
// BuildBeginSubMenu needs its BuildEndSubMenu, or the following menus would nest inside it.
void BuildConsoleMenuBar(CMenuBar* m) {
  m->BuildBegin(0);
  m->BuildBeginSubMenu("&File", 0);
  Item(m, kConCmdExit, "E&xit\tAlt+F4");
  m->BuildEndSubMenu();
  m->BuildBeginSubMenu("&Edit", 0);
  Item(m, kConCmdCopy, "&Copy");
  Separator(m);
  Item(m, kConCmdMark, "&Mark");
  Item(m, kConCmdSelectAll, "Select &All");
  Separator(m);
  Item(m, kConCmdFont, "&Font");
  m->BuildEndSubMenu();
  m->BuildBeginSubMenu("&Selvo", 0);
  Item(m, kConCmdAuditNow, "Audi&t Now");
  Item(m, kConCmdReplicateNow, "&Replicate Now");
  Separator(m);
  Item(m, kConCmdFastQuit, "&Fast Quit");
  Separator(m);
  Item(m, kConCmdReplicationLog, "&Enable Replication Log");
  Item(m, kConCmdTraceConnections, "Trace &Connection Activity");
  Separator(m);
  // Opened while its parent is still open, so this popup becomes an item of that menu at building
  // level 2.
  m->BuildBeginSubMenu("&Priority", 0);
  Item(m, kConCmdPriorityHigh, "&High (Dedicated)");
  Item(m, kConCmdPriorityMedium, "&Medium (Shared)");
  Item(m, kConCmdPriorityLow, "&Low (Background)");
  m->BuildEndSubMenu();
  Separator(m);
  Item(m, kConCmdUseTray, "&Use Task Tray");
  Item(m, kConCmdAbout, "&About Orvanta\u00ae Selvo");
  m->BuildEndSubMenu();
  m->BuildEnd();
}

// The items go directly on the root, with no popups. Commands shared with the menu bar have
// separate items here, so checking or disabling one must be done on each CMenuBar. The mnemonics
// differ within the menu, hence "R&eplicate" beside "&Restore".
void BuildConsoleContextMenu(CMenuBar* m) {
  m->BuildBegin(0);
  Item(m, kConCmdRestore, "&Restore");
  Item(m, kConCmdMinimize, "Mi&nimize");
  Item(m, kConCmdUseTray, "&Use Task Tray");
  Separator(m);
  Item(m, kConCmdMark, "&Mark");
  Item(m, kConCmdCopy, "&Copy");
  Item(m, kConCmdSelectAll, "Select &All");
  Separator(m);
  Item(m, kConCmdAuditNow, "Audi&t Now");
  Item(m, kConCmdReplicateNow, "R&eplicate Now");
  Separator(m);
  Item(m, kConCmdReplicationLog, "Enable Replication &Log");
  Item(m, kConCmdTraceConnections, "Trace C&onnection Activity");
  Separator(m);
  Item(m, kConCmdFastQuit, "&Fast Quit");
  m->BuildEnd();
}
