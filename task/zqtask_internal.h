// The task kernel's own data: the task control block, the lists, the kernel globals and the
// operations the kernel's files call of each other. Shared only by the kernel's files (and its
// tests); everything here belongs to the main thread.
#pragma once

#include <time.h>

#include <algorithm>
#include <boost/context/detail/fcontext.hpp>
#include <cstddef>
#include <cstdint>

#include "task/zqcounter.h"
#include "task/zqstats.h"
#include "task/zqtask.h"
#include "task/zqthread.h"

struct tZQTaskList;

// Flag bits of a task control block.
constexpr uint32_t kZQTaskFlagNeverHot = 0x01;
constexpr uint32_t kZQTaskFlagHotOnce = 0x02;
constexpr uint32_t kZQTaskFlagDemoted = 0x04;  // busy-waiting for a worker: not scheduled hot
constexpr uint32_t kZQTaskFlagAlwaysHot = 0x08;
constexpr uint32_t kZQTaskFlagNotStarted = 0x10;
constexpr uint32_t kZQTaskFlagIdleWake = 0x20;  // a timed wait the kernel may end early
// Killed while a worker thread still works on a request that lives on its stack: the task is
// freed when the request completes, never before.
constexpr uint32_t kZQTaskFlagKillPending = 0x40;

// Runs of one task in one loop after which it is no longer scheduled hot in that loop.
constexpr uint32_t kZQTaskHotRunsPerLoop = 32;
// The check word of a task is its id XOR this; no id ever equals it (ids have bit 31 clear).
constexpr uint32_t kZQTaskCheckConstant = 0xB17A5C3Eu;
// Stack bytes of the idle task.
constexpr uint32_t kZQTaskIdleStack = 61440;
// Smallest stack ZQTaskCreate hands out (requested bytes, before scaling).
constexpr uint32_t kZQTaskMinStack = 8192;
// Stack sizes are stated in 32-bit terms and taken as minimums: frames of a 64-bit build are
// about twice as large, and those of an AddressSanitizer build larger again.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kZQTaskStackScale = 4;
#else
constexpr uint32_t kZQTaskStackScale = 2;
#endif
// Bytes at the top of every own stack that are never used.
constexpr uint32_t kZQTaskStackTopFree = 256;
// The diagnostics fill byte and the marker at the base of every own stack.
constexpr unsigned char kZQTaskStackFill = 0xBD;
constexpr char kZQTaskStackMarker[4] = {'S', 't', 'a', 'K'};

// An mmap'd fiber stack: the mapping (guard page at its low end) and its usable part.
struct tZQStackMapping {
  void* map;        // start of the mapping, null when none
  size_t mapBytes;  // bytes mapped, guard page included
  char* low;        // lowest usable address (just above the guard page)
  size_t size;      // usable bytes
};

// The task control block: one per task, zero-filled when created, freed when the task ends.
// The fields every switch touches come first, so a switch reads one or two cache lines of it.
struct tZQTASKCB {
  tZQTASKCB* next;     // links in the list the task is on
  tZQTASKCB* prev;
  tZQTaskList* list;   // the list the task is on, null when on none
  uint32_t check;      // id XOR kZQTaskCheckConstant
  uint32_t id;         // the task's id
  uint32_t events;     // event word; kZQTaskMsgEvent = a message is queued
  tZQTaskState state;
  uint32_t flags;      // kZQTaskFlag...
  uint32_t lastLoop;   // loop number of the last run
  void* context;       // stored into the context global at every switch to this task
  boost::context::detail::fcontext_t ctx;  // the saved execution context, null before the start
  uint32_t loopRuns;   // runs in loop lastLoop
  uint32_t switches;   // switch counter (ZQTaskSwitches)
  // (Not beside switches: the compiler would count both in one vector addition, three
  // instructions more than two plain ones on the switch's road.)
  uint32_t ioCount;    // blocking calls dispatched since the task last lost the processor
  uint32_t runs;       // runs in the statistics period
  uint32_t statGen;    // statistics generation of the task's figures
  uint64_t cpuCounts;  // the kernel counter's counts the task ran, and its longest run
  uint64_t longestRunCounts;
  // What the task waits for: the event mask (Waiting), the message (ReplyWait), the I/O request
  // (IOWait), the wake-up time in native ms (TimedWait), the semaphore (SemaWait).
  uintptr_t waitObject;
  int32_t waitCount;     // semaphore units wanted (SemaWait)
  uint32_t replyTarget;  // ReplyWait: the receiver the message was queued on
  ZQMSG* msgHead;        // the task's message queue
  ZQMSG* msgTail;
  int32_t hint;          // worker hint, -1 when none
  uint32_t ioResult;     // result of the last blocking call
  uint32_t stackSize;    // usable stack bytes (own stacks; the scaled request with fibers)
  uint16_t worker;       // dedicated worker thread, 0xFFFF none
  uint16_t ioWorker;     // the worker running the request it waits for, 0xFFFF none
  char* stackLow;        // lowest stack pointer seen at a switch (own stacks)
  char* stackBase;       // lowest address of the own stack; all ones with fibers
  char* savedSP;         // stack pointer at the last switch away (own stacks)
  tZQTaskProc entry;
  tZQStackMapping fiber;  // the task's fiber stack (fiber back end)
  uint32_t sanity;        // last sanity stamp
  uint32_t userID;
  uint32_t userData;
  char name[32];
  uint32_t busyWaits;     // worker and dispatch figures, kept by the worker pool
  uint32_t workerRuns;
  uint32_t dispatches;
  double waitTime;
  double longestWait;
  double workerTime;
  double longestWorker;
  double dispatchTime;
  double longestDispatch;
  void* tsd[32];          // task-specific data slots
  uint32_t tsdOwned;      // bit i: tsd[i] is a buffer of ZQTSDGetBuffer, freed with the task
};

