/*
 * Runs ISDN calls over CAPI as state machines driven by polling. A line joins the process-wide
 * list before it listens or dials; ZQCapiIdle fetches messages, finds the line by PLCI or NCCI,
 * and hands it the indication or confirmation that moves its state. Received blocks wait in the
 * line's queue until ReadMore copies them to the reader, and a write ends when its confirmation
 * arrives. Requests such as Close or PlaceCall therefore just start work, and the owner must keep
 * calling Idle to see it finish.
 */
#include "transport/isdn/capiline.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"

namespace {

// Shared by all lines: 0 mutes the trace, and a level of 2 prints messages of levels 1 and 2.
int32_t gLineDebug = 0;
bool gLineDebugRead = false;

// Trace lines at a level.
template <typename... Args>
void Trace(int level, const char* format, Args... args) {
  if (gLineDebug >= level && gLineDebug != 0) ZQprintf(format, args...);
}

// Links a line into the list without owning it, so a line must be taken off before it is
// destroyed.
struct _LineRec {
  _LineRec* next;
  CZQCapiLine* line;
};
_LineRec* pLineList = nullptr;

// Sets previous to null when the match is the head of the list, and leaves it untouched when
// nothing matches.
_LineRec* LineToLineRec(CZQCapiLine* line, _LineRec** previous) {
  _LineRec* before = nullptr;
  for (_LineRec* r = pLineList; r != nullptr; before = r, r = r->next) {
    if (r->line == line) {
      if (previous != nullptr) *previous = before;
      return r;
    }
  }
  return nullptr;
}

// An exact PLCI match wins. Otherwise the message goes to a line on the same controller that has
// no PLCI yet, as with a new incoming call or the confirmation of a placed one. For PLCI 0x0101
// the low seven bits give controller 1.
CZQCapiLine* FindPLCI(uint32_t plci) {
  for (_LineRec* r = pLineList; r != nullptr; r = r->next) {
    if (uint32_t(r->line->GetPLCI()) == plci) return r->line;
  }
  for (_LineRec* r = pLineList; r != nullptr; r = r->next) {
    if (r->line->GetPLCI() == -1 && r->line->GetController() == int32_t(plci & 0x7F)) {
      return r->line;
    }
  }
  return nullptr;
}

CZQCapiLine* FindNCCI(uint32_t ncci) {
  for (_LineRec* r = pLineList; r != nullptr; r = r->next) {
    if (uint32_t(r->line->GetNCCI()) == ncci) return r->line;
  }
  return nullptr;
}

uint16_t Command(const _cmsg& m) { return uint16_t(m.Command << 8 | m.Subcommand); }

constexpr uint16_t kWhole = 0xFFFF;

// CONNECT_B3 comes before the line knows its NCCI, so it is routed by the PLCI in the low 16 bits:
// NCCI 0x00010101 gives PLCI 0x0101. Later B3 messages are routed by the NCCI the line stored
// then.
CZQCapiLine* IndicationToLine(const _cmsg& m) {
  switch (m.Command) {
    case CAPI_CONNECT:
    case CAPI_CONNECT_ACTIVE:
    case CAPI_DISCONNECT: return ZQCapiFindConnectionByPLCI(m.adr.adrPLCI);
    case CAPI_CONNECT_B3: return ZQCapiFindConnectionByPLCI(m.adr.adrNCCI & kWhole);
    case CAPI_CONNECT_B3_ACTIVE:
    case CAPI_DISCONNECT_B3:
    case CAPI_DATA_B3: return ZQCapiFindConnectionByNCCI(m.adr.adrNCCI);
    default: Trace(1, "ZQCapi: Indication on unknown connection.\n"); return nullptr;
  }
}

CZQCapiLine* ConfirmationToLine(const _cmsg& m) {
  switch (m.Command) {
    case CAPI_CONNECT:
    case CAPI_DISCONNECT: return ZQCapiFindConnectionByPLCI(m.adr.adrPLCI);
    case CAPI_CONNECT_B3: return ZQCapiFindConnectionByPLCI(m.adr.adrNCCI & kWhole);
    case CAPI_DISCONNECT_B3:
    case CAPI_DATA_B3: return ZQCapiFindConnectionByNCCI(m.adr.adrNCCI);
    // These have no call to look up, so they go to the default handler.
    case CAPI_ALERT:
    case CAPI_LISTEN: return nullptr;
    default: Trace(1, "ZQCapi: Confirmation for unknown operation.\n"); return nullptr;
  }
}

void HandleIndication(const _cmsg& m) {
  Trace(2, "ZQCapi: Indication %04lX (Info=%04lX).\n", (unsigned long)Command(m),
        (unsigned long)m.Info);
  if (CZQCapiLine* line = IndicationToLine(m)) line->Indication(m);
  else ZQCapiDefIndication(m);
}

void HandleConfirmation(const _cmsg& m) {
  if (m.Info != 0) {
    Trace(1, "ZQCapi: Return code %04lX on request %04lX.\n", (unsigned long)m.Info,
          (unsigned long)Command(m));
  }
  // A failed confirmation is still delivered, because the line must end its pending call or write.
  if (CZQCapiLine* line = ConfirmationToLine(m)) line->Confirmation(m);
  else ZQCapiDefConfirmation(m);
}

// The error line of ALERT_CONF, LISTEN_CONF and INFO_CONF.
void TraceRequestError(const _cmsg& m) {
  const char* name = m.Command == CAPI_ALERT    ? "ALERT_CONF"
                     : m.Command == CAPI_LISTEN ? "LISTEN_CONF"
                                                : "INFO_CONF";
  Trace(1, "ZQCapi: Error %08lX in %s in function HandleConfirmation.\n", (unsigned long)m.Info,
        name);
}

// Answers an indication with no parameters beyond its header (or the reject value).
void Respond(const _cmsg& m, uint16_t reject = 0) {
  _cmsg r;
  ZQCapiResponse(m, &r);
  r.Reject = reject;
  // A data response must return the handle of the block it acknowledges, so that CAPI can release
  // that block.
  r.DataHandle = m.DataHandle;
  (void)ZQCapiPut(&r);
}

}  // namespace

