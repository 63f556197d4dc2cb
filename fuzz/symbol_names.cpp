// Fuzz target: the names and settings the symbol loader takes: names looked up as functions and
// data (with "module!" prefixes and parameter lists), variables dumped by name (qualified by
// namespaces), the debug-file search path and the standard module list of the settings file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/shell/zqshell.h"
#include "task/crash/zqsymbols.h"

namespace {

void Discard(const char*) {}

int gFuzzGlobal = 5;

// The program's own symbol table is read once, before the inputs: reading it is not what is
// fuzzed, and its time must not count against the first input's time limit. The loader is this
// process's own (the process's loader answers from a helper process, out of the fuzzer's sight).
CZQTaskSymbols* gLoader = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gLoader = new CZQTaskSymbols(0, 0);
  if (!gLoader->Initialised()) gLoader = nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CZQTaskSymbols* loader = gLoader;
  static const std::string folder = [] {
    const std::string f = "/tmp/qvs-fuzz-symbols-" + std::to_string(getpid());
    mkdir(f.c_str(), 0700);
    setenv("QVSZEL_HOME", f.c_str(), 1);
    static const char kIni[] = "QVSZEL.INI";
    gpInifile = kIni;
    atexit([] {
      const char* home = getenv("QVSZEL_HOME");
      if (home == nullptr) return;
      unlink((std::string(home) + "/QVSZEL.INI").c_str());
      rmdir(home);
    });
    return f;
  }();
  if (loader == nullptr) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* name = text.c_str();  // up to the first NUL

  tZQTaskSymbol symbol;
  if (loader->FindSymbol(name, &symbol) && strlen(symbol.name) >= sizeof symbol.name) abort();
  loader->DumpSymbol(reinterpret_cast<uintptr_t>(&LLVMFuzzerTestOneInput), 0, name, Discard);
  loader->LoadModule(name, 0);

  ZQTaskSetSymbolPath(name);
  if (strlen(ZQTaskSymbolSearchPath()) > 4096 + 512) abort();
  ZQTaskSetSymbolPath("");

  // The module list as a setting: one line of the settings file.
  std::string line;
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') line += c;
  }
  FILE* f = fopen((folder + "/QVSZEL.INI").c_str(), "wb");
  if (f == nullptr) return 0;
  fprintf(f, "[QVSetup]\r\nDLL=%s\r\n", line.c_str());
  fclose(f);
  loader->LoadStandard(0);
  return gFuzzGlobal - 5;
}