// A counted semaphore (zqsema.h).
struct ZQSemaphore {
  int32_t count;   // units available; may go negative when a take could not wait
  uint32_t magic;  // 0x53656D61 ("Sema") while valid; 0xFFFFEEEE once destroyed
  int32_t limit;   // the initial count (debug check)
  uint32_t owner;  // id of the task that last took or released units
};

struct tZQTaskList {
  tZQTASKCB* head;
  tZQTASKCB* tail;
};

// ---- Kernel globals ----

extern tZQTaskList HotList, ReadyList, ReadyList2, WaitList, TimedList, IOList;
extern tZQTaskList* const pHotList;
extern tZQTaskList* pRunningList;  // the list the current loop takes tasks from
extern tZQTaskList* pReadyList;    // the list that collects tasks for the next loop
extern tZQTASKCB* gSuperHot;
extern tZQTASKCB* IdleTCB;
extern tZQTASKCB* gCurrTask;
extern tZQTASKCB* gPrevTask;
extern uint32_t gNumTasks;        // tasks alive, the idle task included
extern int gKernelStarted;        // set by the first switch
extern bool gFirstSwitch;         // true until the first switch of this kernel run
extern void** gTaskGlobals;       // the application's context global
extern int32_t gTasking;          // switch permission counter
extern int32_t gCritical;         // above 0 while a task is being ended
extern int32_t gHotMax;           // hot budget floor, [QVSetup] HotLimit
extern int32_t gHotCount;         // hot choices left in this loop
extern int32_t gHotCycle;         // Running-list choices still due before the next hot choice
extern int32_t gFastCheckIO;      // poll the I/O list at every choice
extern int32_t gSleep;            // ms slept at a loop end (shared mode 2); -1 never
extern int32_t gIdleSleep;        // ms slept when idle (shared mode 1 or 2); -1 never
extern int32_t gSharedMode;
extern tZQTaskIdleProc gIdleProc;
// The monotonic clock in nanoseconds (the idle wait's spin and the spin guard).
inline int64_t ZQTaskMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// The idle wait's longest spin, which is also the longest wait that counts as short (0: 100 us,
// as at start). The spin guard turns the spin off and on with it; tests set it.
void ZQTaskSetIdleSpinLimit(int64_t nanoseconds);
extern tZQTaskYieldProc gZQTaskYieldProc;  // ZQTaskSetYieldCallback
// True while a switch has more to do than its figures: a yield callback is set, or switches are
// traced ([Debug] Tasks 2 and above). Kept by ZQTaskNoteSwitchWatch wherever either changes.
extern bool gZQTaskSwitchWatched;
void ZQTaskNoteSwitchWatch();
// The switch's watched work (ZQTaskHandleSwitch): the yield callback, whose time is still the
// leaving task's (answers the counter read after it), and the trace lines.
uint64_t ZQTaskWatchSwitch(tZQTASKCB* from, tZQTASKCB* to, uint64_t counter);
extern bool (*gZQTaskMainWanted)();  // asks at each loop end for a turn of the main stack
// Tests: called by ZQTaskEnd just before an ended task's control block is freed.
extern void (*gZQTaskBlockFreeHook)(const tZQTASKCB* ending);
extern bool gZQTaskVisitingMain;      // the tasks handed the main stack a turn
extern int32_t gDebugSched;       // scheduler trace level, [Debug] Tasks
extern int32_t bZQTaskDiag;       // stack diagnostics, [Debug] TaskDiag
extern int gDebugFlag;            // the debug argument of ZQTaskMain
extern uint32_t gLoopCount;       // loops since the kernel started
extern uint32_t gLoopTime;        // the last loop time, ms
extern int gZQTaskInException;    // a fault report is being written (crash reports)
extern uint32_t gSuperHotYields;  // timed yields of the superhot task

