// Telephony lines: CZQTapiSystem is the process's use of the telephony line layer (its
// initialisation and number of devices); CZQTapiLine is one line device with its one call: it
// answers offered calls or places one, follows the call's states and disconnect reason from the
// layer's messages, tells its owner of every state change, and hands out the data descriptor of
// the connected call. All on the server's one thread: messages arrive from linePump.
#pragma once

#include <cstdint>

#include "transport/tapi/linelayer.h"

// The state of a line's call as last reported.
enum tTapiLineState : int32_t {
  kTapiIdle = 0,
  kTapiOffering = 1,
  kTapiAccepted = 2,
  kTapiDialTone = 3,
  kTapiDialling = 4,
  kTapiRingback = 5,
  kTapiBusy = 6,
  kTapiConnected = 7,
  kTapiProceeding = 8,
  kTapiOnHold = 9,
  kTapiConferenced = 10,
  kTapiOnHoldPendConf = 11,
  kTapiDisconnected = 12,
  kTapiNothingYet = 13,
};

// Why a call was disconnected.
enum tTapiDisconnect : int32_t {
  kTapiDiscNormal = 0,
  kTapiDiscUnknown = 1,
  kTapiDiscRejected = 2,
  kTapiDiscPickedUp = 3,
  kTapiDiscForwarded = 4,
  kTapiDiscBusy = 5,
  kTapiDiscNoAnswer = 6,
  kTapiDiscBadAddress = 7,
  kTapiDiscUnreachable = 8,
  kTapiDiscCongestion = 9,
  kTapiDiscIncompatible = 10,
  kTapiDiscUnavailable = 11,
};

// The line system's own results (beside 0 and the layer's LINEERR values).
enum : int32_t {
  teMemory = 1901,
  teNotFound = 1902,
  teAlreadyOpen = 1903,
  teNoLine = 1904,
  teNoCall = 1905,
  teNotSupported = 1906,
  teParameter = 1990,
  teProgramError = 1991,
  teUserCancel = 1999,
};

// The disconnect reason of a layer disconnect mode.
tTapiDisconnect TapiDisconnectReason(uint32_t mode);
// The line state of a layer call state (-1: none).
int32_t TapiLineStateOf(uint32_t callState);
// The name of a result (" teMemory", " LINEERR_REINIT"), or null.
const char* ZQTapiErrorName(int32_t code);
// Reports an error on the console (its name, and for a layer error the layer's text).
void ZQTapiError(int32_t code);

class CZQTapiSystem {
 public:
  CZQTapiSystem();
  ~CZQTapiSystem();
  // Initialises the layer; while it answers LINEERR_REINIT, tries again after a second, at most
  // attempts times in all.
  int32_t Init(int attempts);
  // Attaches a line: the application handle (-1 when not initialised).
  int32_t Open();
  void Close();
  uint32_t GetLineCount() const { return devices_; }
  bool Initialised() const { return app_ != -1; }

 private:
  int32_t app_ = -1;
  uint32_t devices_ = 0;
  int uses_ = 0;
};

class CZQTapiLine {
 public:
  using tNotify = void (*)(int32_t state, int32_t reason, void* user);
  using tCallRoutine = int (*)(void*);

  CZQTapiLine() = default;
  ~CZQTapiLine();
  CZQTapiLine(const CZQTapiLine&) = delete;
  CZQTapiLine& operator=(const CZQTapiLine&) = delete;

  // Attaches to the system and picks the device with the permanent line id (teNotFound when
  // none has it).
  int32_t Init(CZQTapiSystem* system, uint32_t permanentId);
  // Attaches to the system and takes the device and address.
  int32_t Init(CZQTapiSystem* system, uint32_t device, uint32_t address);
  // teAlreadyOpen while open; else detaches.
  int32_t Reset();
  // Opens the line with owner privilege: offered calls are answered.
  int32_t AcceptCalls(tCallRoutine routine);
  // Opens the line and places a call (the outcome arrives as call states).
  int32_t PlaceCall(const char* number, tCallRoutine routine);
  int32_t DropCall();
  // Ends descriptor, call and line (teNoLine when it was not open).
  int32_t Close();
  void SetNotify(tNotify notify, void* user) {
    notify_ = notify;
    user_ = user;
  }
  int GetCommHandle() const { return comm_; }
  CZQTapiSystem* GetTAPI() const { return system_; }
  const char* GetName() const { return name_; }
  int32_t GetPermanentID(uint32_t* id);
  int32_t IsMediaSupported(uint32_t mediaMode);
  tTapiLineState State() const { return state_; }
  tTapiDisconnect Reason() const { return reason_; }
  uint32_t DeviceId() const { return device_; }
  const char* DialString() const { return dial_; }
  bool Accepting() const { return accepting_; }
  bool IsOpen() const { return line_ != kNone; }

  void HandleLineMessage(uint32_t device, uint32_t message, uint32_t p1, uint32_t p2,
                         uint32_t p3);

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  int32_t Attach(CZQTapiSystem* system);
  int32_t GetDevCaps();
  int32_t Open(uint32_t privilege);
  int32_t GetID(uint32_t select);
  void UpdateState(tTapiLineState state, tTapiDisconnect reason);

  CZQTapiSystem* system_ = nullptr;
  int32_t app_ = -1;
  uint32_t device_ = 0;
  uint32_t address_ = 0;
  bool capsRead_ = false;
  tLineDevCaps caps_;
  uint32_t line_ = kNone;
  uint32_t call_ = kNone;
  int comm_ = -1;
  bool accepting_ = false;
  tCallRoutine routine_ = nullptr;
  tNotify notify_ = nullptr;
  void* user_ = nullptr;
  tTapiLineState state_ = kTapiNothingYet;
  tTapiDisconnect reason_ = kTapiDiscUnknown;
  char name_[100] = {};
  char dial_[81] = {};
  char displayable_[81] = {};
};

// The layer's message callback: hands a line's messages to the line given at lineOpen.
void ZQTapiLineProc(uint32_t device, uint32_t message, void* instance, uint32_t p1, uint32_t p2,
                    uint32_t p3);
