/*
 * Gathers counters kept by the task kernel, the file layer and the mail agent and prints them on
 * the console. Two baselines are in play: QVSResetPerfStats notes the mail agent's totals, which
 * then stand until the next reset, while gSaved holds the task and disk figures of the last
 * ReportMTATaskInfo and moves on with each call. QVSDumpPerfStats calls ReportMTATaskInfo, so its
 * mail lines count from the reset and its task and disk lines from the last report. ShowFreeMemory
 * stands apart and prints heap and machine memory.
 */
#include "server/system/perfstats.h"

#include <cmath>
#include <cstdio>

#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "messaging/delivery/systask.h"
#include "messaging/mta/mtaqueue.h"
#include "postoffice/report/sessreq.h"
#include "seams/messaging/messagingseam.h"
#include "store/io/openobj.h"
#include "task/zqstats.h"
#include "task/zqsysinfo.h"
#include "task/zqworker.h"
#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfilestats.h"

namespace {

constexpr char kSeparator[] = "_______________________________________________\n";

// The reset point of the mail agent's counters.
uint32_t gDeliveriesAtReset = 0;
uint32_t gLinksAtReset = 0;

// The figures of the last ReportMTATaskInfo, the differences of the next one start from.
struct tSavedTaskInfo {
  // False until the first report after the start or a reset; the saved figures are then all 0, so
  // the first differences are the full totals.
  bool saved = false;
  tZQTaskStats kernel{};
  tZQTaskTCBStats task{};
  tZQIOCounts io{};
};
tSavedTaskInfo gSaved;

// An average over no calls comes out as 0 and not as a NaN or infinity.
double Ratio(double a, double b) { return b != 0 ? a / b : 0; }

bool HasWorkerThreads() {
  const uint32_t needed = kZQFeatureRealKernel | kZQFeatureThreads;
  // Both bits must be present; a system with just one of them prints no worker lines.
  return ZQSystem.Supports(needed) == needed;
}

}  // namespace

void QVSResetPerfStats() {
  tZQTaskWorkerStats workers;
  // Called for its second argument, 1, which resets the counters; the figures copied out are
  // dropped.
  ZQTaskGetWorkerStats(&workers, 1);
  ZQFileResetWorkerStats();
  gSaved = tSavedTaskInfo{};
  // These two totals run on through a reset, so their present values are noted and subtracted when
  // printing; the four counters below are cleared outright.
  gDeliveriesAtReset = MTADeliveries;
  gLinksAtReset = MTALinksAdded;
  gMTAMsgsTime = 0;
  gMTAMsgsLongest = 0;
  gWaitFindOFR = 0;
  gFindSessUPClash = 0;
}

