/*
 * Turns a dialog template into pixel rectangles and adjusts them to the texts shown.
 * ZQMapDialogToPixels has to run first, since the sizing functions work on the pixel rectangles it
 * sets. They measure text through gMetrics, which starts as the fixed cell font and can be
 * replaced, and they resize the dialog through its window rectangle. Focus, font and bitmap
 * helpers stand beside this and do no layout.
 */
#include "base/shell/zqdlglayout.h"

#include <algorithm>

namespace {

constexpr int kCellWidth = 6;
constexpr int kCellHeight = 13;

int CellWidth(const std::string& text, bool) {
  // One line: the longest run between line breaks.
  int widest = 0, run = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      run = 0;
      continue;
    }
    widest = std::max(widest, ++run);
  }
  return widest * kCellWidth;
}

int CellWrappedHeight(const std::string& text, int width, bool) {
  // Without this the loop below would count one line for an empty text.
  if (text.empty()) return 0;
  // At least one character a line, even when the width is less than a cell.
  const int perLine = std::max(1, width / kCellWidth);
  int lines = 0;
  size_t start = 0;
  // The "<=" lets a text that ends in a line break count its empty last line: "a" and a break make
  // two lines, 26 pixels.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Greedy word wrap: words separated by blanks, a long word on a line of its own.
    int used = 0;
    ++lines;
    size_t i = 0;
    while (i < line.size()) {
      size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      const int word = int(j - i);
      // The 1 is the blank between words. "Save the file" at width 48 has 8 cells a line: "Save
      // the" fills the first exactly and "file" starts a second.
      if (used > 0 && used + 1 + word > perLine) {
        ++lines;
        used = word;
      } else {
        used += (used > 0 ? 1 : 0) + word;
      }
      i = j + 1;
    }
    start = end + 1;
  }
  return lines * kCellHeight;
}

tZQDlgMetrics gMetrics{kCellWidth, kCellHeight, CellWidth, CellWrappedHeight};
tZQBitmapSource gBitmaps = nullptr;

// Multiplying before dividing keeps the fraction until the end: 7 units at baseX 6 give 42 / 4 =
// 10 pixels.
int MapX(int units) { return units * gMetrics.baseX / 4; }
int MapY(int units) { return units * gMetrics.baseY / 8; }

bool IsTabStop(const tZQDlgControl& c) {
  return c.kind == tZQCtlKind::kEdit || c.kind == tZQCtlKind::kButton ||
         c.kind == tZQCtlKind::kDefButton || c.kind == tZQCtlKind::kCheckBox ||
         c.kind == tZQCtlKind::kRadio;
}

}  // namespace

void ZQSetDialogMetrics(const tZQDlgMetrics* metrics) {
  gMetrics = metrics != nullptr ? *metrics
                                : tZQDlgMetrics{kCellWidth, kCellHeight, CellWidth, CellWrappedHeight};
  // Gaps in the installed metrics are filled in, so the layout functions can call both function
  // pointers without testing them.
  if (gMetrics.baseX < 1) gMetrics.baseX = kCellWidth;
  if (gMetrics.baseY < 1) gMetrics.baseY = kCellHeight;
  if (gMetrics.textWidth == nullptr) gMetrics.textWidth = CellWidth;
  if (gMetrics.wrappedHeight == nullptr) gMetrics.wrappedHeight = CellWrappedHeight;
}

const tZQDlgMetrics& ZQDialogMetrics() { return gMetrics; }

void ZQMapDialogToPixels(tZQDialog* dialog) {
  if (dialog == nullptr) return;
  for (tZQDlgControl& c : dialog->controls) {
    // Edges are mapped rather than sizes, so controls that meet in dialog units still meet in
    // pixels after rounding.
    c.rect = {MapX(c.x), MapY(c.y), MapX(c.x + c.width), MapY(c.y + c.height)};
  }
  const tZQRect old = dialog->window.normal;
  ZQSetWinRect(&dialog->window,
               {old.left, old.top, old.left + MapX(dialog->width), old.top + MapY(dialog->height)});
}

