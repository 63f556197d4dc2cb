// The crash child: a small program that installs the fault handlers and then faults in the way
// its argument names, so the tests can read what it left behind (report files, dumps, exit code,
// output). The fixtures are built without AddressSanitizer's checks so the fault is the program's
// own access, not the sanitizer's shadow check.
//
//   crashchild write     writes through a bad pointer (fixture with an int, a pointer, an array
//                        and a structure among its locals)
//   crashchild divide    divides by zero
//   crashchild protected a protected call that faults, then goes on
//   crashchild trace     the same with the trace filter and a fault handler
//   crashchild appdump   faults whose application dump faults twice more (ends with 101)
//   crashchild kill      as appdump, and its quick-exit handler faults once more (ends with 102)
//   crashchild breakpoint  executes a breakpoint instruction and goes on
//   crashchild secret    faults inside security code holding a key (the log open)
//   crashchild password  faults in ordinary code holding a password in a local array, in a
//                        record's member and in two argument registers (the log open)
//   crashchild shapes    faults with nested structures, null and wild pointers, strings and a
//                        library type among the locals of a frame
//   crashchild dumpfault faults whose application dump faults without a guard of its own
//   crashchild inlined   faults below two levels of inlined code
//   crashchild library   a C library function reads through a bad pointer
//   crashchild overflow  recurses until the stack runs out
//   crashchild threadoverflow  the same on a thread of the platform layer
//   crashchild task      faults inside a task named "Faulty" (back end from [QVSetup] Fibers)
//   crashchild switch    a task named "Waiter" gives up the processor to "Faulty", which faults
//                        at once (the report shows "Waiter" as the previous task)
//   crashchild early     faults while the symbol helper cannot read the tables (it is held
//                        before it reads anything; the report waits 2 seconds for it)
//   crashchild exitwhilebuilding  ends while the symbol helper is still reading the tables (held
//                        as in early), after printing "helper <pid>"
//   crashchild lockedallocator  faults while another thread holds the C library allocator's main
//                        lock (it writes the allocator's statistics into a full pipe)
//   crashchild symbols   prints the debug-file search path and the text of an address in the
//                        program, then ends
//
// The environment variable CRASH_MARK is written into the report by the application dump;
// CRASH_SYMBOL_PATH, when set, is added to the debug-file search path before the symbols load;
// CRASH_KILL_STEP=n kills the child (SIGKILL) right after step n of making the report file.
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/mem/zqtaskreport.h"
#include "childfaults.h"
#include "platform/thread.h"
#include "task/crash/zqexcept.h"
#include "task/crash/zqsymbols.h"
#include "task/crash/zqsymbols_internal.h"
#include "task/crash/zqsymhelper.h"
#include "task/zqtask.h"

namespace {

struct Pair {
  int first;
  int second;
};

struct Level5 {
  int x;
};
struct Level4 {
  Level5 in;
};
struct Level3 {
  Level4 in;
};
struct Level2 {
  Level3 in;
};
struct Level1 {
  Level2 in;
};
struct Links {
  int* none;
  int* wild;
};

int gTarget = 99;
int* volatile gBadPointer = reinterpret_cast<int*>(0x28);

void AppDump(int detail, tZQTaskOutputProc output) {
  char line[256];
  const char* mark = getenv("CRASH_MARK");
  snprintf(line, sizeof line, "Application context (detail %d): mark %s\n", detail,
           mark != nullptr ? mark : "-");
  output(line);
}

__attribute__((noinline, noclone, no_sanitize("address"))) void FaultWrite(int* where) {
  *where = 1234;
  asm volatile("" ::: "memory");
}

__attribute__((noinline, no_sanitize("address"))) void FaultRead(void*) {
  volatile int v = *gBadPointer;
  (void)v;
}

__attribute__((noinline, noclone, no_sanitize("address"))) void LocalsFixture(int seed) {
  int count = 42 + seed;
  int* target = &gTarget;
  int values[4] = {1, 2, 3, 4 + seed};
  Pair pair = {7, -3};
  ChildSink(&count, &target);
  ChildSink(values, &pair);
  FaultWrite(gBadPointer);
  ChildSink(&count, &pair);
}

__attribute__((noinline, noclone, no_sanitize("address"))) void VariableShapes(int seed) {
  Level1 deep = {{{{{5 + seed}}}}};
  Links links = {nullptr, reinterpret_cast<int*>(0x30)};
  unsigned char pstr[4] = {3, 'a', 'b', 'c'};
  char cstr[6] = "hello";
  std::string text = "library text";
  ChildSink(&deep, &links);
  ChildSink(pstr, cstr);
  ChildSink(&text, nullptr);
  FaultWrite(gBadPointer);
  ChildSink(&deep, &text);
}

__attribute__((noinline, noclone)) void Middle(int seed) {
  LocalsFixture(seed);
  asm volatile("" ::: "memory");
}

__attribute__((noinline, noclone)) void Outer(int seed) {
  Middle(seed + 0);
  asm volatile("" ::: "memory");
}

volatile int gZero = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) int Divide(int n) {
  return n / gZero;
}

