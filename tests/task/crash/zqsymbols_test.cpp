// Symbol lookup in this test program: address texts without a loader, names and lines of our
// own functions against addr2line, module prefixes of library code, lookups by name, variables
// dumped by name against gdb, the standard module list and the debug-file search path.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/shell/zqshell.h"
#include "crashrun.h"
#include "task/crash/zqsymbols.h"
#include "task/crash/zqsymhelper.h"

// Globals dumped by name (outside any unnamed namespace, so gdb names them plainly).
struct DumpShape {
  // The short leaves two bytes of padding before values on x86-64, and the 8-byte big is aligned
  // too, so a dump has to use the real member offsets, not a running sum of sizes.
  int count;
  short small;
  int values[3];
  long long big;
};
// gdb reads these values from the program file while the dump reads the running process, so the
// two agree only while no test writes to this variable. The same goes for gDumpCount and
// gNamespaced. The last member does not fit in 32 bits and shows whether its full width is read.
DumpShape gDumpShape = {7, -2, {1, 2, 3}, -5000000000LL};
int gDumpCount = 1234;
int gDumpLater = 1;  // changed by a test after the symbol helper started
namespace qvstest {
// DumpSymbol finds this by its bare name when asked from the program's code, but FindSymbol needs
// the namespace in front. The tests below fix both behaviours.
int gNamespaced = -17;
}  // namespace qvstest

namespace {

TEST(ZQTaskAddrToStr, Table) {
  struct Row {
    uintptr_t address;
    int hex;
    const char* module;
    const char* expected;
  };
  // Addresses below 0x1000 count as offsets from NULL, so 0xFFF is the last of them and its module
  // name is ignored. The hex flag changes the offset alone: 0x10 gives NULL+16 with 0 and
  // NULL+00000010 with 1, while the address in brackets stays hexadecimal. A null and an empty
  // module name both give <Unknown>.
  const Row rows[] = {
      {0, 1, nullptr, "NULL (00000000)"},
      {0x10, 1, nullptr, "NULL+00000010 (00000010)"},
      {0x10, 0, nullptr, "NULL+16 (00000010)"},
      {0xFFF, 0, "X", "NULL+4095 (00000FFF)"},
      {0x1000, 1, nullptr, "<Unknown> (00001000)"},
      {0x1000, 1, "", "<Unknown> (00001000)"},
      {0x7C800000, 1, "KERNEL", "KERNEL (7C800000)"},
      // Kernel addresses (the upper half) are the system's.
      {uintptr_t(0xFFFFFFFFFF600000ull), 1, nullptr, "<System> (FFFFFFFFFF600000)"},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(ZQTaskAddrToStr(rows[i].address, rows[i].hex, rows[i].module),
                 rows[i].expected);
  }
}

// Volatile, so the compiler has to keep the reads and writes in SymbolFixture, which gives that
// function a body with a size and several source lines to look up.
volatile int gSymbolSink = 0;

// Inlining or cloning could leave the code running under another name or at other addresses. The
// tests need one copy whose address, name and size belong together.
__attribute__((noinline, noclone)) int SymbolFixture(int x) {
  gSymbolSink = gSymbolSink + x;
  asm volatile("" ::: "memory");
  return gSymbolSink * 3 + 1;
}

// Returns the distance between the addresses in the program file and those in memory. A tool that
// reads the file needs it subtracted: with a base of 0x555555554000, address 0x555555555139 is
// 0x1139 in the file.
uintptr_t ProgramBase() {
  uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        *static_cast<uintptr_t*>(out) = info->dlpi_addr;
        // A non-zero result ends the iteration after the first entry, which is the main program.
        // Going on would overwrite the base with that of a library.
        return 1;
      },
      &base);
  return base;
}

std::string SelfPath() {
  char path[4096];
  // readlink does not terminate the text, so the string is built from the returned length. A
  // failure returns -1 and gives an empty path.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, n > 0 ? size_t(n) : 0);
}

