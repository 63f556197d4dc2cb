// Builds the loader's tables from the ELF files and DWARF data of the mapped modules, with
// elfutils' libdwfl (modules as /proc/self/maps lists them, separate debug files found the
// standard way) and libdw (line tables, unit ranges).
#include <cxxabi.h>
#include <dwarf.h>
#include <elf.h>
#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "task/crash/zqsymbols_internal.h"

namespace {

using Impl = CZQTaskSymbols::Impl;

// Turns the ELF and DWARF data of one process's mapped modules into tables that later answer
// lookups by address. Build hands the process to libdwfl and walks the modules it finds; for each,
// OnModule adds a row to the module table first, because symbols, units and names refer to it by
// index. Build then sorts the tables, and the lookups at the end search them by that order, so
// they must run after it. Names are held as indices into one list, whose strings may move while it
// grows. Separate debug files are found through a callback that libdwfl calls when it needs DWARF.
char* gDebugInfoPath = nullptr;  // the system's standard places

// Shows a waiting process that the reading goes on; long loops call it, since a helper that stays
// silent too long is given up.
void Progress() {
  if (gZQTaskSymbolsProgress != nullptr) gZQTaskSymbolsProgress();
}

// Folders added by ZQTaskSetSymbolPath, and the folders searched first (the program's, then
// those), ":"-separated.
char gSearchExtra[512];
// Holds the longest result: a folder of up to 4095 characters, the ":", 511 characters of added
// folders and the terminator make at most 4608.
char gSearchPath[4096 + sizeof gSearchExtra];

void BuildSearchPath() {
  char self[4096];
  // readlink does not terminate its result, so one byte is kept back for the terminator; a failure
  // leaves an empty string.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  char* slash = strrchr(self, '/');
  if (slash != nullptr) *slash = '\0';
  // A program at "/opt/app/server" gives "/opt/app"; one at "/server" is cut down to nothing, and
  // the root folder stands in for it.
  const char* folder = slash != nullptr && self[0] != '\0' ? self : "/";
  // With "/a:/b" added, the result is "/opt/app:/a:/b". When the link could not be read, the
  // program's folder is left out and the text starts with the ":", an empty entry that
  // FindDebugInfo skips.
  snprintf(gSearchPath, sizeof gSearchPath, "%s%s%s", n > 0 ? folder : "",
           gSearchExtra[0] != '\0' ? ":" : "", gSearchExtra);
}

// Whether the ELF file open on fd carries the build ID id.
bool SameBuildId(int fd, const unsigned char* id, int length) {
  Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
  if (elf == nullptr) return false;
  const void* found = nullptr;
  const ssize_t n = dwelf_elf_gnu_build_id(elf, &found);
  // The lengths are compared first: a file without a build ID gives 0 or less, never equal to the
  // caller's positive length, so memcmp does not run on a null pointer.
  const bool same = n == length && memcmp(found, id, size_t(length)) == 0;
  elf_end(elf);
  return same;
}

// Opens folder/name when it carries the build ID id; -1 when not.
int OpenIfSameBuild(const std::string& folder, const char* name, const unsigned char* id,
                    int length, char** debugName) {
  const std::string path = folder + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!SameBuildId(fd, id, length)) {
    close(fd);
    return -1;
  }
  *debugName = strdup(path.c_str());
  // The descriptor stays open and the path is a malloc'd copy because both pass to libdwfl, which
  // closes and frees them itself.
  return fd;
}

