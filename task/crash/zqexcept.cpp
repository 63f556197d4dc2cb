/*
 * Turns a fault into a written report and decides what becomes of it. A filter (for top-level
 * faults, guarded code or protected calls) counts the fault and passes it to HandleException,
 * which runs ReportBody inside ZQTaskTry; each report step runs inside a ZQTaskTry of its own, so
 * one that faults costs only its own section. The steps share a ReportState and write through
 * ReportText, which also feeds the report file while gReportFile is open. gExceptionCount and
 * gInException keep reports from nesting. ZQTaskReadCrashSettings must have filled gZQProgramPath
 * beforehand, or no report file is made.
 */
#include "task/crash/zqexcept.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/mem/zqtaskreport.h"
#include "platform/debugout.h"
#include "platform/home.h"
#include "task/crash/zqexcept_internal.h"
#include "task/crash/zqsaferead.h"
#include "task/crash/zqsymbols.h"
#include "task/crash/zqtraceback.h"
#include "task/zqtask_internal.h"

// Bit 0x4 lets StepGlobals list the global variables; the default 1 leaves them out even when a
// caller asks for them.
uint32_t gExceptionReportFlags = 1;
// Serves as the default of the CrashReports setting, so it must be set before
// ZQTaskReadCrashSettings runs.
uint32_t gExceptionReportFiles = 3;
// Frame limit of the detailed traceback only; 0 drops that section, and the summary traceback is
// not limited by it.
uint32_t gExceptionStackFrames = 10;
// The answer Decide gives for a reported fault: 0 takes it as handled (1), 2 does so unless the
// fault cannot be continued, other values pass it on (0).
int gZQTaskExceptions = 0;
int gZQTaskDumpFile = 0;
char gExcReportName[4096];
// Entries into _ExceptionFilter, breakpoints aside. The level chooses the reaction: 1 reports, 2
// is ignored, 3 ends the process with 101, anything higher kills it with 102.
uint32_t gExceptionCount = 0;
// Reports that themselves faulted outside the protection of a step. From 3 on HandleException
// declines at once, and nothing here lowers the number again.
uint32_t nHandlerCrashes = 0;
// When set, it takes the place of _CrashFilter for top-level faults, so no report is written
// unless it sees to that itself.
tZQTopFilter gZQTaskNewUnhandledExceptionFilter = nullptr;
// Preferred over gZQTaskAppDumpContext, because it is handed the output procedure and its text can
// reach the report file.
tZQAppDumpContext2 gZQTaskAppDumpContext2 = nullptr;
tZQAppDumpContext gZQTaskAppDumpContext = nullptr;
int gZQTaskDumpGlobals = 0;
int gZQTaskDumpSecureLocals = 0;
int gZQTaskDumpLocals = 0;
int gZQTaskDumpRegisters = 0;
// The home folder plus the executable's own name, not the path it was started from; the report and
// dump names are derived from it.
char gZQProgramPath[4096];
char gZQDumperPath[4096];
void (*gZQTaskReportFileStep)(unsigned step) = nullptr;
void (*gZQTaskFatalFaultProc)(int signal) = nullptr;

namespace {

// Raised while a report is written; atomic rather than locked, so a fault inside the kernel's
// critical section cannot deadlock the report.
std::atomic<long> gInException{0};
// -1 while no report file is open. ReportText tests it on each call, so it must go back to -1
// whenever the descriptor is closed, or later text would go to a descriptor that may by then
// belong to another file.
int gReportFile = -1;
// How many report files are kept, the new one included: 0 writes none, and InitReportFile treats
// more than 9 as 9.
int gCrashReportsSetting = 3;

// ---- Report output ----

// The debugger output.
void DebugOut(const char* text) { PlatformDebugOutput(text); }

// Formats on the stack without allocating, since the heap may be damaged after a fault; text
// beyond 1023 characters is cut.
void Debugf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Debugf(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  DebugOut(line);
}

// Goes on after a short write until all is out. An error drops the rest silently, as a report in
// progress has nobody to tell.
void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n <= 0) return;
    data += n;
    length -= size_t(n);
  }
}

