/*
 * Carries a byte stream over a modem call and steers a session by the state of that call. Init
 * parses the settings, installs the state callback and starts dialling or listening; afterwards
 * both Idle methods run linePump, and line states reach UpdateState through LineStateProc and set
 * portState_. The driver moves data only while portState_ says connected, with readWord_ and
 * writeWord_ marking a transfer that a later Idle must finish. The session's Idle turns the same
 * port state into its own state_, and its Close hangs up in steps that further Idle calls
 * complete.
 */
#include "transport/tapi/sertapi.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqkeyword.h"

namespace {

// Each text limit is one less than its field in tConfig (31 for 32 bytes), because the first byte
// holds the length. The entry with the empty keyword ends the table.
const tKeyWordList kTapiKeywords[] = {
    {"ORIG", kKWShort, offsetof(CSerTAPI::tConfig, orig), 0, 0},
    {"TAPIID", kKWPString, offsetof(CSerTAPI::tConfig, tapiId), 31, 0},
    {"TAPIPORT", kKWPString, offsetof(CSerTAPI::tConfig, tapiPort), 99, 0},
    {"LINE", kKWPString, offsetof(CSerTAPI::tConfig, line), 31, 0},
    {"PHONE", kKWPString, offsetof(CSerTAPI::tConfig, phone), 151, 0},
    {"", 0, 0, 0, 0},
};

// The switches of the DEBUG section, read once: traces, dumps of received and sent bytes.
struct tSwitches {
  // The rx and tx dumps also need trace: their callers test both switches.
  bool trace, rx, tx;
};
tSwitches& Switches() {
  static tSwitches switches{ZQGetPrivateProfileInt("DEBUG", "TAPI", 0) != 0,
                                  ZQGetPrivateProfileInt("DEBUG", "TAPIRX", 0) != 0,
                                  ZQGetPrivateProfileInt("DEBUG", "TAPITX", 0) != 0};
  return switches;
}
bool TraceOn() { return Switches().trace; }

// A length-prefixed text as C text into out (room for most + 1).
void Text(const uint8_t* pstring, size_t most, char* out) {
  // A length byte above the limit is cut, so 200 with a limit of 31 copies 31 characters and puts
  // the terminator at out[31].
  const size_t n = pstring[0] < most ? pstring[0] : most;
  std::memcpy(out, pstring + 1, n);
  out[n] = '\0';
}

// Writes a dump of bytes moved (the first 16 shown one a line).
void DumpBuf(const char* marker, const char* label, uint32_t count, const uint8_t* bytes) {
  if (count == 0) return;
  ZQprintf("QVP/TAPI%s: %s %lu bytes.\n", marker, label, (unsigned long)count);
  for (uint32_t i = 0; i < count && i < 16; ++i) {
    const unsigned long b = bytes[i];
    // Only printable ASCII is shown as a character; other bytes appear as numbers alone, so
    // control codes cannot disturb the trace.
    if (b >= 32 && b <= 126) ZQprintf("QVP/TAPI%s: %s [%02lXh, %3lu] '%c'\n", marker, label, b, b, int(b));
    else ZQprintf("QVP/TAPI%s: %s [%02lXh, %3lu]\n", marker, label, b, b);
  }
  if (count > 16) ZQprintf("   ...\n");
}

// A platform error of the call's descriptor: one that shows the descriptor gone (the call
// dropped under it) is the modem's dropped connection.
int CommTranslateFatal(int error) {
  // Other errors come back unchanged. ReadSome and WriteSome use that to tell them apart and
  // report 1027 instead, while ResetErrs hands them on as they are.
  return error == EBADF || error == EIO ? 1061 : error;
}

void LineStateProc(int32_t state, int32_t reason, void* driver) {
  if (driver != nullptr) static_cast<CSerTAPI*>(driver)->UpdateState(state, reason);
}

int QVPTapiProc(void*) { return 0; }

// The session's wait for the line to go down after the hang-up.
constexpr int16_t kTapiHangUpWait = 19;

}  // namespace

void SetTapiTraceSwitches(bool trace, bool received, bool sent) {
  Switches() = tSwitches{trace, received, sent};
}

