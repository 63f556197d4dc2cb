// The symbol helper: the process's symbol tables live in a helper process of their own, this
// program started again when a crash report or a traceback needs them, and end with it.
//
// The tables (ELF symbols, DWARF line tables, units and types for the variable dumps) take well
// over a hundred megabytes once read, far more than the server needs for its own work, and they
// are only wanted while a report or a traceback is written. The helper reads the modules the
// asking process has mapped when the helper starts, and reads the variables it dumps from the
// asking process's memory (for a crash report, as they were at the fault, since the faulting
// thread waits in the handler). It answers the loader's questions over a socket pair, one at a
// time, and ends when it is stopped, when the socket closes, when the asking process ends or
// when it has been idle for a minute.
//
// The asking side allocates nothing and takes no lock (a crash handler may ask after a fault
// inside the allocator): requests and answers are fixed records in static storage, and every
// wait for the helper is bounded, so a helper that hangs costs the report its names, never the
// report itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "task/crash/zqsymbols.h"

namespace zqsymhelper {

// What the loader is asked, one operation per public lookup of CZQTaskSymbols.
enum class Op : uint32_t {
  kLoadModule = 1,      // text (when hasText), a: base
  kLoadModuleFromAddr,  // a
  kFindModule,          // a: base
  kGetModuleInfo,       // a -> info
  kGetModuleBase,       // a -> word
  kUnloadModule,        // a
  kUnloadAll,
  kLooksLikeCode,       // a
  kInProgram,           // a
  kInSecureCode,        // a
  kFindSymbolAt,        // a, number: returnAddress -> symbol, word: displacement
  kFindSymbolNamed,     // text -> symbol
  kAddrToStr,           // a, number: hex, b: returnAddress -> text (hasText false: null)
  kInlineChain,         // a, b: returnAddress, number: max -> levels
  kEnumLocals,          // a: pc, b: frame -> lines
  kEnumGlobals,         // text (when hasText): module -> lines
  kDumpSymbol,          // a: pc, b: frame, text: name -> lines
};

constexpr size_t kTextSize = 1024;
constexpr int kMaxLevels = 16;

struct Request {
  Op op;
  int32_t number;
  uintptr_t a;
  uintptr_t b;
  bool hasText;
  char text[kTextSize];
};

struct Level {
  char function[256];
  char file[256];
  uint32_t line;
};

struct Answer {
  int64_t value;  // the operation's bool, count or unsigned result
  uintptr_t word;
  bool hasText;
  char text[kTextSize];
  tZQTaskSymbol symbol;
  tZQTaskSymModuleInfo info;
  Level levels[kMaxLevels];
};

// Asks the helper, starting it first when none runs (text null: none; cut to kTextSize - 1):
// each output line of the operation goes to output (when not null), then the answer is copied
// into *answer and true returned. False when the helper could not be started or did not answer
// in time: it is then stopped, and the process's loader counts as not built until Stop.
bool Ask(Op op, uintptr_t a, uintptr_t b, int32_t number, const char* text,
         tZQTaskOutputProc output, Answer* answer);
// Ask into the calling thread's own answer: null when there is none. The answer (and the texts
// in it) stays until this thread's next question.
const Answer* AskHere(Op op, uintptr_t a, uintptr_t b = 0, int32_t number = 0,
                      const char* text = nullptr, tZQTaskOutputProc output = nullptr);
// Starts the helper when none runs: true when one runs with its tables built.
bool Start();
// Whether a helper was started by this process and not stopped since (it may have failed).
bool Started();
// Ends the helper (killed when it does not end at once) and forgets a failed start.
void Stop();

// Tests: the helper's process id, 0 when none is started.
pid_t ChildPid();
// How long a start waits for the helper's next sign of progress while it reads the tables
// (milliseconds; default 30 seconds): a helper forked while another thread held a lock it then
// needs stops making progress for good. Tests shorten it.
extern int gStallTimeoutMs;

}  // namespace zqsymhelper
