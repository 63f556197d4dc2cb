// The server engine's services to the library, the kernel and the file layer below it, as they
// answer before the engine itself exists: the main routine starts the task kernel with the main
// task, which runs until every task has ended, and returns.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "postoffice/server/sysprofile.h"  // GetProductText
#include "seams/server/engineseam.h"  // the session record and the current session, sgd

class CMenuBar;

// The console window and its menu bar, set by the server when it opens its console.
extern void* ghMainWindow;
extern CMenuBar* gMenuBar;

// The settings the console and the file layer's idle callback use (part of the system profile).
struct tServerSettings {
  unsigned char consoleFont[256];  // length-prefixed face name of the console's font
  int16_t consoleFontSize;         // its height
  int16_t fileIdleTimer;           // 2: a waiting file operation also posts a timer message
};
extern tServerSettings gServerSettings;

// The product text (GetProductText) is the post office's (postoffice/server/sysprofile.h).

// The server's main routine: switches the line ring on, prints the product line, installs the
// reporter hook and then runs the engine's server run (gServerHooks.serverMain) or, without one,
// when the engine has tasks (gServerHooks.startTasks), the task kernel with ServerMainTask until
// every task has ended.
void ApplMain();
// The kernel's main function: installs the file layer's idle callback, creates the system and
// session tasks (those of gServerHooks.startTasks), lets them run until all have ended, stops
// switching and closes the file layer. Answers 0 on a clean end, or the error of the tasks'
// creation (nothing has run then).
int ServerMainTask(void* argument);
// Hands the processor to the other tasks (GiveUpCPU); returns at once inside a critical region,
// before tasking has started or when no task runs. On the main thread's own stack while tasks are
// alive (the console window's modal loops) it runs them until their next loop end.
void ZQAppIdle();
// A console command; always answers 1. Id 70 (the console's font choice) copies the
// length-prefixed face name at data and the low 16 bits of value (the height) into the settings
// and writes the system profile; every other id goes as a 16-bit command number with value and
// no text to the command handler, whose result is dropped.
int ZQCommand(int32_t id, int32_t value, void* data);
// The console's end-of-session query: answers the ending flag unchanged (consent).
int32_t NotifyShutdown(int endingFlag, int logOffFlag);
// A command sent by another process: a record of type 273 and at least 260 bytes holds a 16-bit
// command number and, from byte 4, a NUL-terminated text (cut at the record's end when it has no
// NUL); both go with the sender window as value to the command handler, whose result is
// answered. Any other record answers -1.
int32_t OnCopyData(uintptr_t senderWindow, uint32_t type, uint32_t size, const void* data);
// The kernel's reporter hook: formats one line of at most 299 characters and hands it with the
// code to the report routine; a non-zero code becomes the last error unless flag is 1.
void ZQHandleReport(int errorCode, int flag, const char* format, va_list args);
// The server's remembered last error (0 for none).
int ServerLastError();
// The global idle callback of file objects: posts a timer message to the main window when the
// fileIdleTimer setting is 2, then yields the processor. Never fails.
void FileIOCallBack(int32_t reference);
// The application context dump of the crash report. Nothing while a server fault is already
// being handled or after a crash; else dumps the server's context (gServerContextDumpProc) and
// the running task through output, or to the debugger output when the fault is on the dropout
// monitor's thread, then writes out what standard output and the log file still buffer; a fault
// inside either step notes "Exception dumping server context." on the debugger output and the
// callback goes on. When detail is non-zero (a real crash) on the task thread it sets
// ServerException, marks the server as crashed (noting the faulted task), stops task switching
// and clears sgd. Nothing is shut down from the faulting frame: once the report is written the
// fault handler leaves the faulted task (ServerLeaveFaultedTask) and the main thread's own
// context, the scheduler's, ends the tasks and shuts the server down (ServerCleanShutdown with
// the crash flag). A fatal fault on another thread sets ServerException only: the kernel is not
// touched from there, and the process ends once the report is written.
void ZQAppExceptCallback2(int detail, void (*output)(const char* text));
// The kernel's routine after the report of a fatal fault: after a server crash inside a task,
// leaves that task for good for the main thread's context; otherwise returns (the process ends).
void ServerLeaveFaultedTask(int signal);
// The task that faulted (0: none, or the fault was outside the tasks) and the fault's signal.
uint32_t ServerCrashedTask();
int ServerCrashSignal();
// Tests: forgets a crash (and ServerException).
void ServerResetCrashForTests();
// The engine's context in a crash report (the product and the running session), written through
// output; null until the engine installs it ("Server sessions: none").
extern void (*gServerContextDumpProc)(void (*output)(const char* text), int exception);
// Whether the calling thread is the dropout monitor's (null until the engine installs it): the
// crash callback then writes the server's context to the debugger output.
extern int (*gServerMonitorThreadProc)();
// True once ZQAppExceptCallback2 took the server down after a crash.
bool ServerCrashed();
// The mirroring engine's notice of a volume's new mirror state: for a volume in the server's
// volume table every session is asked to update the objects 32000 and 32001 of that volume.
void MirrorChangeCallback(uint16_t volumeID, int32_t state, int32_t resyncState);
// Prints one line of the open-file list dump.
int QVSDumpOpenFile(const char* format, ...);

// What the parts of the engine not yet built provide; each null member answers as the engine
// does with nothing of its own (no tasks, no volume table, no window system, no system profile).
struct tServerHooks {
  // Creates the system and session tasks: 0, or the error that ends the main task at once.
  int (*startTasks)();
  bool (*hasVolume)(uint16_t volumeID);              // the volume table
  void (*updateObject)(uint16_t volumeID, int32_t objectID);  // a request to every session
  void (*postTimer)(void* window);                   // posts WM_TIMER to the window
  void (*writeSystemProfile)();                      // writes the settings back
  void (*report)(int errorCode, const char* line);   // the report routine
  int (*command)(int16_t id, intptr_t value, const char* text);  // the command handler
  void (*serverMain)();                              // one complete server run (the engine's)
};
extern tServerHooks gServerHooks;

// Makes the library and the kernel call this server's services (the reporter hook included).
void ServerInstallServices();
