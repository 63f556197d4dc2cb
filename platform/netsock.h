// TCP and UDP sockets over IPv4 for the transports: POSIX sockets made non-blocking and
// close-on-exec, sends that never raise SIGPIPE, readiness asked with poll and a zero time-out. Every call
// answers 0 or the Winsock error number of its failure (the numbers the transports' tables and
// traces use), so nothing above this layer sees errno.
//
// Addresses are IPv4 addresses in network byte order (as inet_addr gives them), ports in host
// order. Threads: no shared state; a socket belongs to whoever made it.
#pragma once

#include <cstddef>
#include <cstdint>

// The Winsock error numbers this layer answers.
constexpr int kWSAEINTR = 10004;
constexpr int kWSAEACCES = 10013;
constexpr int kWSAEFAULT = 10014;
constexpr int kWSAEINVAL = 10022;
constexpr int kWSAEMFILE = 10024;
constexpr int kWSAEWOULDBLOCK = 10035;
constexpr int kWSAEALREADY = 10037;
constexpr int kWSAENOTSOCK = 10038;
constexpr int kWSAEMSGSIZE = 10040;
constexpr int kWSAENOPROTOOPT = 10042;
constexpr int kWSAEPROTONOSUPPORT = 10043;
constexpr int kWSAEOPNOTSUPP = 10045;
constexpr int kWSAEAFNOSUPPORT = 10047;
constexpr int kWSAEADDRINUSE = 10048;
constexpr int kWSAEADDRNOTAVAIL = 10049;
constexpr int kWSAENETDOWN = 10050;
constexpr int kWSAENETUNREACH = 10051;
constexpr int kWSAENETRESET = 10052;
constexpr int kWSAECONNABORTED = 10053;
constexpr int kWSAECONNRESET = 10054;
constexpr int kWSAENOBUFS = 10055;
constexpr int kWSAEISCONN = 10056;
constexpr int kWSAENOTCONN = 10057;
constexpr int kWSAESHUTDOWN = 10058;
constexpr int kWSAETIMEDOUT = 10060;
constexpr int kWSAECONNREFUSED = 10061;
constexpr int kWSAEHOSTDOWN = 10064;
constexpr int kWSAEHOSTUNREACH = 10065;

// The Winsock number of an errno value; any value without its own number answers 10022 for 0
// and otherwise the errno value plus 20000 (outside every Winsock number, so a table entry never
// catches it by accident).
int NetErrorFromErrno(int errnoValue);

// Socket options the transports set (kInputHint: NetRecvHinted's receives tell whether anything
// is left queued behind them; kSendBuffer the send buffer's size; kJoinDatagrams: NetRecvJoined
// may take a run of datagrams of one sender in one receive).
enum class tNetOption { kReceiveBuffer, kReuseAddress, kKeepAlive, kNoDelay, kLinger, kInputHint,
                        kSendBuffer, kJoinDatagrams };

// A new TCP socket, non-blocking and close-on-exec, into *fd_r: 0 or the error.
[[nodiscard]] int NetSocketTCP(int* fd_r);
// A new UDP socket, non-blocking and close-on-exec, into *fd_r: 0 or the error.
[[nodiscard]] int NetSocketUDP(int* fd_r);
// Binds to every local interface at port (0: one the system chooses), without listening.
[[nodiscard]] int NetBind(int fd, uint16_t port);
// Sends one datagram to address and port; 10035 when the socket cannot take it now.
[[nodiscard]] int NetSendTo(int fd, const void* buffer, size_t length, uint32_t address,
                            uint16_t port);
// Sends a run of datagrams to address and port in one call: length bytes cut into datagrams of
// segment bytes each (the last may be shorter), which leave as separate datagrams. 10035 when the
// socket cannot take them now; 10045 when the system cannot send runs (send them one by one).
[[nodiscard]] int NetSendRun(int fd, const void* buffer, size_t length, size_t segment,
                             uint32_t address, uint16_t port);