int FaultingCall(void* argument) {
  FaultWrite(static_cast<int*>(argument));
  return 5;
}

int FaultHandler(void*) {
  printf("fault handler ran\n");
  return 0;
}

// As the server's context dump does: a fault inside it is counted by the kernel's filter and
// then caught, so the dump goes on.
int CountAndCatch(tZQExceptionPointers* pointers, void*) {
  ZQTaskExceptionFilter(pointers);
  return 1;
}

void DumpFaultsTwice(int, tZQTaskOutputProc output) {
  output("Application dump starts\n");
  ZQTaskTry(FaultRead, nullptr, CountAndCatch, nullptr, nullptr);
  output("Application dump after the second fault\n");
  ZQTaskTry(FaultRead, nullptr, CountAndCatch, nullptr, nullptr);
  output("Application dump goes on after the third fault\n");
}

void DumpFaultsUnguarded(int, tZQTaskOutputProc output) {
  output("Application dump starts\n");
  FaultRead(nullptr);
  output("Application dump goes on\n");
}

void FaultAtQuickExit() { ZQTaskTry(FaultRead, nullptr, CountAndCatch, nullptr, nullptr); }

void PrintReport(int, int, const char* format, va_list args) {
  char line[1024];
  ZQvsnprintf(line, sizeof line - 1, format, args);
  fputs(line, stdout);
  fflush(stdout);
}

__attribute__((noinline, noclone)) int TaskEntry(uint32_t) {
  FaultWrite(gBadPointer);
  asm volatile("" ::: "memory");
  return 0;
}

int TaskMain(void*) {
  const uint32_t id = ZQTaskCreate(256 * 1024, TaskEntry, nullptr, 0);
  if (id == 0) return 1;
  ZQTaskSetUserText("Faulty", id);
  ZQTaskStartTasking();
  GiveUpCPU();
  ZQTaskStopTasking();
  return 0;
}

volatile bool gWaiterRan = false;

__attribute__((noinline, noclone)) int WaiterEntry(uint32_t) {
  for (;;) {
    gWaiterRan = true;
    GiveUpCPU();
    asm volatile("" ::: "memory");
  }
  return 0;
}

// Runs only after the waiter, so the switch that resumes it comes from the waiter.
__attribute__((noinline, noclone)) int FaultAfterSwitch(uint32_t) {
  while (!gWaiterRan) GiveUpCPU();
  GiveUpCPU();
  FaultWrite(gBadPointer);
  asm volatile("" ::: "memory");
  return 0;
}

int SwitchMain(void*) {
  const uint32_t waiter = ZQTaskCreate(256 * 1024, WaiterEntry, nullptr, 0);
  const uint32_t faulty = ZQTaskCreate(256 * 1024, FaultAfterSwitch, nullptr, 0);
  if (waiter == 0 || faulty == 0) return 1;
  ZQTaskSetUserText("Waiter", waiter);
  ZQTaskSetUserText("Faulty", faulty);
  ZQTaskStartTasking();
  GiveUpCPU();
  ZQTaskStopTasking();
  return 0;
}

__attribute__((always_inline)) inline void InlinedStep(int* where) {
  FaultWrite(where);
  asm volatile("" ::: "memory");
}

__attribute__((always_inline)) inline void InlinedOuterStep(int* where) {
  InlinedStep(where);
  asm volatile("" ::: "memory");
}

__attribute__((noinline, noclone)) void CallsInlined(int seed) {
  InlinedOuterStep(gBadPointer + seed);
  asm volatile("" ::: "memory");
}

__attribute__((noinline, noclone)) size_t MeasureBadText() {
  const size_t n = strlen(reinterpret_cast<const char*>(gBadPointer));
  asm volatile("" ::: "memory");  // not a tail call: this frame stays on the chain
  return n;
}

