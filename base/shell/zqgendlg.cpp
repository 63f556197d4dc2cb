/*
 * Runs modal dialogs as plain data: DoGenericDialog copies a template, has the get/set callback
 * fill the copy, passes it to the installed hook or to the headless path, and returns the command
 * that ended it. The caller's data is updated only when a closing command goes through
 * ZQGenDlgCommand, which runs the same callback again in the reading direction. Dialogs can nest,
 * because ghLastDLog is saved on entry and put back on exit. The GetSet functions share one
 * convention: a non-zero set writes the control, zero only reads it.
 */
#include "base/shell/zqgendlg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/format/zqprintf.h"
#include "base/shell/zqdialogs.h"
#include "base/shell/zqdlglayout.h"
#include "base/text/zqresource.h"

// Points at a local variable of DoGenericDialog while a dialog runs, so a copy of this pointer
// must not be kept after that call returns.
tZQDialog* ghLastDLog = nullptr;

namespace {

tZQGenericDialogHook gHook = nullptr;

// Built on the first call, so templates can be looked up or added even while other files are still
// initialising their globals.
std::map<int, tZQDialog>& Templates() {
  static std::map<int, tZQDialog> templates = [] {
    std::map<int, tZQDialog> t;
    tZQDialog four;
    four.templateId = 1;
    four.name = "4 Button Generic Dialog";
    four.width = 273;
    four.height = 42;
    four.controls = {
        {1005, tZQCtlKind::kIcon, 4, 4, 20, 20, ""},
        {1006, tZQCtlKind::kStatic, 34, 4, 230, 12, "Replacement text here."},
        {1004, tZQCtlKind::kButton, 32, 27, 54, 12, "Button4"},
        {1003, tZQCtlKind::kButton, 97, 27, 54, 12, "Button3"},
        {1002, tZQCtlKind::kButton, 155, 27, 54, 12, "Button2"},
        {1001, tZQCtlKind::kDefButton, 213, 27, 54, 12, "Button1"},
    };
    t[1] = four;
    tZQDialog three;
    three.templateId = 2;
    three.name = "3 Button Generic Dialog";
    three.width = 214;
    three.height = 63;
    // Ids have meaning only within one template: 1005 is the icon in template 1 but a text here,
    // and the icon is 4.
    three.controls = {
        {4, tZQCtlKind::kIcon, 4, 4, 20, 20, ""},
        {1005, tZQCtlKind::kStatic, 30, 10, 175, 8, "Give Alias To User"},
        {1006, tZQCtlKind::kStatic, 9, 30, 41, 8, "UserID:"},
        {1007, tZQCtlKind::kEdit, 55, 28, 155, 13, ""},
        {1003, tZQCtlKind::kButton, 5, 48, 43, 12, "Button3"},
        {1002, tZQCtlKind::kButton, 108, 48, 48, 12, "Button2"},
        {1001, tZQCtlKind::kDefButton, 162, 48, 48, 12, "Button1"},
    };
    t[2] = three;
    return t;
  }();
  return templates;
}

// The first byte is the length and the characters follow it; null gives an empty string.
std::string Text(ConstStringPtr p) {
  return p != nullptr ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string();
}

// The length must fit in one byte, hence the clamp to 0..255. The buffer needs max + 1 bytes: 12
// characters with max 10 store the length 10 and write 11 bytes. No NUL is added.
void SetP(StringPtr out, const std::string& text, int16_t max) {
  const size_t n = std::min<size_t>(text.size(), size_t(std::clamp<int>(max, 0, 255)));
  out[0] = static_cast<unsigned char>(n);
  memcpy(out + 1, text.data(), n);
}

bool IsPushButton(const tZQDlgControl& c) {
  return c.kind == tZQCtlKind::kButton || c.kind == tZQCtlKind::kDefButton;
}

bool Checkable(const tZQDlgControl& c) {
  return c.kind == tZQCtlKind::kCheckBox || c.kind == tZQCtlKind::kRadio;
}

}  // namespace

std::string ZQDlgShownText(const tZQDlgControl& c) {
  if (c.kind == tZQCtlKind::kEdit) return c.text;
  std::string out;
  for (size_t i = 0; i < c.text.size(); ++i) {
    // Skipping the "&" and copying whatever follows handles both cases: "Save && E&xit" gives
    // "Save & Exit". An "&" at the very end has nothing to mark and is kept.
    if (c.text[i] == '&' && i + 1 < c.text.size()) ++i;
    out += c.text[i];
  }
  return out;
}

