// Exception filters, crash reports and dumps.
//
// Faults (POSIX signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, turned into the exception codes
// below by zqexcept_posix) reach, innermost first, the filters of the guarded blocks of the
// faulting thread and then the top-level filter. A filter answers 1 (handle: leave through the
// guarded block's jump point; at top level the process ends), 0 (continue the search; at top
// level the signal's default action runs) or -1 (continue at the fault, with any change the
// filter made to the context).
//
// The crash report (what happened and where, the registers, tracebacks, the running task, the
// application's context dump) goes to the report file beside the program, which keeps the last
// few reports, and to the console, the log and the debugger output (standard error) as the flags
// say. All settings are read at start (ZQTaskInstallExceptionHandlers / ZQTaskReadCrashSettings):
// nothing inside a fault reads the INI file. Report writing allocates nothing and takes no lock.
#pragma once

#include <ucontext.h>

#include <cstdint>

#include "platform/thread.h"
#include "task/crash/zqtraceback.h"
#include "task/zqstats.h"

// Exception codes.
constexpr uint32_t kZQExcCtrlC = 0x40010005;
constexpr uint32_t kZQExcMisalignment = 0x80000002;
constexpr uint32_t kZQExcBreakpoint = 0x80000003;
constexpr uint32_t kZQExcSingleStep = 0x80000004;
constexpr uint32_t kZQExcAccessViolation = 0xC0000005;
constexpr uint32_t kZQExcInPageError = 0xC0000006;
constexpr uint32_t kZQExcIllegalInstruction = 0xC000001D;
constexpr uint32_t kZQExcNoncontinuable = 0xC0000025;
constexpr uint32_t kZQExcArrayBounds = 0xC000008C;
constexpr uint32_t kZQExcFltDenormal = 0xC000008D;
constexpr uint32_t kZQExcFltDivideByZero = 0xC000008E;
constexpr uint32_t kZQExcFltInexact = 0xC000008F;
constexpr uint32_t kZQExcFltInvalid = 0xC0000090;
constexpr uint32_t kZQExcFltOverflow = 0xC0000091;
constexpr uint32_t kZQExcFltStack = 0xC0000092;
constexpr uint32_t kZQExcFltUnderflow = 0xC0000093;
constexpr uint32_t kZQExcIntDivideByZero = 0xC0000094;
constexpr uint32_t kZQExcIntOverflow = 0xC0000095;
constexpr uint32_t kZQExcPrivileged = 0xC0000096;

// What a fault was.
struct tZQExceptionRecord {
  uint32_t code;
  uint32_t flags;          // 1: not continuable
  uintptr_t address;       // the faulting instruction
  int accessWrite;         // access violation: 1 write, 0 read
  uintptr_t accessAddress; // access violation: the address touched
  int signal;              // the POSIX signal and its si_code
  int signalCode;
};
constexpr uint32_t kZQExcNoncontinuableFlag = 1;

// What a filter receives: the record and the thread's registers (changes to the context take
// effect when the filter answers -1).
struct tZQExceptionPointers {
  tZQExceptionRecord* record;
  ucontext_t* context;
};

using tZQExceptionFilter = int (*)(tZQExceptionPointers* pointers, void* argument);
using tZQProtectedProc = int (*)(void* argument);
using tZQAppDumpContext2 = void (*)(int detail, tZQTaskOutputProc output);
using tZQAppDumpContext = void (*)(int detail);
using tZQTopFilter = int (*)(tZQExceptionPointers* pointers);

// ---- Settings and state ----
extern uint32_t gExceptionReportFlags;  // 0x1 console and log, 0x2 debugger, 0x4 globals,
                                        // 0x8 expand "std::" types in variable dumps
extern uint32_t gExceptionReportFiles;  // report files kept ([QVSetup] CrashReports); 0 none
extern uint32_t gExceptionStackFrames;  // detailed traceback depth; 0 none
extern int gZQTaskExceptions;           // [QVSetup] Exceptions: 0 handle, 1 pass on, 2 ask
extern int gZQTaskDumpFile;             // [QVSetup] CrashDump
extern char gExcReportName[4096];
extern uint32_t gExceptionCount;
extern uint32_t nHandlerCrashes;
extern tZQTopFilter gZQTaskNewUnhandledExceptionFilter;
extern tZQAppDumpContext2 gZQTaskAppDumpContext2;
extern tZQAppDumpContext gZQTaskAppDumpContext;
// [QVSetup] DumpGlobals (default 0: a report never lists globals unless asked, they may hold keys).
extern int gZQTaskDumpGlobals;
// [QVSetup] DumpSecureLocals (default 0): list the variables of security code (keys, ciphers,
// passwords, logins) in tracebacks, when DumpLocals lists variables at all.
extern int gZQTaskDumpSecureLocals;
// [QVSetup] DumpLocals (default 0): list the parameters and locals of each frame in the detailed
// traceback of a report and in detailed on-demand tracebacks. Off, no variable value is printed:
// ordinary code holds passwords and keys too.
extern int gZQTaskDumpLocals;
// [QVSetup] DumpRegisters (default 0): list the general registers in a report. Off, only the
// instruction, stack and frame pointers and the flags are shown. The general registers of
// security code stay withheld either way unless DumpSecureLocals is set.
extern int gZQTaskDumpRegisters;
// Whether the program runs with an operator who could answer a question (Exceptions 2): false
// headless or as a service; then the question takes its non-interactive answer (Abort).
extern bool gZQTaskInteractive;