// Several line-system errors share one result, so the trace names the incoming code before the
// override is applied; otherwise teNoCall and teParameter, both 1019, could not be told apart.
int TapiErrorToQVP(int32_t code, int override) {
  if (code == 0) return 0;
  int mapped;
  const char* name = nullptr;
  switch (code) {
    case teMemory: mapped = 1002; name = "teMemory"; break;
    case teNotFound: mapped = 1058; name = "teNotFound"; break;
    case teAlreadyOpen: mapped = 1057; name = "teAlreadyOpen"; break;
    case teNoLine: mapped = 1058; name = "teNoLine"; break;
    case teNoCall: mapped = 1019; name = "teNoCall"; break;
    case teNotSupported: mapped = 1017; name = "teNotSupported"; break;
    case teParameter: mapped = 1019; name = "teParameter"; break;
    case teProgramError: mapped = 1011; name = "teProgramError"; break;
    case teUserCancel: mapped = 1011; name = "teUserCancel"; break;
    default: mapped = 1072; break;
  }
  if (TraceOn()) {
    if (name != nullptr) ZQprintf("QVP/TAPI: ZQTapi return code %s.\n", name);
    else ZQprintf("QVP/TAPI: Unrecognized ZQTapi error %08lX.\n", (unsigned long)uint32_t(code));
  }
  return override != 0 ? override : mapped;
}

CSerTAPI::CSerTAPI() {
  (void)Switches();
  // The status pointers refer to this object's own words, so a copied or moved driver would still
  // point into the old one.
  readStatus = &readWord_;
  writeStatus = &writeWord_;
}

CSerTAPI::~CSerTAPI() {
  if (TraceOn()) ZQprintf("QVP/TAPI: CSerTapi destructor.\n");
  // The call is dropped before its line is closed. The callback holds a bare pointer to this
  // driver, so it has to be removed before the object is gone.
  Close(0);
  (void)line_.Close();
  line_.SetNotify(nullptr, nullptr);
  (void)line_.Reset();
}

int CSerTAPI::Init(const tCfgRec* cfg, uint32_t listen) {
  if (TraceOn()) ZQprintf("QVP/TAPI: CSerTapi Init.\n");
  if (int err = CSerIO::Init(cfg, listen)) return err;
  config_ = tConfig{};
  if (cfg != nullptr && cfg->connection != nullptr)
    KWStrToStruct(cfg->connection, kTapiKeywords, &config_, 0, nullptr);
  // Parsed second into the same structure, so a keyword given in both texts ends with the value
  // from settings.
  if (cfg != nullptr && cfg->settings != nullptr)
    KWStrToStruct(cfg->settings, kTapiKeywords, &config_, 0, nullptr);
  char id[32], line[32], phone[152];
  Text(config_.tapiPort, 99, portName_);
  Text(config_.tapiId, 31, id);
  Text(config_.line, 31, line);
  Text(config_.phone, 151, phone);
  if (system_.Init(10) != 0) return 1072;
  // The two numbers use different bases: the text "10" gives 16 as permanent id but 10 as line
  // number. Text without leading digits gives 0.
  permanentId_ = uint32_t(std::strtoul(id, nullptr, 16));
  lineNumber_ = uint32_t(std::strtoul(line, nullptr, 10));
  if (int32_t err = line_.Init(&system_, permanentId_)) return TapiErrorToQVP(err, 0);
  // The callback is installed before the call is started, so that no state change of the new call
  // goes unreported.
  line_.SetNotify(&LineStateProc, this);
  const int32_t err = config_.orig != 0 ? line_.PlaceCall(phone, nullptr)
                                        : line_.AcceptCalls(&QVPTapiProc);
  if (err != 0) return TapiErrorToQVP(err, 0);
  portState_ = config_.orig != 0 ? kTapiPortDialling : kTapiPortListening;
  return 0;
}

// Folds the line's states into the fewer port states: ringback and proceeding still count as
// dialling. A state not listed leaves everything as it was, and the reason is stored only on a
// disconnect.
void CSerTAPI::UpdateState(int32_t lineState, int32_t reason) {
  const char* name = nullptr;
  switch (lineState) {
    case kTapiIdle: portState_ = kTapiPortIdle; name = "IDLE"; break;
    case kTapiDialling:
    case kTapiRingback:
    case kTapiProceeding: portState_ = kTapiPortDialling; name = "DIALING"; break;
    case kTapiConnected: portState_ = kTapiPortConnected; name = "CONNECTED"; break;
    case kTapiDisconnected:
      portState_ = kTapiPortIdle;
      reason_ = tTapiDisconnect(reason);
      name = "DISCONNECTED";
      break;
    default: return;
  }
  // Stays set after the call ends, which is how Idle tells a lost link from one that has not come
  // up yet.
  if (portState_ == kTapiPortConnected) wasConnected_ = true;
  if (TraceOn()) ZQprintf("QVP/TAPI: CSerTapi line state %s.\n", name);
}

