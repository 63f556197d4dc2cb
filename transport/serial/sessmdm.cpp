/*
 * Takes a modem from reset to an open session and back to hang-up, as a state machine that moves
 * one small step per Idle call. state_ says what the session is doing; phase_ says which part of
 * sending, reading or pausing is under way, and at phase 0 IdleDecide picks the next action from
 * state_. A command leaves from line_, the answer is gathered in the same line_, and ProcessResult
 * turns it into a code and the next state. Open must come first, since Idle needs a driver.
 * Without a modem the session goes straight to the script or the connect exchange.
 */
#include "transport/serial/sessmdm.h"

#include <cctype>
#include <cstring>
#include <map>
#include <new>

#include "base/format/zqprintf.h"
#include "base/text/zqkeyword.h"
#include "base/text/zqresource.h"
#include "transport/link/qvpclock.h"

namespace {

// Ticks of the pause after most modem results, and of the connect reply's wait.
constexpr uint32_t kResultPause = 15;
// IdleDecide starts this wait once, with the first request; a repeat moves only connReqSent_, so
// it does not lengthen the wait.
constexpr uint32_t kConnReplyTicks = 3600;
// A connect request without its reply is made again, afresh, this often until the reply's
// time-out: the far end may have taken it while it was still ending its last call (its old link
// acknowledged it as a repeat) or lost it while it reset its line.
constexpr uint32_t kConnRepeatTicks = 300;

// MGTO, MSTO and MLTO are also keywords of the modem text, and Open lets a value of 0 or more
// given there win over these.
const tKeyWordList kDialKeywords[] = {
    {"PHONE", kKWPString, offsetof(CSessMdm::tDialSettings, phone), CSessMdm::kPhoneMax, 0},
    {"ORIG", kKWShort, offsetof(CSessMdm::tDialSettings, orig), 0, 0},
    {"DTRHANGUP", kKWShort, offsetof(CSessMdm::tDialSettings, dtrHangup), 0, 0},
    {"AUTOSPEED", kKWShort, offsetof(CSessMdm::tDialSettings, autoSpeed), 0, 0},
    {"CDSPEED", kKWShort, offsetof(CSessMdm::tDialSettings, cdSpeed), 0, 0},
    {"CD", kKWShort, offsetof(CSessMdm::tDialSettings, cd), 0, 0},
    {"MODEM", kKWShort, offsetof(CSessMdm::tDialSettings, modem), 0, 0},
    {"CONNDELAY", kKWShort, offsetof(CSessMdm::tDialSettings, connDelay), 0, 0},
    {"SPKR", kKWShort, offsetof(CSessMdm::tDialSettings, speaker), 0, 0},
    {"TONE", kKWShort, offsetof(CSessMdm::tDialSettings, tone), 0, 0},
    {"MGTO", kKWShort, offsetof(CSessMdm::tDialSettings, guardTicks), 0, 0},
    {"MSTO", kKWShort, offsetof(CSessMdm::tDialSettings, shortTicks), 0, 0},
    {"MLTO", kKWShort, offsetof(CSessMdm::tDialSettings, longTicks), 0, 0},
    {"", 0, 0, 0, 0},
};

// Each string has a slot of a length byte plus kModemStringMax characters, so string 2 starts two
// whole slots after the start of strings.
#define MODEM_STRING(name, index)                                                             \
  {name, kKWPString,                                                                          \
   int16_t(offsetof(CSessMdm::tModemText, strings) + (index) * (CSessMdm::kModemStringMax + 1)), \
   CSessMdm::kModemStringMax, 0}
const tKeyWordList kModemKeywords[] = {
    MODEM_STRING("MDMATT", CSessMdm::kAtt),     MODEM_STRING("MDMRESET", CSessMdm::kReset),
    MODEM_STRING("MDMINIT", CSessMdm::kInit),   MODEM_STRING("MDMDIAL", CSessMdm::kDialCmd),
    MODEM_STRING("MDMTONE", CSessMdm::kTone),   MODEM_STRING("MDMPULSE", CSessMdm::kPulse),
    MODEM_STRING("MDMHUP", CSessMdm::kHup),     MODEM_STRING("MDMANS", CSessMdm::kAns),
    MODEM_STRING("MDMOPT", CSessMdm::kOpt),     MODEM_STRING("MDMHWHS", CSessMdm::kHwhs),
    MODEM_STRING("MDMDTR", CSessMdm::kDtr),     MODEM_STRING("MDMSPKR", CSessMdm::kSpkr),
    MODEM_STRING("MDMCD", CSessMdm::kCd),
    {"MGTO", kKWShort, offsetof(CSessMdm::tModemText, guardTicks), 0, 0},
    {"MLTO", kKWShort, offsetof(CSessMdm::tModemText, longTicks), 0, 0},
    {"MSTO", kKWShort, offsetof(CSessMdm::tModemText, shortTicks), 0, 0},
    {"MDELAY", kKWShort, offsetof(CSessMdm::tModemText, delay), 0, 0},
    {"STDSER", kKWPString, offsetof(CSessMdm::tModemText, stdSer), 1, 0},
    {"", 0, 0, 0, 0},
};
#undef MODEM_STRING

struct tMdmDebug {
  int16_t mdmDbg;
};
const tKeyWordList kDebugKeywords[] = {
    {"MDMDBG", kKWShort, offsetof(tMdmDebug, mdmDbg), 0, 0},
    {"", 0, 0, 0, 0},
};

// The modem's result texts, tried in order against the upper-cased line's start.
struct tResultText {
  const char* text;
  int code;      // -1: the code follows from the number after the text
  bool connect;  // the number picks a CONNECT code, else a CARRIER code
};
// The order matters because only the start of the line is compared. "RINGING" must come before
// "RING", "CONNECT " before "CONNECT", and the longer NO texts before "NO", which catches any
// other line starting that way as code 3.
constexpr tResultText kResultTexts[] = {
    {"OK", 0, false},         {"CONNECT ", -1, true}, {"RINGING", 99, false},
    {"RING", 2, false},       {"NO CARRIER", 3, false}, {"ERROR", 4, false},
    {"NO DIALTONE", 6, false}, {"BUSY", 7, false},     {"NO ANSWER", 8, false},
    {"CARRIER ", -1, false},  {"PROTOCOL", 77, false}, {"CONNECT", 1, false},
    {"CARRIER", 47, false},   {"NO", 3, false},        {"VOICE", 99, false},
};

int ConnectCode(int32_t speed) {
  switch (speed) {
    case 1200: return 5;
    case 2400: return 10;
    case 4800: return 11;
    case 9600: return 12;
    case 14400: return 25;
    case 19200: return 14;
    case 57600: return 17;
    default: return 16;
  }
}

int CarrierCode(int32_t speed) {
  switch (speed) {
    case 0: return 40;
    case 1200: return 46;
    case 2400: return 47;
    case 4800: return 48;
    case 9600: return 50;
    case 14400: return 51;
    case 19200: return 52;
    case 28800: return 53;
    case 57600: return 55;
    default: return 54;
  }
}

// Speed index of a CONNECT code, or -1.
int ConnectSpeedIndex(int code) {
  // The results are indexes into BaudtoStr's table, which BaudSet also accepts: "CONNECT 14400"
  // gives code 25, then index 7. The -1 lets ProcessResult go on and try the code as a CARRIER
  // code.
  switch (code) {
    case 1: return 0;
    case 5: return 1;
    case 10: return 2;
    case 11: case 18: return 3;
    case 12: case 13: return 4;
    case 14: case 21: return 5;
    case 15: case 16: return 6;
    case 17: return 8;
    case 25: return 7;
    default: return -1;
  }
}

// Speed index of a CARRIER code, or -1.
int CarrierSpeedIndex(int code) {
  switch (code) {
    case 40: return 0;
    case 46: return 1;
    case 47: return 2;
    case 48: return 3;
    case 50: return 4;
    case 51: case 52: return 5;
    case 53: case 54: return 6;
    case 55: return 8;
    default: return -1;
  }
}

// A static inside the function is built at its first use, so makers can be registered during
// static initialization in any order.
std::map<int32_t, tSerDriverMaker>& Makers() {
  static std::map<int32_t, tSerDriverMaker> makers;
  return makers;
}

// QVPSetScriptStep can replace this. With null, IdleDecide takes the script as ended and goes on
// to the connect request.
tQVScriptStep gScriptStep = &QVPRunScriptLine;

// Appends a length-prefixed string to another, up to room characters in all.
void AppendP(uint8_t* to, const uint8_t* from, size_t room) {
  size_t n = from[0];
  // What does not fit is cut. The text already in to must not be longer than room, or the
  // subtraction would wrap around.
  if (to[0] + n > room) n = room - to[0];
  std::memcpy(to + 1 + to[0], from + 1, n);
  to[0] = uint8_t(to[0] + n);
}

// Formats a command from a settings format that must hold exactly one "%s" (and "%%" for a
// percent sign) with argument, into out (length-prefixed, at most room characters, cut). False
// when the format holds anything else after a percent sign, or no or several "%s".
bool FormatOne(const uint8_t* format, const uint8_t* argument, uint8_t* out, size_t room) {
  // The first pass only checks the format, so nothing is written to out on failure and the second
  // pass can rely on a valid character after each percent sign.
  int conversions = 0;
  for (size_t i = 1; i <= format[0]; ++i) {
    if (format[i] != '%') continue;
    if (i == format[0]) return false;
    const uint8_t next = format[++i];
    if (next == 's') ++conversions;
    else if (next != '%') return false;
  }
  if (conversions != 1) return false;
  out[0] = 0;
  auto put = [&](uint8_t c) {
    if (out[0] < room) out[1 + out[0]++] = c;
  };
  for (size_t i = 1; i <= format[0]; ++i) {
    if (format[i] != '%') {
      put(format[i]);
    } else if (format[++i] == '%') {
      put('%');
    } else {
      // The argument is copied as plain characters, so a percent sign in it has no effect. The
      // format "ATD%s" with the argument "T123" gives "ATDT123".
      for (size_t k = 1; k <= argument[0]; ++k) put(argument[k]);
    }
  }
  return true;
}

}  // namespace

