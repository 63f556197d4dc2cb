// Seam: what the post office takes from the database-extension host before the host is built.
//
// Every statistics event line is offered to the loaded database extensions. The host installs
// its routine at start-up; until then there is no extension and an offer does nothing.
#pragma once

#include <cstdint>

// Offers one statistics line (length bytes, not terminated necessarily) of event code, logged
// at time (seconds since 1904), to the loaded extensions. Nothing until the host installs its
// routine.
void DBStatsEvent(int32_t code, const char* line, uint32_t length, uint32_t time);

using tDBStatsEventProc = void (*)(int32_t code, const char* line, uint32_t length, uint32_t time);
// Installs the routine behind DBStatsEvent; null restores "no extension".
void ExtensionsSetStatsEventProc(tDBStatsEventProc proc);
