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

#include "transport/droot.h"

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

class CSerIO : public CDRoot {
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
  // Starts reading exactly *length bytes into buffer, which must stay valid until the read
  // status is no longer 1: 0 or an error.
  virtual int Read(uint8_t* /*buffer*/, uint32_t* /*length*/) { return 1017; }
  // Starts writing the whole buffer: 0 or an error.
  virtual int Write(const uint8_t* /*buffer*/, uint32_t* /*length*/) { return 1017; }
  // The same, handing back the status word of this write (1 while it is pending).
  virtual int WriteMulti(const uint8_t* /*buffer*/, uint32_t* /*length*/,
                         uint16_t** /*status_r*/) {
    return 1017;
  }
  // Abandons the pending read (input) and/or write (output).
  virtual void Flush(int /*input*/, int /*output*/) {}
  // Answers the requested bits of *flags (kSer*), with *extra for kSerInput / kSerOutput.
  virtual int Status(uint32_t* /*flags*/, uint32_t* /*extra*/) { return 1017; }
  // Advances pending transfers: 0 or an error.
  virtual int Idle() { return 0; }
  virtual int SerControl(tDLControlCode /*code*/) { return 0; }
  // Sets the line speed (a speed index).
  virtual int BaudSet(int32_t /*speed*/) { return 0; }
  virtual int HandShake(int /*in*/, int /*out*/) { return 0; }
  // Capability word (handshake lines).
  virtual void Supports(uint16_t* capabilities_r) { *capabilities_r = 0; }
  // The text of an address (null: the connection's peer).
  virtual void NetAddrToStr(const tQVNetAddr* /*address*/, char* text, size_t room) {
    if (room > 0) text[0] = '\0';
  }
  // An address text of a kind (tAddrStrType), cut to room - 1 characters.
  virtual int GetAddrStr(int /*type*/, char* text, size_t room) {
    if (room > 0) text[0] = '\0';
    return 1017;
  }

  uint16_t* writeStatus = nullptr;  // the driver's write-pending word
  uint16_t* readStatus = nullptr;   // the driver's read-pending word
};
