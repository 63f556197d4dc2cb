/*
 * Decides when the server audits itself, looks after its volumes and limits its memory, and writes
 * the files an audit leaves behind. Audit work comes from the queue of single requests, from
 * ForceAudit and from a tick countdown, and CheckAudit serves the queue first. A countdown that
 * has run out leads to an audit only inside the window ComputeAuditWindow gives; outside it,
 * CheckAudit just sets the countdown again. BackgroundProcessing runs apart from this, gated by
 * NextVolCheck. Windows are reckoned in seconds, the countdown in ticks.
 */
#include "server/system/maintenance.h"

#include <algorithm>
#include <deque>
#include <new>

#include "base/time/zqdatetext.h"
#include "messaging/calendar/alarmq.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/multisite.h"
#include "messaging/notices/notifytable.h"
#include "poadmin/audit/storeaudit.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "server/session/dispatch.h"
#include "server/session/engine.h"
#include "server/login/loginprivs.h"
#include "store/admincfg/admincfg.h"
#include "store/io/objio.h"
#include "task/zqticks.h"

bool (*gMemoryStatusProc)(tPlatformMemoryStatus* status) = PlatformGetMemoryStatus;
uint32_t NextVolCheck = 0;
int ForceAudit = 0;
void (*gSysWorkAuditProc)() = nullptr;

extern int16_t ServerVol;

namespace {

constexpr uint32_t kDay = 86400;
constexpr uint32_t kHour = 3600;
constexpr uint32_t kTicksPerSecond = 60;
constexpr uint32_t kBackgroundSeconds = 60;
constexpr double kLowAddressSpace = 50000;
// CheckMemory's limit grows with the sessions: 100 of them give 100 * 10000 + 50000 = 1050000
// bytes, and from 995 on it stays at the ceiling.
constexpr uint64_t kMemoryPerSession = 10000;
constexpr uint64_t kMemoryBase = 50000;
constexpr uint64_t kMemoryCeiling = 10000000;

struct tAuditRequest {
  int32_t objectID;
  int32_t requester;
};
std::deque<tAuditRequest> gSingleAudits;

// The audit countdown: started at a tick count, expiring after a number of ticks (0: expired).
uint32_t gCountdownStart = 0;
uint32_t gCountdownTicks = 0;

bool CountdownExpired() {
  // The unsigned difference stays right when the tick count wraps past 0, which a comparison with
  // a stored end time would not.
  return gCountdownTicks == 0 || gSysClock.ticks() - gCountdownStart >= gCountdownTicks;
}

int32_t StatsDir() { return ServerDir.stats != 0 ? ServerDir.stats : ServerDir.root; }

}  // namespace

// Start 22 with end field 5 gives 22:00 and 4:00, so the opening is put back to the day before;
// equal hours do the same and give a window of 24 hours. With start 2, end field 5, the last audit
// yesterday at 2:30 and now 3:00, the window is 2:00 to 4:00 and now is inside. Once the last
// audit is today's at 3:00, the loop moves on to tomorrow.
tAuditWindow ComputeAuditWindow(uint32_t now, uint32_t last, int16_t startHour, int16_t endField) {
  const uint32_t today = now - now % kDay;
  const int32_t h1 = std::clamp<int32_t>(startHour, 0, 23);
  const int32_t h2 = endField != 0 ? std::clamp<int32_t>(endField - 1, 0, 23) : h1;
  tAuditWindow window{today + uint32_t(h1) * kHour, today + uint32_t(h2) * kHour, false};
  if (window.opening >= window.closing) window.opening -= kDay;
  while (last >= window.opening || now > window.closing) {
    // A last audit far in the future (a clock set back) ends the walk once the days run out.
    if (window.closing > UINT32_MAX - kDay) break;
    window.opening += kDay;
    window.closing += kDay;
  }
  if (now >= window.opening && now <= window.closing) {
    window.inside = true;
    // Only the opening moves: it is now the next window's start, while closing is still the end of
    // this one.
    window.opening += kDay;
  }
  return window;
}

int AppendToAuditQueue(int32_t objectID) {
  int error = 0;
  if (IsAdmin(&error) == 0) return 0;
  if (objectID == 0) {
    // A flag and not a queue entry: several full requests before the next pass make one audit,
    // while single requests are queued each time, duplicates included.
    ForceAudit = 1;
    Report("Full audit requested");
  } else {
    Report("Single audit requested [%ld]", long(objectID));
    const int32_t requester = sgd != nullptr ? int32_t(sgd->clientID) : 0;
    try {
      gSingleAudits.push_back({objectID, requester});
    } catch (const std::bad_alloc&) {
      return 1002;
    }
  }
  if (gSysWorkAuditProc != nullptr) gSysWorkAuditProc();
  return 1;
}

void PopAuditQueue() {
  if (!gSingleAudits.empty()) gSingleAudits.pop_front();
}

int32_t AuditQueueLength() { return int32_t(gSingleAudits.size()); }

bool AuditWorkDue() { return !gSingleAudits.empty() || ForceAudit != 0 || CountdownExpired(); }

uint32_t TicksToNextAudit() {
  if (!gSingleAudits.empty() || ForceAudit != 0 || CountdownExpired()) return 0;
  return gCountdownTicks - (gSysClock.ticks() - gCountdownStart);
}

