#include "transport/tcp/serwtcp.h"

#include <poll.h>

#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqkeyword.h"
#include "platform/netsock.h"
#include "task/zqtask.h"
#include "task/zqthread.h"
#include "transport/link/qvpevents.h"
#include "transport/tcp/socks4.h"
#include "transport/tcp/wsock.h"

namespace {

const tKeyWordList kTCPKeywords[] = {
    {"TCPLOCPORT", kKWShort, offsetof(tTCPPortParms, localPort), 0, 0},
    {"TCPREMPORT", kKWShort, offsetof(tTCPPortParms, remotePort), 0, 0},
    {"TCPTXWIN", kKWShort, offsetof(tTCPPortParms, txWindow), 0, 0},
    {"TCPRXBUF", kKWLong, offsetof(tTCPPortParms, rxBuffer), 0, 0},
    {"TCPLISTEN", kKWShort, offsetof(tTCPPortParms, listen), 0, 0},
    {"SERVER", kKWPString, offsetof(tTCPPortParms, server), 100, 0},
    {"PROXYPORT", kKWLong, offsetof(tTCPPortParms, proxyPort), 0, 0},
    {"PROXYADDR", kKWPString, offsetof(tTCPPortParms, proxyAddr), 100, 0},
    {"", 0, 0, 0, 0},
};

// Bytes the close wait reads and drops at a time.
constexpr size_t kDiscardBytes = 4096;

bool Failures() { return QVPLinkFailures(); }

// The QVPEvents switch of the DEBUG section, read once.
bool EventsOn() {
  static const bool on = ZQGetPrivateProfileInt("DEBUG", "QVPEvents", 0) != 0;
  return on;
}

// A length-prefixed string as C text.
void PStringText(const uint8_t* p, char* text, size_t room) {
  size_t n = p[0];
  if (n >= room) n = room - 1;
  std::memcpy(text, p + 1, n);
  text[n] = '\0';
}

bool WouldBlock(int e) { return e == kWSAEWOULDBLOCK || e == kWSAENOBUFS; }

// Writes are gathered only by a task (its yields are the points where they are sure to leave),
// and only a task has its socket's readiness reported by the idle wait. Another thread of a
// process whose tasks run (a client beside them) is none.
bool GatherHere() { return ZQTaskIsTasking() && !ZQTaskIsMainline() && ZQIsMainThread(); }

// The drivers that hold gathered bytes.
std::vector<CSerWTCP*> gHolding;
// The yield callback that was installed before the drivers' own.
tZQTaskYieldProc gChainedYield = nullptr;

}  // namespace

bool QVPIsDottedQuad(const char* text) {
  int parts = 0;
  const char* p = text;
  for (;;) {
    if (*p < '0' || *p > '9') return false;
    int value = 0, digits = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p++ - '0');
      if (++digits > 3 || value > 255) return false;
    }
    if (++parts == 4) return *p == '\0';
    if (*p++ != '.') return false;
  }
}

CSerWTCP::CSerWTCP() {
  tcp_ = this;
  writeStatus = &writePending_;
  readStatus = &readPending_;
  bound_ = LoadWinSockDLL();
  startup_ = bound_ ? 0 : 1075;
}

CSerWTCP::~CSerWTCP() {
  Close(0);
  Unhold();
  if (bound_) UnloadWinSockDLL();
  tcp_ = nullptr;
}

int CSerWTCP::InitNewSocket() {
  // The socket layer makes every socket non-blocking at creation (SOCK_NONBLOCK).
  int err = NetSetOption(socket_, tNetOption::kReceiveBuffer, parms_.rxBuffer);
  if (err != 0 && Failures()) {
    if (err == kWSAEINVAL || err == kWSAENOPROTOOPT) {
      ZQprintf("QVP/TCP: Warning: Invalid value for TCP receive buffer size (%u bytes).\n",
               uint32_t(parms_.rxBuffer));
    } else {
      ZQprintf("QVP/TCP: Warning: Could not initialize TCP receive buffer size to %u bytes.\n",
               uint32_t(parms_.rxBuffer));
    }
  }
  (void)NetSetOption(socket_, tNetOption::kReuseAddress, 1);
  return 0;
}