void ReportMTATaskInfo() {
  tSavedTaskInfo now;
  now.saved = true;
  ZQTaskGetStats(&now.kernel, 0);
  // Without a delivery task the task's figures stay 0.
  if (SysWorkTaskID != 0) ZQTaskGetTCBStats(&now.task, SysWorkTaskID);
  ZQGetIOCounts(&now.io);
  // A reference and not a copy: gSaved may be overwritten only after the last difference is taken,
  // hence the assignment at the very end.
  const tSavedTaskInfo& was = gSaved;
  const double loops = now.kernel.loops - was.kernel.loops;
  const double switches = now.kernel.switches - was.kernel.switches;
  const double ioWaits = now.kernel.ioWaits - was.kernel.ioWaits;
  // A task's own figures start again with each statistics period: a smaller count is a new one.
  const bool samePeriod = was.saved && now.task.runs >= was.task.runs &&
                          now.task.dispatches >= was.task.dispatches;
  const tZQTaskTCBStats none{};
  // With 500 runs at the last report and 40 now, the period is new and all 40 count, where a plain
  // difference would give -460.
  const tZQTaskTCBStats& from = samePeriod ? was.task : none;
  const double runs = double(now.task.runs) - double(from.runs);
  const double dispatches = now.task.dispatches - from.dispatches;
  const double dispatchTime = now.task.dispatchTime - from.dispatchTime;
  const double workerRuns = now.task.workerRuns - from.workerRuns;
  const double workerTime = now.task.workerTime - from.workerTime;
  const double cpu = now.task.cpuTime - from.cpuTime;
  ZQprintf("Task totals: Loops=%0.0f, Tasks=%0.0f, IO=%0.0f\n", loops, switches, ioWaits);
  // 25 runs in 200 switches print as 12.500%. The loop runs and the longest times below are
  // printed as read, not as differences.
  ZQprintf("MTA stats: Runs=%lu (%0.3f%%), Loop runs=%lu\n", (unsigned long)runs,
           switches != 0 ? runs * 100 / switches : 100.0, (unsigned long)now.task.loopRuns);
  ZQprintf("MTA stats: CPU=%0.3fs (total), %0.3fms (longest)\n", cpu, now.task.longestRun * 1000);
  ZQprintf("MTA stats: SystemIO=%0.3f calls, %0.3fms (average), %0.3fms (longest)\n", dispatches,
           Ratio(dispatchTime, dispatches) * 1000, now.task.longestDispatch * 1000);
  ZQprintf("MTA stats: ServerIO=%0.3f calls, %0.3fms (average), %0.3fms (longest)\n", workerRuns,
           Ratio(workerTime, workerRuns) * 1000, now.task.longestWorker * 1000);
  const double all = now.io.all - was.io.all;
  const double async = now.io.async - was.io.async;
  const double sync = now.io.sync - was.io.sync;
  const double mta = now.io.superHot - was.io.superHot;
  ZQprintf("System I/O operations: total=%0.0f, async=%0.0f, sync=%0.0f, MTA=%0.0f\n", all, async,
           sync, mta);
  // The kernel's milliseconds count from its last reset, which may lie between two calls.
  const double ms = was.saved && now.kernel.resetTime == was.kernel.resetTime
                        ? double(now.kernel.msSinceReset) - double(was.kernel.msSinceReset)
                        : double(now.kernel.msSinceReset);
  // Two reports within the same millisecond leave 0 here, and the rates are left out. 500
  // operations in 2500 ms print as 200.0 per second.
  if (ms > 0) {
    const double seconds = ms / 1000;
    ZQprintf("Disk ops per second  : total=%0.1f, async=%0.1f, sync=%0.1f, MTA=%0.1f, "
             "seconds=%0.3f\n",
             all / seconds, async / seconds, sync / seconds, mta / seconds, seconds);
  }
  gSaved = now;
}

