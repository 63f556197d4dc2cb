/*
 * Builds the delimited event lines and maintains the live monitor fields in gStats. StatsLog
 * forwards to vStatsLog, which assembles a line and hands it, with one common time, to the core
 * statistics file and to DBStatsEvent. StatsLogin works out the login fields once and uses them
 * for both the monitor text and the log line. The session is not a parameter: the code reads the
 * global sgd, where null stands for the server itself, so callers must log while sgd names the
 * right session.
 */
#include "postoffice/stats/statslog.h"

#include <cstring>

#include "base/format/zqescape.h"
#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "base/time/zqdatetext.h"
#include "base/time/zqtime.h"
#include "seams/extensions/extensionseam.h"
#include "postoffice/stats/statsfiles.h"
#include "seams/server/engineseam.h"
#include "seams/transport/transportseam.h"

namespace {

// Caller formats must fit in 79 bytes, since vStatsLog drops the rest and the fields it names.
constexpr int kMaxCallerFormat = 79;
constexpr int kMaxMessage = 299;  // 300 bytes with the terminator
constexpr int kMaxExtra = 79;
constexpr int kMaxLine = 399;
constexpr int kMaxConnection = 79;

// Client kinds of the login lines.
constexpr int16_t kClientInternet = 10;
constexpr int16_t kClientVoice = 11;

// Besides 10 this covers 12 to 19, SMTP to FTP in kClientKinds, and 26, CIFS. Voice, 11, lies
// between them and is left out.
bool IsInternetKind(int16_t kind) {
  return kind == kClientInternet || (kind >= 12 && kind <= 19) || kind == 26;
}

bool LoggedIn(const tSessionRec* s) { return s != nullptr && s->state > 5; }

// The user field: "Server" without a session, the user name when logged in (or for a failed
// login: the name as the caller gave it, its control bytes written as escapes), else empty.
void UserField(int32_t code, StringPtr out) {
  out[0] = 0;
  if (sgd == nullptr) {
    CtoPstrcpy(out, "Server");
  } else if (LoggedIn(sgd) || code == kStatsEventLoginFail) {
    Str255 name = {0};
    pstrncpy(name, sgd->userID, 31);
    char text[32];
    PtoCstrcpy(text, name);
    // Leaves room for four characters per source byte. Escaping keeps a TAB or line end in a name
    // from splitting the field or the line.
    char shown[4 * sizeof text];
    ZQEscapeControls(text, shown, sizeof shown);
    CtoPstrcpy(out, shown);
  }
}

// The delimiter text (length-prefixed) as a NUL-terminated text.
void DelimiterText(char* out) { PtoCstrcpy(out, Stats.delimiter); }

// Indexed by client kind, so the order is fixed: entry 12 is SMTP and entry 26 is CIFS.
const char* const kClientKinds[] = {
    "?",      "Mac",  "VT100", "Windows", "DOS",  "UNIX", "Gateway", "MAPI",    "Selvo",
    "PDA",    "Internet", "Voice", "SMTP", "NNTP", "HTTP", "POP",   "IMAP",    "Finger",
    "LDAP",   "FTP",  "?",     "?",       "?",    "ES",   "DS",      "Utility", "CIFS"};

const char* ClientKindText(int16_t kind) {
  return kind >= 1 && kind <= 26 ? kClientKinds[kind] : "?";
}

// The order of the tests decides: a command-line session is CLUI whatever its client kind, and an
// Internet kind wins over the gateway flag.
const char* Category(const tSessionRec* s) {
  if (s == nullptr) return "GUI";
  if (s->cmdLineSession) return "CLUI";
  if (IsInternetKind(s->clientKind)) return "Internet";
  if (s->clientKind == kClientVoice) return "Voice";
  if (s->gatewaySession) return "Gateway";
  return "GUI";
}

// Indexed by rateIndex and not sorted: 14400 is index 7, after 38400 at index 6.
const char* const kRates[] = {"300", "1200", "2400", "4800", "9600", "19200", "38400", "14400",
                              "57600"};

// Line kinds without a case leave both texts empty, and the two CTB kinds leave the port empty.
// The lan flag tells StatsLogin to give the speed as 0.
void LinePort(const tSessionRec* s, const char** lineType, const char** port, bool* lan) {
  *lineType = "";
  *port = "";
  *lan = false;
  if (s == nullptr) return;
  switch (s->lineKind) {
    case 0:
      *lineType = "Serial";
      *port = s->portType == 16 ? "TAPI" : s->portType == 18 ? "ISDN-CAPI" : "MDM";
      break;
    case 2:
      *lineType = "LAN";
      *lan = true;
      switch (s->portType) {
        case 1: *port = "AppleTalk"; break;
        case 5: *port = "IPX"; break;
        case 8: case 9: case 10: *port = "TCP/IP"; break;
        case 15: *port = "Local"; break;
        case 19: *port = "UDP/IP"; break;
        default: *port = "?"; break;
      }
      break;
    case 3: *lineType = "CTB"; break;
    case 4: *lineType = "CTBSerial"; break;
    default: break;
  }
}

}  // namespace