int CSerWTCP::Init(const tCfgRec* cfg, uint32_t listen) {
  parms_ = tTCPPortParms{};
  if (cfg != nullptr) {
    if (cfg->connection != nullptr) KWStrToStruct(cfg->connection, kTCPKeywords, &parms_, 0, nullptr);
    if (cfg->settings != nullptr) KWStrToStruct(cfg->settings, kTCPKeywords, &parms_, 0, nullptr);
  }
  if (!bound_) return 1075;
  if (startup_ != 0) return TranslateWinSockError(startup_, 1);
  if (socket_ >= 0) Close(0);
  int fd = -1;
  if (NetSocketTCP(&fd) != 0) return 1075;
  socket_ = fd;
  closed_ = 0;
  NewSocketHint();
  rxHead_ = rxTail_ = 0;
  rxDry_ = false;
  connected_ = proxyInUse_ = socksSent_ = socksReplied_ = 0;
  listening_ = false;
  if (int err = InitNewSocket()) return err;
  if (listen != 0 && parms_.listen != 0) {
    if (int err = NetListen(socket_, uint16_t(parms_.localPort))) {
      return TranslateWinSockError(err, 1);
    }
    if (parms_.localPort == 0) {  // a port the system chose: keep the one it gave
      uint16_t port = 0;
      if (NetAddressOf(socket_, false, nullptr, &port) == 0) parms_.localPort = int16_t(port);
    }
    listening_ = true;
    Arm(POLLIN);
    return 0;
  }
  char server[101];
  PStringText(parms_.server, server, sizeof server);
  uint32_t address = 0;
  if (QVPIsDottedQuad(server)) {
    (void)NetParseAddress(server, &address);
  } else if (int err = QVPLookupDNS(server, &address)) {
    return err;
  }
  parms_.serverAddress = address;
  char proxy[101];
  PStringText(parms_.proxyAddr, proxy, sizeof proxy);
  if (proxy[0] != '\0' && strcasecmp(proxy, "0.0.0.0") != 0) {
    proxyInUse_ = 1;
    proxyAddress_ = QVPProxyIPLong(parms_.proxyAddr);
    proxyPort_ = uint16_t(parms_.proxyPort);
    socksSent_ = 0;
  }
  peerAddress_ = proxyInUse_ != 0 ? proxyAddress_ : address;
  peerPort_ = proxyInUse_ != 0 ? proxyPort_ : uint16_t(parms_.remotePort);
  connected_ = 0;
  int err = NetConnect(socket_, peerAddress_, peerPort_);
  if (err != 0 && err != kWSAEWOULDBLOCK) {
    const int code = TranslateWinSockError(err, 1);
    return code == 1027 ? 1044 : code;
  }
  Arm(POLLOUT);
  return 0;
}

int CSerWTCP::Init(const CSerWTCP& listener, int socket) {
  if (socket_ >= 0) Close(0);
  parms_ = listener.parms_;
  listening_ = false;
  socket_ = socket;
  closed_ = 0;
  NewSocketHint();
  rxDry_ = false;
  connected_ = 1;
  return InitNewSocket();
}

CSerWTCP* CSerWTCP::NewCSerWTCP() { return new (std::nothrow) CSerWTCP(); }

