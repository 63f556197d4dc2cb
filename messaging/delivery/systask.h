// The delivery task of the running server (the engine's SysWork): it reads the queue journal
// back, delivers what is queued in batches, releases delayed records once a minute and, when
// the server stops, delivers what is left.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

// Installs the messaging services (InstallMessaging), opens the queue journal "MTAQueue" in the
// server folder (volume reference and folder ID) and queues again what it holds, and creates the
// delivery task with the stack size. The task runs while running() answers true. 0, or 1002 when
// the task could not be made; a journal that cannot be opened is reported and the agent runs
// without it.
int StartMessaging(int16_t vref, int32_t serverDirID, uint32_t stack, bool (*running)());
// The delivery task's ID (0 before StartMessaging).
extern uint32_t SysWorkTaskID;
// The once-a-minute jobs besides the release of delayed mail (the gateways' scheduler pass),
// run by the delivery task; null: none.
extern void (*gSysWorkMinuteProc)();