void QVSDumpPerfStats() {
  if (HasWorkerThreads()) {
    ZQprintf("%s", kSeparator);
    ZQFileDumpWorkerStats(0);
    tZQTaskWorkerStats w;
    ZQTaskGetWorkerStats(&w, 0);
    // The test also guards the division below, which is a whole-number one: 10 loops over 4 waits
    // print as an average of 2.
    if (w.busyWaitEvents > 0) {
      ZQprintf("Worker usage: %lu workers in use, %lu workers used at peak, %lu waits.\n",
               (unsigned long)w.inUse, (unsigned long)w.peakInUse,
               (unsigned long)w.busyWaitEvents);
      ZQprintf("              %lu wait loops, avg is %lu loops, longest is %lu loops.\n",
               (unsigned long)w.busyWaitYields,
               (unsigned long)(w.busyWaitYields / w.busyWaitEvents),
               (unsigned long)w.longestBusyWait);
    } else {
      ZQprintf("Worker stats: %lu workers in use, %lu workers used at peak, no waits.\n",
               (unsigned long)w.inUse, (unsigned long)w.peakInUse);
    }
  }
  // Names and labels cross here: MTADeliveries feeds the line of messages processed, MTALinksAdded
  // the line of deliveries.
  const unsigned long processed = (unsigned long)(MTADeliveries - gDeliveriesAtReset);
  const unsigned long deliveries = (unsigned long)(MTALinksAdded - gLinksAtReset);
  const unsigned long ms = (unsigned long)gMTAMsgsTime;
  ZQprintf("%s", kSeparator);
  ZQprintf("MTA Delivery Stats:\n");
  ZQprintf("   Msgs processed :  %lu\n", processed);
  ZQprintf("   Msg deliveries :  %lu\n", deliveries);
  ZQprintf("   Time       :  %lu ms\n", ms);
  // 300 messages and 600 deliveries in 1500 ms print as 200.00 msgs/sec and an average of 2.50 ms:
  // the rate is per message, the average per delivery.
  if (ms != 0) {
    ZQprintf("   Msgs / sec :  %.2f msgs/sec\n", double(processed) * 1000 / double(ms));
  } else {
    ZQprintf("   Msgs / sec :  n/a\n");
  }
  if (deliveries != 0) {
    ZQprintf("   Average    :  %.2f ms\n", double(ms) / double(deliveries));
  } else {
    ZQprintf("   Average    :  n/a\n");
  }
  ZQprintf("   Longest    :  %lu ms\n", (unsigned long)gMTAMsgsLongest);
  ReportMTATaskInfo();
  ZQprintf("FindOFR blocks : %lu\n", (unsigned long)gWaitFindOFR);
  ZQprintf("FindSessUP blocks : %lu\n", (unsigned long)gFindSessUPClash);
  ZQprintf("%s", kSeparator);
}

std::string ZQDoubleToCommas(double number) {
  // The negated test also catches NaN, for which the comparison is false, along with negative
  // numbers and fractions below 1.
  if (!(number >= 1)) return "0";
  static const double kGroups[] = {1e12, 1e9, 1e6, 1e3, 1};
  std::string text;
  double rest = std::floor(number);
  char group[32];
  // For 1234567 the units 1e12 and 1e9 give 0 and are skipped, 1e6 gives "1" and leaves 234567,
  // then come ",234" and ",567". Once the text has begun, a group of 0 must be written too, or
  // 1000005 would lose its ",000". 10^15 has 1000 in its first group and prints as
  // "1000,000,000,000,000".
  for (const double unit : kGroups) {
    const double count = std::floor(rest / unit);
    rest -= count * unit;
    if (!text.empty()) {
      std::snprintf(group, sizeof group, ",%03lu", (unsigned long)count);
    } else if (count != 0) {
      std::snprintf(group, sizeof group, "%lu", (unsigned long)count);
    } else {
      continue;
    }
    text += group;
  }
  return text;
}

void ShowFreeMemory() {
  double bytes = 0;
  // The null test sits in the loop condition, so without a table the sum stays 0. Rows flagged as
  // free add nothing.
  for (uint32_t row = 0; gpTagTable != nullptr && row < gNumTableEntries; ++row) {
    if ((gpTagTable[row].flags & kZQMemFree) == 0) bytes += gpTagTable[row].size;
  }
  ZQprintf("Heap statistics: %s allocations amounting to %s bytes.\n",
           ZQDoubleToCommas(double(gAllocationCount)).c_str(), ZQDoubleToCommas(bytes).c_str());
  tNativeLMemInfo m{};
  ZQSystem.GetLargeMemoryInfo(&m);
  // The format must hold exactly two string fields. The temporary strings behind c_str() live
  // until ZQprintf has returned.
  const auto line = [](const char* format, double a, double b) {
    ZQprintf(format, ZQDoubleToCommas(a).c_str(), ZQDoubleToCommas(b).c_str());
  };
  line("Total Windows memory: %13s bytes (%13s bytes virtual)\n", m.totalPhys, m.totalPageFile);
  line("Free Windows memory : %13s bytes (%13s bytes virtual)\n", m.availPhys, m.availPageFile);
  line("Free address space  : %13s bytes (%13s bytes total)\n", m.availVirtual, m.totalVirtual);
  line("Free server memory  : %13s bytes (%13s bytes total)\n", m.usable, m.commitTotal);
}
