#include "server/system/priority.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdlib>

#include "base/console/zqconsole.h"
#include "base/console/zqmenubar.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "postoffice/server/sysprofile.h"
#include "server/base/serverseams.h"
#include "server/system/switches.h"
#include "transport/link/qvpopen.h"

namespace {

bool gFirstDone = false;

bool SetThreadClass(pid_t thread, int processClass) {
  sched_param param{};
  if (processClass == kClassIdle) return sched_setscheduler(thread, SCHED_IDLE, &param) == 0;
  if (sched_getscheduler(thread) != SCHED_OTHER &&
      sched_setscheduler(thread, SCHED_OTHER, &param) != 0)
    return false;
  const int nice = processClass == kClassHigh ? kHighClassNice : 0;
  return setpriority(PRIO_PROCESS, id_t(thread), nice) == 0;
}

}  // namespace

bool SetProcessClass(int processClass) {
  // The class and nice value belong to each thread: every thread of the process is changed.
  DIR* threads = opendir("/proc/self/task");
  if (threads == nullptr) return SetThreadClass(0, processClass);
  bool all = true;
  while (const dirent* entry = readdir(threads)) {
    char* end = nullptr;
    const long thread = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != 0 || thread <= 0) continue;
    if (!SetThreadClass(pid_t(thread), processClass)) all = false;
  }
  closedir(threads);
  return all;
}

bool (*gSetProcessClass)(int processClass) = SetProcessClass;

void SetServerPriorityClass(int16_t priority) {
  ZQConFriendly(priority == 2 ? 1 : 0);
  int processClass = priority == 2 ? kClassIdle : kClassNormal;
  if (!gFirstDone) {
    gFirstDone = true;
    const int32_t chosen = int32_t(ZQGetPrivateProfileInt("QVSetup", "NTPriority", -1));
    if (chosen >= kClassIdle && chosen <= kClassHigh) processClass = chosen;
  }
  if (!gSetProcessClass(processClass)) ZQprintf("Could not change process priority.\n");
  // The task kernel's idle wait keeps blocking until there is work at every priority: its
  // sharing modes would make it wait the configured idle sleep (0 unless set), a busy loop.
  if (priority == 2) QVPGenerateEvents = 1;
  SysProfile.serverPriority = uint16_t(priority);
  // At low priority a file operation's wait also wakes the console's friendly pump.
  gServerSettings.fileIdleTimer = priority;
  CheckMenu(kConCmdPriorityLow, priority == 2);
  CheckMenu(kConCmdPriorityMedium, priority == 1);
  CheckMenu(kConCmdPriorityHigh, priority == 0);
}

void ResetServerPriorityForTests() { gFirstDone = false; }