int CSerWTCP::GetNewConnection(CSerIO** driver_r) {
  *driver_r = nullptr;
  if (socket_ < 0) {
    if (Failures()) ZQprintf("QVP: GetNewConnection on invalid socket returning 1027.\n");
    return 1027;
  }
  int16_t revents = 0;
  if (int err = NetPollNow(socket_, POLLIN, &revents)) return TranslateWinSockError(err, 1);
  if ((revents & (POLLERR | POLLNVAL)) != 0) {
    if (Failures()) ZQprintf("QVP: GetNewConnection (ErrorSet) error detected returning 1027.\n");
    return 1027;
  }
  if ((revents & POLLIN) == 0) {
    Arm(POLLIN);
    return 0;
  }
  int accepted = -1;
  int err = NetAccept(socket_, &accepted, &peerAddress_, &peerPort_);
  if (err == kWSAEWOULDBLOCK) {  // the caller went away between the poll and the accept
    Arm(POLLIN);
    return 0;
  }
  if (err != 0) return TranslateWinSockError(err, 1);
  CSerWTCP* driver = NewCSerWTCP();
  if (driver == nullptr) {
    (void)NetClose(accepted);
    return 1002;
  }
  if (int e = driver->Init(*this, accepted)) {
    delete driver;
    return e;
  }
  driver->peerAddress_ = peerAddress_;
  driver->peerPort_ = peerPort_;
  // The link sends its packets small and waits for the peer's answer: without this, the kernel
  // holds a packet back until the peer's delayed acknowledgement (some 40 ms each time).
  (void)driver->SerControl(kSerNoDelay);
  *driver_r = driver;
  return 0;
}

int CSerWTCP::ReadTCP(uint8_t* buffer, uint32_t* length, int report) {
  const uint32_t wanted = *length;
  *length = 0;
  if (socket_ < 0) {
    if (Failures()) ZQprintf("QVP: ReadTCP on invalid socket returning 1027.\n");
    return 1027;
  }
  if (wanted == 0) return 0;
  // Bytes already taken from the socket come first, also after the peer has closed.
  if (rxTail_ > rxHead_) {
    const uint32_t n = std::min(wanted, rxTail_ - rxHead_);
    std::memcpy(buffer, rxBuffer_.get() + rxHead_, n);
    rxHead_ += n;
    *length = n;
    return 0;
  }
  if (closed_ != 0) return 0;
  // Nothing was there at the last receive: the socket is asked again once it has been reported
  // readable (the arming for input has fired or is gone), or every kDryRetry-th time when nobody
  // waits in the idle step (kDryRetryInTask-th in a task).
  // Whether the idle wait's look reported the socket since the last receive left it dry (the
  // arming fired), and what that look saw on it.
  bool reported = false;
  if (rxDry_) {
    const uint32_t retry = GatherHere() ? kDryRetryInTask : kDryRetry;
    if (++drySkips_ < retry && ZQTaskDescriptorArmed(socket_, POLLIN)) return 0;
    reported = !ZQTaskDescriptorArmed(socket_, POLLIN);
    rxDry_ = false;
  }
  const int16_t seen = reported ? ZQTaskDescriptorSeen(socket_) : 0;
  quiet_ = false;
  // A small read goes through the driver's buffer, so that one receive serves the header and
  // payload of a packet (and often the next packets too).
  const bool buffered = wanted < kRxBuffer / 2;
  if (buffered && !rxBuffer_) rxBuffer_.reset(new (std::nothrow) uint8_t[kRxBuffer]);
  uint8_t* into = buffered && rxBuffer_ ? rxBuffer_.get() : buffer;
  size_t got = 0;
  ++receives_;
  const bool hinted = inputHint_ && gatherUntilIdle_;
  bool more = true;
  const size_t room = into == buffer ? wanted : kRxBuffer;
  const int err = hinted ? NetRecvHinted(socket_, into, room, &got, &more)
                         : NetRecv(socket_, into, room, false, &got);
  if (err != 0) {
    if (WouldBlock(err)) {
      ++emptyReceives_;
      rxDry_ = true;
      drySkips_ = 0;
      // Nothing there, and so no close or error either (the receive would have answered them).
      quiet_ = hinted;
      Arm(POLLIN);
      return 0;
    }
    return TranslateWinSockError(err, report);
  }
  // All there was is taken with no close behind it, and the look that let this receive go saw no
  // failure or hang-up: the error check needs not ask the socket until a look reports it again.
  if (hinted && got > 0 && !more && (seen & POLLIN) != 0 && (seen & (POLLERR | POLLHUP)) == 0) {
    quiet_ = true;
  }
  if (got == 0) {
    if (Failures()) ZQprintf("QVP/TCP: Graceful close.\n");
    closed_ = 1;
    return 0;
  }
  if (into == buffer) {
    *length = uint32_t(got);
    return 0;
  }
  rxHead_ = 0;
  rxTail_ = uint32_t(got);
  // A receive that did not fill the buffer took everything there was: in a task (or for a
  // caller that gathers until its idle steps, whose waits are the idle wait), the next one waits
  // for the socket to be reported readable, as after a receive that found nothing (which it
  // would have been, short of bytes arriving in between, and those fire the arming).
  if (got < kRxBuffer && (gatherUntilIdle_ || GatherHere())) {
    rxDry_ = true;
    drySkips_ = 0;
    Arm(POLLIN);
  }
  const uint32_t n = std::min(wanted, rxTail_);
  std::memcpy(buffer, rxBuffer_.get(), n);
  rxHead_ = n;
  *length = n;
  return 0;
}