// Kernel counters read by the statistics.
struct tZQTaskCounters {
  uint32_t statLoops;          // ends of loop
  uint32_t statTasks;          // task switches
  uint32_t statTasksThisLoop;  // task runs in the current loop
  uint32_t statIO;             // blocking-call waits
  uint32_t statAsyncIO;        // of them the ones that switched
  uint32_t statIdle;           // idle-task runs
  uint32_t statWakeIdle;       // idle wakes of timed tasks
  uint32_t statSuspend;        // moves from a ready list to a waiting list
  uint32_t statLongest;        // longest loop, ms
  uint32_t statTotal;          // sum of loop times, ms
  uint32_t statHot;            // hot and superhot choices
  uint32_t statResetGeneration;
};
extern tZQTaskCounters gZQTaskCounters;

// ---- Dumps, tracebacks, statistics ----

// When set, a dump is written at the next own-stack switch (1 = all tasks, else that task id).
extern uint32_t gDumpTask;
// When the running task has this id after a fiber switch, a traceback is written.
extern uint32_t gTracebackTask;
// Exact count at the end of the previous switch, and whether a switch has ended yet (latency).
extern uint32_t gZQTaskLastSwitchEnd;
extern bool gZQTaskSwitchEndKnown;

// Statistics state beyond gZQTaskCounters (zqstats.cpp).
extern uint32_t statLastReset;     // exact count when the period started
extern uint32_t statResetTime;     // date-time of the last reset
extern uint32_t statTasksAtReset;  // statTasks at the last reset
extern uint32_t SwapCPUCount;      // switches measured
extern uint64_t SwapCPUCounts;     // the kernel counter's counts spent switching, the longest
extern uint64_t SwapCPULongestCounts;
// Seconds spent switching in this period, and the longest switch.
double SwapCPUTime();
double SwapCPULongest();
extern uint32_t gSanityCounter;    // source of sanity stamps
// The kernel counter at the start of the running task's run (or of the period, if later); during
// a switch, the start of the switch.
extern uint64_t gZQRunStart;
// The switch time is measured on one switch in gZQSwitchSampleEvery (at least 1): a counter read
// costs about two bare switches, so every other switch reads the counter once, before the jump,
// and the run that follows starts there (its figure takes the switch's few nanoseconds too).
extern uint32_t gZQSwitchSampleEvery;
extern uint32_t gZQSwitchSampleCountdown;
constexpr uint32_t kZQSwitchSampleEvery = 16;

// Starts the statistics period (kernel start).
void ZQTaskStatsStart();
// Puts a new task's figures in the current period.
void ZQTaskStatsInitTask(tZQTASKCB* t);
// Zeroes a task's figures and puts them in the current period.
void ZQTaskStatsResetTask(tZQTASKCB* t);
// The latency reports of a task that ran latency ms.
void ZQTaskLatencyReport(uint32_t latency);
// A run that ended in a later millisecond than it started (latency ms): reported when a switch
// has ended before and the latency is above a threshold.
void ZQTaskLatencyNoted(uint32_t latency);
void ZQTaskStatsResetForTests();

// Around every switch: the latency check with the switch's millisecond count and the figures of
// the outgoing task (its run), with the counter read before the jump; on a measured switch, the
// time the switch took after it, with a second read.
// The millisecond count now also stands for the end of the switch under way (the next run starts
// there).
inline void ZQTaskLatencyCheck(uint32_t now) {
  const uint32_t latency = now - gZQTaskLastSwitchEnd;
  gZQTaskLastSwitchEnd = now;
  // Mostly still the millisecond of the last switch: nothing to check.
  if (__builtin_expect(latency != 0, 0)) ZQTaskLatencyNoted(latency);
  gZQTaskSwitchEndKnown = true;
}

inline void ZQTaskStatsSwitchOut(tZQTASKCB* from, uint64_t counter) {
  // A counter read on another core may lag a little behind the start: that is no time.
  const int64_t delta = int64_t(counter - gZQRunStart);
  const uint64_t ran = delta > 0 ? uint64_t(delta) : 0;
  gZQRunStart = counter;  // unless this switch is measured, the next run starts here
  // (A new period zeroes every task's figures at once: nothing here is of an older one.)
  if (from != nullptr) {
    from->cpuCounts += ran;
    if (ran > from->longestRunCounts) from->longestRunCounts = ran;
  }
}

