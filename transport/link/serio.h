// The byte-stream driver contract: what the stream framing and the stream sessions ask of every
// concrete driver (TCP socket, COM port, memory pipe, TAPI and ISDN lines).
//
// A driver moves raw bytes without blocking. Read of n bytes completes when all n are in the
// caller's buffer, at once or in later Idle steps; Write and WriteMulti take the whole buffer
// and finish it later when the medium cannot take it at once. Two status words tell the
// watcher where the running transfers stand: 1 while pending, 0 when done, else an error code.
// The data link copies both pointers when a session attaches the driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/link/dlserial.h"
#include "transport/link/droot.h"

// The event bit a driver's descriptor wakes its task with when it turns ready (a socket, a
// serial device, a pipe's wake-up; the session's wake bit).
constexpr uint32_t kQVPSocketWake = 0x10000;

// Control codes of SerControl.
using tDLControlCode = int;
constexpr tDLControlCode kSerRaiseDTR = 0;
constexpr tDLControlCode kSerDropDTR = 1;
constexpr tDLControlCode kSerWatchCarrier = 2;
constexpr tDLControlCode kSerStopCarrier = 3;
constexpr tDLControlCode kSerKeepAlive = 128;
constexpr tDLControlCode kSerNoDelay = 129;
constexpr tDLControlCode kSerLinger = 130;
constexpr tDLControlCode kSerShutdownSend = 131;

// Status flag bits (requested by the caller, answered by the driver).
constexpr uint32_t kSerCarrier = 4;
constexpr uint32_t kSerFailed = 8;
constexpr uint32_t kSerInput = 0x10;
constexpr uint32_t kSerOutput = 0x40;

// The framing links' driver interface (CDLDriver: Read, Write, WriteMulti, Flush, Status, Idle,
// NetAddrToStr, GetAddrStr and the two status words) is the part of the contract they use; the
// sessions use the rest.
class CSerIO : public CDLDriver {
 public:
  // REQUIRES: a concrete driver points both words at its own pending words in its constructor.
  CSerIO() = default;

  // Opens the medium from the configuration (listen: wait for callers): 0 or an error.
  virtual int Init(const tCfgRec* /*cfg*/, uint32_t /*listen*/) { return 0; }
  // A listening driver: one accepted connection's driver into *driver_r (null when none
  // waits), owned by the caller: 0 or an error.
  virtual int GetNewConnection(CSerIO** driver_r) {
    *driver_r = nullptr;
    return 0;
  }
  virtual int SerControl(tDLControlCode /*code*/) { return 0; }
  // Sets the line speed (a speed index).
  virtual int BaudSet(int32_t /*speed*/) { return 0; }
  virtual int HandShake(int /*in*/, int /*out*/) { return 0; }
  // Capability word (handshake lines).
  virtual void Supports(uint16_t* capabilities_r) { *capabilities_r = 0; }
};