TEST(CZQTaskSymbols, FunctionStartHasNoOffsetAndNoModule) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  const uintptr_t start = reinterpret_cast<uintptr_t>(&SymbolFixture);
  const std::string text = loader->AddrToStr(start, 1);
  char expected[128];
  // The bracket straight after the address belongs to the expected text. Since the name comes
  // first and the address follows it directly, the comparison also fails on a module prefix or an
  // offset.
  snprintf(expected, sizeof expected, "(anonymous namespace)::SymbolFixture(int) (%08lX) [",
           static_cast<unsigned long>(start));
  // rfind with position 0 looks for a match at the very start, so this is a prefix test. What
  // follows the opening bracket is left unchecked.
  EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
  EXPECT_TRUE(loader->InProgram(start));
  EXPECT_TRUE(loader->LooksLikeCode(start));
  // The address of a local object lies on the stack, which is readable but holds no code.
  EXPECT_FALSE(loader->LooksLikeCode(reinterpret_cast<uintptr_t>(&text)));
}

TEST(CZQTaskSymbols, NamesAndLinesMatchAddr2line) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  const uintptr_t start = reinterpret_cast<uintptr_t>(&SymbolFixture);
  const uintptr_t base = ProgramBase();
  tZQTaskSymbol whole;
  ASSERT_TRUE(loader->FindSymbol(start, &whole, nullptr));
  // A size of 0 would make size - 1 below wrap round to a huge offset.
  ASSERT_GT(whole.size, 0u);
  // Takes the first, middle and last byte: for a size of 40 the offsets are 0, 20 and 39. The last
  // one shows that the end of the range still belongs to the function.
  for (uintptr_t offset : {uintptr_t(0), uintptr_t(whole.size / 2), uintptr_t(whole.size - 1)}) {
    SCOPED_TRACE(offset);
    tZQTaskSymbol symbol;
    // Starts at a value other than 0, so the first round proves that a displacement of 0 is really
    // written.
    uintptr_t displacement = 99;
    ASSERT_TRUE(loader->FindSymbol(start + offset, &symbol, &displacement));
    EXPECT_EQ(displacement, offset);
    char command[512];
    // addr2line expects addresses as they stand in the file, hence the subtraction of base. With
    // -i it prints the innermost function first, so the first two lines of its output are the name
    // and location to compare.
    snprintf(command, sizeof command, "addr2line -f -C -i -e '%s' 0x%lx", SelfPath().c_str(),
             static_cast<unsigned long>(start + offset - base));
    std::istringstream out(crashrun::Capture(command));
    std::string function, location;
    std::getline(out, function);
    std::getline(out, location);
    // addr2line may add a discriminator after the line number. Without one, find returns npos and
    // substr keeps the whole text.
    location = location.substr(0, location.find(" (discriminator"));
    EXPECT_EQ(symbol.name, function);
    EXPECT_EQ(std::string(symbol.file) + ":" + std::to_string(symbol.line), location);
  }
}

// The address of getppid in the C library, 0 when not found.
uintptr_t LibcGetppid() {
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so the test looks at the
  // copy the program runs with. dlclose gives back just this extra reference, and the address
  // stays valid because the program itself still holds the library.
  void* handle = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  const uintptr_t fn = reinterpret_cast<uintptr_t>(dlsym(handle, "getppid"));
  dlclose(handle);
  return fn;
}

TEST(CZQTaskSymbols, LibraryCodeHasItsModulePrefix) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  const uintptr_t fn = LibcGetppid();
  ASSERT_NE(fn, 0u);
  tZQTaskSymModuleInfo info;
  // The lookup uses an address two bytes into the function, so an offset has to appear in the
  // text. The module name is stored as libc but printed in capitals before the exclamation mark.
  ASSERT_TRUE(loader->GetModuleInfo(fn + 2, &info));
  EXPECT_STREQ(info.moduleName, "libc");
  EXPECT_FALSE(loader->InProgram(fn));
  const std::string text = loader->AddrToStr(fn + 2, 1);
  char expected[64];
  snprintf(expected, sizeof expected, "+00000002 (%08lX)", static_cast<unsigned long>(fn + 2));
  EXPECT_EQ(text.rfind("LIBC!", 0), 0u) << text;
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // Decimal offsets on request.
  snprintf(expected, sizeof expected, "+2 (%08lX)", static_cast<unsigned long>(fn + 2));
  EXPECT_NE(std::string(loader->AddrToStr(fn + 2, 0)).find(expected), std::string::npos);
}

TEST(CZQTaskSymbols, UnknownAddressesFallBackToBareText) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  EXPECT_STREQ(loader->AddrToStr(0, 1), "NULL (00000000)");
  EXPECT_STREQ(loader->AddrToStr(0x10, 0), "NULL+16 (00000010)");
  tZQTaskSymbol symbol;
  EXPECT_FALSE(loader->FindSymbol(0x10, &symbol, nullptr));
  // A failed lookup has to leave an empty name, so that a caller who prints it shows no leftover
  // text.
  EXPECT_EQ(symbol.name[0], '\0');
}

