// Telephony links (port type 16): QVP packets over a modem call that the telephony line layer
// sets up, with the serial framing. CSerTAPI is the byte-stream driver: it owns a line system
// and one line, and once the call is connected reads and writes the call's data descriptor
// without waiting. CSessTAPI replaces the modem dialogue of the byte-stream session: the line
// dials or answers, the session watches the line's state and turns a failed call into busy, no
// answer or no carrier.
//
// Settings (connection and settings texts): ORIG (nonzero: place a call, 0: wait for one; 1
// unless set), TAPIID (the line's permanent id, hexadecimal), TAPIPORT (the port's name in
// traces), LINE (a line number, kept), PHONE (the number to dial).
#pragma once

#include <cstdint>
#include <vector>

#include "transport/link/serio.h"
#include "transport/serial/sessmdm.h"
#include "transport/tapi/tapiline.h"

// Port states of the telephony driver.
enum tTapiPortState : int32_t {
  kTapiPortIdle = 0,
  kTapiPortListening = 1,
  kTapiPortDialling = 2,
  kTapiPortConnected = 3,
};

// The server error of a line-system error (0 stays 0); a nonzero override replaces it.
int TapiErrorToQVP(int32_t code, int override);
// The [DEBUG] switches TAPI, TAPIRX and TAPITX as they are once read, set by a test.
void SetTapiTraceSwitches(bool trace, bool received, bool sent);

class CSerTAPI : public CSerIO {
 public:
  struct tConfig {
    int16_t orig = 1;
    uint8_t tapiId[32] = {};     // length-prefixed
    uint8_t tapiPort[100] = {};
    uint8_t line[32] = {};
    uint8_t phone[152] = {};
  };

  CSerTAPI();
  ~CSerTAPI() override;

  int Init(const tCfgRec* cfg, uint32_t listen) override;
  int Read(uint8_t* buffer, uint32_t* length) override;
  int Write(const uint8_t* buffer, uint32_t* length) override;
  void Flush(int input, int output) override;
  int Status(uint32_t* flags, uint32_t* extra) override;
  // Delivers the line's messages, completes a waiting write and continues a waiting read.
  int Idle() override;
  int SerControl(tDLControlCode) override { return 0; }
  int BaudSet(int32_t) override { return 0; }
  int HandShake(int, int) override { return 0; }
  void Supports(uint16_t* capabilities) override { *capabilities = 0; }
  // Drops the call.
  void Close(int flag);
  // The line's state notification.
  void UpdateState(int32_t lineState, int32_t reason);
  // Line error counts since the last call (platform error after CommTranslateFatal, or 0).
  int ResetErrs(uint32_t* errors, uint32_t* status);

  tTapiPortState GetState() const { return portState_; }
  tTapiDisconnect GetDiscReason() const { return reason_; }
  const tConfig& Config() const { return config_; }
  uint32_t PermanentId() const { return permanentId_; }
  CZQTapiLine& GetLine() { return line_; }
  CZQTapiSystem& GetTAPI() { return system_; }

 private:
  // Reads what is there; the rest is wanted by later idle steps.
  int ReadSome(uint8_t* buffer, uint32_t length, const char* marker);
  int WriteSome();
  const char* PortName() const { return portName_; }

  tConfig config_;
  char portName_[100] = {};
  tTapiPortState portState_ = kTapiPortIdle;
  tTapiDisconnect reason_ = kTapiDiscUnknown;
  uint32_t permanentId_ = 0;
  uint32_t lineNumber_ = 0;
  uint16_t readWord_ = 0;
  uint16_t writeWord_ = 0;
  uint8_t* readAt_ = nullptr;
  uint32_t readWanted_ = 0;
  std::vector<uint8_t> writing_;  // the outstanding write's bytes not yet taken
  bool wasConnected_ = false;
  uint32_t counts_[5] = {};       // the line's error counters at the last look
  CZQTapiSystem system_;
  CZQTapiLine line_;
};

class CSessTAPI : public CSessMdm {
 public:
  int Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) override;
  using CSessMdm::Open;
  int Close() override;
  int Status(uint32_t* flags, tQVPStatus* record) override;
  int Idle() override;
  void Debug(const char* keywords) override { CSessMdm::Debug(keywords); }

  CSerTAPI* TapiDriver() const;

 protected:
  int NewDriver(tPortIOType portType, CSerIO** driver) override;
};

// A new telephony session (null without memory).
CSessQVPBase* QVPNewTapiSession(tPortIOType type);
