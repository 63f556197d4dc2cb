// Small platform calls: a rough tick count, a busy wait, key state, beep, cursor, the largest
// block of memory worth asking for, a debugger message, and three permission flags offered to
// user-interface code.
//
// Without a console window (service mode, tests, a remote shell) the calls that would touch the
// screen do nothing: keys are never down, the cursor is not changed, and the beep is silent
// unless a console installs its own with ZQSetBeepHook.
#pragma once

#include <cstdint>

// Milliseconds of the monotonic clock divided by 16: a rough tick of about 1/60 second that wraps
// around at 2^32 (compare two counts by unsigned difference). The task kernel keeps its own, exact
// ticks.
uint32_t ZQTickCount();

// Returns once ZQTickCount has advanced by ticks, sleeping a millisecond per turn so the wait
// does not spin the processor. Returns at once for ticks <= 0. Blocks the calling thread (and so
// every task): meant for start-up and shut-down only.
void ZQWait(int32_t ticks);

// 1 while the key with that virtual-key code is down, else 0. Key state is not available to this
// program, so the answer is always 0.
int ZQKeyIsDown(int16_t virtualKey);
// The Cancel key (Ctrl+Break) of ZQKeyIsDown: 1 while it is down; always 0 here.
int ZQAbortInQueue();

// The default beep: the hook a console installed, else nothing.
void ZQBeep();
using tZQBeepHook = void (*)();
// Installs the beep (null removes it). Main thread only.
void ZQSetBeepHook(tZQBeepHook hook);

// Cursor numbers: 1 the text cursor, 2 and 3 the wait cursor, 4 the cross, 137 the arrow, any
// other a cursor of the program's resources. Without a console window nothing changes.
void ZQSetCursor(int16_t cursor);

// The largest block worth asking for: free physical memory (buffers included) plus free swap, but
// not more than the total physical memory, in bytes; 0xFFFFFFFF when that passes 32 bits, 0 when
// the figures cannot be read.
uint32_t ZQMaxBlock();
// The arithmetic of ZQMaxBlock on given byte counts.
uint32_t ZQMaxBlockOf(uint64_t freePhysical, uint64_t freeSwap, uint64_t totalPhysical);

// Formats the message with the library's formatter (zqprintf.h; at most 4095 characters) and
// writes it to standard error, where a debugger or the service journal sees it. It does not
// break into a debugger: a trap raised under a tracer that does not handle it (strace) would
// end the process. For programming errors only.
void ZQDebugStr(const char* format, ...);

// Start-up hook of this module; there is nothing to set up.
void ZQInitMisc();

// Switches for user-interface code that copies, prints or saves documents; each 1 at start.
// Nothing in this program reads or sets them. Main thread only.
extern int gAllowCopyToClipboard;
extern int gAllowPrinting;
extern int gAllowSaveToDisk;
int AllowCopyToClipboard();
int AllowPrinting();
int AllowSaveToDisk();
void SetAllowCopyToClipboard(int allow);
void SetAllowPrinting(int allow);
void SetAllowSaveToDisk(int allow);