// The module's separate debug file, from this machine only: by its debug-link name in the folders
// searched first, then by build ID in the system's debug folder, then by the debug-link name
// beside the module, in its ".debug" folder and under the system's debug folder. Every file found
// must carry the module's build ID. The system's standard search is not used: when it finds
// nothing it asks a debug-information server over the network, which a crash report must not
// wait on, and whose client library is not safe to start while the process exits.
int FindDebugInfo(Dwfl_Module* mod, void** userdata, const char* modname, GElf_Addr base,
                  const char* file, const char* debuglink, GElf_Word crc, char** debugName) {
  (void)userdata;
  (void)modname;
  (void)base;
  (void)crc;
  const unsigned char* id = nullptr;
  GElf_Addr idAddress = 0;
  const int idLength = dwfl_module_build_id(mod, &id, &idAddress);
  // Without a build ID no candidate could be checked, so the module goes without a separate debug
  // file.
  if (idLength <= 0) return -1;
  // A debug-link is a bare file name; one with a "/" in it could lead out of the folders searched,
  // so it is not used.
  const bool byLink =
      debuglink != nullptr && debuglink[0] != '\0' && strchr(debuglink, '/') == nullptr;
  if (byLink) {
    // Walks the ":"-separated folders in place: "/a::/b" tries "/a", passes over the empty entry
    // and tries "/b".
    for (const char* p = gSearchPath; *p != '\0';) {
      const char* end = strchr(p, ':');
      const size_t length = end != nullptr ? size_t(end - p) : strlen(p);
      if (length > 0) {
        const int fd = OpenIfSameBuild(std::string(p, length), debuglink, id, idLength, debugName);
        if (fd >= 0) return fd;
      }
      p += length;
      if (*p == ':') ++p;
    }
  }
  static const char kDebugRoot[] = "/usr/lib/debug";
  // The first byte names a subfolder and the rest the file, so an ID of one byte would leave no
  // file name. Bytes ab cd ef give "/usr/lib/debug/.build-id/ab/cdef.debug".
  if (idLength >= 2) {
    // Two digits for each of at most 64 bytes, plus the terminator that snprintf writes after each
    // pair and the next pair overwrites.
    char hex[2 * 64 + 1];
    const int n = std::min(idLength, 64);
    for (int i = 0; i < n; ++i) snprintf(hex + 2 * i, 3, "%02x", id[i]);
    const std::string name = std::string(hex + 2) + ".debug";
    const int fd = OpenIfSameBuild(std::string(kDebugRoot) + "/.build-id/" + std::string(hex, 2),
                                   name.c_str(), id, idLength, debugName);
    if (fd >= 0) return fd;
  }
  if (byLink && file != nullptr && file[0] == '/') {
    const std::string path = file;
    const std::string folder = path.substr(0, path.rfind('/'));
    // For "/usr/lib/libx.so" the folders are "/usr/lib", "/usr/lib/.debug" and
    // "/usr/lib/debug/usr/lib", tried in that order.
    for (const std::string& where : {folder, folder + "/.debug", kDebugRoot + folder}) {
      const int fd = OpenIfSameBuild(where, debuglink, id, idLength, debugName);
      if (fd >= 0) return fd;
    }
  }
  return -1;
}

// libdwfl keeps a pointer to this table, so it must outlive the session. The null slot is the
// section address callback, which serves relocatable object files, not modules mapped from a
// process.
const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    FindDebugInfo,
    nullptr,
    &gDebugInfoPath,
};

// Turns "_Z3foov" into "foo()"; a name the demangler rejects comes back as it was. The demangler's
// result is malloc'd, hence the copy and the free.
std::string Demangled(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || d == nullptr) return name;
  std::string s = d;
  free(d);
  return s;
}

// Cuts at the first dot, not the last: "/usr/lib/libc.so.6" becomes "libc".
std::string ShortName(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = file.find('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

struct ModuleScan {
  Impl* impl;
  std::string programPath;
};

// The executable segments of a module, from its program headers.
void AddCodeRanges(Dwfl_Module* mod, Impl::Module* m) {
  GElf_Addr bias = 0;
  Elf* elf = dwfl_module_getelf(mod, &bias);
  if (elf == nullptr) return;
  size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) return;
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf, int(i), &phdr) == nullptr) continue;
    if (phdr.p_type == PT_LOAD && (phdr.p_flags & PF_X) != 0) {
      // The bias turns the file's addresses into those of the process: p_vaddr 0x1000 with size
      // 0x200 and bias 0x7f0000000000 gives 0x7f0000001000 up to, not including, 0x7f0000001200.
      m->code.push_back({uintptr_t(phdr.p_vaddr + bias),
                         uintptr_t(phdr.p_vaddr + bias + phdr.p_memsz)});
    }
  }
}

