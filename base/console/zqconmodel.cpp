/*
 * Keeps the console's text in a fixed ring of character cells and works out which part of it is
 * visible and which is marked. Lines are addressed by logical number, 0 being the oldest held, and
 * Row turns that into a place in the ring. Write stores bytes at the cursor and calls NewLine at
 * line ends, which drops the oldest line once the ring is full; TrackCursor then brings the view
 * to the cursor. Scrolling goes through ScrollTo, which clamps to the range, so UpdateRange must
 * run first when the last line or the view size changes. The mark block is two corners in logical
 * cells, the larger coordinates being exclusive, and CopyText reads it.
 */
#include "base/console/zqconmodel.h"

#include <algorithm>
#include <cstdio>

#include "base/shell/zqshell.h"
#include "base/text/zqcharset.h"
#include "base/text/zqmbstring.h"

namespace {

const char kSection[] = "Console";

int32_t ReadInt(const char* key, int32_t defaultValue) {
  return int32_t(ZQGetPrivateProfileInt(kSection, key, defaultValue));
}

void WriteInt(const char* key, long value) {
  // Room for a 64-bit value: at most 20 characters with the sign, plus the terminator.
  char text[24];
  snprintf(text, sizeof text, "%ld", value);
  ZQWritePrivateProfileString(kSection, key, text);
}

}  // namespace

void ZQConLoadGeometry(tConGeometry* g, int32_t screenWidth, int32_t screenHeight) {
  if (gpInifile == nullptr || gpInifile[0] == 0) return;
  // The values already in g serve as defaults, and one outside its limits leaves the default in
  // place.
  const int32_t buffer = ReadInt("Buffer", g->ringLines);
  if (buffer >= 25 && buffer <= 10000) g->ringLines = buffer;
  const int32_t width = ReadInt("Width", g->visibleCols);
  if (width >= 40 && width <= 256) g->ringWidth = g->visibleCols = width;
  const int32_t height = ReadInt("Height", g->visibleRows);
  if (height >= 10 && height <= 256) g->visibleRows = height;
  // The ring must hold at least one full view: Buffer 25 with Height 50 gives 50 lines.
  if (g->ringLines < g->visibleRows) g->ringLines = g->visibleRows;
  WriteInt("Width", g->visibleCols);
  WriteInt("Height", g->visibleRows);
  int32_t x = ReadInt("PosX", g->windowOrg.x);
  // At least 128 pixels must remain to the right of the window's left edge: on a screen 1024 wide,
  // 900 is refused and becomes 10.
  if (x < 0 || screenWidth < x + 128) x = 10;
  int32_t y = ReadInt("PosY", g->windowOrg.y);
  if (y < 0) y = 10;
  if (screenHeight < y + 128) x = y = 10;
  g->windowOrg = {x, y};
  const int32_t state = ReadInt("State", g->windowState);
  g->windowState = state >= 0 && state <= 2 ? state : 1;
  // The key can only switch the tray on; a 0 leaves useTray as it was.
  if (ReadInt("Tray", g->useTray ? 1 : 0) != 0) g->useTray = true;
}

tConsoleModel::tConsoleModel(const tConGeometry& geometry) : geo_(geometry) {
  ring_.assign(size_t(geo_.ringWidth) * size_t(geo_.ringLines), ' ');
}

char* tConsoleModel::Row(int32_t y) {
  return ring_.data() + size_t((y + firstLine_) % geo_.ringLines) * size_t(geo_.ringWidth);
}

const char* tConsoleModel::Row(int32_t y) const {
  return ring_.data() + size_t((y + firstLine_) % geo_.ringLines) * size_t(geo_.ringWidth);
}

char tConsoleModel::Cell(int32_t x, int32_t y) const {
  if (x < 0 || x >= geo_.ringWidth || y < 0 || y >= geo_.ringLines) return ' ';
  return Row(y)[x];
}