const char* BaudtoStr(int speed) {
  static const char* const kTexts[] = {"300",  "1200",  "2400",  "4800", "9600",
                                       "19200", "38400", "14400", "57600"};
  return speed >= 0 && speed <= 8 ? kTexts[speed] : "";
}

// Takes both forms of modem answer: a line starting with a digit is the code itself, any other
// line is looked up by its text. 99 stands for lines that carry no result, among them the empty
// line.
int InterpretModemResult(const char* line) {
  if (line[0] == '\0') return 99;
  if (line[0] >= '0' && line[0] <= '9') {
    int32_t value = 0;
    for (const char* p = line; *p >= '0' && *p <= '9'; ++p) {
      value = value * 10 + (*p - '0');
      // Ends the loop at six digits, 999999 at most, so a long run of digits cannot overflow the
      // value.
      if (value > 99999) break;
    }
    return value;
  }
  char upper[CSessMdm::kLineMax + 1];
  size_t n = 0;
  for (; line[n] != '\0' && n < CSessMdm::kLineMax; ++n) {
    upper[n] = char(std::toupper(static_cast<unsigned char>(line[n])));
  }
  upper[n] = '\0';
  for (const tResultText& r : kResultTexts) {
    const size_t length = std::strlen(r.text);
    if (std::strncmp(upper, r.text, length) != 0) continue;
    if (r.code >= 0) return r.code;
    // Up to 6 digits after the text (0 when none).
    int32_t number = 0;
    const char* p = upper + length;
    // Reading stops at the first character that is not a digit, so "CONNECT 9600/ARQ" gives 9600
    // and code 12.
    for (int d = 0; d < 6 && *p >= '0' && *p <= '9'; ++d) number = number * 10 + (*p++ - '0');
    return r.connect ? ConnectCode(number) : CarrierCode(number);
  }
  return 99;
}