// ---- The system ----

CZQCapiSystem::CZQCapiSystem() {
  if (!gLineDebugRead) {
    gLineDebug = int32_t(ZQGetPrivateProfileInt("DEBUG", "ZQCAPI", 0));
    gLineDebugRead = true;
  }
  Trace(1, "ZQCapi: CAPI System constructor.\n");
}

CZQCapiSystem::~CZQCapiSystem() {
  Trace(1, "ZQCapi: CAPI System destructor.\n");
  if (registered_) (void)ZQCapiRelease();
}

int CZQCapiSystem::Init() {
  // Repeated calls are harmless, which lets each Init of a line and GetLineCount call this freely.
  // The destructor releases only what this object registered.
  if (registered_) return 0;
  const int err = ZQCapiRegister(&appID_, &controllers_);
  if (err == 0) {
    registered_ = true;
    Trace(1, "ZQCapi: CAPI System init successful (%lu controllers found).\n",
          (unsigned long)controllers_);
  } else {
    Trace(1, "ZQCapi: CAPI System init returns error %08lX.\n", (unsigned long)err);
  }
  return err;
}

uint16_t CZQCapiSystem::GetLineCount() {
  // Registers on demand, so 0 means either no controllers or a failed registration.
  if (controllers_ == 0 && Init() != 0) return 0;
  return controllers_;
}

// Offers proc a temporary line for each controller that initialises, numbered from 0 without gaps,
// then calls it once with null and -1. With three controllers of which the second fails, proc sees
// counts 0, 1 and -1. The result is 0 when proc stops the walk by returning nonzero, else an error
// code. The line is destroyed after each call, so proc must not keep the pointer.
int CZQCapiSystem::EnumLines(tCapiEnumProc proc, void* user) {
  if (proc == nullptr) return ceParameter;
  int result = ceNotFound;
  int32_t count = 0;
  const uint16_t lines = GetLineCount();
  for (int32_t c = 1; c <= lines; ++c) {
    CZQCapiLine line;
    result = line.Init(c);
    if (result == 0 && proc(&line, count++, user) != 0) break;
    if (c == lines) result = ceNotFound;
  }
  (void)proc(nullptr, -1, user);
  return result;
}

int32_t CZQCapiSystem::IsDebug() { return gLineDebug; }
void CZQCapiSystem::SetDebug(int32_t level) { gLineDebug = level; }

// ---- The line ----

CZQCapiLine::CZQCapiLine() { Trace(1, "ZQCapi: CAPI line constructor.\n"); }