inline void ZQTaskStatsSwitchIn(uint64_t counter) {
  const uint64_t took = counter > gZQRunStart ? counter - gZQRunStart : 0;
  gZQRunStart = counter;
  ++SwapCPUCount;
  SwapCPUCounts += took;
  if (took > SwapCPULongestCounts) SwapCPULongestCounts = took;
}

// ---- Lists ----

inline bool ZQTaskIsReadyList(const tZQTaskList* list) {
  return list == &HotList || list == &ReadyList || list == &ReadyList2;
}

// Unlinks the task from its list and appends it to list (none when null); nothing when it is
// already on that list. A move from a ready list to a waiting list counts a suspension.
// The two halves of a move: the task leaves the list it is on (old, not null), and joins list
// (none when null) at its tail.
// (The links to change are chosen by address rather than by branches: a switch moves a task at
// the head of one list to the tail of another, and the branches would follow the lists' lengths.)
inline void ZQTaskUnlink(tZQTASKCB* t, tZQTaskList* old) {
  tZQTASKCB* const prev = t->prev;
  tZQTASKCB* const next = t->next;
  *(prev != nullptr ? &prev->next : &old->head) = next;
  *(next != nullptr ? &next->prev : &old->tail) = prev;
}
inline void ZQTaskAppend(tZQTASKCB* t, tZQTaskList* list) {
  t->next = nullptr;
  t->list = list;
  if (__builtin_expect(list != nullptr, 1)) {
    tZQTASKCB* const tail = list->tail;
    t->prev = tail;
    *(tail != nullptr ? &tail->next : &list->head) = t;
    list->tail = t;
  } else {
    t->prev = nullptr;
  }
}

inline void MoveTask(tZQTASKCB* t, tZQTaskList* list) {
  tZQTaskList* old = t->list;
  if (old == list) return;
  if (old != nullptr) {
    ZQTaskUnlink(t, old);
    if (list != nullptr && ZQTaskIsReadyList(old) && !ZQTaskIsReadyList(list)) {
      ++gZQTaskCounters.statSuspend;
    }
  }
  ZQTaskAppend(t, list);
}

// Puts the task at the head of the list it is on.
inline void MoveTaskToFront(tZQTASKCB* t) {
  tZQTaskList* list = t->list;
  if (list == nullptr || list->head == t) return;
  t->prev->next = t->next;
  if (t->next != nullptr) t->next->prev = t->prev; else list->tail = t->prev;
  t->prev = nullptr;
  t->next = list->head;
  list->head->prev = t;
  list->head = t;
}

// ---- Task table (ids) ----

// The block an id names: null for 0, the check constant, an id of a task that has ended, or one
// that never named a task. 0 is NOT the running task here.
tZQTASKCB* TIDToTCB(uint32_t id);
// TIDToTCB, with 0 meaning the running task.
inline tZQTASKCB* ZQTaskFromID(uint32_t id) { return id == 0 ? gCurrTask : TIDToTCB(id); }
// Takes a free slot for the block and sets its id and check word; false when the table is full.
bool ZQTaskTableAdd(tZQTASKCB* t);
// Frees the block's slot; its id is stale from now on.
void ZQTaskTableRemove(tZQTASKCB* t);
// Calls fn for every task in the table (in slot order); fn may remove the task it is given.
void ZQTaskTableForEach(void (*fn)(tZQTASKCB* t));

// ---- Scheduler ----

