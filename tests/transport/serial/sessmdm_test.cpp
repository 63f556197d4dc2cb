// The modem session on a pseudo-terminal, with a small Hayes modem simulator of the test's own on
// the other end: the states to the connection, the call failures (BUSY, NO DIALTONE, NO ANSWER,
// NO CARRIER, ERROR), the attention sequence after a silent reset, the formats from settings;
// and the result-line table.
#include "transport/serial/sessmdm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A byte-stream driver on the terminal end of a pseudo-terminal.
class PtyDriver : public CSerIO {
 public:
  // The session follows a transfer through these two words: each is 1 while its transfer runs and
  // 0 once it is done, so the pointers must be set before the first call.
  explicit PtyDriver(int fd) : fd_(fd) {
    writeStatus = &writePending_;
    readStatus = &readPending_;
  }
  ~PtyDriver() override { close(fd_); }
  // The caller's buffer is kept and must stay valid until readPending_ is 0. Asked for 10 bytes
  // with 4 on the line, the call returns 0 with readRest_ at 6, and later Idle calls fill in the
  // rest.
  int Read(uint8_t* buffer, uint32_t* length) override {
    readPos_ = buffer;
    readRest_ = *length;
    readPending_ = 1;
    return Idle();
  }
  int Write(const uint8_t* buffer, uint32_t* length) override {
    // New bytes go behind those the terminal has not taken yet, so the line carries them in the
    // order of the calls.
    rest_.insert(rest_.end(), buffer, buffer + *length);
    writePending_ = 1;
    return Idle();
  }
  void Flush(int input, int output) override {
    if (input != 0) {
      // The pending read goes together with the terminal's queue; otherwise Idle would put later
      // bytes into a buffer the caller has given up.
      readPending_ = 0;
      tcflush(fd_, TCIFLUSH);
    }
    if (output != 0) {
      rest_.clear();
      writePending_ = 0;
    }
  }
  int Status(uint32_t* flags, uint32_t* extra) override {
    // Starting at 0 makes a failed query read as nothing waiting. The input flag needs both the
    // caller's request and waiting bytes, while the count is reported either way.
    int count = 0;
    ioctl(fd_, FIONREAD, &count);
    *flags = (*flags & kSerInput) != 0 && count > 0 ? kSerInput | kSerCarrier : kSerCarrier;
    *extra = uint32_t(count);
    return 0;
  }
  int Idle() override {
    if (readPending_ == 1) {
      // ModemSim opens this descriptor non-blocking, so on a quiet line the call returns -1 at
      // once and the read stays pending for the next step.
      const ssize_t n = read(fd_, readPos_, readRest_);
      if (n > 0) {
        readPos_ += n;
        readRest_ -= uint32_t(n);
        if (readRest_ == 0) readPending_ = 0;
      }
    }
    if (writePending_ == 1) {
      const ssize_t n = write(fd_, rest_.data(), rest_.size());
      // The terminal may take just part of the data; the accepted front is removed and the rest
      // goes out on later steps.
      if (n > 0) rest_.erase(rest_.begin(), rest_.begin() + n);
      if (rest_.empty()) writePending_ = 0;
    }
    return 0;
  }
  int BaudSet(int32_t speed) override {
    baud = speed;
    return 0;
  }
  int SerControl(tDLControlCode code) override {
    controls.push_back(code);
    return 0;
  }
  int32_t baud = -1;
  std::vector<int> controls;

 private:
  int fd_;
  uint16_t writePending_ = 0, readPending_ = 0;
  uint8_t* readPos_ = nullptr;
  uint32_t readRest_ = 0;
  std::vector<uint8_t> rest_;
};