volatile int gDepthLimit = 1 << 30;  // never reached: the stack ends first

__attribute__((noinline, noclone)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = char(depth);
  if (depth >= gDepthLimit) return pad[0];
  return Recurse(depth + 1) + pad[0];
}

// An account record of ordinary code: nothing in its names marks it as security code.
struct Account {
  int id;
  char password[24];
};

// The seeded password: "Hunter2-Pa55word" (its first 8 bytes, read as a little-endian word, are
// 0x2D327265746E7548; the next 8, 0x64726F7735356150).
const char kSeededPassword[] = "Hunter2-Pa55word";

// Faults writing through where, with two words of the password in its argument registers.
__attribute__((noinline, noclone, no_sanitize("address"))) void FaultHolding(int* where,
                                                                            uint64_t first,
                                                                            uint64_t second) {
  *where = 1234;
  asm volatile("" : : "r"(first), "r"(second) : "memory");
}

__attribute__((noinline, noclone, no_sanitize("address"))) void CheckAccount(int seed) {
  char password[24];
  memcpy(password, kSeededPassword, sizeof kSeededPassword);
  Account account = {7 + seed, {}};
  memcpy(account.password, kSeededPassword, sizeof kSeededPassword);
  ChildSink(password, &account);
  uint64_t first = 0, second = 0;
  memcpy(&first, password, 8);
  memcpy(&second, account.password + 8, 8);
  FaultHolding(gBadPointer, first, second);
  ChildSink(password, &account);
}

int RecurseOnThread(void*) { return Recurse(0); }

unsigned gKillStep = 0;

void KillAtStep(unsigned step) {
  if (step == gKillStep) raise(SIGKILL);
}

// A thread inside the allocator, holding its main lock: malloc_stats writes its lines under the
// lock, here into a pipe that is full and read by nobody.
FILE* gFullPipe = nullptr;
std::atomic<pid_t> gHolder{0};
std::atomic<bool> gStatsDone{false};
int HoldTheAllocator(void*) {
  gHolder = gettid();
  stderr = gFullPipe;
  malloc_stats();
  gStatsDone = true;
  return 0;
}

// Whether the thread tid is in a write system call now (read without allocating: the allocator
// may be locked).
bool InWrite(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", static_cast<long>(tid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n >= 2 && text[0] == '1' && text[1] == ' ';
}

// Asks for the process's loader, whose helper is held.
int AskForTheLoader(void*) {
  (void)ZQTaskInitSymbols();
  return 0;
}

int PrintBase(dl_phdr_info* info, size_t, void*) {
  printf("base %lx\n", static_cast<unsigned long>(info->dlpi_addr));
  return 1;  // the first entry is the program
}

}  // namespace

void ChildSink(void* a, void* b) { asm volatile("" : : "r"(a), "r"(b) : "memory"); }