void ZQTaskMakeReady(tZQTASKCB* t);
tZQTASKCB* ZQTaskCalcBestNext();
// The choice of the next task; at the end of a loop the loop's work. counter, when given, is the
// kernel counter read for the switch the choice is for: the loop end takes its time from it, and
// a loop end that sleeps or waits idle reads the counter again into it. Without one the loop end
// reads the counter itself.
tZQTASKCB* ZQTaskNext(uint64_t* counter = nullptr);
tZQTASKCB* ZQTaskEndOfLoop(uint64_t* counter = nullptr);
bool AnyReadyTasks();
// The switch from the running task (null: the main thread) to `to` (null: back to the main
// thread), with the bookkeeping around it; returns when the calling task runs again. The main
// road of it is ZQTaskHandleSwitch (below).
void HandleTaskSwitch(tZQTASKCB* from, tZQTASKCB* to);
// The task that gives up the processor (already moved where it waits or queues) to the next one:
// ZQTaskNext and HandleTaskSwitch with one counter read for both (ZQTaskSwitchToNextInline).
void ZQTaskSwitchToNext(tZQTASKCB* from);
// The trace lines of a switch ([Debug] Tasks 2 and above).
void ZQTaskTraceSwitch(tZQTASKCB* from, tZQTASKCB* to);
// Ends the running task (its entry returned, or it killed itself); answers the task to run next
// (null: back to the main thread). The block is freed.
tZQTASKCB* ZQTaskEnd();
// Frees a task that is not running: off its list, its references dropped, stack and block freed.
void ZQTaskDestroyKilled(tZQTASKCB* t);
// Gives back the workers of a task that ends while one of them served it: the one that ran its
// last request and its dedicated one.
void ZQTaskReleaseWorkers(tZQTASKCB* t);
void DoIdleStuff();
// The idle step's wait: blocks until the first timed task is due, a worker completes a request or
// ZQTaskWakeIdle is called, and at most limitMs milliseconds (-1: no limit); with a task ready or
// one due, it only lets other threads run.
void ZQTaskIdleWait(int64_t limitMs);
// Looks at the armed and the watched descriptors without waiting (a loop end while tasks keep
// the processor busy and the idle wait is not reached), fires the armings that are ready, as the
// idle wait does, and tells the command socket what its watched descriptors showed; now is the
// exact count. Nothing when no descriptor is armed or watched, or when the last look (this poll
// or the idle wait's) is less than kZQTaskLookGapMs counts old: a descriptor that became ready
// since is seen at most two milliseconds late.
constexpr uint32_t kZQTaskLookGapMs = 2;
void ZQTaskPollArmed(uint32_t now);
// Another thread of ours may be waiting for this processor: a blocking call is out (a worker
// runs it, or an overlapped operation is under way). Only then has a zero sleep, which only lets
// other threads run, an effect a task could see.
inline bool ZQTaskCallsOut() { return IOList.head != nullptr; }
// The zero sleep: lets other threads run (sched_yield, or the test's hook).
void ZQTaskThreadYield();
// The idle step's own state back as at program start (the last look, the yield hook).
void ZQTaskIdleReset();
// True while a test drives the raw clock.
bool ZQTaskRawClockIsSet();
// The running task when it is the one executing (so it may wait and look at itself afterwards);
// null on the main thread, including before the first switch, when gCurrTask is only the task
// most recently created.
inline tZQTASKCB* ZQTaskRunning();
// Reads the debug keys of the INI file.
void ZQTaskInitDebug();
// A task's display name for traces: its name, or "Task <userData>", or "NULL".
const char* ZQTaskTraceName(const tZQTASKCB* t, char* buffer, size_t size);

// The kernel's print routine: formats (at most 1023 characters) and prints through ZQprintf.
void ZQTaskPrint(const char* format, ...);

// ---- Back ends (stacks and switching) ----

extern int gbUseFibers;
extern int gZQTaskRequireAutoStack;
extern uint32_t gZQTaskStackLimit;  // bytes; 0 = no check
extern char* gpStackUsedBase;       // own-stack region: lowest address handed out so far
extern size_t gStackUsed;           // bytes handed out (scaled)
extern size_t gStackTotal;          // region size (scaled)
extern tZQTASKCB* gExecuting;       // the task whose context executes; null = the main thread
extern tZQStackMapping ghFiberPendingDelete;

// Chooses the back end from [QVSetup] "Fibers"; answers 0.
int _ZQTaskPreInit(uint64_t regionSize);
int ZQTaskInitFibers();
int ZQTaskNativeTasks();
void ZQTaskRequireAutoStack();
// Reserves the own-stack region of regionSize (requested) bytes; false when it cannot be mapped.
bool ZQTaskReserveRegion(uint64_t regionSize);
// Unmaps the region (after the kernel has ended).
void ZQTaskReleaseRegion();
// An own stack of size (requested) bytes: its base; null when size is not a multiple of 16, when
// there is no region or it is exhausted; all ones with fibers.
char* ZQTaskGetStack(uint32_t size);
void ZQTaskPutStack(char* base, uint32_t size);
// Fibers: makes the task's stack and context (1), 0 on failure. Own stacks: 1.
int _ZQTaskCreate(tZQTASKCB* t);
// The colour of a fiber stack: the bytes its first frame lies below the top of the mapping (which
// is that much larger). Tasks that run the same code would otherwise keep their frames at the
// same offsets in a page, and the processor takes the loads of a switch from the new stack for
// reloads of the stores it has just made to the old one (their low twelve address bits match)
// and holds them back. The colour of the nth stack made: stacks made one after another get
// different colours, whatever slots of the task table their tasks were given (freed slots are
// reused last-freed first, so ids are no guide).
constexpr uint32_t kZQTaskStackColours = 16;
constexpr size_t kZQTaskStackColourStep = 256;
size_t ZQTaskStackColour(uint32_t made);
// Fibers: frees the task's stack now, or one switch later when it is the executing one.
void _ZQTaskDestroy(tZQTASKCB* t);
// Frees the stack waiting in ghFiberPendingDelete, if any.
void ZQTaskDeletePendingFiber();
// Stack checks at an own-stack switch away from t with stack pointer sp.
void ZQTaskCheckStack(tZQTASKCB* t, char* sp);
// Set by ZQTaskCheckStack when a stack is found overflowing; the report is printed by
// ZQTaskFlushStackReport in the context that runs next.
extern bool gZQTaskStackReportPending;
void ZQTaskFlushStackReport();
// Fills a new own stack for the diagnostics and marks its base.
void ZQTaskFillStack(tZQTASKCB* t);