void StatsEventName(int32_t code, StringPtr out) {
  out[0] = 0;
  // Codes 1 to 1000 index list 1140 directly, and 1001 to 1255 index list 1150 from 1, so 1008 is
  // its entry 8. Other codes give an empty name.
  if (code >= 1 && code < 1001) {
    ZQGetIndString(out, 1140, int16_t(code));
  } else if (code >= 1001 && code <= 1000 + 255) {
    ZQGetIndString(out, 1150, int16_t(code - 1000));
  }
}

// Swaps one byte for another in place, so the length never changes. Only the first character of
// the delimiter is used.
void ReplaceDelimiter(char* text) {
  if (Stats.delimiter[0] == 0) return;
  const char d = char(Stats.delimiter[1]);
  for (char* p = text; *p != 0; ++p) {
    if (*p == ',') *p = d;
  }
}

void GetServerFixedDateTimeString(uint32_t time, int withDay, StringPtr date, StringPtr timeText,
                                  ConstStringPtr insert, const char* append) {
  if (time == 0) time = StatsNow();
  ZQDateTimeRec d{};
  ZQSecondsToDate(time, &d);
  char text[300];
  if (date != nullptr) {
    static const unsigned char kEmpty[1] = {0};
    ConstStringPtr in = insert != nullptr ? insert : kEmpty;
    const char* tail = append != nullptr ? append : "";
    // For 5 March 2024, insert "A" and append ".TXT" give 20240305A.TXT with the day and
    // 202403A.TXT without it.
    if (withDay) {
      ZQsnprintf(text, 255, "%04hu%02hu%02hu%#s%s", uint16_t(d.year), uint16_t(d.month),
                 uint16_t(d.day), in, tail);
    } else {
      ZQsnprintf(text, 255, "%04hu%02hu%#s%s", uint16_t(d.year), uint16_t(d.month), in, tail);
    }
    CtoPstrcpy(date, text);
  }
  if (timeText != nullptr) {
    ZQsnprintf(text, 255, "%02hu%02hu%02hu", uint16_t(d.hour), uint16_t(d.minute),
               uint16_t(d.second));
    CtoPstrcpy(timeText, text);
  }
}

// out needs at least 81 bytes, as the terminator may go to index 80. It is left empty without a
// session or a QVP link.
void GetClientAddr(char* out) {
  out[0] = 0;
  if (sgd == nullptr || sgd->qvpLink == 0) return;
  // The command-line link of a command-line session that has one, else the QVP link.
  const uint32_t link =
      sgd->cmdLineSession && sgd->cmdLineLink != 0 ? sgd->cmdLineLink : sgd->qvpLink;
  QVPGetAddressText(link, out);
  // For Internet and voice clients the address stored in the session, when there is one, replaces
  // that of the link.
  if ((IsInternetKind(sgd->clientKind) || sgd->clientKind == kClientVoice) &&
      sgd->address[0] != 0) {
    strncpy(out, sgd->address, 80);
    out[80] = 0;
  }
}