// The library's own name from its dynamic section: what it is linked and loaded by, where the
// file mapped may be named with its full version.
void AddSoname(Dwfl_Module* mod, Impl::Module* m) {
  GElf_Addr bias = 0;
  Elf* elf = dwfl_module_getelf(mod, &bias);
  Elf_Scn* scn = nullptr;
  while (elf != nullptr && (scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_DYNAMIC) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    // A zero entry size would divide by zero below; the soname then stays empty.
    if (data == nullptr || shdr.sh_entsize == 0) return;
    for (size_t i = 0; i < shdr.sh_size / shdr.sh_entsize; ++i) {
      GElf_Dyn dyn;
      if (gelf_getdyn(data, int(i), &dyn) == nullptr) break;
      if (dyn.d_tag == DT_SONAME) {
        // The entry's value is an offset into the string table that the dynamic section names in
        // sh_link.
        const char* name = elf_strptr(elf, shdr.sh_link, dyn.d_un.d_val);
        if (name != nullptr) m->soname = name;
        return;
      }
    }
    return;
  }
}

void AddSymbols(Impl* impl, Dwfl_Module* mod, uint32_t index) {
  const int n = dwfl_module_getsymtab(mod);
  // Entry 0 of an ELF symbol table is the reserved null symbol. An error gives a negative count,
  // and the loop does not run.
  for (int i = 1; i < n; ++i) {
    if (i % 4096 == 0) Progress();
    GElf_Sym sym;
    GElf_Addr addr = 0;
    const char* name = dwfl_module_getsym_info(mod, i, &sym, &addr, nullptr, nullptr, nullptr);
    // Undefined symbols are imports that live in another module, so their address here says
    // nothing.
    if (name == nullptr || name[0] == '\0' || sym.st_shndx == SHN_UNDEF || addr == 0) continue;
    // Data goes to a table of its own, so that SymbolOf never names a code address after a
    // variable; numSyms counts functions alone.
    if (GELF_ST_TYPE(sym.st_info) == STT_OBJECT) {
      impl->names.push_back(Demangled(name));
      impl->objects.push_back({uintptr_t(addr), uintptr_t(sym.st_size),
                               uint32_t(impl->names.size() - 1), index});
      continue;
    }
    if (GELF_ST_TYPE(sym.st_info) != STT_FUNC) continue;
    impl->names.push_back(Demangled(name));
    impl->symbols.push_back({uintptr_t(addr), uintptr_t(sym.st_size),
                             uint32_t(impl->names.size() - 1), index});
    ++impl->modules[index].numSyms;
  }
}

// The name a function is shown by: its demangled linkage name, else its plain name.
std::string FunctionName(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  const char* linkage = nullptr;
  // The integrating lookup also follows the DIE's abstract origin and specification, where an
  // out-of-line definition often leaves its linkage name.
  if (dwarf_attr_integrate(die, DW_AT_linkage_name, &attr) != nullptr ||
      dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr) != nullptr) {
    linkage = dwarf_formstring(&attr);
  }
  if (linkage != nullptr) return Demangled(linkage);
  const char* name = dwarf_diename(die);
  return name != nullptr ? name : "??";
}