// The switch: from the running task (or the main thread on the first switch) to `to` (null:
// back to the main thread). Returns when the calling task runs again.
void ZQTaskSwitch(tZQTASKCB* from, tZQTASKCB* to);
// Leaves the executing context for good and runs `to` (null: back to the main thread); for a
// task that has ended.
[[noreturn]] void ZQTaskSwitchAway(tZQTASKCB* to);
// The first code of every task's context: runs the task's entry, then ends the task.
void ZQTaskContextEntry(boost::context::detail::transfer_t from);
// Module start-up hook of the switch code; nothing to do.
void _ZQTaskNativeStartup();
// Forgets the saved main-thread context; called when a kernel run starts.
void ZQTaskSwitchReset();
// The return address of the caller's caller / the caller's own address after the call.
uintptr_t ZQReturnAddress();
uintptr_t ZQCodeAddress();

inline tZQTASKCB* ZQTaskRunning() {
  return gCurrTask != nullptr && gCurrTask == gExecuting ? gCurrTask : nullptr;
}

// True from the start of a kernel run (ZQTaskMain) to its end; tasks exist only then.
extern bool gZQTaskKernelRunning;
// Frees every task left (after the main function returned) and the pending fiber stack.
void ZQTaskFreeAll();

// Resets of the files' own state (ZQTaskResetForTests and the start of a kernel run).
void ZQTaskSchedReset();
void ZQTaskTicksReset();
void ZQTaskWaitReset();


// ---- The main road of a switch ----
//
// A yield or a wait runs the whole switch in the caller's own frame. The jump to the next context
// leaves one return address behind in the processor's return predictor, so every frame between a
// task's code and the jump would cost a mispredicted return on the way back; the rare turns
// (reports, traces, the first switch, a task not started or ended, the main thread) are calls.


// Goes to the Hot list: not demoted, fewer than 32 runs in this loop, and hot once or always hot.
inline bool ZQTaskGoesHot(const tZQTASKCB* t) {
  if ((t->flags & kZQTaskFlagDemoted) != 0) return false;
  if ((t->flags & (kZQTaskFlagHotOnce | kZQTaskFlagAlwaysHot)) == 0) return false;
  return t->lastLoop != gLoopCount || t->loopRuns < kZQTaskHotRunsPerLoop;
}

// The yielding task goes to the end of the list it belongs on next (none when superhot); nothing
// unless it is Ready. (One move, from a ready list or none to a ready list or none: never a
// suspension.)
inline void ZQTaskCycleRunningTask(tZQTASKCB* t) {
  if (__builtin_expect(t->state != tZQTaskState::Ready, 0)) return;
  if (__builtin_expect(t->list != nullptr, 1)) ZQTaskUnlink(t, t->list);
  tZQTaskList* list = pReadyList;
  if (__builtin_expect(
          (t->flags & (kZQTaskFlagHotOnce | kZQTaskFlagAlwaysHot)) != 0 || t == gSuperHot, 0)) {
    list = t == gSuperHot ? nullptr : ZQTaskGoesHot(t) ? &HotList : pReadyList;
  }
  ZQTaskAppend(t, list);
}

// ZQTaskNext: the head of the Running list when nothing else can come first, else the full
// choice.
inline tZQTASKCB* ZQTaskNextInline(uint64_t* counter) {
  if (__builtin_expect(gCurrTask == nullptr || gSuperHot != nullptr || IOList.head != nullptr ||
                           gTasking <= 0 || (HotList.head != nullptr && gHotCycle == 0) ||
                           pRunningList->head == nullptr,
                       0)) {
    return ZQTaskNext(counter);
  }
  return pRunningList->head;
}

// What a context does first when a jump resumes it, beyond storing the jumper's context: frees a
// fiber stack left by an ended task, prints a stack report, writes a requested traceback.
void ZQTaskAfterResume();
// True when ZQTaskAfterResume may have work (it may be true with none left; never false with
// some): ZQTaskNoteResumeWork sets it wherever work is left for the next resumed context.
extern bool gZQTaskResumeWork;
void ZQTaskNoteResumeWork();

