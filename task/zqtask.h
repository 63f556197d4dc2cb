// The task kernel: cooperative tasks on one operating-system thread.
//
// Every piece of server work runs as a task. A task runs until it yields, sleeps, waits for a
// message, a semaphore or a blocking call; the scheduler then picks the next one from the hot,
// running and ready lists, the one superhot task and the idle task. The kernel is started with
// ZQTaskMain, which runs the application's main function on the calling thread; that function
// creates the first tasks, calls ZQTaskStartTasking and then GiveUpCPU, which returns when every
// task has ended.
//
// Task ids are 32-bit values naming a slot of the kernel's task table (slot number and the
// slot's generation) and carry a check word; an id of a task that has ended, or one that never
// named a task, is answered as "no task" by every operation (nothing is read through it). Where
// an operation takes an id and accepts 0, 0 means the running task.
//
// Threads: everything here belongs to the thread that called ZQTaskMain (the main thread), except
// the counters of zqregion.h marked as safe on any thread.
//
// Timing: durations are ticks of 1/60 second or milliseconds (zqticks.h). Semaphores are in
// zqsema.h, critical regions and thread-safe counters in zqregion.h; this header includes both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "task/zqregion.h"
#include "task/zqsema.h"
#include "task/zqticks.h"

// A task's main function: receives the task's id, answers a value that nobody reads.
using tZQTaskProc = int (*)(uint32_t taskID);
// The application's main function given to ZQTaskMain.
using tZQTaskMainProc = int (*)(void* argument);
// The idle callback: given the rough native tick count (ms).
using tZQTaskIdleProc = void (*)(uint32_t roughNativeTicks);
// The yield callback: taskID gave up the processor (0: the main thread), how says in what way.
using tZQTaskYieldProc = void (*)(uint32_t taskID, int how);
// It stays ready: the others get their turn, or it comes straight back.
constexpr int kZQYieldTurn = 0;
// It waits (for a time, event bits, a message, a semaphore, a worker) or ends.
constexpr int kZQYieldWait = 1;
// No task runs next: the idle wait, the main thread or a loop-end sleep comes.
constexpr int kZQYieldIdle = 2;

// Task states; the names are the texts of the dumps.
enum class tZQTaskState : int32_t {
  Ready = 0,      // may run
  Waiting = 1,    // sleeps on event bits
  ReplyWait = 2,  // waits for the reply to a message it sent
  IOWait = 3,     // waits for a blocking call on a worker thread
  TimedWait = 4,  // yielded for a time
  SemaWait = 5,   // waits for semaphore units
  Idle = 6,       // the idle task while it is not running
  Dead = 7,       // killed or ended
};
// "Ready", "Waiting", ... "Dead"; "?" for a value outside the table.
const char* ZQTaskStateName(tZQTaskState state);

// Arguments of ZQTaskSetHot; any other value clears hot once.
using tZQTaskHotState = int32_t;
constexpr tZQTaskHotState kZQHotOnce = 1;     // hot the next time the task becomes ready
constexpr tZQTaskHotState kZQHotOff = 0;      // clears hot once
constexpr tZQTaskHotState kZQHotNormal = -1;  // clears never, always and once
constexpr tZQTaskHotState kZQHotNever = -2;   // never hot
constexpr tZQTaskHotState kZQHotAlways = -3;  // always hot

// Event bit of a task's event word that is set while its message queue holds a message.
constexpr uint32_t kZQTaskMsgEvent = 0x20000;
// Largest task stack ZQTaskCreate accepts, in bytes.
constexpr uint32_t kZQTaskMaxStack = 1048576;

// ---- Start and stop ----

