/*
 * Makes an ISDN line usable as a serial port and runs a modem session over it. CSerCAPI reads its
 * settings from keyword strings, places or awaits a call on line_, and starts reads and writes
 * whose outcome arrives later in readWord_ and writeWord_. Its GetState reduces the line's state
 * to a port state, which CSessCAPI follows to step from waiting to connected and from hang-up to
 * closed. These steps happen in Idle, so both classes depend on being called regularly.
 */
#include "transport/isdn/sercapi.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqkeyword.h"

namespace {

// The limits 127, 31 and 151 are repeated in Init's calls of Text and in its buffers, so they have
// to change together. The row with the empty name ends the list.
const tKeyWordList kCapiKeywords[] = {
    {"ORIG", kKWShort, offsetof(CSerCAPI::tConfig, orig), 0, 0},
    {"CAPIPORT", kKWPString, offsetof(CSerCAPI::tConfig, capiPort), 127, 0},
    {"LINE", kKWPString, offsetof(CSerCAPI::tConfig, line), 31, 0},
    {"PHONE", kKWPString, offsetof(CSerCAPI::tConfig, phone), 151, 0},
    {"B1", kKWShort, offsetof(CSerCAPI::tConfig, b1), 0, 0},
    {"B2", kKWShort, offsetof(CSerCAPI::tConfig, b2), 0, 0},
    {"B3", kKWShort, offsetof(CSerCAPI::tConfig, b3), 0, 0},
    {"", 0, 0, 0, 0},
};

// The CAPI switch of the DEBUG section, read once.
bool TraceOn() {
  static const bool on = ZQGetPrivateProfileInt("DEBUG", "CAPI", 0) != 0;
  return on;
}

// The last line state any ISDN driver saw (for the traces).
int32_t gLastLineState = -1;

// A length-prefixed text as C text into out (room for 256).
void Text(const uint8_t* pstring, size_t most, char* out) {
  // A length byte above the field's limit is cut to it, so out needs most + 1 bytes: 31 fits
  // line[32] and 151 fits phone[152].
  const size_t n = pstring[0] < most ? pstring[0] : most;
  std::memcpy(out, pstring + 1, n);
  out[n] = '\0';
}

// The session's wait for the line to go down after the hang-up.
constexpr int16_t kCapiHangUpWait = 19;

}  // namespace

int CapiErrorToQVP(int code, int override) {
  // Success stays 0 even when an override is given.
  if (code == 0) return 0;
  int mapped;
  switch (code) {
    case ceMemory: mapped = 1002; break;
    case ceNotFound: mapped = 1058; break;
    case ceAlreadyOpen: mapped = 1057; break;
    case ceNoLine: mapped = 1058; break;
    case ceNoCall: mapped = 1019; break;
    case ceNotSupported: mapped = 1017; break;
    case ceParameter: mapped = 1019; break;
    case ceProgramError: mapped = 1011; break;
    case ceUserCancel: mapped = 1011; break;
    // Takes in the codes without a case of their own, such as ceNoController and plain CAPI
    // results.
    default: mapped = 1072; break;
  }
  if (TraceOn()) {
    if (const char* name = ZQCapiErrorName(code)) {
      // The names begin with a blank, which is skipped here.
      ZQprintf("QVP/CAPI: ZQCapi return code %s.\n", name + 1);
    } else {
      ZQprintf("QVP/CAPI: Unrecognized ZQCapi error %08lX.\n", (unsigned long)code);
    }
  }
  // The override replaces the result alone; the trace above has already shown the real code.
  return override != 0 ? override : mapped;
}

CSerCAPI::CSerCAPI() {
  (void)TraceOn();
  // Aimed at the words that line_ and Idle write, so whoever started a read or write can follow
  // its completion there.
  readStatus = &readWord_;
  writeStatus = &writeWord_;
}

CSerCAPI::~CSerCAPI() {
  if (TraceOn()) ZQprintf("QVP/CAPI: CSerCapi destructor.\n");
  // Hangs up while line_ still exists.
  Close(0);
}

