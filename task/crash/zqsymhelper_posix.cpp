// The symbol helper on POSIX: this program itself, started again (fork, then exec of
// /proc/self/exe with QVS_SYMBOL_HELPER in its environment, caught before main), on one end of a
// socket pair (a socket, so that a write to a helper that ended fails with EPIPE instead of
// raising SIGPIPE in the server).
//
// A fresh program rather than a forked copy: a copy inherits the allocator's locks as they were
// at the fork, held for good when the fault struck inside the allocator or another thread was in
// it, and reading the tables allocates all the time. Between the fork and the exec the child only
// makes system calls. Inside a fault the fork is _Fork(), which runs no fork handlers (fork()
// would take the allocator's locks, which the faulting code may hold itself). The helper reads
// the modules the asking process has mapped (/proc/PID/maps) and its memory (process_vm_readv:
// a parent is readable by its child where tracing is allowed, and the asking process allows its
// helper where the system restricts tracing to ancestors).
#include "task/crash/zqsymhelper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "task/crash/zqexcept.h"
#include "task/crash/zqsaferead.h"
#include "task/crash/zqsymbols.h"
#include "task/crash/zqsymbols_internal.h"
#include "task/zqtask_internal.h"

extern char** environ;

namespace zqsymhelper {

int gStallTimeoutMs = 30 * 1000;

namespace {

// How long the tables may take however steadily they progress.
constexpr int kBuildLimitMs = 10 * 60 * 1000;
// At most one progress frame this often.
constexpr long kProgressEveryMs = 100;
// How long one answer may take once the tables are built (a dump of every global included).
constexpr int kAnswerTimeoutMs = 60 * 1000;
// A helper nobody asks for this long ends by itself (its parent may have left without stopping
// it).
constexpr int kIdleExitMs = 60 * 1000;
// How long a thread waits for another's question to the helper before it gives up.
constexpr int kBusyWaitMs = 5 * 1000;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};

// The frames the child writes: output lines, then the answer; at start, one ready frame.
enum class Frame : uint32_t { kLine = 1, kAnswer, kReady, kProgress };
struct FrameHeader {
  Frame kind;
  uint32_t length;
};

// What the helper takes from the asking process, sent first: whose modules and memory it reads
// and the settings its lookups follow there.
struct Settings {
  pid_t process;
  int dumpSecureLocals;
  uint32_t reportFlags;
  bool namesOnly;
  bool hold;
  char searchExtra[512];
};

constexpr char kHelperVariable[] = "QVS_SYMBOL_HELPER";
constexpr size_t kMaxEnvironment = 1024;

enum State : int { kNone, kRunning, kFailed };
std::atomic<int> gState{kNone};
std::atomic<pid_t> gChild{-1};
pid_t gParent = 0;  // the process that started the helper (a forked copy of it has none)
int gSocket = -1;  // the parent's end
// One question at a time: the dropout monitor's thread and the task thread may both ask. The
// thread holding it; a thread that left a question through a fault's jump takes it back.
std::atomic<pid_t> gOwner{0};
bool gAsking = false;  // a question is under way (its answer not yet read whole)

Settings gSettings;     // the asking process's settings
Request gRequest;       // the parent's question
Request gChildRequest;  // the child's copy
Answer gAnswer;         // the child's answer
char gLine[kTextSize];

long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool WriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

// Reads exactly length bytes before the deadline (monotonic milliseconds); false on time-out,
// end of file or error.
bool ReadAll(int fd, void* data, size_t length, long deadline) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    const long left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

// ---- The child ----

int gAnswerFd = -1;

void SendLine(const char* text) {
  const size_t n = strnlen(text, kTextSize - 1);
  const FrameHeader header{Frame::kLine, uint32_t(n)};
  if (!WriteAll(gAnswerFd, &header, sizeof header) || !WriteAll(gAnswerFd, text, n)) _exit(0);
}

long gLastProgress = 0;

void SendProgress() {
  const long now = NowMs();
  if (now - gLastProgress < kProgressEveryMs) return;
  gLastProgress = now;
  const FrameHeader header{Frame::kProgress, 0};
  if (!WriteAll(gAnswerFd, &header, sizeof header)) _exit(0);
}

void CopyText(char* dest, size_t size, const char* text) {
  if (text == nullptr) text = "";
  const size_t n = strnlen(text, size - 1);
  memcpy(dest, text, n);
  dest[n] = '\0';
}

void Serve(CZQTaskSymbols* loader, const Request& q, Answer* r) {
  const char* text = q.hasText ? q.text : nullptr;
  switch (q.op) {
    case Op::kLoadModule: r->value = loader->LoadModule(text, q.a); break;
    case Op::kLoadModuleFromAddr: r->value = loader->LoadModuleFromAddr(q.a); break;
    case Op::kFindModule: r->value = loader->FindModule(q.a); break;
    case Op::kGetModuleInfo: r->value = loader->GetModuleInfo(q.a, &r->info); break;
    case Op::kGetModuleBase: r->word = loader->GetModuleBase(q.a); break;
    case Op::kUnloadModule: r->value = loader->UnloadModule(q.a); break;
    case Op::kUnloadAll: r->value = loader->UnloadAll(); break;
    case Op::kLooksLikeCode: r->value = loader->LooksLikeCode(q.a); break;
    case Op::kInProgram: r->value = loader->InProgram(q.a); break;
    case Op::kInSecureCode: r->value = loader->InSecureCode(q.a); break;
    case Op::kFindSymbolAt:
      r->value = loader->FindSymbol(q.a, &r->symbol, &r->word, q.number != 0);
      break;
    case Op::kFindSymbolNamed: r->value = loader->FindSymbol(text, &r->symbol); break;
    case Op::kAddrToStr: {
      const char* named = loader->AddrToStr(q.a, q.number, q.b != 0);
      r->hasText = named != nullptr;
      CopyText(r->text, sizeof r->text, named);
      break;
    }
    case Op::kInlineChain: {
      tZQTaskInlineLevel levels[kMaxLevels];
      const int max = q.number < kMaxLevels ? q.number : kMaxLevels;
      const int n = loader->InlineChain(q.a, q.b != 0, levels, max);
      r->value = n;
      for (int i = 0; i < n; ++i) {
        CopyText(r->levels[i].function, sizeof r->levels[i].function, levels[i].function);
        CopyText(r->levels[i].file, sizeof r->levels[i].file, levels[i].file);
        r->levels[i].line = levels[i].line;
      }
      break;
    }
    case Op::kEnumLocals: loader->EnumLocals(q.a, q.b, SendLine); break;
    case Op::kEnumGlobals: loader->EnumGlobals(text, SendLine); break;
    case Op::kDumpSymbol: r->value = loader->DumpSymbol(q.a, q.b, text, SendLine); break;
  }
}

[[noreturn]] void ServeFor(int fd) {
  // A fault in here is the helper's own end, never a report of the asking process's.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s : kFaultSignals) sigaction(s, &action, nullptr);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  gAnswerFd = fd;
  Settings settings;
  // A helper serves the process that started it, and no other.
  if (!ReadAll(fd, &settings, sizeof settings, NowMs() + kAnswerTimeoutMs) ||
      settings.process != getppid()) {
    _exit(0);
  }
  settings.searchExtra[sizeof settings.searchExtra - 1] = '\0';
  gZQTaskSymbolsProcess = settings.process;
  gZQSafeReadProcess = settings.process;
  gZQTaskDumpSecureLocals = settings.dumpSecureLocals;
  gExceptionReportFlags = settings.reportFlags;
  gZQTaskSymbolsNamesOnly = settings.namesOnly;
  ZQTaskSetSymbolPath(settings.searchExtra);
  while (settings.hold) pause();
  gZQTaskSymbolsProgress = SendProgress;
  CZQTaskSymbols* loader = new CZQTaskSymbols(0, 0);
  const FrameHeader ready{Frame::kReady, loader->Initialised() ? 1u : 0u};
  if (!WriteAll(fd, &ready, sizeof ready)) _exit(0);
  for (;;) {
    if (!ReadAll(fd, &gChildRequest, sizeof gChildRequest, NowMs() + kIdleExitMs)) _exit(0);
    memset(&gAnswer, 0, sizeof gAnswer);
    gChildRequest.text[kTextSize - 1] = '\0';
    Serve(loader, gChildRequest, &gAnswer);
    const FrameHeader header{Frame::kAnswer, uint32_t(sizeof gAnswer)};
    if (!WriteAll(fd, &header, sizeof header) || !WriteAll(fd, &gAnswer, sizeof gAnswer)) {
      _exit(0);
    }
  }
}

// The helper's start, before main (and before the program's own static objects are made): a
// program started with the variable set is a helper and nothing else.
__attribute__((constructor(101))) void RunIfHelper() {
  const char* value = getenv(kHelperVariable);
  if (value == nullptr) return;
  ServeFor(atoi(value));
}

char gVariable[64];
char* gEnvironment[kMaxEnvironment];
char gExe[] = "/proc/self/exe";
char gArgument0[] = "qvs-symbol-helper";
char* gArguments[] = {gArgument0, nullptr};

// In the forked child: system calls only, then the program again as the helper.
[[noreturn]] void ExecHelper(int fd, pid_t parent) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != parent) _exit(0);  // the parent ended before the line above
  // The server's own descriptors (listeners, clients' sockets) are not the helper's to hold.
  if (fd > 3) close_range(3, unsigned(fd) - 1, 0);
  close_range(unsigned(fd) + 1, ~0u, 0);
  fcntl(fd, F_SETFD, 0);  // kept through the exec
  // "QVS_SYMBOL_HELPER=<fd>" first, then the process's own environment.
  const size_t prefix = sizeof kHelperVariable - 1;
  memcpy(gVariable, kHelperVariable, prefix);
  gVariable[prefix] = '=';
  char digits[16];
  int n = 0;
  for (unsigned v = unsigned(fd); n == 0 || v != 0; v /= 10) digits[n++] = char('0' + v % 10);
  size_t at = prefix + 1;
  while (n > 0) gVariable[at++] = digits[--n];
  gVariable[at] = '\0';
  size_t count = 0;
  gEnvironment[count++] = gVariable;
  for (char** e = environ; e != nullptr && *e != nullptr && count + 1 < kMaxEnvironment; ++e) {
    if (strncmp(*e, kHelperVariable, prefix) != 0) gEnvironment[count++] = *e;
  }
  gEnvironment[count] = nullptr;
  execve(gExe, gArguments, gEnvironment);
  _exit(127);
}

