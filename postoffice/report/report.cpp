/*
 * Turns a report into one log line and hands its parts to the console, the module's log file, the
 * gateway's log and the event log. The entry points meet in QVSReportStr, which splits by thread:
 * the task thread writes at once, other threads put a copy into a locked queue. The task thread
 * empties that queue before its own line or in QVSDrainReports. WriteLine escapes, masks and
 * stamps the text, then adds the error, session and user parts. The display charset and the
 * translation buffer have no lock, because lines are written on the task thread alone.
 */
#include "postoffice/report/report.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "base/format/zqescape.h"
#include "base/text/zqcharset.h"
#include "base/time/zqdatetext.h"
#include "base/text/zqstring.h"
#include "base/text/zqtranslate.h"
#include "seams/messaging/messagingseam.h"
#include "postoffice/report/errortext.h"
#include "postoffice/report/reportfiles.h"
#include "postoffice/report/secretmask.h"
#include "seams/server/engineseam.h"
#include "task/zqthread.h"
#include "task/zqtask.h"
#include "seams/transport/transportseam.h"

namespace {

constexpr int kMaxLine = 299;        // the whole stamped line
constexpr int kStampPartLength = 15;  // the date text and the time text each
constexpr int kMaxTranslated = 1023;  // the translated copy of a part
constexpr int kMaxRemembered = 79;    // the last error's texts in gStats
constexpr uint16_t kDefaultDisplayCharset = 1252;

uint32_t (*gClock)() = nullptr;
uint16_t (*gCharsetSource)() = nullptr;

// The display charset is chosen on the first report after the post office's charset is known.
bool gChooseCharset = true;
uint16_t BestCharset = kDefaultDisplayCharset;
// One buffer serves all translated parts: the next call of Translated overwrites it, so a part
// must go to its logs before another is translated.
char szTemp[kMaxTranslated + 1];

// Lines of other threads, waiting for the task thread.
struct tQueuedReport {
  tReportLevel level;
  int code;
  int followUp;
  std::string text;
};
std::mutex gQueueLock;
std::deque<tQueuedReport> gQueue;

uint32_t Now() { return gClock != nullptr ? gClock() : ZQTaskRoughDateTime(nullptr); }

// Settles the charset once the post office's charset is known (not 0) and clears the flag. Until
// then each line uses the choice for 1252 and asks again the next time.
void ChooseDisplayCharset() {
  if (!gChooseCharset) return;
  const uint16_t postOffice = gCharsetSource != nullptr ? gCharsetSource() : 0;
  if (postOffice != 0) {
    BestCharset = BestCharsetTranslation(postOffice);
    gChooseCharset = false;
  } else {
    BestCharset = BestCharsetTranslation(kDefaultDisplayCharset);
  }
}

// Copies text (at most 1023 characters) into szTemp, translated to the display charset.
const char* Translated(const char* text) {
  cstrncpy(szTemp, text, kMaxTranslated);
  const uint16_t system = GetSystemCharset();
  if (system != BestCharset) ZQTranslate(szTemp, system, BestCharset);
  return szTemp;
}

// The text is passed as an argument of "%s", so a percent sign in a report is not read as a
// format.
void ZELLog(const char* text) { WriteZELLog("%s", text); }
void EventLogPart(tNTLogLevel level, int code, const char* text) {
  ReportPartNT(level, code, "%s", text);
}

// Keeps the masked, untranslated line without its stamp. The report text is stored
// length-prefixed: of a 100-character line, byte 0 holds 79 and the first 79 characters follow.
void RememberLastError(int code, ConstStringPtr errorText, const char* reportText) {
  gStats.lastErrorCode = int16_t(code);
  pstrncpy(gStats.lastErrorText, errorText, kMaxRemembered);
  const size_t length = strnlen(reportText, kMaxRemembered);
  gStats.lastReportText[0] = uint8_t(length);
  memcpy(gStats.lastReportText + 1, reportText, length);
}

// Writes one line for the given session (null: none). Task thread, inside the region.
void WriteLine(tReportLevel level, int code, int followUp, const char* rawText,
               const tSessionRec* session) {
  // Worked out once, so that all parts of the line reach the event log with the same level.
  const tNTLogLevel ntLevel = TranslateNTLevel(level, code);

  // One report is one line: its own line ends go, and every other control byte (a name or an
  // address from outside may hold one) is written as an escape, so that the text can neither
  // forge a line of the log nor send the console a control sequence.
  std::string text = rawText != nullptr ? rawText : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  char escaped[kMaxLine + 1];
  ZQEscapeControls(text.c_str(), escaped, sizeof escaped);
  char masked[kMaxLine + 1];
  // Comes before the first output, so that everything below, the copy in gStats included, works on
  // the masked text.
  MaskReportSecrets(escaped, masked, sizeof masked);

  const uint32_t now = Now();
  char date[256];
  char time[256];
  ZQDateString(now, kZQShortDate, date);
  ZQTimeString(now, 1, time);
  // With 15 characters each, two brackets and two blanks, the stamp takes at most 34 characters
  // and leaves at least 265 for the text.
  date[kStampPartLength] = 0;
  time[kStampPartLength] = 0;
  // The 4 stands for the brackets and blanks of "[date time] ". A date and a time of 8 characters
  // each leave 299 - 8 - 8 - 4 = 279.
  const int allowed = kMaxLine - int(strlen(date)) - int(strlen(time)) - 4;
  char line[kMaxLine + 1];
  cstrncpy(line, masked, allowed);

  ZQprintf("[%s %s] %s", date, time, line);

  // Has to run before the first Translated of the line, which translates to BestCharset.
  ChooseDisplayCharset();
  char stamped[kMaxLine + 1];
  ZQsnprintf(stamped, kMaxLine, "[%s %s] %s", date, time, Translated(line));
  WriteLogFile(stamped);
  ZELLog(stamped);
  EventLogPart(ntLevel, code, stamped);

  char part[kMaxLine + 1];
  // Code 0 has no error part and leaves the remembered last error as it was.
  if (code != 0) {
    Str255 errorText;
    QVSErrorToString(code, errorText);
    if (!followUp) RememberLastError(code, errorText, line);
    ZQsnprintf(part, kMaxLine, " Error %d - %#s ", code, errorText);
    ZQprintf("%s", part);
    // The answer is not needed: the calls below read the translated part from szTemp.
    Translated(part);
    WriteLogFile(szTemp);
    ZELLog(szTemp);
    EventLogPart(ntLevel, code, szTemp);
  }

  if (session != nullptr) {
    const char* prefix = session->cmdLineSession  ? "C-"
                         : session->gatewaySession ? "Gateway-"
                                                   : "";
    // This part is not sent to the gateway's log, which does get the user part below.
    ZQsnprintf(part, kMaxLine, " %sSess %d", prefix, int32_t(session->sessNum));
    ZQprintf("%s", part);
    Translated(part);
    WriteLogFile(szTemp);
    EventLogPart(ntLevel, code, szTemp);
    if (session->state >= kSessLoggedIn) {
      // The name is formatted first and then escaped, so control bytes in a user id are replaced
      // before the part goes anywhere.
      char user[kMaxLine + 1];
      ZQsnprintf(user, kMaxLine, " User '%#s'", session->userID);
      ZQEscapeControls(user, part, sizeof part);
      WriteLogFile(part);
      ZQprintf("%s", part);
      Translated(part);
      ZELLog(szTemp);
      EventLogPart(ntLevel, code, szTemp);
    }
  }

  WriteLogFile("\n");
  ZQprintf("\n");
  ZELLog("\n");
  ReportPartNT(ntLevel, code, nullptr);
}

// The lock covers only the removal of one entry. Writing happens outside it, so a worker can queue
// a line meanwhile, and the loop goes on until it finds the queue empty.
void DrainQueue() {
  for (;;) {
    tQueuedReport report;
    {
      std::lock_guard<std::mutex> hold(gQueueLock);
      if (gQueue.empty()) return;
      report = std::move(gQueue.front());
      gQueue.pop_front();
    }
    // The session is null because the task thread's current session has nothing to do with a
    // worker's line.
    WriteLine(report.level, report.code, report.followUp, report.text.c_str(), nullptr);
  }
}

}  // namespace