int CSerTAPI::ReadSome(uint8_t* buffer, uint32_t length, const char* marker) {
  const ssize_t n = read(line_.GetCommHandle(), buffer, length);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    // Saved at once, because the trace call below may change errno.
    const int error = errno;
    if (TraceOn()) ZQprintf("QVP/TAPI%s: ReadFile error %lu (%08lXh).\n", marker, (unsigned long)error, (unsigned long)error);
    const int translated = CommTranslateFatal(error);
    return translated == error ? 1027 : translated;
  }
  const uint32_t got = n < 0 ? 0 : uint32_t(n);
  if (Switches().rx && TraceOn()) DumpBuf(marker, "Read", got, buffer);
  // A short read is kept open: with 100 wanted and 30 there, readAt_ moves on by 30, readWanted_
  // becomes 70 and readWord_ 1. Having no data yet counts as 0 bytes, not as an error.
  if (got < length) {
    readAt_ = buffer + got;
    readWanted_ = length - got;
    readWord_ = 1;
  }
  return 0;
}

// Returns 0 for an incomplete read too; the read is finished when readWord_ is 0. Until then the
// caller's buffer must stay valid, since Idle goes on filling it. One read may be outstanding at a
// time, because there is only one readAt_ and readWanted_.
int CSerTAPI::Read(uint8_t* buffer, uint32_t* length) {
  if (portState_ != kTapiPortConnected) return 1027;
  if (readWord_ != 0) {
    if (TraceOn()) ZQprintf("QVP/TAPI%s: [%s] Too many async reads issued!\n", "", PortName());
    return 1017;
  }
  if (*length == 0) return 0;
  return ReadSome(buffer, *length, "");
}

int CSerTAPI::WriteSome() {
  const ssize_t n = write(line_.GetCommHandle(), writing_.data(), writing_.size());
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    const int error = errno;
    if (TraceOn()) ZQprintf("QVP/TAPI: [%s] WriteFile error %lu (%08lXh).\n", PortName(), (unsigned long)error, (unsigned long)error);
    // After a fatal error the unsent bytes are discarded and the write no longer counts as
    // outstanding, so Idle does not retry it.
    writing_.clear();
    writeWord_ = 0;
    const int translated = CommTranslateFatal(error);
    return translated == error ? 1027 : translated;
  }
  // Keeps just what the device did not take: of 100 bytes with 60 taken, 40 stay and writeWord_ is
  // 1. When the device takes nothing, all of them wait for the next Idle.
  if (n > 0) writing_.erase(writing_.begin(), writing_.begin() + n);
  writeWord_ = writing_.empty() ? 0 : 1;
  return 0;
}

int CSerTAPI::Write(const uint8_t* buffer, uint32_t* length) {
  if (portState_ != kTapiPortConnected) return 1027;
  if (Switches().tx && TraceOn()) DumpBuf("", "Write", *length, buffer);
  if (writeWord_ != 0) {
    if (TraceOn()) ZQprintf("QVP/TAPI: [%s] Too many async writes issued!\n", PortName());
    return 1017;
  }
  if (*length == 0) return 0;
  // The bytes are copied, so unlike with Read the caller may reuse its buffer as soon as this
  // returns.
  writing_.assign(buffer, buffer + *length);
  if (int err = WriteSome()) return err;
  if (writeWord_ == 0 && TraceOn()) ZQprintf("QVP/TAPI: Wrote %lu bytes (immediate).\n", (unsigned long)*length);
  return 0;
}

int CSerTAPI::Idle() {
  // Run first, since it can deliver a state change that decides whether the descriptor may be used
  // below.
  linePump();
  if (portState_ != kTapiPortConnected) {
    // A call that was connected and went down ends the link; before that there is no data.
    if (!wasConnected_) return 0;
    // Transfers still waiting can no longer finish, so their words are cleared before the loss is
    // reported.
    if (readWord_ == 1) readWord_ = 0;
    if (writeWord_ == 1) writeWord_ = 0;
    return 1027;
  }
  if (writeWord_ != 0) {
    const size_t before = writing_.size();
    if (int err = WriteSome()) return err;
    if (writeWord_ == 0 && Switches().tx && TraceOn()) ZQprintf("QVP/TAPI(Idle): %lu bytes written.\n", (unsigned long)before);
  }
  if (readWord_ == 0) return 0;
  // Cleared before the call because ReadSome sets it again if bytes are still missing: with 70
  // wanted and 50 arriving, 20 stay wanted. On an error it remains 0.
  readWord_ = 0;
  return ReadSome(readAt_, readWanted_, "(via Idle)");
}