// A reported text: to the debugger (flag 0x2), to the console and the log (flag 0x1, written
// straight to their descriptors: no stdio lock is taken after a fault) and to the report file
// with "\r\n" line ends.
void ReportText(const char* text) {
  const size_t length = strlen(text);
  if (gExceptionReportFlags & 0x2) DebugOut(text);
  if (gExceptionReportFlags & 0x1) {
    WriteAll(STDOUT_FILENO, text, length);
    // The log's name as the console layer holds it now (it may be opened after start-up).
    const char* log = ZQConLogEnabled() ? ZQConLogFileName() : nullptr;
    if (log != nullptr && log[0] != '\0') {
      // Opened without O_CREAT, so a log that does not exist is not created here; O_APPEND puts
      // the text after whatever the running server has logged.
      const int fd = open(log, O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd >= 0) {
        WriteAll(fd, text, length);
        close(fd);
      }
    }
  }
  // Cuts the text at each '\n' and writes the pieces, so "a\nb" goes out as "a", "\r\n", "b" with
  // no copy of the text needed.
  if (gReportFile >= 0) {
    const char* p = text;
    while (*p != '\0') {
      const char* nl = strchr(p, '\n');
      if (nl == nullptr) {
        WriteAll(gReportFile, p, strlen(p));
        break;
      }
      WriteAll(gReportFile, p, size_t(nl - p));
      WriteAll(gReportFile, "\r\n", 2);
      p = nl + 1;
    }
  }
}

// One call gives at most 1023 characters, including any newline at the end of the format; longer
// text has to go to ReportText directly.
void Reportf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Reportf(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  ReportText(line);
}

// Pushes what is written so far to the disk, so that a later section that hangs or brings the
// process down cannot take the earlier ones with it.
void FlushCrashLogs() {
  if (gReportFile >= 0) fdatasync(gReportFile);
}

// ---- The report ----

struct ReportState {
  tZQExceptionPointers* pointers;
  // Nonzero for a report that only records a fault: the previous task, the decision and the dump
  // file are then left out.
  int trace;
  int globals;
  const char* name;
  // Null when the symbol tables cannot be had; the steps then fall back to plain addresses or
  // leave their section out.
  CZQTaskSymbols* loader;
  // Stays 0 when the summary step faults, which makes StepScan search the stack instead.
  unsigned summaryFrames;
};

const char* ReadOrWrite(const tZQExceptionRecord* r) { return r->accessWrite ? "Write" : "Read"; }

// The name is stored before the symbols are loaded: should loading them fault, the report still
// names the error.
void StepName(void* arg) {
  ReportState* s = static_cast<ReportState*>(arg);
  s->name = GetExcStr(s->pointers->record->code, s->pointers->record->signal);
  s->loader = ZQTaskInitSymbols();
}

