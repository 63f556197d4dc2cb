// Stack tracebacks: the call chain as text lines, on demand and inside crash reports.
//
// The walker follows the chain of saved frame pointers of the x86-64 frame layout (the program is
// built with frame pointers): a frame F holds the caller's frame pointer at F and the return
// address at F + 8. Every step is validated (readable and writable words, code addresses inside
// an executable segment of a loaded module, frames growing upwards by at most 64 KiB), every code
// address is named by the symbol loader, and the walk stops at a task's entry or at main. Memory
// is only read through ZQSafeRead, so a broken stack ends the walk instead of faulting.
#pragma once

#include <cstdint>

#include "task/crash/zqsymbols.h"
#include "task/zqstats.h"

// One entry of a compact traceback.
struct tZQTaskFrame {
  uintptr_t frame;
  uintptr_t pc;
};
constexpr unsigned kZQMaxTraceFrames = 32;

// The frame and stack pointers captured by the last on-demand traceback.
extern uintptr_t gTraceEBP;
extern uintptr_t gTraceESP;
// [QVSetup] "Tracebacks" (default 1): 0 makes the on-demand tracebacks print nothing.
extern int gZQTaskTracebacks;
// Whether a damaged stack is dumped as raw memory (hexadecimal and text). Off unless [QVSetup]
// "DumpStackMemory" is set: raw stack memory can hold keys and passwords.
extern int gZQTaskDumpStackMemory;

// The walker: reports frames from (pc, frame, sp), skipping the first `skip`; maxDepth -1 means
// the hard limit of 32. A null loader takes the global one (bare addresses when there is none);
// a null output prints to the debugger output and the console. withLocals lists each frame's
// variables only when [QVSetup] DumpLocals is set (gZQTaskDumpLocals). Answers the frames
// reported.
unsigned _ZQTaskTraceback(uintptr_t pc, uintptr_t frame, uintptr_t sp, unsigned skip,
                          CZQTaskSymbols* loader, unsigned maxDepth, int withLocals,
                          int withGlobals, tZQTaskOutputProc output);
// Scans stack words from start for code addresses; answers how many were printed.
unsigned _ZQTaskReportFrameAddresses(uintptr_t start, unsigned maxCount, unsigned maxBytes,
                                     CZQTaskSymbols* loader, tZQTaskOutputProc output);
// Compact walk into at most 32 entries; answers the count.
unsigned _ZQTaskGetTraceback(uintptr_t pc, uintptr_t frame, unsigned skip,
                             tZQTaskFrame* frames);
// The on-demand entry points (installed as the library's traceback hook by
// ZQTaskInstallTracebacks): a traceback of the caller's chain.
void ZQTaskTracebackHere(unsigned skip);
void ZQTaskTraceback2(int detailed, int withGlobals, unsigned detailDepth);
// Makes ZQTaskTraceback and ZQTaskReportFunction of the library use this walker and loader.
void ZQTaskInstallTracebacks();

// The frame checks of the walker.
bool LooksLikeCodeAddress(CZQTaskSymbols* loader, uintptr_t address);
bool ValidFrame(CZQTaskSymbols* loader, uintptr_t pc, uintptr_t frame, uintptr_t previous);

// The default output: the debugger output (standard error) and the console.
void ZQTaskTraceOutput(const char* text);