int CSerWTCP::ReadAvail(uint8_t* buffer, uint32_t* length) { return ReadTCP(buffer, length, 1); }

int CSerWTCP::Read(uint8_t* buffer, uint32_t* length) {
  if (readPending_ == 1) ZQprintf("QVP/TCP: Too many async reads issued!\n");
  readPending_ = 0;
  if ((closed_ != 0 && rxTail_ == rxHead_) || *length == 0) return 0;
  uint32_t got = *length;
  if (int err = ReadTCP(buffer, &got, 1)) return err;
  if (got < *length) {
    readPos_ = buffer + got;
    readRest_ = *length - got;
    readPending_ = 1;
    Arm(POLLIN);
  }
  return 0;
}

int CSerWTCP::WriteTCP(const uint8_t* buffer, uint32_t* length, uint16_t** status_r, int report) {
  if (closed_ != 0) return 1027;
  if (socket_ < 0) {
    if (Failures()) ZQprintf("QVP: WriteTCP on invalid socket returning 1027.\n");
    return 1027;
  }
  size_t sent = 0;
  if (writePending_ == 1) {
    // A write already waits: keep the order of the stream by queueing behind it.
    writeRest_.insert(writeRest_.end(), buffer, buffer + *length);
    if (status_r != nullptr) *status_r = &writePending_;
    return 0;
  }
  const bool gather = gatherUntilIdle_ || GatherHere();
  if (gather || held_) {
    // Behind what is held, in order; held in turn while the task may still add to it.
    writeRest_.insert(writeRest_.end(), buffer, buffer + *length);
    if (gather && writeRest_.size() - writeDone_ < kGatherBytes && Hold()) {
      if (status_r != nullptr) *status_r = &zeroStatus_;
      return 0;
    }
    held_ = true;  // (Hold may have failed for want of memory: then it goes now)
    holder_ = ZQTaskGetID();
    const int err = Push(report);
    if (status_r != nullptr) *status_r = writePending_ == 1 ? &writePending_ : &zeroStatus_;
    return err;
  }
  ++sends_;
  int err = NetSend(socket_, buffer, *length, &sent);
  if (err != 0) {
    if (!WouldBlock(err)) {
      if (Failures()) ZQprintf("QVP/TCP: Winsock error %lu on send.\n", uint32_t(err));
      return TranslateWinSockError(err, report);
    }
    sent = 0;
  }
  DoNotify();
  if (sent < *length) {
    writeRest_.assign(buffer + sent, buffer + *length);
    writeDone_ = 0;
    writePending_ = 1;
    if (status_r != nullptr) *status_r = &writePending_;
    Arm(POLLOUT);
  } else {
    writePending_ = 0;
    if (status_r != nullptr) *status_r = &zeroStatus_;
  }
  return 0;
}