// Text is cut to 126 characters, so out needs up to 129 bytes with its length byte. Bob becomes
// 'Bob' with length 5. The two buffers must not overlap, because of the memcpy.
StringPtr Quote(ConstStringPtr text, StringPtr out) {
  const int n = text[0] > 126 ? 126 : text[0];
  out[0] = uint8_t(n + 2);
  out[1] = '\'';
  memcpy(out + 2, text + 1, n);
  out[n + 2] = '\'';
  return out;
}

void vStatsLog(int32_t code, const char* format, va_list args) {
  // Read once, so the date, the time, the file's period and the database event agree even when
  // midnight passes meanwhile.
  const uint32_t now = StatsNow();
  Str255 date = {0};
  Str255 timeText = {0};
  if (Stats.fixedDates) {
    GetServerFixedDateTimeString(now, 1, date, timeText, nullptr, nullptr);
  } else {
    ZQDateString(now, kZQShortDate, date);
    ZQTimeString(now, 1, timeText);
  }
  Str255 user = {0};
  UserField(code, user);

  // The caller's format with its commas turned into the delimiter.
  char callerFormat[kMaxCallerFormat + 1];
  strncpy(callerFormat, format != nullptr ? format : "", kMaxCallerFormat);
  callerFormat[kMaxCallerFormat] = 0;
  // Done before formatting, so commas inside the argument values stay commas.
  ReplaceDelimiter(callerFormat);
  char message[kZQPrintfMaxOutput + 1];
  const int length = ZQvsprintf(message, callerFormat, args);
  if (length > kMaxMessage) {
    ZQprintf("StatsLog: Buffer overflow (%lu).\n  [%s]\n", uint32_t(length), message);
    message[kMaxMessage] = 0;
  }

  char delimiter[8];
  DelimiterText(delimiter);
  char extra[kMaxExtra + 1] = {0};
  if (Stats.address) {
    char address[81];
    GetClientAddr(address);
    // The delimiter is written even for an empty address, which keeps the later columns in place.
    ZQsnprintf(extra, kMaxExtra, "%s%s", address, delimiter);
  }
  if (Stats.group) {
    // The organisational group's name comes with the privilege groups; empty until then.
    const size_t used = strlen(extra);
    ZQsnprintf(extra + used, int32_t(kMaxExtra - used), "%s%s", "", delimiter);
  }

  Str255 name = {0};
  StatsEventName(code, name);
  char layout[32];
  char line[kMaxLine + 1];
  if (Stats.format == 1) {
    // No comma stands between the last two fields because extra brings its own trailing
    // delimiters.
    strcpy(layout, "%#s,%#s,%#s,%#s,%s%s");
    ReplaceDelimiter(layout);
    ZQsnprintf(line, kMaxLine, layout, name, user, date, timeText, extra, message);
  } else {
    strcpy(layout, "%#s,%#s,%u,%#s,%#s,%s%s");
    ReplaceDelimiter(layout);
    // The session number is shown as 16 bits, so -1 would print as 65535 and not as 4294967295.
    const uint32_t session = sgd != nullptr ? uint32_t(uint16_t(sgd->sessNum)) : 0;
    ZQsnprintf(line, kMaxLine, layout, date, timeText, session, name, user, extra, message);
  }
  StatsFileWriteLineAt(nullptr, line, now);
  // Called whether or not the core record has an open log, so the event does not depend on a
  // statistics file.
  DBStatsEvent(code, line, uint32_t(strlen(line)), now);
}

void StatsLog(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vStatsLog(code, format, args);
  va_end(args);
}