// The jump of the main road: Boost.Context's jump_fcontext, with the same saved frame, but it
// leaves by a return to the resumed context's call site where Boost's leaves by an indirect jump.
// A call that is answered by a return keeps the processor's return predictor in step: after
// Boost's jump every return of the resumed task up from its switch was mispredicted. Contexts
// suspended by either jump are resumed by either (and by make_fcontext's first frame).
#if defined(__x86_64__) && defined(__ELF__)
extern "C" boost::context::detail::transfer_t zq_jump_fcontext(
    boost::context::detail::fcontext_t to, void* data);
#define QVS_JUMP_FCONTEXT zq_jump_fcontext
#else
#define QVS_JUMP_FCONTEXT boost::context::detail::jump_fcontext
#endif

// Whether ZQTaskSwitch(from, to) can be made in the caller's frame: a jump from one started task
// to another (a context that executes a task is past the kernel's first switch).
__attribute__((always_inline)) inline bool ZQTaskCanJumpInline(const tZQTASKCB* from,
                                                              const tZQTASKCB* to) {
#if !defined(__SANITIZE_ADDRESS__)
  const tZQTASKCB* const executing = gExecuting;
  return gTasking > 0 && to != nullptr && to != from && executing != nullptr &&
         to != executing && to->state != tZQTaskState::Dead && to->ctx != nullptr;
#else
  (void)from;
  (void)to;
  return false;  // every jump takes the call that announces it to the sanitizer
#endif
}

// The jump of ZQTaskSwitch in the caller's frame, from the executing task (its own-stack figures
// aside) to `to` (ZQTaskCanJumpInline); returns when the executing task runs again.
__attribute__((always_inline)) inline void ZQTaskJumpInline(tZQTASKCB* executing, tZQTASKCB* to) {
  if (gHotCycle > 0) --gHotCycle;
  gCurrTask = to;
  if (gTaskGlobals != nullptr) *gTaskGlobals = to->context;
  to->state = tZQTaskState::Ready;
  gExecuting = to;
  const boost::context::detail::transfer_t back = QVS_JUMP_FCONTEXT(to->ctx, &executing->ctx);
  // (Every jump passes a slot: one that is never resumed passes a slot nobody reads.)
  *static_cast<boost::context::detail::fcontext_t*>(back.data) = back.fctx;
  if (__builtin_expect(gZQTaskResumeWork, 0)) ZQTaskAfterResume();
}

// ZQTaskSwitch, with the jump from one started task to another in the caller's frame.
__attribute__((always_inline)) inline void ZQTaskSwitchInline(tZQTASKCB* from, tZQTASKCB* to) {
  if (__builtin_expect(ZQTaskCanJumpInline(from, to), 1)) {
    tZQTASKCB* const executing = gExecuting;
    if (!gbUseFibers) {
      char* sp = static_cast<char*>(__builtin_frame_address(0));
      executing->savedSP = sp;
      ZQTaskCheckStack(executing, sp);
    }
    ZQTaskJumpInline(executing, to);
    return;
  }
  ZQTaskSwitch(from, to);
}

// Tells the yield callback how from gives up the processor to to.
inline void ZQTaskCallYieldProc(tZQTASKCB* from, tZQTASKCB* to) {
  int how = kZQYieldTurn;
  if (to == nullptr || to == IdleTCB) {
    how = kZQYieldIdle;
  } else if (from != nullptr && from->state != tZQTaskState::Ready) {
    how = kZQYieldWait;
  }
  gZQTaskYieldProc(from != nullptr ? from->id : 0, how);
}

// Where the task that has just been switched to belongs: off the lists while superhot, on the Hot
// list while hot (hot once, or always hot, for 32 runs a loop), else off the Hot list; it is no
// longer demoted.
void ZQTaskPlaceResumed(tZQTASKCB* t);

// The bookkeeping before a switch from `from` to `to` (ZQTaskHandleSwitch), with the kernel
// counter read for it.
__attribute__((always_inline)) inline void ZQTaskBeforeSwitch(tZQTASKCB* from, tZQTASKCB* to,
                                                              uint64_t counter) {
  if (__builtin_expect(gZQTaskSwitchWatched, 0)) counter = ZQTaskWatchSwitch(from, to, counter);
  ++gZQTaskCounters.statTasks;
  if (from != to) gPrevTask = gCurrTask;
  // One counter read before the jump ends the run and starts the switch (and the next run,
  // unless the switch is measured); the millisecond count
  // taken from it refreshes the rough count, measures the latency and, once the next task runs,
  // stands for the end of the switch.
  const uint32_t now = ZQTaskSwitchTickCount(counter);
  ZQTaskLatencyCheck(now);
  if (from != nullptr) from->ioCount = 0;
  ZQTaskStatsSwitchOut(from, counter);
}

