// The TCP byte-stream driver: one non-blocking socket that either listens for clients or
// connects to a server (directly or through a SOCKS4 proxy), completing partial reads and writes
// in idle steps. A listening driver hands out one new driver per accepted connection.
//
// While a transfer (or a connect) would block, the socket is armed in the task kernel's idle
// wait (ZQTaskWakeOnDescriptor) for the task that drives it: a waiting task is woken with event
// bit kQVPSocketWake when the socket turns ready, so an idle server takes no wake-ups of its own
// and a busy link does not wait for its task's next timed turn.
//
// A receive that finds nothing leaves the socket armed for input, and the reads that follow take
// nothing from the socket until it has been reported readable: by the idle wait (the arming
// fired), or by the driver's own readiness checks (Status). The framing asks for bytes several
// times per step, and each of those would otherwise be a system call that comes back empty.
// A driver run where nobody waits in the idle step still reads every kDryRetry-th time.
//
// A caller that gathers until its idle steps (a client driving its link from its main thread)
// has its error check (Status, TCPStatus kTCPError) answered from what the driver already knows
// when it can be: after a receive that found nothing, or that took all there was with no close
// queued behind it (the socket tells, kInputHint) following a look of the idle wait that saw no
// failure or hang-up, the socket has nothing new to tell until a look reports it again (it stays
// armed for input); till then the check asks nothing of the socket. Any other time it asks, as a
// task's driver always does.
//
// Writes made by a task are gathered: the driver keeps the bytes (the write counts as done) and
// hands them to the socket in one send when the writer says it has nothing more to send now
// (PushOutput: a session whose pass leaves nothing to stream, a session about to wait for its
// client, a closing link, a drain), when kGatherBytes are held, and through the kernel's yield
// callback when the task waits (for time, events, a worker) or ends, when nothing runs next (the
// idle wait, the main thread), or when it has given up the processor kHeldYields times in a row
// without writing more. So the replies and data that a session produces pass after pass leave
// together and wake the peer once, and nothing stays in the driver once its task waits or the
// server goes idle. Outside a task every write is sent at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "transport/link/serio.h"

// Whether text is four decimal numbers 0-255 separated by dots (nothing else).
bool QVPIsDottedQuad(const char* text);


// Codes of TCPStatus.
enum tTCPStatusCode : int { kTCPConnect = 0, kTCPError = 1, kTCPClose = 2 };

// Port parameters, parsed by Init from the connection and settings texts.
struct tTCPPortParms {
  int16_t localPort = 0;      // TCPLOCPORT
  int16_t remotePort = 510;   // TCPREMPORT
  uint32_t serverAddress = 0; // network order, filled by Init
  int16_t txWindow = 8;       // TCPTXWIN (unused)
  int32_t rxBuffer = 30000;   // TCPRXBUF
  int16_t listen = 0;         // TCPLISTEN
  uint8_t server[101] = {};   // SERVER, length-prefixed
  int32_t proxyPort = 0;      // PROXYPORT
  uint8_t proxyAddr[101] = {};// PROXYADDR, length-prefixed
};

class CSerWTCP : public CSerIO {
 public:
  CSerWTCP();
  // Closes the socket (resetting the connection) and unbinds the socket layer.
  ~CSerWTCP() override;