void QVPSetSerDriverMaker(int32_t portType, tSerDriverMaker maker) {
  if (maker == nullptr) Makers().erase(portType);
  else Makers()[portType] = maker;
}

void QVPSetScriptStep(tQVScriptStep step) { gScriptStep = step; }

CSessMdm::~CSessMdm() {
  if (driver_ != nullptr) {
    // The link holds pointers to the driver's status words and perhaps the driver itself, so it
    // has to let go of them before the delete.
    if (link_ != nullptr) {
      link_->writeStatus = nullptr;
      link_->readStatus = nullptr;
      if (auto* framing = dynamic_cast<CDLSerial*>(link_)) framing->AttachDriver(nullptr, false);
    }
    delete driver_;
    driver_ = nullptr;
  }
}

void CSessMdm::AttachDriver() {
  if (link_ == nullptr || driver_ == nullptr) return;
  link_->writeStatus = driver_->writeStatus;
  link_->readStatus = driver_->readStatus;
  // Only a CDLSerial link is handed the driver; any other kind of link gets just the status words.
  if (auto* framing = dynamic_cast<CDLSerial*>(link_)) framing->AttachDriver(driver_, true);
}

void CSessMdm::ParseDial(const tCfgRec* cfg) {
  // Starting from the defaults keeps values of an earlier call from staying on. The settings text
  // is read after the connection text and wins where both name a keyword.
  dial_ = tDialSettings{};
  if (cfg == nullptr) return;
  if (cfg->connection != nullptr) KWStrToStruct(cfg->connection, kDialKeywords, &dial_, 0, nullptr);
  if (cfg->settings != nullptr) KWStrToStruct(cfg->settings, kDialKeywords, &dial_, 0, nullptr);
}

int CSessMdm::NewDriver(tPortIOType, CSerIO** driver) {
  *driver = nullptr;
  return 1072;
}

