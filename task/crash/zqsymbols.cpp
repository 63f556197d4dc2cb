/*
 * Answers address and name lookups in one of two modes fixed at construction. A built loader
 * searches the tables in its Impl, where unloading a module only clears its present flag; a remote
 * one asks the symbol helper and unpacks the answer it gets back. AddrToStr builds on FindSymbol
 * and falls back to ZQTaskAddrToStr, both leaving their text in static buffers.
 * ZQTaskReportFunctionText ties these together: it starts the helper if needed, copies the text,
 * trims it and ends only a helper that it started itself.
 */
#include "task/crash/zqsymbols.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "platform/debugout.h"
#include "task/crash/zqsymbols_internal.h"
#include "task/crash/zqsymhelper.h"

namespace {

using zqsymhelper::Op;

// Addresses below this read as an offset from null, as when a member is reached through a null
// pointer.
constexpr uintptr_t kNullPage = 4096;

// Kernel addresses (the upper half): the system's own code.
bool IsSystemAddress(uintptr_t address) { return (address >> 63) != 0; }

// Cuts text to size - 1 characters and terminates it. The size must be at least 1, since size - 1
// would wrap for 0.
void CopyText(char* dest, size_t size, const char* text) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(dest, text, n);
  dest[n] = '\0';
}

// The debugger output.
void DebugOut(const char* text) { PlatformDebugOutput(text); }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A demangled function name without its parameter list (and a trailing " const"); the name
// itself when it has none.
std::string_view BareName(std::string_view name) {
  std::string_view v = name;
  if (v.size() > 6 && v.substr(v.size() - 6) == " const") v.remove_suffix(6);
  if (v.empty() || v.back() != ')') return name;
  int depth = 0;
  // Scans backwards for the parenthesis that matches the last one, so nested ones in a parameter
  // type are passed over: "f(int (*)(char)) const" loses " const", then depth returns to 0 at the
  // first "(" and leaves "f".
  for (size_t i = v.size(); i-- > 0;) {
    depth += v[i] == ')' ? 1 : (v[i] == '(' ? -1 : 0);
    if (depth == 0) return i > 0 ? v.substr(0, i) : name;
  }
  return name;
}

constexpr std::string_view kAnonymous = "(anonymous namespace)::";

// Whether the symbol's demangled name is the name asked for: whole, without its parameter list,
// or either of those without a leading anonymous namespace.
bool NameMatches(const std::string& symbol, std::string_view want) {
  for (std::string_view candidate : {std::string_view(symbol), BareName(symbol)}) {
    if (candidate == want) return true;
    // The first substr clamps on a candidate shorter than the prefix; the second would throw
    // there, but runs only once the prefix has matched.
    if (candidate.substr(0, kAnonymous.size()) == kAnonymous &&
        candidate.substr(kAnonymous.size()) == want) {
      return true;
    }
  }
  return false;
}

// Folds a missing answer into false, so callers cannot tell "no" from a helper that did not reply.
bool AskTrue(Op op, uintptr_t a, const char* text = nullptr) {
  const zqsymhelper::Answer* r = zqsymhelper::AskHere(op, a, 0, 0, text);
  return r != nullptr && r->value != 0;
}

}  // namespace

const char* ZQTaskAddrToStr(uintptr_t address, int hex, const char* moduleName) {
  static char text[300];
  const unsigned long a = address;
  if (address == 0) {
    snprintf(text, sizeof text, "NULL (%08lX)", a);
  } else if (address < kNullPage) {
    // Both formats take the same two arguments: 16 gives "NULL+00000010 (00000010)" in hexadecimal
    // and "NULL+16 (00000010)" in decimal.
    snprintf(text, sizeof text, hex ? "NULL+%08lX (%08lX)" : "NULL+%lu (%08lX)", a, a);
  } else if (IsSystemAddress(address)) {
    snprintf(text, sizeof text, "<System> (%08lX)", a);
  } else if (moduleName != nullptr && moduleName[0] != '\0') {
    snprintf(text, sizeof text, "%s (%08lX)", moduleName, a);
  } else {
    snprintf(text, sizeof text, "<Unknown> (%08lX)", a);
  }
  return text;
}

CZQTaskSymbols::CZQTaskSymbols(int /*option*/, unsigned /*unused*/) : impl_(new Impl) {
  impl_->initialised = impl_->Build();
}

// Builds no tables. The methods test remote before they look at any table, so the empty ones are
// not consulted.
CZQTaskSymbols::CZQTaskSymbols(Remote) : impl_(new Impl) {
  impl_->remote = true;
  impl_->initialised = true;
}

CZQTaskSymbols::~CZQTaskSymbols() {
  // A remote loader must skip this, since its UnloadAll would send a request to the helper during
  // destruction.
  if (!impl_->remote) UnloadAll();
  impl_->Release();
  delete impl_;
}