int CSerCAPI::Init(const tCfgRec* cfg, uint32_t listen) {
  if (int err = CSerIO::Init(cfg, listen)) return err;
  // Back to the defaults, so that nothing of an earlier Init remains where a keyword is absent.
  config_ = tConfig{};
  if (cfg != nullptr && cfg->connection != nullptr) {
    KWStrToStruct(cfg->connection, kCapiKeywords, &config_, 0, nullptr);
  }
  // Parsed after the connection string into the same structure, so the settings have the last
  // word.
  if (cfg != nullptr && cfg->settings != nullptr) {
    KWStrToStruct(cfg->settings, kCapiKeywords, &config_, 0, nullptr);
  }
  char line[32];
  char phone[152];
  Text(config_.capiPort, 127, portName_);
  Text(config_.line, 31, line);
  Text(config_.phone, 151, phone);
  // The number behind a '#' counts from 1 and the index from 0: "ISDN#2" and "2" both give index
  // 1. Text without a number, 0 and negative numbers give index 0.
  const char* hash = std::strchr(line, '#');
  const long number = std::strtol(hash != nullptr ? hash + 1 : line, nullptr, 10);
  lineIndex_ = uint16_t(number > 0 ? number - 1 : 0);
  int err = line_.Init(portName_, lineIndex_);
  if (err == 0) {
    // The protocols are handed over before a call is placed or accepted.
    line_.SetBProtocols(uint16_t(config_.b1), uint16_t(config_.b2), uint16_t(config_.b3));
    err = config_.orig != 0 ? line_.PlaceCall(phone, nullptr) : line_.AcceptCalls(true);
  }
  if (err != 0) return CapiErrorToQVP(err, 0);
  // GetState relies on this start value: it keeps a placed call dialling while the line still
  // reports itself disconnected.
  portState_ = config_.orig != 0 ? kCapiPortDialling : kCapiPortListening;
  return 0;
}

int CSerCAPI::Read(uint8_t* buffer, uint32_t* length) {
  // The word has to be 0 again before the next read. It is 1 while one is pending, and an error
  // left in it blocks further reads as well.
  if (readWord_ != 0) {
    if (TraceOn()) ZQprintf("QVP/CAPI%s: [%s] Too many async reads issued!\n", "", PortName());
    return 1017;
  }
  if (*length > 0x7FFF) return 1011;
  // Answered at once without touching readWord_, so there is no completion to wait for.
  if (*length == 0) return 0;
  const int err = line_.Read(buffer, *length, &readWord_);
  if (err != 0) {
    if (TraceOn()) {
      ZQprintf("QVP/CAPI%s: Read error %lu (%08lXh).\n", "", (unsigned long)err,
               (unsigned long)err);
    }
    return CapiErrorToQVP(err, 0);
  }
  return 0;
}

int CSerCAPI::Write(const uint8_t* buffer, uint32_t* length) {
  // The same rule as for reads. A word that Idle has turned into 1027 also keeps further writes
  // out until it is reset.
  if (writeWord_ != 0) {
    if (TraceOn()) ZQprintf("QVP/CAPI: [%s] Too many async writes issued!\n", PortName());
    return 1017;
  }
  const int err = line_.Write(buffer, *length, &writeWord_);
  if (err != 0) {
    if (TraceOn()) {
      ZQprintf("QVP/CAPI: Write error %lu (%08lXh).\n", (unsigned long)err, (unsigned long)err);
    }
    return CapiErrorToQVP(err, 0);
  }
  return 0;
}

