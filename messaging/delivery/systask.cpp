/*
 * Runs the delivery loop and starts it. StartMessaging installs the wake-up hook, takes up the
 * journal and creates the task; SysWork then alternates between the engine's pass step, the
 * minute's release, and either a delivery batch or an idle wait. The two share gRunning, gSteps
 * and SysWorkTaskID.
 */
#include "messaging/delivery/systask.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "base/format/zqprintf.h"
#include "messaging/delivery/deliver.h"
#include "messaging/mta/mtaqueue.h"
#include "postoffice/report/report.h"
#include "seams/messaging/messagingseam.h"
#include "task/zqtask.h"
#include "zqfile/fid/cfidfile.h"
#include "zqfile/file/zqnative.h"

uint32_t SysWorkTaskID = 0;

namespace {

constexpr uint32_t kWake = 0x10000;
constexpr uint32_t kIdleTicks = 60;     // an idle task looks again after a second
constexpr uint32_t kTickleSeconds = 60;
constexpr uint32_t kTicksPerSecond = 60;

// Called without a null test, unlike the members of gSteps, so StartMessaging needs a real
// function.
bool (*gRunning)() = nullptr;
tSysWorkSteps gSteps;

void WakeDelivery() {
  // The ID is 0 before the task exists and after it ends; a submission then wakes nobody.
  if (SysWorkTaskID != 0) ZQTaskWake(SysWorkTaskID, kWake);
}

int SysWork(uint32_t taskID) {
  ZQTaskSetUserText("SysWork", taskID);
  if (gSteps.enter != nullptr) gSteps.enter();
  uint32_t lastTickle = ZQTaskRoughDateTime(nullptr);
  while (gRunning()) {
    if (gSteps.pass != nullptr) gSteps.pass();
    const uint32_t now = ZQTaskRoughDateTime(nullptr);
    // The difference is unsigned, so a clock set back also counts as a minute gone.
    if (now - lastTickle >= kTickleSeconds) {
      lastTickle = now;
      TickleMTA(0);
    }
    if (MTAQueuedSize == 0 || MTAHoldAllDeliveries) {
      // Idle: a submission wakes the task at once.
      uint32_t ticks = kIdleTicks;
      if (gSteps.idleTicks != nullptr) {
        const uint32_t sinceTickle = ZQTaskRoughDateTime(nullptr) - lastTickle;
        // 45 seconds after the last release, 15 remain and 900 ticks are proposed. The engine's
        // answer is raised to at least 1.
        const uint32_t toTickle = sinceTickle < kTickleSeconds ? kTickleSeconds - sinceTickle : 0;
        ticks = std::max<uint32_t>(gSteps.idleTicks(toTickle * kTicksPerSecond), 1);
      }
      ZQTaskYield(ticks, 0);
      continue;
    }
    DeliverMail(kMTAHintNoIdle);
    GiveUpCPU();
  }
  EndMTA();
  // Cleared only after EndMTA, once the task has no more mail work to be woken for.
  SysWorkTaskID = 0;
  if (gSteps.leave != nullptr) gSteps.leave();
  return 0;
}

// The native path of the journal in the server folder; false when it cannot be named.
bool JournalPath(int16_t vref, int32_t dirID, char* posix, int32_t size) {
  std::string path;
  // \x08 is the length prefix of the eight letters of MTAQueue; the two must change together.
  if (!FIDFileHostPath(vref, dirID, reinterpret_cast<const uint8_t*>("\x08MTAQueue"), &path) ||
      path.size() >= size_t(size))
    return false;
  std::memcpy(posix, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

// The enter step is read once at the task's start, so set the steps before StartMessaging.
void SetSysWorkSteps(const tSysWorkSteps& steps) { gSteps = steps; }

int StartMessaging(int16_t vref, int32_t serverDirID, uint32_t stack, bool (*running)()) {
  // Copies the installed services first, so only the submission hook changes.
  tMTAServices services = MTAServices();
  services.submitted = WakeDelivery;
  SetMTAServices(services);
  char posix[PATH_MAX];
  if (!JournalPath(vref, serverDirID, posix, int32_t(sizeof posix))) {
    Report("MTA: No queue journal - queued mail is not kept over a restart.");
  } else if (const int error = MTAOpenJournal(posix); error != 0) {
    ReportErr("MTA: Queue journal not opened", error);
  } else if (MTAQSize != 0) {
    Report("MTA: %lu queued items taken up again.", static_cast<unsigned long>(MTAQSize));
  }
  // Set before the task is created, because SysWork calls it as soon as it runs.
  gRunning = running;
  SysWorkTaskID = ZQTaskCreate(stack, SysWork, nullptr, 0);
  return SysWorkTaskID == 0 ? 1002 : 0;
}