bool CZQTaskSymbols::Initialised() const {
  return impl_->remote ? zqsymhelper::Start() : impl_->initialised;
}

bool CZQTaskSymbols::LoadModule(const char* name, uintptr_t base) {
  if (impl_->remote) return AskTrue(Op::kLoadModule, base, name);
  if (!impl_->initialised) return false;
  for (const Impl::Module& m : impl_->modules) {
    if (!m.present) continue;
    // A non-zero base decides alone and the name is ignored; with base 0 a null name means the
    // program, and any other name is compared below.
    if (base != 0 && m.base == base) return true;
    if (base == 0 && name == nullptr && m.program) return true;
    if (base == 0 && name != nullptr) {
      const size_t slash = m.path.rfind('/');
      // The leaf is the part after the last slash: "/usr/lib/libm.so.6" has it at index 8, giving
      // "libm.so.6". A path without a slash is its own leaf.
      const char* leaf = m.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
      if (m.path == name || m.name == name || m.soname == name || strcmp(leaf, name) == 0) {
        return true;
      }
    }
  }
  return false;
}

unsigned CZQTaskSymbols::LoadStandard(int loadNow) {
  // The system's own libraries: the loader, the C and C++ run-time libraries.
  static const char kDefault[] =
      "ld-linux-x86-64.so.2;libc.so.6;libm.so.6;libstdc++.so.6;libgcc_s.so.1";
  char value[1024];
  ZQGetPrivateProfileString("QVSetup", "DLL", "", value, int(sizeof value));
  std::string list;
  if (value[0] == '\0') {
    list = kDefault;
  } else if (value[0] == '+') {
    list = std::string(kDefault) + ";" + (value + 1);
  } else {
    list = value;
  }
  unsigned count = 0;
  bool all = true;
  size_t at = 0;
  // The last name ends at list.size(), which moves at one past it and ends the loop. Empty names,
  // as from ";;" or a trailing ";", are skipped and not counted.
  while (at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    ++count;
    if (loadNow && !LoadModule(name.c_str(), 0)) {
      char line[1100];
      snprintf(line, sizeof line, "ZQSym: Could not load symbols for '%s'.\n", name.c_str());
      DebugOut(line);
      all = false;
    }
  }
  // A missing name does not stop the loop, so each one gets its own line before the answer is 0.
  return loadNow ? (all ? 1u : 0u) : count;
}

bool CZQTaskSymbols::LoadModuleFromAddr(uintptr_t address) {
  if (impl_->remote) return AskTrue(Op::kLoadModuleFromAddr, address);
  return impl_->initialised && impl_->ModuleOf(address) >= 0;
}

bool CZQTaskSymbols::FindModule(uintptr_t base) {
  if (impl_->remote) return AskTrue(Op::kFindModule, base);
  if (!impl_->initialised) return false;
  for (const Impl::Module& m : impl_->modules) {
    if (m.present && m.base == base) return true;
  }
  return false;
}

bool CZQTaskSymbols::GetModuleInfo(uintptr_t address, tZQTaskSymModuleInfo* info) {
  if (impl_->remote) {
    const zqsymhelper::Answer* r = zqsymhelper::AskHere(Op::kGetModuleInfo, address);
    if (r == nullptr || r->value == 0) return false;
    if (info != nullptr) *info = r->info;
    return true;
  }
  if (!impl_->initialised) return false;
  const int i = impl_->ModuleOf(address);
  if (i < 0) return false;
  if (info != nullptr) {
    const Impl::Module& m = impl_->modules[size_t(i)];
    // Clearing first leaves timeDateStamp and checksum at 0, as nothing below fills them.
    memset(info, 0, sizeof *info);
    info->base = m.base;
    info->imageSize = uint32_t(m.end - m.base);
    info->numSyms = m.numSyms;
    info->symType = m.dwarf != nullptr ? 3 : (m.numSyms != 0 ? 1 : 0);
    CopyText(info->moduleName, sizeof info->moduleName, m.name.c_str());
    CopyText(info->imageName, sizeof info->imageName, m.path.c_str());
    CopyText(info->loadedImageName, sizeof info->loadedImageName, m.path.c_str());
  }
  return true;
}

uintptr_t CZQTaskSymbols::GetModuleBase(uintptr_t address) {
  if (impl_->remote) {
    const zqsymhelper::Answer* r = zqsymhelper::AskHere(Op::kGetModuleBase, address);
    return r != nullptr ? r->word : 0;
  }
  if (!impl_->initialised) return 0;
  const int i = impl_->ModuleOf(address);
  return i < 0 ? 0 : impl_->modules[size_t(i)].base;
}

