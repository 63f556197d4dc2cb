// modemexchange: two Hayes modems joined by a telephone line, each on a pseudo-terminal, for the
// serial-line tests. "modemexchange FOLDER" makes FOLDER/modemA and FOLDER/modemB (links to the
// two terminal devices), prints "ready" and serves until it is ended (SIGTERM or SIGINT).
//
// Each modem answers the usual command lines ("AT...", results in words, echo on until ATE0):
// ATD rings the other modem ("RING" every ring period), which connects on ATA, or by itself
// after S0 rings; both then say "CONNECT <speed>" and pass bytes through until one side hangs
// up: ATH after the escape ("+++" between two guard times of silence), or the program on a
// device closing it (the modem's DTR dropping). The other side then says "NO CARRIER". A call
// rings on through a reset of the called modem and while nobody holds its device, as a telephone
// line does; ATH rejects it. A dial to a modem in a call gets "BUSY"; one that is not answered
// within the rings "NO ANSWER". On
// demand: a file FOLDER/dialresult holding a result ("BUSY", "NO ANSWER", "NO CARRIER", "NO
// DIALTONE", "ERROR") makes it the result of the next dial (the file is then removed).
//
// Options: --speed N (the CONNECT speed, 9600), --ring-ms N (the ring period, 500), --rings N
// (rings before NO ANSWER, 8), --guard-ms N (the escape's guard time, 300), --gate PROMPT REPLY
// (a terminal server in front of modemA: a call modemA answers first shows the caller PROMPT and
// passes nothing on until the caller sends REPLY and a carriage return; another reply gets PROMPT
// again).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

volatile sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Options {
  std::string folder;
  long speed = 9600;
  int64_t ringMs = 500;
  int rings = 8;
  int64_t guardMs = 300;
  std::string gatePrompt, gateReply;
};

enum class State { kCommand, kDialing, kRinging, kOnline, kOnlineCommand };

struct Modem {
  int master = -1;
  std::string link;
  State state = State::kCommand;
  std::string line;
  bool echo = true;
  int autoAnswer = 0;  // S0: rings before answering by itself (0: never)
  int ringsHeard = 0;
  int64_t nextRing = 0;
  int64_t lastData = 0;  // online: when the DTE last sent (the escape's guard)
  int pluses = 0;
  int64_t plusAt = 0;
  bool gated = false;    // online behind the gate: what it sends is the gate's reply
  std::string gateLine;  // the reply so far
};

class Exchange {
 public:
  explicit Exchange(Options options) : o_(std::move(options)) {}

  bool Open() {
    const char* names[2] = {"modemA", "modemB"};
    for (int i = 0; i < 2; ++i) {
      Modem& m = modems_[i];
      m.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (m.master < 0 || grantpt(m.master) != 0 || unlockpt(m.master) != 0) return false;
      const char* device = ptsname(m.master);
      if (device == nullptr) return false;
      // Raw from the start: the program on the device sets its own modes when it opens it.
      const int slave = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (slave < 0) return false;
      termios t{};
      tcgetattr(slave, &t);
      cfmakeraw(&t);
      tcsetattr(slave, TCSANOW, &t);
      close(slave);
      m.link = o_.folder + "/" + names[i];
      unlink(m.link.c_str());
      if (symlink(device, m.link.c_str()) != 0) return false;
    }
    return true;
  }

  void Close() {
    for (Modem& m : modems_) {
      if (!m.link.empty()) unlink(m.link.c_str());
      if (m.master >= 0) close(m.master);
    }
  }

  void Run() {
    uint8_t buffer[4096];
    while (gStop == 0) {
      pollfd p[2];
      for (int i = 0; i < 2; ++i) p[i] = pollfd{modems_[i].master, POLLIN, 0};
      const int n = poll(p, 2, 10);
      bool absent = false;
      for (int i = 0; n > 0 && i < 2; ++i) {
        Modem& m = modems_[i];
        if ((p[i].revents & POLLIN) != 0) {
          const ssize_t got = read(m.master, buffer, sizeof buffer);
          if (got > 0) {
            Input(i, buffer, size_t(got));
            continue;
          }
        }
        if ((p[i].revents & (POLLHUP | POLLERR)) != 0) {
          // Nobody holds the device: its DTR is down.
          absent = true;
          DtrDown(i);
        }
      }
      Timers();
      // A device nobody holds reports its hang-up at every look: wait a little between looks.
      if (absent) usleep(10000);
    }
  }

 private:
  Modem& Peer(int i) { return modems_[1 - i]; }

