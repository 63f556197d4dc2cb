// The command interpreter's control block and its records.
//
// One control block per interpreter instance, owned by its creator (a batch run keeps it on its
// own stack for the length of the run). Names, alias texts and history lines come from the
// private heap the owner hands to cliinit and are freed with it. Nothing in the block is shared
// between tasks: it belongs to the task that made it.
#pragma once

#include <cstdint>

#include "base/mem/zqmem.h"

class CFile;
struct tCliCB;

// Sizes and limits of the interpreter.
constexpr int32_t kCliCommands = 100;       // entries of the command table
constexpr int32_t kCliHistoryLimit = 21;    // lines kept in the history
constexpr int32_t kCliHistoryText = 79;     // characters kept of a history line
constexpr int32_t kCliExecDepth = 9;        // script files stacked at most
constexpr int32_t kCliLineMax = 500;        // characters of a command line
constexpr int32_t kCliWorkSize = 1000;      // the substitution and alias work buffer
constexpr int32_t kCliAliasLoops = 25;      // alias expansions of one line at most
constexpr int32_t kCliTextMax = 79;         // help and alias texts as looked up
constexpr int32_t kCliPromptSize = 80;
// A result buffer handed to execute, runexec, ExecFile and every handler holds this many bytes.
constexpr int32_t kCliResultSize = 1024;

// Command classes.
constexpr int32_t kCliClassHidden = 5;    // built-in, listed by COMMANDS only with "all"
constexpr int32_t kCliClassListed = 6;    // built-in, listed by COMMANDS
constexpr int32_t kCliClassBatch = 713;   // a batch administration command
constexpr int32_t kCliClassAlias = 1050;  // an alias: its text is its expansion
constexpr int32_t kCliClassUnknown = -1;

// The parameter error of the line being executed.
constexpr int32_t kCliParamOK = 0;
constexpr int32_t kCliParamBad = 2;        // a value missing its range, or no value at all
constexpr int32_t kCliParamAttention = 3;  // a prompt ended by the attention key

// A command's handler: the argument text (the rest of the line, at most 500 characters, in a
// buffer the handler may cut up) and a result buffer of kCliResultSize bytes. Answers 0 for
// success, an error code otherwise, -1 for not found.
// A handler that changes anything reads all its parameters first and acts only when
// CliParamError answers 0: a reader that failed has fallen back to its default by then.
using tCliHandler = int32_t (*)(tCliCB* cb, char* args, char* result);
// The unknown-command hook: the line as execute received it and the result buffer.
using tCliUnknownHook = int32_t (*)(tCliCB* cb, char* line, char* result);
using tCliProgress = void (*)(tCliCB* cb, int32_t value);

struct tokenstruc {
  char* name = nullptr;  // NUL-terminated copy from the heap
  char* text = nullptr;  // help text, or an alias's expansion
  int32_t cls = 0;
  tCliHandler handler = nullptr;  // null for an alias
};

struct tHistItem {
  char* text = nullptr;  // at most 79 characters, from the heap
  tHistItem* newer = nullptr;
  tHistItem* older = nullptr;
};

struct tCliCB {
  char prompt[kCliPromptSize] = {};
  tokenstruc table[kCliCommands] = {};
  int32_t histCount = 0;
  int32_t histLimit = kCliHistoryLimit;
  tHistItem* histOldest = nullptr;
  tHistItem* histNewest = nullptr;
  CFile* execStack[kCliExecDepth] = {};
  int32_t execSP = -1;
  int32_t lastCmd = -1;
  int32_t errorReporting = 0;
  int32_t paramError = 0;
  char currentLine[kCliLineMax + 4] = {};
  int32_t quit = 0;
  int32_t debug = 0;
  int32_t stop = 0;
  tCliUnknownHook unknownHook = nullptr;
  // A word the unknown-command hook owns (a script's variable): nonzero keeps it from being taken
  // as the abbreviation of a command; a command named by it in full still runs.
  int32_t (*localName)(tCliCB* cb, const char* word) = nullptr;
  int32_t echo = 1;
  int32_t attention = 1;
  // Set by a prompt that the attention key ended in attention mode 1: every reader of the line
  // then answers its default at once, and execute reports the line as "<Abort>\n" once its
  // handler is back. (The abort comes back through the handler rather than jumping over it.)
  int32_t aborted = 0;
  // True while execute runs: an abort outside it has nowhere to return to.
  int32_t executing = 0;
  tCliProgress progress = nullptr;
  void* user = nullptr;
  ZQHeap heap = 0;
};