CZQCapiLine::~CZQCapiLine() {
  Trace(1, "ZQCapi: CAPI line destructor.\n");
  (void)Close();
  // The list holds a raw pointer to this object, so the entry must go before the memory does.
  // Nothing happens if the line was never listed.
  DelLine(this);
  controller_ = -1;
}

int CZQCapiLine::Init(int32_t controller) {
  if (int err = system_.Init()) return err;
  if (int err = ZQCapiGetProfile(unsigned(controller), profile_)) return err;
  uint8_t text[64];
  (void)ZQCapiGetManufacturer(unsigned(controller), text);
  std::memcpy(name_, text, 63);
  name_[63] = '\0';
  // Set last, so a first Init that fails leaves -1 here and Close answers ceNoLine.
  controller_ = controller;
  return 0;
}

int CZQCapiLine::Init(const char* name, uint16_t lineIndex) {
  if (int err = system_.Init()) return err;
  const uint16_t count = system_.GetLineCount();
  for (int32_t c = 1; c <= count; ++c) {
    uint8_t text[64];
    (void)ZQCapiGetManufacturer(unsigned(c), text);
    // A null name is compared as an empty one. The search ends at the first match, even if reading
    // that controller's profile then fails.
    if (strcasecmp(reinterpret_cast<const char*>(text), name != nullptr ? name : "") != 0) {
      continue;
    }
    if (int err = ZQCapiGetProfile(unsigned(c), profile_)) return err;
    std::memcpy(name_, text, 63);
    name_[63] = '\0';
    controller_ = c;
    lineIndex_ = lineIndex;
    return 0;
  }
  return ceNotFound;
}

// Copies just the controller and its name. The profile, B protocols and call state stay this
// line's own, so GetChannels does not reflect the other line's profile.
int CZQCapiLine::Init(const CZQCapiLine& other) {
  if (int err = system_.Init()) return err;
  controller_ = other.controller_;
  std::memcpy(name_, other.name_, sizeof(name_));
  return 0;
}

void CZQCapiLine::SetBProtocols(uint16_t b1, uint16_t b2, uint16_t b3) {
  b1_ = b1;
  b2_ = b2;
  b3_ = b3;
}

// The line is listed before listening starts, so that an incoming call can find it. If the listen
// request fails, an entry added here is removed again, while one that existed before stays.
// accepting_ changes only on success.
int CZQCapiLine::AcceptCalls(bool on) {
  Trace(1, "ZQCapi: CAPI line %sLISTEN for calls.\n", on ? "" : "DO NOT ");
  bool added = false;
  if (on && LineToLineRec(this, nullptr) == nullptr) {
    if (AddLine(this) != 0) return ceMemory;
    added = true;
  }
  const int err = ZQCapiListen(controller_, on ? 0x1FFF03FF : 0, 4);
  if (err != 0) {
    if (added) DelLine(this);
    return err;
  }
  accepting_ = on;
  return 0;
}

int CZQCapiLine::PlaceCall(const char* number, void*) {
  Trace(1, "ZQCapi: CAPI line PLACE CALL.\n");
  accepting_ = false;
  int err = 0;
  const size_t n = number != nullptr ? std::strlen(number) : 0;
  // number_ holds 80 characters and the terminator, so a longer number is refused before the copy.
  // A null number is dialled as an empty one.
  if (n > 80) {
    err = ceParameter;
  } else if (LineToLineRec(this, nullptr) == nullptr && AddLine(this) != 0) {
    err = ceMemory;
  } else {
    std::memcpy(number_, number != nullptr ? number : "", n + 1);
    (void)ZQCapiCalledNumber(number_, called_);
    Trace(1, "ZQCapi: Dialing %s (B=%lu/%lu/%lu) ...\n", number_, (unsigned long)b1_,
          (unsigned long)b2_, (unsigned long)b3_);
    // The flags describe the newest call: placing_ lasts until the CONNECT confirmation, and
    // refused_ is set if that confirmation reports an error.
    refused_ = false;
    placing_ = true;
    err = ZQCapiConnect(controller_, called_, nullptr, 4, b1_, b2_, b3_);
    if (err != 0) placing_ = false;
  }
  if (err != 0) {
    (void)Close();
    ZQCapiError(err);
  }
  return err;
}

