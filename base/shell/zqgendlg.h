// The generic dialog: a dialog template of the program (its controls at fixed places in dialog
// units), a get/set callback that fills the controls when the dialog opens and reads them back
// when a closing button is pressed, and the operations the callback uses on the controls. The
// dialog itself is a model without a window system: a console window shows it through
// ZQSetGenericDialogHook and feeds the operator's commands back through ZQGenDlgCommand; without
// one it is headless: its texts are printed and Escape is answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/mem/zqtypes.h"
#include "base/shell/zqwindows.h"

enum class tZQCtlKind : uint8_t {
  kIcon,
  kStatic,
  kEdit,        // with border and horizontal scrolling
  kButton,      // push button
  kDefButton,   // default push button
  kCheckBox,
  kRadio,
  kOwnerDraw,   // drawn by the dialog (DrawDlgBmp)
};

struct tZQDlgControl {
  int16_t id = 0;
  tZQCtlKind kind = tZQCtlKind::kStatic;
  int16_t x = 0, y = 0, width = 0, height = 0;  // dialog units
  std::string text;  // as a window shows it: "&" before a mnemonic, "&&" for an ampersand
  bool visible = true;
  bool checked = false;    // check boxes and radio buttons
  int16_t maxLength = 0;   // edit fields: at most this many characters (0: 255)
  // From here on: set when the dialog opens.
  tZQRect rect{};          // in pixels, within the dialog
  bool systemFont = false; // drawn with the system's default GUI font instead of the template's
  bool selectAll = false;  // an edit field whose whole text is selected
};

struct tZQDialog;
// The callback: set 1 fills the controls, 0 reads them back.
using tZQGetSetProc = void (*)(tZQDialog* dialog, void* data, int set);

// The generic dialog's record (the dialog's user data).
struct tZQGenDlgRec {
  void* data = nullptr;
  int escapeCmd = 2;  // the command a key-down of Escape in the dialog stands for
  tZQGetSetProc getSet = nullptr;
  tZQDialog* dialog = nullptr;
};

struct tZQDialog {
  int templateId = 0;
  std::string name;   // the template's name
  std::string title;  // at most 255 characters
  int16_t width = 0, height = 0;  // dialog units
  std::vector<tZQDlgControl> controls;
  tZQGenDlgRec* record = nullptr;
  // From here on: set when the dialog opens.
  tZQWindow window{};     // its window: normal rectangle in pixels (the client area), enabled state
  bool systemFont = false;
  int16_t focusId = 0;    // the control the dialog gave the focus to (0: none)

  // The control with that id, null when the dialog has none.
  tZQDlgControl* Find(int id);
};

// The dialog open now (the innermost), null when none.
extern tZQDialog* ghLastDLog;

// The program's templates: 1 "4 Button Generic Dialog" and 2 "3 Button Generic Dialog"; more may
// be added (a template of the same number replaces it). False for an unknown number.
bool ZQGetDialogTemplate(int templateId, tZQDialog* out);
void ZQAddDialogTemplate(const tZQDialog& dialog);

// Shows a dialog modally for the caller and answers the command that closed it, or -1 when it
// could not be shown. The window calls ZQGenDlgCommand for each command of the operator.
using tZQGenericDialogHook = int (*)(tZQDialog* dialog);
void ZQSetGenericDialogHook(tZQGenericDialogHook hook);

// Runs template templateId with the callback (may be null) and its data; escapeCmd is the command
// Escape stands for. ghLastDLog names the dialog while it is open and the outer one after.
// Answers the command that closed it (the pressed button's id, 2 for Cancel) or -1 when there is
// no such template. Headless the dialog prints its title and texts and answers as if Escape were
// pressed (2 when the escape command does not close the dialog).
int DoGenericDialog(int templateId, tZQGetSetProc getSet, void* data, int escapeCmd);
// A command in the open dialog: for 1, 4, 1001 and 1004 the callback reads the controls back.
// Answers true when the command closes the dialog: 2 always, any other only when it is the id of
// a push button (default or not) of the dialog.
bool ZQGenDlgCommand(tZQDialog* dialog, int command);
// The command Escape stands for in the dialog: its record's escape command, 2 without a record.
int ZQGenDlgEscapeCommand(const tZQDialog* dialog);

// ---- Control operations ----

// The checked state of check box or radio button id after an optional set (0 for any other
// control or a missing one).
int GetSetCheck(tZQDialog* dialog, int id, int value, int set);
// Radio buttons first..last: set checks first + index and unchecks the others, answering index
// (-1 when that button is missing); get answers the index of the first checked one, or -1.
int GetSetRadio(tZQDialog* dialog, int first, int last, int index, int set);
// The control's text as a signed number after an optional set (0 when it is not a number).
int32_t GetSetDItemNum(tZQDialog* dialog, int id, int32_t value, int set);
// Fill: the length-prefixed text (at most 255 characters) becomes the control's text, every "&"
// after the first character doubled in a control that marks mnemonics (edit fields take the
// text as it is). Read: the control's text, at most max characters, into text.
void GetSetDItemStr(tZQDialog* dialog, int id, StringPtr text, int16_t max, int set);

struct tStrAndLen {
  StringPtr text;
  int16_t max;
};
// GetSetDItemStr on control 3.
void GetSetStrAndLen(tZQDialog* dialog, tStrAndLen* str, int set);
struct tZQDlgText {
  int16_t id;
  StringPtr text;
  int16_t max;
};
// Sets the text only when filling.
void GenDlgSetTextCallBack(tZQDialog* dialog, tZQDlgText* text, int set);
struct tZQLogin {
  tZQDlgText first;
  tZQDlgText second;
};
void GetSetLogin(tZQDialog* dialog, tZQLogin* login, int set);

// The control's text as it shows: "&&" an ampersand, a single "&" only marks the next character
// (the mnemonic); an edit field's text as it is.
std::string ZQDlgShownText(const tZQDlgControl& control);

// ---- Layout ----

void ZQHideDlgItem(tZQDialog* dialog, int id);
// The title, at most 255 characters.
void ZQSetDlgTitle(tZQDialog* dialog, ConstStringPtr title);
// Item `item` of string list `list` with the parameters substituted becomes the control's text;
// without the item the control is hidden (false).
bool SetOrHideFromDlgItemFromResource(tZQDialog* dialog, int list, int item, int id,
                                      const ConstStringPtr* params);

// ---- Dialogs built on it ----

// Template with the text of control 3 filled from and read back into text (at most max).
int GetStr(int templateId, StringPtr text, int16_t max);
// Template without a callback.
int Warning(int templateId);
// Template with two texts filled and read back.
int LoginDialog(int templateId, int16_t id1, StringPtr text1, int16_t max1, int16_t id2,
                StringPtr text2, int16_t max2);