// Makes and starts the driver, then gathers the dial settings, modem strings and script, and picks
// the first state. No modem command is sent here: that begins with the first Idle.
int CSessMdm::Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) {
  portType_ = portType;
  CSerIO* driver = nullptr;
  auto it = Makers().find(portType);
  if (it != Makers().end()) {
    driver = it->second(portType);
  } else if (int err = NewDriver(portType, &driver)) {
    return err;
  }
  if (driver == nullptr) return 1002;
  delete driver_;
  // The session owns the driver from here on, even if Init fails, and frees it in the destructor
  // or at the next Open.
  driver_ = driver;
  if (int err = driver_->Init(cfg, answer)) return err;
  AttachDriver();
  phase_ = 0;
  // Has to follow Init, because the serial driver knows its handshake type only after its settings
  // are read and applied.
  driver_->Supports(&handshake_);
  ParseDial(cfg);
  if (portType == 8 || portType == 15 || portType == 16 || portType == 18) dial_.modem = 0;
  modem_ = tModemText{};
  // A MODEM value above 1 names a string resource whose entries count from 1, so strings[0] is
  // entry 1.
  if (dial_.modem > 1) {
    for (int i = 0; i < kModemStrings; ++i) {
      ZQGetIndString(modem_.strings[i], dial_.modem, int16_t(i + 1), int16_t(kModemStringMax));
    }
  }
  // The configuration's modem text is laid over the resource strings. An empty STDSER in it turns
  // the modem off, and negative times leave the dial settings as they are.
  if (cfg != nullptr && cfg->modem != nullptr) {
    KWStrToStruct(cfg->modem, kModemKeywords, &modem_, 1, nullptr);
    if (modem_.stdSer[0] == 0) dial_.modem = 0;
    if (modem_.guardTicks >= 0) dial_.guardTicks = modem_.guardTicks;
    if (modem_.longTicks >= 0) dial_.longTicks = modem_.longTicks;
    if (modem_.shortTicks >= 0) dial_.shortTicks = modem_.shortTicks;
  }
  script_.reset();
  if (cfg != nullptr && cfg->dialScript != nullptr && cfg->dialScript[0] != '\0') {
    // The script is copied because the control block keeps pointers into the text and runs it line
    // by line long after Open has returned.
    const size_t length = std::strlen(cfg->dialScript);
    script_.reset(new (std::nothrow) char[length + 1]);
    if (!script_) return 1002;
    std::memcpy(script_.get(), cfg->dialScript, length + 1);
    QVScriptInit(&scriptCB_, script_.get(), kScriptUnknown);
    (void)QVScriptCmd(&scriptCB_, "SEND", kScriptSend);
    (void)QVScriptCmd(&scriptCB_, "WAITFOR", kScriptWaitFor);
    (void)QVScriptCmd(&scriptCB_, "DELAY", kScriptDelay);
    (void)QVScriptCmd(&scriptCB_, "DISPLAY", kScriptDisplay);
  }
  state_ = kMdmReset;
  // With no modem there will be no CONNECT line to learn a speed from, so the link is told index 5
  // (19200) for both speeds.
  if (dial_.modem == 0) {
    if (link_ != nullptr) link_->Adapt(5, 5, 0, mdmDbg_);
    state_ = script_ ? kMdmScript : kMdmConnReq;
  }
  // This only sets phase 6, so the state chosen above begins when the pause is over.
  if (modem_.delay > 0) ModemDelay(uint32_t(modem_.delay));
  return 0;
}

// Takes over a driver that is already connected: the caller's pointer is cleared, and the session
// is open at once with no modem, script or connect steps.
int CSessMdm::Open(CSerIO** driver, const tCfgRec* cfg) {
  delete driver_;
  driver_ = *driver;
  *driver = nullptr;
  AttachDriver();
  ParseDial(cfg);
  phase_ = 0;
  state_ = kMdmOpen;
  return 0;
}

void CSessMdm::Debug(const char* keywords) {
  CSessQVP::Debug(keywords);
  if (keywords == nullptr) return;
  // Starts from the present value, so keywords without MDMDBG leave the setting unchanged.
  tMdmDebug d{mdmDbg_};
  KWStrToStruct(keywords, kDebugKeywords, &d, 0, nullptr);
  mdmDbg_ = d.mdmDbg;
}

void CSessMdm::SetTimer(uint32_t ticks) {
  timerStart_ = QVPTicks();
  timerTicks_ = ticks;
  timerSet_ = true;
}

void CSessMdm::SetTimerNever() { timerSet_ = false; }

// A timer that is not set never expires; SetTimerNever relies on this for waits without an end.
bool CSessMdm::TimerExpired() const {
  return timerSet_ && QVPTicks() - timerStart_ >= timerTicks_;
}

