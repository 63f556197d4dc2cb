// The symbol loader: names code and data addresses for tracebacks and crash reports (module,
// "!", function, "+" offset, the address in parentheses, and source file and line in brackets),
// and lists a frame's parameters and locals and the program's globals (zqvardump).
//
// A loader reads the ELF symbol tables and the DWARF line tables of every module mapped into
// the process when it is built, and keeps them as sorted tables of its own; every lookup after
// that is a binary search. Modules mapped after the loader was built are unknown to it: their
// addresses read as bare hexadecimal.
//
// The process's loader (ZQTaskInitSymbols) keeps no tables here: they take far more memory than
// the server's own work, and are wanted only while a report or a traceback is written. Its
// lookups are answered by the symbol helper (zqsymhelper.h), the program started again when they
// are first needed, which reads the tables of the modules mapped then (and the variables from this
// process's memory) and ends with ZQTaskEndSymbols. Asking it allocates nothing and takes no
// lock, so the crash handler can use it after a fault inside the allocator; a helper that does
// not answer in time makes the loader answer like one not built.
//
// One loader is used by one thread at a time (the main thread, or the crash handler while the
// program is stopped). Texts answered by AddrToStr and ZQTaskAddrToStr are static buffers that
// the next call overwrites.
#pragma once

#include <cstddef>
#include <cstdint>

#include "task/zqstats.h"

// One symbol found by FindSymbol. An empty file means no line information.
struct tZQTaskSymbol {
  uintptr_t address;
  uint32_t size;
  char name[256];
  uint32_t line;
  char file[256];
};

// One module described by GetModuleInfo.
struct tZQTaskSymModuleInfo {
  uintptr_t base;        // lowest mapped address of the module
  uint32_t imageSize;    // bytes from base to the end of its last segment
  uint32_t timeDateStamp;
  uint32_t checksum;
  uint32_t numSyms;      // function symbols known
  uint32_t symType;      // 0 none, 1 ELF symbols only, 3 ELF symbols and DWARF
  char moduleName[32];   // file name up to its first "."
  char imageName[256];   // the file's path
  char loadedImageName[256];
};

// One level of the callers of inlined code at an address, innermost first, as addr2line -i
// lists them after the address's own function and line: the function the code was inlined into
// and the line of that call. The texts belong to the loader.
struct tZQTaskInlineLevel {
  const char* function;
  const char* file;
  uint32_t line;
};

class CZQTaskSymbols {
 public:
  // Reads every module mapped now. The two arguments have no effect (kept for callers).
  CZQTaskSymbols(int option, unsigned unused);
  ~CZQTaskSymbols();
  CZQTaskSymbols(const CZQTaskSymbols&) = delete;
  CZQTaskSymbols& operator=(const CZQTaskSymbols&) = delete;

  // True when the loader could read the process's modules; every operation fails otherwise.
  bool Initialised() const;

  // Whether the module named (null: the program; its path, file name, file name up to the
  // first "." or a library's own name, as "libc.so.6") / holding the address is known. Modules are all read at construction, so these
  // only look.
  bool LoadModule(const char* name, uintptr_t base);
  bool LoadModuleFromAddr(uintptr_t address);
  // The standard modules, named by [QVSetup] "DLL" (";"-separated; the default list names the
  // system's own libraries; a value starting with "+" adds its names to that list). With loadNow
  // each name is looked up (LoadModule) and the answer is 1 when all were found, else 0, with a
  // line "ZQSym: Could not load symbols for '<name>'." to the debugger output for each one
  // missing; without it, the answer is the number of names.
  unsigned LoadStandard(int loadNow);
  // True when base is the base of a known module.
  bool FindModule(uintptr_t base);
  // Fills info (when not null) for the module holding address; false when there is none.
  bool GetModuleInfo(uintptr_t address, tZQTaskSymModuleInfo* info);
  // The base of the module holding address, 0 when none.
  uintptr_t GetModuleBase(uintptr_t address);
  // Forgets the module holding address / every module; true when something was forgotten.
  bool UnloadModule(uintptr_t address);
  bool UnloadAll();
  // True when the address lies inside an executable segment of a known module.
  bool LooksLikeCode(uintptr_t address);
  // True when the address lies in the program's own module.
  bool InProgram(uintptr_t address);