TEST(CZQTaskSymbols, FindSymbolByName) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  const uintptr_t getppidAt = LibcGetppid();
  ASSERT_NE(getppidAt, 0u);
  const uintptr_t fixture = reinterpret_cast<uintptr_t>(&SymbolFixture);
  struct Row {
    const char* name;
    uintptr_t address;  // 0: not found
    const char* found;  // the name filled in
  };
  // A function is found by its full signature, without its parameters, or by its last name part
  // alone, and in each case the full name is filled in. A module prefix ignores case and limits
  // the search: getppid is in libc, so asking libm fails. A variable in a namespace needs its
  // qualifier here, and part of a name such as SymbolFix does not match.
  const Row rows[] = {
      {"(anonymous namespace)::SymbolFixture(int)", fixture,
       "(anonymous namespace)::SymbolFixture(int)"},
      {"(anonymous namespace)::SymbolFixture", fixture,
       "(anonymous namespace)::SymbolFixture(int)"},
      {"SymbolFixture", fixture, "(anonymous namespace)::SymbolFixture(int)"},
      {"gDumpCount", reinterpret_cast<uintptr_t>(&gDumpCount), "gDumpCount"},
      {"qvstest::gNamespaced", reinterpret_cast<uintptr_t>(&qvstest::gNamespaced),
       "qvstest::gNamespaced"},
      {"libc!getppid", getppidAt, "getppid"},
      {"LIBC!getppid", getppidAt, "getppid"},
      {"libm!getppid", 0, ""},
      {"gNamespaced", 0, ""},
      {"SymbolFix", 0, ""},
      {"nosuch_function_of_ours", 0, ""},
      {"", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tZQTaskSymbol symbol;
    // Address 0 in a row stands for a miss. The two checks after this one then also require that
    // the miss leaves address 0 and an empty name.
    EXPECT_EQ(loader->FindSymbol(row.name, &symbol), row.address != 0);
    EXPECT_EQ(symbol.address, row.address);
    EXPECT_STREQ(symbol.name, row.found);
  }
  tZQTaskSymbol symbol;
  ASSERT_TRUE(loader->FindSymbol("SymbolFixture", &symbol));
  tZQTaskSymbol byAddress;
  ASSERT_TRUE(loader->FindSymbol(fixture, &byAddress, nullptr));
  EXPECT_EQ(symbol.size, byAddress.size);
}

// The output routine gets no argument besides the line, so it collects into a global. It appends,
// and callers therefore clear the list before a dump.
std::vector<std::string> gDumped;
void CollectDump(const char* line) { gDumped.push_back(line); }

// Our lines for one variable in the form gdb prints its value: the value of a single line
// ("[int32] = 42 (0x0000002A)" gives 42), a structure's members in braces.
std::string AsGdb(const std::vector<std::string>& lines) {
  // The first line is indented by four spaces and members by eight. The optional words Parameter
  // and Local are dropped, because gdb does not print them.
  static const std::regex kHead(R"(^    (?:Parameter |Local )?\S+ (.*)\n$)");
  static const std::regex kMember(R"(^        (\w+) (.*)\n$)");
  auto value = [](const std::string& rest) {
    // The value is matched lazily so that the optional hexadecimal part can take the end of the
    // line. A greedy match would swallow it into the value.
    static const std::regex kValue(R"(^\[[^\]]+\] = (.*?)(?: \(0x[0-9A-F]+\))?$)");
    std::smatch m;
    // A text that does not fit comes back with a question mark in front, so it cannot equal gdb's
    // output and still shows up in the failure message.
    return std::regex_match(rest, m, kValue) ? std::string(m[1]) : "?" + rest;
  };
  std::smatch m;
  if (lines.empty() || !std::regex_match(lines[0], m, kHead)) return "?";
  // An array is dumped on one line with its braces, so it takes this path too. Several lines mean
  // a structure: gDumpShape becomes {count = 7, small = -2, values = {1, 2, 3}, big =
  // -5000000000}.
  if (lines.size() == 1) return value(m[1]);
  std::string text = "{";
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!std::regex_match(lines[i], m, kMember)) return "?" + lines[i];
    text += (i > 1 ? ", " : "") + std::string(m[1]) + " = " + value(m[2]);
  }
  return text + "}";
}

