// Symbol lookup in this test program: address texts without a loader, names and lines of our
// own functions against addr2line, module prefixes of library code.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "crashrun.h"
#include "task/crash/zqsymbols.h"

namespace {

TEST(ZQTaskAddrToStr, Table) {
  struct Row {
    uintptr_t address;
    int hex;
    const char* module;
    const char* expected;
  };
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

volatile int gSymbolSink = 0;

__attribute__((noinline, noclone)) int SymbolFixture(int x) {
  gSymbolSink = gSymbolSink + x;
  asm volatile("" ::: "memory");
  return gSymbolSink * 3 + 1;
}

uintptr_t ProgramBase() {
  uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        *static_cast<uintptr_t*>(out) = info->dlpi_addr;
        return 1;
      },
      &base);
  return base;
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, n > 0 ? size_t(n) : 0);
}

TEST(CZQTaskSymbols, FunctionStartHasNoOffsetAndNoModule) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  const uintptr_t start = reinterpret_cast<uintptr_t>(&SymbolFixture);
  const std::string text = loader->AddrToStr(start, 1);
  char expected[128];
  snprintf(expected, sizeof expected, "(anonymous namespace)::SymbolFixture(int) (%08lX) [",
           static_cast<unsigned long>(start));
  EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
  EXPECT_TRUE(loader->InProgram(start));
  EXPECT_TRUE(loader->LooksLikeCode(start));
  EXPECT_FALSE(loader->LooksLikeCode(reinterpret_cast<uintptr_t>(&text)));
}

TEST(CZQTaskSymbols, NamesAndLinesMatchAddr2line) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  const uintptr_t start = reinterpret_cast<uintptr_t>(&SymbolFixture);
  const uintptr_t base = ProgramBase();
  tZQTaskSymbol whole;
  ASSERT_TRUE(loader->FindSymbol(start, &whole, nullptr));
  ASSERT_GT(whole.size, 0u);
  for (uintptr_t offset : {uintptr_t(0), uintptr_t(whole.size / 2), uintptr_t(whole.size - 1)}) {
    SCOPED_TRACE(offset);
    tZQTaskSymbol symbol;
    uintptr_t displacement = 99;
    ASSERT_TRUE(loader->FindSymbol(start + offset, &symbol, &displacement));
    EXPECT_EQ(displacement, offset);
    char command[512];
    snprintf(command, sizeof command, "addr2line -f -C -i -e '%s' 0x%lx", SelfPath().c_str(),
             static_cast<unsigned long>(start + offset - base));
    std::istringstream out(crashrun::Capture(command));
    std::string function, location;
    std::getline(out, function);
    std::getline(out, location);
    location = location.substr(0, location.find(" (discriminator"));
    EXPECT_EQ(symbol.name, function);
    EXPECT_EQ(std::string(symbol.file) + ":" + std::to_string(symbol.line), location);
  }
}

TEST(CZQTaskSymbols, LibraryCodeHasItsModulePrefix) {
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  ASSERT_NE(loader, nullptr);
  void* handle = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  const uintptr_t fn = reinterpret_cast<uintptr_t>(dlsym(handle, "getppid"));
  dlclose(handle);
  ASSERT_NE(fn, 0u);
  tZQTaskSymModuleInfo info;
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
  EXPECT_EQ(symbol.name[0], '\0');
}

}  // namespace