void StepOpen(void*) {
  if (!InitReportFile(uint32_t(gCrashReportsSetting))) return;
  gReportFile = open(gExcReportName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The mode given to open counts only for a file it creates; this applies it to one that was
  // already there.
  if (gReportFile >= 0) fchmod(gReportFile, 0600);
  // Continues the numbering of InitReportFile: a setting of 3 gives steps 1 to 3 there and 4 here,
  // a setting above 9 gives 1 to 9 there and 10 here.
  if (gZQTaskReportFileStep != nullptr) {
    gZQTaskReportFileStep(gCrashReportsSetting > 9 ? 10u : unsigned(gCrashReportsSetting) + 1);
  }
}

void StepHeader(void* arg) {
  ReportState* s = static_cast<ReportState*>(arg);
  char date[32], time[32];
  ZQCrashDateTime(date, sizeof date, time, sizeof time);
  Reportf("___\nReport generated on %s at %s\n", date, time);
  const bool fatal = (s->pointers->record->flags & kZQExcNoncontinuableFlag) != 0;
  if (gZQProgramPath[0] != '\0') {
    Reportf("*** %sxception in program %s\n", fatal ? "Fatal e" : "E", gZQProgramPath);
  } else {
    Reportf("*** %sxception detected.\n", fatal ? "Fatal e" : "E");
  }
}

void StepLocation(void* arg) {
  ReportState* s = static_cast<ReportState*>(arg);
  const tZQExceptionRecord* r = s->pointers->record;
  if (s->loader != nullptr) {
    tZQTaskSymModuleInfo info;
    // The module line appears only for an address outside the program itself, such as one in a
    // shared library.
    if (s->loader->GetModuleInfo(r->address, &info) && !s->loader->InProgram(r->address)) {
      // Upper case is made by hand for ASCII letters, without the locale; a name is cut at 31
      // characters.
      char upper[32];
      size_t i = 0;
      for (; info.moduleName[i] != '\0' && i < sizeof upper - 1; ++i) {
        const char c = info.moduleName[i];
        upper[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
      }
      upper[i] = '\0';
      Reportf("      Module: %s (%s)\n", upper, info.imageName);
    }
    Reportf("    Location: %s\n", s->loader->AddrToStr(r->address, 1));
  } else {
    Reportf("    Location: %s\n", ZQTaskAddrToStr(r->address, 1, nullptr));
  }
  if (s->name[0] != '\0') Reportf("       Error: %s\n", s->name);
  if (r->code == kZQExcAccessViolation) {
    // The symbol tables may have no text for a data address; the plain formatter then supplies it.
    const char* at = s->loader != nullptr ? s->loader->AddrToStr(r->accessAddress, 0) : nullptr;
    if (at == nullptr) at = ZQTaskAddrToStr(r->accessAddress, 0, nullptr);
    Reportf("       Cause: %s attempted at %s\n", ReadOrWrite(r), at);
  }
}

void StepRegisters(void* arg) {
  ReportState* s = static_cast<ReportState*>(arg);
  // Registers may hold key material while security code is anywhere on the chain (a library
  // routine called by a cipher faults with the key in its registers).
  bool secure = false;
  if (s->loader != nullptr) {
    const ucontext_t* c = s->pointers->context;
    tZQTaskFrame frames[kZQMaxTraceFrames];
    const unsigned n = _ZQTaskGetTraceback(ZQContextPc(c), ZQContextFrame(c), 0, frames);
    secure = s->loader->InSecureCode(ZQContextPc(c));
    // The callers' entries are return addresses, which point behind the call. One byte less lies
    // inside the call itself, so a call that ends a function is not credited to the function after
    // it.
    for (unsigned i = 1; i < n && !secure; ++i) secure = s->loader->InSecureCode(frames[i].pc - 1);
  }
  // Without the symbol tables (a fault while they are still being built) nothing tells security
  // code apart: the general registers stay out whatever the setting says.
  const bool shown = gZQTaskDumpRegisters && s->loader != nullptr;
  // Security code on the chain outranks the setting: kSecure is chosen even when
  // gZQTaskDumpRegisters is on.
  ZQReportRegisters(s->pointers->context,
                    secure  ? ZQRegisterLines::kSecure
                    : shown ? ZQRegisterLines::kAll
                            : ZQRegisterLines::kWithheld,
                    ReportText);
}

// Walks the whole chain without a frame limit and keeps the number of frames, by which StepScan
// judges whether the walk succeeded.
void StepSummary(void* arg) {
  ReportState* s = static_cast<ReportState*>(arg);
  const ucontext_t* c = s->pointers->context;
  ReportText("\nSummary Traceback:\n");
  s->summaryFrames = _ZQTaskTraceback(ZQContextPc(c), ZQContextFrame(c), ZQContextStack(c), 0,
                                      s->loader, unsigned(-1), 0, 0, ReportText);
}

void StepDetailed(void* arg) {
  ReportState* s = static_cast<ReportState*>(arg);
  const ucontext_t* c = s->pointers->context;
  if (gExceptionStackFrames == 0) return;
  ReportText("\nDetailed Traceback:\n");
  if (!gZQTaskDumpLocals) ReportText("    (Variables not shown.)\n");
  _ZQTaskTraceback(ZQContextPc(c), ZQContextFrame(c), ZQContextStack(c), 0, s->loader,
                   gExceptionStackFrames, 1, 0, ReportText);
}

// A fallback for a broken frame chain: with 6 or more summary frames it does nothing. Otherwise it
// looks for code addresses from the frame pointer on, and if that yields fewer than 6, again from
// the stack pointer, which may still be good when the frame pointer is not.
void StepScan(void* arg) {
  ReportState* s = static_cast<ReportState*>(arg);
  const ucontext_t* c = s->pointers->context;
  if (s->summaryFrames >= 6) return;
  if (_ZQTaskReportFrameAddresses(ZQContextFrame(c), 32, 0x8000, s->loader, ReportText) < 6) {
    ReportText(" Too few addresses found using EBP - retrying using ESP...\n");
    _ZQTaskReportFrameAddresses(ZQContextStack(c), 32, 0x8000, s->loader, ReportText);
  }
}

void StepPreviousTask(void* arg) {
  ReportState* s = static_cast<ReportState*>(arg);
  if (s->trace) return;
  const ucontext_t* c = s->pointers->context;
  const uintptr_t pc = ZQContextPc(c);
  // Without symbols the only test left is that the address is not below 0x400000.
  const bool codeOk = s->loader != nullptr ? s->loader->LooksLikeCode(pc) : pc >= 0x400000;
  // The stack grows downward, so a valid frame pointer is never below the stack pointer.
  if (!codeOk || ZQContextFrame(c) < ZQContextStack(c)) {
    ReportText("* Current task context looks damaged.  Possible stack overflow.\n");
  }
  tZQTASKCB* running = ZQTaskRunning();
  tZQTASKCB* previous = gPrevTask;
  // Right after a task has been resumed by itself both may be the same block; it is then described
  // once, by StepTask.
  if (running != nullptr && previous != nullptr && previous != running) {
    ReportText("Dumping PREVIOUS TASK context...\n");
    // The task that ran before this one is suspended inside its switch: its saved context (the
    // stack pointer of that switch) is all there is. Without a frame pointer the walk reports a
    // damaged frame; the scan of its stack names the code it was in.
    const uintptr_t sp = reinterpret_cast<uintptr_t>(previous->ctx);
    if (_ZQTaskTraceback(0, 0, sp, 1, s->loader, unsigned(-1), 0, 0, ReportText) < 6) {
      if (_ZQTaskReportFrameAddresses(0, 32, 0x8000, s->loader, ReportText) < 6) {
        ReportText(" Too few addresses found using EBP - retrying using ESP...\n");
        _ZQTaskReportFrameAddresses(sp, 32, 0x8000, s->loader, ReportText);
      }
    }
    ReportText("  Previous task context:\n");
    ZQTaskDumpTask(previous->id, 0, ReportText);
    ReportText("\n");
  }
}

void StepGlobals(void* arg) {
  ReportState* s = static_cast<ReportState*>(arg);
  // Three conditions must hold: the caller asked for globals, the symbols are loaded, and report
  // flag 0x4 is set.
  if (!s->globals || s->loader == nullptr || !(gExceptionReportFlags & 0x4)) return;
  ReportText("\nGlobal variables:\n");
  s->loader->EnumGlobals(nullptr, ReportText);
  ReportText("\n");
  FlushCrashLogs();
}

void StepTask(void*) {
  ReportText("Current task context:\n");
  tZQTASKCB* running = ZQTaskRunning();
  if (running != nullptr) {
    ZQTaskDumpTask(running->id, 1, ReportText);
    ReportText("\n");
  } else {
    ReportText("    Task 0 (mainline)\n");
  }
  ReportText("\n");
}

// The callback gets 1 for a real fault and 0 for a trace. It runs as the last step, when the rest
// of the report is already written, since it is application code working on possibly damaged data.
void StepAppContext(void* arg) {
  ReportState* s = static_cast<ReportState*>(arg);
  if (gZQTaskAppDumpContext2 != nullptr) {
    gZQTaskAppDumpContext2(s->trace == 0 ? 1 : 0, ReportText);
  } else if (gZQTaskAppDumpContext != nullptr) {
    gZQTaskAppDumpContext(s->trace == 0 ? 1 : 0);
  }
  FlushCrashLogs();
}

// A nonzero result means the step was cut short by a fault. What it had stored in the ReportState
// by then remains, and the next step carries on from it.
void RunStep(void (*step)(void*), ReportState* s) {
  if (ZQTaskTry(step, s, nullptr, nullptr, nullptr) != 0) {
    ReportText("Exception detected - ignored.\n");
  }
}

// ZQTaskTry passes a body one pointer and hands back no value of it, so the decision travels next
// to the state.
struct ReportRun {
  ReportState state;
  int result;
};

// 1 takes the fault as handled, 0 lets the search for a handler go on. Traces, breakpoints and
// single steps give 0 before the setting is looked at.
int Decide(ReportState* s) {
  const tZQExceptionRecord* r = s->pointers->record;
  if (s->trace) return 0;
  if (r->code == kZQExcBreakpoint || r->code == kZQExcSingleStep) {
    Debugf("%s exception - continuing search.\n",
           r->code == kZQExcBreakpoint ? "Breakpoint" : "Single-step");
    return 0;
  }
  switch (gZQTaskExceptions) {
    case 0:
      return 1;
    case 2:
      // The question to an operator is never put from inside a fault: headless and as a
      // service nobody could answer it, so it takes the answer a closed box gives (Abort),
      // except for a fault that cannot be continued, whose box only informs.
      if (r->flags & kZQExcNoncontinuableFlag) return 0;
      ReportText("    No operator to ask: handled as Abort.\n");
      return 1;
    default:
      return 0;
  }
}

// The order matters: the name and symbols come first because later steps read them, and the file
// is opened before the header so that the header lands in it.
void ReportBody(void* arg) {
  ReportRun* run = static_cast<ReportRun*>(arg);
  ReportState* s = &run->state;
  RunStep(StepName, s);
  if (s->name == nullptr) s->name = "";
  RunStep(StepOpen, s);
  RunStep(StepHeader, s);
  RunStep(StepLocation, s);
  RunStep(StepRegisters, s);
  RunStep(StepSummary, s);
  RunStep(StepDetailed, s);
  RunStep(StepScan, s);
  RunStep(StepPreviousTask, s);
  // Secures the essential part before the globals and the application's dump, the longer and
  // riskier sections.
  FlushCrashLogs();
  RunStep(StepGlobals, s);
  RunStep(StepTask, s);
  RunStep(StepAppContext, s);
  // Decided while the file is still open, as Decide may add a line to the report.
  run->result = Decide(s);
  if (gReportFile >= 0) {
    close(gReportFile);
    gReportFile = -1;
  }
  if (!s->trace && gZQTaskDumpFile != 0) ZQTaskCreateDumpFile(s->pointers);
}

// Formats one line of the memory dump into line (at least 100 bytes); false when unreadable.
bool DumpLine(uintptr_t at, uint32_t inside, char* line, size_t size) {
  unsigned char bytes[16];
  int n = snprintf(line, size, "    %08lX: ", static_cast<unsigned long>(at));
  // All 16 bytes are read even when fewer are wanted, so a line is either readable as a whole or
  // marked invalid.
  if (!ZQSafeRead(at, bytes, sizeof bytes)) {
    snprintf(line + n, size - size_t(n), "* INVALID *\n");
    return false;
  }
  // Places beyond the wanted bytes are filled with three blanks, which keeps the character column
  // aligned on a short last line.
  for (uint32_t i = 0; i < 16; ++i) {
    n += i < inside ? snprintf(line + n, size - size_t(n), "%02X ", bytes[i])
                    : snprintf(line + n, size - size_t(n), "   ");
  }
  for (uint32_t i = 0; i < 16; ++i) {
    const unsigned char b = bytes[i];
    char c = ' ';
    // Control characters and the codes 127 to 159 show as a dot, so they cannot disturb the
    // output.
    if (i < inside) c = (b >= 32 && b <= 126) || b > 159 ? char(b) : '.';
    // Written without a bounds check; the 100 bytes asked of the caller cover it: at most 22 for
    // the address part, 48 for the hex, 16 characters, the newline and the final zero make 88.
    line[n++] = c;
  }
  line[n++] = '\n';
  line[n] = '\0';
  return true;
}

}  // namespace

const char* GetExcStr(uint32_t code, int signal) {
  switch (code) {
    case kZQExcCtrlC: return "Ctrl-C break";
    case kZQExcMisalignment: return "Data misalignment";
    case kZQExcBreakpoint: return "Breakpoint";
    case kZQExcSingleStep: return "Single step breakpoint";
    case kZQExcAccessViolation: return "Access violation";
    case kZQExcNoncontinuable: return "Noncontinuable exception";
    case kZQExcArrayBounds: return "Array subscript out of range";
    case kZQExcFltDenormal: return "Floating point denormal operand";
    case kZQExcFltDivideByZero: return "Floating point divide by zero";
    case kZQExcFltInexact: return "Floating point inexact result";
    case kZQExcFltInvalid: return "Floating point invalid operation";
    case kZQExcFltOverflow: return "Floating point overflow";
    case kZQExcFltStack: return "Floating point stack";
    case kZQExcFltUnderflow: return "Floating point underflow";
    case kZQExcIntDivideByZero: return "Divide by zero";
    case kZQExcIntOverflow: return "Integer overflow";
    case kZQExcPrivileged: return "Privileged instruction";
    default: break;
  }
  // Other codes take the system's text for the signal (a static table: no locale, no allocation).
  const char* text = signal > 0 ? sigdescr_np(signal) : nullptr;
  return text != nullptr ? text : "";
}

// Returns Decide's answer, or 0 when the report itself failed or is refused. The caller must
// already hold gInException, because the report file and the symbol helper exist once for the
// process.
int HandleException(tZQExceptionPointers* pointers, int trace, int globals) {
  DebugOut("___\n");
  DebugOut("HandleException: Exception detected.\n");
  if (nHandlerCrashes >= 3) {
    DebugOut("HandleException: Ignoring -- passing to system handler.\n");
    return 0;
  }
  ReportRun run{{pointers, trace, globals, "", nullptr, 0}, 0};
  // A symbol helper of the report's own: one started before (by a traceback, an earlier report)
  // knows only the modules mapped at its start.
  ZQTaskEndSymbols();
  int result;
  // The outer net, for faults outside the steps: in Decide, in closing the file or in starting the
  // dump.
  if (ZQTaskTry(ReportBody, &run, nullptr, nullptr, nullptr) != 0) {
    // ReportBody was left midway and may not have closed its file. Closing it first also means
    // that the message below no longer goes into it.
    if (gReportFile >= 0) {
      close(gReportFile);
      gReportFile = -1;
    }
    ReportText("Exception in exception handler! Recovered.\n");
    ++nHandlerCrashes;
    result = 0;
  } else {
    result = run.result;
  }
  ZQTaskEndSymbols();
  DebugOut("HandleException: Cleaning up...\n");
  return result;
}

// Returns -1 to continue where the fault occurred, 0 to pass it on, 1 when it is handled.
int _ExceptionFilter(tZQExceptionPointers* pointers, int globals) {
  tZQExceptionRecord* r = pointers->record;
  // Tested before the count is raised, so breakpoints use up none of the levels below.
  if (r->code == kZQExcBreakpoint) {
    ZQContextSetPc(pointers->context, ZQContextPc(pointers->context) + 1);
    DebugOut("Breakpoint exception - ignoring.\n");
    return -1;
  }
  const uint32_t k = ++gExceptionCount;
  if (k == 1) {
    // A trace report, which raises gInException without touching the count, may be in progress.
    if (gInException.load() > 0) return 0;
    ++gZQTaskInException;
    int result;
    // The test above and this increment are separate steps; the old value shows whether another
    // thread came in between, and only the one that finds 0 writes a report.
    if (gInException.fetch_add(1) != 0) {
      DebugOut("_ExceptionFilter: Exception while processing exception (ignored).\n");
      result = 0;
    } else {
      result = HandleException(pointers, 0, globals);
    }
    gInException.fetch_sub(1);
    --gZQTaskInException;
    --gExceptionCount;
    return result;
  }
  // The count is left raised here, so another fault before the first report is finished becomes
  // number 3.
  if (k == 2) {
    Reportf("Exception #%lu detected - ignoring...\n", static_cast<unsigned long>(k));
    return 0;
  }
  if (k == 3) {
    Reportf("Exception #%lu detected - ending process...\n", static_cast<unsigned long>(k));
    ZQEndProcess(101, true);
  }
  Reportf("Exception #%lu detected - killing process...\n", static_cast<unsigned long>(k));
  ZQEndProcess(102, false);
}

int _CrashFilter(tZQExceptionPointers* pointers) {
  return _ExceptionFilter(pointers, gZQTaskDumpGlobals);
}

int ZQTaskExceptionFilter(tZQExceptionPointers* pointers) {
  DebugOut("ZQTaskExceptionFilter: exception detected.\n");
  const int result = _ExceptionFilter(pointers, gZQTaskDumpGlobals);
  Debugf("ZQTaskExceptionFilter: returning %ld...\n", static_cast<long>(result));
  return result;
}

// Gives the filter the second argument that ZQTaskTry's filters take; it is not used.
int ZQTaskExceptionFilterGuard(tZQExceptionPointers* pointers, void*) {
  return ZQTaskExceptionFilter(pointers);
}

int ZQTaskUnhandledExceptionFilter(tZQExceptionPointers* pointers) {
  DebugOut("ZQUnhandledExceptionFilter: Top-level exception detected.\n");
  int result;
  if (gZQTaskNewUnhandledExceptionFilter != nullptr) {
    result = gZQTaskNewUnhandledExceptionFilter(pointers);
  } else {
    result = _CrashFilter(pointers);
    DebugOut("ZQUnhandledExceptionFilter: continuing search...\n");
  }
  return result;
}

// ---- Protected calls ----

namespace {

// Carries the function, its argument and its result through the single pointer of a ZQTaskTry
// body.
struct ProtectedCall {
  tZQProtectedProc f;
  void* a;
  int result;
};

void CallBody(void* arg) {
  ProtectedCall* call = static_cast<ProtectedCall*>(arg);
  call->result = call->f(call->a);
}

// The filter's answer is dropped: whatever the Exceptions setting says, the fault ends in the
// protected call and ZQTaskCallProtected goes on to its handler.
int ProtectedFilter(tZQExceptionPointers* pointers, void*) {
  _ExceptionFilter(pointers, gZQTaskDumpGlobals);
  return 1;
}

// Reports directly through HandleException, so a traced fault does not raise gExceptionCount and
// cannot lead to the process being ended. While another report is being written it returns 0 and
// the fault is not taken here.
int TraceFilter(tZQExceptionPointers* pointers, void*) {
  if (gInException.load() > 0) return 0;
  ++gZQTaskInException;
  if (gInException.fetch_add(1) != 0) {
    DebugOut("_TraceFilter: Exception while processing exception (ignored).\n");
    gInException.fetch_sub(1);
    --gZQTaskInException;
    return 0;
  }
  HandleException(pointers, 1, 0);
  gInException.fetch_sub(1);
  --gZQTaskInException;
  return 1;
}

}  // namespace

// Returns f's result, or -1 after a fault, which the caller cannot tell from an f that returns -1
// itself. A nonzero trace picks the short report.
int ZQTaskCallProtected(tZQProtectedProc f, void* a, tZQProtectedProc h, void* b, int trace) {
  ProtectedCall call{f, a, 0};
  if (ZQTaskTry(CallBody, &call, trace ? TraceFilter : ProtectedFilter, nullptr, nullptr) == 0) {
    return call.result;
  }
  // The code that faulted may have left locks held or data half changed.
  ZQTaskReport(0, 0, "ZQTask: A fault was caught in a protected call; the server should be "
                     "restarted soon.\n");
  // Runs after the report and outside the protection, so a fault in h is not caught here; its
  // result is not used.
  if (h != nullptr) h(b);
  return -1;
}

int ZQTaskCallProtectedC(tZQProtectedProc f, void* a, tZQProtectedProc h, void* b, int trace) {
  return ZQTaskCallProtected(f, a, h, b, trace);
}

int ZQTaskCallProtectedP(tZQProtectedProc f, void* a, tZQProtectedProc h, void* b, int trace) {
  return ZQTaskCallProtected(f, a, h, b, trace);
}

// ---- Settings ----

void ZQTaskSetExceptionReport(uint32_t flags, uint32_t files, uint32_t frames) {
  // Stored before the settings are read, because the file count is the default that the
  // CrashReports setting falls back to.
  gExceptionReportFlags = flags;
  gExceptionReportFiles = files;
  gExceptionStackFrames = frames;
  ZQTaskReadCrashSettings();
}

// The file count is the one set by the program; a CrashReports setting that overrides it does not
// show here.
uint32_t ZQTaskGetExceptionReport(uint32_t* files, uint32_t* frames) {
  if (files != nullptr) *files = gExceptionReportFiles;
  if (frames != nullptr) *frames = gExceptionStackFrames;
  return gExceptionReportFlags;
}

// Flags 7 are console and log (1), debugger (2) and globals (4), with 3 report files and 100
// detailed frames.
void ZQTaskStdExceptionReport() { ZQTaskSetExceptionReport(7, 3, 100); }

// Replaces the extension: "/srv/app.bin" gives "/srv/app.RPT" for 0 and 1, and "/srv/app3.RPT" for
// 3. The dot is looked for in the last path part only, so "/a.b/prog" becomes "/a.b/prog.RPT" and
// the folder stays whole.
void ZQTaskReportFileName(const char* programPath, unsigned i, char* dest, size_t size) {
  const char* slash = strrchr(programPath, '/');
  const char* leaf = slash != nullptr ? slash + 1 : programPath;
  const char* dot = strrchr(leaf, '.');
  const size_t stem = dot != nullptr ? size_t(dot - programPath) : strlen(programPath);
  if (i <= 1) {
    snprintf(dest, size, "%.*s.RPT", int(stem), programPath);
  } else {
    snprintf(dest, size, "%.*s%u.RPT", int(stem), programPath, i);
  }
}

// Frees the name of report 1 by moving the older ones up. With n = 3, report 3 is deleted, 2
// becomes 3 and 1 becomes 2. False, with nothing moved, when no reports are wanted or the program
// path is not known.
bool InitReportFile(uint32_t n) {
  if (n == 0 || gZQProgramPath[0] == '\0') return false;
  if (n > 9) n = 9;
  char from[4096], to[4096];
  ZQTaskReportFileName(gZQProgramPath, n, to, sizeof to);
  unlink(to);
  unsigned step = 1;
  if (gZQTaskReportFileStep != nullptr) gZQTaskReportFileStep(step);
  // Runs from the highest number down, so that each target has just been vacated; upward, report 1
  // would overwrite 2 before that was moved. With n = 1 the loop does not run.
  for (uint32_t i = n - 1; i >= 1; --i) {
    ZQTaskReportFileName(gZQProgramPath, i, from, sizeof from);
    ZQTaskReportFileName(gZQProgramPath, i + 1, to, sizeof to);
    // A missing report makes the rename fail, which is ignored: with few reports so far there are
    // gaps.
    rename(from, to);
    if (gZQTaskReportFileStep != nullptr) gZQTaskReportFileStep(++step);
  }
  ZQTaskReportFileName(gZQProgramPath, 1, gExcReportName, sizeof gExcReportName);
  return true;
}

void ZQTaskReadCrashSettings() {
  gCrashReportsSetting =
      int(ZQGetPrivateProfileInt("QVSetup", "CrashReports", int32_t(gExceptionReportFiles)));
  // This and CrashDump default to their present values, so what the program chose stays unless the
  // setup names another; the other dump switches go back to off when not named.
  gZQTaskExceptions = int(ZQGetPrivateProfileInt("QVSetup", "Exceptions", gZQTaskExceptions));
  gZQTaskDumpFile = int(ZQGetPrivateProfileInt("QVSetup", "CrashDump", gZQTaskDumpFile));
  gZQTaskDumpGlobals = int(ZQGetPrivateProfileInt("QVSetup", "DumpGlobals", 0));
  gZQTaskDumpSecureLocals = int(ZQGetPrivateProfileInt("QVSetup", "DumpSecureLocals", 0));
  gZQTaskDumpLocals = int(ZQGetPrivateProfileInt("QVSetup", "DumpLocals", 0));
  gZQTaskDumpRegisters = int(ZQGetPrivateProfileInt("QVSetup", "DumpRegisters", 0));
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink writes no terminating zero, hence the byte kept free above; on failure the name
  // becomes empty.
  self[n > 0 ? n : 0] = '\0';
  const char* slash = strrchr(self, '/');
  const std::string path = PlatformHomeFolder() + "/" + (slash != nullptr ? slash + 1 : self);
  snprintf(gZQProgramPath, sizeof gZQProgramPath, "%s", path.c_str());
  ZQTaskInstallTracebacks();
}

// ---- Dumps ----

void ZQTaskCreateDumpFile(tZQExceptionPointers* /*pointers*/) {
  char path[4096];
  const char* slash = strrchr(gZQProgramPath, '/');
  const char* leaf = slash != nullptr ? slash + 1 : gZQProgramPath;
  const char* dot = strrchr(leaf, '.');
  const size_t stem = dot != nullptr ? size_t(dot - gZQProgramPath) : strlen(gZQProgramPath);
  // There is one dump name and no numbering, so each new dump replaces the last.
  snprintf(path, sizeof path, "%.*s.DMP", int(stem), gZQProgramPath);
  Debugf("Minidump to file: %s\n", path);
  // The file is created empty and limited to its owner before the dumper is given its path; if it
  // cannot be created, no dumper is started.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  fchmod(fd, 0600);
  close(fd);
  ZQRunDumper(path);
}

// Prints whole 16-byte lines, so the bytes between the rounded-down start and the address appear
// too. For address 0x1005 and length 20 the start is 0x1000 and 25 bytes remain: one line of 16
// and one of 9.
void ZQTaskDumpMemory(uintptr_t address, uint32_t length, tZQTaskOutputProc output) {
  // Shared by all calls: output must use or copy the line before it returns, and two dumps must
  // not run at once.
  static char line[128];
  const uintptr_t start = address & ~uintptr_t(15);
  // 64 bits signed, so that the largest length plus the offset does not wrap and the count can
  // fall below 0 to end the loop.
  int64_t left = int64_t(length) + int64_t(address - start);
  for (uintptr_t at = start; left > 0; at += 16, left -= 16) {
    const uint32_t inside = left >= 16 ? 16 : uint32_t(left);
    const bool ok = DumpLine(at, inside, line, sizeof line);
    if (output != nullptr) {
      output(line);
    } else {
      // Passed as an argument and not as the format, since the character column may contain
      // percent signs.
      ZQTaskReport("%s", line);
    }
    // The line marked invalid is still put out; the dump ends there and does not go on through an
    // unmapped range.
    if (!ok) break;
  }
}