  void Say(int i, const std::string& text) {
    const std::string s = "\r\n" + text + "\r\n";
    (void)!write(modems_[i].master, s.data(), s.size());
  }

  void Input(int i, const uint8_t* bytes, size_t length) {
    Modem& m = modems_[i];
    const int64_t now = NowMs();
    if (m.state == State::kOnline && m.gated) {
      for (size_t k = 0; k < length && m.gated; ++k) {
        const char c = char(bytes[k]);
        if (c == '\r') {
          if (m.gateLine == o_.gateReply) m.gated = false;
          else (void)!write(m.master, o_.gatePrompt.data(), o_.gatePrompt.size());
          m.gateLine.clear();
        } else if (c != '\n' && m.gateLine.size() < 200) {
          m.gateLine += c;
        }
      }
      m.lastData = now;
      return;
    }
    if (m.state == State::kOnline) {
      (void)!write(Peer(i).master, bytes, length);
      for (size_t k = 0; k < length; ++k) {
        if (bytes[k] == '+' && (m.pluses > 0 ? now - m.plusAt < o_.guardMs
                                              : now - m.lastData >= o_.guardMs)) {
          if (m.pluses == 0) m.plusAt = now;
          ++m.pluses;
        } else {
          m.pluses = 0;
        }
        if (m.pluses > 3) m.pluses = 0;
      }
      m.lastData = now;
      return;
    }
    if (m.state == State::kDialing) {
      // A key pressed while dialing ends the call attempt.
      Peer(i).state = State::kCommand;
      m.state = State::kCommand;
      Say(i, "NO CARRIER");
      return;
    }
    for (size_t k = 0; k < length; ++k) {
      const char c = char(bytes[k]);
      if (m.echo) (void)!write(m.master, &c, 1);
      if (c == '\r') {
        Command(i, m.line);
        m.line.clear();
      } else if (c == '\b' || c == 0x7F) {
        if (!m.line.empty()) m.line.pop_back();
      } else if (c != '\n' && m.line.size() < 200) {
        m.line += c;
      }
    }
  }