// Starts the kernel and runs main(argument) on the calling thread; answers its result, or -1
// when the kernel cannot start (own stacks chosen with no room for the stack region, the idle
// task cannot be made, null main, or a kernel already running). stackBytes is the room for all
// tasks' stacks with the own-stack back end (the INI key [QVSetup] "Fibers" 0); the fiber back end
// (the default) gives each task its own stack and ignores it. contextGlobal (may be null)
// receives the running task's context pointer at every task switch, null outside tasks. debug is
// kept as a flag and changes nothing. When main returns, tasks still alive are freed without
// running again.
int ZQTaskMain(uint32_t stackBytes, void** contextGlobal, int debug, tZQTaskMainProc main,
               void* argument);
// Raise / lower the switch permission counter; switching happens only while it is above 0. The
// kernel starts at 0: main calls ZQTaskStartTasking once before its first yield.
void ZQTaskStartTasking();
void ZQTaskStopTasking();
// The main thread's own stack between runs of the tasks (a window system that must run there):
// while wanted answers true, every loop end of the scheduler returns to the main function (its
// GiveUpCPU returns with tasks still alive); the main function does its work and calls
// ZQTaskResumeFromMain, which runs the tasks again until the next such turn or until every task
// has ended. It answers whether tasks are still alive (false at once when called from a task or
// before the first switch). Null wanted: the main function gets control back only at the end.
void ZQTaskSetMainWanted(bool (*wanted)());
bool ZQTaskResumeFromMain();
// Whether any task but the idle task is alive.
bool ZQTaskAnyAlive();

// Reports the system's text for an error code (an errno value here): "Windows error %ld is
// \"%s\"", or "... is not recognized by the OS."; with traceback set, writes a traceback.
void ZQWindowsError(int code, int traceback);

// ---- Tasks ----

// A new ready task with a stack of at least stackSize bytes (taken down to a multiple of 16;
// sizes below 8192 count as 8192), running entry(id) with context as its context pointer;
// `unused` is ignored. Answers the id, or 0 when the size is above kZQTaskMaxStack, entry is null,
// memory or the own-stack region is exhausted, or the task table is full.
[[nodiscard]] uint32_t ZQTaskCreate(uint32_t stackSize, tZQTaskProc entry, void* context,
                                    uint32_t unused);
// Kills a task: it never runs again, its stack and block are freed. Killing the running task
// ends it at once, like a return from its main function (the call does not return; objects on
// its stack are not destroyed). An unknown id and the idle task are ignored.
void ZQTaskKill(uint32_t taskID);

// The running task's id / the task that ran before it; 0 when none.
uint32_t ZQTaskGetID();
uint32_t ZQTaskGetPrevID();
// True when no task runs or the kernel has not switched yet.
bool ZQTaskIsMainline();
// True while switching is allowed, no task is being ended and no fault report is being written.
bool ZQTaskIsTasking();
// For a program that does not run the kernel's tasks (a client driving its links from its main
// thread): blocks for at most limitMs milliseconds, ending as soon as a descriptor armed with
// ZQTaskWakeOnDescriptor is ready or ZQTaskWakeIdle is called. Anywhere else (a thread other
// than a recorded main thread, a started kernel) it only sleeps limitMs.
void ZQTaskPauseForInput(int64_t limitMs);
// Stores the task's state and answers 1; answers 0 with state Dead for an unknown id.
int ZQTaskGetState(uint32_t taskID, tZQTaskState* state);

// Hot scheduling (see the constants above). Unknown ids are ignored / answer 0.
void ZQTaskSetHot(uint32_t taskID, tZQTaskHotState state);
// -2 never hot, else -3 always hot, else 1 hot once, else 0.
tZQTaskHotState ZQTaskGetHot(uint32_t taskID);
// True for the superhot task, or a task that is not demoted and is hot once or always hot; while
// not tasking only the running task counts as hot.
bool ZQTaskIsHot(uint32_t taskID);
// On: the task becomes the one superhot task (a previous superhot task goes back to the lists).
// Off: when the task is the superhot task it stops being so and, when ready, goes back to a list.
void ZQTaskSetSuperHot(bool on, uint32_t taskID);
bool ZQTaskIsSuperHot(uint32_t taskID);
// Does nothing.
void ZQTaskSetHotIO(uint32_t taskID, int flag);

