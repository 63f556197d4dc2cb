/*
 * Holds the engine's shared globals, builds event-log entries out of parts and passes replies to
 * an installed send routine. Log text gathers in gEntry over several vReportPartNT calls until one
 * with a null format closes the entry. Both reply functions end in gReplyProc and differ only in
 * the length they give it.
 */
#include "seams/server/engineseam.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "platform/syslog.h"

tSessionRec* sgd = nullptr;
tSessionRec** Sessions = nullptr;
int32_t MaxSessions = 0;
tZQServerStats gStats;
int ServerException = 0;
uint32_t gBuildNumber = 231;
uint32_t UserMemLimit = 0;
int32_t MemoryProtect = 0;
int32_t gServerMonitors = 0;
int32_t (*gAuditProgressProc)() = nullptr;
void (*gMidnightProc)() = nullptr;
const char* (*gProductTextProc)() = nullptr;
void (*gConIdleProc)() = nullptr;
void (*gConSetTitleProc)(const char*) = nullptr;
volatile int gServerStopRequested = 0;
int gEventLogOn = 0;
int32_t NTLogLevel = 3;

namespace {

tSendReplyProc gReplyProc = nullptr;

constexpr int32_t kMaxEntry = 2047;
char gEntry[kMaxEntry + 1];
int32_t gEntryLength = 0;

int SyslogSeverity(int32_t level, int32_t code) {
  switch (level) {
    case 1: return kSyslogError;
    case 2: return kSyslogWarning;
    // Level 5 takes its severity from the code: 0 is information, anything else an error.
    case 5: return code != 0 ? kSyslogError : kSyslogInformation;
    default: return kSyslogInformation;
  }
}

}  // namespace

// Only the closing call's level and code count; those given with text parts are ignored. Parts of
// 3 and 2 characters leave gEntryLength at 5, where the close puts the terminator.
void vReportPartNT(int32_t level, int32_t code, const char* format, va_list args) {
  if (!gEventLogOn) return;
  if (format == nullptr) {
    gEntry[gEntryLength] = 0;
    // syslog has no event id: the code shows in the entry's own error part.
    if (level <= NTLogLevel) PlatformSyslogWrite(SyslogSeverity(level, code), gEntry);
    // Reset even when the level kept the entry from being written, or its text would lead the next
    // entry.
    gEntryLength = 0;
    return;
  }
  // Once the buffer is full, further parts are dropped until the entry is closed.
  if (gEntryLength >= kMaxEntry) return;
  ZQvsnprintf(gEntry + gEntryLength, kMaxEntry - gEntryLength, format, args);
  gEntryLength += int32_t(strlen(gEntry + gEntryLength));
}

void ReportPartNT(int32_t level, int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vReportPartNT(level, code, format, args);
  va_end(args);
}

int SendReply(uint32_t link, int16_t code, const uint8_t* record) {
  if (link == 0 || gReplyProc == nullptr) return 0;
  return gReplyProc(link, code, record, -1);
}

int SendPackedReply(uint32_t link, int16_t code, int32_t length, const uint8_t* record) {
  if (link == 0 || gReplyProc == nullptr) return 0;
  // A negative length would otherwise reach the routine as -1, the value SendReply uses for a
  // record without a packed length.
  if (length < 0) length = 0;
  return gReplyProc(link, code, record, length);
}

void EngineSetReplyProc(tSendReplyProc proc) { gReplyProc = proc; }
bool EngineReplyProcInstalled() { return gReplyProc != nullptr; }