TEST(CZQTaskSymbols, DumpSymbolShowsGlobalsAsGdbPrintsThem) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  const char* names[] = {"gDumpShape", "gDumpCount", "qvstest::gNamespaced"};
  std::string command = "gdb -nx -batch";
  // gdb answers the print commands in the order given, so the n-th result belongs to the n-th
  // name.
  for (const char* name : names) command += std::string(" -ex 'print ") + name + "'";
  const std::string gdb = crashrun::Capture(command + " '" + SelfPath() + "' 2>&1");
  std::vector<std::string> expected;
  std::istringstream in(gdb);
  std::string line;
  static const std::regex kPrint(R"(^\$\d+ = (.*)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    // Keeps the numbered results, such as $2 = 1234, and drops whatever else gdb writes. Its error
    // text is captured as well and appears in the failure message.
    if (std::regex_match(line, m, kPrint)) expected.push_back(m[1]);
  }
  // Has to stop the test on a mismatch, because the loop below indexes expected by the position in
  // names.
  ASSERT_EQ(expected.size(), 3u) << gdb;
  // The code address tells DumpSymbol from where the name is seen. Globals need no stack frame, so
  // the frame is 0.
  const uintptr_t pc = reinterpret_cast<uintptr_t>(&SymbolFixture);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    gDumped.clear();
    ASSERT_TRUE(loader->DumpSymbol(pc, 0, names[i], CollectDump));
    EXPECT_EQ(AsGdb(gDumped), expected[i]) << gdb;
  }
  // A name within its namespace, unqualified; the line names it as the program does.
  gDumped.clear();
  ASSERT_TRUE(loader->DumpSymbol(pc, 0, "gNamespaced", CollectDump));
  // The hexadecimal part is the 32-bit pattern of the value: 0x100000000 - 17 = 0xFFFFFFEF.
  EXPECT_EQ(gDumped, std::vector<std::string>{"    gNamespaced [int32] = -17 (0xFFFFFFEF)\n"});
  // The name vstest is the tail of qvstest, so a qualifier has to match a whole namespace name.
  // Member expressions are not taken either. A miss returns false and writes no line.
  for (const char* unknown : {"nosuch_variable", "other::gNamespaced", "vstest::gNamespaced",
                              "gDumpShape.count", ""}) {
    SCOPED_TRACE(unknown);
    gDumped.clear();
    EXPECT_FALSE(loader->DumpSymbol(pc, 0, unknown, CollectDump));
    EXPECT_TRUE(gDumped.empty());
  }
}

TEST(CZQTaskSymbols, DumpSymbolWithholdsSecurityCode) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  gDumped.clear();
  // The name counts as found, so the result is true, but one fixed line takes the place of type
  // and value.
  ASSERT_TRUE(loader->DumpSymbol(reinterpret_cast<uintptr_t>(&SymbolFixture), 0, "gFixtureKeys",
                                 CollectDump));
  EXPECT_EQ(gDumped, std::vector<std::string>{"    (Variables of security code not shown.)\n"});
}

// What DumpSymbol answered for a name seen from a place in LocalsFixture.
struct Seen {
  bool found = false;
  std::vector<std::string> lines;
};
// The key joins place and name, so the two variables called count stay apart as outer:count and
// inner:count.
std::map<std::string, Seen> gSeen;

// Dumps name as its caller sees it: the caller's code address (inside the call) and the
// caller's frame pointer.
__attribute__((noinline, noclone)) void Record(const char* where, uintptr_t frame,
                                               const char* name) {
  // The return address is the instruction after the call, which may already belong to another
  // block. One byte less lies inside the call, where the caller's scope holds.
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) - 1;
  gDumped.clear();
  Seen seen;
  // The loader is used without a null check, so a test has to make sure that it exists before it
  // calls LocalsFixture.
  seen.found = ZQTaskInitSymbols()->DumpSymbol(pc, frame, name, CollectDump);
  seen.lines = gDumped;
  gSeen[std::string(where) + ":" + name] = seen;
}

// Handing the addresses to an asm statement that claims to touch memory forces the variables to be
// stored with their current values, and the compiler must assume they may have changed.
void Sink(void* a, void* b) { asm volatile("" : : "r"(a), "r"(b) : "memory"); }