// Receives one datagram of up to length bytes (a longer one is cut) into *received_r, with its
// sender's address and port (each may be null); 10035 when none waits.
[[nodiscard]] int NetRecvFrom(int fd, void* buffer, size_t length, size_t* received_r,
                              uint32_t* address_r, uint16_t* port_r);
// NetRecvFrom on a socket with kJoinDatagrams set: a run of datagrams from one sender, of
// *segment_r bytes each (the last may be shorter), may come in one receive; *segment_r is 0 for a
// single datagram (which is cut as NetRecvFrom cuts it). A run longer than length is cut too.
[[nodiscard]] int NetRecvJoined(int fd, void* buffer, size_t length, size_t* received_r,
                                size_t* segment_r, uint32_t* address_r, uint16_t* port_r);
// Sets an option to value (for kLinger: linger on with value seconds, or off below 0). A receive
// buffer asks for at least that many bytes: when the system already gives the socket as much, its
// own buffer stays (a size set on Linux stops the buffer from growing with the connection's
// traffic, so a small one would hold a fast peer back).
[[nodiscard]] int NetSetOption(int fd, tNetOption option, int value);
// Binds to every local interface at port and listens with the largest backlog.
[[nodiscard]] int NetListen(int fd, uint16_t port);
// Starts a connect; 10035 while it goes on (the socket turns writable when it is done).
[[nodiscard]] int NetConnect(int fd, uint32_t address, uint16_t port);
// The pending error of a socket (a finished connect's outcome): 0 or the error.
[[nodiscard]] int NetPendingError(int fd);
// Accepts one connection into *fd_r (non-blocking, close-on-exec) with the peer's address and
// port (each may be null); 10035 when none waits.
[[nodiscard]] int NetAccept(int fd, int* fd_r, uint32_t* address_r, uint16_t* port_r);
// Readiness without waiting: *revents_r gets the poll bits of events that hold now (POLLERR,
// POLLHUP and POLLNVAL are always reported).
[[nodiscard]] int NetPollNow(int fd, int16_t events, int16_t* revents_r);
// Receives up to length bytes into *received_r (0: the peer has closed); with peek the bytes stay
// queued. 10035 when nothing is there.
[[nodiscard]] int NetRecv(int fd, void* buffer, size_t length, bool peek, size_t* received_r);
// NetRecv (without peek) that also answers in *more_r whether anything was left queued behind
// the bytes it took when it took them: more bytes, or the peer's close (a close that came with
// the last bytes is taken with them, and only the next receive would show it). *more_r is true
// when the socket does not tell (kInputHint not set on it).
[[nodiscard]] int NetRecvHinted(int fd, void* buffer, size_t length, size_t* received_r,
                                bool* more_r);
// Sends up to length bytes, *sent_r of them taken; 10035 when none could be.
[[nodiscard]] int NetSend(int fd, const void* buffer, size_t length, size_t* sent_r);
// Bytes waiting to be read.
[[nodiscard]] int NetAvailable(int fd, uint32_t* bytes_r);
// Shuts down the receiving (0), sending (1) or both (2) sides.
[[nodiscard]] int NetShutdown(int fd, int how);
// Closes the socket.
[[nodiscard]] int NetClose(int fd);
// The socket's own (peer false) or its peer's address and port.
[[nodiscard]] int NetAddressOf(int fd, bool peer, uint32_t* address_r, uint16_t* port_r);
// The dotted text of an address (at least 16 bytes of room).
void NetAddressText(uint32_t address, char* text, size_t room);
// The address of a dotted-quad text as inet_addr reads it; false when it is none.
bool NetParseAddress(const char* text, uint32_t* address_r);
// Blocking name lookup of an IPv4 address (for a worker thread): 0, or the error of the lookup
// as a Winsock number (11001 no such host, 11002 try again, 11003 non-recoverable).
[[nodiscard]] int NetLookupName(const char* name, uint32_t* address_r);
