// Reports of the store audit and the disk-use report.
//
// Every finding of the audit goes through AuditReport or AuditReportFile, which give it a level
// and turn it into a report line:
//   0, 1  "%s"      2  "Audit: %s" (found, not repaired)      3  "Audit repair: %s"
//   4     "Audit error: %s [%d]" (with the code)
// Inside an audit run a level-0 finding gives no line.
//
// The full audit also writes the disk-use report: a text file of tab-separated lines ending in a
// line feed, one per user (and per deleted-user list): user ID, volume name, 0, 0, space in
// kilobytes and number of documents ("N/A" both when the user's figures are incomplete), and,
// when any applies, the feature letters A E U V. It is written as "DiskUse.tmp" and takes its
// final name when the audit completes, replacing the old report in one rename: a crash leaves
// the old report or the new one, and at worst a temporary file that the next audit writes anew.
//
// Threads: the task thread (the audit runs on the SysWork task only, one at a time).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "store/record/objtypes.h"

class CFile;

// Report levels of the audit's findings.
inline constexpr int32_t kAuditNote = 0;
inline constexpr int32_t kAuditInfo = 1;
inline constexpr int32_t kAuditFound = 2;
inline constexpr int32_t kAuditRepaired = 3;
inline constexpr int32_t kAuditError = 4;

// Non-zero from the start of a full or single-entry audit to its end.
extern int32_t AuditRunning;

// The space counters of the user being audited (kilobytes, documents) and whether they are
// whole (cleared when a container of the user could not be audited).
extern int32_t CurrentUserSpace;
extern int32_t CurrentFileCount;
extern int32_t SpaceOK;

// A finding without an object / about one stored object (the line then carries its paths).
void AuditReport(int32_t level, const char* text, int32_t code);
void AuditReportFile(const tOLink& link, int32_t level, const char* text, int32_t code);

// Clears the per-user counters and sets SpaceOK.
void DiskReportClear();
// Appends the user's line (name length-prefixed; volume a post-office volume id; features the
// computed privilege flags or null for none) when the report is open.
void DiskUsageReport(ConstStringPtr name, int32_t volume, const uint32_t* features);
// The line of a user as DiskUsageReport writes it, without writing it; out holds 400 bytes.
// Answers its length.
int32_t FormatDiskUsageLine(ConstStringPtr name, int32_t volume, const uint32_t* features,
                            char* out);

// Opens "DiskUse.tmp" in the folder of the server volume (created when missing) for the audit's
// lines, empty. 0; 4108 when no file object can be made. Any other failure leaves the audit
// without a report (answer 0, DiskUseReportOpen false).
int OpenDiskUseReport(int16_t vref, int32_t dirID);
bool DiskUseReportOpen();
// Ends the report: the file is cut at its position and closed; unless the audit was stopped it
// replaces the file of the final name (length-prefixed). 0 or the file layer's code (the old
// report is then left as it was). Nothing (0) when no report is open.
int CloseDiskUseReport(int32_t stopped, ConstStringPtr finalName);

// Prints "[date time] " (the short date and the time with seconds, now) on the console.
void printfTime();