// Starts the hang-up and returns without waiting. An active or opening B3 connection is
// disconnected first, and the DISCONNECT_B3 indication then releases the D channel because
// closing_ is set. In other states the D channel is disconnected directly. After an error closing_
// stays false, so Close can be tried again; once it is set, further calls return 0 at once.
int CZQCapiLine::Close() {
  if (closing_) return 0;
  Trace(1, "ZQCapi: CAPI line CLOSE.\n");
  accepting_ = false;
  if (controller_ == -1) return ceNoLine;
  b3Initiative_ = true;
  tCapiLineState next;
  int err;
  if (state_ == kCapiConnected || state_ == kCapiBConnectPending) {
    err = ZQCapiDisconnectB3(uint32_t(ncci_));
    next = kCapiBDisconnectPending;
  } else {
    err = ZQCapiDisconnect(0, uint32_t(plci_));
    next = kCapiDDisconnectPending;
  }
  if (err != 0) {
    Trace(1, "ZQCapi: Disconnect error %04lX.\n", (unsigned long)err);
    return err;
  }
  StateChange(next);
  closing_ = true;
  return 0;
}

int CZQCapiLine::AnswerCall(_RejectValue reject) {
  return ZQCapiAnswerCall(0, uint32_t(plci_), reject, b1_, b2_, b3_);
}

// Accepts one read at a time. destination and done must stay valid until *done is 0, because later
// Idle steps write through both.
int CZQCapiLine::Read(uint8_t* destination, uint32_t length, uint16_t* done) {
  if (readPending_ != 0) {
    Trace(1, "ZQCapi: Too many async reads!\n");
    return ceProgramError;
  }
  Trace(2, "ZQCapi: Read(%lu bytes).\n", (unsigned long)length);
  readPending_ = 1;
  readWanted_ = length;
  readTo_ = destination;
  readDone_ = done;
  *done = 1;
  // Queued bytes may complete the read right here, so *done has to be 1 before this call, which
  // clears it. A length of 0 completes at once.
  ReadMore();
  return 0;
}

// Blocks may be split or joined to fill a read, with consumed_ marking how much of the head block
// is used. With a 100-byte block, a read of 40 sets consumed_ to 40. A following read of 80 takes
// the other 60, drops the block, resets consumed_ to 0 and waits for 20 more.
void CZQCapiLine::ReadMore() {
  const uint8_t* head = nullptr;
  uint32_t size = 0;
  while (readWanted_ != 0 && queue_.Peek(&head, &size, nullptr) != 0) {
    const uint32_t rest = size - consumed_;
    // An exact fit takes the other branch, so a fully used block leaves the queue.
    if (rest > readWanted_) {
      Trace(2, "ZQCapi: Read - %lu bytes in current buffer used, %lu remaining.\n",
            (unsigned long)readWanted_, (unsigned long)(rest - readWanted_));
      std::memcpy(readTo_, head + consumed_, readWanted_);
      consumed_ += readWanted_;
      readTo_ += readWanted_;
      readWanted_ = 0;
    } else {
      Trace(2, "ZQCapi: Read - consuming %lu bytes in current buffer.\n", (unsigned long)rest);
      std::memcpy(readTo_, head + consumed_, rest);
      readTo_ += rest;
      readWanted_ -= rest;
      consumed_ = 0;
      (void)queue_.Get();
    }
  }
  if (readWanted_ == 0) {
    Trace(2, "ZQCapi: Read complete.\n");
    *readDone_ = 0;
    readPending_ = 0;
    // Points back at the line's own field, so no pointer into the caller's memory is kept after
    // completion.
    readDone_ = &readPending_;
  }
}

int CZQCapiLine::Write(const uint8_t* data, uint32_t length, uint16_t* done) {
  if (writePending_ != 0) {
    Trace(1, "ZQCapi: Too many async writes!\n");
    return ceProgramError;
  }
  // This limit also keeps the length within the 16 bits passed to the send.
  if (length > 2048) {
    Trace(1, "ZQCapi: Write too large (%lu bytes).\n", (unsigned long)length);
    return ceParameter;
  }
  writePending_ = 1;
  writeSize_ = length;
  writeDone_ = done;
  *done = 1;
  const int err = ZQCapiSendData(uint32_t(ncci_), data, uint16_t(length), 0);
  if (err != 0) {
    // A send that fails at once gets no confirmation to wait for, so the pending state is undone
    // here and the error goes back as the result.
    writePending_ = 0;
    writeSize_ = 0;
    *done = 0;
    writeDone_ = &writePending_;
  }
  return err;
}

