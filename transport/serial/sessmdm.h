// The session of every transport that moves packets over a byte stream: it makes the
// byte-stream driver for the port type, attaches it to the data link, drives a Hayes-style modem
// through reset, initialisation, options, dialling or answering and hang-up, runs an optional
// dial script, and starts the connect exchange. A direct line runs the same session with the
// modem switched off; the TCP, pipe, TAPI and ISDN sessions derive from it.
//
// Everything runs in the idle steps of the task that owns the link; nothing blocks. Time-outs and
// delays count the links' ticks (QVPTicks, 1/60 s).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transport/link/serio.h"
#include "transport/link/sessqvp.h"
#include "transport/serial/dialscript.h"

// Session states of the stream sessions (the state word of tQVPStatus).
enum : int16_t {
  kMdmClosed = 0,
  kMdmAttention = 4,
  kMdmReset = 5,
  kMdmInit = 6,
  kMdmDial = 7,
  kMdmWaitConnect = 8,
  kMdmRing = 9,
  kMdmBusy = 10,
  kMdmNoDialTone = 11,
  kMdmNoAnswer = 12,
  kMdmNoCarrier = 13,
  kMdmScript = 14,
  kMdmHangUp = 15,
  kMdmClosing = 16,        // TCP, pipes
  kMdmConnecting = 17,     // TCP
  kMdmOpen = 18,
  kMdmListening = 22,      // TCP
  kMdmHangUpDone = 23,
  kMdmConnReq = 25,
  kMdmConnReply = 26,
  kMdmOptions = 27,
  kMdmScriptNext = 28,
};

// Speed indexes: 0 300, 1 1200, 2 2400, 3 4800, 4 9600, 5 19200, 6 38400, 7 14400, 8 57600.
// The text of a speed index ("300" ... "57600"; "" outside 0-8).
const char* BaudtoStr(int speed);
// The result code of a modem response line (numeric lines are their number; text lines by the
// result table; 99 ignored).
int InterpretModemResult(const char* line);

// Makes the driver of a port type (null: out of memory). The session knows the TCP driver (8,
// 9); the other drivers install their makers. A port type without one fails Open with 1072.
using tSerDriverMaker = CSerIO* (*)(int32_t portType);
void QVPSetSerDriverMaker(int32_t portType, tSerDriverMaker maker);

class CSessMdm;
// One step of the dial-script interpreter in state 14: runs the next line of the session's
// script (through the session's script operations below) and sets *ended when the script has
// no more lines. 0 or an error code. The interpreter's QVPRunScriptLine unless another is
// installed; with none (null), a configured script ends at once.
using tQVScriptStep = int (*)(CSessMdm& session, bool* ended);
void QVPSetScriptStep(tQVScriptStep step);

class CSessMdm : public CSessQVP {
 public:
  // Largest characters of the line buffer, a modem string, the number to dial, a WAITFOR
  // pattern.
  static constexpr size_t kLineMax = 151;
  static constexpr size_t kModemStringMax = 61;
  static constexpr size_t kPhoneMax = 131;
  static constexpr size_t kPatternMax = 20;
  static constexpr int kPatterns = 5;

  // Dial settings (CONNDELAY and the others, numbers of 16 bits).
  struct tDialSettings {
    uint8_t phone[kPhoneMax + 1] = {};  // PHONE, length-prefixed
    int16_t orig = 1;
    int16_t dtrHangup = 0;
    int16_t autoSpeed = 1;
    int16_t cdSpeed = 0;
    int16_t cd = 0;
    int16_t modem = 1;
    int16_t connDelay = 0;
    int16_t speaker = 1;  // SPKR: the speaker joins the options unless switched off
    int16_t tone = 1;
    int16_t guardTicks = 66;    // MGTO
    int16_t shortTicks = 120;   // MSTO
    int16_t longTicks = 3600;   // MLTO
  };
  // The 13 modem strings (length-prefixed) and the other keywords of the modem text.
  enum { kAtt, kReset, kInit, kDialCmd, kTone, kPulse, kHup, kAns, kOpt, kHwhs, kDtr, kSpkr, kCd,
         kModemStrings };
  struct tModemText {
    uint8_t strings[kModemStrings][kModemStringMax + 1] = {};
    int16_t guardTicks = -1, longTicks = -1, shortTicks = -1;  // MGTO, MLTO, MSTO here
    int16_t delay = 0;                                         // MDELAY
    uint8_t stdSer[2] = {1, '1'};                              // STDSER
  };

