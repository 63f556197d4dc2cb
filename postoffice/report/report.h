// The report routine: every log line of the server goes through QVSReportStr.
//
// A report line is "[date time] text", then on the same line the error part " Error %d - text "
// when a code is given, the session part " %sSess %d" ("C-" for a command-line session,
// "Gateway-" for a gateway session) when there is a current session, the user part
// " User 'name'" while that session is logged in, and a line end. It goes to:
//   - the console (and so QVSZEL.LOG while logging is on), untranslated, with every part;
//   - the home-server gateway's log (WriteZELLog), translated, without the session part;
//   - the event log (syslog through the engine's vReportPartNT), translated, as one entry whose
//     level comes from TranslateNTLevel.
// The stamped line never exceeds 299 characters: the text is cut to fit behind the stamp.
// Passwords and keys named in the text are masked before any of this (postoffice/report/secretmask.h).
//
// Threads: the routine runs on the task thread inside a task critical region, so no other task's
// line comes between the parts of a line. Called on any other thread (a worker), it formats the
// line and queues it; the task thread writes it, without session or user part, before its next
// line or at QVSDrainReports. Reporting never fails towards its caller.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "base/format/zqprintf.h"

// tReportLevel: 0 the code decides the event-log level; 1 error; 2 warning; 3 information;
// 4 debug detail.
using tReportLevel = int32_t;
constexpr tReportLevel kReportByCode = 0;
constexpr tReportLevel kReportError = 1;
constexpr tReportLevel kReportWarning = 2;
constexpr tReportLevel kReportInformation = 3;
constexpr tReportLevel kReportDebug = 4;

// tNTLogLevel: the event-log level; 1 error, 2 warning, 3 information, 5 debug detail.
using tNTLogLevel = int32_t;

// Writes one report line. followUp is 1 for the extra lines that belong to an earlier report;
// those never replace the remembered last error (gStats). text null counts as "".
void QVSReportStr(tReportLevel level, int code, int followUp, const char* text);
// Formats (at most 299 characters) and calls QVSReportStr.
void QVSvReport(tReportLevel level, int code, int followUp, const char* format, va_list args);
void QVSReport(tReportLevel level, int code, int followUp, const char* format, ...);
// Level 0, flag 0: a fixed text with a code / a formatted text with a code.
void ReportErr(const char* text, int code);
void ReportErr(int code, const char* format, ...);
// Level 0, code 0, flag 0.
void Report(const char* format, ...);
void ReportLog(const char* text);
// Formats one argument into at most 298 characters, then ReportErr with the code.
template <typename T>
void ReportStr(const char* format, T argument, int code) {
  char text[299];
  ZQsnprintf(text, 298, format, argument);
  ReportErr(text, code);
}
// The text followed by the connection text of the current session's link (its command-line link
// for a command-line session, else its QVP link), code 0. Nothing without a current session or
// without a link, and nothing on a thread other than the task thread.
void ReportLink(const char* format, ...);

// The event-log level of a report: levels 1-3 as they are, 4 gives 5; any other level by the
// code: 3 for 0, 1003, 1035, 1036, 1040, 1049, 1053, 1080, 1084, 1093, 1096; 2 for 1027, 1044,
// 1061, 1092; 1 for every other code.
tNTLogLevel TranslateNTLevel(tReportLevel level, int code);

// Writes the lines that other threads queued. Task thread only; does nothing elsewhere.
void QVSDrainReports();

// ---- Seams ----
// The clock of the stamp (seconds since 1904); null restores ZQTaskRoughDateTime.
void ReportSetClock(uint32_t (*clock)());
// The post office's character-set word (the system profile's); null restores "not known yet"
// (0). While it is 0 the display charset is chosen again on every report.
void ReportSetCharsetSource(uint16_t (*source)());
// Forgets the display-charset choice and the queued lines of other threads.
void ReportResetForTests();