void CheckAudit() {
  if (!gSingleAudits.empty()) {
    // The entry stays queued until its audit is over, so AuditQueueLength still counts it. One
    // entry is done per call, and the countdown is left alone.
    const tAuditRequest request = gSingleAudits.front();
    (void)AuditSingleEntry(request.objectID, request.requester);
    PopAuditQueue();
    return;
  }
  if (ForceAudit == 0 && !CountdownExpired()) return;
  uint32_t now = gSysClock.now();
  tAuditWindow window = ComputeAuditWindow(now, SysProfile.lastAuditTime,
                                           SysProfile.auditStartHour, SysProfile.auditEndHour);
  if (window.inside) ForceAudit = 1;
  if (ForceAudit != 0) {
    // Cleared before the audit, so that a request made while it runs is kept for the next pass.
    ForceAudit = 0;
    AuditServer();
    now = gSysClock.now();
    window = ComputeAuditWindow(now, SysProfile.lastAuditTime, SysProfile.auditStartHour,
                                SysProfile.auditEndHour);
  }
  Str255 when;
  ZQMakeDateTimeString(window.opening, kZQShortDate, 0, when, int(sizeof when));
  Report("Next scheduled audit: %#s", when);
  gCountdownStart = gSysClock.ticks();
  // Two hours to the opening make 7200 * 60 = 432000 ticks. The inner minimum keeps an opening
  // already past from wrapping to a huge number; the outer maximum keeps out 0, which would mean
  // expired.
  gCountdownTicks = std::max<uint32_t>((window.opening - std::min(now, window.opening)) *
                                           kTicksPerSecond,
                                       1);
}

void AuditServer() {
  // Stamped first, so that the profile saved by WriteCriticalFiles already holds this audit's
  // time.
  SysProfile.lastAuditTime = gSysClock.now();
  // A Pascal string: 0x0B is the length, 11. The literal is split because the D would otherwise be
  // read as part of the hexadecimal escape.
  static const uint8_t kDiskUse[] = "\x0B" "DiskUse.txt";
  (void)KRSAudit(ServerVol, ServerDir.root, 0, 0, StatsDir(), kDiskUse);
  WriteCriticalFiles();
  if (const int32_t error = RWStats(ServerVol, StatsDir(), &Statistics, 0, nullptr); error != 0)
    ReportErr("Writing statistics file", error);
  NetBad = 0;
}

// A file that fails is reported and the next one is still written.
void WriteCriticalFiles() {
  if (const int32_t error = RWSysProfile(ServerVol, ServerDir.root, nullptr, &SysProfile, 0);
      error != 0)
    ReportErr("Writing system profile", error);
  if (AlarmQueueOK == 1) {
    if (const int32_t error = RWAlarmQueue(ServerVol, ServerDir.root, 0, 0); error != 0)
      ReportErr("Alarm queue not saved", error);
  }
  FlushVolumes();
  if (const int32_t error = RWVolTable(ServerVol, ServerDir.root, 0, &VolTable, 0, nullptr);
      error != 0)
    ReportErr("Volume table not saved", error);
}

void ScheduleNextAudit() {
  // 0 counts as expired.
  gCountdownTicks = 0;
  if (gSysWorkAuditProc != nullptr) gSysWorkAuditProc();
}

void BackgroundProcessing() {
  const uint32_t now = gSysClock.now();
  if (now < NextVolCheck) return;
  (void)FindVolumes(&VolTable);
  FlushVolumes();
  // Delayed mail is released by the delivery task itself, once a minute.
  CheckMemory();
  AgeNotifyTable();
  NetworkIdler();
  // Due gateway calls and directory synchronisations start here.
  if (gCheckGateWaysProc != nullptr) gCheckGateWaysProc();
  CheckMultiSiteSync();
  // Counted from the time read at the start, so a slow pass does not push the next one back.
  NextVolCheck = now + kBackgroundSeconds;
}

void MinuteTrigger() { NextVolCheck = 0; }

void CheckMemory() {
  tPlatformMemoryStatus status{};
  if (!gMemoryStatusProc(&status)) return;
  if (status.addr < kLowAddressSpace)
    Report("Server is low on address space: %lu bytes available.", (unsigned long)status.addr);
  // A negative figure becomes 0, since converting it to an unsigned type would be undefined.
  RoughFreeMem = uint64_t(std::max(status.app, 0.0));
  const uint64_t threshold = std::min<uint64_t>(
      kMemoryPerSession * uint64_t(std::max<int32_t>(MaxSessions, 0)) + kMemoryBase,
      kMemoryCeiling);
  if (RoughFreeMem < threshold) {
    // MemoryProtect still holds the last result here, so the message comes at the change and not
    // on each low pass.
    if (MemoryProtect == 0) Report("Server is low on memory, limiting allocations");
    MemoryProtect = 1;
  } else {
    if (MemoryProtect != 0) Report("Server memory recovered.");
    MemoryProtect = 0;
  }
}

void ConvertDiskDefs() { FlushVolumes(); }

void ResetMaintenanceForTests() {
  gSingleAudits.clear();
  gCountdownStart = gCountdownTicks = 0;
  ForceAudit = 0;
  NextVolCheck = 0;
}