std::string tConsoleModel::LineText(int32_t y) const {
  if (y < 0 || y >= geo_.ringLines) return {};
  std::string line(Row(y), size_t(geo_.ringWidth));
  // On a blank line the search answers npos, and npos + 1 is 0, so the whole line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

void tConsoleModel::Clear() {
  std::fill(ring_.begin(), ring_.end(), ' ');
  firstLine_ = lastLine_ = 0;
  cursor_ = origin_ = range_ = {};
}

void tConsoleModel::GotoXY(int32_t x, int32_t y) {
  cursor_.x = std::clamp(origin_.x + x - 1, 0, geo_.ringWidth - 1);
  cursor_.y = std::clamp(origin_.y + y - 1, 0, geo_.ringLines - 1);
  // Moving below the last line extends the text, so the scroll range has to follow.
  lastLine_ = std::max(lastLine_, cursor_.y);
  UpdateRange();
}

void tConsoleModel::ClearToEndOfLine() {
  std::fill(Row(cursor_.y) + cursor_.x, Row(cursor_.y) + geo_.ringWidth, ' ');
}

void tConsoleModel::Write(const char* text, size_t length) {
  const bool multibyte = IsMultiByte(charset_);
  for (size_t i = 0; i < length; ++i) {
    if (multibyte) {
      // The character's length from its bytes within the text (those after its end count as 0).
      unsigned char next[4] = {};
      for (size_t k = 0; k < 4 && i + k < length; ++k) next[k] = static_cast<unsigned char>(text[i + k]);
      const int n = BytesInChar(next, charset_);
      // A character cut off by the end of the text fails this test, and its bytes are stored
      // singly below.
      if (n >= 2 && i + size_t(n) <= length && n < geo_.ringWidth) {
        // With 95 columns, a two-byte character at column 92 still fits, while one at column 93
        // starts a new line.
        if (cursor_.x + n >= geo_.ringWidth) NewLine();
        std::copy_n(text + i, n, Row(cursor_.y) + cursor_.x);
        cursor_.x += n;
        // The loop's own increment accounts for the last byte.
        i += size_t(n) - 1;
        if (cursor_.x >= geo_.ringWidth) NewLine();
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xFF) c = ' ';
    switch (c) {
      case 7:
        if (beep) beep();
        continue;
      case 8:
        // Erases the cell it moves onto and does not go back past the start of the line.
        if (cursor_.x > 0) Row(cursor_.y)[--cursor_.x] = ' ';
        continue;
      case 10:
        // NewLine also returns to column 0, so a lone LF acts like CR LF.
        NewLine();
        continue;
      case 13:
        cursor_.x = 0;
        continue;
      case 9:
        c = ' ';
        break;
      default:
        break;
    }
    Row(cursor_.y)[cursor_.x] = char(c);
    // Wrapping at once keeps cursor_.x inside the row for the next store. A full line followed by
    // CR LF therefore leaves an empty line behind it.
    if (++cursor_.x >= geo_.ringWidth) NewLine();
  }
  TrackCursor();
}

void tConsoleModel::NewLine() {
  cursor_.x = 0;
  ++cursor_.y;
  lastLine_ = std::max(lastLine_, cursor_.y);
  // Decided before the ring turns, because cursor_.y is set back below when the ring is full.
  const bool scroll = autoTracking_ && cursor_.y >= origin_.y + geo_.visibleRows;
  if (cursor_.y < geo_.ringLines) {
    // The new line raises the range, and the scroll below is limited by it.
    UpdateRange();
    if (scroll) origin_.y = std::min(origin_.y + 1, range_.y);
    return;
  }
  // Full ring: the oldest line leaves and its row holds the new line.
  if (dropped) dropped(LineText(0));
  firstLine_ = (firstLine_ + 1) % geo_.ringLines;
  cursor_.y = lastLine_ = geo_.ringLines - 1;
  // The reused row still holds the dropped line's text.
  std::fill_n(Row(cursor_.y), geo_.ringWidth, ' ');
  // Without automatic scrolling the view keeps showing the same text while it is still held.
  if (!scroll && origin_.y > 0) --origin_.y;
  // The block's corners move down by one with the line numbers, so they stay on the same text
  // until it leaves the ring.
  if (markMode_) {
    blockStart_.y = std::max(0, blockStart_.y - 1);
    blockEnd_.y = std::max(0, blockEnd_.y - 1);
  }
}

void tConsoleModel::UpdateRange() {
  range_.x = std::max(0, geo_.ringWidth - geo_.visibleCols);
  range_.y = std::max(0, lastLine_ - geo_.visibleRows + 1);
}

void tConsoleModel::SetAutoTracking(bool on) { autoTracking_ = on; }

void tConsoleModel::SetClientCells(int32_t cols, int32_t rows) {
  // The ring keeps its width; only the view changes. A larger view shrinks the range, so the
  // origin is clamped again.
  geo_.visibleCols = std::max(1, cols);
  geo_.visibleRows = std::max(1, rows);
  UpdateRange();
  ScrollTo(origin_.x, origin_.y);
}

void tConsoleModel::ScrollTo(int32_t x, int32_t y) {
  origin_.x = std::clamp(x, 0, range_.x);
  origin_.y = std::clamp(y, 0, range_.y);
}

void tConsoleModel::TrackCursor() {
  if (!autoTracking_) return;
  ScrollTo(std::max(cursor_.x - geo_.visibleCols + 1, std::min(origin_.x, cursor_.x)),
           std::max(cursor_.y - geo_.visibleRows + 1, std::min(origin_.y, cursor_.y)));
}

int32_t tConsoleModel::ScrollTarget(int32_t bar, int32_t action, int32_t from,
                                    int32_t thumb) const {
  // A sideways page is half the view, a vertical one the whole view. The result may lie outside
  // the range; callers clamp it.
  const int32_t page = bar == kConBarHorz ? geo_.visibleCols / 2 : geo_.visibleRows;
  switch (action) {
    case kConLineUp: return from - 1;
    case kConLineDown: return from + 1;
    case kConPageUp: return from - page;
    case kConPageDown: return from + page;
    case kConThumb:
    case kConThumbTrack: return thumb;
    case kConTop: return 0;
    case kConBottom: return bar == kConBarHorz ? range_.x : range_.y;
    default: return from;
  }
}

void tConsoleModel::WindowScroll(int32_t bar, int32_t action, int32_t thumb) {
  if (bar == kConBarHorz) {
    ScrollTo(ScrollTarget(bar, action, origin_.x, thumb), origin_.y);
  } else {
    ScrollTo(origin_.x, ScrollTarget(bar, action, origin_.y, thumb));
  }
}

bool tConsoleModel::ScrollKey(tConKey key, bool ctrl) {
  struct Row {
    tConKey key;
    bool ctrl;
    int32_t bar, action;
  };
  // The numbers are the bar and the action, so 1, 6 is kConBarVert with kConTop. Ctrl must match
  // exactly: Ctrl with Up is not found and answers false.
  static const Row kTable[] = {
      {tConKey::kLeft, false, 0, 0},  {tConKey::kRight, false, 0, 1},
      {tConKey::kLeft, true, 0, 2},   {tConKey::kRight, true, 0, 3},
      {tConKey::kHome, false, 0, 6},  {tConKey::kEnd, false, 0, 7},
      {tConKey::kUp, false, 1, 0},    {tConKey::kDown, false, 1, 1},
      {tConKey::kPageUp, false, 1, 2}, {tConKey::kPageDown, false, 1, 3},
      {tConKey::kHome, true, 1, 6},   {tConKey::kEnd, true, 1, 7},
  };
  for (const Row& r : kTable) {
    if (r.key == key && r.ctrl == ctrl) {
      WindowScroll(r.bar, r.action, 0);
      return true;
    }
  }
  return false;
}

void tConsoleModel::Wheel(int32_t delta, bool pageSteps) {
  // 240 gives two steps up and -120 one step down. A delta under one notch divides to 0 and
  // scrolls nothing.
  const int32_t count = delta / 120;
  const int32_t action = count > 0 ? (pageSteps ? kConPageUp : kConLineUp)
                                   : (pageSteps ? kConPageDown : kConLineDown);
  for (int32_t i = 0; i < std::abs(count); ++i) WindowScroll(kConBarVert, action, 0);
}

bool tConsoleModel::BlockEmpty() const {
  return blockStart_.x == blockEnd_.x || blockStart_.y == blockEnd_.y;
}

void tConsoleModel::EnterMarkMode() {
  markMode_ = true;
  mouseMarkMode_ = false;
  // Equal corners make the block empty, so the first key with Shift applies its growth.
  blockStart_ = blockEnd_ = origin_;
}

void tConsoleModel::SelectAll() {
  blockStart_ = {0, 0};
  // The end line is exclusive, which leaves out lastLine_; with a single line the block is empty.
  blockEnd_ = {geo_.ringWidth, lastLine_};
  markMode_ = true;
}

std::string tConsoleModel::EndMarkMode(bool copy) {
  std::string text = copy ? CopyText() : std::string();
  markMode_ = mouseMarkMode_ = mouseCapture_ = false;
  return text;
}

bool tConsoleModel::MarkKey(tConKey key, bool shift) {
  struct Row {
    tConKey key;
    int32_t bar, action, growX, growY;
  };
  // The columns are bar, action, growX and growY, the last two used by MarkScroll only for an
  // empty block.
  static const Row kTable[] = {
      {tConKey::kLeft, 0, 0, 0, 1},   {tConKey::kRight, 0, 1, 1, 1},
      {tConKey::kHome, 0, 6, 0, 1},   {tConKey::kEnd, 0, 7, 0, 1},
      {tConKey::kUp, 1, 0, 1, 0},     {tConKey::kDown, 1, 1, 1, 1},
      {tConKey::kPageUp, 1, 2, 1, 0}, {tConKey::kPageDown, 1, 3, 1, 0},
  };
  for (const Row& r : kTable) {
    if (r.key == key) {
      MarkScroll(r.bar, r.action, r.growX, r.growY, shift);
      return true;
    }
  }
  return false;
}

void tConsoleModel::MarkScroll(int32_t bar, int32_t action, int32_t growX, int32_t growY,
                               bool shift) {
  const bool horz = bar == kConBarHorz;
  tConPoint moved = blockEnd_;
  // The reference lets the same code move either coordinate.
  int32_t& axis = horz ? moved.x : moved.y;
  if (action == kConBottom) {
    // The corner is exclusive, so it goes one past the last column or line of the furthest view.
    axis = horz ? range_.x + geo_.visibleCols : range_.y + geo_.visibleRows;
  } else {
    axis = ScrollTarget(bar, action, axis, 0);
  }
  // Without Shift both corners move together, leaving an empty block that acts as a cursor. A key
  // that cannot move it leaves the block alone.
  if (!shift) {
    moved.x = std::clamp(moved.x, 0, geo_.ringWidth + 1);
    moved.y = std::clamp(moved.y, 0, lastLine_ + 1);
    if (!(moved == blockEnd_)) blockStart_ = blockEnd_ = moved;
  } else {
    // An empty block first takes the key's growth, so one key press marks one cell's worth.
    tConPoint end = BlockEmpty() ? tConPoint{blockEnd_.x + growX, blockEnd_.y + growY} : moved;
    const int32_t step = (action == kConLineUp || action == kConPageUp || action == kConTop) ? -1 : 1;
    // A corner landing on the start's coordinate would empty the block, so it steps over. From an
    // empty block at (5, 3), Right ends at (6, 4) and marks column 5; Left grows to (5, 4), then
    // steps to (4, 4) and marks column 4.
    if (horz && end.x == blockStart_.x) end.x += step;
    if (!horz && end.y == blockStart_.y) end.y += step;
    blockEnd_.x = std::clamp(end.x, 0, geo_.ringWidth);
    blockEnd_.y = std::clamp(end.y, 0, lastLine_ + 1);
  }
  // Keep the moving corner in view.
  const int32_t ex = std::min(blockEnd_.x, geo_.ringWidth - 1);
  const int32_t ey = blockEnd_.y;
  int32_t ox = origin_.x, oy = origin_.y;
  if (ex < ox || ex >= ox + geo_.visibleCols) ox = ex < ox ? ex : ex - geo_.visibleCols + 1;
  if (ey < oy || ey >= oy + geo_.visibleRows) oy = ey < oy ? ey : ey - geo_.visibleRows + 1;
  ScrollTo(ox, oy);
}

void tConsoleModel::MouseDown(int32_t col, int32_t row, bool shift) {
  if (!markMode_) return;
  // A press while the mouse is still captured only ends the drag and keeps the block.
  if (mouseCapture_) {
    mouseCapture_ = false;
    return;
  }
  mouseMarkMode_ = mouseCapture_ = true;
  const tConPoint cell{col + origin_.x, row + origin_.y};
  if (shift) {
    // Shift keeps the existing start and stretches the block to this cell.
    blockEnd_ = cell;
  } else {
    blockStart_ = blockEnd_ = {cell.x, std::min(cell.y, lastLine_)};
  }
}

void tConsoleModel::MouseMove(int32_t col, int32_t row) {
  if (!mouseCapture_) return;
  // Dragging outside scrolls faster with distance: one column up to 5 cells away on the left, 8
  // beyond that; vertically one line, then a whole view.
  if (col < 0) {
    ScrollTo(origin_.x - (col <= -6 ? 8 : 1), origin_.y);
  } else if (col >= geo_.visibleCols) {
    ScrollTo(origin_.x + (col >= geo_.visibleCols + 5 ? 8 : 1), origin_.y);
  }
  if (row < 0) {
    ScrollTo(origin_.x, origin_.y - (row < -3 ? geo_.visibleRows : 1));
  } else if (row >= geo_.visibleRows) {
    ScrollTo(origin_.x, origin_.y + (row > geo_.visibleRows + 2 ? geo_.visibleRows : 1));
  }
  // Computed after the scrolling above, so the corner follows the new origin.
  int32_t x = std::clamp(col, 0, geo_.visibleCols - 1) + origin_.x;
  int32_t y = std::clamp(row, 0, geo_.visibleRows - 1) + origin_.y;
  // The larger corner is exclusive, so the cell under the pointer needs one more. With the start
  // at 5, pointing at 7 gives 8 and marks 5 to 7.
  if (x >= blockStart_.x) ++x;
  if (y >= blockStart_.y) ++y;
  blockEnd_ = {std::clamp(x, 0, geo_.ringWidth), std::clamp(y, 0, lastLine_ + 1)};
}

// Only the drag ends; mark mode stays on so the block can still be copied.
void tConsoleModel::MouseUp() { mouseCapture_ = false; }

std::string tConsoleModel::CopyText() const {
  if (BlockEmpty()) return {};
  // The end may lie left of or above the start, so the corners are sorted first.
  const int32_t x0 = std::min(blockStart_.x, blockEnd_.x), x1 = std::max(blockStart_.x, blockEnd_.x);
  const int32_t y0 = std::min(blockStart_.y, blockEnd_.y), y1 = std::max(blockStart_.y, blockEnd_.y);
  std::string text;
  text.reserve(size_t(x1 - x0 + 2) * size_t(y1 - y0) + 1);
  for (int32_t y = y0; y < y1; ++y) {
    std::string line;
    // Cell answers a space outside the ring, so a corner beyond it is harmless, and those spaces
    // are trimmed below.
    for (int32_t x = x0; x < x1; ++x) line += Cell(x, y);
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += "\r\n";
  }
  return text;
}