// Visits every DIE of a unit once, so libdw reads the unit's abbreviations now rather than
// inside a crash, and records the name of every function defined (inline chains name them).
void TouchDies(Impl* impl, uint32_t module, Dwarf_Die* die, int depth, bool inStd) {
  Dwarf_Die child;
  // The depth limit bounds the recursion and so the stack; dwarf_child gives nonzero both for a
  // DIE without children and for an error.
  if (depth > 64 || dwarf_child(die, &child) != 0) return;
  do {
    const int tag = dwarf_tag(&child);
    if (inStd && (tag == DW_TAG_structure_type || tag == DW_TAG_class_type ||
                  tag == DW_TAG_union_type)) {
      impl->stdTypes.emplace_back(module, dwarf_dieoffset(&child));
    }
    const char* name = tag == DW_TAG_namespace ? dwarf_diename(&child) : nullptr;
    // "std" counts at the top level of the unit, and everything below inherits it: a type in
    // std::chrono is recorded, one in a::std is not.
    const bool childInStd = inStd || (depth == 0 && name != nullptr && strcmp(name, "std") == 0);
    if (dwarf_tag(&child) == DW_TAG_subprogram && !dwarf_hasattr(&child, DW_AT_declaration)) {
      impl->names.push_back(FunctionName(&child));
      impl->inlineNames.push_back(
          {module, dwarf_dieoffset(&child), uint32_t(impl->names.size() - 1)});
    }
    TouchDies(impl, module, &child, depth + 1, childInStd);
  } while (dwarf_siblingof(&child, &child) == 0);
}

void AddDwarf(Impl* impl, Dwfl_Module* mod, uint32_t index) {
  Dwarf_Addr bias = 0;
  Dwarf* dwarf = dwfl_module_getdwarf(mod, &bias);
  if (dwarf == nullptr) return;
  Impl::Module& m = impl->modules[index];
  // Kept even if no unit can be read below; UnitOf takes a null here as a module without DWARF.
  m.dwarf = dwarf;
  m.bias = bias;
  Dwarf_Off offset = 0, next = 0;
  size_t headerSize = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Progress();
    Dwarf_Die unit;
    // A unit's first DIE follows its header, so its offset is the unit's offset plus the header
    // size.
    if (dwarf_offdie(dwarf, offset + headerSize, &unit) != nullptr) {
      Dwarf_Lines* lines = nullptr;
      size_t count = 0;
      if (dwarf_getsrclines(&unit, &lines, &count) == 0) {
        Dwarf_Attribute dirAttr;
        const char* compDir = dwarf_attr(&unit, DW_AT_comp_dir, &dirAttr) != nullptr
                                  ? dwarf_formstring(&dirAttr)
                                  : nullptr;
        Dwarf_Files* files = nullptr;
        size_t fileCount = 0;
        if (compDir != nullptr && compDir[0] != '\0' &&
            dwarf_getsrcfiles(&unit, &files, &fileCount) == 0) {
          for (size_t f = 0; f < fileCount; ++f) {
            const char* name = dwarf_filesrc(files, f, nullptr, nullptr);
            if (name == nullptr || name[0] == '/' || name[0] == '\0') continue;
            // Keyed by libdw's pointer, not by the text, since the rows below get their names from
            // the same file table. "../a.cc" compiled in "/src/build" is shown as
            // "/src/build/../a.cc".
            impl->joinedOf[name] =
                impl->joinedFiles.insert(std::string(compDir) + "/" + name).first->c_str();
          }
        }
        for (size_t i = 0; i < count; ++i) {
          Dwarf_Line* line = dwarf_onesrcline(lines, i);
          Dwarf_Addr addr = 0;
          int lineNo = 0;
          bool end = false;
          dwarf_lineaddr(line, &addr);
          dwarf_lineno(line, &lineNo);
          dwarf_lineendsequence(line, &end);
          const char* file = dwarf_linesrc(line, nullptr, nullptr);
          if (file != nullptr) file = impl->ShownFile(file);
          // End rows are kept too: without them the last line of a sequence would seem to cover
          // the gap after it.
          impl->lines.push_back({uintptr_t(addr + bias), file != nullptr ? file : "",
                                 uint32_t(lineNo), end});
        }
      }
      Dwarf_Addr base = 0, low = 0, high = 0;
      ptrdiff_t pos = 0;
      // A unit whose code lies in several pieces gets one row per piece, each with the same DIE
      // offset. The call returns 0 after the last range and a negative value on error.
      while ((pos = dwarf_ranges(&unit, pos, &base, &low, &high)) > 0) {
        if (high > low) {
          impl->units.push_back({uintptr_t(low + bias), uintptr_t(high + bias), index,
                                 dwarf_dieoffset(&unit)});
        }
      }
      TouchDies(impl, index, &unit, 0, false);
    }
    offset = next;
  }
}

