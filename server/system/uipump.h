// SysUI's turn at the console, once per pass. The console itself (the window's messages, the
// headless console's command records and wake-ups) is pumped on the main thread's own stack
// whenever it has work, so SysUI has nothing to pump: it waits. By default it sleeps until
// something for it arrives (a service request, a hold, the end of another task), which keeps an
// idle server free of wake-ups at every priority; [QVSetup] "Burn" above 0 makes it look again
// after that many ticks at the latest. A pace of 0 (the low priority's) would turn the wait into
// a loop that never sleeps, so 0, like -1, sleeps until woken.
//
// Threads: the task thread (SysUI).
#pragma once

#include <cstdint>

// Reads "Burn" on the first call, then waits as above.
void QVSEvents();
// The ticks SysUI waits at most (0: until woken), as read by the first call.
uint32_t QVSEventsPace();
// Forgets the setting read (tests).
void ResetQVSEventsForTests();
