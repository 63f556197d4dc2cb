// The debugger output: the program's diagnostic channel for its developers (the dropout monitor's
// reports, notes of the fault handler, crash context written away from the report file). On
// Linux it is standard error: a debugger or the service manager's journal collects it.
#pragma once

// Writes text whole to standard error in as few writes as it takes, without a lock and without
// allocating: safe on any thread and inside a fault handler. A null text writes nothing.
void PlatformDebugOutput(const char* text);