  void Command(int i, const std::string& text) {
    Modem& m = modems_[i];
    std::string s;
    for (char c : text) {
      if (c != ' ') s += char(std::toupper(static_cast<unsigned char>(c)));
    }
    if (s.empty()) return;
    if (s.rfind("AT", 0) != 0) {
      Say(i, "ERROR");
      return;
    }
    size_t at = 2;
    while (at < s.size()) {
      const char c = s[at++];
      auto number = [&] {
        long v = 0;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
          v = v * 10 + (s[at++] - '0');
        }
        return v;
      };
      switch (c) {
        case 'D':
          Dial(i);
          return;
        case 'A':
          Answer(i);
          return;
        case 'H':
          (void)number();
          HangUp(i);
          break;
        case 'O':
          (void)number();
          if (m.state == State::kOnlineCommand) {
            m.state = State::kOnline;
            m.lastData = NowMs();
            Say(i, "CONNECT " + std::to_string(o_.speed));
            return;
          }
          Say(i, "NO CARRIER");
          return;
        case 'Z':
          // A reset ends this modem's call; a call coming in rings on.
          (void)number();
          if (m.state != State::kRinging) HangUp(i);
          m.echo = true;
          m.autoAnswer = 0;
          break;
        case 'E':
          m.echo = number() != 0;
          break;
        case 'S': {
          const long reg = number();
          if (at < s.size() && s[at] == '=') {
            ++at;
            const long v = number();
            if (reg == 0) m.autoAnswer = int(v);
          } else if (at < s.size() && s[at] == '?') {
            ++at;
            char value[8];
            std::snprintf(value, sizeof value, "%03d", reg == 0 ? m.autoAnswer : 0);
            Say(i, value);
          }
          break;
        }
        case '&':
        case '%':
        case '\\':
          if (at < s.size()) ++at;
          (void)number();
          break;
        default:
          if (!std::isalpha(static_cast<unsigned char>(c))) {
            Say(i, "ERROR");
            return;
          }
          (void)number();
          break;
      }
    }
    Say(i, "OK");
  }

  std::string DialResult() {
    const std::string path = o_.folder + "/dialresult";
    std::ifstream in(path);
    if (!in) return "";
    std::string result;
    std::getline(in, result);
    unlink(path.c_str());
    while (!result.empty() && std::isspace(static_cast<unsigned char>(result.back()))) {
      result.pop_back();
    }
    return result;
  }

  void Dial(int i) {
    Modem& m = modems_[i];
    Modem& peer = Peer(i);
    if (m.state != State::kCommand) {
      Say(i, "ERROR");
      return;
    }
    const std::string result = DialResult();
    if (!result.empty()) {
      Say(i, result);
      return;
    }
    if (peer.state != State::kCommand) {
      Say(i, "BUSY");
      return;
    }
    m.state = State::kDialing;
    peer.state = State::kRinging;
    peer.ringsHeard = 0;
    peer.nextRing = NowMs();
  }

  void Answer(int i) {
    Modem& m = modems_[i];
    if (m.state != State::kRinging) {
      Say(i, "NO CARRIER");
      return;
    }
    Connect(i);
  }

  void Connect(int i) {
    const int64_t now = NowMs();
    for (int k : {i, 1 - i}) {
      modems_[k].state = State::kOnline;
      modems_[k].lastData = now;
      modems_[k].pluses = 0;
      modems_[k].gated = false;
      Say(k, "CONNECT " + std::to_string(o_.speed));
    }
    if (i == 0 && !o_.gatePrompt.empty()) {
      Modem& caller = modems_[1];
      caller.gated = true;
      caller.gateLine.clear();
      (void)!write(caller.master, o_.gatePrompt.data(), o_.gatePrompt.size());
    }
  }

  // Ends this modem's call (the other one loses its carrier) or call attempt.
  void HangUp(int i) {
    Modem& m = modems_[i];
    Modem& peer = Peer(i);
    const State was = m.state;
    m.state = State::kCommand;
    if (was == State::kOnline || was == State::kOnlineCommand) {
      peer.state = State::kCommand;
      Say(1 - i, "NO CARRIER");
    } else if (was == State::kDialing) {
      peer.state = State::kCommand;
    } else if (was == State::kRinging) {
      peer.state = State::kCommand;
      Say(1 - i, "NO ANSWER");
    }
  }

  // Nobody holds the device: a call ends, while a call coming in rings on until the device is
  // opened and the call answered (or the rings run out).
  void DtrDown(int i) {
    Modem& m = modems_[i];
    if (m.state != State::kCommand && m.state != State::kRinging) HangUp(i);
    m.line.clear();
  }

  void Timers() {
    const int64_t now = NowMs();
    for (int i = 0; i < 2; ++i) {
      Modem& m = modems_[i];
      if (m.state == State::kRinging && now >= m.nextRing) {
        if (m.ringsHeard >= o_.rings) {
          m.state = State::kCommand;
          Peer(i).state = State::kCommand;
          Say(1 - i, "NO ANSWER");
          continue;
        }
        ++m.ringsHeard;
        m.nextRing = now + o_.ringMs;
        Say(i, "RING");
        if (m.autoAnswer > 0 && m.ringsHeard >= m.autoAnswer) Connect(i);
      } else if (m.state == State::kOnline && m.pluses == 3 && now - m.plusAt >= o_.guardMs &&
                 now - m.lastData >= o_.guardMs) {
        m.pluses = 0;
        m.state = State::kOnlineCommand;
        Say(i, "OK");
      }
    }
  }

  Options o_;
  Modem modems_[2];
};

bool Number(const char* text, int64_t* value) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v <= 0) return false;
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    int64_t v = 0;
    const bool hasValue = i + 1 < argc && Number(argv[i + 1], &v);
    if (a == "--speed" && hasValue) {
      o.speed = long(v);
    } else if (a == "--ring-ms" && hasValue) {
      o.ringMs = v;
    } else if (a == "--rings" && hasValue) {
      o.rings = int(v);
    } else if (a == "--guard-ms" && hasValue) {
      o.guardMs = v;
    } else if (a == "--gate" && i + 2 < argc && argv[i + 1][0] != '\0') {
      o.gatePrompt = argv[i + 1];
      o.gateReply = argv[i + 2];
      ++i;
    } else if (a[0] != '-' && o.folder.empty()) {
      o.folder = a;
      continue;
    } else {
      std::fprintf(stderr,
                   "usage: modemexchange FOLDER [--speed N] [--ring-ms N] [--rings N] "
                   "[--guard-ms N] [--gate PROMPT REPLY]\n");
      return 2;
    }
    ++i;
  }
  if (o.folder.empty()) {
    std::fprintf(stderr, "usage: modemexchange FOLDER [options]\n");
    return 2;
  }
  signal(SIGTERM, OnStop);
  signal(SIGINT, OnStop);
  signal(SIGPIPE, SIG_IGN);
  Exchange exchange(o);
  if (!exchange.Open()) {
    std::perror("modemexchange");
    exchange.Close();
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  exchange.Run();
  exchange.Close();
  return 0;
}
