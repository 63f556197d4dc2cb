/*
 * Watches the task thread from a second thread and prints the call chain of a task that stays in
 * one place. MonitorDropouts reads the limits, measures the kernel's wait functions and starts the
 * thread; the loop there takes samples into two slots in turn, lets CompareContexts judge each
 * against the one before, and adds up the time until ReportDropout prints. gStarted ties the two
 * sides together: it is claimed before the thread exists and given back when the loop ends or the
 * thread cannot be made, so that monitoring can be started again.
 */
#include "server/system/dropout.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/shell/zqshell.h"
#include "platform/debugout.h"
#include "seams/server/engineseam.h"
#include "server/session/engine.h"
#include "task/crash/zqsymbols.h"
#include "task/crash/zqtraceback.h"
#include "task/zqstats.h"
#include "task/zqwatch.h"
#include "task/zqthread.h"

namespace {

// Without the symbol tables a wait is recognised by its first bytes.
constexpr uintptr_t kWaitBytes = 256;
constexpr uint32_t kMonitorStack = 30000;
// Seconds of quiet after a report; the poll while the server starts.
constexpr int kCoolDownSeconds = 30;
constexpr uint32_t kReadyPollMs = 1;

void SleepMs(uint32_t ms) {
  timespec pause = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // An interrupted nanosleep leaves the remaining time in pause, so the next turn sleeps the rest
  // and does not start over.
  while (nanosleep(&pause, &pause) != 0) {
  }
}

int gMaxDiffs = 1;
int gMinMatches = 0;
std::atomic<uint32_t> gMonitorThreadId{0};
std::atomic<bool> gStarted{false};
// The two samples, taken in turn.
tZQTaskContext gSamples[2];

// The monitor's loop polls plain integers that other threads may change; an atomic load makes each
// pass read the value afresh and whole.
int Load(const int& flag) { return __atomic_load_n(&flag, __ATOMIC_RELAXED); }
int32_t Load32(const int32_t& value) { return __atomic_load_n(&value, __ATOMIC_RELAXED); }

// The extents of the kernel's two waits, from the symbol tables when the monitor starts (0: not
// known, then a wait is recognised by its first bytes).
uintptr_t gWaitSizes[2] = {0, 0};
const uintptr_t* WaitProcs() {
  static const uintptr_t procs[2] = {gZQTaskIgnoreProc, gZQTaskIdleWaitProc};
  return procs;
}

void Out(const char* text) { (gDropoutOutput != nullptr ? gDropoutOutput : PlatformDebugOutput)(text); }

// "%s" of the frame's name, or its address in hexadecimal.
void Frame(const char* format, uintptr_t pc, bool returnAddress) {
  char name[64];
  const char* text = nullptr;
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  if (loader != nullptr) text = loader->AddrToStr(pc, 1, returnAddress);
  if (text == nullptr) {
    std::snprintf(name, sizeof name, "%08lX", static_cast<unsigned long>(pc));
    text = name;
  }
  char line[1200];
  std::snprintf(line, sizeof line, format, text);
  Out(line);
}

void ReportDropout(int stuckMs, const tZQTaskContext& context) {
  char line[96];
  Out("_____________________________\n");
  std::snprintf(line, sizeof line, "***** %dms Dropout detected. *****\n", stuckMs);
  Out(line);
  const bool started = ZQTaskBeginSymbols();
  for (uint32_t i = 0; i < context.frameCount; ++i) {
    Frame(i == 0 ? "Traceback is %s\n" : " called from %s\n", context.frames[i].pc, i > 0);
  }
  // Ended only when the begin above returned true; otherwise the helper was not started by this
  // report.
  if (started) ZQTaskEndSymbols();
  Out("_____________________________\n");
}

int MonitorDropoutThread(void*) {
  gMonitorThreadId.store(ZQThreadGetCurrentID());
  while (Load(ServerReady) == 0 && Load(ServerActive) != 0) gDropoutSleep(kReadyPollMs);
  int slot = 0;
  bool have = ZQTaskGetContext(&gSamples[slot], 0) != 0;
  uint32_t progress = ZQTaskProgress();
  int stuckMs = 0;
  int coolDown = 0;
  while (Load(ServerActive) != 0) {
    // The quiet is slept in steps of one second, so ServerActive is tested in between and a
    // stopping server does not wait out the full thirty.
    if (coolDown > 0) {
      --coolDown;
      gDropoutSleep(1000);
      continue;
    }
    // Both settings are read again on each pass, so a change takes effect while the monitor runs;
    // only their low 16 bits count, as a signed number.
    const int interval = int(int16_t(Load32(SPMemDebugVars.DropOutCheck)));
    const int threshold = int(int16_t(Load32(SPMemDebugVars.DropOut)));
    gDropoutSleep(uint32_t(interval > 0 ? interval : 1));
    if (Load(ServerException) != 0 || Load32(ActiveSessions) <= 0) break;
    if (threshold <= 0) continue;
    const uint32_t now = ZQTaskProgress();
    if (now != progress) {
      progress = now;
      continue;
    }
    const int other = 1 - slot;
    // Without a capture the run of equal samples is broken: the count starts over, and the next
    // sample serves only as the one to compare with.
    if (ZQTaskGetContext(&gSamples[other], 0) == 0) {
      stuckMs = 0;
      have = false;
      continue;
    }
    if (have && CompareContexts(&gSamples[slot], &gSamples[other], gMaxDiffs, gMinMatches)) {
      // Each equal pair adds one interval: with DropOutCheck 100 and DropOut 300 the third equal
      // pair brings the count to 300 and is reported.
      stuckMs += interval;
      if (stuckMs >= threshold) {
        ReportDropout(stuckMs, gSamples[other]);
        stuckMs = 0;
        coolDown = kCoolDownSeconds;
      }
    } else {
      stuckMs = 0;
    }
    slot = other;
    have = true;
  }
  gStarted.store(false);
  return 0;
}

}  // namespace