// The address sanitizer may move locals to a stack of its own, so it is switched off here. Without
// inlining, the frame address taken below belongs to this function and not to the test.
__attribute__((noinline, noclone, no_sanitize("address"))) void LocalsFixture(int seed) {
  int count = 42 + seed;
  int values[3] = {4, 5, 6 + seed};
  Sink(&count, values);
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  for (const char* name : {"count", "values", "seed", "gDumpCount", "nosuch"}) {
    Record("outer", frame, name);
  }
  {
    int count = 77 + seed;  // the inner block's own count hides the outer one
    Sink(&count, nullptr);
    Record("inner", frame, "count");
    // A use after Record keeps the inner count alive during the call. Otherwise its slot could be
    // reused before the dump reads it. The last Sink call does the same for the outer variables.
    Sink(&count, nullptr);
  }
  Sink(&count, values);
}

TEST(CZQTaskSymbols, DumpSymbolFindsLocalsInnermostFirst) {
  ASSERT_NE(ZQTaskInitSymbols(), nullptr);
  gSeen.clear();
  // Passes 0, so the outer count is 42, the inner one 77 and the last array element 6.
  LocalsFixture(int(gSymbolSink) * 0);
  struct Row {
    const char* key;
    bool found;
    const char* line;  // the one line expected (a prefix for the parameter)
  };
  const Row rows[] = {
      {"outer:count", true, "    Local count [int32] = 42 (0x0000002A)\n"},
      {"outer:values", true, "    Local values [array(3x4)] = {4, 5, 6}\n"},
      {"inner:count", true, "    Local count [int32] = 77 (0x0000004D)\n"},
      // The parameter's value may live in a register in the optimised build.
      {"outer:seed", true, "    Parameter seed "},
      {"outer:gDumpCount", true, "    gDumpCount [int32] = 1234 (0x000004D2)\n"},
      {"outer:nosuch", false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const Seen& seen = gSeen[row.key];
    EXPECT_EQ(seen.found, row.found);
    if (row.line == nullptr) {
      EXPECT_TRUE(seen.lines.empty());
      continue;
    }
    ASSERT_EQ(seen.lines.size(), 1u);
    // Compares the start of the line. For rows that end in a line break this covers the whole
    // line, while the row for seed leaves type and value open.
    EXPECT_EQ(seen.lines[0].rfind(row.line, 0), 0u) << seen.lines[0];
  }
}

// The symbol helper reads a variable from this process when asked, not as it was at its start.
TEST(CZQTaskSymbols, DumpSymbolReadsTheValueOfNow) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  const uintptr_t pc = reinterpret_cast<uintptr_t>(&SymbolFixture);
  // The first value differs from the initial 1, and each later one from the value before it, so a
  // stale read fails in every round. For 300 the line ends in 300 (0x0000012C). The last value
  // puts the initial one back.
  for (int value : {2, 300, 1}) {
    SCOPED_TRACE(value);
    gDumpLater = value;
    gDumped.clear();
    ASSERT_TRUE(loader->DumpSymbol(pc, 0, "gDumpLater", CollectDump));
    char expected[80];
    snprintf(expected, sizeof expected, "    gDumpLater [int32] = %d (0x%08X)\n", value,
             unsigned(value));
    EXPECT_EQ(gDumped, std::vector<std::string>{expected});
  }
}

// An output routine that leaves at its first line (as a fault's jump out of a report step does).
void LeaveAtTheFirstLine(const char*) { throw std::runtime_error("left"); }

// A lookup left in the middle of its output lines does not hand its rest to the next one.
TEST(CZQTaskSymbols, ALookupLeftInItsOutputLeavesTheNextOneWhole) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  const uintptr_t pc = reinterpret_cast<uintptr_t>(&SymbolFixture);
  // gDumpShape takes several lines, so leaving at the first one abandons the rest of the answer.
  // The next dump must return exactly its own line, and the address lookup after it must be
  // answered correctly too.
  EXPECT_THROW(loader->DumpSymbol(pc, 0, "gDumpShape", LeaveAtTheFirstLine), std::runtime_error);
  gDumped.clear();
  ASSERT_TRUE(loader->DumpSymbol(pc, 0, "gNamespaced", CollectDump));
  EXPECT_EQ(gDumped, std::vector<std::string>{"    gNamespaced [int32] = -17 (0xFFFFFFEF)\n"});
  tZQTaskSymbol symbol;
  uintptr_t displacement = 0;
  ASSERT_TRUE(loader->FindSymbol(pc, &symbol, &displacement));
  EXPECT_EQ(symbol.address, pc);
}

