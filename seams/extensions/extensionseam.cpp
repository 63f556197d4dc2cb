#include "seams/extensions/extensionseam.h"

namespace {
tDBStatsEventProc gStatsEventProc = nullptr;
}  // namespace

void DBStatsEvent(int32_t code, const char* line, uint32_t length, uint32_t time) {
  if (gStatsEventProc != nullptr) gStatsEventProc(code, line, length, time);
}

void ExtensionsSetStatsEventProc(tDBStatsEventProc proc) { gStatsEventProc = proc; }