int CSerWTCP::Write(const uint8_t* buffer, uint32_t* length) {
  if (writePending_ == 1) ZQprintf("QVP/TCP: Too many async writes issued!\n");
  return WriteTCP(buffer, length, nullptr, 1);
}

int CSerWTCP::WriteMulti(const uint8_t* buffer, uint32_t* length, uint16_t** status_r) {
  if (writePending_ == 1) ZQprintf("QVP/TCP: Too many async writes issued!\n");
  return WriteTCP(buffer, length, status_r, 1);
}

bool CSerWTCP::Hold() {
  quietTurns_ = 0;
  holder_ = ZQTaskGetID();
  if (held_) return true;
  try {
    gHolding.push_back(this);
  } catch (const std::bad_alloc&) {
    return false;
  }
  held_ = true;
  const tZQTaskYieldProc previous = ZQTaskSetYieldCallback(&CSerWTCP::OnTaskYield);
  if (previous != &CSerWTCP::OnTaskYield) gChainedYield = previous;
  return true;
}

void CSerWTCP::Unhold() {
  if (!held_) return;
  held_ = false;
  for (size_t i = 0; i < gHolding.size(); ++i) {
    if (gHolding[i] != this) continue;
    gHolding[i] = gHolding.back();
    gHolding.pop_back();
    break;
  }
}

void CSerWTCP::OnTaskYield(uint32_t taskID, int how) {
  if (gChainedYield != nullptr) gChainedYield(taskID, how);
  // From the back: a driver that sends leaves the list, and the one moved into its place has been
  // looked at already.
  for (size_t i = gHolding.size(); i-- > 0;) {
    CSerWTCP* driver = gHolding[i];
    if (how == kZQYieldIdle ||
        (driver->holder_ == taskID &&
         (how == kZQYieldWait || ++driver->quietTurns_ >= kHeldYields))) {
      driver->PushOutput();
    }
  }
}

void CSerWTCP::PushOutput() {
  if (!held_) return;
  if (int err = Push(1)) pushError_ = err;
}

void CSerWTCP::NewSocketHint() {
  quiet_ = false;
  inputHint_ = gatherUntilIdle_ && NetSetOption(socket_, tNetOption::kInputHint, 1) == 0;
}

void CSerWTCP::GatherUntilIdle(bool on) {
  gatherUntilIdle_ = on;
  // Such a caller's receives tell whether anything stays queued behind them (quiet_).
  if (on && !inputHint_ && socket_ >= 0) {
    inputHint_ = NetSetOption(socket_, tNetOption::kInputHint, 1) == 0;
  }
  if (!on) {
    quiet_ = false;
    PushOutput();
  }
}

int CSerWTCP::Push(int report) {
  if (!held_) return 0;
  Unhold();
  if (socket_ < 0) {
    writeRest_.clear();
    writeDone_ = 0;
    return 1027;
  }
  if (int err = SendRest()) {
    if (Failures()) ZQprintf("QVP/TCP: Winsock error %lu on send.\n", uint32_t(err));
    writeRest_.clear();
    writeDone_ = 0;
    return TranslateWinSockError(err, report);
  }
  if (!writeRest_.empty()) {
    writePending_ = 1;
    Arm(POLLOUT, holder_);
  }
  return 0;
}

int CSerWTCP::SendRest() {
  size_t sent = 0;
  ++sends_;
  int err = NetSend(socket_, writeRest_.data() + writeDone_, writeRest_.size() - writeDone_, &sent);
  if (err != 0) {
    if (!WouldBlock(err)) return err;
    sent = 0;
  }
  DoNotify();
  writeDone_ += sent;
  if (writeDone_ == writeRest_.size()) {
    writeRest_.clear();
    writeDone_ = 0;
  }
  return 0;
}

int CSerWTCP::ContinueWrite() {
  if (int err = SendRest()) return TranslateWinSockError(err, 1);
  if (writeRest_.empty()) {
    writePending_ = 0;
  } else {
    Arm(POLLOUT);
  }
  return 0;
}