// When the time is up Idle goes back to phase 0 and acts on state_ as it is then, so callers may
// set the state before or after this call.
void CSessMdm::ModemDelay(uint32_t ticks) {
  if (mdmDbg_ != 0) ZQprintf("Modem delay: %ld\n", int32_t(ticks));
  phase_ = 6;
  SetTimer(ticks);
}

// Depends on state_, which must be set first. A caller waits MLTO ticks for its connection, an
// answering side waits without limit for a ring, and an ordinary command gets MSTO ticks.
void CSessMdm::ReadWaitState() {
  phase_ = 1;
  if (state_ == kMdmWaitConnect) {
    if (dial_.orig != 0) SetTimer(uint32_t(dial_.longTicks));
    else SetTimerNever();
  } else {
    SetTimer(uint32_t(dial_.shortTicks));
  }
}

void CSessMdm::SetLine(const uint8_t* pstring) {
  SetLineText(reinterpret_cast<const char*>(pstring + 1), pstring[0]);
}

void CSessMdm::SetLineText(const char* text, size_t length) {
  if (length > kLineMax) length = kLineMax;
  std::memcpy(line_ + 1, text, length);
  line_[0] = uint8_t(length);
}

void CSessMdm::SetStatusText(const char* text, size_t length) { SetLineText(text, length); }

void CSessMdm::LineText(char* text, size_t room) const {
  if (room == 0) return;
  size_t n = line_[0] < room ? line_[0] : room - 1;
  std::memcpy(text, line_ + 1, n);
  text[n] = '\0';
}

void CSessMdm::Trace(const char* label, const uint8_t* pstring) const {
  char text[kPhoneMax + 1];
  size_t n = pstring[0] > kPhoneMax ? kPhoneMax : pstring[0];
  std::memcpy(text, pstring + 1, n);
  text[n] = '\0';
  ZQprintf("%s%s\n", label, text);
}

// Starts at the sending phase. In a script state Idle then returns to phase 0 once the bytes are
// out, without waiting for an answer.
void CSessMdm::ScriptSend(const char* text, size_t length) {
  SetLineText(text, length);
  phase_ = 4;
}

// Sets up a search for several texts at once. Every slot is reset, unused ones to length 0, so
// nothing is left from an earlier WAITFOR. Reading starts at phase 2, and Idle ends the wait on a
// match or with 1083 on time-out.
void CSessMdm::ScriptWaitFor(const char* const* patterns, int count, uint32_t ticks,
                             bool ignoreCase) {
  ignoreCase_ = ignoreCase;
  for (int i = 0; i < kPatterns; ++i) {
    patterns_[i][0] = 0;
    // Positions count from 1 because byte 0 of a pattern is its length.
    positions_[i] = 1;
    if (i >= count || patterns[i] == nullptr) continue;
    size_t n = std::strlen(patterns[i]);
    if (n > kPatternMax) n = kPatternMax;  // longer patterns are cut, never overrun
    for (size_t k = 0; k < n; ++k) {
      const auto c = static_cast<unsigned char>(patterns[i][k]);
      patterns_[i][1 + k] = uint8_t(ignoreCase ? std::toupper(c) : c);
    }
    patterns_[i][0] = uint8_t(n);
  }
  SetTimer(ticks);
  phase_ = 2;
}

// Feeds one character to all patterns, each with its own position, and returns at the first one
// completed. With "login" and the input "lologin", the second "l" fails against "g", is tried
// again as a first character and moves the position to 2, so the match still comes at the "n".
bool CSessMdm::WaitForChar(uint8_t c) {
  if (ignoreCase_) c = uint8_t(std::toupper(c));
  for (int i = 0; i < kPatterns; ++i) {
    const uint8_t* p = patterns_[i];
    if (p[0] == 0) continue;
    int& pos = positions_[i];
    if (c == p[pos]) {
      if (pos == p[0]) {
        if (mdmDbg_ != 0) Trace("\t$ Match on ", p);
        pos = 1;
        return true;
      }
      ++pos;
    } else if (pos > 1) {
      pos = 1;
      if (c == p[1]) {
        if (p[0] == 1) {
          if (mdmDbg_ != 0) Trace("\t$ Match on ", p);
          return true;
        }
        pos = 2;
      }
    }
  }
  return false;
}

// Only a carriage return ends a line. Line feeds and NULs are dropped, and characters beyond
// kLineMax are read but not kept. The blank line many modems send before a result comes through as
// an empty line, which ProcessResult passes over.
bool CSessMdm::PortReadLn(uint8_t c) {
  if (c == '\n' || c == '\0') return false;
  if (c == '\r') return true;
  if (line_[0] < kLineMax) line_[1 + line_[0]++] = c;
  return false;
}

