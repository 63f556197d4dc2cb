// Message boxes in the console's window. A box asked for by a task is shown by the main thread's
// own stack: the task posts the request and waits by yielding, so it sees the same blocking call
// and result while the other tasks run (the window's timer runs them from the box's own loop).
#pragma once

#include "base/shell/zqdialogs.h"
#include "base/shell/zqmsgbox.h"

// Installs the boxes, the kernel's request for turns of the main stack and the console's
// main-stack service; ZQConRemoveMessageBox undoes it.
void ZQConInstallMessageBox();
void ZQConRemoveMessageBox();
// Shows the boxes tasks asked for, one after the other (main stack only).
void ZQConServePendingBoxes();
// Boxes shown now (the count is kept without the window system, for any stack to read).
int ZQConBoxesOpen();
// Shows one box on the main stack and answers the button; a box closed without a button (by
// Escape or dismissed after its time-out) answers the cancel choice: Cancel, or No for Yes/No.
tMBRetCode ZQConRunBox(const char* text, const char* caption, tMBStyle style);