// A level from 1 to 4 wins over the code: level 1 with code 1027 gives 1, while level 0 with code
// 1027 reaches the second switch and gives 2.
tNTLogLevel TranslateNTLevel(tReportLevel level, int code) {
  switch (level) {
    case kReportError: return 1;
    case kReportWarning: return 2;
    case kReportInformation: return 3;
    case kReportDebug: return 5;
    default: break;
  }
  switch (code) {
    case 0: case 1003: case 1035: case 1036: case 1040: case 1049: case 1053: case 1080:
    case 1084: case 1093: case 1096:
      return 3;
    case 1027: case 1044: case 1061: case 1092:
      return 2;
    default:
      return 1;
  }
}

void QVSReportStr(tReportLevel level, int code, int followUp, const char* text) {
  if (!ZQIsMainThread()) {
    // A worker never touches the console, the session or the statistics: the task thread does.
    char line[kMaxLine + 1];
    cstrncpy(line, text != nullptr ? text : "", kMaxLine);
    std::lock_guard<std::mutex> hold(gQueueLock);
    // The entry owns its text as a string, since the caller's buffer may be gone when the task
    // thread writes the line.
    gQueue.push_back({level, code, followUp, line});
    return;
  }
  // One region spans the queued lines and the new one. The queue goes first, so lines that workers
  // reported earlier stand before this one.
  ZQTaskStartRegion(0);
  DrainQueue();
  WriteLine(level, code, followUp, text, sgd);
  ZQTaskEndRegion(0);
}