void CSerTAPI::Flush(int input, int output) {
  if (portState_ != kTapiPortConnected) return;
  if (input != 0) {
    (void)tcflush(line_.GetCommHandle(), TCIFLUSH);
    // Gives up the waiting read, so Idle writes nothing more into that buffer; bytes already
    // placed there stay.
    readWord_ = 0;
  }
  if (output != 0) {
    (void)tcflush(line_.GetCommHandle(), TCOFLUSH);
    writing_.clear();
    writeWord_ = 0;
  }
  (void)ResetErrs(nullptr, nullptr);
}

int CSerTAPI::ResetErrs(uint32_t* errors, uint32_t* status) {
  uint32_t localErrors = 0, localStatus = 0;
  if (errors == nullptr) errors = &localErrors;
  if (status == nullptr) status = &localStatus;
  *errors = 0;
  *status = 0;
  const int fd = line_.GetCommHandle();
  // Tests the descriptor itself, because the failing counter request below is taken as a line
  // without counters and would hide a closed descriptor.
  if (fcntl(fd, F_GETFD) < 0) return CommTranslateFatal(errno);
  serial_icounter_struct counts{};
  // Lines without error counters (a pseudo-terminal) have no errors to tell.
  if (ioctl(fd, TIOCGICOUNT, &counts) != 0) return 0;
  const uint32_t now[5] = {uint32_t(counts.brk), uint32_t(counts.frame), uint32_t(counts.overrun),
                           uint32_t(counts.buf_overrun), uint32_t(counts.parity)};
  // In the same order as the counters in now, so index 1 pairs the framing counter with 0x8. If
  // that counter goes from 3 to 5, the bit is set once and 5 becomes the new base for the next
  // call.
  const uint32_t bits[5] = {0x10, 0x8, 0x2, 0x1, 0x4};
  for (int i = 0; i < 5; ++i) {
    if (now[i] != counts_[i]) *errors |= bits[i];
    counts_[i] = now[i];
  }
  if (TraceOn() && *errors != 0) {
    static const struct { uint32_t bit; const char* name; } kNames[] = {
        {0x10, " BREAK"}, {0x8, " FRAME"}, {0x400, " I/O"}, {0x8000, " MODE"},
        {0x2, " OVERRUN"}, {0x1, " RXFULL"}, {0x4, " RXPARITY"}, {0x100, " TXFULL"},
        {0x800, " NOTSEL"}, {0x200, " TIMEOUT"}, {0x1000, " PAPER"}};
    ZQprintf("QVP/TAPI: [%s] Detected error(s):", PortName());
    for (const auto& entry : kNames) {
      if ((*errors & entry.bit) != 0) ZQprintf("%s", entry.name);
    }
    ZQprintf("\n");
  }
  return 0;
}

// The caller sets kSerOutput or kSerInput to ask about that direction; the bit survives only if
// bytes are waiting there. When both are asked, extra receives the input count.
int CSerTAPI::Status(uint32_t* flags, uint32_t* extra) {
  uint32_t count = 0;
  *flags |= kSerCarrier;
  if ((*flags & kSerOutput) != 0) {
    if (writeWord_ == 0) *flags &= ~kSerOutput;
    else count = uint32_t(writing_.size());
  }
  if ((*flags & kSerInput) != 0) {
    // Called for its result alone: a dead descriptor ends the query here, whereas a failing
    // FIONREAD merely counts as nothing queued.
    if (int err = ResetErrs(nullptr, nullptr)) return err;
    int queued = 0;
    if (ioctl(line_.GetCommHandle(), FIONREAD, &queued) != 0) queued = 0;
    count = uint32_t(queued);
    if (queued == 0) *flags &= ~kSerInput;
  }
  if (extra != nullptr) *extra = count;
  return 0;
}

