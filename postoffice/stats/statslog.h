// Statistics event lines, login lines and the monitor fields.
//
// An event line (StatsLog) holds the event's name, the user, the date and time, the extra field
// (the client's address and the user's group, each followed by the delimiter text, when those
// switches are on) and the caller's message, in the configured layout:
//   format "7": name,user,date,time,extra+message
//   format "8": date,time,session,name,user,extra+message
// with every comma of the layout and of the caller's format replaced by the delimiter. It goes
// to the core server's file and is offered to the database extensions (DBStatsEvent).
//
// Threads: task thread only; nothing here yields.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "base/mem/zqtypes.h"

// Event codes with a meaning here.
constexpr int32_t kStatsEventLogin = 1001;
constexpr int32_t kStatsEventLogout = 1002;
constexpr int32_t kStatsEventLoginFail = 1025;
constexpr int32_t kStatsEventFormat = 1029;

// The name of an event code (list 1140 for codes below 1001, list 1150 item code - 1000 from
// 1001 on); empty for codes without a name. Length-prefixed into out (256 bytes).
void StatsEventName(int32_t code, StringPtr out);

// Writes one event line of the core server; the message is formatted from format (at most 79
// characters of it) into at most 299 characters.
void StatsLog(int32_t code, const char* format, ...);
void vStatsLog(int32_t code, const char* format, va_list args);
// The login line: error 0 a successful login (event 1001, counted in gStats.logins); any other
// value a failed login with that error (event 1025). Written when the login switch is on or
// server monitors are attached.
void StatsLogin(int32_t error);
// Updates the monitor fields of gStats for the event; name null: the session's user name when
// logged in (or for event 1025), "[n]" with the session number before login, empty without a
// session.
void MonitorLog(int32_t code, ConstStringPtr name);

// The date "%04hu%02hu%02hu" + insert (length-prefixed, may be null) + append (may be null), or
// "%04hu%02hu" + ... without the day, and the time "%02hu%02hu%02hu", as length-prefixed texts
// (256 bytes each; either may be null). time 0 is now.
void GetServerFixedDateTimeString(uint32_t time, int withDay, StringPtr date, StringPtr timeText,
                                  ConstStringPtr insert, const char* append);
// Replaces every "," of the NUL-terminated text by the delimiter's first character (nothing
// without a delimiter).
void ReplaceDelimiter(char* text);
// The client's address of the current session: the status address of its link (the command-line
// link of a command-line session that has one, else the QVP link), replaced by the session's
// own address text for the internet and voice client kinds when that is not empty; empty
// without a session or QVP link. NUL-terminated into out (81 bytes).
void GetClientAddr(char* out);
// The text between single quotes (at most 126 characters inside), length-prefixed into out
// (256 bytes); answers out.
StringPtr Quote(ConstStringPtr text, StringPtr out);
