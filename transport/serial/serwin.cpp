/*
 * Runs a serial terminal device as a byte transport that does not block. Init opens, locks and
 * sets up the device; Read and Write then try a transfer at once and leave the rest to later Idle
 * calls. readWord_ and writeWord_ carry the outcome: 1 while pending, 0 when done, else an error
 * code. Callers see them through readStatus and writeStatus. Arm follows a try that did not fail,
 * so the task is woken only for what is still pending. Flush gives up pending transfers, so
 * changing the speed, the handshake or DTR also drops unsent output.
 */
#include "transport/serial/serwin.h"

// termios2 (any speed through BOTHER) comes from the kernel's header; glibc's <termios.h> would
// clash with it, so every terminal call here is its ioctl.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqkeyword.h"
#include "task/zqtask.h"
#include "transport/link/qvpevents.h"

namespace {

// Each kind must fit the width of its field in tSerWinParms. PORT takes 127 characters plus the
// length byte, which fills port exactly.
const tKeyWordList kSerKeywords[] = {
    {"PORT", kKWPString, offsetof(tSerWinParms, port), 127, 0},
    {"CONFIG", kKWLong, offsetof(tSerWinParms, config), 0, 0},
    {"HWHS", kKWShort, offsetof(tSerWinParms, hwhs), 0, 0},
    {"XONXOFF", kKWShort, offsetof(tSerWinParms, xonxoff), 0, 0},
    {"BUFSIZE", kKWShort, offsetof(tSerWinParms, bufSize), 0, 0},
    {"", 0, 0, 0, 0},
};

// The Serial switch of the DEBUG section, read once.
bool TraceOn() {
  static const bool on = ZQGetPrivateProfileInt("DEBUG", "Serial", 0) != 0;
  return on;
}

bool EventsOn() {
  static const bool on = ZQGetPrivateProfileInt("DEBUG", "QVPEvents", 0) != 0;
  return on;
}

int DeviceModemStatus(int fd, int* bits) {
  if (ioctl(fd, TIOCMGET, bits) == 0) return 0;
  if (errno == ENOTTY || errno == EINVAL) {
    *bits = TIOCM_CD | TIOCM_DSR | TIOCM_CTS;
    return 0;
  }
  return -1;
}

tModemStatusSource gModemStatus = &DeviceModemStatus;

// The order is by index, not by speed: 7 is 14400 and 8 is 57600. BaudtoStr in the modem session
// uses the same order.
constexpr int32_t kIndexSpeeds[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 14400, 57600};

}  // namespace

