// The reporter hook: the one road of every kernel, file-layer and library report line.
//
// A report goes to the installed hook (the server installs its own report routine at start),
// or, when none is installed, is printed through ZQvprintf. The error code and flag mean nothing
// here: callers pass a library or server error code (0 for none) and a flag of 0 or 1.
#pragma once

#include <cstdarg>
#include <cstdint>

using tZQTaskReporter = void (*)(int errorCode, int flag, const char* format, va_list args);

// Installs the hook (null removes it) / answers the installed hook.
void ZQTaskSetReporter(tZQTaskReporter hook);
tZQTaskReporter ZQTaskGetReporter();

// The library's formatted output, through which a report is printed when no hook is set. The
// formatted-output module installs ZQvprintf when the program loads; until then (and in a program
// without it) such a report prints nothing.
using tZQTaskReportPrinter = int (*)(const char* format, va_list args);
void ZQTaskSetReportPrinter(tZQTaskReportPrinter printer);

// Hands the four arguments to the hook, or prints the text through ZQvprintf when none is set.
void ZQTaskReportV(int errorCode, int flag, const char* format, va_list args);
// The same with an argument list.
void ZQTaskReport(int errorCode, int flag, const char* format, ...);
// Error code 0 and flag 0; without a hook the printed text is then ended with "\n".
void ZQTaskReport(const char* format, ...);

// Tracebacks of the calling task's call chain. Until the traceback writer is installed
// (by the task kernel) these print nothing.
using tZQTracebackHook = void (*)(unsigned skip);
void ZQTaskSetTracebackHook(tZQTracebackHook hook);
void ZQTaskTraceback();
void ZQTaskTraceback(unsigned skip);

// Reports "<prefix><name of the code at address>" (with "()" when bareName is set). Until the
// symbol loader is installed the name is the address in hexadecimal.
using tZQReportFunctionHook = void (*)(const char* prefix, uintptr_t address, bool bareName);
void ZQTaskSetReportFunctionHook(tZQReportFunctionHook hook);
void ZQTaskReportFunction(const char* prefix, uintptr_t address, bool bareName);