// Info values below 0x100 are warnings and count as success, so the caller sees 0; larger values
// are passed on as the error. The result is stored before writeDone_ is pointed back at the line's
// own field.
void CZQCapiLine::WriteComplete(uint16_t info) {
  *writeDone_ = info >= 0x100 ? info : 0;
  writePending_ = 0;
  writeSize_ = 0;
  writeDone_ = &writePending_;
  Trace(2, "ZQCapi: Write complete (rc=%lu).\n", (unsigned long)info);
}

int CZQCapiLine::Idle() {
  // The pump runs first, so data fetched in this step can complete a waiting read in the same
  // step. It handles messages for all listed lines, not just this one.
  ZQCapiIdle();
  if (readPending_ != 0) ReadMore();
  return 0;
}

void CZQCapiLine::GetCount(uint32_t* available, uint32_t* pendingWrite) const {
  // The used part of the head block is still counted by the queue: 100 queued bytes with 40
  // already read give 60.
  if (available != nullptr) *available = queue_.GetBytes() - consumed_;
  if (pendingWrite != nullptr) *pendingWrite = writePending_ != 0 ? writeSize_ : 0;
}

int CZQCapiLine::GetName(char* buffer) const {
  // The buffer needs room for up to 64 bytes, terminator included.
  std::memcpy(buffer, name_, std::strlen(name_) + 1);
  return 0;
}

// Returns the full length even when the copy is cut, so a caller can detect truncation. A
// 12-character ID in a buffer of 10 gives 9 characters and a terminator, and the result is 12.
size_t CZQCapiLine::GetCallerID(char* buffer, size_t size) const {
  const size_t n = std::strlen(callerID_);
  if (buffer != nullptr && size != 0) {
    const size_t copy = n < size - 1 ? n : size - 1;
    std::memcpy(buffer, callerID_, copy);
    buffer[copy] = '\0';
  }
  return n;
}

// Combines two profile bytes, low byte first: 2 and 0 give 2 channels. The profile is all zero
// until an Init has read it.
int CZQCapiLine::GetChannels(uint16_t* channels) const {
  if (channels == nullptr) return ceParameter;
  *channels = uint16_t(profile_[2] | profile_[3] << 8);
  return 0;
}

tCapiLineState CZQCapiLine::GetState(bool* accepting, bool* closing) const {
  if (accepting != nullptr) *accepting = accepting_;
  if (closing != nullptr) *closing = closing_;
  return state_;
}

const char* CZQCapiLine::GetStateName(int32_t state) {
  static const char* const kNames[] = {"Disconnected",     "D_ConnectPending",   "D_Connected",
                                       "B_ConnectPending", "Connected",          "B_DisconnectPending",
                                       "D_DisconnectPending"};
  if (state >= 0 && state <= 6) return kNames[state];
  // The buffer is shared, so the text for an unknown state lasts until the next such call.
  static char unknown[32];
  std::snprintf(unknown, sizeof(unknown), "unknown state %lu", (unsigned long)uint32_t(state));
  return unknown;
}

void CZQCapiLine::StateChange(tCapiLineState next) {
  if (next == state_) return;
  Trace(1, "ZQCapi: Connection state change (%s to %s).\n", GetStateName(state_),
        GetStateName(next));
  state_ = next;
}

void CZQCapiLine::DataAvailable(const uint8_t* data, uint32_t length) {
  (void)queue_.Put(data, length, CDataQ::kCopy);
}

