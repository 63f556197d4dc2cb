/*
 * Describes a session in plain text, built in stack buffers and handed to an output routine a line
 * at a time. DumpServerContext puts a heading and the product version before the session line,
 * while DumpCurrentServerContext sends that line alone to the console. Both take the session from
 * sgd and the time from the task clock, and DumpSessionContext accepts a null session.
 */
#include "server/system/crashcontext.h"

#include <cstdio>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "task/zqticks.h"

namespace {

// 365 days of 86400 seconds, the largest remaining time that is printed.
constexpr uint32_t kMostSecondsLeft = 31536000;
constexpr int16_t kPortISDN = 18;
constexpr int16_t kPortLocal = 15;
// Indexed by the session's state, so the order matters: DumpSessionContext checks for 8 entries
// and treats 6 and above as having a user.
constexpr const char* kStates[] = {"Idle",     "GateHold", "Connected", "Gateway",
                                   "ConnHold", "ConnCLUI", "LoggedIn",  "LogoutWarn"};

// A length-prefixed name as a C string in out (at most 255 characters).
const char* Text(const unsigned char* name, char* out, size_t size) {
  size_t length = name[0];
  // Cuts a name that would not leave room for the closing NUL; size must be at least 1.
  if (length >= size) length = size - 1;
  for (size_t i = 0; i < length; ++i) out[i] = char(name[i + 1]);
  out[length] = 0;
  return out;
}

void Describe(const tSessionRec& s, char* out, size_t size) {
  char port[256];
  switch (s.lineKind) {
    case 0: {
      const bool isdn = s.portType == kPortISDN;
      // ISDN is ruled out first, so an ISDN line is never labelled Modem and never gets the reset
      // note.
      const bool modem = !isdn && s.direct == 0;
      const char* kind = isdn ? "ISDN" : modem ? "Modem" : "Direct";
      const int n = std::snprintf(out, size, "%s [%s]", kind, Text(s.lineName, port, sizeof port));
      // snprintf returns the length it wanted, not what it wrote. Appending is done only if the
      // first part fitted, as out + n would otherwise lie beyond the buffer.
      if (modem && s.lineFailures > 0 && n > 0 && size_t(n) < size)
        std::snprintf(out + n, size - size_t(n), " No Reset (%d tries)", int(s.lineFailures));
      return;
    }
    case 2:
      std::snprintf(out, size, "%s", s.portType == kPortLocal ? "Local" : "LAN");
      return;
    case 3:
      std::snprintf(out, size, "Communications Toolbox");
      return;
    case 4:
      std::snprintf(out, size, "Modem (Comm Toolbox)");
      return;
    default:
      std::snprintf(out, size, "?");
      return;
  }
}

}  // namespace

void DumpSessionContext(tContextOutput output, const tSessionRec* session, uint32_t now) {
  if (output == nullptr) return;
  if (session == nullptr) {
    output("  Session: none\n");
    return;
  }
  char line[512], description[320];
  Describe(*session, description, sizeof description);
  const int16_t state = session->state;
  const char* stateName = state >= 0 && state < 8 ? kStates[state] : "?";
  const int n = std::snprintf(line, sizeof line, "  Session %u: %s %s %s",
                              unsigned(uint16_t(session->sessNum)), description,
                              session->cmdLineSession != 0 ? "CLUI" : "    ", stateName);
  // Points at the closing NUL, where the rest of the line continues; if the first part was cut, it
  // stays on the buffer's last byte.
  const size_t at = n > 0 && size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
  if (state >= 6) {
    char user[256];
    // Comparing before subtracting avoids unsigned wrap: an end of 100 at time 160 gives 0, not
    // 4294967236.
    uint32_t left = session->allowanceEnd > now ? session->allowanceEnd - now : 0;
    if (left > kMostSecondsLeft) left = kMostSecondsLeft;
    std::snprintf(line + at, sizeof line - at, " '%s' [%lds]\n",
                  Text(session->userID, user, sizeof user), long(left));
  } else {
    std::snprintf(line + at, sizeof line - at, "\n");
  }
  output(line);
}

void DumpServerContext(tContextOutput output, int exception) {
  if (output == nullptr) return;
  char line[320];
  std::snprintf(line, sizeof line, "Server %scontext:\n", exception != 0 ? "exception " : "");
  output(line);
  std::snprintf(line, sizeof line, "    Version: %s\n", GetProductText(nullptr));
  output(line);
  // The cached date-time: reading it takes no lock.
  DumpSessionContext(output, sgd, ZQTaskRoughDateTime(nullptr));
}

// The text is passed as an argument to "%s", so percent signs in it are printed as they are.
void DumpCurrentServerContext(const char* text) {
  if (gDebugLevel >= 4) Report("%s", text);
  DumpSessionContext([](const char* line) { (void)ZQprintf("%s", line); }, sgd,
                     ZQTaskRoughDateTime(nullptr));
}