std::string QVPSerialDevicePath(const char* port) {
  if (port == nullptr || port[0] == '\0') return "";
  if (port[0] == '/') return port;
  if (std::strchr(port, '/') != nullptr) return "";
  // "com5" gives /dev/ttyS4. "COM0", "COM33" and "COM3x" fail the inner test and go on as plain
  // names, so "COM33" becomes /dev/COM33.
  if (std::toupper(static_cast<unsigned char>(port[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(port[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(port[2])) == 'M' && port[3] != '\0') {
    char* end = nullptr;
    const long n = std::strtol(port + 3, &end, 10);
    // The digit test is needed because strtol also takes blanks and a sign: without it "COM+3"
    // would count as port 3.
    if (*end == '\0' && std::isdigit(static_cast<unsigned char>(port[3])) && n >= 1 && n <= 32) {
      return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  if (std::strcmp(port, ".") == 0 || std::strcmp(port, "..") == 0) return "";
  return std::string("/dev/") + port;
}

int32_t QVPSerialSpeed(int32_t speed) {
  if (speed >= 0 && speed <= 8) return kIndexSpeeds[speed];
  // Tested from the top down, so the first match wins: 120000 gives 115200, 100000 gives 57600 and
  // 12000 gives 9600.
  if (speed >= 256000) return 256000;
  if (speed >= 128000) return 128000;
  if (speed >= 110000) return 115200;
  if (speed >= 56000) return 57600;
  if (speed >= 38400) return 38400;
  if (speed >= 19200) return 19200;
  if (speed >= 14400) return 14400;
  if (speed >= 9600) return 9600;
  return speed;
}

void QVPSetModemStatusSource(tModemStatusSource source) {
  gModemStatus = source != nullptr ? source : &DeviceModemStatus;
}

CSerIO* QVPNewSerWin(int32_t) { return new (std::nothrow) CSerWin(); }

CSerWin::CSerWin() {
  // The status pointers aim into this object, so whoever copies them must drop them before the
  // driver is deleted, as the session's destructor does.
  readStatus = &readWord_;
  writeStatus = &writeWord_;
}

CSerWin::~CSerWin() {
  if (fd_ < 0) return;
  Flush(1, 1);
  (void)HandShake(0, 0);
  (void)ZQTaskWakeOnDescriptor(fd_, 0, 0, 0);
  close(fd_);  // also drops the flock
}

int CSerWin::Init(const tCfgRec* cfg, uint32_t) {
  if (cfg != nullptr && cfg->connection != nullptr) {
    KWStrToStruct(cfg->connection, kSerKeywords, &parms_, 0, nullptr);
  }
  // The settings text is read second, so a keyword given in both texts takes its value from here.
  if (cfg != nullptr && cfg->settings != nullptr) {
    KWStrToStruct(cfg->settings, kSerKeywords, &parms_, 0, nullptr);
  }
  // name_ starts zeroed and at most 127 of its 128 bytes are written, so it stays NUL-terminated.
  std::memcpy(name_, parms_.port + 1, parms_.port[0] < 127 ? parms_.port[0] : 127);
  device_ = QVPSerialDevicePath(name_);
  int err = 1058;
  if (!device_.empty()) {
    // O_NONBLOCK also keeps open from waiting for a carrier, and O_NOCTTY keeps the device from
    // becoming the process's controlling terminal.
    fd_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Held exclusively: no other open of the terminal (root passes TIOCEXCL, not the lock).
    if (fd_ >= 0 && ioctl(fd_, TIOCEXCL) == 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      err = 0;
    } else {
      // Taken before close can change errno. A lock held elsewhere shows as EWOULDBLOCK and so
      // gives 1057.
      const int e = errno;
      err = e == EACCES || e == EPERM || e == EBUSY || e == EWOULDBLOCK ? 1057
            : e == ENOMEM                                               ? 1002
                                                                        : 1058;
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
    }
  }
  if (err != 0) {
    if (TraceOn()) ZQprintf("QVP/Serial: [%s] Initialization error %d\n", Name(), err);
    return err;
  }
  // From here on an error leaves fd_ open, and the destructor closes it. A CONFIG left at 0 is
  // speed index 0, 300 bits per second.
  if (int e = BaudSet(parms_.config)) return e;
  Flush(1, 1);
  (void)HandShake(0, 0);
  Flush(1, 1);
  (void)HandShake(parms_.hwhs, parms_.xonxoff);
  if (parms_.hwhs == 2 || parms_.hwhs == 3) {
    ZQprintf("QVP/Serial: [%s] No DSR flow control here: DTR stays on.\n", Name());
  }
  return 0;
}

int CSerWin::BaudSet(int32_t speed) {
  const int32_t bits = QVPSerialSpeed(speed);
  if (bits <= 0 || fd_ < 0) return 1072;
  termios2 t{};
  if (ioctl(fd_, TCGETS2, &t) != 0) return 1072;
  t.c_cflag &= ~tcflag_t(CBAUD | CSIZE | PARENB | CSTOPB);
  // BOTHER makes the kernel take the plain number in c_ospeed, so 128000 needs no constant of its
  // own. CLOCAL makes the terminal ignore the carrier, so its loss is found only by
  // CheckConnection.
  t.c_cflag |= BOTHER | CS8 | CREAD | CLOCAL;
  t.c_ispeed = t.c_ospeed = speed_t(bits);
  t.c_cflag &= ~tcflag_t(CBAUD << IBSHIFT);
  t.c_cflag |= tcflag_t(BOTHER << IBSHIFT);
  // IXON, IXOFF and CRTSCTS are left as they are: HandShake owns them, so a speed change after a
  // CONNECT keeps the flow control.
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK | IXANY);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // With VMIN and VTIME both 0 a read takes what is there without waiting and may return 0 bytes,
  // a case TryRead must expect.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  Flush(1, 1);
  if (ioctl(fd_, TCSETS2, &t) != 0) return 1072;
  speed_ = bits;
  return 0;
}

int CSerWin::HandShake(int type, int xonxoff) {
  if (fd_ < 0) return 1072;
  Flush(0, 1);
  termios2 t{};
  if (ioctl(fd_, TCGETS2, &t) != 0) return 1072;
  // Kept for Supports, from which the session learns whether to add the modem's handshake string
  // to its options command.
  handshake_ = type;
  t.c_iflag &= ~tcflag_t(IXON | IXOFF);
  if (xonxoff != 0) t.c_iflag |= IXON | IXOFF;
  t.c_cflag &= ~tcflag_t(CRTSCTS);
  if (type == 1 || type == 3) t.c_cflag |= CRTSCTS;
  if (ioctl(fd_, TCSETS2, &t) != 0) return 1072;
  (void)SetDTR(true);
  return 0;
}

bool CSerWin::SetDTR(bool on) {
  int bit = TIOCM_DTR;
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return true;
  // A device without modem lines (a pseudo-terminal) has no DTR to change.
  return errno == ENOTTY || errno == EINVAL;
}

int CSerWin::SerControl(tDLControlCode code) {
  switch (code) {
    case kSerRaiseDTR:
    case kSerDropDTR:
      if (fd_ < 0) return 1072;
      Flush(0, 1);
      return SetDTR(code == kSerRaiseDTR) ? 0 : 1072;
    case kSerWatchCarrier:
      watchCarrier_ = true;
      return 0;
    case kSerStopCarrier:
      watchCarrier_ = false;
      return 0;
    default:
      return 0;
  }
}

// A pending transfer is forgotten without a notice: its word goes back to 0, which looks like
// success, so the caller has to remember that it flushed. After an input flush the old read buffer
// is no longer written to.
void CSerWin::Flush(int input, int output) {
  if (fd_ >= 0 && (input != 0 || output != 0)) {
    (void)ioctl(fd_, TCFLSH, input != 0 && output != 0 ? TCIOFLUSH : input != 0 ? TCIFLUSH
                                                                                : TCOFLUSH);
  }
  if (input != 0) {
    readWord_ = 0;
    readRest_ = 0;
  }
  if (output != 0) {
    writeWord_ = 0;
    writeRest_.clear();
    writeDone_ = 0;
  }
  (void)ResetErrs();
}

// A finished read notifies even when it was served at once; a write does so only when it had to
// wait.
void CSerWin::DoNotify() {
  if (EventsOn()) QVPNotifyEvent();
}

uint16_t CSerWin::FailedTransfer() {
  if (watchCarrier_ && CheckConnection() != 0) return 1061;
  return 1027;
}

// True means no failure, not that the read is done: readWord_ stays 1 while bytes are missing.
// With 4 bytes there for a read of 10, it stores 4, leaves readRest_ at 6 and goes on in a later
// Idle.
bool CSerWin::TryRead() {
  while (readRest_ > 0) {
    const ssize_t n = read(fd_, readTo_, readRest_);
    if (n > 0) {
      readTo_ += n;
      readRest_ -= uint32_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // The end of the line's input (a hung-up terminal): a watched carrier that has gone ends
    // the read; otherwise the read waits on.
    if (watchCarrier_ && CheckConnection() != 0) {
      readWord_ = 1061;
      return false;
    }
    return true;
  }
  readWord_ = 0;
  DoNotify();
  return true;
}

bool CSerWin::TryWrite() {
  while (writeDone_ < writeRest_.size()) {
    const ssize_t n = write(fd_, writeRest_.data() + writeDone_, writeRest_.size() - writeDone_);
    if (n > 0) {
      writeDone_ += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    writeWord_ = FailedTransfer();
    writeRest_.clear();
    writeDone_ = 0;
    return false;
  }
  writeRest_.clear();
  writeDone_ = 0;
  // Write keeps writeWord_ at 0 during its first try, so a value of 1 here means the caller was
  // told to wait.
  if (writeWord_ == 1) DoNotify();
  writeWord_ = 0;
  return true;
}

// The buffer must stay valid until the read completes, fails or is flushed, because later Idle
// calls store into it. A length of 0 returns at once and starts nothing.
int CSerWin::Read(uint8_t* buffer, uint32_t* length) {
  if (readWord_ == 1) {
    ZQprintf("QVP/Serial%s: [%s] Too many async reads issued!\n",
             buffer == readTo_ ? "(via Idle)" : "", Name());
    return 1017;
  }
  if (fd_ < 0) return 1027;
  if (*length == 0) return 0;
  readTo_ = buffer;
  readRest_ = *length;
  readWord_ = 1;
  if (!TryRead()) {
    // An immediate failure is told by the return value alone; the word is cleared so that it is
    // not reported a second time.
    const int err = readWord_;
    readWord_ = 0;
    return err;
  }
  Arm();
  return 0;
}

int CSerWin::Write(const uint8_t* buffer, uint32_t* length) {
  if (writeWord_ == 1) {
    ZQprintf("QVP/Serial: [%s] Too many async writes issued!\n", Name());
    return 1017;
  }
  if (fd_ < 0) return 1027;
  if (*length == 0) return 0;
  // The bytes are copied, so the caller may reuse its buffer as soon as Write returns.
  writeRest_.assign(buffer, buffer + *length);
  writeDone_ = 0;
  writeWord_ = 0;
  if (!TryWrite()) {
    const int err = writeWord_;
    writeWord_ = 0;
    return err;
  }
  if (!writeRest_.empty()) writeWord_ = 1;
  Arm();
  return 0;
}

// After a failure here the word keeps the error code. Since it is no longer 1, the next Idle does
// not try that transfer again.
int CSerWin::Idle() {
  if (fd_ < 0) return 1027;
  // A write whose completion fails ends the link (the data link learns it from this step).
  if (writeWord_ == 1 && !TryWrite()) return writeWord_;
  if (readWord_ == 1 && !TryRead()) return readWord_;
  Arm();
  return 0;
}

// With nothing pending the device is disarmed. Leaving POLLOUT set would wake the task again and
// again, since an idle line is nearly always writable.
void CSerWin::Arm() {
  int16_t events = 0;
  if (readWord_ == 1) events |= POLLIN;
  if (writeWord_ == 1) events |= POLLOUT;
  (void)ZQTaskWakeOnDescriptor(fd_, events, 0, events != 0 ? kQVPSocketWake : 0);
}

// True only if waiting can achieve something: a read is pending, no write needs steps, the kernel
// holds no unread bytes and the wake-up is armed.
bool CSerWin::WaitsForInput() const {
  if (fd_ < 0 || readWord_ != 1 || writeWord_ == 1) return false;
  int waiting = 0;
  return ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0 &&
         ZQTaskDescriptorArmed(fd_, POLLIN);
}

// On entry the flags say what is asked, on return what holds. Both byte counts share extra, so
// when output and input are asked together the input count is the one left.
int CSerWin::Status(uint32_t* flags, uint32_t* extra) {
  *extra = 0;
  if ((*flags & kSerCarrier) != 0) {
    if (!watchCarrier_ || CheckConnection() == 0) {
      *flags |= kSerCarrier;
    } else {
      *flags &= ~kSerCarrier;
    }
  }
  if ((*flags & kSerOutput) != 0) {
    if (writeWord_ != 1) {
      *flags &= ~kSerOutput;
    } else {
      *extra = uint32_t(writeRest_.size() - writeDone_);
    }
  }
  if ((*flags & kSerInput) != 0) {
    if (int err = ResetErrs()) return err;
    int waiting = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &waiting) != 0) waiting = 0;
    *extra = uint32_t(waiting);
    if (waiting == 0) *flags &= ~kSerInput;
  }
  return 0;
}

int CSerWin::CheckConnection() {
  if (!watchCarrier_ || fd_ < 0) return 0;
  int bits = 0;
  // A status that cannot be read counts as a lost carrier, and only the trace text tells the two
  // cases apart.
  const bool known = gModemStatus(fd_, &bits) == 0;
  if (known && (bits & TIOCM_CD) != 0) return 0;
  if (TraceOn()) {
    ZQprintf(known ? "QVP/Serial: [%s] Loss of carrier detected.\n"
                   : "QVP/Serial: [%s] Loss of carrier assumed.\n",
             Name());
  }
  (void)ResetErrs();
  return 1061;
}

int CSerWin::ResetErrs() {
  if (fd_ < 0) return 0;
  serial_icounter_struct c{};
  // Devices without counters (pseudo-terminals) have no line errors to tell.
  if (ioctl(fd_, TIOCGICOUNT, &c) != 0) return 0;
  const int now[5] = {c.brk, c.frame, c.overrun, c.buf_overrun, c.parity};
  // The first look only stores the counts as a base, so errors from before the open are not
  // reported.
  if (countsRead_ && TraceOn()) {
    static const char* const kNames[5] = {" BREAK", " FRAME", " OVERRUN", " RXFULL",
                                          " RXPARITY"};
    bool any = false;
    for (int i = 0; i < 5; ++i) any = any || now[i] != counts_[i];
    if (any) {
      ZQprintf("QVP/Serial: [%s] Detected error(s):", Name());
      for (int i = 0; i < 5; ++i) {
        if (now[i] != counts_[i]) ZQprintf("%s", kNames[i]);
      }
      ZQprintf("\n");
    }
  }
  std::memcpy(counts_, now, sizeof counts_);
  countsRead_ = true;
  return 0;
}