// Applies an event from the network or the remote side and answers it. Identifiers are stored as
// they arrive, because later messages are routed by them.
void CZQCapiLine::Indication(const _cmsg& m) {
  switch (m.Command) {
    case CAPI_CONNECT: {
      size_t n = 0;
      const uint8_t* caller = ZQCapiStructBytes(m.CallingPartyNumber, &n);
      FilterCallerID(caller, n, callerID_);
      StateChange(kCapiDConnectPending);
      plci_ = int32_t(m.adr.adrPLCI);
      // The PLCI is kept even for a rejected call, so the DISCONNECT that follows still finds this
      // line.
      Respond(m, accepting_ ? kAccept : kRejectNormal);
      break;
    }
    case CAPI_CONNECT_ACTIVE:
      Respond(m);
      StateChange(kCapiDConnected);
      // The side that placed the call opens the B3 connection; for an incoming call the line waits
      // for the caller to do it.
      if (b3Initiative_) {
        _cmsg r;
        ZQCapiRequest(&r, CAPI_CONNECT_B3, uint32_t(plci_));
        (void)ZQCapiPut(&r);
      }
      break;
    case CAPI_DISCONNECT:
      reason_ = m.Reason;
      Respond(m);
      StateChange(kCapiDisconnected);
      Trace(1, "ZQCapi: D disconnect reason = %04lX\n", (unsigned long)reason_);
      break;
    case CAPI_CONNECT_B3:
      ncci_ = int32_t(m.adr.adrNCCI);
      Respond(m, kAccept);
      StateChange(kCapiBConnectPending);
      break;
    case CAPI_CONNECT_B3_ACTIVE:
      b3Initiative_ = false;
      Respond(m);
      StateChange(kCapiConnected);
      break;
    case CAPI_DISCONNECT_B3:
      // Forgetting the NCCI stops later B3 messages for the ended connection from being routed
      // here.
      ncci_ = -1;
      reason_ = m.Reason_B3;
      Respond(m);
      StateChange(kCapiDConnected);
      Trace(1, "ZQCapi: B3 disconnect reason = %04lX\n", (unsigned long)reason_);
      // Second half of Close: with B3 gone, the D channel can be released. Without closing_ the
      // line stays in D_Connected.
      if (closing_) (void)ZQCapiDisconnect(0, uint32_t(plci_));
      break;
    case CAPI_DATA_B3:
      // The data are copied into the queue before Respond, since the response lets CAPI reuse its
      // buffer.
      if (m.DataLength > 0 && m.Data != nullptr) DataAvailable(m.Data, m.DataLength);
      Respond(m);
      break;
    default: break;
  }
}

// Handles the answer to a request of this line. Info below 0x100 means the request was taken,
// perhaps with a warning, and the state advances; from 0x100 on it failed.
void CZQCapiLine::Confirmation(const _cmsg& m) {
  if (m.Info < 0x100) {
    switch (m.Command) {
      case CAPI_ALERT:
      case CAPI_LISTEN:
      case CAPI_INFO: break;
      case CAPI_CONNECT:
        // From here on messages match the line by its own PLCI instead of by its controller.
        plci_ = int32_t(m.adr.adrPLCI);
        b3Initiative_ = true;
        placing_ = false;
        StateChange(kCapiDConnectPending);
        break;
      case CAPI_DISCONNECT: StateChange(kCapiDDisconnectPending); break;
      case CAPI_CONNECT_B3:
        ncci_ = int32_t(m.adr.adrNCCI);
        StateChange(kCapiBConnectPending);
        break;
      case CAPI_DISCONNECT_B3:
        b3Initiative_ = true;
        StateChange(kCapiBDisconnectPending);
        break;
      case CAPI_DATA_B3:
        if (m.Info != 0) Trace(1, "ZQCapi: Warning code %0X on send confirmation.\n", m.Info);
        WriteComplete(0);
        break;
      default:
        Trace(1, "ZQCapi: Confirmation for unknown operation (%04X).\n", unsigned(Command(m)));
        break;
    }
    return;
  }
  Trace(1, "Error: Info value %04X indicates error, function HandleConfirmation\n", m.Info);
  switch (m.Command) {
    case CAPI_ALERT:
    case CAPI_LISTEN:
    case CAPI_INFO: TraceRequestError(m); break;
    case CAPI_CONNECT:
      // A refused call goes back to Disconnected, so refused_ is what tells the owner about it.
      if (placing_) refused_ = true;
      placing_ = false;
      StateChange(kCapiDisconnected);
      break;
    // Without B3 the call can carry no data, so the D channel is hung up too.
    case CAPI_CONNECT_B3: (void)ZQCapiDisconnect(0, uint32_t(plci_)); break;
    case CAPI_DATA_B3: WriteComplete(m.Info); break;
    default: break;
  }
}

// ---- The line list ----

int AddLine(CZQCapiLine* line) {
  Trace(3, ">AddLine\n");
  // New records go to the head. Duplicates are not checked here; AcceptCalls and PlaceCall look
  // the line up first.
  auto* r = new (std::nothrow) _LineRec{pLineList, line};
  if (r == nullptr) {
    Trace(1, "ZQCapi: Out of memory.  Could not add line to connection list.\n");
    return ceMemory;
  }
  pLineList = r;
  Trace(3, "<AddLine\n");
  return 0;
}

