// The ISDN line system: a CAPI controller as a line that waits for an incoming data call or
// places one, carries the call's B3 connection as a byte stream and hangs up. CZQCapiSystem is a
// line's share of the process's CAPI registration; CZQCapiLine is one call on one controller.
// The process-wide line list routes incoming CAPI messages (by PLCI or NCCI) to their line; the
// message pump fetches them. Nothing runs by itself: the owner's Idle pumps the queue and
// completes a waiting read.
//
// Threads: the server's task thread only.
#pragma once

#include <capiutils.h>

#include <cstdint>

#include "transport/isdn/capireq.h"

enum tCapiLineState : int32_t {
  kCapiDisconnected = 0,
  kCapiDConnectPending = 1,
  kCapiDConnected = 2,
  kCapiBConnectPending = 3,
  kCapiConnected = 4,
  kCapiBDisconnectPending = 5,
  kCapiDDisconnectPending = 6,
};

class CZQCapiLine;
using tCapiEnumProc = int (*)(CZQCapiLine* line, int32_t count, void* user);

class CZQCapiSystem {
 public:
  CZQCapiSystem();
  // Releases the registration this object holds.
  ~CZQCapiSystem();
  CZQCapiSystem(const CZQCapiSystem&) = delete;
  CZQCapiSystem& operator=(const CZQCapiSystem&) = delete;

  int Init();
  uint16_t GetLineCount();
  uint16_t GetAppID() const { return appID_; }
  int EnumLines(tCapiEnumProc proc, void* user);
  static int32_t IsDebug();
  static void SetDebug(int32_t level);

 private:
  uint16_t controllers_ = 0;
  bool registered_ = false;
  uint16_t appID_ = 0;
};

class CZQCapiLine {
 public:
  enum _RejectValue : uint16_t { kAccept = 0, kIgnore = 1, kRejectNormal = 2 };

  CZQCapiLine();
  // Closes the line and takes it off the line list.
  ~CZQCapiLine();
  CZQCapiLine(const CZQCapiLine&) = delete;
  CZQCapiLine& operator=(const CZQCapiLine&) = delete;

  int Init(int32_t controller);
  // The first controller whose manufacturer text equals name (any case): 1902 when none.
  int Init(const char* name, uint16_t lineIndex);
  int Init(const CZQCapiLine& other);
  void SetBProtocols(uint16_t b1, uint16_t b2, uint16_t b3);
  int AcceptCalls(bool on);
  int PlaceCall(const char* number, void* window);
  int Close();
  int AnswerCall(_RejectValue reject);
  // Delivers exactly length bytes into destination, now or in later Idle steps; *done is 1
  // until then, 0 after.
  int Read(uint8_t* destination, uint32_t length, uint16_t* done);
  // One write at a time, at most 2048 bytes; *done is 1 until its confirmation, then 0 or the
  // CAPI Info of a refused send. The data stay untouched until then.
  int Write(const uint8_t* data, uint32_t length, uint16_t* done);
  int Idle();
  void GetCount(uint32_t* available, uint32_t* pendingWrite) const;

  int GetName(char* buffer) const;
  const char* GetName() const { return name_; }
  size_t GetCallerID(char* buffer, size_t size) const;
  int32_t GetController() const { return controller_; }
  int32_t GetPLCI() const { return plci_; }
  int32_t GetNCCI() const { return ncci_; }
  int GetChannels(uint16_t* channels) const;
  tCapiLineState GetState(bool* accepting = nullptr, bool* closing = nullptr) const;
  CZQCapiSystem& GetCAPI() { return system_; }
  static const char* GetStateName(int32_t state);
  // Whether a call this line placed was refused by its CONNECT_CONF (the line is Disconnected
  // before and after, so the state alone cannot tell).
  bool CallRefused() const { return refused_; }
  // Whether the line has placed a call and still waits for its CONNECT_CONF.
  bool CallPending() const { return placing_; }
  uint16_t DisconnectReason() const { return reason_; }

  void Indication(const _cmsg& message);
  void Confirmation(const _cmsg& message);

 private:
  // Moves queued bytes into the pending read; completes it when nothing more is wanted.
  void ReadMore();
  void StateChange(tCapiLineState next);
  void DataAvailable(const uint8_t* data, uint32_t length);
  void WriteComplete(uint16_t info);

  CZQCapiSystem system_;
  bool closing_ = false;
  bool accepting_ = false;
  tCapiLineState state_ = kCapiDisconnected;
  bool b3Initiative_ = false;
  bool placing_ = false;
  bool refused_ = false;
  uint16_t reason_ = 0;
  int32_t controller_ = -1;
  int32_t plci_ = -1;
  int32_t ncci_ = -1;
  CDataQ queue_;
  uint32_t consumed_ = 0;
  uint16_t readPending_ = 0;
  uint32_t readWanted_ = 0;
  uint8_t* readTo_ = nullptr;
  uint16_t* readDone_ = &readPending_;
  uint16_t writePending_ = 0;
  uint32_t writeSize_ = 0;
  uint16_t* writeDone_ = &writePending_;
  uint16_t lineIndex_ = 0;
  char name_[64] = {};
  uint16_t b1_ = 0, b2_ = 0, b3_ = 0;
  char number_[81] = {};
  uint8_t called_[84] = {};
  uint8_t profile_[64] = {};
  char callerID_[32] = {};
};

// The line list.
int AddLine(CZQCapiLine* line);
void DelLine(CZQCapiLine* line);
CZQCapiLine* ZQCapiFindConnectionByPLCI(uint32_t plci);
CZQCapiLine* ZQCapiFindConnectionByNCCI(uint32_t ncci);

// The message pump: handles at most 6 waiting CAPI messages.
void ZQCapiIdle();
void ZQCapiDefIndication(const _cmsg& message);
void ZQCapiDefConfirmation(const _cmsg& message);

// The printable text of a calling party number's bytes (at most 31 characters) into out.
void FilterCallerID(const uint8_t* bytes, size_t length, char* out);
// Reports a named error code to the operator (a console line that never waits).
void ZQCapiError(int code);
void ZQCapiMessageBox(const char* text, int type, const char* title);
