// The service host: under systemd the server is a service (NOTIFY_SOCKET or INVOCATION_ID in its
// environment). It tells the manager its state over the notification socket ("READY=1" once it
// serves, "STATUS=..." lines, "STOPPING=1" when a shutdown starts), reads its options from the
// [Parameters] section of the INI file, and writes its report lines to the event log (syslog,
// ident "QVSZEL") when it runs as a service or its options allow it.
//
// Threads: the notifications may be sent from any thread (each is one datagram).
#pragma once

#include <cstdint>
#include <string>

// The [Parameters] options: Options (4 = the event log only as a service), MinStack (a task's
// stack), NTLogLevel (the highest report level written to the event log; 0 none).
struct tServiceOptions {
  int32_t options = 4;
  int32_t minStack = 0;
  int32_t logLevel = 0;
};
extern tServiceOptions gWSO;
constexpr int32_t kOptionEventLogOnlyAsService = 4;

// Set by CheckService: the process was started by the service manager.
extern int gRunningAsService;

// Looks at the environment (NOTIFY_SOCKET or INVOCATION_ID set: a service), reads the options
// and switches the event log on or off for this run. Answers gRunningAsService.
int CheckService();

// Sends one notification (lines "NAME=VALUE") to the manager's socket at path: a file-system
// path, or an abstract one written with a leading '@'. False when the path is empty, too long or
// the datagram could not be sent.
bool ServiceNotifyTo(const std::string& path, const std::string& text);
// The same to the socket NOTIFY_SOCKET names (nothing without it).
bool ServiceNotify(const std::string& text);

// The notifications of the server's life: ready (with its status line), a status line, the
// start of a shutdown (once per run), and the extension of the stop's time-out while a stop is
// under way (microseconds).
void ServiceNotifyReady();
void ServiceNotifyStatus(const char* status);
void ServiceNotifyStopping();
void ServiceNotifyExtendTimeout(uint64_t microseconds);
// Forgets that the run's stop was told (tests).
void ResetServiceNotifyForTests();

// ---- The service's controls ----
// SIGUSR1 pauses (request 1), SIGUSR2 continues (2), SIGHUP resynchronises (3) and, for a
// service, SIGTERM stops (5): the signal's handler hands the signal to the control thread, which
// makes the request to SysUI through the request word and waits for its answer.
//
// The waits, in milliseconds: for SysUI's answer ([QVSetup] ServiceTimeout seconds, default 60)
// and for the shutdown after a stop ([QVSetup] StopTimeout, default 60). Read by CheckService.
extern uint32_t gServiceTimeoutMs;
extern uint32_t gStopTimeoutMs;
// What the control thread calls to make the task thread look at the request word (the engine's
// signal pipe), and the fast shutdown it falls back on when SysUI did not take a stop.
extern void (*gServiceWakeProc)();
extern void (*gServiceStopFallbackProc)();
// Hands one request to SysUI and waits for the answer (off the task thread): true when it was
// done (6). A word still busy is waited for first; after a time-out the word is cleared. A stop
// request advances *checkpoint (when given) and extends the manager's time-out while it waits.
bool MakeServiceRequest(int request, uint32_t* checkpoint);
// The stop: request 5, then the manager told of the progress until the shutdown completed or
// gStopTimeoutMs passed. The request's result.
bool ServiceStop();
// Starts the control thread and installs the signals' handlers (SIGTERM's only as a service);
// the end stops the thread. Both on the main thread.
void StartServiceControls();
void EndServiceControls();