// Unlinks the record and frees it, but not the line. A line that is not listed is ignored.
void DelLine(CZQCapiLine* line) {
  _LineRec* previous = nullptr;
  _LineRec* r = LineToLineRec(line, &previous);
  if (r == nullptr) return;
  if (previous != nullptr) previous->next = r->next;
  else pLineList = r->next;
  delete r;
}

CZQCapiLine* ZQCapiFindConnectionByPLCI(uint32_t plci) { return FindPLCI(plci); }
CZQCapiLine* ZQCapiFindConnectionByNCCI(uint32_t ncci) { return FindNCCI(ncci); }

// ---- The pump ----

void ZQCapiIdle() {
  // The bound keeps one Idle step short under heavy traffic; what is left waits for the next call.
  // An unknown message uses up one of the six turns, while an empty queue or another error ends
  // the pass.
  for (int i = 0; i < 6; ++i) {
    _cmsg* m = nullptr;
    const unsigned err = ZQCapiGetMessage(&m);
    if (err == kCapiQueueEmpty) return;
    if (err == kCapiUnknownMessage) continue;
    if (err == kCapiUnknownSubcommand) {
      Trace(1, "ZQCapi: Unknown subcommand in function ZQCapiIdle.\n");
      return;
    }
    if (err != 0) {
      Trace(1, "ZQCapi: CAPI_GET_CMSG returns error %08lX\n.", (unsigned long)err);
      return;
    }
    if (m->Subcommand == CAPI_CONF) {
      HandleConfirmation(*m);
    } else if (m->Subcommand == CAPI_IND) {
      HandleIndication(*m);
    } else {
      Trace(1, "ZQCapi: Unknown subcommand in function ZQCapiIdle.\n");
      return;
    }
  }
}

// Answers for calls no line claims. An incoming call is rejected so that the caller is not left
// waiting, and DISCONNECT and INFO are acknowledged; other indications are only traced.
void ZQCapiDefIndication(const _cmsg& m) {
  switch (m.Command) {
    case CAPI_CONNECT: Respond(m, CZQCapiLine::kRejectNormal); break;
    case CAPI_DISCONNECT:
      Trace(1, "ZQCapi: DISCONNECT for unknown connection!\n");
      Respond(m);
      break;
    case CAPI_INFO: Respond(m); break;
    default:
      Trace(1, "Error: Indication (%02.2lXh) not handled in function ZQCapiDefResponse.\n",
            (unsigned long)m.Command);
      break;
  }
}

void ZQCapiDefConfirmation(const _cmsg& m) {
  // With no line to update, a successful confirmation needs no action; failures are traced.
  if (m.Info < 0x100) return;
  switch (m.Command) {
    case CAPI_ALERT:
    case CAPI_LISTEN:
    case CAPI_INFO: TraceRequestError(m); break;
    case CAPI_CONNECT: Trace(1, "ZQCapi: CONNECT on unknown connection.\n"); break;
    case CAPI_DISCONNECT:
      Trace(1, "ZQCapi: Invalid PLCI error in DISCONNECT_CONF in function HandleConfirmation.\n");
      break;
    case CAPI_CONNECT_B3:
      Trace(1, "ZQCapi: Invalid PLCI error in CONNECT_B3_CONF in function HandleConfirmation.\n");
      break;
    case CAPI_DISCONNECT_B3:
      Trace(1,
            "ZQCapi: Invalid NCCI error in DISCONNECT_B3_CONF in function HandleConfirmation.\n");
      break;
    default: break;
  }
}

// Keeps bytes 0x20 to 0x7E and drops the others, so 0x00, 0x83, '4', '2' becomes "42". out needs
// 32 bytes, and null input gives an empty string.
void FilterCallerID(const uint8_t* bytes, size_t length, char* out) {
  size_t n = 0;
  for (size_t i = 0; bytes != nullptr && i < length && n < 31; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] <= 0x7E) out[n++] = char(bytes[i]);
  }
  out[n] = '\0';
}

void ZQCapiError(int code) {
  // A code without a name is passed over silently.
  if (const char* name = ZQCapiErrorName(code)) ZQCapiMessageBox(name, 0, nullptr);
}

void ZQCapiMessageBox(const char* text, int, const char* title) {
  ZQprintf("%s: %s\n", title != nullptr ? title : "ZQCapi Error", text);
}