// Drops the call but leaves the line open; the destructor closes it. The port state is not set
// here but follows from the line's notification.
void CSerTAPI::Close(int) {
  if (TraceOn()) ZQprintf("QVP/TAPI: CSerTapi closing line.\n");
  (void)line_.DropCall();
}

// ---- The session ----

CSerTAPI* CSessTAPI::TapiDriver() const { return dynamic_cast<CSerTAPI*>(driver_); }

int CSessTAPI::NewDriver(tPortIOType portType, CSerIO** driver) {
  if (portType != 16) return CSessMdm::NewDriver(portType, driver);
  *driver = new (std::nothrow) CSerTAPI();
  return 0;
}

int CSessTAPI::Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) {
  if (int err = CSessMdm::Open(portType, cfg, answer)) return err;
  CSerTAPI* tapi = TapiDriver();
  // Replaces the state left by the base Open, so that this class's Idle follows the call from
  // dialling or waiting onwards.
  state_ = tapi != nullptr && tapi->Config().orig != 0 ? kMdmDial : kMdmWaitConnect;
  return 0;
}

// Hanging up takes several calls. The base class handles the states before kMdmHangUpDone; there
// the call is dropped and the session waits. Repeated calls during the wait do nothing, and Idle
// finishes once the port is no longer connected.
int CSessTAPI::Close() {
  switch (state_) {
    case kTapiHangUpWait: return 0;
    case kMdmHangUpDone:
      if (CSerTAPI* tapi = TapiDriver()) tapi->Close(0);
      state_ = kTapiHangUpWait;
      return 0;
    default: return CSessMdm::Close();
  }
}

int CSessTAPI::Idle() {
  CSerTAPI* tapi = TapiDriver();
  if (tapi == nullptr) return 1072;
  linePump();
  // Read after linePump, so the decisions below use the newest state.
  const tTapiPortState port = tapi->GetState();
  switch (state_) {
    case kMdmClosed: return 0;
    case kMdmHangUpDone: return Close();
    case kMdmDial:
      if (port == kTapiPortConnected) {
        state_ = kMdmWaitConnect;
      } else if (port == kTapiPortIdle) {
        const tTapiDisconnect reason = tapi->GetDiscReason();
        // Busy and unavailable are tested before the range comparison, so they keep their own
        // results wherever their values lie. A reason below kTapiDiscRejected simply closes the
        // session.
        state_ = reason == kTapiDiscBusy          ? kMdmBusy
                 : reason == kTapiDiscUnavailable ? kMdmNoCarrier
                 : reason >= kTapiDiscRejected    ? kMdmNoAnswer
                                                  : kMdmClosed;
      } else if (port == kTapiPortListening) {
        state_ = kMdmClosed;
      }
      return 0;
    case kMdmWaitConnect:
      // A login script, if there is one, runs before the connection request.
      if (port == kTapiPortConnected) state_ = ScriptText() != nullptr ? kMdmScript : kMdmConnReq;
      else if (port == kTapiPortIdle) state_ = kMdmClosed;
      return 0;
    case kTapiHangUpWait:
      if (port != kTapiPortConnected) state_ = kMdmClosed;
      return 0;
    default: return CSessMdm::Idle();
  }
}

int CSessTAPI::Status(uint32_t* flags, tQVPStatus* record) {
  uint32_t bits = 0;
  // Collected in a local, so flags may be null and stays untouched when the base call fails.
  if (int err = CSessMdm::Status(&bits, record)) return err;
  CSerTAPI* tapi = TapiDriver();
  const bool up = tapi != nullptr && tapi->GetState() == kTapiPortConnected;
  // While dialling or waiting the session is never reported up, and during the hang-up wait it
  // still is. The script and connect states keep the base class's answer; in the remaining states
  // the port decides.
  switch (state_) {
    case kMdmDial:
    case kMdmWaitConnect: bits = (bits | 0x20) & ~kQVPStatusUp; break;
    case kMdmScript:
    case kMdmConnReq:
    case kMdmConnReply:
    case kMdmScriptNext: break;
    case kTapiHangUpWait: bits |= kQVPStatusUp; break;
    default: bits = up ? (bits | kQVPStatusUp) : (bits & ~kQVPStatusUp); break;
  }
  if (flags != nullptr) *flags = bits;
  if (record != nullptr) record->serialWord = 2;
  return 0;
}

CSessQVPBase* QVPNewTapiSession(tPortIOType) { return new (std::nothrow) CSessTAPI(); }