// The figures of the task that runs again after a switch (whichever road the switch took).
__attribute__((always_inline)) inline void ZQTaskCountResumed() {
  // On a measured switch a second read ends the switch and starts the run.
  if (__builtin_expect(--gZQSwitchSampleCountdown == 0, 0)) {
    gZQSwitchSampleCountdown = gZQSwitchSampleEvery;
    ZQTaskStatsSwitchIn(ZQTaskCounter());
  }
  tZQTASKCB* t = gCurrTask;
  if (t != nullptr) {
    ++t->switches;
    ++t->runs;
    ++gZQTaskCounters.statTasksThisLoop;
    const uint32_t loop = gLoopCount;
    if (__builtin_expect(t->lastLoop == loop, 1)) {
      ++t->loopRuns;
    } else {
      t->loopRuns = 1;
      t->lastLoop = loop;
    }
    // A task neither hot nor demoted, off the Hot list and not superhot stays where it is.
    if (__builtin_expect((t->flags & (kZQTaskFlagDemoted | kZQTaskFlagHotOnce |
                                      kZQTaskFlagAlwaysHot)) != 0 ||
                             t->list == &HotList || t == gSuperHot,
                         0)) {
      ZQTaskPlaceResumed(t);
    }
  }
}

// HandleTaskSwitch, with the kernel counter read for this switch (before the choice of `to`, so a
// loop end on the way shares it).
__attribute__((always_inline)) inline void ZQTaskHandleSwitch(tZQTASKCB* from, tZQTASKCB* to,
                                                              uint64_t counter) {
  ZQTaskBeforeSwitch(from, to, counter);
  ZQTaskSwitchInline(from, to);
  ZQTaskCountResumed();
}

// ---- The plain yield ----
//
// The common yield (GiveUpCPU): the executing task t, on fibers, at the head of the Running list
// with a successor there that is not ended and has its context; t neither hot nor superhot;
// nothing hot, superhot or waiting on a worker; no watched switches; and the counter still in the
// millisecond of the last switch's end (no clock call, no latency to check). Its bookkeeping is
// the general road's for that case, made without the general road's tests and calls, so the
// yield's frame keeps nothing in registers across a call. Any other yield takes ZQTaskYieldOther.
__attribute__((always_inline)) inline bool ZQTaskIsPlainYield(const tZQTASKCB* t,
                                                             const tZQTASKCB* next,
                                                             uint64_t counter) {
#if !defined(__SANITIZE_ADDRESS__)
  return t == pRunningList->head && next != nullptr && t->state == tZQTaskState::Ready &&
         (t->flags & (kZQTaskFlagHotOnce | kZQTaskFlagAlwaysHot)) == 0 && gSuperHot == nullptr &&
         IOList.head == nullptr && HotList.head == nullptr && !gZQTaskSwitchWatched &&
         t == gExecuting && gbUseFibers && next->state != tZQTaskState::Dead &&
         next->ctx != nullptr && counter < gZQMsCounterLimit &&
         gZQLastSafeMs == gZQTaskLastSwitchEnd;
#else
  (void)t;
  (void)next;
  (void)counter;
  return false;
#endif
}

// The plain yield's move and bookkeeping before the jump (ZQTaskCycleRunningTask, the choice and
// ZQTaskBeforeSwitch for that case: t goes from the Running list's head to the Ready list's tail
// and its successor comes next).
__attribute__((always_inline)) inline void ZQTaskBeforePlainYield(tZQTASKCB* t, tZQTASKCB* next,
                                                                  uint64_t counter) {
  pRunningList->head = next;
  next->prev = nullptr;
  ZQTaskAppend(t, pReadyList);
  ++gZQTaskCounters.statTasks;
  gPrevTask = t;
  gRoughNativeTicks = gZQLastSafeMs;  // the millisecond of the switch, which ends where it began
  gZQTaskSwitchEndKnown = true;
  t->ioCount = 0;
  ZQTaskStatsSwitchOut(t, counter);
}

// A yield that is not the plain one: the move and the choice (a loop end on the way) and the
// bookkeeping before the switch; then the switch itself when it cannot be made in the caller's
// frame (its answer's `to` is null: the switch is over and the caller runs again), else the
// executing task and the task to jump to, for the caller's jump.
struct tZQTaskJump {
  tZQTASKCB* from;
  tZQTASKCB* to;
};
tZQTaskJump ZQTaskYieldOther(tZQTASKCB* t, uint64_t counter);

// ZQTaskSwitchToNext in the caller's frame.
__attribute__((always_inline)) inline void ZQTaskSwitchToNextInline(tZQTASKCB* from) {
  uint64_t counter = ZQTaskCounter();
  tZQTASKCB* const to = ZQTaskNextInline(&counter);
  ZQTaskHandleSwitch(from, to, counter);
}