int OnModule(Dwfl_Module* mod, void** /*userdata*/, const char* name, Dwarf_Addr start,
             void* arg) {
  ModuleScan* scan = static_cast<ModuleScan*>(arg);
  Impl* impl = scan->impl;
  Progress();
  Dwarf_Addr low = 0, high = 0;
  const char* file = nullptr;
  dwfl_module_info(mod, nullptr, &low, &high, nullptr, nullptr, &file, nullptr);
  Impl::Module m;
  m.base = uintptr_t(start != 0 ? start : low);
  m.end = uintptr_t(high);
  m.path = file != nullptr ? file : (name != nullptr ? name : "");
  m.name = ShortName(m.path);
  m.program = m.path == scan->programPath;
  m.present = true;
  m.numSyms = 0;
  m.dwarf = nullptr;
  m.bias = 0;
  // The row must be in place before the calls below, which reach it by index; none of them adds a
  // module, so pointers into the vector hold meanwhile.
  impl->modules.push_back(m);
  const uint32_t index = uint32_t(impl->modules.size() - 1);
  AddCodeRanges(mod, &impl->modules[index]);
  AddSoname(mod, &impl->modules[index]);
  AddSymbols(impl, mod, index);
  // With names only, the lines, units and type tables stay empty and the module's dwarf stays
  // null, so LineOf and UnitOf find nothing.
  if (!gZQTaskSymbolsNamesOnly) AddDwarf(impl, mod, index);
  return DWARF_CB_OK;
}

}  // namespace

void (*gZQTaskSymbolsProgress)() = nullptr;
pid_t gZQTaskSymbolsProcess = 0;

const char* ZQTaskSymbolSearchExtra() { return gSearchExtra; }

// Takes ";" as well as ":" between folders and replaces the earlier list; null clears it, and text
// beyond 511 characters is cut off.
void ZQTaskSetSymbolPath(const char* text) {
  size_t n = 0;
  for (const char* p = text != nullptr ? text : ""; *p != '\0' && n < sizeof gSearchExtra - 1;
       ++p) {
    gSearchExtra[n++] = *p == ';' ? ':' : *p;
  }
  gSearchExtra[n] = '\0';
  BuildSearchPath();
}

const char* ZQTaskSymbolSearchPath() {
  if (gSearchPath[0] == '\0') BuildSearchPath();
  return gSearchPath;
}

bool Impl::Build() {
  BuildSearchPath();
  const pid_t process = gZQTaskSymbolsProcess != 0 ? gZQTaskSymbolsProcess : getpid();
  char exe[64];
  snprintf(exe, sizeof exe, "/proc/%ld/exe", static_cast<long>(process));
  char self[4096];
  const ssize_t n = readlink(exe, self, sizeof self - 1);
  // An unreadable link leaves the program's path empty rather than ending the build.
  ModuleScan scan{this, n > 0 ? std::string(self, size_t(n)) : std::string()};
  dwfl = dwfl_begin(&kCallbacks);
  if (dwfl == nullptr) return false;
  dwfl_report_begin(dwfl);
  // The report must be closed on failure as well as on success. The session itself stays in dwfl
  // for Release to end.
  if (dwfl_linux_proc_report(dwfl, process) != 0) {
    dwfl_report_end(dwfl, nullptr, nullptr);
    return false;
  }
  dwfl_report_end(dwfl, nullptr, nullptr);
  dwfl_getmodules(dwfl, OnModule, &scan, 0);
  Progress();
  // Stable, so symbols at one address keep the order they were read in; SymbolOf walks backwards
  // and thus meets the last one read first.
  std::stable_sort(symbols.begin(), symbols.end(),
                   [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  Progress();
  // Rows at one address: a sequence's end sorts before the next sequence's start.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    if (a.address != b.address) return a.address < b.address;
    return a.end && !b.end;
  });
  Progress();
  // Pairs order by module, then offset, as the binary search in IsStdType expects.
  std::sort(stdTypes.begin(), stdTypes.end());
  std::sort(inlineNames.begin(), inlineNames.end(),
            [](const InlineName& a, const InlineName& b) {
              return a.module != b.module ? a.module < b.module : a.die < b.die;
            });
  std::sort(units.begin(), units.end(),
            [](const Unit& a, const Unit& b) { return a.start < b.start; });
  return !modules.empty();
}

