/*
 * Runs telephony calls over the line layer: a system object initialises the layer and lends its
 * application handle to lines, and a line opens its device, answers or dials one call, and tracks
 * it. A line is attached by Init, opened by AcceptCalls or PlaceCall and ended by Close, and the
 * system has to be initialised first. Dialling and answering only start a request; progress comes
 * back through ZQTapiLineProc into HandleLineMessage, which translates the layer's codes and
 * reports through UpdateState. The line, call and descriptor handles are shared by these steps,
 * with kNone or -1 marking an absent one.
 */
#include "transport/tapi/tapiline.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"

namespace {

// The ZQTAPI switch of the DEBUG section, read once per process.
int TraceLevel() {
  static const int level = int(ZQGetPrivateProfileInt("DEBUG", "ZQTAPI", 0));
  return level;
}

// Arguments are evaluated even with tracing off, so they must not have side effects the program
// depends on.
template <typename... Args>
void Trace(const char* format, Args... args) {
  if (TraceLevel() != 0) ZQprintf(format, args...);
}

// Storing -1 makes a repeated call harmless; 0 is a valid descriptor and is closed too.
void CloseHandle(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

// The mode is compared as a whole value, not bit by bit: 0x20 gives kTapiDiscBusy, but 0x21 gives
// kTapiDiscUnknown.
tTapiDisconnect TapiDisconnectReason(uint32_t mode) {
  switch (mode) {
    case 0x1: return kTapiDiscNormal;
    case 0x4: return kTapiDiscRejected;
    case 0x8: return kTapiDiscPickedUp;
    case 0x10: return kTapiDiscForwarded;
    case 0x20: return kTapiDiscBusy;
    case 0x40: return kTapiDiscNoAnswer;
    case 0x80: return kTapiDiscBadAddress;
    case 0x100: return kTapiDiscUnreachable;
    case 0x200: return kTapiDiscCongestion;
    case 0x400: return kTapiDiscIncompatible;
    case 0x800: return kTapiDiscUnavailable;
    default: return kTapiDiscUnknown;
  }
}

// Returns a plain integer so that -1 stays distinct from kTapiIdle, which is 0.
int32_t TapiLineStateOf(uint32_t callState) {
  switch (callState) {
    case LINECALLSTATE_IDLE: return kTapiIdle;
    case LINECALLSTATE_OFFERING: return kTapiOffering;
    case LINECALLSTATE_ACCEPTED: return kTapiAccepted;
    case LINECALLSTATE_DIALTONE: return kTapiDialTone;
    case LINECALLSTATE_DIALING: return kTapiDialling;
    case LINECALLSTATE_RINGBACK: return kTapiRingback;
    case LINECALLSTATE_BUSY: return kTapiBusy;
    case LINECALLSTATE_CONNECTED: return kTapiConnected;
    case LINECALLSTATE_PROCEEDING: return kTapiProceeding;
    case LINECALLSTATE_ONHOLD: return kTapiOnHold;
    case LINECALLSTATE_CONFERENCED: return kTapiConferenced;
    case LINECALLSTATE_ONHOLDPENDCONF: return kTapiOnHoldPendConf;
    case LINECALLSTATE_DISCONNECTED: return kTapiDisconnected;
    default: return -1;
  }
}

const char* ZQTapiErrorName(int32_t code) {
  switch (code) {
    case teMemory: return " teMemory";
    case teNotFound: return " teNotFound";
    case teAlreadyOpen: return " teAlreadyOpen";
    case teNoLine: return " teNoLine";
    case teNoCall: return " teNoCall";
    case teNotSupported: return " teNotSupported";
    case teParameter: return " teParameter";
    case teProgramError: return " teProgramError";
    case teUserCancel: return " teUserCancel";
    case LINEERR_BADDEVICEID: return " LINEERR_BADDEVICEID";
    case LINEERR_INVALCALLHANDLE: return " LINEERR_INVALCALLHANDLE";
    case LINEERR_INVALCALLSTATE: return " LINEERR_INVALCALLSTATE";
    case LINEERR_INVALLINEHANDLE: return " LINEERR_INVALLINEHANDLE";
    case LINEERR_NOMEM: return " LINEERR_NOMEM";
    case LINEERR_RESOURCEUNAVAIL: return " LINEERR_RESOURCEUNAVAIL";
    case LINEERR_OPERATIONFAILED: return " LINEERR_OPERATIONFAILED";
    case LINEERR_OPERATIONUNAVAIL: return " LINEERR_OPERATIONUNAVAIL";
    case LINEERR_REINIT: return " LINEERR_REINIT";
    default: return nullptr;
  }
}

void ZQTapiError(int32_t code) {
  // The report is a console line; nothing waits for anyone to read it.
  if (const char* name = ZQTapiErrorName(code)) ZQprintf("TAPI Message: %s - %s\n", "(null)", name);
  if (code < 0) ZQprintf("TAPI Error: %s.\n", "");
}

// ---- The system ----

CZQTapiSystem::CZQTapiSystem() { (void)TraceLevel(); }

CZQTapiSystem::~CZQTapiSystem() {
  if (app_ != -1) (void)lineShutdown(uint32_t(app_));
}

// Blocks the calling thread for a second before each retry but not before the first try, so 3
// attempts sleep at most 2 seconds. Values below 1 still give one attempt.
int32_t CZQTapiSystem::Init(int attempts) {
  int32_t result = 0;
  for (int attempt = 0; attempt < (attempts < 1 ? 1 : attempts); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    uint32_t app = 0;
    result = lineInitialize(&app, &ZQTapiLineProc, "TAPITest", &devices_);
    if (result == 0) {
      // Set only on success, so after a failed first Init the system still counts as uninitialised
      // and lines cannot attach.
      app_ = int32_t(app);
      Trace("ZQTapi: TAPI System INIT returns TAPI handle %08lX.\n", (unsigned long)app);
      return 0;
    }
    if (result != LINEERR_REINIT) break;
  }
  return result;
}

int32_t CZQTapiSystem::Open() {
  if (app_ == -1) return -1;
  ++uses_;
  return app_;
}

// Giving up a use leaves the layer running; the shutdown happens in the destructor.
void CZQTapiSystem::Close() {
  if (uses_ > 0) --uses_;
}

// ---- The line ----

CZQTapiLine::~CZQTapiLine() {
  (void)Close();
  (void)Reset();
}

int32_t CZQTapiLine::Attach(CZQTapiSystem* system) {
  // The old attachment is released before the new system is checked, so a teProgramError leaves
  // the line detached.
  if (int32_t err = Reset()) return err;
  if (system == nullptr || !system->Initialised()) return teProgramError;
  system_ = system;
  app_ = system->Open();
  return 0;
}

int32_t CZQTapiLine::Reset() {
  if (line_ != kNone) return teAlreadyOpen;
  // The line holds a plain pointer and calls through it here, also from its destructor, so the
  // system must outlive its attached lines.
  if (system_ != nullptr) system_->Close();
  system_ = nullptr;
  app_ = -1;
  capsRead_ = false;
  return 0;
}

int32_t CZQTapiLine::GetDevCaps() {
  const int32_t err = lineGetDevCaps(uint32_t(app_), device_, &caps_);
  if (err != 0) return err;
  capsRead_ = true;
  // Open requests these modes and IsMediaSupported tests them, so bits outside the mask are
  // neither opened nor reported: 0x0014 becomes 0x0010.
  caps_.mediaModes &= 0x1110;
  std::snprintf(name_, sizeof name_, "%s", caps_.lineName);
  return 0;
}

int32_t CZQTapiLine::Init(CZQTapiSystem* system, uint32_t permanentId) {
  if (int32_t err = Attach(system)) return err;
  for (uint32_t device = 0; device < system->GetLineCount(); ++device) {
    // A local record keeps caps_ untouched while searching; GetDevCaps fills the members once the
    // device is found.
    tLineDevCaps caps;
    if (lineGetDevCaps(uint32_t(app_), device, &caps) != 0) continue;
    if (caps.permanentLineId != permanentId) continue;
    device_ = device;
    address_ = 0;
    return GetDevCaps();
  }
  // The line stays attached to the system here, with its previous device number.
  return teNotFound;
}

int32_t CZQTapiLine::Init(CZQTapiSystem* system, uint32_t device, uint32_t address) {
  if (int32_t err = Attach(system)) return err;
  device_ = device;
  address_ = address;
  return GetDevCaps();
}

int32_t CZQTapiLine::GetID(uint32_t select) {
  int fd = -1;
  const int32_t err = lineGetID(line_, call_, select, "comm/datamodem", &fd);
  if (err != 0) return err;
  // The old descriptor is closed only after the layer has supplied a new one, so a failed query
  // keeps the old one.
  CloseHandle(&comm_);
  comm_ = fd;
  return 0;
}

int32_t CZQTapiLine::Open(uint32_t privilege) {
  if (line_ != kNone) return teAlreadyOpen;
  Trace("ZQTapi: TAPI line OPEN.\n");
  if (!capsRead_) {
    if (int32_t err = GetDevCaps()) return err;
  }
  uint32_t line = kNone;
  // The layer hands this pointer back with each message, so the object must stay alive while its
  // line is open.
  int32_t err = lineOpen(uint32_t(app_), device_, &line, this, privilege, caps_.mediaModes);
  if (err != 0) return err;
  // Stored before GetID, so that Close can still release the line if that fails.
  line_ = line;
  if ((err = GetID(LINECALLSELECT_ADDRESS)) != 0) return err;
  // This runs the owner's callback before Open returns, when AcceptCalls has not yet set
  // accepting_.
  UpdateState(kTapiIdle, kTapiDiscUnknown);
  return 0;
}

int32_t CZQTapiLine::AcceptCalls(tCallRoutine routine) {
  if (int32_t err = Open(LINECALLPRIVILEGE_OWNER)) return err;
  routine_ = routine;
  accepting_ = true;
  return 0;
}

int32_t CZQTapiLine::PlaceCall(const char* number, tCallRoutine routine) {
  Trace("ZQTapi: TAPI line PLACE CALL.\n");
  routine_ = routine;
  accepting_ = false;
  int32_t err = 0;
  // The longest number accepted has 79 characters; a null one is refused before strlen could read
  // it.
  if (number == nullptr || std::strlen(number) >= 80) {
    err = teParameter;
  } else if ((err = Open(LINECALLPRIVILEGE_NONE)) == 0) {
    uint32_t features = 0;
    err = lineGetAddressFeatures(line_, &features);
    if (err == 0 && (features & LINEADDRFEATURE_MAKECALL) == 0) err = teAlreadyOpen;
  }
  if (err == 0) {
    // The layer dials what it is given: the number is its own dial and displayable string.
    std::snprintf(dial_, sizeof dial_, "%s", number);
    std::snprintf(displayable_, sizeof displayable_, "%s", number);
    Trace("ZQTapi: Dialing %s (displayable) using %s (dial string)...\n", displayable_, dial_);
    uint32_t call = kNone;
    const int32_t made = lineMakeCall(line_, &call, dial_);
    // A positive result is the request's ID, and the call's fate arrives later as messages. Zero
    // is treated as a program error, a negative value as the layer's own error.
    if (made > 0) {
      call_ = call;
      Trace("ZQTapi: lineMakeCall returned ID %08lX.\n", (unsigned long)made);
      return 0;
    }
    err = made == 0 ? teProgramError : made;
  }
  (void)Close();
  ZQTapiError(err);
  return err;
}

// Only asks for the drop: call_ stays set until the idle message or Close deallocates it, and 0
// does not mean the call has ended.
int32_t CZQTapiLine::DropCall() {
  Trace("ZQTapi: TAPI line DROP CALL.\n");
  if (call_ == kNone) return teNoCall;
  (void)lineDrop(call_);
  return 0;
}

// Descriptor and call are released even when the result is teNoLine.
int32_t CZQTapiLine::Close() {
  CloseHandle(&comm_);
  if (call_ != kNone) (void)lineDeallocateCall(call_);
  call_ = kNone;
  accepting_ = false;
  if (line_ == kNone) return teNoLine;
  Trace("ZQTapi: TAPI line CLOSE.\n");
  // On failure line_ keeps its handle, so IsOpen stays true and Close can be tried again.
  if (int32_t err = lineClose(line_)) return err;
  line_ = kNone;
  return 0;
}

int32_t CZQTapiLine::GetPermanentID(uint32_t* id) {
  *id = 0;
  if (!capsRead_) {
    if (int32_t err = GetDevCaps()) return err;
  }
  *id = caps_.permanentLineId;
  return 0;
}

int32_t CZQTapiLine::IsMediaSupported(uint32_t mediaMode) {
  // One shared bit is enough: asking for 0x1100 succeeds when only 0x0100 is present.
  return (caps_.mediaModes & mediaMode) != 0 ? 0 : teNotSupported;
}

// The state is stored before the callback runs, so State() already agrees with what the callback
// is told. reason_ keeps the last disconnect reason through later states.
void CZQTapiLine::UpdateState(tTapiLineState state, tTapiDisconnect reason) {
  state_ = state;
  if (state == kTapiDisconnected) reason_ = reason;
  if (notify_ != nullptr) {
    notify_(state, state == kTapiDisconnected ? reason : kTapiDiscUnknown, user_);
  }
}

void CZQTapiLine::HandleLineMessage(uint32_t device, uint32_t message, uint32_t p1, uint32_t p2,
                                    uint32_t p3) {
  if (message == LINE_REPLY) {
    Trace("ZQTapi: Reply %08lX, %08lX, %08lX\n", (unsigned long)p1, (unsigned long)p2,
          (unsigned long)p3);
    // A refused dial or answer ends the attempt as a call ended for an unknown reason would.
    if (int32_t(p2) < 0 && state_ != kTapiConnected) UpdateState(kTapiDisconnected, kTapiDiscUnknown);
    return;
  }
  if (message != LINE_CALLSTATE) {
    Trace("ZQTapi: Other(%08lX) %08lX, %08lX, %08lX\n", (unsigned long)message,
          (unsigned long)p1, (unsigned long)p2, (unsigned long)p3);
    return;
  }
  const char* privilege = "OTHER";
  if (p3 == LINECALLPRIVILEGE_OWNER) {
    // In a call state message this parameter carries the call handle. It is adopted only with
    // owner privilege, and before the state is translated, so even an unmapped state sets it.
    call_ = device;
    privilege = "OWNER";
  } else if (p3 == LINECALLPRIVILEGE_MONITOR) {
    privilege = "MONITOR";
  } else {
    Trace("ZQTapi: CallState %08lX, %08lX, %08lX\n", (unsigned long)p1, (unsigned long)p2,
          (unsigned long)p3);
  }
  const int32_t state = TapiLineStateOf(p1);
  if (state < 0) {
    Trace("ZQTapi: LineCallState(Other) %08lX, %08lX, %s\n", (unsigned long)p1,
          (unsigned long)p2, privilege);
    return;
  }
  Trace("ZQTapi: LineCallState(%d) %08lX, %08lX, %s\n", state, (unsigned long)p1,
        (unsigned long)p2, privilege);
  switch (state) {
    case kTapiIdle:
      if (call_ != kNone) (void)lineDeallocateCall(call_);
      // Cleared before the owner is told, so the callback already finds no call and DropCall there
      // answers teNoCall.
      call_ = kNone;
      UpdateState(kTapiIdle, kTapiDiscUnknown);
      return;
    case kTapiOffering:
      UpdateState(kTapiOffering, kTapiDiscUnknown);
      // Tested after the callback, so an owner that closes the line while being notified prevents
      // the answer.
      if (accepting_) {
        Trace("ZQTapi: Answering call...\n");
        const int32_t answered = lineAnswer(call_);
        if (answered < 1) ZQTapiError(answered);
      }
      return;
    // The descriptor is fetched before the notification, so the callback can take it from
    // GetCommHandle.
    case kTapiConnected:
      (void)GetID(LINECALLSELECT_CALL);
      UpdateState(kTapiConnected, kTapiDiscUnknown);
      return;
    case kTapiDisconnected:
      // For this state p2 holds the disconnect mode: 0x10 is reported as kTapiDiscForwarded. The
      // call handle is kept until idle or Close.
      UpdateState(kTapiDisconnected, TapiDisconnectReason(p2));
      return;
    default:
      UpdateState(tTapiLineState(state), kTapiDiscUnknown);
      return;
  }
}

void ZQTapiLineProc(uint32_t device, uint32_t message, void* instance, uint32_t p1, uint32_t p2,
                    uint32_t p3) {
  // The instance is the pointer Open gave to lineOpen; messages without one belong to no line and
  // are dropped.
  if (instance != nullptr) static_cast<CZQTapiLine*>(instance)->HandleLineMessage(device, message, p1, p2, p3);
}
