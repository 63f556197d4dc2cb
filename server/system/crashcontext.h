// The server's part of a crash report: the product and the session that was running (its line,
// state and user). Written from inside a fault: it formats into stack buffers and hands each line
// to the output routine, allocating nothing and taking no lock.
//
// Threads: the faulting thread.
#pragma once

#include <cstdint>

#include "seams/server/engineseam.h"

using tContextOutput = void (*)(const char* text);

// "Server [exception ]context:", the version line, then the session context.
void DumpServerContext(tContextOutput output, int exception);
// "  Session: none" without a session, else "  Session N: " and its line.
void DumpSessionContext(tContextOutput output, const tSessionRec* session, uint32_t now);
// The kernel's task-latency callback: the report's text (on the report log at debug level 4 and
// above), then the context of the session that held the processor, on the console.
void DumpCurrentServerContext(const char* text);
