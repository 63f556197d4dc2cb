// The COM-port driver (port type 4): a serial device of this machine through termios, opened
// without blocking and held exclusively, raw 8N1 at the configured speed with the chosen
// handshakes. At most one read and one write run at a time; a read completes when the whole
// length has come and a write when every byte has gone, both in later idle steps when the device
// cannot serve them at once. While a read waits, the device is armed in the task kernel's idle
// wait, so a waiting task is woken by the first byte.
//
// Linux has no output flow control on DSR: handshake types 2 and 3 hold DTR on (and say so once
// at open). Pseudo-terminals have no modem lines: where the device answers no modem status, DTR
// changes do nothing and the carrier counts as present (tests install their own source).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/link/serio.h"

// Settings (PORT, CONFIG, HWHS, XONXOFF, BUFSIZE) from the connection and settings texts.
struct tSerWinParms {
  uint8_t port[128] = {};  // PORT, length-prefixed, at most 127 characters (a device path)
  int32_t config = 0;     // CONFIG: a speed index 0-8, else bits per second
  int16_t hwhs = 0;       // HWHS: 0 none, 1 CTS, 2 DTR/DSR, 3 both
  int16_t xonxoff = 0;    // XONXOFF
  int16_t bufSize = 9576; // BUFSIZE (the kernel sizes its own queues)
};

// The device of a port name: "COMn" (any case, n 1-32) is /dev/ttyS(n-1); a name starting with
// "/" is used as it is; another name without a slash is looked for in /dev. "" for a name that
// names none of these (such as one with a slash inside).
std::string QVPSerialDevicePath(const char* port);

// The bits per second of a speed setting: indexes 0-8, else the value rounded down to the
// nearest of 256000, 128000, 115200 (from 110000), 57600 (from 56000), 38400, 19200, 14400 and
// 9600; below 9600 as it is. 0 or less for none.
int32_t QVPSerialSpeed(int32_t speed);

// The modem status of a device (TIOCM_* bits): 0, or -1 when it cannot be read. The default
// asks the device (a device without modem lines answers TIOCM_CD | TIOCM_DSR | TIOCM_CTS);
// tests install their own (null restores the default).
using tModemStatusSource = int (*)(int fd, int* bits);
void QVPSetModemStatusSource(tModemStatusSource source);

class CSerWin : public CSerIO {
 public:
  CSerWin();
  // Purges both ways, switches the handshakes off and closes the device.
  ~CSerWin() override;

  // 0; 1057 (in use or denied), 1058 (no such device), 1002, or 1072 (the speed).
  int Init(const tCfgRec* cfg, uint32_t listen) override;
  int Read(uint8_t* buffer, uint32_t* length) override;
  int Write(const uint8_t* buffer, uint32_t* length) override;
  void Flush(int input, int output) override;
  int Status(uint32_t* flags, uint32_t* extra) override;
  int Idle() override;
  int SerControl(tDLControlCode code) override;
  int BaudSet(int32_t speed) override;
  int HandShake(int type, int xonxoff) override;
  void Supports(uint16_t* capabilities) override { *capabilities = uint16_t(handshake_); }
  bool WaitsForInput() const override;

  // The bits per second last set, the device and its descriptor (tests).
  int32_t Speed() const { return speed_; }
  const std::string& Device() const { return device_; }
  int Descriptor() const { return fd_; }

 private:
  // Reads what the device has into the pending read: false on a failed read (readWord_ set).
  bool TryRead();
  // Writes what the device takes of the pending write: false on a failed write (writeWord_ set).
  bool TryWrite();
  // The error of a failed transfer: 1061 with the carrier watched and gone, else 1027.
  uint16_t FailedTransfer();
  // 0, or 1061 when the carrier is watched and gone (traced).
  int CheckConnection();
  // Reports the line errors counted since the last look.
  int ResetErrs();
  // Arms the device in the idle wait for what the pending transfers wait for.
  void Arm();
  void DoNotify();
  bool SetDTR(bool on);
  const char* Name() const { return name_; }

  tSerWinParms parms_;
  char name_[128] = {};
  std::string device_;
  int fd_ = -1;
  int32_t speed_ = 0;
  int handshake_ = 0;
  bool watchCarrier_ = false;
  uint16_t readWord_ = 0;
  uint16_t writeWord_ = 0;
  uint8_t* readTo_ = nullptr;
  uint32_t readRest_ = 0;
  std::vector<uint8_t> writeRest_;
  size_t writeDone_ = 0;
  // The line error counts at the last look (break, frame, overrun, buffer overrun, parity).
  int counts_[5] = {};
  bool countsRead_ = false;
};

// A new COM-port driver (the maker of port type 4; null without memory).
CSerIO* QVPNewSerWin(int32_t portType);