// Only starts the closing; later Idle calls send the hang-up command and reach kMdmClosed.
int CSessMdm::Close() {
  if (driver_ != nullptr) {
    // Stops the watch first, since hanging up drops the carrier and the driver would report that
    // as error 1061.
    if (dial_.cd != 0) (void)driver_->SerControl(kSerStopCarrier);
    driver_->Flush(1, 1);
  }
  phase_ = 0;
  if (dial_.modem != 0) {
    state_ = kMdmHangUp;
    tries_ = 0;
  } else {
    state_ = kMdmHangUpDone;
  }
  return 0;
}

int CSessMdm::Status(uint32_t* flags, tQVPStatus* record) {
  uint32_t bits = 0;
  switch (state_) {
    case kMdmOpen: bits = phase_ == 0 ? kQVPStatusUp : 0; break;
    case kMdmHangUp: case kMdmHangUpDone: bits = kQVPStatusUp; break;
    // Attention can be a detour from a hang-up that got no answer; until that hang-up succeeds the
    // line still counts as up.
    case kMdmAttention: bits = savedState_ == kMdmHangUp ? kQVPStatusUp : 0; break;
    case kMdmDial: case kMdmWaitConnect: bits = 0x20; break;
    case kMdmNoDialTone: case kMdmNoAnswer: case kMdmNoCarrier: bits = kQVPStatusFailed; break;
    // Busy is reported as failed only after the pause that ProcessResult starts, when phase_ is
    // back at 0.
    case kMdmBusy: bits = phase_ == 0 ? kQVPStatusFailed : 0; break;
    default: break;
  }
  if (flags != nullptr) *flags = bits;
  if (record != nullptr) {
    *record = tQVPStatus{};
    record->state = uint16_t(state_);
    const size_t n = line_[0] > 80 ? 80 : line_[0];
    record->text[0] = uint8_t(n);
    std::memcpy(record->text + 1, line_ + 1, n);
    record->serialWord = 1;
  }
  return 0;
}

int CSessMdm::StreamStatus(uint32_t* flags, tQVPStatus* record) {
  uint32_t bits = 0;
  // The class name in the call keeps it on this very function even if a derived class overrides
  // Status.
  if (int err = CSessMdm::Status(&bits, record)) return err;
  uint16_t code = uint16_t(state_);
  switch (state_) {
    case kMdmClosing: bits |= kQVPStatusUp; code = 0; break;
    case kMdmListening: bits = (bits | 0x20) & ~kQVPStatusUp; code = 2; break;
    case kMdmConnecting: bits &= ~kQVPStatusUp; code = 2; break;
    case kMdmConnReq: case kMdmConnReply: code = 3; break;
    default: break;
  }
  if (flags != nullptr) *flags = bits;
  if (record != nullptr) {
    record->state = code;
    record->serialWord = 0;
  }
  return 0;
}

// A command runs through phases 4 (send), 5 (wait until it is out), 1 (clear the line), 2 (ask for
// a byte) and 3 (take it), where 2 and 3 repeat until the line ends. Phase 6 is a plain pause, and
// 7 a pause with DTR low before a command. Each call does one step and returns.
int CSessMdm::Idle() {
  if (driver_ == nullptr) return 1072;
  switch (phase_) {
    case 0:
      return IdleDecide();
    case 1:
      line_[0] = 0;
      phase_ = 2;
      return 0;
    case 2: {
      // Set before the Read, so a byte delivered at once is picked up by the next step.
      phase_ = 3;
      uint32_t one = 1;
      return driver_->Read(&rxChar_, &one);
    }
    case 3:
      return IdleReadPoll();
    case 4: {
      // Drops input from before the command, so an old result is not taken for its answer. It also
      // gives up a read still pending, which would make the next Read fail with 1017.
      driver_->Flush(1, 0);
      uint32_t length = line_[0];
      phase_ = 5;
      if (mdmDbg_ != 0 && state_ != kMdmScript && state_ != kMdmScriptNext) {
        Trace("Modem command: ", line_);
      }
      return driver_->Write(line_ + 1, &length);
    }
    case 5: {
      if (driver_ == nullptr) return 1027;
      if (int err = driver_->Idle()) return err;
      if (driver_->writeStatus != nullptr && *driver_->writeStatus == 1) return 0;
      if (state_ == kMdmScript || state_ == kMdmScriptNext) phase_ = 0;
      else ReadWaitState();
      return 0;
    }
    case 6:
    case 7:
      if (!TimerExpired()) return 0;
      if (phase_ == 6) {
        phase_ = 0;
        return 0;
      }
      phase_ = 4;
      return driver_->SerControl(kSerRaiseDTR);
    default:
      return 0;
  }
}