// ---- Installation ----
// Installs the fault handlers (on an alternate signal stack), reads the settings and installs the
// traceback hooks. The symbol tables are read when a report needs them, by the symbol helper
// (zqsymbols.h). Called first thing at start-up; calling it again re-reads the settings.
void ZQTaskInstallExceptionHandlers();
// Reads [QVSetup] CrashReports, Exceptions, CrashDump, CrashDumpType, DumpGlobals, DumpLocals,
// DumpRegisters, DumpSecureLocals and the traceback keys, and works out the report and dump file names.
void ZQTaskReadCrashSettings();

// ---- Filters ----
int ZQTaskUnhandledExceptionFilter(tZQExceptionPointers* pointers);
int _CrashFilter(tZQExceptionPointers* pointers);
int ZQTaskExceptionFilter(tZQExceptionPointers* pointers);
int _ExceptionFilter(tZQExceptionPointers* pointers, int globals);
int HandleException(tZQExceptionPointers* pointers, int trace, int globals);
// GetExcStr: the exception's name ("" when it has none).
const char* GetExcStr(uint32_t code, int signal);

// ---- Guarded blocks ----
// Runs body(argument) guarded by filter (null: handle every fault). Answers 0 when body returned;
// 1 when a fault was handled by this block's filter (record, when not null, receives it). A fault
// the filter passes on goes to the outer blocks and the top-level filter.
int ZQTaskTry(void (*body)(void* argument), void* argument, tZQExceptionFilter filter,
              void* filterArgument, tZQExceptionRecord* record);
// Filter for ZQTaskTry that runs ZQTaskExceptionFilter.
int ZQTaskExceptionFilterGuard(tZQExceptionPointers* pointers, void* argument);

// ---- Protected calls ----
// f(a) guarded: its result, or -1 after a fault (then h(b) runs when h is given). The fault is
// reported in full (trace 0) or as a trace without globals and dump (trace 1); the process goes
// on, and a line asks for the server to be restarted (the fault may have left locks held).
int ZQTaskCallProtected(tZQProtectedProc f, void* a, tZQProtectedProc h, void* b, int trace);
int ZQTaskCallProtectedC(tZQProtectedProc f, void* a, tZQProtectedProc h, void* b, int trace);
int ZQTaskCallProtectedP(tZQProtectedProc f, void* a, tZQProtectedProc h, void* b, int trace);
// The guarded blocks the running code is inside, for code that yields the processor within one
// (an extension's call that lets other tasks run): a task switch does not carry them, so such
// code detaches them before it yields and attaches them again when it runs on; a fault of another
// task meanwhile never jumps into this task's block. Detach answers the chain and leaves none.
void* ZQTaskDetachGuards();
void ZQTaskAttachGuards(void* guards);

// ---- Report settings ----
void ZQTaskSetExceptionReport(uint32_t flags, uint32_t files, uint32_t frames);
uint32_t ZQTaskGetExceptionReport(uint32_t* files, uint32_t* frames);
void ZQTaskStdExceptionReport();

// ---- Dumps ----
// Writes the dump file (program name with ".DMP", mode 0600). With the external dumper (gcore)
// installed it holds a core image of the process; otherwise it is left empty.
void ZQTaskCreateDumpFile(tZQExceptionPointers* pointers);
// Hexadecimal and text dump of [address, address + length) in lines of 16 bytes; unreadable
// lines end the dump with "* INVALID *". A null output reports each line through ZQTaskReport.
void ZQTaskDumpMemory(uintptr_t address, uint32_t length, tZQTaskOutputProc output);

// ---- The main thread's context, for a watchdog thread ----
struct tZQTaskContext {
  uint32_t taskID;              // the running task's id
  uint32_t waiting;             // 1: it was stopped while waiting in the kernel
  tPlatformRegisters context;   // where the main thread was stopped
  uint32_t frameCount;
  tZQTaskFrame frames[kZQMaxTraceFrames];
};
// From any thread but the main one: stops the main thread, records the running task's id, its
// registers and its compact call chain, and lets it run on. Answers 1 when the registers were
// read; 0 without a record, without a running task or a recorded main thread, or when the main
// thread cannot be stopped. The int argument is not used.
int ZQTaskGetContext(tZQTaskContext* context, int unused);

// Called, when set, once the report of a fault that ends the process is written (the top-level
// filter answered 1) and the fault handler's own state is undone: a routine that does not return
// when it can carry on elsewhere (the server leaves the faulted task and shuts down from the
// main thread's own context). When it returns, or when none is set, the process ends.
extern void (*gZQTaskFatalFaultProc)(int signal);

// Called, when set, after each step of making a report file: 1 the oldest deleted, 2 to n each
// move, n + 1 the new file created. Null in the program (a seam for the tests that stop the
// process between steps).
extern void (*gZQTaskReportFileStep)(unsigned step);
// The report-file rotation: deletes number n, moves every other number i to i + 1, and leaves
// the newest name in gExcReportName. n above 9 counts as 9. False when n is 0.
bool InitReportFile(uint32_t n);
// The name of report number i (1 newest) for the program path: extension replaced by ".RPT"
// or "<i>.RPT".
void ZQTaskReportFileName(const char* programPath, unsigned i, char* dest, size_t size);
