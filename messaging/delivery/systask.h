// The delivery task of the running server (the engine's SysWork): it reads the queue journal
// back, delivers what is queued in batches, releases delayed records once a minute and, when
// the server stops, delivers what is left.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

// Opens the queue journal "MTAQueue" in the server folder (volume reference and folder ID) and
// queues again what it holds, has a submission wake the delivery task, and creates the task
// with the stack size; the messaging services are the composition root's (InstallMessaging).
// The task runs while running() answers true. 0, or 1002 when the task could not be made; a
// journal that cannot be opened is reported and the agent runs without it.
int StartMessaging(int16_t vref, int32_t serverDirID, uint32_t stack, bool (*running)());
// The delivery task's ID (0 before StartMessaging).
extern uint32_t SysWorkTaskID;

// What the engine adds to the delivery task; a null member does nothing.
struct tSysWorkSteps {
  void (*enter)() = nullptr;  // on entry, before the first pass
  void (*pass)() = nullptr;   // each pass, before the delivery step (holds, audits)
  // The longest idle wait the engine allows, in ticks, given the task's own (its next release of
  // delayed mail); without it an idle task looks again every second.
  uint32_t (*idleTicks)(uint32_t proposed) = nullptr;
  void (*leave)() = nullptr;  // after the agent has ended
};
void SetSysWorkSteps(const tSysWorkSteps& steps);