bool CZQTaskSymbols::UnloadModule(uintptr_t address) {
  if (impl_->remote) return AskTrue(Op::kUnloadModule, address);
  if (!impl_->initialised) return false;
  const int i = impl_->ModuleOf(address);
  if (i < 0) return false;
  // The entry stays in the vector because symbols refer to their module by index; erasing it would
  // shift the others.
  impl_->modules[size_t(i)].present = false;
  return true;
}

bool CZQTaskSymbols::UnloadAll() {
  if (impl_->remote) return AskTrue(Op::kUnloadAll, 0);
  bool any = false;
  for (Impl::Module& m : impl_->modules) {
    any |= m.present;
    m.present = false;
  }
  return any;
}

bool CZQTaskSymbols::LooksLikeCode(uintptr_t address) {
  if (impl_->remote) return AskTrue(Op::kLooksLikeCode, address);
  if (!impl_->initialised) return false;
  const int i = impl_->ModuleOf(address);
  if (i < 0) return false;
  // Being inside the module is not enough, as its span also covers data; the end of each range is
  // exclusive.
  for (const Impl::Range& r : impl_->modules[size_t(i)].code) {
    if (address >= r.start && address < r.end) return true;
  }
  return false;
}

bool CZQTaskSymbols::InProgram(uintptr_t address) {
  if (impl_->remote) return AskTrue(Op::kInProgram, address);
  const int i = impl_->initialised ? impl_->ModuleOf(address) : -1;
  return i >= 0 && impl_->modules[size_t(i)].program;
}

bool CZQTaskSymbols::FindSymbol(uintptr_t address, tZQTaskSymbol* symbol,
                                uintptr_t* displacement, bool returnAddress) {
  memset(symbol, 0, sizeof *symbol);
  if (impl_->remote) {
    const zqsymhelper::Answer* r = zqsymhelper::AskHere(Op::kFindSymbolAt, address, 0, returnAddress);
    if (r == nullptr || r->value == 0) return false;
    *symbol = r->symbol;
    if (displacement != nullptr) *displacement = r->word;
    return true;
  }
  if (!impl_->initialised) return false;
  // A return address may already belong to the next function. If a function spans 0x1000 to 0x1020
  // and ends in a call, the return address is 0x1020 and the probe 0x101F still finds it. Zero is
  // left alone so that it does not wrap.
  const uintptr_t probe = returnAddress && address != 0 ? address - 1 : address;
  const Impl::Symbol* s = impl_->SymbolOf(probe);
  if (s == nullptr) return false;
  symbol->address = s->address;
  symbol->size = uint32_t(s->size);
  CopyText(symbol->name, sizeof symbol->name, impl_->names[s->name].c_str());
  // Measured from the address itself and not the probe, so the example above reports 0x20.
  if (displacement != nullptr) *displacement = address - s->address;
  const Impl::Line* l = impl_->LineOf(probe);
  if (l != nullptr) {
    CopyText(symbol->file, sizeof symbol->file, l->file);
    symbol->line = l->line;
  }
  return true;
}

bool CZQTaskSymbols::FindSymbol(const char* name, tZQTaskSymbol* symbol) {
  memset(symbol, 0, sizeof *symbol);
  if (impl_->remote) {
    if (name == nullptr) return false;
    const zqsymhelper::Answer* r = zqsymhelper::AskHere(Op::kFindSymbolNamed, 0, 0, 0, name);
    if (r == nullptr || r->value == 0) return false;
    *symbol = r->symbol;
    return true;
  }
  if (!impl_->initialised || name == nullptr || name[0] == '\0') return false;
  std::string_view want = name;
  std::string_view module;
  const size_t bang = want.find('!');
  // The module part is compared without regard to case, so the upper-case "LIBC!" that AddrToStr
  // prints can be given back here.
  if (bang != std::string_view::npos) {
    module = want.substr(0, bang);
    want.remove_prefix(bang + 1);
  }
  const Impl::Symbol* found = nullptr;
  // Walks every entry, functions before data. A match in the program ends the search at once,
  // while the first match elsewhere is only kept as a fallback, so a datum of the program still
  // wins over a library's function.
  for (const std::vector<Impl::Symbol>* table : {&impl_->symbols, &impl_->objects}) {
    for (const Impl::Symbol& s : *table) {
      const Impl::Module& m = impl_->modules[s.module];
      if (!m.present) continue;
      if (!module.empty() && !SameNoCase(module, m.name)) continue;
      if (!NameMatches(impl_->names[s.name], want)) continue;
      if (m.program) {
        found = &s;
        break;
      }
      if (found == nullptr) found = &s;
    }
    if (found != nullptr && impl_->modules[found->module].program) break;
  }
  if (found == nullptr) return false;
  symbol->address = found->address;
  symbol->size = uint32_t(found->size);
  CopyText(symbol->name, sizeof symbol->name, impl_->names[found->name].c_str());
  return true;
}

