/*
 * Offers two independent helpers for diagnostic output. One writes a number with thousands
 * separators into the caller's buffer; the other walks the volume table and reduces the mirrors'
 * states to a single status, printing a line per mirror on request. Neither changes the table or
 * keeps anything between calls.
 */
#include "server/system/diagnostics.h"

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "postoffice/server/voltable.h"
#include "task/zqsysinfo.h"
#include "zqfile/fid/fidmirror.h"

namespace {

constexpr int kStatusPaused = 0;
constexpr int kStatusNone = 1;
constexpr int kStatusActive = 2;
constexpr int kStatusSyncing = 3;
constexpr int kStatusMixed = 4;
constexpr int kStatusFailed = 5;

const char* ResyncText(int32_t state) {
  static const char* const kTexts[] = {"UNFLAGGED", "FLAGGED",   "BUILDING",   "BUILT",
                                       "DELETING",  "FULL SYNC", "INCREMENTAL"};
  return state >= 0 && state < 7 ? kTexts[state] : "UNKNOWN";
}

}  // namespace

// Sign and fraction are dropped, so -1234567.9 becomes "1,234,567"; an infinity or NaN becomes
// "0".
void ZQDoubleToCommas(double number, char* out, size_t room) {
  if (room == 0) return;
  double whole = std::floor(std::fabs(number));
  if (!std::isfinite(whole)) whole = 0;
  size_t at = 0;
  bool started = false;
  // at advances by the wanted length, so once the text is cut, at reaches room and later groups
  // write nothing.
  auto put = [&](const char* format, unsigned long group) {
    if (at >= room) return;
    const int n = std::snprintf(out + at, room - at, format, group);
    if (n > 0) at += size_t(n);
  };
  // Groups of three digits from 10^12 down; what lies above 10^15 stays in the first group.
  for (double unit = 1e12; unit >= 1; unit /= 1000) {
    // For 1234567, unit 10^6 yields 1 and leaves 234567, unit 1000 yields 234 and leaves 567.
    const double group = std::floor(whole / unit);
    whole -= group * unit;
    // Groups after the first are padded with zeros, or 1000005 would read "1,0,5".
    if (started) {
      put(",%03lu", static_cast<unsigned long>(group));
    } else if (group != 0) {
      put("%lu", static_cast<unsigned long>(group));
      started = true;
    }
  }
  if (!started) std::snprintf(out, room, "0");
}

int CalcMirrorStatus(int report) {
  int paused = 0, active = 0, syncing = 0;
  for (int32_t id = 1; id <= VolTable.count; ++id) {
    const tVolRec& entry = VolTable.entries[id - 1];
    // Skips empty slots and volumes with neither approval bit set.
    if (entry.name[0] == 0 || (entry.state & (kVolApprovedFull | kVolApprovedLimited)) == 0)
      continue;
    const int16_t vref = VolIDtoVRef(id);
    tMirrorStatus status{};
    // Volumes whose status can't be read, or that have no mirror, are left out of the totals.
    if (fidMirrorStatus(vref, &status) != 0 || status.mirrorVolume == 0) continue;
    const unsigned short shown = static_cast<unsigned short>(vref);
    switch (status.state) {
      // One failure decides the result, so the walk stops here and later volumes are neither
      // counted nor printed.
      case kMirrorFailed:
        if (report) ZQprintf("Volume %04hX (\"%#s\") mirror has FAILED.\n", shown, entry.name);
        return kStatusFailed;
      case kMirrorPaused:
        ++paused;
        if (report) ZQprintf("Volume %04hX (\"%#s\") mirror is PAUSED.\n", shown, entry.name);
        break;
      case kMirrorActive:
        ++active;
        if (report) ZQprintf("Volume %04hX (\"%#s\") mirror is ACTIVE.\n", shown, entry.name);
        break;
      default:
        // Counted before the report test, so the status is the same whether or not lines are
        // printed.
        ++syncing;
        if (!report) break;
        if (status.resyncState == kResyncFull || status.resyncState == kResyncIncremental) {
          ZQprintf("Volume %04hX (\"%#s\") mirror state is %s (%u%%).\n", shown, entry.name,
                   ResyncText(status.resyncState), unsigned(status.percentDone));
        } else {
          ZQprintf("Volume %04hX (\"%#s\") mirror state is %s.\n", shown, entry.name,
                   ResyncText(status.resyncState));
        }
        break;
    }
  }
  const int total = paused + active + syncing;
  // Has to precede the comparisons below, because with no mirrors paused == total would hold as 0
  // == 0.
  if (total == 0) {
    if (report) ZQprintf("Mirror status: No mirrors defined.\n");
    return kStatusNone;
  }
  if (paused == total) return kStatusPaused;
  if (active == total) return kStatusActive;
  // Two active and one syncing give syncing; one paused beside an active or syncing one gives
  // mixed.
  if (syncing > 0 && paused == 0) return kStatusSyncing;
  return kStatusMixed;
}