  int Init(const tCfgRec* cfg, uint32_t listen) override;
  // Adopts an accepted socket with the listening driver's parameters: 0 or an error.
  int Init(const CSerWTCP& listener, int socket);
  int GetNewConnection(CSerIO** driver_r) override;
  int Read(uint8_t* buffer, uint32_t* length) override;
  int Write(const uint8_t* buffer, uint32_t* length) override;
  int WriteMulti(const uint8_t* buffer, uint32_t* length, uint16_t** status_r) override;
  void Flush(int input, int output) override;
  int Status(uint32_t* flags, uint32_t* extra) override;
  int Idle() override;
  int SerControl(tDLControlCode code) override;
  void NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) override;
  int GetAddrStr(int type, char* text, size_t room) override;

  // Reads what is there now (up to *length).
  virtual int ReadAvail(uint8_t* buffer, uint32_t* length);
  // Shuts both directions down; without halfClose also resets and closes the socket.
  virtual void Close(int halfClose);
  // Connect completion (code 0: 0 connected, 1 in progress, else an error), error check (1) or
  // close wait after a half-close (2: 1 still waiting, 0 closed).
  virtual int TCPStatus(int code);
  virtual int GetMySocket() const { return socket_; }
  virtual void SetMySocket(int socket) { socket_ = socket; }
  virtual int GetTCPCharCount(uint32_t* count_r);
  virtual int ReadTCP(uint8_t* buffer, uint32_t* length, int report);
  virtual int WriteTCP(const uint8_t* buffer, uint32_t* length, uint16_t** status_r, int report);
  // A fresh driver of the same class (null without memory).
  virtual CSerWTCP* NewCSerWTCP();

  // The remote (type 2) or local (type 0) address as a length-prefixed string.
  void RemoteIP(uint8_t* text, size_t room);
  void LocalIP(uint8_t* text, size_t room);

  const tTCPPortParms& Parms() const { return parms_; }
  bool ClosedByPeer() const { return closed_ != 0; }
  // The peer's close has been read and every byte received before it has been taken.
  bool Ended() const override { return closed_ != 0 && rxTail_ == rxHead_; }
  bool WaitsForInput() const override;
  bool InputQuiet() const override;
  void PushOutput() override;
  void GatherUntilIdle(bool on) override;
  bool OutputWaiting() const override { return held_ || writePending_ == 1; }
  bool Connected() const { return connected_ != 0; }
  bool ProxyInUse() const { return proxyInUse_ != 0; }
  // Receives asked of the socket by reads, and those that found nothing (for tests and tuning).
  uint64_t Receives() const { return receives_; }
  uint64_t EmptyReceives() const { return emptyReceives_; }
  // Error checks answered from the last receive without asking the socket (for tests and tuning).
  uint64_t QuietChecks() const { return quietChecks_; }
  // Sends made (for tests and tuning), and the bytes held back for the next one.
  uint64_t Sends() const { return sends_; }
  size_t HeldBytes() const { return held_ ? writeRest_.size() - writeDone_ : 0; }

  // Reads left to the idle wait after an empty receive before the socket is asked again anyway;
  // in a task, whose kernel also looks at the armed descriptors at the end of its loops, the
  // backstop comes later (a streaming session's link step reads after every packet it sends).
  static constexpr uint32_t kDryRetry = 16;
  static constexpr uint32_t kDryRetryInTask = 128;
  // Held bytes that are sent at once (the rest of the write with them): a streaming session's
  // 256 KB wake its client once, and cost one send.
  static constexpr size_t kGatherBytes = 256 * 1024;
  // Turns a task may give up in a row without writing before what it holds is sent anyway: a
  // backstop for a writer that never says it is done (a session streaming an object may take
  // several turns between two blocks of data; it says so when the stream ends).
  static constexpr uint32_t kHeldYields = 16;

 private:
  int InitNewSocket();
  // Asks a new socket for the input hint when the caller gathers until idle (quiet_ cleared).
  void NewSocketHint();
  // An address text (GetAddrStr type) as a length-prefixed string (empty on failure).
  void AddressPString(int type, uint8_t* text, size_t room);
  int ContinueWrite();
  // Offers the socket the bytes of writeRest_ from writeDone_ on and marks what it took (all of
  // them: writeRest_ emptied): 0, or a send error other than "would block", untranslated.
  int SendRest();
  // Sends the held bytes (what the socket does not take becomes the pending write): 0 or the
  // error, translated with report.
  int Push(int report);
  // Marks the written bytes held (and the driver among those the yield callback sends): false
  // without memory for that.
  bool Hold();
  void Unhold();
  // The kernel's yield callback: sends what the drivers hold (see the head of this file).
  static void OnTaskYield(uint32_t taskID, int how);
  // Arms the socket in the kernel's idle wait for what the driver now waits for.
  void Arm(int16_t wanted, uint32_t taskID = 0);
  void DoNotify();

  tTCPPortParms parms_;
  int startup_ = 0;              // the binding's result (0 bound)
  int socket_ = -1;
  uint32_t peerAddress_ = 0;     // socket address: the peer of the last accept / the server
  uint16_t peerPort_ = 0;
  uint16_t writePending_ = 0;
  uint16_t readPending_ = 0;
  uint16_t zeroStatus_ = 0;      // handed out for writes that completed at once
  uint32_t readRest_ = 0;
  uint8_t* readPos_ = nullptr;
  // Set by a receive that found nothing, until the socket is reported readable.
  bool rxDry_ = false;
  uint32_t drySkips_ = 0;
  uint64_t receives_ = 0, emptyReceives_ = 0;
  // The socket's receives tell what stays queued behind them (set for a gathering caller).
  bool inputHint_ = false;
  // The last receive left the socket with nothing to tell (see the head of this file): set by a
  // hinted receive, cleared by every receive, by an error check that asks the socket, by the end
  // of gathering and by a new or closed socket.
  bool quiet_ = false;
  uint64_t quietChecks_ = 0;
  // The unsent rest of the pending write(s), kept in the driver so the caller's buffer may be
  // reused at once; a second write while one is pending is queued behind it.
  std::vector<uint8_t> writeRest_;
  size_t writeDone_ = 0;
  // writeRest_ from writeDone_ on holds gathered bytes not yet offered to the socket (never while
  // a write is pending).
  bool held_ = false;
  // Writes outside a task are held too, until the next Idle (GatherUntilIdle).
  bool gatherUntilIdle_ = false;
  uint32_t holder_ = 0;      // the task whose writes are held
  uint32_t quietTurns_ = 0;  // its turns given up since it last wrote
  // The error of a send made at a yield or a push, for the next Idle.
  int pushError_ = 0;
  uint64_t sends_ = 0;
  int32_t closed_ = 0;
  int16_t connected_ = 0;
  int16_t proxyInUse_ = 0;
  int16_t socksSent_ = 0;
  int16_t socksReplied_ = 0;
  uint32_t proxyAddress_ = 0;
  uint16_t proxyPort_ = 0;
  uint8_t socksReply_[8] = {};
  // Bytes received ahead of the reads that take them (small reads are served from here).
  static constexpr uint32_t kRxBuffer = 65536;
  std::unique_ptr<uint8_t[]> rxBuffer_;
  uint32_t rxHead_ = 0, rxTail_ = 0;
  bool bound_ = false;
  bool listening_ = false;
};