int CSerCAPI::Idle() {
  (void)line_.Idle();
  // A send the controller refused ends the link as a failed write of a COM port does.
  if (writeWord_ >= 0x100) writeWord_ = 1027;
  const tCapiPortState state = GetState();
  // Remembered for good, so that only a line that was once up can count as dropped; a call that
  // was never connected is left to the port state.
  if (state == kCapiPortConnected) wasConnected_ = true;
  // The far end hung up: no data can come any more, so the link ends as a COM port's does when
  // the carrier goes (it would otherwise wait for its time-outs, and the next call would be
  // offered to this line).
  bool closing = false;
  (void)line_.GetState(nullptr, &closing);
  // A hang-up from this side also leaves the connected state, but closing is set then and no drop
  // is reported.
  if (wasConnected_ && state != kCapiPortConnected && !closing) {
    // Traced once, although the result below is repeated at every further call.
    if (TraceOn() && !dropSeen_) ZQprintf("QVP/CAPI: [%s] Line dropped by the far end.\n", PortName());
    dropSeen_ = true;
    // Ends just a pending read; a word with any other value keeps its result.
    if (readWord_ == 1) readWord_ = 1061;
    return 1061;
  }
  return 0;
}

int CSerCAPI::Status(uint32_t* flags, uint32_t* extra) {
  uint32_t available = 0, pending = 0;
  line_.GetCount(&available, &pending);
  uint32_t count = 0;
  *flags |= kSerCarrier;
  // When both directions are asked for, the input count wins, as it is set last. With 5 bytes
  // available and none pending, both flags set, the output flag is cleared, the input flag stays
  // and *extra becomes 5.
  if ((*flags & kSerOutput) != 0) {
    count = pending;
    if (pending == 0) *flags &= ~kSerOutput;
  }
  if ((*flags & kSerInput) != 0) {
    count = available;
    if (available == 0) *flags &= ~kSerInput;
  }
  if (extra != nullptr) *extra = count;
  return 0;
}

void CSerCAPI::NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) {
  if (text == nullptr || room == 0) return;
  text[0] = '\0';
  // Null asks for the current caller; for a given address the text stays empty.
  if (address != nullptr) return;
  char id[64];
  if (line_.GetCallerID(id, sizeof id) == 0) std::strcpy(id, "<Unknown>");
  // Cut to leave room for the NUL; with room 1 the text is empty.
  const size_t n = std::strlen(id) < room - 1 ? std::strlen(id) : room - 1;
  std::memcpy(text, id, n);
  text[n] = '\0';
}

// Accepting is switched off before the line is closed, so that a line going down is not opened to
// another call. Results are ignored, and the destructor runs this again after a session's own
// close.
void CSerCAPI::Close(int) {
  if (TraceOn()) ZQprintf("QVP/CAPI: CSerCapi closing line.\n");
  (void)line_.AcceptCalls(false);
  (void)line_.Close();
}

tCapiPortState CSerCAPI::GetState() {
  bool accepting = false, closing = false;
  const tCapiLineState state = line_.GetState(&accepting, &closing);
  // The last state is shared by all drivers, so with several lines a trace may also mark the
  // change from one line to another.
  if (TraceOn() && state != gLastLineState) {
    const char* name = state == kCapiDisconnected ? "DISCONNECTED"
                       : state == kCapiConnected  ? "CONNECTED"
                       : state == kCapiDConnectPending || state == kCapiDConnected ||
                               state == kCapiBConnectPending
                           ? "CONNECT PENDING"
                           : "DISCONNECT PENDING";
    ZQprintf("QVP/CAPI: CSerCapi line state %s.\n", name);
  }
  gLastLineState = state;
  switch (state) {
    case kCapiDisconnected:
      // A placed call stays dialling until its CONNECT_CONF; a refused one ends the attempt. A
      // line that had an offered call keeps its PLCI and is offered no other: once that call
      // has ended (the caller gave up during set-up) the port is idle, not listening.
      if (accepting && line_.GetPLCI() == -1) portState_ = kCapiPortListening;
      else if (portState_ != kCapiPortDialling || !line_.CallPending()) portState_ = kCapiPortIdle;
      break;
    case kCapiConnected: portState_ = kCapiPortConnected; break;
    case kCapiDConnectPending:
    case kCapiDConnected:
    case kCapiBConnectPending: portState_ = kCapiPortConnectPending; break;
    case kCapiBDisconnectPending:
    case kCapiDDisconnectPending: portState_ = kCapiPortClosing; break;
    default:
      if (TraceOn()) ZQprintf("QVP/CAPI: CSerCapi line state UNKNOWN.\n");
      portState_ = kCapiPortIdle;
      break;
  }
  if (closing) {
    if (TraceOn() && !closingSeen_) ZQprintf("QVP/CAPI: CSerCapi CLOSING.\n");
    // Outranks the state worked out above: a line still connected is reported as closing once its
    // hang-up has begun.
    portState_ = kCapiPortClosing;
  }
  closingSeen_ = closing;
  return portState_;
}