void (*gDropoutSleep)(uint32_t ms) = SleepMs;
void (*gDropoutOutput)(const char* text) = nullptr;

// With a measured extent of 400, an address 400 bytes past the start still counts and one at 401
// does not; with extent 0 only offsets 0 to 255 do.
bool IsKernelWait(uintptr_t pc) {
  for (int i = 0; i < 2; ++i) {
    const uintptr_t wait = WaitProcs()[i];
    if (pc >= wait && pc - wait < kWaitBytes) return true;
    // A return address may follow a call that ends the function.
    if (pc > wait && pc - wait <= gWaitSizes[i]) return true;
  }
  return false;
}

int CompareContexts(const tZQTaskContext* a, const tZQTaskContext* b, int maxDiffs,
                    int minMatches) {
  if (a == nullptr || b == nullptr || a->taskID != b->taskID) return 0;
  if (a->waiting != 0 || b->waiting != 0) return 0;
  const tZQTaskContext& deeper = a->frameCount >= b->frameCount ? *a : *b;
  const uint32_t depth = deeper.frameCount;
  // The sum less the greater count is the smaller one. With 5 frames in a and 4 in b, depth is 5
  // and common 4: position 0 pairs a's frame 4 with b's frame 3, position 3 pairs a's frame 1 with
  // b's frame 0.
  const uint32_t common = a->frameCount + b->frameCount - depth;
  for (uint32_t i = 0; i < depth; ++i) {
    if (IsKernelWait(deeper.frames[i].pc)) return 0;
  }
  if (depth == 0) return 0;
  // Positions counted from the outermost frame; the innermost one is where the task is now.
  int diffs = 0;
  int matches = 0;
  // Stops one short of the depth, so at equal depths frame 0 is left out and a task moving about
  // within one function still counts as stuck. A chain of one frame compares nothing and passes
  // unless minMatches asks for a match.
  for (uint32_t k = 0; k + 1 < depth; ++k) {
    if (k < common) {
      const uintptr_t pa = a->frames[a->frameCount - 1 - k].pc;
      const uintptr_t pb = b->frames[b->frameCount - 1 - k].pc;
      if (pa == pb) {
        ++matches;
        continue;
      }
    }
    ++diffs;
    if (maxDiffs > 0 && diffs > maxDiffs) return 0;
  }
  if (minMatches > 0 && matches < minMatches) return 0;
  return 1;
}

bool MonitorDropouts() {
  bool expected = false;
  // The exchange lets one caller through; a call made while the monitor runs returns true and
  // leaves the limits as they are.
  if (!gStarted.compare_exchange_strong(expected, true)) return true;
  gMaxDiffs = int(ZQGetPrivateProfileInt("Debug", "MaxDiffs", 1));
  gMinMatches = int(ZQGetPrivateProfileInt("Debug", "MinMatches", 0));
  // The waits' extents, read once: the symbol helper is started for them (the ELF symbols are
  // all it needs to read) and ended.
  static const bool measured = [] {
    const bool namesOnly = gZQTaskSymbolsNamesOnly;
    gZQTaskSymbolsNamesOnly = true;
    const bool started = ZQTaskBeginSymbols();
    gZQTaskSymbolsNamesOnly = namesOnly;
    CZQTaskSymbols* loader = ZQTaskInitSymbols();
    for (int i = 0; i < 2 && loader != nullptr; ++i) {
      tZQTaskSymbol symbol;
      uintptr_t displacement = 0;
      // The symbol found may begin before the address; its size is used only when it begins
      // exactly there, else the extent stays 0.
      if (loader->FindSymbol(WaitProcs()[i], &symbol, &displacement) &&
          symbol.address == WaitProcs()[i]) {
        gWaitSizes[i] = symbol.size;
      }
    }
    if (started) ZQTaskEndSymbols();
    return true;
  }();
  (void)measured;
  tZQThreadHandle thread =
      ZQThreadCreate(MonitorDropoutThread, nullptr, kMonitorStack, 0, kZQThreadPriorityHigh);
  if (thread == nullptr) {
    gStarted.store(false);
    return false;
  }
  ZQThreadClose(thread);
  return true;
}

int IsCurrentThreadMonitor() {
  const uint32_t id = gMonitorThreadId.load();
  return id != 0 && id == ZQThreadGetCurrentID() ? 1 : 0;
}

bool DropoutMonitorRunning() { return gStarted.load(); }