// Takes in received bytes until the line is complete, the input runs dry or a read fails. The
// time-out is tested only while a read is pending, so bytes that have already come are handled
// first.
int CSessMdm::IdleReadPoll() {
  if (int err = driver_->Idle()) return err;
  for (;;) {
    const uint16_t status = driver_->readStatus != nullptr ? *driver_->readStatus : 0;
    if (status == 1) break;
    if (status != 0) return status;
    const bool script = state_ == kMdmScript || state_ == kMdmScriptNext;
    if (script) {
      phase_ = WaitForChar(rxChar_) ? 0 : 2;
      if (phase_ == 0) SetTimerNever();
      return 0;
    }
    if (PortReadLn(rxChar_)) {
      if (mdmDbg_ != 0) Trace("Modem response: ", line_);
      return ProcessResult();
    }
    phase_ = 2;
    // Asks whether more bytes are waiting and reads them in this same step, so a result line does
    // not cost one Idle call per character.
    uint32_t flags = kSerInput, extra = 0;
    if (driver_->Status(&flags, &extra) != 0 || (flags & kSerInput) == 0 || extra == 0) return 0;
    phase_ = 3;
    uint32_t one = 1;
    if (int err = driver_->Read(&rxChar_, &one)) return err;
  }
  if (!TimerExpired()) return 0;
  driver_->Flush(1, 0);
  // A reset or hang-up without an answer may mean the modem is still in data mode. So the guard
  // time passes in silence, the attention string is sent, and its OK leads back to savedState_ to
  // try the command again.
  if (state_ == kMdmReset || state_ == kMdmHangUp) {
    ModemDelay(uint32_t(dial_.guardTicks));
    savedState_ = state_;
    tries_ = 0;
    state_ = kMdmAttention;
    return 0;
  }
  if (state_ == kMdmScript || state_ == kMdmScriptNext) {
    if (mdmDbg_ != 0) ZQprintf("\t$ timeout\n");
    return 1083;
  }
  return 1034;
}

int CSessMdm::IdleDecide() {
  switch (state_) {
    case kMdmAttention: SetLine(modem_.strings[kAtt]); phase_ = 4; break;
    case kMdmReset: SetLine(modem_.strings[kReset]); phase_ = 4; break;
    case kMdmInit: SetLine(modem_.strings[kInit]); phase_ = 4; break;
    case kMdmOptions: {
      uint8_t options[kLineMax + 1] = {};
      // Each string is added only if its setting is on, and together they fill the single "%s" of
      // the options command.
      if (handshake_ != 0) AppendP(options, modem_.strings[kHwhs], kLineMax);
      if (dial_.dtrHangup != 0) AppendP(options, modem_.strings[kDtr], kLineMax);
      if (dial_.speaker != 0) AppendP(options, modem_.strings[kSpkr], kLineMax);
      if (dial_.cd != 0) AppendP(options, modem_.strings[kCd], kLineMax);
      if (!FormatOne(modem_.strings[kOpt], options, line_, kLineMax)) {
        ZQprintf("QVP: The modem's options command must hold one %%s.\n");
        return 1072;
      }
      phase_ = 4;
      break;
    }
    case kMdmDial: {
      uint8_t number[kLineMax + 1] = {};
      AppendP(number, modem_.strings[dial_.tone != 0 ? kTone : kPulse], kPhoneMax);
      AppendP(number, dial_.phone, kPhoneMax);
      if (!FormatOne(modem_.strings[kDialCmd], number, line_, kLineMax)) {
        ZQprintf("QVP: The modem's dial command must hold one %%s.\n");
        return 1072;
      }
      phase_ = 4;
      // Set before the command goes out, so that ReadWaitState picks the connect time-out and not
      // the short one.
      state_ = kMdmWaitConnect;
      break;
    }
    case kMdmRing: SetLine(modem_.strings[kAns]); phase_ = 4; state_ = kMdmWaitConnect; break;
    case kMdmScript: {
      bool ended = true;
      if (script_ && gScriptStep != nullptr) {
        if (int err = gScriptStep(*this, &ended)) return err;
      }
      if (ended) state_ = kMdmConnReq;
      // The step may have started a send, a wait or a delay, which now runs in kMdmScriptNext.
      // Once phase_ is 0 again that state turns back into kMdmScript, and the next line runs.
      if (state_ == kMdmScript) state_ = kMdmScriptNext;
      break;
    }
    case kMdmScriptNext: state_ = kMdmScript; break;
    case kMdmHangUp:
      SetLine(modem_.strings[kHup]);
      phase_ = 4;
      if (dial_.dtrHangup != 0) {
        // DTR is dropped now and held low for kResultPause ticks; phase 7 then raises it and sends
        // the hang-up string already in line_.
        phase_ = 7;
        SetTimer(kResultPause);
        return driver_->SerControl(kSerDropDTR);
      }
      break;
    case kMdmHangUpDone: state_ = kMdmClosed; break;
    case kMdmConnReq:
      // Only the calling side sends a request and waits for the reply; the answering side is open
      // at once.
      if (link_ != nullptr && dial_.orig != 0) {
        state_ = kMdmConnReply;
        SetTimer(kConnReplyTicks);
        connReqSent_ = QVPTicks();
        return SessReq();
      }
      state_ = kMdmOpen;
      break;
    case kMdmConnReply: {
      int connected = 0;
      // The second argument tells SessReply that the time is up, so the time-out is left to it to
      // judge.
      if (int err = SessReply(&connected, TimerExpired() ? 1 : 0)) return err;
      if (connected != 0) {
        state_ = kMdmOpen;
      } else if (QVPTicks() - connReqSent_ >= kConnRepeatTicks) {
        connReqSent_ = QVPTicks();
        return RepeatSessReq();
      }
      break;
    }
    default: break;
  }
  return 0;
}

