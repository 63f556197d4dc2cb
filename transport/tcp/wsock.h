// The socket services the TCP and UDP transports share: the counted binding of the socket layer,
// the translation of Winsock error numbers into the system's error codes with their traces, and
// host-name lookup on a worker thread.
//
// The socket layer is the platform's own (platform/netsock.h), always present: binding only
// counts its users and reads the trace switches once. Everything here runs on the task thread
// except the worker callback.
#pragma once

#include <cstdint>

#include "task/zqworker.h"

// Counted binding: every user binds once and unbinds once. The first bind reads the switches
// LinkFailures and LinkTracebacks of the INI section DEBUG. Answers whether the layer is bound.
bool LoadWinSockDLL();
void UnloadWinSockDLL();
// Whether the layer is bound, and its user count (for diagnostics and tests).
bool QVPWinSockBound();
int QVPWinSockUsers();

// The switches LinkFailures and LinkTracebacks (as read by the first bind; 0 before).
bool QVPLinkFailures();
bool QVPLinkTracebacks();
// Sets the switches (tests, and the console's trace keywords).
void QVPSetLinkTraces(bool failures, bool tracebacks);

// The system error code of a Winsock error number (-1: the calling thread's last one, as the
// platform layer saved it). report asks for the traces that the table marks as reported even
// without LinkFailures. Codes: 10022, 10038, 10050, 10052-10054, 10057, 10058 and any unknown
// number -> 1027; 10035 -> 1012; 10048 -> 1072; 10051, 10060 -> 1044; 10055 -> 1002.
int TranslateWinSockError(int winsockError, int report);
// Records the last Winsock error of the task thread (what -1 stands for).
void QVPSetLastWinSockError(int winsockError);
int QVPLastWinSockError();

// Resolves a host name to an IPv4 address (network order) on a worker thread while the other
// tasks run: 0, or 1044 when the name has no address (or the layer is not bound). *address_r is
// 0 on failure.
[[nodiscard]] int QVPLookupDNS(const char* name, uint32_t* address_r);

// The worker callback of the TCP road's requests: kind 1 (params[0] the host name) resolves
// the name and answers its address (0 none); kinds 2, 3 and 4 (connected-state query, dial,
// hang up) answer -1 unknown, 0 not dialled and 0: this platform has no dial-up connections
// to manage. Other kinds answer 0.
uint32_t qvpTCPWorker(tZQWorkerReq* request);
// The connected-state query, dial and hang-up run on a worker: -1 unknown (this platform keeps
// no dial-up state), 0 not dialled, 0.
int QVPInternetConnected();
int QVPInternetConnect();
int QVPInternetDisconnect();

// Test seam: a lookup function in place of the platform's (null restores it). It runs on the
// worker thread; it answers 0 and the address, or a Winsock number.
using tQVPLookupFn = int (*)(const char* name, uint32_t* address_r);
void QVPSetLookupFunction(tQVPLookupFn lookup);