int CSerWTCP::Idle() {
  if (pushError_ != 0) {
    const int err = pushError_;
    pushError_ = 0;
    return err;
  }
  // Tasking has stopped under held bytes: nothing would send them. (Bytes gathered for a caller
  // outside the kernel wait for its next idle step through the port calls, not for this one,
  // which a transmit runs too.)
  if (held_ && !gatherUntilIdle_ && !GatherHere()) {
    if (int err = Push(1)) return err;
  }
  if (readPending_ == 1) {
    uint32_t got = readRest_;
    if (int err = ReadTCP(readPos_, &got, 1)) return err;
    readPos_ += got;
    readRest_ -= got;
    if (readRest_ == 0) readPending_ = 0;
  }
  if (writePending_ == 1 && socket_ >= 0) {
    if (int err = ContinueWrite()) return err;
  }
  return 0;
}

void CSerWTCP::Flush(int input, int output) {
  if (input != 0) readPending_ = 0;
  if (output != 0) {
    Unhold();
    writePending_ = 0;
    writeRest_.clear();
    writeDone_ = 0;
  }
}

int CSerWTCP::GetTCPCharCount(uint32_t* count_r) {
  *count_r = rxTail_ - rxHead_;
  if (closed_ != 0) return 0;
  if (socket_ < 0) return TranslateWinSockError(kWSAENOTSOCK, 1);
  int16_t revents = 0;
  if (int err = NetPollNow(socket_, POLLIN, &revents)) return TranslateWinSockError(err, 1);
  if ((revents & POLLIN) == 0) return 0;
  rxDry_ = false;  // reported readable
  uint32_t waiting = 0;
  const int err = NetAvailable(socket_, &waiting);
  if (err != 0) return WouldBlock(err) ? 0 : TranslateWinSockError(err, 1);
  *count_r += waiting;
  return 0;
}

int CSerWTCP::Status(uint32_t* flags, uint32_t* extra) {
  uint32_t dummy = 0;
  if (extra == nullptr) extra = &dummy;
  *extra = 0;
  if (closed_ != 0 && rxTail_ == rxHead_) {
    *flags = kSerFailed;
    return 1027;
  }
  if (int err = TCPStatus(kTCPError)) {
    if (err == 1027) *flags = kSerFailed;
    return err;
  }
  *flags |= kSerCarrier;
  if ((*flags & kSerInput) != 0) {
    uint32_t count = 0;
    if (int err = GetTCPCharCount(&count)) return err;
    if (count != 0) *flags |= kSerInput; else *flags &= ~kSerInput;
    *extra = count;
  }
  if ((*flags & kSerOutput) != 0) {
    const bool waiting = OutputWaiting();
    if (!waiting) *flags &= ~kSerOutput;
    *extra = waiting ? uint32_t(writeRest_.size() - writeDone_) : 0;
  }
  return 0;
}

