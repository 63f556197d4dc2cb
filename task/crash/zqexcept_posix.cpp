// Faults as POSIX signals: the handlers, the exception records made from signal and code, the
// guarded blocks (sigsetjmp scopes on the faulting thread's own stack), the process's end and
// the external dumper.
//
// The handlers run on an alternate signal stack (a stack overflow still gets its report) with
// SA_NODEFER, so a fault inside the report itself reaches the guards of the report's steps.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "task/crash/zqexcept.h"
#include "task/crash/zqexcept_internal.h"
#include "task/crash/zqsymbols.h"

extern char** environ;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr size_t kAltStackSize = 512 * 1024;
// How long the external dumper may take.
constexpr long kDumperTimeoutMs = 120 * 1000;
// Bit 1 of the page-fault error code: the access was a write.
constexpr unsigned long kPageFaultWrite = 0x2;

struct Guard {
  sigjmp_buf jump;
  tZQExceptionFilter filter;
  void* argument;
  Guard* outer;
  tZQExceptionRecord record;
};

thread_local Guard* tGuards = nullptr;
void* gAltStack = nullptr;
long gUtcOffset = 0;  // seconds east of UTC, taken at start

void MakeRecord(int signal, const siginfo_t* info, ucontext_t* context, tZQExceptionRecord* r) {
  memset(r, 0, sizeof *r);
  r->signal = signal;
  r->signalCode = info->si_code;
  r->address = ZQContextPc(context);
  switch (signal) {
    case SIGSEGV:
      r->code = kZQExcAccessViolation;
      r->accessAddress = reinterpret_cast<uintptr_t>(info->si_addr);
      r->accessWrite = (context->uc_mcontext.gregs[REG_ERR] & kPageFaultWrite) != 0;
      break;
    case SIGBUS:
      r->code = info->si_code == BUS_ADRALN ? kZQExcMisalignment : kZQExcInPageError;
      r->accessAddress = reinterpret_cast<uintptr_t>(info->si_addr);
      break;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: r->code = kZQExcIntDivideByZero; break;
        case FPE_INTOVF: r->code = kZQExcIntOverflow; break;
        case FPE_FLTDIV: r->code = kZQExcFltDivideByZero; break;
        case FPE_FLTOVF: r->code = kZQExcFltOverflow; break;
        case FPE_FLTUND: r->code = kZQExcFltUnderflow; break;
        case FPE_FLTRES: r->code = kZQExcFltInexact; break;
        case FPE_FLTINV: r->code = kZQExcFltInvalid; break;
        case FPE_FLTSUB: r->code = kZQExcArrayBounds; break;
        default: r->code = kZQExcFltInvalid; break;
      }
      break;
    case SIGILL:
      r->code = info->si_code == ILL_PRVOPC ? kZQExcPrivileged : kZQExcIllegalInstruction;
      break;
    case SIGTRAP:
      if (info->si_code == TRAP_TRACE) {
        r->code = kZQExcSingleStep;
      } else {
        // An int3 leaves the instruction pointer after it; the filters see it on the
        // instruction itself and step over it.
        r->code = kZQExcBreakpoint;
        if (info->si_code == SI_KERNEL || info->si_code == TRAP_BRKPT) {
          ZQContextSetPc(context, ZQContextPc(context) - 1);
          r->address = ZQContextPc(context);
        }
      }
      break;
    default:
      r->code = 0;
      break;
  }
}

void OnFault(int signal, siginfo_t* info, void* raw) {
  const int savedErrno = errno;
  ucontext_t* context = static_cast<ucontext_t*>(raw);
  tZQExceptionRecord record;
  MakeRecord(signal, info, context, &record);
  tZQExceptionPointers pointers{&record, context};
  for (Guard* g = tGuards; g != nullptr; g = g->outer) {
    const int result = g->filter != nullptr ? g->filter(&pointers, g->argument) : 1;
    if (result > 0) {
      tGuards = g->outer;
      g->record = record;
      siglongjmp(g->jump, 1);
    }
    if (result < 0) {
      errno = savedErrno;
      return;
    }
  }
  const int result = ZQTaskUnhandledExceptionFilter(&pointers);
  if (result < 0) {
    errno = savedErrno;
    return;
  }
  if (result > 0) {
    if (gZQTaskFatalFaultProc != nullptr) {
      // The guards of this thread belong to the code the routine leaves.
      tGuards = nullptr;
      errno = savedErrno;
      gZQTaskFatalFaultProc(signal);
    }
    _exit(128 + signal);
  }
  // The system's own handling: the signal's default action.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  errno = savedErrno;
}

void FindDumper() {
  gZQDumperPath[0] = '\0';
  const char* path = getenv("PATH");
  if (path == nullptr) return;
  const char* p = path;
  while (*p != '\0') {
    const char* end = strchr(p, ':');
    const size_t n = end != nullptr ? size_t(end - p) : strlen(p);
    char candidate[4096];
    snprintf(candidate, sizeof candidate, "%.*s/gcore", int(n), p);
    if (n > 0 && access(candidate, X_OK) == 0) {
      snprintf(gZQDumperPath, sizeof gZQDumperPath, "%s", candidate);
      return;
    }
    if (end == nullptr) break;
    p = end + 1;
  }
}

}  // namespace

uintptr_t ZQContextPc(const ucontext_t* c) { return uintptr_t(c->uc_mcontext.gregs[REG_RIP]); }
uintptr_t ZQContextFrame(const ucontext_t* c) { return uintptr_t(c->uc_mcontext.gregs[REG_RBP]); }
uintptr_t ZQContextStack(const ucontext_t* c) { return uintptr_t(c->uc_mcontext.gregs[REG_RSP]); }
void ZQContextSetPc(ucontext_t* c, uintptr_t pc) { c->uc_mcontext.gregs[REG_RIP] = greg_t(pc); }