namespace {

// Without a window: the title and the visible texts are printed, Escape answers.
int Headless(tZQDialog* dialog) {
  std::string texts;
  for (const tZQDlgControl& c : dialog->controls) {
    if (!c.visible || c.kind != tZQCtlKind::kStatic || c.text.empty()) continue;
    if (!texts.empty()) texts += ' ';
    texts += ZQDlgShownText(c);
  }
  ZQprintf("%s: %s\n", dialog->title.c_str(), texts.c_str());
  // The escape command goes through ZQGenDlgCommand so that the callback reads back just as it
  // would in a window. With escape command 1001 on template 1 the values are stored and 1001 is
  // returned; an id without a push button falls through to 2, which closes any dialog.
  const int escape = ZQGenDlgEscapeCommand(dialog);
  if (ZQGenDlgCommand(dialog, escape)) return escape;
  (void)ZQGenDlgCommand(dialog, 2);
  return 2;
}

}  // namespace

// The first control with the id wins. The pointer leads into the vector, so adding or removing
// controls invalidates it.
tZQDlgControl* tZQDialog::Find(int id) {
  for (tZQDlgControl& c : controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The caller gets its own copy, so filling, hiding or checking controls in an open dialog does not
// alter the template.
bool ZQGetDialogTemplate(int templateId, tZQDialog* out) {
  const auto it = Templates().find(templateId);
  if (it == Templates().end()) return false;
  *out = it->second;
  out->templateId = templateId;
  return true;
}

void ZQAddDialogTemplate(const tZQDialog& dialog) { Templates()[dialog.templateId] = dialog; }

void ZQSetGenericDialogHook(tZQGenericDialogHook hook) { gHook = hook; }

int DoGenericDialog(int templateId, tZQGetSetProc getSet, void* data, int escapeCmd) {
  tZQDialog* outer = ghLastDLog;
  tZQDialog dialog;
  int command = -1;
  if (ZQGetDialogTemplate(templateId, &dialog)) {
    tZQGenDlgRec record{data, escapeCmd, getSet, &dialog};
    dialog.record = &record;
    // Opening: the dialog is the innermost, every other top-level window of the process is
    // disabled, its controls take the system font and their places in pixels, the callback fills
    // them and the first edit field gets the focus.
    ghLastDLog = &dialog;
    ZQMapDialogToPixels(&dialog);
    // Must come before EnableAllButThis, which only walks registered windows and would otherwise
    // not reach this dialog.
    ZQRegisterWindow(&dialog.window);
    EnableAllButThis(&dialog.window, 0);
    SetDialogFontToSystemFont(&dialog);
    if (getSet != nullptr) getSet(&dialog, data, 1);
    (void)SetFocusOnEditControl(&dialog);
    command = gHook != nullptr ? gHook(&dialog) : Headless(&dialog);
    // The registry holds a plain pointer to a window inside the local dialog, so it has to be
    // removed before that goes out of scope.
    ZQUnregisterWindow(&dialog.window);
  }
  // Closed (or never shown): the outer dialog alone is enabled and on top, or, without one, every
  // window again.
  ghLastDLog = outer;
  if (outer != nullptr) {
    EnableAllButThis(&outer->window, 0);
    ZQBringWindowToTop(&outer->window);
  } else {
    EnableAllButThis(nullptr, 1);
  }
  return command;
}

bool ZQGenDlgCommand(tZQDialog* dialog, int command) {
  if (dialog == nullptr) return false;
  tZQGenDlgRec* record = dialog->record;
  // Reading back precedes the decision to close. Command 1 in a dialog without a push button 1
  // still stores the values while the dialog stays open, so a callback may be asked to read more
  // than once. Buttons 1002 and 1003 close without storing anything.
  if ((command == 1 || command == 4 || command == 1001 || command == 1004) && record != nullptr &&
      record->getSet != nullptr) {
    record->getSet(dialog, record->data, 0);
  }
  if (command == 2) return true;
  const tZQDlgControl* control = dialog->Find(command);
  return control != nullptr && IsPushButton(*control);
}

int ZQGenDlgEscapeCommand(const tZQDialog* dialog) {
  return dialog != nullptr && dialog->record != nullptr ? dialog->record->escapeCmd : 2;
}

int GetSetCheck(tZQDialog* dialog, int id, int value, int set) {
  tZQDlgControl* c = dialog != nullptr ? dialog->Find(id) : nullptr;
  if (c == nullptr || !Checkable(*c)) return 0;
  if (set != 0) c->checked = value != 0;
  return c->checked ? 1 : 0;
}

int GetSetRadio(tZQDialog* dialog, int first, int last, int index, int set) {
  if (dialog == nullptr) return -1;
  if (set != 0) {
    tZQDlgControl* target = dialog->Find(first + index);
    // Everything is checked before any button is cleared, so a refused set keeps the current
    // choice. With buttons 10..12, index 2 selects 12, while index 3 would be 13 and answers -1.
    if (index < 0 || first + index > last || target == nullptr || !Checkable(*target)) return -1;
    for (int id = first; id <= last; ++id) {
      if (tZQDlgControl* c = dialog->Find(id); c != nullptr && Checkable(*c)) c->checked = false;
    }
    target->checked = true;
    return index;
  }
  for (int id = first; id <= last; ++id) {
    const tZQDlgControl* c = dialog->Find(id);
    if (c != nullptr && Checkable(*c) && c->checked) return id - first;
  }
  return -1;
}

int32_t GetSetDItemNum(tZQDialog* dialog, int id, int32_t value, int set) {
  tZQDlgControl* c = dialog != nullptr ? dialog->Find(id) : nullptr;
  if (c == nullptr) return 0;
  if (set != 0) c->text = std::to_string(value);
  // A signed decimal number, blanks before it allowed; anything else reads as 0.
  const char* p = c->text.c_str();
  while (*p == ' ') ++p;
  char* end = nullptr;
  const long long n = strtoll(p, &end, 10);
  // The whole text has to be consumed: " 42" reads as 42, but "42x" and "42 " as 0. strtoll
  // saturates on overflow, so even a number too long for 64 bits fails the range test. A caller
  // cannot tell a real 0 from unreadable text.
  if (end == p || *end != 0 || n < INT32_MIN || n > INT32_MAX) return 0;
  return int32_t(n);
}

void GetSetDItemStr(tZQDialog* dialog, int id, StringPtr text, int16_t max, int set) {
  tZQDlgControl* c = dialog != nullptr ? dialog->Find(id) : nullptr;
  if (c == nullptr || text == nullptr) return;
  if (set != 0) {
    // max plays no part in filling; it limits only the read below.
    const std::string given = Text(text);
    if (c->kind == tZQCtlKind::kEdit) {
      c->text = given;
    } else {
      c->text.clear();
      for (size_t i = 0; i < given.size(); ++i) {
        c->text += given[i];
        // A leading "&" stays single and can mark the mnemonic, later ones become literal: "&Save
        // & Exit" is stored as "&Save && Exit" and shows as "Save & Exit".
        if (given[i] == '&' && i > 0) c->text += '&';
      }
    }
    return;
  }
  SetP(text, c->text, max);
}

void GetSetStrAndLen(tZQDialog* dialog, tStrAndLen* str, int set) {
  if (str != nullptr) GetSetDItemStr(dialog, 3, str->text, str->max, set);
}

void GenDlgSetTextCallBack(tZQDialog* dialog, tZQDlgText* text, int set) {
  if (text != nullptr && set != 0) GetSetDItemStr(dialog, text->id, text->text, text->max, 1);
}

void GetSetLogin(tZQDialog* dialog, tZQLogin* login, int set) {
  if (login == nullptr) return;
  GetSetDItemStr(dialog, login->first.id, login->first.text, login->first.max, set);
  GetSetDItemStr(dialog, login->second.id, login->second.text, login->second.max, set);
}

void ZQHideDlgItem(tZQDialog* dialog, int id) {
  if (tZQDlgControl* c = dialog != nullptr ? dialog->Find(id) : nullptr) c->visible = false;
}

void ZQSetDlgTitle(tZQDialog* dialog, ConstStringPtr title) {
  if (dialog != nullptr) dialog->title = Text(title).substr(0, 255);
}

bool SetOrHideFromDlgItemFromResource(tZQDialog* dialog, int list, int item, int id,
                                      const ConstStringPtr* params) {
  Str255 text;
  // A missing item hides the control, but a later success does not make it visible again.
  if (ZQGetIndString(text, int16_t(list), int16_t(item), 255) == 0) {
    ZQHideDlgItem(dialog, id);
    return false;
  }
  // Parameters go in before the text is stored, so an "&" they bring in is doubled by the same
  // rule as the rest.
  SubstituteVariableParameters(text, params);
  GetSetDItemStr(dialog, id, text, 255, 1);
  return true;
}

namespace {

void StrAndLenProc(tZQDialog* dialog, void* data, int set) {
  GetSetStrAndLen(dialog, static_cast<tStrAndLen*>(data), set);
}

void LoginProc(tZQDialog* dialog, void* data, int set) {
  GetSetLogin(dialog, static_cast<tZQLogin*>(data), set);
}

}  // namespace

// The template needs a control 3 for the text to travel; the two built-in ones have none, and with
// them text stays untouched. str may live on the stack because DoGenericDialog returns only after
// the dialog has ended.
int GetStr(int templateId, StringPtr text, int16_t max) {
  tStrAndLen str{text, max};
  return DoGenericDialog(templateId, StrAndLenProc, &str, 2);
}

int Warning(int templateId) { return DoGenericDialog(templateId, nullptr, nullptr, 2); }

// Both texts are overwritten only by a command that reads back; after Cancel (2) they still hold
// what the caller passed in.
int LoginDialog(int templateId, int16_t id1, StringPtr text1, int16_t max1, int16_t id2,
                StringPtr text2, int16_t max2) {
  tZQLogin login{{id1, text1, max1}, {id2, text2, max2}};
  return DoGenericDialog(templateId, LoginProc, &login, 2);
}
