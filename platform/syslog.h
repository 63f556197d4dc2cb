// The system event log: syslog over a local datagram socket.
//
// One entry is one datagram in the local syslog form "<PRI>Mmm dd hh:mm:ss ident[pid]: text",
// facility daemon. The socket is "/dev/log" unless PlatformSyslogSetSocket names another (a
// private receiver of a test). The C library's syslog(3) is not used: it cannot be pointed at
// another socket. Line ends and other control characters of the text become blanks, so an entry
// is always one line whatever the text holds. Safe on any thread (one lock).
#pragma once

#include <cstdint>

// Severities of syslog (RFC 5424) that the server uses.
constexpr int kSyslogError = 3;
constexpr int kSyslogWarning = 4;
constexpr int kSyslogInformation = 6;
constexpr int kSyslogDebug = 7;

// Names the socket to send to (null or "" restores "/dev/log") and the ident before the process
// number (null or "" restores "qvszel"; at most 31 characters are kept). Closes the socket in use;
// the next entry reconnects.
void PlatformSyslogSetSocket(const char* path);
void PlatformSyslogSetIdent(const char* ident);

// Sends one entry of the severity (0-7; others count as 3) with the text (null counts as "";
// at most 2047 characters are sent). Answers 0, or the errno of the failed connect or send
// (the entry is then lost; the event log never holds up the caller: a receiver whose queue is
// full answers EAGAIN).
int PlatformSyslogWrite(int severity, const char* text);