void ZQReportRegisters(const ucontext_t* c, ZQRegisterLines which,
                       void (*out)(const char* text)) {
  const greg_t* g = c->uc_mcontext.gregs;
  auto u = [](greg_t v) { return static_cast<unsigned long>(v); };
  char line[256];
  out("    Registers:\n");
  if (which != ZQRegisterLines::kAll) {
    out(which == ZQRegisterLines::kSecure ? "        (General registers of security code not shown.)\n"
                                          : "        (General registers not shown.)\n");
    snprintf(line, sizeof line, "        RIP=%016lX RSP=%016lX RBP=%016lX Flags=%08lX\n",
             u(g[REG_RIP]), u(g[REG_RSP]), u(g[REG_RBP]), u(g[REG_EFL]));
    out(line);
    return;
  }
  snprintf(line, sizeof line, "        RAX=%016lX RBX=%016lX RCX=%016lX\n", u(g[REG_RAX]),
           u(g[REG_RBX]), u(g[REG_RCX]));
  out(line);
  snprintf(line, sizeof line, "        RDX=%016lX RSI=%016lX RDI=%016lX\n", u(g[REG_RDX]),
           u(g[REG_RSI]), u(g[REG_RDI]));
  out(line);
  snprintf(line, sizeof line, "         R8=%016lX  R9=%016lX R10=%016lX\n", u(g[REG_R8]),
           u(g[REG_R9]), u(g[REG_R10]));
  out(line);
  snprintf(line, sizeof line, "        R11=%016lX R12=%016lX R13=%016lX\n", u(g[REG_R11]),
           u(g[REG_R12]), u(g[REG_R13]));
  out(line);
  snprintf(line, sizeof line, "        R14=%016lX R15=%016lX\n", u(g[REG_R14]), u(g[REG_R15]));
  out(line);
  snprintf(line, sizeof line, "        RIP=%016lX RSP=%016lX RBP=%016lX Flags=%08lX\n",
           u(g[REG_RIP]), u(g[REG_RSP]), u(g[REG_RBP]), u(g[REG_EFL]));
  out(line);
  // REG_CSGSFS packs cs, gs and fs in its low three 16-bit words.
  const unsigned long segs = u(g[REG_CSGSFS]);
  snprintf(line, sizeof line, "         CS=%04lX  GS=%04lX  FS=%04lX\n", segs & 0xFFFF,
           (segs >> 16) & 0xFFFF, (segs >> 32) & 0xFFFF);
  out(line);
}

void ZQCrashDateTime(char* date, size_t dateSize, char* time, size_t timeSize) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const long long local = (long long)now.tv_sec + gUtcOffset;
  long long days = local / 86400;
  long long secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  snprintf(date, dateSize, "%02lld/%02lld/%02lld", m, d, y % 100);
  snprintf(time, timeSize, "%02lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
}

bool ZQRunDumper(const char* path) {
  if (gZQDumperPath[0] == '\0') return false;
  // The dumper writes "<prefix>.<pid>"; it is renamed over the (empty, 0600) dump file.
  char prefix[4096], written[4200], pid[32];
  snprintf(prefix, sizeof prefix, "%s.part", path);
  snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
  snprintf(written, sizeof written, "%s.%s", prefix, pid);
  char* argv[] = {gZQDumperPath, const_cast<char*>("-o"), prefix, pid, nullptr};
  // Allow the dumper to trace this process where the system restricts tracing to ancestors.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const pid_t child = vfork();
  if (child < 0) return false;
  if (child == 0) {
    umask(077);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execve(gZQDumperPath, argv, environ);
    _exit(127);
  }
  // A dumper that hangs must not hold the crashed process forever.
  int status = 0;
  bool ended = false;
  for (long waited = 0; waited < kDumperTimeoutMs && !ended; waited += 50) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) {
      ended = true;
      break;
    }
    const timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (!ended) {
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    unlink(written);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    unlink(written);
    return false;
  }
  chmod(written, 0600);
  return rename(written, path) == 0;
}

[[noreturn]] void ZQEndProcess(int code, bool orderly) {
  // No stdio flush (its locks may be held by the code that faulted): quick_exit runs only the
  // handlers registered for it.
  if (orderly) quick_exit(code);
  _exit(code);
}

int ZQTaskTry(void (*body)(void*), void* argument, tZQExceptionFilter filter,
              void* filterArgument, tZQExceptionRecord* record) {
  Guard guard;
  guard.filter = filter;
  guard.argument = filterArgument;
  guard.outer = tGuards;
  if (sigsetjmp(guard.jump, 1) == 0) {
    tGuards = &guard;
    body(argument);
    tGuards = guard.outer;
    return 0;
  }
  // Back from the handler, which already unlinked this guard.
  if (record != nullptr) *record = guard.record;
  return 1;
}

void* ZQTaskDetachGuards() {
  Guard* guards = tGuards;
  tGuards = nullptr;
  return guards;
}

void ZQTaskAttachGuards(void* guards) { tGuards = static_cast<Guard*>(guards); }

void ZQTaskInstallExceptionHandlers() {
  if (gAltStack == nullptr) {
    void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
      stack_t ss;
      memset(&ss, 0, sizeof ss);
      ss.ss_sp = stack;
      ss.ss_size = kAltStackSize;
      if (sigaltstack(&ss, nullptr) == 0) gAltStack = stack;
    }
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaction(s, &action, nullptr);
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) gUtcOffset = local.tm_gmtoff;
  FindDumper();
  ZQTaskReadCrashSettings();
}
