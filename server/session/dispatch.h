// The network configuration "NetInfo" and the listening dispatchers: at start-up the listeners
// open (TCP ports from NetInfo; local pipes and UDP when their transports exist) and the network
// sessions are created; every accept pass of SysMon hands each new connection to a free network
// session and wakes it; shutdown closes them.
//
// Threads: the start-up task and SysMon, on the task thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "seams/server/engineseam.h"
#include "transport/link/qvp.h"

// The network configuration file, read by keyword (NetInfoTemplate, 17 rows).
struct tNetInfo {
  int16_t IPX;
  int16_t IPXAUTO;
  uint8_t IPXNETWORK[9];
  uint8_t IPXNET8022[9];
  uint8_t IPXNET8137[9];
  uint8_t IPXNET8023[9];
  uint8_t IPXNETSNAP[9];
  int16_t TCPCLUIPORT;
  int16_t TCPGUIPORT;
  int16_t TCPGUIPORT2;
  int16_t TCPRGUIPORT;
  int16_t TCPQVPPORT;
  int16_t TCPPOPPORT;
  int16_t TCPXRDPORT;
  int16_t UDPPORT;
  int16_t WORKOFFLINE;
  int16_t APPLETALK;
};
extern tNetInfo NetInfo;

constexpr uint16_t kStandardTCPPort = 9510;
constexpr int kMaxTCPDispatchers = 10;
constexpr int kBrokenPortFailures = 100;

struct tTCPDispatcher {
  uint16_t port;
  tLinkCB link;            // the listening link, 0 while closed
  int32_t failures;        // consecutive failures of the listening link
  int32_t processFunction; // 1 for the command-line port
  int32_t portTypeFlag;    // 1: connections use the serial framing (port type 9)
  int32_t limit;           // the number of network sessions (recorded only)
  int32_t connections;     // sessions served through this port now
};
extern tTCPDispatcher TCPDispatchTable[kMaxTCPDispatchers];
extern int NDispatchers;
extern int HasStandardPort;
extern int ErrorLastPort;
extern int32_t RemoteTCPPort, RemoteTCPQVPPort, RemoteTCPCLUIPort;
extern uint32_t gConnReqs;
extern int NetBad;
extern int gReportNoSessions;
// Traces of the accept pass ("QV/TCP: Incoming connection on port %d", ...).
extern int gSessionTrace;

// Parses a NetInfo text into the record: every value starts at its default (TCPGUIPORT 9510).
void ParseNetInfo(const char* text, tNetInfo* info);
// Clears NetInfo and reads the file "NetInfo" of the server folder into it (defaults when
// missing).
void LoadNetConfig();
// The TCP receive buffer for a per-session memory budget: 10000, or with a budget above 70000
// 10000 + (budget - 70000) / 10 rounded down to even, at most 64000.
int32_t TCPReceiveBufferSize(uint32_t userMemLimit);
// The connection text of a TCP listener or accepted connection (port 0).
void MakeTCPText(char* text, size_t room, uint16_t port);

// Start-up: the protocol core, the listeners and the network sessions; shutdown closes them.
int OpenDispatchers();
void CloseDispatchers();
// Reopens the closed TCP listeners and clears their failure counts.
void ResetDispatchers();
// Installs the configured TCP ports and opens them, with the console's port line.
void OpenTCPDispatchers();
// One accept pass: local pipes, TCP, datagrams (and the handshake deadlines of the connections
// that have not logged in, server/session/admission.h).
void AcceptNetRequests();
// Ticks until an accept pass is due though no client comes: a handshake deadline, or a
// connection waiting for a session to come free; 0xFFFFFFFF when none is.
uint32_t TicksToNextAcceptPass();
void MonitorTCP();
// Local pipes: answers the clients at the pipe rendezvous, then hands the oldest pipe obtained to
// a free network session (port type 15, its pipe id in the session's port word), or aborts it
// with 1018 when none is free.
void MonitorPipe();

// The dispatcher's connection count drops and the session's port word is cleared.
void ReleaseTCPSession(tSessionRec* session);
bool IsRemoteTCP(const tSessionRec* session);
bool IsXRDConnection(const tSessionRec* session);
int32_t TCPMemUsage();
void NetworkIdler();
// "Pipe", "TCP-9510", "UDP", ... of a session's port type (one static buffer).
const char* PortTypeToString(const tSessionRec* session);

// A fresh post office (registration offered, no owner registered yet) takes network calls
// only when they were made to its loopback address (LoopbackAddress: "127.0.0.1" or "::1").
bool OwnerOnlyLocal();
bool LoopbackAddress(const char* address);

// ---- Datagrams outside any link (the UDP listener) ----

// Ticks within which a repeated connect request from the same sender is answered again with the
// reply it was given (its reply was lost), rather than opening another session.
constexpr uint32_t kDatagramRepeatTicks = 10 * 60;

// The listener of an address family (5 UDP; AppleTalk and IPX have none here), or 0.
tLinkCB GetProtocolLCB(const tQVNetAddr* address);
// One request received by a datagram listener: *code 0 when none (or one whose check failed);
// *taken whether a datagram was read. An error of the listener is answered.
int GetServerPacket(uint8_t* record, int* code, tQVNetAddr* address, bool* taken);
// Datagrams a listener serves in one accept pass at most (the pass reads on until the socket is
// empty, so that its wait is armed again, or this many).
constexpr int kDatagramsPerPass = 32;
// Sends a reply of code (length bytes of reply, host order) to address through the listener of
// its family: 0, 1027 for none, or the send's error.
int ServerNetReply(tQVNetAddr* address, int code, const uint8_t* reply, uint32_t length);
// The datagram connect (code 51) of address: a network session gets a new UDP link with its
// own socket, and the reply is sent from that socket.
void DatagramConnect(const uint8_t* record, tQVNetAddr* address);
// A notification registration (code 56): the name, proof and character set handed to
// gRegisterListenerProc, which checks the proof. Answers whether it was handed on.
bool DatagramRegistration(const uint8_t* record, const tQVNetAddr* address);
// A session that starts a call the UDP listener gave it takes up the handshake where the
// connect exchange left it (the listener answered the connect request for it).
void ResumeDatagramHandshake(tSessionRec* session);
// Whether the session came through the UDP listener.
bool IsRemoteUDP(const tSessionRec* session);
// The notification table's registration: the sender's address, the name (length-prefixed, at
// most 15 characters), the proof (length-prefixed, at most 17 bytes), the address text and the
// listener's character set. Null (the default): no table, nothing registered.
extern void (*gRegisterListenerProc)(const tQVNetAddr* address, const uint8_t* name,
                                     const uint8_t* proof, const char* addressText,
                                     uint16_t charset);
// Registrations refused (no notify table).
extern uint32_t gRefusedRegistrations;

// Gives a link the dispatcher has just made (a listener or a client's link) the console's link
// traces. Null (the default): the link keeps its own.
extern void (*gLinkTraceProc)(tLinkCB link);

// Opens a listening link; replaceable (tests). Default: QVPOpen with the answer flag.
extern int (*gOpenListenerProc)(tLinkCB* link, int16_t portType, const char* text);
