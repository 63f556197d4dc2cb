// What the portable crash-report code needs of the platform's fault delivery (zqexcept_posix).
#pragma once

#include <cstddef>
#include <cstdint>

#include "task/crash/zqexcept.h"

// Registers of a fault context.
uintptr_t ZQContextPc(const ucontext_t* context);
uintptr_t ZQContextFrame(const ucontext_t* context);
uintptr_t ZQContextStack(const ucontext_t* context);
void ZQContextSetPc(ucontext_t* context, uintptr_t pc);
// Which registers a report lists.
enum class ZQRegisterLines {
  kAll,       // every general register
  kWithheld,  // only the instruction, stack and frame pointers and the flags (not asked for)
  kSecure,    // the same: security code is on the chain, its registers may hold key material
};
// The register lines of the report.
void ZQReportRegisters(const ucontext_t* context, ZQRegisterLines which,
                       void (*out)(const char* text));
// The current local date ("MM/DD/YY") and time ("HH:MM:SS"), without locks or allocation.
void ZQCrashDateTime(char* date, size_t dateSize, char* time, size_t timeSize);
// Runs the external dumper on this process writing `path`; false when none is installed.
bool ZQRunDumper(const char* path);
// Ends the process: ZQ_END_EXIT runs the quick-exit handlers, ZQ_END_KILL ends at once.
[[noreturn]] void ZQEndProcess(int code, bool orderly);
// The program's path (home folder and program file name), set by ZQTaskReadCrashSettings.
extern char gZQProgramPath[4096];
extern char gZQDumperPath[4096];