// ---- The parent ----

// Forgets the helper: ended (killed and collected) when this process started it; only its socket
// closed in a forked copy of that process, whose child it is not.
void CloseChild() {
  if (gSocket >= 0) close(gSocket);
  gSocket = -1;
  if (gChild > 0 && gParent == getpid()) {
    kill(gChild, SIGKILL);
    while (waitpid(gChild, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  gChild = -1;
}

void Fail() {
  CloseChild();
  gState.store(kFailed);
}

bool StartChild() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t parent = getpid();
  const pid_t child = gZQTaskInException > 0 ? _Fork() : fork();
  if (child == 0) {
    close(ends[0]);
    ExecHelper(ends[1], parent);
  }
  close(ends[1]);
  gChild = child;
  gSocket = ends[0];
  if (child < 0) return false;
  // Where the system lets a process be read only by its ancestors, this one lets its helper.
  prctl(PR_SET_PTRACER, child, 0, 0, 0);
  gSettings.process = parent;
  gSettings.dumpSecureLocals = gZQTaskDumpSecureLocals;
  gSettings.reportFlags = gExceptionReportFlags;
  gSettings.namesOnly = gZQTaskSymbolsNamesOnly;
  gSettings.hold = gZQTaskSymbolsHoldHelper;
  CopyText(gSettings.searchExtra, sizeof gSettings.searchExtra, ZQTaskSymbolSearchExtra());
  if (!WriteAll(gSocket, &gSettings, sizeof gSettings)) return false;
  const long limit = NowMs() + kBuildLimitMs;
  for (;;) {
    FrameHeader frame{};
    if (!ReadAll(gSocket, &frame, sizeof frame, std::min(limit, NowMs() + gStallTimeoutMs))) {
      return false;
    }
    if (frame.kind != Frame::kProgress) return frame.kind == Frame::kReady && frame.length == 1;
  }
}

// Holds the question lock for the calling thread; false when another thread keeps it too long.
bool Enter() {
  const pid_t self = gettid();
  if (gOwner.load() == self) return true;
  const long deadline = NowMs() + kBusyWaitMs;
  for (;;) {
    pid_t idle = 0;
    if (gOwner.compare_exchange_strong(idle, self)) return true;
    if (NowMs() >= deadline) return false;
    const timespec pause = {0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void Leave() { gOwner.store(0); }

bool StartLocked() {
  if (gState.load() != kNone && gParent != getpid()) {
    // A copy of the process that started the helper: the helper is not ours to ask or end.
    CloseChild();
    gState.store(kNone);
  }
  gParent = getpid();
  if (gState.load() == kNone && !StartChild()) Fail();
  if (gState.load() == kNone) gState.store(kRunning);
  return gState.load() == kRunning;
}

}  // namespace

bool Start() {
  if (!Enter()) return false;
  const bool running = StartLocked();
  Leave();
  return running;
}

pid_t ChildPid() {
  const pid_t child = gChild.load();
  return child > 0 ? child : 0;
}

bool Started() { return gState.load() != kNone && gParent == getpid(); }

void Stop() {
  if (!Enter()) return;
  CloseChild();
  gState.store(kNone);
  Leave();
}

bool Ask(Op op, uintptr_t a, uintptr_t b, int32_t number, const char* text,
         tZQTaskOutputProc output, Answer* answer) {
  // A text the request cannot hold whole names nothing the helper knows.
  if (text != nullptr && strnlen(text, kTextSize) >= kTextSize) return false;
  if (!Enter()) return false;
  if (gAsking) {
    // The last question was left by a fault's jump out of its output: its frames are unread.
    CloseChild();
    gState.store(kNone);
  }
  bool answered = false;
  if (StartLocked()) {
    gAsking = true;
    gRequest.op = op;
    gRequest.a = a;
    gRequest.b = b;
    gRequest.number = number;
    gRequest.hasText = text != nullptr;
    CopyText(gRequest.text, sizeof gRequest.text, text);
    const long deadline = NowMs() + kAnswerTimeoutMs;
    bool ok = WriteAll(gSocket, &gRequest, sizeof gRequest);
    while (ok) {
      FrameHeader header{};
      ok = ReadAll(gSocket, &header, sizeof header, deadline);
      if (!ok) break;
      if (header.kind == Frame::kAnswer && header.length == sizeof gAnswer) {
        ok = ReadAll(gSocket, answer, sizeof *answer, deadline);
        answered = ok;
        break;
      }
      ok = header.kind == Frame::kLine && header.length < sizeof gLine &&
           ReadAll(gSocket, gLine, header.length, deadline);
      if (!ok) break;
      gLine[header.length] = '\0';
      if (output != nullptr) output(gLine);
    }
    if (!ok) Fail();
    gAsking = false;
  }
  Leave();
  return answered;
}

const Answer* AskHere(Op op, uintptr_t a, uintptr_t b, int32_t number, const char* text,
                      tZQTaskOutputProc output) {
  static thread_local Answer answer;
  return Ask(op, a, b, number, text, output, &answer) ? &answer : nullptr;
}

}  // namespace zqsymhelper
