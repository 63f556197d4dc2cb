// The idle pass over a session's retrieval queue: whenever no request waits, the engine calls
// DriveRetrievals, which takes the OCB at the head of the current session's queue and sends one
// piece of it (a container listing sends a burst of up to MaxItemBurst items), stepping the
// parts in the order of store/retrieve/retrieval.h. A finished or failed retrieval ends with
// EndRtrv: the end-of-data reply, and the OCB moves to the open list.
//
// Threads: the task thread, in the session's own task.
#pragma once

#include <cstdint>

struct tOCB;

// One pass: 0 (also with an empty queue), or the builder's error (the retrieval was ended and
// "Error sending data item Obj%d[%d,%d]" written at debug level 5 and above).
[[nodiscard]] int DriveRetrievals();
// One step of the OCB's retrieval; *ended set when the retrieval ended in it.
[[nodiscard]] int RetrieveStep(tOCB* ocb, int32_t* ended);
// Sends end of data, stops the retrieval and moves the OCB from the retrieval queue to the open
// list. 0 or the reply's error.
int EndRtrv(tOCB* ocb);
// Reads the setting DesktopTinkle of [QVSetup] again at the next desktop listing (tests).
void ForgetDesktopTinkle();
// The timed refresh a completed desktop listing schedules (SetTimedUpdate, seconds); null:
// none until the memory forms' timer lands.
void SetDesktopRefreshProc(void (*proc)(tOCB* desktop, int32_t seconds));
// True once a routine is installed (the default answers otherwise).
bool DesktopRefreshProcInstalled();
