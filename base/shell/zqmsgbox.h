// Message boxes, through a seam the console fills in.
//
// A console window installs the real box with ZQSetMessageBoxHook; it shows the box modally for
// the calling task and answers the button pressed. Without one (service mode, tests, a remote
// shell) the box is headless: its caption and text are printed through ZQprintf (console and log)
// and the default button answers at once: OK for the OK styles, Yes for the Yes/No styles.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// The buttons a box offers. Any other value shows nothing.
enum class tMBStyle : int16_t {
  kOk = 0,
  kOkCancel = 1,
  kYesNo = 2,
  kYesNoCancel = 3,
};

// The button that closed the box.
enum class tMBRetCode : int16_t {
  kOk = 0,
  kCancel = 1,
  kYes = 2,
  kNo = 3,
};

// Shows the box for one of the four styles and answers the button; text and caption are
// NUL-terminated and never null.
using tZQMessageBoxHook = tMBRetCode (*)(const char* text, const char* caption, tMBStyle style);
// Installs the box (null goes back to the headless one). Main thread only.
void ZQSetMessageBoxHook(tZQMessageBoxHook hook);

// Shows text under caption with the buttons of style and answers the one pressed. A style outside
// the four shows nothing and answers kOk (0). A null text or caption counts as empty.
tMBRetCode ZQMessageBox(const char* text, const char* caption, tMBStyle style);
// The same for length-prefixed strings; a null caption takes string list 161 item 1 (the
// product name).
tMBRetCode ZQMessageBox(ConstStringPtr text, ConstStringPtr caption, tMBStyle style);
