// Making links: the classes each port type is made of, and the factory calls that build a link
// control block with its data link and session and hand out its handle.
#pragma once

#include <cstdint>

#include "transport/link/dlink.h"
#include "transport/link/qvp.h"

// What a port type is made of. The transports install their entries at start-up.
struct tQVPPortClasses {
  // A new data link and a new session for the port type (null: out of memory).
  CDLink* (*makeLink)(tPortIOType type) = nullptr;
  CSessQVPBase* (*makeSession)(tPortIOType type) = nullptr;
  // Listening types only. Takes one waiting connection from the listening link: 0 with a null
  // *connection when none is waiting, or an error.
  int (*takeConnection)(CQVP& listening, void** connection) = nullptr;
  // Opens a new session on a taken connection; the session owns the connection from then on,
  // also when the open fails.
  int (*openOnConnection)(CSessQVPBase& session, void* connection) = nullptr;
  // Destroys a taken connection that no session took over.
  void (*dropConnection)(void* connection) = nullptr;
};

// Installs the classes of a port type (null removes them; the pointer must stay valid).
void QVPSetPortClasses(tPortIOType type, const tQVPPortClasses* classes);
// The classes of a port type, or null when it has none here.
const tQVPPortClasses* QVPGetPortClasses(tPortIOType type);

// Opens a link of a port type: makes the link control block, its data link and its session,
// configures the data link from the texts (IDLink), attaches and opens the session, and hands out
// the handle. answer is 1 on the server's side of a connection. 0, 1002 when something cannot be
// made, 1072 for a port type without classes, or the error of IDLink or the session's Open; on an
// error nothing is handed out (*link 0) and everything made is destroyed.
int QVPOpen(tLinkCB* link, tPortIOType type, const char* connText, const char* settingsText,
            const char* modemText, const char* dialScript, const char* spareText,
            tQVPWaitFn xmitCallBack, uint32_t answer);
// Takes one waiting connection from a listening link and wraps it in a new link of port type 8
// or 9: 0 with *link 0 when none is waiting; 1027 for a bad listening handle, 1072 for another
// port type, 1002, or the error of taking or opening the connection (the connection and the new
// link are destroyed then).
int QVPGetNewConnecion(tLinkCB* link, tLinkCB listening, tPortIOType type, const char* connText,
                       tQVPWaitFn xmitCallBack, uint32_t answer);

// The switch the data links and sessions consult before they generate events: [DEBUG]
// QVPEvents, read by the first QVPOpen of the process and copied in again by every QVPOpen.
extern int32_t QVPGenerateEvents;