void ZQFixDialogSize(tZQDialog* dialog, int id, int extra) {
  tZQDlgControl* c = dialog != nullptr ? dialog->Find(id) : nullptr;
  if (c == nullptr) return;
  if (extra > 0) c->rect.right += extra;
  const int measured = c->rect.top + gMetrics.wrappedHeight(ZQDlgShownText(*c), c->rect.Width(),
                                                            c->systemFont || dialog->systemFont);
  const int growth = measured - c->rect.bottom;
  // The control only grows. With top 10, bottom 36 and four cell lines (52 pixels), measured is 62
  // and growth 26.
  if (growth < 1) return;
  const int oldBottom = c->rect.bottom;
  c->rect.bottom = measured;
  for (tZQDlgControl& other : dialog->controls) {
    // Compares with the old bottom, as the control's own has already moved; buttons beside or
    // above the text stay put.
    if (&other == c || other.id < 1001 || other.id > 1009 || other.rect.top < oldBottom) continue;
    other.rect.top += growth;
    other.rect.bottom += growth;
  }
  tZQRect r;
  MyGetWinRect(&dialog->window, &r);
  r.bottom += growth;
  ZQSetWinRect(&dialog->window, r);
}

int GetButtonWidth(tZQDialog* dialog, int id) {
  tZQDlgControl* c = dialog != nullptr ? dialog->Find(id) : nullptr;
  if (c == nullptr) return 0;
  return gMetrics.textWidth(ZQDlgShownText(*c), c->systemFont || dialog->systemFont) + 20;
}

int GetDialogWidth(tZQDialog* dialog) {
  if (dialog == nullptr) return 0;
  tZQRect r;
  MyGetWinRect(&dialog->window, &r);
  return r.Width();
}

void SetDialogWidth(tZQDialog* dialog, int width) {
  if (dialog == nullptr) return;
  tZQRect r;
  MyGetWinRect(&dialog->window, &r);
  r.right = r.left + width;
  ZQSetWinRect(&dialog->window, r);
}

void PlaceButton(tZQDialog* dialog, int id, int right, int width) {
  tZQDlgControl* c = dialog != nullptr ? dialog->Find(id) : nullptr;
  if (c == nullptr) return;
  c->rect.left = right - width;
  c->rect.right = right;
  // The height comes from the template, not the current rectangle, so placing a button twice does
  // not add the 4 pixels twice.
  c->rect.bottom = c->rect.top + MapY(c->height) + 4;
}

void ResizeButton(tZQDialog* dialog, int id) {
  tZQDlgControl* c = dialog != nullptr ? dialog->Find(id) : nullptr;
  if (c == nullptr) return;
  const int needed = GetButtonWidth(dialog, id);
  if (needed <= c->rect.Width()) return;
  c->rect.right = c->rect.left + needed;
  // MapX(4) is one baseX, left as a margin beyond the button's right edge.
  if (c->rect.right > GetDialogWidth(dialog)) SetDialogWidth(dialog, c->rect.right + MapX(4));
}

bool SetFocusOnEditControl(tZQDialog* dialog) {
  if (dialog == nullptr) return false;
  int stops = 0;
  for (tZQDlgControl& c : dialog->controls) {
    if (!c.visible || !IsTabStop(c)) continue;
    // Hidden controls and those that are not tab stops are passed over without counting; an edit
    // field that is the sixth stop gets no focus.
    if (++stops > 5) break;
    if (c.kind != tZQCtlKind::kEdit) continue;
    dialog->focusId = c.id;
    c.selectAll = true;
    return true;
  }
  return false;
}

void SetDialogFontToSystemFont(tZQDialog* dialog) {
  if (dialog == nullptr) return;
  // Only flags change here, and rectangles already laid out are not measured again, so this
  // belongs before the sizing calls.
  dialog->systemFont = true;
  for (tZQDlgControl& c : dialog->controls) c.systemFont = true;
}

void ZQSetBitmapSource(tZQBitmapSource source) { gBitmaps = source; }

bool DrawDlgBmp(const tZQDrawItem* item) {
  if (item == nullptr || item->pixels == nullptr || gBitmaps == nullptr) return false;
  tZQBitmap bitmap;
  if (!gBitmaps(item->id, &bitmap) || bitmap.pixels == nullptr || bitmap.width <= 0 ||
      bitmap.height <= 0) {
    return false;
  }
  // Clipping moves the start but not the bitmap's origin: with rect.left at -3, drawing begins at
  // surface column 0 with bitmap column 3.
  const int left = std::max(0, item->rect.left), top = std::max(0, item->rect.top);
  const int right = std::min({item->rect.right, item->rect.left + bitmap.width, item->surfaceWidth});
  const int bottom =
      std::min({item->rect.bottom, item->rect.top + bitmap.height, item->surfaceHeight});
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      // With AND, bitmap pixels of all ones leave the surface as it is and zero bits clear it.
      item->pixels[size_t(y) * size_t(item->surfaceWidth) + size_t(x)] &=
          bitmap.pixels[size_t(y - item->rect.top) * size_t(bitmap.width) +
                        size_t(x - item->rect.left)];
    }
  }
  return true;
}