// The modem: answers every command line with OK, the dial command with the chosen result;
// echoes commands when asked; stays silent to the first reset when asked.
class ModemSim {
 public:
  ModemSim(std::string dialResult, bool echo, bool silentFirstReset)
      : dialResult_(std::move(dialResult)), echo_(echo), silent_(silentFirstReset) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master_);
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    tcgetattr(slave_, &t);
    // Raw mode has to be set before any reply is sent: a terminal in its default mode would echo
    // the replies back to the simulator, which would read them as commands.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    // The thread starts last because Run uses the master descriptor at once.
    thread_ = std::thread([this] { Run(); });
  }
  // On a quiet line Run checks stop_ about every 5 ms, so the join is short. The master is closed
  // after it because the thread polls that descriptor until it ends.
  ~ModemSim() {
    stop_ = true;
    thread_.join();
    close(master_);
  }
  // The terminal end, handed to the driver (which closes it).
  int TakeSlave() {
    const int fd = slave_;
    slave_ = -1;
    return fd;
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  void Say(const std::string& text) { (void)!write(master_, text.data(), text.size()); }
  // A command is recorded before it is answered, so once the session has seen a reply, the command
  // behind it is already in the list the tests compare.
  void Run() {
    std::string line;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      char c;
      if (read(master_, &c, 1) != 1) continue;
      if (c != '\r') {
        line += c;
        if (line == "+++") {  // the escape sequence needs no line end
          {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(line);
          }
          Say("\r\nOK\r\n");
          line.clear();
        }
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      // The echo goes out ahead of the result, so the session reads its own command first and must
      // not take it for a reply.
      if (echo_) Say(line + "\r\n");
      // The silence lasts for one reset: this ATZ is recorded but not answered, and the next one
      // gets its OK.
      if (line == "ATZ" && silent_) {
        silent_ = false;
      } else if (line.rfind("ATD", 0) == 0 || line.rfind("AT%D", 0) == 0) {  // dial lines
        usleep(20000);
        Say("\r\n" + dialResult_ + "\r\n");
      } else {
        Say("\r\nOK\r\n");
      }
      line.clear();
    }
  }
  std::string dialResult_;
  bool echo_, silent_;
  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

// A maker receives just the port type, so the descriptor reaches it through this variable, which
// Walk sets before it opens the session.
int gSlave = -1;
PtyDriver* gDriver = nullptr;
CSerIO* MakePty(int32_t) {
  gDriver = new PtyDriver(gSlave);
  return gDriver;
}

// The doubled backslash leaves a backslash and an r in the text, which the session turns into the
// CR that ends a command. With M1 put into AT%s and T5551234 into ATD%s, the simulator receives
// ATM1 and ATDT5551234.
const char kModemText[] =
    "MDMRESET ATZ\\r MDMINIT AT&F\\r MDMOPT AT%s\\r MDMSPKR M1 MDMDIAL ATD%s\\r MDMTONE T "
    "MDMHUP ATH\\r MDMATT +++ MDMANS ATA\\r";

struct Walked {
  std::vector<int> states;
  int error = 0;
  uint32_t flags = 0;
};

// Opens a modem session on the simulator and steps it until it is open or fails. Every case ends
// one of those ways; the deadline only keeps a broken session from hanging the test, so it is
// long enough for a loaded two-processor machine running the sanitizer build.
Walked Walk(ModemSim& sim, const char* settings, const char* modemText,
            int stopAfterMs = 60000) {
  Walked r;
  gSlave = sim.TakeSlave();
  QVPSetSerDriverMaker(4, &MakePty);
  CSessMdm s;
  tCfgRec cfg{"PHONE 5551234 MSTO 30 MLTO 240 MGTO 6", settings, modemText, nullptr, nullptr};
  r.error = s.Open(4, &cfg, 0);
  r.states.push_back(s.State());
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopAfterMs);
  while (r.error == 0 && std::chrono::steady_clock::now() < end) {
    r.error = s.Idle();
    // States are sampled once per step, so one entered and left within a single Idle call would be
    // missed. The expected lists therefore also require the session to pause in each state they
    // name.
    if (s.State() != r.states.back()) r.states.push_back(s.State());
    if (s.State() == kMdmOpen) break;
    uint32_t flags = 0;
    if (s.Status(&flags, nullptr) == 0 && (flags & kQVPStatusFailed) != 0) break;
    usleep(200);
  }
  (void)s.Status(&r.flags, nullptr);
  // The maker is removed because gSlave still holds the number of a descriptor already handed
  // over, which a later session must not be given.
  QVPSetSerDriverMaker(4, nullptr);
  return r;
}

TEST(CSessMdm, DialsToTheConnection) {
  ModemSim sim("CONNECT 9600", true, false);
  Walked r = Walk(sim, nullptr, kModemText);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.states, (std::vector<int>{kMdmReset, kMdmInit, kMdmOptions, kMdmDial,
                                        kMdmWaitConnect, kMdmConnReq, kMdmOpen}));
  EXPECT_EQ(r.flags & 1u, 1u);
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"ATZ", "AT&F", "ATM1", "ATDT5551234"}));
}

TEST(CSessMdm, CallFailuresEndInTheirStates) {
  // A call that fails is not an error of the session: Idle keeps returning 0 and the state tells
  // the cause. The ERROR result is different, as it ends the walk with 1054 and leaves the state
  // at kMdmWaitConnect.
  struct Row {
    const char* result;
    int state;
    int error;
  };
  const Row rows[] = {
      {"BUSY", kMdmBusy, 0},         {"NO DIALTONE", kMdmNoDialTone, 0},
      {"NO ANSWER", kMdmNoAnswer, 0}, {"NO CARRIER", kMdmNoCarrier, 0},
      {"NO DIAL TONE", kMdmNoCarrier, 0},  // "NO" alone: counted as no carrier
      {"ERROR", kMdmWaitConnect, 1054},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].result);
    ModemSim sim(rows[i].result, false, false);
    Walked r = Walk(sim, "SPKR 0", kModemText);
    EXPECT_EQ(r.error, rows[i].error);
    EXPECT_EQ(r.states.back(), rows[i].state);
    if (rows[i].error == 0) {
      EXPECT_EQ(r.flags, kQVPStatusFailed);
    }
  }
}