const char* CZQTaskSymbols::AddrToStr(uintptr_t address, int hex, bool returnAddress) {
  static char text[1024];
  static char prefix[40];
  static tZQTaskSymbol found;
  if (impl_->remote) {
    const zqsymhelper::Answer* r = zqsymhelper::AskHere(Op::kAddrToStr, address, returnAddress, hex);
    if (r == nullptr || !r->hasText) return nullptr;
    CopyText(text, sizeof text, r->text);
    return text;
  }
  if (!impl_->initialised) return nullptr;
  prefix[0] = '\0';
  const int i = impl_->ModuleOf(address);
  if (i >= 0 && !impl_->modules[size_t(i)].program) {
    const std::string& name = impl_->modules[size_t(i)].name;
    size_t n = 0;
    // At most 31 characters are taken, which with "!" and the terminator fits prefix.
    for (; n < name.size() && n < 31; ++n) {
      const char c = name[n];
      prefix[n] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    prefix[n++] = '!';
    prefix[n] = '\0';
  }
  uintptr_t displacement = 0;
  if (FindSymbol(address, &found, &displacement, returnAddress)) {
    const unsigned long a = address;
    const unsigned long d = displacement;
    int n;
    if (displacement == 0) {
      n = snprintf(text, sizeof text, "%s%s (%08lX)", prefix, found.name, a);
    } else {
      n = snprintf(text, sizeof text, hex ? "%s%s+%08lX (%08lX)" : "%s%s+%lu (%08lX)", prefix,
                   found.name, d, a);
    }
    // snprintf answers the length it wanted, so the source part is added only when the first part
    // was not cut short; otherwise text + n would point past the buffer.
    if (found.file[0] != '\0' && n >= 0 && size_t(n) < sizeof text) {
      snprintf(text + n, sizeof text - size_t(n), " [%s, line %lu]", found.file,
               static_cast<unsigned long>(found.line));
    }
    return text;
  }
  const size_t n = strlen(prefix);
  // Drops the "!" so that the plain module name can be passed on. An empty prefix, as for the
  // program's own module, leads to "<Unknown>" for an ordinary address.
  if (n > 0) prefix[n - 1] = '\0';
  return ZQTaskAddrToStr(address, hex, prefix);
}

bool gZQTaskSymbolsHoldHelper = false;
bool gZQTaskSymbolsNamesOnly = false;

namespace {

// Made before main, so that no fault has to make it (a crash handler never allocates).
CZQTaskSymbols gProcessLoader{CZQTaskSymbols::Remote{}};

}  // namespace

CZQTaskSymbols* ZQTaskInitSymbols() { return zqsymhelper::Start() ? &gProcessLoader : nullptr; }

bool ZQTaskBeginSymbols() {
  if (zqsymhelper::Started()) return false;
  zqsymhelper::Start();
  // True even when Start failed, so that the caller's ZQTaskEndSymbols clears the failed start as
  // well.
  return true;
}

void ZQTaskEndSymbols() { zqsymhelper::Stop(); }

void ZQTaskReportFunctionText(const char* prefix, uintptr_t address, bool bareName) {
  char text[1024];
  // Must come before ZQTaskInitSymbols, which would start the helper itself and leave this call
  // unable to tell that it has to end it.
  const bool started = ZQTaskBeginSymbols();
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  const char* named = loader != nullptr ? loader->AddrToStr(address, 1) : nullptr;
  bool fromLoader = named != nullptr;
  if (named == nullptr) named = ZQTaskAddrToStr(address, 1, nullptr);
  CopyText(text, sizeof text, named);
  // Text made without the loader is left whole, since the address is most of what it tells.
  if (bareName && fromLoader) {
    // The bare name: no offset, address or source part, and no parameter list (demangled
    // names hold blanks and parentheses of their own, as in "(anonymous namespace)").
    for (const char* cut : {"+", " (", " ["}) {
      char* at = strstr(text, cut);
      if (at != nullptr) *at = '\0';
    }
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == ')') {
      int depth = 0;
      // Same backward matching as BareName, done in place: "main(int, char**)" reaches depth 0 at
      // index 4 and becomes "main". A group that opens at index 0 is kept, or nothing would
      // remain.
      for (size_t i = n; i-- > 0;) {
        depth += text[i] == ')' ? 1 : (text[i] == '(' ? -1 : 0);
        if (depth == 0) {
          if (i > 0) text[i] = '\0';
          break;
        }
      }
    }
  }
  if (started) ZQTaskEndSymbols();
  ZQTaskReport("%s%s%s", prefix, text, bareName ? "()" : "");
}
