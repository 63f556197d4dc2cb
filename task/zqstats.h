// The kernel's measurements of itself, task dumps, latency reports, sanity stamps and the tuning
// the server may change while it runs.
//
// Statistics run in periods: ZQTaskGetStats with its reset flag starts a new one. A task's own
// figures belong to the period (generation) they were counted in and read as 0 once a newer one
// has started. Everything here belongs to the main thread.
#pragma once

#include <cstdint>

// A function that takes one text (a dump line or a piece of one).
using tZQTaskOutputProc = void (*)(const char* text);

// The kernel's figures.
struct tZQTaskStats {
  uint32_t msSinceReset;  // milliseconds since the period started
  uint32_t resetTime;     // date-time of the last reset (seconds since 1904; 0 before the first)
  double loops;           // ends of loop since the kernel started
  double switches;        // task switches since the kernel started
  double ioWaits;         // waits for blocking calls
  double asyncIOWaits;    // of them the ones that let other tasks run
  double idleRuns;        // runs of the idle task
  double idleWakes;       // timed waits ended early because nothing else was ready
  double suspensions;     // moves from a ready list to a waiting list
  double longestLoop;     // ms, in this period
  double totalLoopTime;   // ms, since the kernel started
  double hotChoices;      // hot and superhot choices
};

// One task's figures.
struct tZQTaskTCBStats {
  uint32_t msSinceReset;
  uint32_t resetTime;
  double loops;           // the kernel's loops
  double switches;        // the kernel's switches in this period
  double ioWaits;         // the kernel's blocking-call waits
  uint32_t loopRuns;      // the task's runs in the loop it last ran in
  uint32_t taskSwitches;  // the task's switch counter
  uint32_t runs;          // the task's runs in this period
  double dispatches;      // blocking calls sent to a worker
  double dispatchTime;    // seconds, and the longest
  double longestDispatch;
  double busyWaits;       // dispatches that had to wait for a worker
  double waitTime;        // seconds waited for a worker, and the longest wait
  double longestWait;
  double workerRuns;      // requests its workers ran, their seconds, the longest
  double workerTime;
  double longestWorker;
  double cpuTime;         // seconds it ran, and its longest run
  double longestRun;
  uint32_t userID;
  uint32_t userData;
  char name[32];
};

// The tuning (ZQTaskSetDebug / ZQTaskGetDebug).
struct tZQTaskDebugParms {
  uint32_t loopSleep;        // ms slept at a loop end in shared mode 2
  uint32_t idleSleep;        // ms slept when idle
  uint32_t reportThreshold;  // ms a task may run before "Longest latency" is reported; 0 off
  uint16_t traceback;        // a latency report writes a traceback
  uint16_t ioYield;          // yield after a blocking call that did not switch
  uint16_t workerYield;      // let a signalled worker run at once
  uint16_t workerPriority;   // the workers' priority class
};

// Value of a tZQTaskDebugParms field that leaves the setting as it is.
constexpr uint32_t kZQTaskDebugUnchanged = 0xFFFFFFFEu;

// Fills *stats (may be null); with reset, starts a new period: the record already carries the
// new reset time, and the period's milliseconds, its longest loop, the switch-time figures and
// every task's own figures start again. Loop, switch and wait counts are never reset.
void ZQTaskGetStats(tZQTaskStats* stats, int reset);
// Fills *stats for the task (0 = running); an unknown id or a null record does nothing.
void ZQTaskGetTCBStats(tZQTaskTCBStats* stats, uint32_t taskID);

// One dump line of the task (0 = running) through the output function (null: the console and
// log); an unknown id prints nothing. The detail flag is not used.
void ZQTaskDumpTask(uint32_t taskID, int detail, tZQTaskOutputProc output);
// Every task, list by list ("List of Kernel Tasks:" ... "---- End of list ----"); tasks that
// sleep on event bits are left out.
void ZQTaskDumpAll();
// The next switch into the task (0 = running) writes a traceback (fiber back end).
void ZQTaskTraceTask(uint32_t taskID);
// Sets the report threshold in ms (0 = off).
void ZQTaskSetThreshold(uint32_t ms);
// With a record: the sleeps and the threshold are taken unless kZQTaskDebugUnchanged or above
// 1000; the four 16-bit settings are always taken. Without one: sleeps and threshold 0,
// tracebacks on, every worker usable again, and "IOYield", "WorkerYield", "WorkerPrio" read again.
void ZQTaskSetDebug(const tZQTaskDebugParms* parms);
void ZQTaskGetDebug(tZQTaskDebugParms* parms);
// Stamps the task (0 = running): its stamp becomes the next value of the counter, never 0.
void ZQTaskSanityUpdate(uint32_t taskID);
// The task's last stamp; 0 for an unknown id or a task never stamped.
uint32_t ZQTaskSanity(uint32_t taskID);
// Does nothing.
void ShowCPU();

// The kernel's print routine with an output function: formats (at most 1023 characters) and
// hands the text to output, or prints it through ZQprintf when output is null.
void ZQTaskPrintTo(tZQTaskOutputProc output, const char* format, ...);

extern uint32_t gReportThreshold;          // ms; 0 = off ([Debug] "TaskReport" via the server)
extern int gReportTraceback;               // latency reports write a traceback
extern uint32_t gZQTaskLatencyThreshold;   // ms; 0 = off ([QVSetup] "Dropout" via the server)
extern void (*gZQTaskLatencyCallback)(const char* text);  // after that report, with its text
extern const uintptr_t gZQTaskIgnoreProc;  // code address of ZQTaskEndOfLoop, for a watchdog