int CSerWTCP::TCPStatus(int code) {
  if (socket_ < 0) {
    if (Failures()) ZQprintf("QVP: TCPStatus on invalid socket returning 1027.\n");
    return 1027;
  }
  int16_t revents = 0;
  switch (code) {
    case kTCPConnect: {
      if (connected_ == 0) {
        if (int err = NetPollNow(socket_, POLLOUT, &revents)) return TranslateWinSockError(err, 1);
        if ((revents & (POLLERR | POLLHUP)) != 0 && NetPendingError(socket_) != 0) return 1044;
        if ((revents & POLLOUT) == 0) {
          Arm(POLLOUT);
          return 1;
        }
        if (NetPendingError(socket_) != 0) return 1044;
        connected_ = 1;
        if (proxyInUse_ != 0 && socksSent_ == 0) {
          socksSent_ = 1;
          socksReplied_ = 0;
          if (int err = QVPSendSOCKS4Request(parms_.serverAddress, uint16_t(parms_.remotePort),
                                             socksReply_, this)) {
            return err;
          }
          // Nothing else comes before the proxy answers: the request goes now.
          if (int err = Push(1)) return err;
          return 1;
        }
        return 0;
      }
      if (proxyInUse_ != 0 && socksReplied_ == 0) {
        const int r = QVPWaitSOCKS4Reply(socksReply_, this);
        if (r == 1010) return 1;
        socksReplied_ = 1;
        return r;
      }
      return -1;
    }
    case kTCPError: {
      if (closed_ != 0) return rxTail_ == rxHead_ ? 1027 : 0;
      // Known from the last receive (see quiet_), while no look has reported the socket since.
      if (quiet_ && ZQTaskDescriptorArmed(socket_, POLLIN)) {
        ++quietChecks_;
        return 0;
      }
      quiet_ = false;
      if (int err = NetPollNow(socket_, POLLIN, &revents)) return TranslateWinSockError(err, 1);
      if ((revents & POLLERR) != 0) {
        const int err = NetPendingError(socket_);
        if (err == kWSAEWOULDBLOCK || err == 0) return 0;
        if (Failures()) ZQprintf("QVP/TCP: Error on Status(tsError) call. Winsock error %lu.\n", uint32_t(err));
        return 1027;
      }
      if ((revents & (POLLIN | POLLHUP)) != 0) {
        rxDry_ = false;  // reported readable
        uint8_t peek[32];
        size_t got = 0;
        const int err = NetRecv(socket_, peek, sizeof peek, true, &got);
        if (err == 0 && got == 0) {
          closed_ = 1;
          return rxTail_ == rxHead_ ? 1027 : 0;
        }
        if (err != 0 && !WouldBlock(err)) return TranslateWinSockError(err, 1);
      }
      return 0;
    }
    case kTCPClose: {
      rxHead_ = rxTail_ = 0;  // nobody reads any more
      if (closed_ != 0) return 0;
      if (int err = NetPollNow(socket_, POLLIN, &revents)) return TranslateWinSockError(err, 1);
      if ((revents & POLLERR) != 0) {
        const int err = NetPendingError(socket_);
        if (WouldBlock(err)) return 1017;
        if (Failures()) ZQprintf("QVP/TCP: Error on Status(tsClose) call. Winsock error %lu.\n", uint32_t(err));
        return 0;
      }
      if ((revents & (POLLIN | POLLHUP)) == 0) {
        Arm(POLLIN);
        return 1;
      }
      uint8_t discard[kDiscardBytes];
      size_t got = 0;
      const int err = NetRecv(socket_, discard, sizeof discard, false, &got);
      if (err == 0 && got > 0) return 1;
      if (err == 0) {
        if (Failures()) ZQprintf("QVP/TCP: Graceful close in tsClose.\n");
        closed_ = 1;
        return 0;
      }
      if (WouldBlock(err)) {
        Arm(POLLIN);
        return 1;
      }
      if (Failures() && err != kWSAESHUTDOWN) {
        ZQprintf("QVP/TCP: Error on Status(tsClose) recv call. Winsock error %lu.\n", uint32_t(err));
      }
      return 0;
    }
    default:
      return 1017;
  }
}

int CSerWTCP::SerControl(tDLControlCode code) {
  if (socket_ < 0) return 0;
  switch (code) {
    case kSerKeepAlive: return NetSetOption(socket_, tNetOption::kKeepAlive, 1);
    case kSerNoDelay: return NetSetOption(socket_, tNetOption::kNoDelay, 1);
    case kSerLinger: return NetSetOption(socket_, tNetOption::kLinger, 30);
    case kSerShutdownSend: return NetShutdown(socket_, 1);
    default: return 0;
  }
}