TEST(CSessMdm, SilentResetGoesThroughTheAttentionString) {
  ModemSim sim("CONNECT", false, true);
  Walked r = Walk(sim, nullptr, kModemText);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.states, (std::vector<int>{kMdmReset, kMdmAttention, kMdmReset, kMdmInit,
                                        kMdmOptions, kMdmDial, kMdmWaitConnect, kMdmConnReq,
                                        kMdmOpen}));
  const std::vector<std::string> commands = sim.Commands();
  // The size is asserted first because the lines below index the list, and a short one would be
  // read past its end.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "ATZ");
  EXPECT_EQ(commands[1], "+++");
  EXPECT_EQ(commands[2], "ATZ");
}

TEST(CSessMdm, FormatsFromSettingsMustHoldOneText) {
  // In turn: two places for the number, a conversion other than %s, no place at all, and a wrong
  // conversion in the options format while the dial format is good.
  const char* bad[] = {
      "MDMRESET ATZ\\r MDMINIT AT&F\\r MDMDIAL ATD%s%s\\r",
      "MDMRESET ATZ\\r MDMINIT AT&F\\r MDMDIAL ATD%n\\r",
      "MDMRESET ATZ\\r MDMINIT AT&F\\r MDMDIAL ATD\\r",
      "MDMRESET ATZ\\r MDMINIT AT&F\\r MDMOPT AT%d\\r MDMDIAL ATD%s\\r",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ModemSim sim("CONNECT", false, false);
    Walked r = Walk(sim, nullptr, text);
    EXPECT_EQ(r.error, 1072);
  }
  // A percent sign written twice is one; a long number is cut to the line.
  ModemSim sim("CONNECT", false, false);
  // This number replaces the 5551234 of Walk's first text. AT%%D%s becomes AT%D followed by nines,
  // which the simulator also takes as a dial line, and without MDMOPT just three commands are
  // sent.
  std::string settings = "PHONE " + std::string(200, '9');
  Walked r = Walk(sim, settings.c_str(), "MDMRESET ATZ\\r MDMINIT AT&F\\r MDMDIAL AT%%D%s\\r");
  EXPECT_EQ(r.error, 0);
  const std::vector<std::string> commands = sim.Commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[2].substr(0, 5), "AT%D9");
  EXPECT_LE(commands[2].size(), CSessMdm::kLineMax);
}

TEST(CSessMdm, WithoutAModemStraightToTheConnectExchange) {
  ModemSim sim("CONNECT", false, false);
  Walked r = Walk(sim, "MODEM 0", kModemText);
  EXPECT_EQ(r.states, (std::vector<int>{kMdmConnReq, kMdmOpen}));
  EXPECT_TRUE(sim.Commands().empty());
}

TEST(CSessMdm, UnknownPortTypeIs1072) {
  CSessMdm s;
  // The refusal is remembered: a later Idle returns the same 1072 instead of stepping a session
  // that has no driver.
  EXPECT_EQ(s.Open(13, nullptr, 0), 1072);
  EXPECT_EQ(s.Idle(), 1072);
}

TEST(ModemResults, Table) {
  struct Row {
    const char* line;
    int code;
  };
  // Words are matched whole and in either case: RING gives 2 but RINGING gives 99, the code for
  // lines that are no result. A bare number stands for itself, so 10 gives 10, and a rate without
  // its own row, such as CONNECT 28800, still counts as a connection.
  const Row rows[] = {
      {"OK", 0}, {"ok", 0}, {"CONNECT 1200", 5}, {"CONNECT 2400", 10}, {"CONNECT 9600", 12},
      {"CONNECT 14400", 25}, {"CONNECT 19200", 14}, {"CONNECT 57600", 17},
      {"CONNECT 115200", 16}, {"CONNECT 28800", 16}, {"CONNECT", 1}, {"CONNECT/ARQ", 1},
      {"RINGING", 99}, {"RING", 2}, {"NO CARRIER", 3}, {"ERROR", 4}, {"NO DIALTONE", 6},
      {"NO DIAL TONE", 3}, {"BUSY", 7}, {"NO ANSWER", 8}, {"CARRIER 2400", 47},
      {"CARRIER 28800", 53}, {"CARRIER x", 40}, {"CARRIER", 47}, {"PROTOCOL: LAPM", 77},
      {"VOICE", 99}, {"", 99}, {"10", 10}, {"0", 0}, {"HELLO", 99},
  };
  for (const Row& row : rows) EXPECT_EQ(InterpretModemResult(row.line), row.code) << row.line;
  EXPECT_STREQ(BaudtoStr(0), "300");
  EXPECT_STREQ(BaudtoStr(8), "57600");
  // Index 8 is the last speed; the one after it gives an empty text instead of reading beyond the
  // table.
  EXPECT_STREQ(BaudtoStr(9), "");
}

}  // namespace