// Ends the session that owns the DWARF handles and many of the file names in lines, so those must
// not be used afterwards. Clearing dwfl makes a second call do nothing.
void Impl::Release() {
  if (dwfl != nullptr) dwfl_end(dwfl);
  dwfl = nullptr;
}

int Impl::ModuleOf(uintptr_t address) const {
  for (size_t i = 0; i < modules.size(); ++i) {
    const Module& m = modules[i];
    if (m.present && address >= m.base && address < m.end) return int(i);
  }
  return -1;
}

const Impl::Symbol* Impl::SymbolOf(uintptr_t address) const {
  auto it = std::upper_bound(symbols.begin(), symbols.end(), address,
                             [](uintptr_t a, const Symbol& s) { return a < s.address; });
  // Walk back over aliases and zero-sized neighbours to the one that holds the address.
  while (it != symbols.begin()) {
    --it;
    if (!modules[it->module].present) continue;
    // A symbol at 0x1000 of size 0x20 holds 0x101f but not 0x1020; one without a size holds just
    // its own address.
    if (address < it->address + (it->size != 0 ? it->size : 1)) return &*it;
    // The nearest sized symbol below ends before the address, so the address is taken to lie in a
    // gap; zero-sized ones are passed over.
    if (it->size != 0) return nullptr;
  }
  return nullptr;
}

const Impl::Line* Impl::LineOf(uintptr_t address) const {
  // Finds the first row past the address; the one before it covers the address. With rows at
  // 0x100, 0x108 and an end at 0x110, 0x10c gives the row at 0x108 and 0x114 gives null.
  auto it = std::upper_bound(lines.begin(), lines.end(), address,
                             [](uintptr_t a, const Line& l) { return a < l.address; });
  if (it == lines.begin()) return nullptr;
  --it;
  if (it->end) return nullptr;
  return &*it;
}

const char* Impl::InlineNameOf(uint32_t module, Dwarf_Off die) const {
  auto it = std::lower_bound(inlineNames.begin(), inlineNames.end(), std::make_pair(module, die),
                             [](const InlineName& n, const std::pair<uint32_t, Dwarf_Off>& key) {
                               return n.module != key.first ? n.module < key.first
                                                            : n.die < key.second;
                             });
  // lower_bound stops at the first entry not below the key, which may belong to another DIE, so
  // both parts are compared again.
  if (it == inlineNames.end() || it->module != module || it->die != die) return nullptr;
  return names[it->name].c_str();
}

bool Impl::IsStdType(uint32_t module, Dwarf_Off die) const {
  return std::binary_search(stdTypes.begin(), stdTypes.end(), std::make_pair(module, die));
}

bool Impl::UnitOf(uintptr_t address, Dwarf_Die* unit, Dwarf_Addr* bias,
                  uint32_t* module) const {
  for (const Unit& u : units) {
    // Units are sorted by start, so no later one can hold the address.
    if (u.start > address) break;
    if (address < u.end) {
      const Module& m = modules[u.module];
      // An unloaded module keeps its rows in the table, so its state is checked here before its
      // DWARF is used.
      if (!m.present || m.dwarf == nullptr) return false;
      if (dwarf_offdie(m.dwarf, u.offset, unit) == nullptr) return false;
      *bias = m.bias;
      if (module != nullptr) *module = u.module;
      return true;
    }
  }
  return false;
}