  CSessMdm() = default;
  // Detaches and destroys the driver.
  ~CSessMdm() override;

  int Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) override;
  // The short form: takes over an open driver (*driver becomes null) for an accepted connection
  // and goes straight to state 18.
  virtual int Open(CSerIO** driver, const tCfgRec* cfg);
  int Close() override;
  int Status(uint32_t* flags, tQVPStatus* record) override;
  int Idle() override;
  // SLDBG, then MDMDBG.
  void Debug(const char* keywords) override;

  // ---- For the dial-script interpreter ----
  // The script text (the session's copy; null without one).
  const char* ScriptText() const { return script_.get(); }
  // The interpreter's control block of the script (set up by Open with the four commands).
  tQVScriptCB& ScriptCB() { return scriptCB_; }
  // Writes text (cut to the line buffer's 151 characters) after discarding pending input.
  void ScriptSend(const char* text, size_t length);
  // Waits for the first of up to 5 patterns (each cut to 20 characters), for ticks; ignoreCase
  // compares upper-cased. A time-out fails the idle step with 1083.
  void ScriptWaitFor(const char* const* patterns, int count, uint32_t ticks, bool ignoreCase);
  // Pauses for ticks.
  void ModemDelay(uint32_t ticks);
  // The status text shown while the script runs (cut to 151 characters).
  void SetStatusText(const char* text, size_t length);
  int16_t DebugWord() const { return mdmDbg_; }

  // ---- Views for status displays and tests ----
  int16_t State() const { return state_; }
  int Phase() const { return phase_; }
  CSerIO* Driver() const { return driver_; }
  const tDialSettings& Dial() const { return dial_; }
  const tModemText& ModemText() const { return modem_; }
  int CarrierSpeed() const { return carrierSpeed_; }
  int ConnectSpeed() const { return connectSpeed_; }
  // The line buffer as C text.
  void LineText(char* text, size_t room) const;

 protected:
  // The line driver of a port type without a maker (QVPSetSerDriverMaker) into *driver: 0, or
  // 1072 when the session has none for it (the byte-stream session has none; the TCP session
  // makes its own for 8 and 9).
  virtual int NewDriver(tPortIOType portType, CSerIO** driver);
  // Attaches the driver to the data link (the link watches its status words; a framing link
  // also runs the driver's idle step).
  void AttachDriver();
  // Parses the dial settings of the configuration's connection and settings texts.
  void ParseDial(const tCfgRec* cfg);
  void SetModem(int16_t modem) { dial_.modem = modem; }
  // Status of the sessions that wait for their medium before the connect exchange (TCP, local
  // pipes): the byte-stream session's bits and record, then state 16 sets bit 1 and reports
  // state word 0, 22 sets 0x20 (ready for a call) and clears bit 1 with state word 2, 17 clears
  // bit 1 with state word 2, 25 and 26 report 3; the modem word of the record is 0.
  int StreamStatus(uint32_t* flags, tQVPStatus* record);
  void SetTimer(uint32_t ticks);
  void SetTimerNever();
  bool TimerExpired() const;

  CSerIO* driver_ = nullptr;  // owned
  int16_t state_ = kMdmClosed;
  int phase_ = 0;
  int32_t portType_ = 0;

 private:
  int IdleDecide();
  int IdleReadPoll();
  int ProcessResult();
  int OnConnect(int speed);
  void ReadWaitState();
  void SetLine(const uint8_t* pstring);
  void SetLineText(const char* text, size_t length);
  bool PortReadLn(uint8_t c);
  bool WaitForChar(uint8_t c);
  void Trace(const char* label, const uint8_t* pstring) const;

  tDialSettings dial_;
  tModemText modem_;
  std::unique_ptr<char[]> script_;
  tQVScriptCB scriptCB_{};
  uint8_t line_[kLineMax + 1] = {};
  uint8_t rxChar_ = 0;
  uint32_t timerStart_ = 0;
  uint32_t timerTicks_ = 0;
  bool timerSet_ = false;
  uint32_t connReqSent_ = 0;  // when the connect request last went out
  int carrierSpeed_ = -1;
  int connectSpeed_ = 2;
  int16_t savedState_ = 0;
  int tries_ = 0;
  int16_t mdmDbg_ = 0;
  uint16_t handshake_ = 0;
  // WAITFOR of the script: the patterns (length-prefixed), their match positions (1-based).
  uint8_t patterns_[kPatterns][kPatternMax + 1] = {};
  int positions_[kPatterns] = {};
  bool ignoreCase_ = true;
};
