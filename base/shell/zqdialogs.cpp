/*
 * Runs the string-list boxes and the error dialog, and expands "^0" to "^3" in texts. A box
 * function checks for the title, counts the list's items and passes DoGenericDialog a callback
 * with a pointer to an info record on its own stack. The callback fills and lays out the dialog
 * when set is non-zero; for the string-entry box, a call with set 0 copies the field back. Error
 * dialogs share a count of open boxes, while reported errors just go into the Glob variables.
 */
#include "base/shell/zqdialogs.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/shell/zqdlglayout.h"
#include "base/shell/zqgendlg.h"
#include "base/shell/zqmsgbox.h"
#include "base/shell/zqshell.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"

int GlobMsgCode = 0;
int GlobErrCode = 0;
Str255 GlobErrStr = {0};
int GlobErrReported = 0;

namespace {

int gErrorDialogs = 0;
constexpr int kMaxErrorDialogs = 3;

std::string Text(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// What the message box and the string-entry box's callbacks need.
struct tZQMessageBoxWithParametersInfo {
  int16_t list = 0;
  const ConstStringPtr* params = nullptr;
  StringPtr text = nullptr;  // the string-entry box's buffer
  int16_t maxLen = 0;
};

constexpr int kButtonGap = 12;
constexpr int kButtonMargin = 8;

void MessageBoxProc(tZQDialog* dialog, void* data, int set) {
  if (set == 0) return;
  const auto* info = static_cast<const tZQMessageBoxWithParametersInfo*>(data);
  Str255 title;
  if (ZQGetIndString(title, info->list, 1, 255) != 0) {
    SubstituteVariableParameters(title, info->params);
    ZQSetDlgTitle(dialog, title);
  }
  (void)SetOrHideFromDlgItemFromResource(dialog, info->list, 2, 1006, info->params);
  // Zero marks a button that is not shown; a shown one is wider than that, since GetButtonWidth
  // adds 20 to its label.
  int widths[4] = {0, 0, 0, 0};
  int needed = 2 * kButtonMargin;
  int shown = 0;
  for (int b = 0; b < 4; ++b) {
    if (!SetOrHideFromDlgItemFromResource(dialog, info->list, 3 + b, 1001 + b, info->params)) {
      continue;
    }
    widths[b] = GetButtonWidth(dialog, 1001 + b);
    needed += widths[b] + (shown > 0 ? kButtonGap : 0);
    ++shown;
  }
  int extra = 0;
  const int width = GetDialogWidth(dialog);
  if (width < needed) {
    SetDialogWidth(dialog, needed);
    extra = needed - width;
  } else {
    needed = width;
  }
  // Buttons are placed from the right edge leftwards, button 1 outermost. With widths 50 and 60 in
  // a dialog 200 wide, button 1 spans 142 to 192 and button 2 spans 70 to 130.
  int right = needed - kButtonMargin;
  for (int b = 0; b < 4; ++b) {
    if (widths[b] == 0) continue;
    PlaceButton(dialog, 1001 + b, right, widths[b]);
    right -= widths[b] + kButtonGap;
  }
  // The text gets the width the dialog gained before it is wrapped and measured; buttons below it
  // then move down by whatever height it grows.
  ZQFixDialogSize(dialog, 1006, extra);
}

void StringBoxProc(tZQDialog* dialog, void* data, int set) {
  auto* info = static_cast<tZQMessageBoxWithParametersInfo*>(data);
  // The length prefix is one byte, so no limit above 255 can be honoured.
  const int16_t max = int16_t(std::clamp<int>(info->maxLen, 0, 255));
  if (set == 0) {
    GetSetDItemStr(dialog, 1007, info->text, max, 0);
    return;
  }
  Str255 title;
  if (ZQGetIndString(title, info->list, 1, 255) != 0) ZQSetDlgTitle(dialog, title);
  (void)SetOrHideFromDlgItemFromResource(dialog, info->list, 2, 1005, nullptr);
  (void)SetOrHideFromDlgItemFromResource(dialog, info->list, 3, 1006, nullptr);
  for (int b = 0; b < 3; ++b) {
    if (SetOrHideFromDlgItemFromResource(dialog, info->list, 4 + b, 1001 + b, nullptr)) {
      // Runs after the label is set, because the width needed is measured from the text the button
      // shows.
      ResizeButton(dialog, 1001 + b);
    }
  }
  ZQFixDialogSize(dialog, 1005, 0);
  ZQFixDialogSize(dialog, 1006, 0);
  Str255 field;
  // Works on a copy cut to max, so opening the box leaves the caller's buffer as it was.
  const size_t n = std::min<size_t>(info->text[0], size_t(max));
  field[0] = static_cast<unsigned char>(n);
  memcpy(field + 1, info->text + 1, n);
  GetSetDItemStr(dialog, 1007, field, max, 1);
  if (tZQDlgControl* edit = dialog->Find(1007)) edit->maxLength = max;
}

}  // namespace


void ParamString(StringPtr text, int16_t maxLen, ConstStringPtr p0, ConstStringPtr p1,
                 ConstStringPtr p2, ConstStringPtr p3) {
  const ConstStringPtr params[4] = {p0, p1, p2, p3};
  const size_t max = size_t(std::clamp<int>(maxLen, 0, 255));
  // The result is built apart from text, since a parameter may be longer than its placeholder and
  // would overwrite characters still to be read. Inserted parameters are not scanned again: a "^1"
  // inside one stays as it is.
  std::string out;
  const unsigned n = text[0];
  for (unsigned i = 1; i <= n && out.size() < max; ++i) {
    const char c = char(text[i]);
    if (c != '^') {
      out += c;
      continue;
    }
    if (i == n) break;  // a caret at the very end is dropped
    const char next = char(text[++i]);
    if (next >= '0' && next <= '3') {
      if (ConstStringPtr p = params[next - '0']) out += Text(p);
    } else {
      out += next;
    }
  }
  // The loop tests the size before each step, so one long parameter can run past max.
  if (out.size() > max) out.resize(max);
  text[0] = static_cast<unsigned char>(out.size());
  memcpy(text + 1, out.data(), out.size());
}

void SubstituteVariableParameters(StringPtr text, const ConstStringPtr* params) {
  if (params == nullptr) return;
  ParamString(text, 255, params[0], params[1], params[2], params[3]);
}

int FindLastStrIDIndex(int16_t list) {
  // Counting stops at the first gap, so an item after a missing one does not count.
  int count = 0;
  Str255 text;
  while (count < 10 && ZQGetIndString(text, list, int16_t(count + 1), 255) != 0) ++count;
  return count;
}

int ZQMessageBoxWithParameters(int list, ConstStringPtr p0, ConstStringPtr p1, ConstStringPtr p2,
                               ConstStringPtr p3) {
  const ConstStringPtr params[4] = {p0, p1, p2, p3};
  Str255 title;
  if (ZQGetIndString(title, int16_t(list), 1, 255) == 0) return 2;
  const int buttons = std::max(0, FindLastStrIDIndex(int16_t(list)) - 2);
  tZQMessageBoxWithParametersInfo info{int16_t(list), params, nullptr, 0};
  const int command = DoGenericDialog(1, MessageBoxProc, &info, 2);
  if (command >= 1001 && command <= 1004) return command - 1000;
  // A list with title, text and two buttons has 4 items, so a cancel answers 2, the same as
  // pressing its last button.
  return buttons;
}

int ZQGetStringBox(int list, StringPtr buffer, int16_t maxLen) {
  Str255 title;
  if (ZQGetIndString(title, int16_t(list), 1, 255) == 0) return 2;
  const int buttons = std::max(0, FindLastStrIDIndex(int16_t(list)) - 3);
  tZQMessageBoxWithParametersInfo info{int16_t(list), nullptr, buffer, maxLen};
  const int command = DoGenericDialog(2, StringBoxProc, &info, 2);
  if (command >= 1001 && command <= 1003) return command - 1000;
  return buttons;
}

void SuperErrorDialog(int msgCode, int errCode, ConstStringPtr text) {
  Str255 empty = {0};
  if (text == nullptr) text = empty;
  char line[256];
  ZQFormatErrStr(1, msgCode, errCode, text, line);
  ZQprintf("Msg: %s\n", line);
  if (gErrorDialogs >= kMaxErrorDialogs) return;
  char dialog[256];
  ZQFormatErrStr(0, msgCode, errCode, text, dialog);
  char caption[256] = "";
  if (msgCode != 0) ZQGetIndString(caption, 161, 1);
  // The count is up only while the box is open, so an error raised from within it opens another,
  // until three are nested.
  ++gErrorDialogs;
  (void)ZQMessageBox(dialog, caption, tMBStyle::kOk);
  --gErrorDialogs;
}

int ZQErrorDialogsOpen() { return gErrorDialogs; }

void SuperReportError(int msgCode, int errCode, const char* text) {
  // Only the latest report is kept: each call overwrites the code and text of the one before.
  GlobMsgCode = msgCode;
  GlobErrCode = errCode;
  CtoPstrncpy(GlobErrStr, text != nullptr ? text : "", 255);
  GlobErrReported = 1;
}

void ReportError(int errCode, const char* text) { SuperReportError(0, errCode, text); }