void CSerWTCP::Close(int halfClose) {
  if (socket_ < 0) return;
  // What is held was written before the close: it goes first.
  if (held_) (void)Push(1);
  if (halfClose == 0) {
    if (int err = NetSetOption(socket_, tNetOption::kLinger, 0)) {
      if (Failures()) {
        ZQprintf("QVP/TCP: Warning: Could not disable linger closing socket (error %ld).\n",
                 int32_t(err));
      }
    }
  }
  (void)NetShutdown(socket_, 2);
  if (halfClose != 0) return;
  (void)ZQTaskWakeOnDescriptor(socket_, 0, 0, 0);
  if (int err = NetClose(socket_)) {
    if (Failures()) {
      ZQprintf("QVP/TCP: closesocket(%08lX) returned error %ld.\n", uint32_t(socket_), int32_t(err));
    }
  }
  socket_ = -1;
  rxHead_ = rxTail_ = 0;
  rxDry_ = false;
  quiet_ = inputHint_ = false;
  readPending_ = 0;
  writePending_ = 0;
  writeRest_.clear();
  writeDone_ = 0;
  DoNotify();
}

int CSerWTCP::GetAddrStr(int type, char* text, size_t room) {
  if (room > 0) text[0] = '\0';
  if (socket_ < 0) {
    if (Failures()) ZQprintf("QVP: GetAddrStr on invalid socket returning 1027.\n");
    return 1027;
  }
  if (type < 0 || type > 3) return 1017;
  uint32_t address = 0;
  uint16_t port = 0;
  if (int err = NetAddressOf(socket_, type >= 2, &address, &port)) {
    return TranslateWinSockError(err, 1);
  }
  char dotted[32];
  NetAddressText(address, dotted, sizeof dotted);
  if (type == 1 || type == 3) {
    ZQsnprintf(text, int32_t(room) - 1, "%s:%hu", dotted, port);
  } else {
    ZQsnprintf(text, int32_t(room) - 1, "%s", dotted);
  }
  return 0;
}

void CSerWTCP::NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) {
  if (room == 0) return;
  text[0] = '\0';
  if (address != nullptr) return;
  char remote[32];
  if (GetAddrStr(2, remote, sizeof remote) != 0) return;
  ZQsnprintf(text, int32_t(room) - 1, "%s:%lu", remote, uint32_t(uint16_t(parms_.localPort)));
}

void CSerWTCP::AddressPString(int type, uint8_t* text, size_t room) {
  if (room == 0) return;
  char t[64];
  if (GetAddrStr(type, t, sizeof t) != 0) t[0] = '\0';
  size_t n = std::min({std::strlen(t), room - 1, size_t{255}});
  text[0] = uint8_t(n);
  std::memcpy(text + 1, t, n);
}

void CSerWTCP::RemoteIP(uint8_t* text, size_t room) { AddressPString(2, text, room); }
void CSerWTCP::LocalIP(uint8_t* text, size_t room) { AddressPString(0, text, room); }

bool CSerWTCP::WaitsForInput() const {
  // A failed send of held bytes waits for the next Idle to answer it: that is something to do.
  return socket_ >= 0 && closed_ == 0 && connected_ != 0 && !listening_ && rxTail_ == rxHead_ &&
         rxDry_ && writePending_ == 0 && writeDone_ >= writeRest_.size() && pushError_ == 0 &&
         ZQTaskDescriptorArmed(socket_, POLLIN);
}

bool CSerWTCP::InputQuiet() const {
  return socket_ >= 0 && closed_ == 0 && connected_ != 0 && !listening_ && rxTail_ == rxHead_ &&
         rxDry_ && ZQTaskDescriptorArmed(socket_, POLLIN);
}

void CSerWTCP::Arm(int16_t wanted, uint32_t taskID) {
  if (socket_ < 0) return;
  // Only what the driver waits for now: a descriptor armed for input nobody reads would end
  // every idle wait at once.
  int16_t events = wanted;
  if (readPending_ == 1 || listening_) events |= POLLIN;
  if (writePending_ == 1 || (connected_ == 0 && !listening_)) events |= POLLOUT;
  (void)ZQTaskWakeOnDescriptor(socket_, events, taskID, kQVPSocketWake);
}

void CSerWTCP::DoNotify() {
  if (EventsOn()) QVPNotifyEvent();
}