void QVSDrainReports() {
  if (!ZQIsMainThread()) return;
  ZQTaskStartRegion(0);
  DrainQueue();
  ZQTaskEndRegion(0);
}

// A longer text is already cut to 299 characters here; WriteLine cuts it again to make room for
// the stamp.
void QVSvReport(tReportLevel level, int code, int followUp, const char* format, va_list args) {
  char text[kMaxLine + 1];
  ZQvsnprintf(text, kMaxLine, format, args);
  QVSReportStr(level, code, followUp, text);
}

void QVSReport(tReportLevel level, int code, int followUp, const char* format, ...) {
  va_list args;
  va_start(args, format);
  QVSvReport(level, code, followUp, format, args);
  va_end(args);
}

// Does no formatting, so percent signs in the text are kept. ReportLink relies on this for the
// text it has already built.
void ReportErr(const char* text, int code) { QVSReportStr(kReportByCode, code, 0, text); }

void ReportErr(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  QVSvReport(kReportByCode, code, 0, format, args);
  va_end(args);
}

void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  QVSvReport(kReportByCode, 0, 0, format, args);
  va_end(args);
}

void ReportLog(const char* text) { ReportErr(text, 0); }

void ReportLink(const char* format, ...) {
  if (!ZQIsMainThread()) return;  // a worker has no current session
  const tSessionRec* session = sgd;
  if (session == nullptr) return;
  const uint32_t link = session->cmdLineSession ? session->cmdLineLink : session->qvpLink;
  if (link == 0) return;
  char text[kMaxLine + 1];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(text, kMaxLine, format, args);
  va_end(args);
  char connection[kProtocolTextSize];
  QVPGetProtocolText(link, connection);
  // The 1 is the blank between the texts. Lengths 250 and 48 make 299 and fit with the terminator;
  // with 250 and 49 the connection text is left out whole, not cut.
  if (strlen(text) + strlen(connection) + 1 < sizeof text) {
    strcat(text, " ");
    strcat(text, connection);
  }
  ReportErr(text, 0);
}

void ReportSetClock(uint32_t (*clock)()) { gClock = clock; }
void ReportSetCharsetSource(uint16_t (*source)()) { gCharsetSource = source; }

// The installed clock and charset source stay as they are. The lock is needed for the queue, which
// workers may still be filling.
void ReportResetForTests() {
  gChooseCharset = true;
  BestCharset = kDefaultDisplayCharset;
  std::lock_guard<std::mutex> hold(gQueueLock);
  gQueue.clear();
}