int CSessMdm::ProcessResult() {
  char text[kLineMax + 1];
  LineText(text, sizeof text);
  // A line starting with "A" is taken as the echo of an AT command, so it is passed over and the
  // next line is read.
  const int code = text[0] == 'A' ? 99 : InterpretModemResult(text);
  switch (code) {
    case 0: {
      bool pause = true;
      // The step for states not named below, such as reset. It makes the numeric order of the
      // states part of the logic: one inserted between two others changes what follows an OK.
      int16_t next = int16_t(state_ + 1);
      if (state_ == kMdmAttention) next = savedState_;
      else if (state_ == kMdmHangUp) next = kMdmHangUpDone;
      else if (state_ == kMdmInit || state_ == kMdmOptions) {
        // The options command is skipped when its string is empty. After that a caller dials,
        // while an answering side goes straight to waiting for a ring, with nothing to send.
        if (state_ == kMdmInit && modem_.strings[kOpt][0] != 0) {
          next = kMdmOptions;
        } else if (dial_.orig != 0) {
          next = kMdmDial;
        } else {
          state_ = kMdmWaitConnect;
          ReadWaitState();
          return 0;
        }
      }
      state_ = next;
      if (pause) ModemDelay(kResultPause);
      return 0;
    }
    case 2: state_ = kMdmRing; ModemDelay(kResultPause); return 0;
    // IdleDecide does nothing in this state, so the failure stays visible through Status until
    // Close.
    case 3: phase_ = 0; state_ = kMdmNoCarrier; return 0;
    case 4: phase_ = 0; return 1054;
    case 6: phase_ = 0; state_ = kMdmNoDialTone; return 0;
    case 7: phase_ = 0; state_ = kMdmBusy; ModemDelay(kResultPause); return 0;
    case 8: phase_ = 0; state_ = kMdmNoAnswer; return 0;
    default: break;
  }
  if (int speed = ConnectSpeedIndex(code); speed >= 0) return OnConnect(speed);
  // A CARRIER line is only noted; its speed is used when the CONNECT line arrives and OnConnect
  // adapts the link.
  if (int speed = CarrierSpeedIndex(code); speed >= 0) carrierSpeed_ = speed;
  // Lines without a final result lead back to reading, with the line cleared and the time-out
  // started anew.
  ReadWaitState();
  return 0;
}

int CSessMdm::OnConnect(int speed) {
  connectSpeed_ = speed;
  if (link_ != nullptr) link_->Adapt(carrierSpeed_, connectSpeed_, dial_.cdSpeed, mdmDbg_);
  if (driver_ == nullptr) return 1072;
  if (dial_.autoSpeed != 0) {
    if (mdmDbg_ != 0) ZQprintf("QVP: AutoSpeed to %s\n", BaudtoStr(connectSpeed_));
    // Takes the speed index as it is, since BaudSet accepts 0 to 8. In the serial driver this also
    // flushes both directions.
    if (int err = driver_->BaudSet(connectSpeed_)) return err;
  }
  // The watch starts only now: before the connection there is no carrier, and a watching driver
  // would end the modem's reads with 1061.
  if (dial_.cd != 0) {
    if (int err = driver_->SerControl(kSerWatchCarrier)) return err;
  }
  if (dial_.connDelay > 0) ModemDelay(uint32_t(dial_.connDelay));
  else phase_ = 0;
  state_ = script_ ? kMdmScript : kMdmConnReq;
  return 0;
}