// The running task's switch counter (0 when no task runs); a non-zero reset zeroes it after
// reading. Two readings tell whether a call gave up the processor.
uint32_t ZQTaskSwitches(int reset);
// Processor sharing: 0 loop ends and the idle task only let other threads run; 1 the idle task
// also sleeps the idle sleep; 2 the loop end also sleeps the loop sleep.
void ZQTaskSetShared(int32_t mode);
int32_t ZQTaskGetShared();
// Sets the idle callback; answers the previous one.
tZQTaskIdleProc ZQTaskSetIdleCallback(tZQTaskIdleProc callback);
// Sets the yield callback; answers the previous one. It runs on the kernel's thread while the
// yielding task is still the running one, before anything else runs, and must not yield itself.
// Output that a task holds back to send in one go leaves there at the latest when it waits or
// when nothing runs next.
tZQTaskYieldProc ZQTaskSetYieldCallback(tZQTaskYieldProc callback);

// The task's name: at most 31 characters are kept. Unknown ids are ignored.
void ZQTaskSetUserText(const char* text, uint32_t taskID);
// The task's name, "" for an unknown id. The pointer stays valid while the task lives.
const char* ZQTaskGetUserText(uint32_t taskID);
// Copies the name (or "" for an unknown id) into dest, cut to size - 1 characters.
void ZQTaskGetUserText(uint32_t taskID, char* dest, size_t size);
// userID and userData start as the task count when the task was created (the idle task has 1).
// Get answers 0 for an unknown id; Set changes the running task (nothing when none runs).
uint32_t ZQTaskGetUserID(uint32_t taskID);
void ZQTaskSetUserID(uint32_t value);
uint32_t ZQTaskGetUserData(uint32_t taskID);
void ZQTaskSetUserData(uint32_t value);

// ---- Yields ----
// Every yield returns at once, doing nothing, while a task is being ended, while switching is
// not allowed (inside a critical region, before ZQTaskStartTasking) or when no task runs.

// Plain yield: the running task goes behind the other ready tasks.
void GiveUpCPU();
// Timed yield in ticks; above 36,000 ticks is reported (5 times per process) and cut to 3,600.
// With allowIdleWake the wait may end early when nothing else is ready. 0 ticks: plain yield
// that also clears hot once.
void ZQTaskYield(uint32_t ticks, int allowIdleWake);
// Timed yield in milliseconds; above 600,000 is reported (5 times per process) and cut to 60,000.
void ZQTaskYieldMs(uint32_t ms, int allowIdleWake);
// Timed yield in native ticks (milliseconds), no cut.
void ZQTaskYieldNative(uint32_t nativeTicks, int allowIdleWake);
// ZQTaskYield with 0 ticks for the superhot task, else with the given ticks.
void ZQTaskNonHotYield(uint32_t ticks, int allowIdleWake);
// Plain yield that puts the given task (when ready or waiting for a blocking call) at the head
// of its list, so it runs soon.
void ZQTaskYieldTo(uint32_t taskID);
// Wakes the kernel's thread when its idle step waits for work; any thread may call it (a worker
// does when it completes a request).
void ZQTaskWakeIdle();
// Input on a watched descriptor (a socket that the main thread's own stack serves) also ends the
// idle step's wait, so that the next loop end asks for the main stack's turn. At most 32 are
// watched: false when the list is full. Watching one twice or dropping an unwatched one changes
// nothing. Only the kernel's thread calls it.
bool ZQTaskWatchDescriptor(int fd, bool watch);
// A task that waits for a descriptor (a socket it polls in its own idle steps): the next time the
// idle step's wait sees one of events (POLLIN, POLLOUT; an error or hang-up always counts) on
// fd, the wait ends and the task is woken with bits (ZQTaskWake: only when it sleeps or waits
// for a time). The arming holds for one such wake and is then dropped, so a descriptor that
// stays ready while its task leaves it alone never keeps the thread spinning; the task arms it
// again when its next call would block. Arming an armed descriptor replaces the arming; events
// 0 drops it (a descriptor is dropped before it is closed). taskID 0 means the running task; a
// descriptor armed outside tasks only ends the wait. False when fd is negative or no memory.
// Only the kernel's thread calls it.
bool ZQTaskWakeOnDescriptor(int fd, int16_t events, uint32_t taskID, uint32_t bits);
// Whether fd is armed (ZQTaskWakeOnDescriptor) for one of events and the idle wait has not seen
// it ready since: a caller that armed a descriptor after finding nothing to read may leave it
// alone while this holds. Only the kernel's thread calls it.
bool ZQTaskDescriptorArmed(int fd, int16_t events);
// The poll bits the look that last fired fd's arming saw on it (POLLERR and POLLHUP among them
// when the socket had failed or was hung up then); 0 when no arming of fd has fired since fd was
// last armed or dropped. Only the kernel's thread calls it.
int16_t ZQTaskDescriptorSeen(int fd);
// Limits the blocking calls one task dispatches per run: the limit is read once from
// [QVSetup] "LimitIO" (default: the first caller's defaultLimit; 0 means no limit). Answers 1
// when the running task had reached the limit and gave up the processor, else 0 (also when no
// task runs or no yield is possible).
int ZQTaskLimitIO(uint32_t defaultLimit);