// Updates the monitor fields. The text is the given name, else the user ID, else the session
// number as in [12], and empty without a session.
void MonitorLog(int32_t code, ConstStringPtr name) {
  Str255 text = {0};
  if (name != nullptr) {
    pstrncpy(text, name, 79);
  } else if (sgd != nullptr) {
    if (LoggedIn(sgd) || code == kStatsEventLoginFail) {
      pstrncpy(text, sgd->userID, 31);
    } else {
      char number[16];
      ZQsnprintf(number, 15, "[%u]", uint32_t(uint16_t(sgd->sessNum)));
      CtoPstrcpy(text, number);
    }
  }
  // Only a login sets activityName, so after a logout it still holds the name from the last login.
  if (code == kStatsEventLogin) {
    gStats.activityKind = sgd != nullptr && sgd->secondary ? 3 : 1;
    pstrncpy(gStats.activityName, text, 31);
  } else if (code == kStatsEventLogout) {
    gStats.activityKind = 2;
  } else if (code == 38 || code == 39) {
    gStats.activityKind = 5;
  }
  const bool named = (code >= 1 && code <= 18) || (code >= 20 && code <= 39) ||
                     (code >= 1001 && code <= 1008) || (code >= 1020 && code <= 1022);
  if (named) {
    gStats.lastEventCode = int16_t(code);
    pstrncpy(gStats.lastEventName, text, 79);
  } else {
    // Codes outside the named ranges, such as 19 or 1009, clear the last event and do not leave an
    // older one standing.
    gStats.lastEventCode = 0;
    gStats.lastEventName[0] = 0;
  }
}

void StatsLogin(int32_t error) {
  const int32_t code = error == 0 ? kStatsEventLogin : kStatsEventLoginFail;
  if (error == 0) ++gStats.logins;
  const bool loginSwitch = Stats.events[0] != 0;
  // Successful logins are counted before this return, so the total is right even when nobody logs
  // or monitors.
  if (!loginSwitch && gServerMonitors == 0) return;

  const tSessionRec* s = sgd;
  const char* category = Category(s);
  const char* kind = ClientKindText(s != nullptr ? s->clientKind : 0);
  const char* lineType;
  const char* port;
  bool lan;
  LinePort(s, &lineType, &port, &lan);
  const int16_t rateIndex = s != nullptr ? s->rateIndex : 0;
  char speed[16];
  if (error != 0) {
    // For a failed login the speed field carries the error code, on a LAN as well.
    ZQsnprintf(speed, 15, "%d", error);
  } else if (lan) {
    strcpy(speed, "0");
  } else {
    strcpy(speed, rateIndex >= 0 && rateIndex < 9 ? kRates[rateIndex] : "");
  }
  char address[81];
  GetClientAddr(address);
  const uint32_t session = s != nullptr ? uint32_t(uint16_t(s->sessNum)) : 0;

  if (gServerMonitors != 0) {
    Str255 user = {0};
    if (LoggedIn(s)) {
      pstrncpy(user, s->userID, 31);
    } else {
      // The monitor shows Unknown after a failed login, whereas the log line carries the name as
      // it was given.
      CtoPstrcpy(user, "Unknown");
    }
    if (Stats.format == 1) {
      ZQsnprintf(gStats.connectionText, kMaxConnection, "%#s %s %s %s %u %s %u %s %s", user,
                 category, kind, lineType, session, speed, uint32_t(uint16_t(rateIndex)), port,
                 address);
    } else {
      ZQsnprintf(gStats.connectionText, kMaxConnection, "%#s %s %s %s %s %u %s %s", user,
                 category, kind, lineType, speed, uint32_t(uint16_t(rateIndex)), port, address);
    }
  }
  // Runs before the switch is tested, so monitors see logins that are not logged.
  MonitorLog(code, nullptr);
  if (!loginSwitch) return;
  if (Stats.format == 1) {
    // Format 7 carries the session number in the message because its line layout has no such
    // column; format 8 has one, so the message below leaves it out.
    StatsLog(code, "%s,%s,%s,%u,%s,%u,%s,%s", category, kind, lineType, session, speed,
             uint32_t(uint16_t(rateIndex)), port, address);
  } else {
    StatsLog(code, "%s,%s,%s,%s,%u,%s,%s", category, kind, lineType, speed,
             uint32_t(uint16_t(rateIndex)), port, address);
  }
}
