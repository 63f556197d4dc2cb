#include "base/shell/zqdialogs.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/shell/zqmsgbox.h"
#include "base/shell/zqshell.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"

int GlobMsgCode = 0;
int GlobErrCode = 0;
Str255 GlobErrStr = {0};
int GlobErrReported = 0;

namespace {

tZQDialogHook gDialogHook = nullptr;
int gErrorDialogs = 0;
constexpr int kMaxErrorDialogs = 3;

std::string Text(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Item `item` of `list` with the parameters substituted; false when the item is missing.
bool Item(int list, int item, const ConstStringPtr* params, std::string* out) {
  Str255 text;
  if (ZQGetIndString(text, int16_t(list), int16_t(item), 255) == 0) return false;
  SubstituteVariableParameters(text, params);
  *out = Text(text);
  return true;
}

// Without a window: the texts are printed and the cancel command answered.
int HeadlessDialog(tZQDialogSpec* dialog) {
  ZQprintf("%s: %s\n", dialog->title.c_str(), dialog->text.c_str());
  return 2;
}

int Show(tZQDialogSpec* dialog) { return gDialogHook != nullptr ? gDialogHook(dialog) : HeadlessDialog(dialog); }

}  // namespace

void ZQSetDialogHook(tZQDialogHook hook) { gDialogHook = hook; }

void ParamString(StringPtr text, int16_t maxLen, ConstStringPtr p0, ConstStringPtr p1,
                 ConstStringPtr p2, ConstStringPtr p3) {
  const ConstStringPtr params[4] = {p0, p1, p2, p3};
  const size_t max = size_t(std::clamp<int>(maxLen, 0, 255));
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
  if (out.size() > max) out.resize(max);
  text[0] = static_cast<unsigned char>(out.size());
  memcpy(text + 1, out.data(), out.size());
}

void SubstituteVariableParameters(StringPtr text, const ConstStringPtr* params) {
  if (params == nullptr) return;
  ParamString(text, 255, params[0], params[1], params[2], params[3]);
}

int FindLastStrIDIndex(int16_t list) {
  int count = 0;
  Str255 text;
  while (count < 10 && ZQGetIndString(text, list, int16_t(count + 1), 255) != 0) ++count;
  return count;
}

int ZQMessageBoxWithParameters(int list, ConstStringPtr p0, ConstStringPtr p1, ConstStringPtr p2,
                               ConstStringPtr p3) {
  const ConstStringPtr params[4] = {p0, p1, p2, p3};
  tZQDialogSpec dialog;
  if (!Item(list, 1, params, &dialog.title)) return 2;
  const int buttons = std::max(0, FindLastStrIDIndex(int16_t(list)) - 2);
  (void)Item(list, 2, params, &dialog.text);
  for (int b = 0; b < 4; ++b) (void)Item(list, 3 + b, params, &dialog.buttons[b]);
  const int command = Show(&dialog);
  if (command >= 1001 && command <= 1004) return command - 1000;
  return buttons;
}

int ZQGetStringBox(int list, StringPtr buffer, int16_t maxLen) {
  tZQDialogSpec dialog;
  if (!Item(list, 1, nullptr, &dialog.title)) return 2;
  const int buttons = std::max(0, FindLastStrIDIndex(int16_t(list)) - 3);
  (void)Item(list, 2, nullptr, &dialog.text);
  (void)Item(list, 3, nullptr, &dialog.fieldLabel);
  for (int b = 0; b < 3; ++b) (void)Item(list, 4 + b, nullptr, &dialog.buttons[b]);
  const int16_t max = int16_t(std::clamp<int>(maxLen, 0, 255));
  dialog.hasField = true;
  dialog.maxLength = max;
  dialog.field = Text(buffer).substr(0, size_t(max));
  const int command = Show(&dialog);
  if (command == 1001) {
    const std::string field = dialog.field.substr(0, size_t(max));
    buffer[0] = static_cast<unsigned char>(field.size());
    memcpy(buffer + 1, field.data(), field.size());
  }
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
  ++gErrorDialogs;
  (void)ZQMessageBox(dialog, caption, tMBStyle::kOk);
  --gErrorDialogs;
}

int ZQErrorDialogsOpen() { return gErrorDialogs; }

void SuperReportError(int msgCode, int errCode, const char* text) {
  GlobMsgCode = msgCode;
  GlobErrCode = errCode;
  CtoPstrncpy(GlobErrStr, text != nullptr ? text : "", 255);
  GlobErrReported = 1;
}

void ReportError(int errCode, const char* text) { SuperReportError(0, errCode, text); }
