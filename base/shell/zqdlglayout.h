// Laying out an open generic dialog in pixels: the template's dialog units mapped with the dialog
// font's base units, buttons sized to their labels, text fields grown to fit their text; and the
// dialog's modality helpers (focus, font, owner-drawn bitmaps). Text is measured through the
// metrics a window system installs; without one a fixed cell font stands in (6 x 13 pixels).
#pragma once

#include <cstdint>
#include <string>

#include "base/shell/zqgendlg.h"

struct tZQDlgMetrics {
  // Dialog base units: a dialog unit is a quarter of baseX across and an eighth of baseY down.
  int baseX = 6;
  int baseY = 13;
  // The width of one line of shown text, and the height of the text word-wrapped within width
  // (a word longer than the width is not broken). systemFont: the system's default GUI font,
  // else the template's.
  int (*textWidth)(const std::string& text, bool systemFont) = nullptr;
  int (*wrappedHeight)(const std::string& text, int width, bool systemFont) = nullptr;
};
// Null installs the fixed cell font again.
void ZQSetDialogMetrics(const tZQDlgMetrics* metrics);
const tZQDlgMetrics& ZQDialogMetrics();

// Maps the template (dialog units) to pixels: every control's rectangle and the dialog's.
void ZQMapDialogToPixels(tZQDialog* dialog);

// The control's text measured word-wrapped within its width; a control that shorter grows and
// moves down every other control numbered 1001 to 1009 below its old bottom, and the dialog. With
// extra above 0 the control is widened by extra first. Nothing when the control is missing.
void ZQFixDialogSize(tZQDialog* dialog, int id, int extra);
// The width of the control's label with the dialog font plus 20; 0 when the control is missing.
int GetButtonWidth(tZQDialog* dialog, int id);
// The dialog's width in pixels; SetDialogWidth keeps its left, top and height.
int GetDialogWidth(tZQDialog* dialog);
void SetDialogWidth(tZQDialog* dialog, int width);
// The button's right edge at `right`, its width `width`, its top kept and its height 4 pixels
// above the template's.
void PlaceButton(tZQDialog* dialog, int id, int right, int width);
// A button whose label needs more room is widened to GetButtonWidth (its left edge kept); the
// dialog widens when the button would then stick out of it.
void ResizeButton(tZQDialog* dialog, int id);

// Gives the focus to the first edit field among the first five tab stops (visible edit fields,
// buttons, check boxes and radio buttons) and selects all its text; false when there is none.
bool SetFocusOnEditControl(tZQDialog* dialog);
// The dialog and every control take the system's default GUI font.
void SetDialogFontToSystemFont(tZQDialog* dialog);

// The program's bitmaps (32-bit pixels, row after row); a window system or the program installs
// where they come from. None by default.
struct tZQBitmap {
  int width = 0, height = 0;
  const uint32_t* pixels = nullptr;
};
using tZQBitmapSource = bool (*)(int id, tZQBitmap* out);
void ZQSetBitmapSource(tZQBitmapSource source);

// An owner-drawn control to draw: its id, its rectangle in the surface and the surface's pixels.
struct tZQDrawItem {
  int16_t id = 0;
  tZQRect rect;
  uint32_t* pixels = nullptr;
  int surfaceWidth = 0, surfaceHeight = 0;  // pixels per row, rows
};
// The bitmap numbered as the control is combined into the control's rectangle with the surface
// (AND), clipped to the rectangle and the surface; nothing when there is no such bitmap. Answers
// whether a bitmap was drawn.
bool DrawDlgBmp(const tZQDrawItem* item);
