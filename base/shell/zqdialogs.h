// The library's dialogs: the message box whose title, text and up to four button labels come from
// a string list with "^0" to "^3" replaced by parameters, the string-entry box of the same kind,
// and the error dialog. The two boxes are generic dialogs of templates 1 and 2, laid out when they
// open (buttons sized to their labels, the text grown to fit); without a window they are headless:
// their texts are printed (console and log) and the cancel choice is answered.
#pragma once

#include <cstdint>
#include <string>

#include "base/mem/zqtypes.h"

// Replaces "^0" to "^3" in text (length-prefixed, in place) by the parameters (a null parameter
// removes its placeholder); "^" before any other character gives that character, a "^" at the end
// is dropped; the result is cut at maxLen characters.
void ParamString(StringPtr text, int16_t maxLen, ConstStringPtr p0, ConstStringPtr p1,
                 ConstStringPtr p2, ConstStringPtr p3);
// ParamString with maximum 255 and the four parameters of params (nothing without params).
void SubstituteVariableParameters(StringPtr text, const ConstStringPtr* params);
// The number of consecutive items of a string list from item 1 (0 to 10).
int FindLastStrIDIndex(int16_t list);

// The message box of string list `list`: item 1 title, item 2 text, items 3 to 6 the buttons.
// Answers the button pressed (1 to 4), the number of buttons when cancelled, 2 when item 1 is
// missing (nothing shown).
int ZQMessageBoxWithParameters(int list, ConstStringPtr p0, ConstStringPtr p1, ConstStringPtr p2,
                               ConstStringPtr p3);
// The string-entry box of `list`: item 1 title, item 2 prompt, item 3 field label, items 4 to 6
// the buttons. The buffer (length-prefixed) receives the edited text, at most maxLen characters,
// only when button 1 closes the box. Answers as the message box.
int ZQGetStringBox(int list, StringPtr buffer, int16_t maxLen);

// The error dialog: prints "Msg: <line>" and shows the line in a message box, captioned with the
// product name when msgCode is not 0. While three are open a further call only prints.
void SuperErrorDialog(int msgCode, int errCode, ConstStringPtr text);
// Error dialogs open now.
int ZQErrorDialogsOpen();
// The last reported error (nothing shows).
void SuperReportError(int msgCode, int errCode, const char* text);
void ReportError(int errCode, const char* text);
extern int GlobMsgCode;
extern int GlobErrCode;
extern Str255 GlobErrStr;
extern int GlobErrReported;
