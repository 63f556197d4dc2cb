// Task dumps: one line per task, or every task list by list.
#include <cstdarg>
#include <cstdio>

#include "base/format/zqprintf.h"
#include "task/zqstats.h"
#include "task/zqtask_internal.h"

namespace {

// Builds one task's line from several ZQTaskPrintTo calls, so an output procedure receives it in
// pieces. ZQTaskDumpTask passes its caller's procedure; the full dump passes null, which sends the
// text to ZQprintf.
void DumpTCB(tZQTaskOutputProc o, const tZQTASKCB* t) {
  if (t->name[0] != 0) {
    ZQTaskPrintTo(o, "    Task %4lu (%s)", t->userID, t->name);
  } else {
    ZQTaskPrintTo(o, "    Task %4lu", t->userID);
  }
  const uint32_t thisLoop = gZQTaskCounters.statTasksThisLoop;
  ZQTaskPrintTo(o, " ltasks=%lu", thisLoop);
  if (t->lastLoop == gLoopCount) {
    if (thisLoop != 0) {
      // With 3 loop runs out of 12 this gives 25%. The product is 64-bit because 100 times a count
      // above 42949672 would not fit in 32 bits.
      ZQTaskPrintTo(o, " runs=%lu lruns=%lu(%lu%%)", t->runs, t->loopRuns,
                    uint32_t(uint64_t(t->loopRuns) * 100u / thisLoop));
    } else {
      ZQTaskPrintTo(o, " runs=%lu lruns=%lu(n/a)", t->runs, t->loopRuns);
    }
  }
  if (gbUseFibers) {
    ZQTaskPrintTo(o, " Fiber=%p", t->fiber.map);
  } else {
    const uint32_t free = uint32_t(t->savedSP - t->stackBase);
    const uint32_t lowest = uint32_t(t->stackLow - t->stackBase);
    // The low-water mark is capped at the present free space: with 8000 free and a recorded low of
    // 9000 it prints 8000.
    ZQTaskPrintTo(o, " Stack=%lu (%lu free, LWM=%lu)", t->stackSize, free,
                  lowest < free ? lowest : free);
  }
  ZQTaskPrintTo(o, " [%s", ZQTaskStateName(t->state));
  // waitObject is read differently in each state. Every case, the default included, must close the
  // bracket opened above and end the line.
  switch (t->state) {
    case tZQTaskState::Waiting:
      ZQTaskPrintTo(o, " (mask=%l08Xh)]\n", uint32_t(t->waitObject));
      break;
    case tZQTaskState::ReplyWait:
      ZQTaskPrintTo(o, " (msg=%ph)]\n", reinterpret_cast<void*>(t->waitObject));
      break;
    case tZQTaskState::IOWait:
      ZQTaskPrintTo(o, " (io=%p)]\n", reinterpret_cast<void*>(t->waitObject));
      break;
    case tZQTaskState::TimedWait:
      ZQTaskPrintTo(o, " (wake=%lXh)]\n", uint32_t(t->waitObject));
      break;
    case tZQTaskState::SemaWait:
      ZQTaskPrintTo(o, " (%p,%ld)]\n", reinterpret_cast<void*>(t->waitObject), t->waitCount);
      break;
    default:
      ZQTaskPrintTo(o, "]\n");
      break;
  }
}

void DumpList(const char* name, const tZQTaskList* list) {
  ZQTaskPrint("  %s List:\n", name);
  if (list->head == nullptr) {
    ZQTaskPrint("  <empty>\n");
    return;
  }
  for (const tZQTASKCB* t = list->head; t != nullptr; t = t->next) {
    // Tasks in the Waiting state are skipped, so a list holding just those shows its heading and
    // nothing else.
    if (t->state != tZQTaskState::Waiting) DumpTCB(nullptr, t);
  }
}

}  // namespace

void ZQTaskPrintTo(tZQTaskOutputProc output, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  va_end(args);
  if (output != nullptr) {
    output(text);
  } else {
    // The text goes through "%s" so that a percent sign in a task's name is not read as a format.
    ZQprintf("%s", text);
  }
}

void ZQTaskDumpTask(uint32_t taskID, int /*detail*/, tZQTaskOutputProc output) {
  const tZQTASKCB* t = ZQTaskFromID(taskID);
  if (t != nullptr) DumpTCB(output, t);
}

void ZQTaskDumpAll() {
  ZQTaskPrint("List of Kernel Tasks:\n");
  // ZQTaskMakeReady puts a ready superhot task on no list, so the list dumps below would miss it.
  if (gSuperHot != nullptr) {
    ZQTaskPrint("  SuperHot Task:\n");
    DumpTCB(nullptr, gSuperHot);
  }
  DumpList("Hot", &HotList);
  DumpList("Running", pRunningList);
  DumpList("Ready", pReadyList);
  DumpList("Wait", &WaitList);
  DumpList("I/O", &IOList);
  DumpList("Timed", &TimedList);
  ZQTaskPrint("---- End of list ----\n");
  fflush(stdout);
}