// ---- The session ----

CSerCAPI* CSessCAPI::CapiDriver() const { return dynamic_cast<CSerCAPI*>(driver_); }

int CSessCAPI::NewDriver(tPortIOType portType, CSerIO** driver) {
  // Port types other than 18 are left to the modem session.
  if (portType != 18) return CSessMdm::NewDriver(portType, driver);
  *driver = new (std::nothrow) CSerCAPI();
  // The result is 0 even without memory; *driver is null then, which Idle answers with 1072.
  return 0;
}

int CSessCAPI::Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) {
  if (int err = CSessMdm::Open(portType, cfg, answer)) return err;
  // Set after the base class has opened, to replace the state it chose. From here Idle just waits
  // for the port.
  state_ = kMdmWaitConnect;
  return 0;
}

int CSessCAPI::Close() {
  // Hanging up takes two passes: the base class handles the other states, and once kMdmHangUpDone
  // is reached Idle calls this again to close the driver. Further calls during the wait change
  // nothing.
  switch (state_) {
    case kCapiHangUpWait: return 0;
    case kMdmHangUpDone:
      if (CSerCAPI* capi = CapiDriver()) capi->Close(0);
      state_ = kCapiHangUpWait;
      return 0;
    default: return CSessMdm::Close();
  }
}

int CSessCAPI::Idle() {
  CSerCAPI* capi = CapiDriver();
  if (capi == nullptr) return 1072;
  (void)capi->Idle();
  // The driver's own result is dropped above; a line that has gone shows in this state instead.
  const tCapiPortState port = capi->GetState();
  switch (state_) {
    // There is no dialling to do here, as the driver's Init has already placed the call.
    case kMdmDial: state_ = kMdmWaitConnect; return 0;
    case kMdmWaitConnect:
      if (port == kCapiPortConnected) {
        state_ = ScriptText() != nullptr ? kMdmScript : kMdmConnReq;
      } else if (port == kCapiPortIdle || port == kCapiPortClosing) {
        state_ = kMdmClosed;
      }
      return 0;
    case kCapiHangUpWait:
      // A port that is still closing is enough to end the wait.
      if (port != kCapiPortConnected) state_ = kMdmClosed;
      return 0;
    case kMdmHangUpDone: return Close();
    default: return CSessMdm::Idle();
  }
}

int CSessCAPI::Status(uint32_t* flags, tQVPStatus* record) {
  uint32_t bits = 0;
  if (int err = CSessMdm::Status(&bits, record)) return err;
  // The session does not count as up before the call is connected, whatever the base class
  // reported.
  if (state_ == kMdmDial || state_ == kMdmWaitConnect) bits = (bits | 0x20) & ~kQVPStatusUp;
  // Still up while the line goes down, so that the session is not taken as ended before Idle has
  // set kMdmClosed.
  if (state_ == kCapiHangUpWait) bits |= kQVPStatusUp;
  if (flags != nullptr) *flags = bits;
  if (record != nullptr) record->serialWord = 2;
  return 0;
}

// Gives null when there is no memory, so the caller has to test the result.
CSessQVPBase* QVPNewCapiSession(tPortIOType) { return new (std::nothrow) CSessCAPI(); }
