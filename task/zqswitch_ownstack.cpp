// The own-stack back end: every task's stack is carved, downward, out of one region reserved
// when the kernel starts (one mapping, one guard page below it) and is never reused. A task's
// context is made at the first switch into it. With the diagnostics on ([Debug] "TaskDiag"),
// each stack is filled with 0xBD and marked "StaK" at its base, and every switch away from a
// task checks its stack pointer and the marker.
//
// The region's accounting is in stack bytes as this system uses them: the requested sizes
// scaled by kZQTaskStackScale.
#include <cstring>

#include "task/zqstack.h"
#include "task/zqstats.h"
#include "task/zqtask_internal.h"

uint32_t gZQTaskStackLimit = 0;
char* gpStackUsedBase = nullptr;
size_t gStackUsed = 0;
size_t gStackTotal = 0;
int32_t bZQTaskDiag = 0;
bool gZQTaskStackReportPending = false;

namespace {

// Bytes at the top of the region kept out of the stacks handed out.
constexpr size_t kRegionTopReserve = 0x2000;

tZQStackMapping gRegion = {};

}  // namespace

bool ZQTaskReserveRegion(uint64_t regionSize) {
  ZQTaskReleaseRegion();
  const uint64_t bytes = regionSize * kZQTaskStackScale;
  if (bytes < kRegionTopReserve * kZQTaskStackScale || !ZQStackMap(size_t(bytes), &gRegion)) {
    return false;
  }
  gStackTotal = size_t(bytes);
  gStackUsed = kRegionTopReserve * kZQTaskStackScale;
  gpStackUsedBase = gRegion.low + gStackTotal - gStackUsed;
  return true;
}

void ZQTaskReleaseRegion() {
  ZQStackUnmap(&gRegion);
  gpStackUsedBase = nullptr;
  gStackUsed = 0;
  gStackTotal = 0;
}

char* ZQTaskGetStack(uint32_t size) {
  if (size % 16 != 0) return nullptr;
  if (gbUseFibers) return reinterpret_cast<char*>(~uintptr_t(0));
  if (gRegion.map == nullptr) return nullptr;
  const size_t bytes = size_t(size) * kZQTaskStackScale;
  if (gStackUsed + bytes > gStackTotal) return nullptr;
  gpStackUsedBase -= bytes;
  gStackUsed += bytes;
  return gpStackUsedBase;
}

void ZQTaskPutStack(char* /*base*/, uint32_t /*size*/) {
  // Own stacks are never reused: the region is handed out once, downward.
}

void ZQTaskFillStack(tZQTASKCB* t) {
  if (gbUseFibers || !bZQTaskDiag) return;
  memset(t->stackBase, kZQTaskStackFill, t->stackSize - kZQTaskStackTopFree);
  memcpy(t->stackBase, kZQTaskStackMarker, sizeof kZQTaskStackMarker);
}

void ZQTaskCheckStack(tZQTASKCB* t, char* sp) {
  if (gDumpTask != 0) {
    const uint32_t what = gDumpTask;
    gDumpTask = 0;
    if (what == 1) {
      ZQTaskDumpAll();
    } else {
      ZQTaskDumpTask(what, 0, nullptr);
    }
  }
  if (!bZQTaskDiag) return;
  if (sp < t->stackLow) t->stackLow = sp;
  const uintptr_t p = reinterpret_cast<uintptr_t>(sp);
  const uintptr_t base = reinterpret_cast<uintptr_t>(t->stackBase);
  if (p < base + 1024 || p >= base + t->stackSize ||
      memcmp(t->stackBase, kZQTaskStackMarker, sizeof kZQTaskStackMarker) != 0) {
    // Printing takes far more stack than the 1024 bytes this check leaves: the line is printed
    // by the context that runs next, on its own stack.
    gZQTaskStackReportPending = true;
    ZQTaskNoteResumeWork();
  }
}

void ZQTaskFlushStackReport() {
  gZQTaskStackReportPending = false;
  ZQTaskPrint("Stack overflow in QV task.");
}