  // The function holding address: its start, size and demangled name, and the source line of
  // the address (of address - 1 when returnAddress is set, so a call that ends a function is
  // named by its own line). displacement receives address - start. False when no symbol holds it.
  bool FindSymbol(uintptr_t address, tZQTaskSymbol* symbol, uintptr_t* displacement,
                  bool returnAddress = false);
  // The function or global datum called name: its demangled name, or a function's name without
  // its parameter list, optionally after "module!" (the module's file name up to its first
  // "."); symbols of the program are preferred. Fills address, size and name. False when none.
  bool FindSymbol(const char* name, tZQTaskSymbol* symbol);

  // "MODULE!function+offset (address) [file, line N]" (hexadecimal offset when hex is non-zero,
  // decimal otherwise; no module part for the program itself); the ZQTaskAddrToStr text when no
  // symbol holds it. Null when not initialised.
  const char* AddrToStr(uintptr_t address, int hex, bool returnAddress = false);

  // True when the code at address belongs to security code (keys, ciphers, digests, passwords,
  // logins: recognised by its source file's or function's name) whose variables and registers
  // a report leaves out unless [QVSetup] DumpSecureLocals is set.
  bool InSecureCode(uintptr_t address);

  // The callers of the inlined code at address (address - 1 when returnAddress is set) into
  // levels (at most max): answers the number of levels, 0 when the address is not in inlined
  // code.
  int InlineChain(uintptr_t address, bool returnAddress, tZQTaskInlineLevel* levels, int max);

  // Lists the parameters and locals of the frame running code address pc with frame pointer
  // frame, one line per variable, member or pointed-to object, to output (zqvardump).
  void EnumLocals(uintptr_t pc, uintptr_t frame, tZQTaskOutputProc output);
  // Lists the global variables of the named module (null: the program).
  void EnumGlobals(const char* module, tZQTaskOutputProc output);
  // Reports the variable called name as seen from the frame running code address pc with frame
  // pointer frame, as EnumLocals and EnumGlobals list it: a parameter or local of that frame's
  // scope (innermost block first), else a global of the module holding pc, else of the program,
  // else of any module (a global's name may be qualified by its namespaces, "ns::name"). The
  // variables of security code print as withheld. False when no variable has that name.
  bool DumpSymbol(uintptr_t pc, uintptr_t frame, const char* name, tZQTaskOutputProc output);

  // The process's loader (ZQTaskInitSymbols hands out its one instance): keeps no tables, every
  // lookup is asked of the symbol helper.
  struct Remote {};
  explicit CZQTaskSymbols(Remote);

  struct Impl;

 private:
  Impl* impl_;
};

// The text of an address without a loader: "NULL (%08lX)" for 0, "NULL+offset (%08lX)" below
// 4096, "%s (%08lX)" with a module name, else "<Unknown> (%08lX)".
const char* ZQTaskAddrToStr(uintptr_t address, int hex, const char* moduleName);

// Adds folders (";"- or ":"-separated, at most 511 characters) to the places where separate debug
// files are looked for, by their debug-link name, when a loader is built: the program's folder
// first, then these folders, then the system's standard places. A debug file is used only when
// its build ID is the module's. Takes effect for loaders built afterwards (the process's loader is
// built from the crash handlers' installation on, so call this before).
void ZQTaskSetSymbolPath(const char* text);
// The folders searched first, as ZQTaskSetSymbolPath and the program's folder make them
// (":"-separated).
const char* ZQTaskSymbolSearchPath();

// The process's loader: the symbol helper is started when none runs (it reads every module mapped
// now) and asked from then on. Null when the helper could
// not read the modules or did not answer in time (then null until ZQTaskEndSymbols). The crash
// handler may call it.
CZQTaskSymbols* ZQTaskInitSymbols();
// Starts the symbol helper when none was started: true when this call started it, so that the
// caller ends it (ZQTaskEndSymbols) once its report or traceback is written. A helper started by
// an earlier call is kept, with the modules of its own start (one that failed keeps the loader
// null).
bool ZQTaskBeginSymbols();
// Ends the symbol helper: the next lookup starts a new one, with the modules mapped then.
void ZQTaskEndSymbols();
// Tests: symbol helpers started while it is set wait for good before they read anything (a test
// faults before the tables exist). False by default.
extern bool gZQTaskSymbolsHoldHelper;
// Loaders built while it is set (a symbol helper started while it is set) read the ELF symbol
// tables only (functions named, no source lines, inlined callers or variables), which takes a
// fraction of the time. False by default.
extern bool gZQTaskSymbolsNamesOnly;

// Reports "<prefix><name of the code at address>" through ZQTaskReport; with bareName the name is
// cut before its offset and address and followed by "()".
void ZQTaskReportFunctionText(const char* prefix, uintptr_t address, bool bareName);
