// The loader's tables, shared by the ELF/DWARF reader that fills them at construction and the
// lookups and variable dumps that only read them afterwards.
#pragma once

#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "task/crash/zqsymbols.h"

// The process whose modules a loader reads: 0 (the default) this one; the symbol helper reads the
// process that asks it.
extern pid_t gZQTaskSymbolsProcess;
// The folders ZQTaskSetSymbolPath added (":"-separated), for a helper to add them too.
const char* ZQTaskSymbolSearchExtra();

// Called now and then while a loader reads the modules (the symbol helper reports its progress
// with it). Null by default.
extern void (*gZQTaskSymbolsProgress)();

struct CZQTaskSymbols::Impl {
  struct Range {
    uintptr_t start;
    uintptr_t end;  // one past
  };
  struct Module {
    uintptr_t base;
    uintptr_t end;
    std::vector<Range> code;  // executable segments
    std::string name;         // file name up to its first "."
    std::string path;
    std::string soname;       // the library's own name (DT_SONAME), empty when none
    bool program;
    bool present;             // false once unloaded
    uint32_t numSyms;
    Dwarf* dwarf;             // null without DWARF
    Dwarf_Addr bias;
  };
  struct Symbol {
    uintptr_t address;
    uintptr_t size;
    uint32_t name;  // index into names
    uint32_t module;
  };
  struct Line {
    uintptr_t address;
    const char* file;  // owned by libdw, or one of joinedFiles; alive as long as dwfl
    uint32_t line;
    bool end;          // end of a sequence: no code here
  };
  struct Unit {
    uintptr_t start;     // absolute addresses
    uintptr_t end;
    uint32_t module;
    Dwarf_Off offset;    // of the unit's DIE
  };

  // Names of the functions' DIEs (demangled linkage name, else plain name), by offset: made
  // when the loader is built, since demangling allocates.
  struct InlineName {
    uint32_t module;
    Dwarf_Off die;
    uint32_t name;  // index into names
  };

  Dwfl* dwfl = nullptr;
  bool initialised = false;
  bool remote = false;  // the process's loader: no tables here, every lookup asks the helper
  std::vector<Module> modules;
  std::vector<Symbol> symbols;  // functions, sorted by address
  std::vector<Symbol> objects;  // data (looked up by name only)
  std::vector<std::string> names;
  std::vector<Line> lines;      // sorted by address, ends first
  // Relative file names of the line tables joined to their unit's compilation folder, as
  // addr2line shows them (a set's nodes stay put, so the lines may point into it).
  std::unordered_set<std::string> joinedFiles;
  // libdw's name of such a file -> its joined name: looked up by address, without allocating.
  std::unordered_map<const char*, const char*> joinedOf;
  // The name to show for a file name libdw gives (the joined one where there is one).
  const char* ShownFile(const char* file) const {
    const auto found = joinedOf.find(file);
    return found != joinedOf.end() ? found->second : file;
  }
  std::vector<Unit> units;      // sorted by start
  std::vector<InlineName> inlineNames;  // sorted by (module, die)
  std::vector<std::pair<uint32_t, Dwarf_Off>> stdTypes;  // types declared in namespace std

  // Global variables with a location, for lookups by name: made at the first such lookup (never
  // inside a crash), sorted by own name.
  struct Global {
    uint32_t module;
    Dwarf_Off die;
    uint32_t own;   // index into globalNames: the variable's own name
    uint32_t full;  // index into globalNames: with its namespaces ("a::b::x")
    bool secure;    // defined in security code
  };
  std::vector<Global> globals;
  std::vector<std::string> globalNames;  // apart from names, whose texts are handed out
  bool globalsIndexed = false;

  // Reads the process's modules; false when nothing could be read.
  bool Build();
  void Release();
  // Index of the module holding address, -1 when none.
  int ModuleOf(uintptr_t address) const;
  const Symbol* SymbolOf(uintptr_t address) const;
  const Line* LineOf(uintptr_t address) const;
  // The compilation unit whose ranges hold address; false when none.
  bool UnitOf(uintptr_t address, Dwarf_Die* unit, Dwarf_Addr* bias,
              uint32_t* module = nullptr) const;
  // The name recorded for the function DIE at offset, null when none.
  const char* InlineNameOf(uint32_t module, Dwarf_Off die) const;
  // True when the type DIE at offset was declared inside namespace std.
  bool IsStdType(uint32_t module, Dwarf_Off die) const;

};