// ---- Event bits ----

// Sleeps until woken; answers the signalled bits that are in mask. Answers 0 at once when not
// tasking or no task runs.
uint32_t ZQTaskSleep(uint32_t mask);
// When the task sleeps (Waiting) or waits for a time (TimedWait), its event word becomes exactly
// bits and it is made ready; otherwise nothing.
void ZQTaskWake(uint32_t taskID, uint32_t bits);
// The running task's event word (0 when none runs); a non-zero clear zeroes it after reading.
uint32_t ZQTaskGetEvents(int clear);

// ---- Task messages ----

// The header at the start of a caller's message record; the rest of the record is the caller's.
struct ZQMSG {
  ZQMSG* next;       // next message in the receiver's queue
  uint32_t invoker;  // the sending task's id, 0 when sent from outside tasks
  int32_t reply;     // the reply value, written by ZQTaskReply
};

// Queues msg for the task (its event bit kZQTaskMsgEvent is set) and wakes it when it sleeps on
// a mask that meets its event word; the sender goes on. Answers 1, or 0 for an unknown id or a
// null message. The record must stay valid until the receiver has taken it.
int ZQTaskSend(uint32_t taskID, ZQMSG* msg);
// The same, then the sender waits until the receiver replies; the reply is stored in *reply
// (may be null). Answers 1, or 0 (nothing queued) for an unknown id, a null message, no running
// task, or while not tasking.
int ZQTaskSend(uint32_t taskID, ZQMSG* msg, int32_t* reply);
// The waiting form with a one-word message (header and value) on the sender's stack.
int ZQTaskSend(uint32_t taskID, int32_t value, int32_t* reply);
// The value word of a message sent by the one-word form.
int32_t ZQTaskMsgValue(const ZQMSG* msg);
// Takes the first queued message of the running task; with wait and an empty queue sleeps until
// one arrives. Null when the queue is empty and wait is 0, when no task runs, or when waiting is
// not possible (not tasking).
ZQMSG* ZQTaskReceive(int wait);
// The sender's id; 0 for a null message.
uint32_t ZQTaskGetInvoker(const ZQMSG* msg);
// When the sender waits for the reply to exactly this message: stores value in the header and
// makes the sender ready. Otherwise (no reply wanted, sender gone) nothing.
void ZQTaskReply(ZQMSG* msg, int32_t value);