// A forked copy of a process with a symbol helper starts and ends a helper of its own: the
// parent's goes on answering.
TEST(CZQTaskSymbols, AForkedCopyLeavesItsParentsHelperAlone) {
  ASSERT_NE(ZQTaskInitSymbols(), nullptr);
  // The helper has to run before the fork, or the copy would have no inherited helper to leave
  // alone.
  const pid_t helper = zqsymhelper::ChildPid();
  ASSERT_NE(helper, 0);
  const uintptr_t fixture = reinterpret_cast<uintptr_t>(&SymbolFixture);
  const pid_t child = fork();
  if (child == 0) {
    CZQTaskSymbols* loader = ZQTaskInitSymbols();
    // The copy must have a helper, and not the one whose process number it inherited.
    const bool own = zqsymhelper::ChildPid() != 0 && zqsymhelper::ChildPid() != helper;
    const bool named = loader != nullptr &&
                       strstr(loader->AddrToStr(fixture, 1), "SymbolFixture") != nullptr;
    ZQTaskEndSymbols();
    // The copy reports through its exit code, since a failed check in it would not reach the
    // parent's test run. _exit also skips the exit handlers and buffered output inherited from the
    // parent.
    _exit(own && named ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(zqsymhelper::ChildPid(), helper);
  // Signal 0 sends nothing and just checks that the process exists. An ended but uncollected
  // process would pass as well, so the lookup below shows that the helper still answers.
  EXPECT_EQ(kill(helper, 0), 0);
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  EXPECT_NE(strstr(loader->AddrToStr(fixture, 1), "SymbolFixture"), nullptr);
}

TEST(CZQTaskSymbols, LoadStandardReadsTheModuleList) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  struct Row {
    const char* keys;     // the [QVSetup] lines
    unsigned names;       // LoadStandard(0)
    unsigned allLoaded;   // LoadStandard(1)
    const char* missing;  // the debugger line for a name not loaded, or ""
  };
  // LoadStandard(0) counts names, and LoadStandard(1) loads them and returns 1 only if none
  // failed. A missing or empty DLL entry gives the 5 standard names. A list replaces them, with
  // empty parts skipped, while a leading plus sign adds to them: 5 + 1 = 6.
  const Row rows[] = {
      {"", 5, 1, ""},
      {"DLL=\r\n", 5, 1, ""},
      {"DLL=libc.so.6;;libm.so.6;\r\n", 2, 1, ""},
      {"DLL=+libdw.so.1\r\n", 6, 1, ""},
      {"DLL=libc\r\n", 1, 1, ""},
      {"DLL=libc.so.6;nosuch.so.9\r\n", 2, 0,
       "ZQSym: Could not load symbols for 'nosuch.so.9'.\n"},
  };
  // The settings file name is a global shared with other tests, so it is put back after the loop.
  const char* savedIni = gpInifile;
  static const char kIni[] = "QVSZEL.INI";
  gpInifile = kIni;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    TestFolder home;
    home.Write("QVSZEL.INI", std::string("[QVSetup]\r\n") + row.keys);
    EXPECT_EQ(loader->LoadStandard(0), row.names);
    // Capturing starts after the counting call, so the text compared below comes from the loading
    // call alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(loader->LoadStandard(1), row.allLoaded);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, row.missing);
  }
  gpInifile = savedIni;
}

TEST(ZQTaskSetSymbolPath, FoldersFollowTheProgramsFolder) {
  std::string self = SelfPath();
  const std::string folder = self.substr(0, self.rfind('/'));
  struct Row {
    std::string text;
    std::string path;
  };
  // The program's folder comes first, and semicolons become colons. The last text has 601
  // characters, of which the slash and 510 letters remain.
  const Row rows[] = {
      {"", folder},
      {"/a;/b/c", folder + ":/a:/b/c"},
      {"/a:/b", folder + ":/a:/b"},
      // At most 511 characters are kept.
      {"/" + std::string(600, 'x'), folder + ":/" + std::string(510, 'x')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 20));
    ZQTaskSetSymbolPath(row.text.c_str());
    EXPECT_EQ(ZQTaskSymbolSearchPath(), row.path);
  }
  // The path outlives the test, so it is set back to the program's folder alone.
  ZQTaskSetSymbolPath("");
}

}  // namespace
