// ISDN links (port type 18): QVP packets over the B3 connection of an ISDN data call, with the
// serial framing. CSerCAPI is the byte-stream driver: it owns one ISDN line and offers its B3
// data as the driver's stream. CSessCAPI replaces the modem dialogue of the byte-stream session
// by watching the line: it waits for the line to connect, starts the link, and on closing drops
// the call and waits for the line to go down. One driver, one line and one call per link.
//
// Settings (connection and settings texts): ORIG (nonzero: place a call, 0: wait for one; 1
// unless set), CAPIPORT (the controller's manufacturer text), LINE (the digits after the first
// "#", or the whole text, less 1: the line index), PHONE (the number to dial), B1, B2, B3 (the
// B-channel protocols of placed calls).
#pragma once

#include <cstdint>

#include "transport/isdn/capiline.h"
#include "transport/link/serio.h"
#include "transport/serial/sessmdm.h"

// Port states of the ISDN driver.
enum tCapiPortState : int32_t {
  kCapiPortIdle = 0,
  kCapiPortListening = 1,
  kCapiPortDialling = 2,
  kCapiPortConnectPending = 3,
  kCapiPortConnected = 4,
  kCapiPortClosing = 5,
};

// The server error of an ISDN line error (0 stays 0); a nonzero override replaces it.
int CapiErrorToQVP(int code, int override);

class CSerCAPI : public CSerIO {
 public:
  struct tConfig {
    int16_t orig = 1;
    uint8_t capiPort[128] = {};  // length-prefixed
    uint8_t line[32] = {};
    uint8_t phone[152] = {};
    int16_t b1 = 0, b2 = 0, b3 = 0;
  };

  CSerCAPI();
  // Closes the line, then destroys it.
  ~CSerCAPI() override;

  int Init(const tCfgRec* cfg, uint32_t listen) override;
  int Read(uint8_t* buffer, uint32_t* length) override;
  int Write(const uint8_t* buffer, uint32_t* length) override;
  void Flush(int, int) override {}
  int Status(uint32_t* flags, uint32_t* extra) override;
  // Pumps the line's messages and advances a waiting read: 0, or 1061 once the far end has
  // hung up a connected call.
  int Idle() override;
  int SerControl(tDLControlCode) override { return 0; }
  void Supports(uint16_t* capabilities) override { *capabilities = 0; }
  void NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) override;
  // Stops listening and hangs up.
  void Close(int flag);
  // The port state from the line's state and flags (stored).
  tCapiPortState GetState();

  const tConfig& Config() const { return config_; }
  uint16_t LineIndex() const { return lineIndex_; }
  CZQCapiLine& Line() { return line_; }

 private:
  const char* PortName() const { return portName_; }

  tConfig config_;
  char portName_[128] = {};
  tCapiPortState portState_ = kCapiPortIdle;
  uint16_t lineIndex_ = 0;
  uint16_t readWord_ = 0;
  uint16_t writeWord_ = 0;
  bool closingSeen_ = false;
  bool wasConnected_ = false;
  bool dropSeen_ = false;
  CZQCapiLine line_;
};

class CSessCAPI : public CSessMdm {
 public:
  int Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) override;
  using CSessMdm::Open;
  int Close() override;
  int Status(uint32_t* flags, tQVPStatus* record) override;
  int Idle() override;
  void Debug(const char* keywords) override { CSessMdm::Debug(keywords); }

  CSerCAPI* CapiDriver() const;

 protected:
  int NewDriver(tPortIOType portType, CSerIO** driver) override;
};

// A new ISDN session (null without memory).
CSessQVPBase* QVPNewCapiSession(tPortIOType type);