int main(int argc, char** argv) {
  static const char kIni[] = "QVSZEL.INI";
  gpInifile = kIni;
  const char* symbolPath = getenv("CRASH_SYMBOL_PATH");
  if (symbolPath != nullptr) ZQTaskSetSymbolPath(symbolPath);
  const char* what = argc > 1 ? argv[1] : "";
  const bool early = strcmp(what, "early") == 0;
  if (early) {
    gZQTaskSymbolsHoldHelper = true;
    zqsymhelper::gStallTimeoutMs = 2000;
  }
  if (strcmp(what, "exitwhilebuilding") == 0) {
    gZQTaskSymbolsHoldHelper = true;
    ZQTaskInstallExceptionHandlers();
    tPlatformThread* thread = PlatformThreadCreate(AskForTheLoader, nullptr, 0, nullptr);
    if (thread == nullptr) return 3;
    while (zqsymhelper::ChildPid() == 0) usleep(1000);
    printf("helper %ld\n", static_cast<long>(zqsymhelper::ChildPid()));
    fflush(stdout);
    exit(0);
  }
  ZQTaskInstallExceptionHandlers();
  const char* killStep = getenv("CRASH_KILL_STEP");
  if (killStep != nullptr) {
    gKillStep = unsigned(atoi(killStep));
    gZQTaskReportFileStep = KillAtStep;
  }
  gZQTaskAppDumpContext2 = AppDump;
  ZQTaskSetReporter(PrintReport);
  dl_iterate_phdr(PrintBase, nullptr);
  fflush(stdout);
  if (early) {
    FaultRead(nullptr);
  } else if (strcmp(what, "write") == 0) {
    Outer(argc - 2);  // 0, but not known to the compiler
  } else if (strcmp(what, "divide") == 0) {
    printf("%d\n", Divide(7));
  } else if (strcmp(what, "protected") == 0 || strcmp(what, "trace") == 0) {
    const bool trace = strcmp(what, "trace") == 0;
    const int r = ZQTaskCallProtectedP(FaultingCall, gBadPointer, trace ? FaultHandler : nullptr,
                                       nullptr, trace ? 1 : 0);
    int good = 0;
    const int r2 = ZQTaskCallProtected(FaultingCall, &good, nullptr, nullptr, 0);
    printf("protected results %d %d, still running\n", r, r2);
    return 0;
  } else if (strcmp(what, "appdump") == 0 || strcmp(what, "kill") == 0) {
    gZQTaskAppDumpContext2 = DumpFaultsTwice;
    if (strcmp(what, "kill") == 0) at_quick_exit(FaultAtQuickExit);
    FaultRead(nullptr);
  } else if (strcmp(what, "breakpoint") == 0) {
    asm volatile("int3");
    printf("after the breakpoint\n");
    return 0;
  } else if (strcmp(what, "secret") == 0) {
    // The report goes to the log too.
    ZQConEnableLog(1);
    printf("log %s\n", ZQConLogFileName());
    fflush(stdout);
    ZQTaskStdExceptionReport();
    ExpandCipherKey(gBadPointer);
  } else if (strcmp(what, "password") == 0) {
    ZQConEnableLog(1);
    printf("log %s\n", ZQConLogFileName());
    fflush(stdout);
    ZQTaskStdExceptionReport();
    CheckAccount(argc - 2);
  } else if (strcmp(what, "shapes") == 0) {
    VariableShapes(argc - 2);
  } else if (strcmp(what, "dumpfault") == 0) {
    gZQTaskAppDumpContext2 = DumpFaultsUnguarded;
    FaultRead(nullptr);
  } else if (strcmp(what, "inlined") == 0) {
    CallsInlined(argc - 2);
  } else if (strcmp(what, "library") == 0) {
    printf("%zu\n", MeasureBadText());
  } else if (strcmp(what, "overflow") == 0) {
    printf("%d\n", Recurse(0));
  } else if (strcmp(what, "threadoverflow") == 0) {
    tPlatformThread* thread = PlatformThreadCreate(RecurseOnThread, nullptr, 0, nullptr);
    if (thread == nullptr) return 3;
    int code = 0;
    while (PlatformThreadWaitEnd(thread, 1000, &code) != 0) {
    }
    printf("%d\n", code);
  } else if (strcmp(what, "lockedallocator") == 0) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return 3;
    static const char kBlock[4096] = {};
    while (write(fds[1], kBlock, sizeof kBlock) > 0) {
    }
    fcntl(fds[1], F_SETFL, 0);
    gFullPipe = fdopen(fds[1], "w");
    if (gFullPipe == nullptr) return 3;
    setvbuf(gFullPipe, nullptr, _IONBF, 0);
    if (PlatformThreadCreate(HoldTheAllocator, nullptr, 0, nullptr) == nullptr) return 3;
    // Until the thread waits in its write with the lock held (with sanitizers the program's
    // allocator is theirs, and the statistics may not block at all).
    while (gHolder.load() == 0 || (!gStatsDone.load() && !InWrite(gHolder.load()))) usleep(1000);
    FaultRead(nullptr);
  } else if (strcmp(what, "symbols") == 0) {
    CZQTaskSymbols* loader = ZQTaskInitSymbols();
    printf("search %s\n", ZQTaskSymbolSearchPath());
    printf("symbol %s\n",
           loader != nullptr ? loader->AddrToStr(reinterpret_cast<uintptr_t>(&Divide) + 1, 1)
                             : "none");
    return 0;
  } else if (strcmp(what, "task") == 0 || strcmp(what, "switch") == 0) {
    static void* context = nullptr;
    ZQTaskMain(4u << 20, &context, 0, strcmp(what, "task") == 0 ? TaskMain : SwitchMain,
               nullptr);
  } else {
    fprintf(stderr, "unknown scenario\n");
    return 2;
  }
  printf("not reached\n");
  return 0;
}
