// Reading one large message end to end, over and over: the real program on a demo post office
// whose first message has a 10 MB body, and the client library logging in once, opening the
// desktop and the mailbox, then reading that message 20 times in a row (open it, take every body
// record up to the end mark, close it), each read checked against the demo maker's text. A read
// that brings no data for kStallSeconds stops the benchmark with an error: a stall is a failure,
// never a slow figure.
//
// Three clients: one that waits on its socket when the link has nothing for it (the way the
// mailbox benchmark drives the library); one paced as the command-line client is (the next pass
// at once after a pass that brought something, a sleep of 200 microseconds after one that brought
// nothing); and a slow one, as a client on a loaded machine is, that sleeps a millisecond after
// every pass: its reads last several seconds, long after the client's last request, and a server
// that took such a session for an idle one would hold each piece back.
//
// Beside them, the floor: a child process that writes 10 MB into a bare loopback socket for each
// 40-byte request, and a reader that takes them; nothing is framed, enciphered or stored.
//
// Figures per read (one iteration): MB/s, the slowest read's seconds ("max_s"), and the server's
// processor seconds per read ("server_s/read": utime+stime of the server from /proc before and
// after the timed reads).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "ourserver.h"
#include "proctimes.h"
#include "ratio_reporter.h"
#include "task/zqtask_internal.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

constexpr size_t kBodyBytes = 10 * 1024 * 1024;
constexpr int kReads = 20;
constexpr int kStallSeconds = 15;
constexpr double kMB = 1024.0 * 1024.0;

pofixture::PostOffice& Office() {
  static pofixture::PostOffice* office = [] {
    auto* made = new pofixture::PostOffice();
    made->messages = 1;
    made->firstBodyBytes = kBodyBytes;
    if (made->Make() != 0) made->home.clear();
    return made;
  }();
  return *office;
}

const std::string& Expected() {
  static const std::string body = [] {
    SetDemoFirstBodyBytes(kBodyBytes);
    std::string made = DemoMessageBody(1);
    SetDemoFirstBodyBytes(0);
    return made;
  }();
  return body;
}

// What the probes of one object saw.
struct Seen {
  int16_t replyCode = 0;
  int16_t result = -1;
  int16_t objID = -1;
  std::vector<int16_t> entries;
  std::string body;
  bool eof = false;
};

int64_t gEvents = 0;  // replies and records the probes took

class Probe : public CQVServObject {
 public:
  Probe(CQVConnObject* conn, Seen* seen) : CQVServObject(conn), seen_(seen) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    ++gEvents;
    seen_->replyCode = code;
    seen_->result = reply->S16(0);
    CQVServObject::HandleReply(code, reply);
    if (code == 7) seen_->objID = ObjID();
  }
  void RequestFail(int16_t, tReplyData*) override {}
  void HandleObjData(const tReplyData& record) override {
    ++gEvents;
    const int16_t type = record.S16(2);
    if (type == 1 || type == 44) seen_->entries.push_back(record.S16(4));
    if (type == 6) {
      const uint16_t size = record.U16(8) & 0x7FFF;
      seen_->body.append(reinterpret_cast<const char*>(record.bytes + 10), size);
    }
    if (type == 24) seen_->eof = true;
    CQVServObject::HandleObjData(record);
  }

 private:
  Seen* seen_;
};

class TrustingConn : public CQVConnObject {
 public:
  bool CanIgnoreChangedPubKey(const std::string&, const std::string&) override { return true; }
};

// How a client drives its connection (above).
enum tPace { kWaiting, kPaced, kSlow };

// The client library's connection, driven one of the three ways.
class Reader {
 public:
  Reader(const std::string& settings, uint16_t port, tPace pace) : pace_(pace) {
    ok_ = conn_.UseSettingsFile(settings) == 0 && conn_.UseTCP("127.0.0.1", port) == 0;
    conn_.IQVConnObject(7500, 10000, 0x80);
  }
  ~Reader() {
    if (message_ != nullptr) Close(message_);
    if (mailboxProbe_ != nullptr) Close(mailboxProbe_);
    if (desktopProbe_ != nullptr) Close(desktopProbe_);
    conn_.Disconnect(false);
  }

  // Logs in and opens the desktop and the mailbox: empty, or what went wrong.
  std::string Start() {
    if (!ok_) return "the client settings were refused";
    bool in = false;
    for (int tries = 0; tries < 100 && !in; ++tries) {
      if (conn_.Connect() != 0) return "no connection";
      const auto settled = [&] {
        const int16_t state = conn_.GetSessionState();
        return state == kConnLoggedIn || state == kConnNone || state == kConnFailed;
      };
      in = Drive(settled) && conn_.GetSessionState() == kConnLoggedIn;
      if (!in && conn_.GetLCB() != 0) conn_.Disconnect(true);
      if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!in) return "the login failed (" + std::to_string(conn_.GetLastError()) + ")";
    std::string problem = Open(0, -1, &desktop_, &desktopProbe_);
    if (problem.empty()) problem = Open(desktop_.objID, 0, &mailbox_, &mailboxProbe_);
    if (problem.empty() && mailbox_.entries.size() != 1)
      problem = "the mailbox lists " + std::to_string(mailbox_.entries.size()) + " messages";
    return problem;
  }

  // One read of the message: empty, or what went wrong. *seconds: how long it took.
  std::string Read(double* seconds) {
    const auto start = std::chrono::steady_clock::now();
    Seen seen;
    seen.body.reserve(kBodyBytes);
    std::string problem = Open(mailbox_.objID, mailbox_.entries[0], &seen, &message_);
    if (problem.empty() && seen.body != Expected())
      problem = "the body read differs (" + std::to_string(seen.body.size()) + " bytes)";
    if (message_ != nullptr) Close(message_);
    message_ = nullptr;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return problem;
  }

 private:
  // Drives the connection until the condition holds: false when nothing came for kStallSeconds.
  template <typename Condition>
  bool Drive(Condition done) {
    auto last = std::chrono::steady_clock::now();
    int idle = 0;
    while (!done()) {
      const int64_t before = gEvents;
      (void)conn_.ConnIdle(3);
      const auto now = std::chrono::steady_clock::now();
      if (gEvents != before) last = now;
      if (done()) break;
      if (now - last > std::chrono::seconds(kStallSeconds)) return false;
      if (pace_ == kSlow) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (pace_ == kPaced) {
        if (gEvents == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
      } else if (gEvents != before) {
        idle = 0;
      } else if (conn_.GetLCB() != 0 && QVPWaitsForInput(conn_.GetLCB())) {
        idle = 0;
        ZQTaskIdleWait(50);
      } else if (++idle >= 3) {
        ZQTaskIdleWait(1);
      }
    }
    return true;
  }

  std::string Open(int16_t container, int16_t index, Seen* seen, Probe** probe) {
    *probe = new Probe(&conn_, seen);
    if ((*probe)->SendObjOpen(container, index, 0) != 0) return "an open was not sent";
    if (!Drive([&] { return seen->replyCode != 0 && (seen->result != 0 || seen->eof); }))
      return "stalled: nothing came for " + std::to_string(kStallSeconds) + " s after " +
             std::to_string(seen->body.size()) + " bytes of " + std::to_string(container) + "[" +
             std::to_string(index) + "]";
    if (seen->replyCode != 7 || seen->result != 0)
      return "open " + std::to_string(container) + "[" + std::to_string(index) + "]: reply " +
             std::to_string(seen->replyCode) + " result " + std::to_string(seen->result);
    return "";
  }

  static void Close(Probe* probe) {
    probe->ForgetMe();
    if (probe->RefCount() == 1) probe->ReleaseRef();
  }

  TrustingConn conn_;
  bool ok_ = false;
  tPace pace_;
  Seen desktop_, mailbox_;
  Probe* desktopProbe_ = nullptr;
  Probe* mailboxProbe_ = nullptr;
  Probe* message_ = nullptr;
};

void OurServerLargeMessage(benchmark::State& state, tPace pace) {
  OurServerRun run(Office());
  (void)Expected();
  Reader reader(run.Settings(), run.Port(), pace);
  int reads = 0;
  double slowest = 0;
  // The first read (before the timing) logs in and opens the mailbox; the timed ones count for
  // the slowest.
  const double serverSeconds = run.Time(state, [&] {
    if (reads++ == 0) {
      std::string problem = reader.Start();
      if (!problem.empty()) return problem;
    }
    double seconds = 0;
    std::string problem = reader.Read(&seconds);
    if (reads > 1) slowest = std::max(slowest, seconds);
    return problem;
  });
  if (serverSeconds < 0) return;
  const double timed = double(state.iterations());
  state.counters["MB/s"] =
      benchmark::Counter(double(kBodyBytes) * timed / kMB, benchmark::Counter::kIsRate);
  state.counters["max_s"] = slowest;
  state.counters["server_s/read"] = serverSeconds / timed;
}

void BM_OurServerLargeMessage(benchmark::State& state) { OurServerLargeMessage(state, kWaiting); }
BENCHMARK(BM_OurServerLargeMessage)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kReads);

void BM_OurServerLargeMessagePaced(benchmark::State& state) {
  OurServerLargeMessage(state, kPaced);
}
BENCHMARK(BM_OurServerLargeMessagePaced)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kReads);

void BM_OurServerLargeMessageSlow(benchmark::State& state) { OurServerLargeMessage(state, kSlow); }
BENCHMARK(BM_OurServerLargeMessageSlow)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kReads);

// The floor: 10 MB over a bare loopback socket for each request.
void BM_LoopbackTenMB(benchmark::State& state) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    state.SkipWithError("no loopback listener");
    return;
  }
  constexpr size_t kRequest = 40;
  const pid_t child = fork();
  if (child == 0) {
    const int peer = accept(listener, nullptr, nullptr);
    const std::string body = Expected();
    char request[kRequest];
    for (;;) {
      size_t got = 0;
      while (got < kRequest) {
        const ssize_t r = read(peer, request + got, kRequest - got);
        if (r <= 0) _exit(0);
        got += size_t(r);
      }
      for (size_t sent = 0; sent < body.size();) {
        const ssize_t w = write(peer, body.data() + sent, body.size() - sent);
        if (w <= 0) _exit(1);
        sent += size_t(w);
      }
    }
  }
  close(listener);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool up = child > 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const double before = up ? proctimes::TreeSeconds(child) : 0;
  std::vector<char> buffer(1 << 16);
  const char request[kRequest] = {};
  double slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    up = up && write(fd, request, kRequest) == ssize_t(kRequest);
    for (size_t got = 0; up && got < kBodyBytes;) {
      const ssize_t r = read(fd, buffer.data(), std::min(buffer.size(), kBodyBytes - got));
      up = r > 0;
      got += up ? size_t(r) : 0;
    }
    slowest = std::max(
        slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double serverSeconds = up ? proctimes::TreeSeconds(child) - before : 0;
  close(fd);
  if (child > 0) {
    if (!up) kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  if (!up) {
    state.SkipWithError("the loopback exchange failed");
    return;
  }
  const double timed = double(state.iterations());
  state.counters["MB/s"] =
      benchmark::Counter(double(kBodyBytes) * timed / kMB, benchmark::Counter::kIsRate);
  state.counters["max_s"] = slowest;
  state.counters["server_s/read"] = serverSeconds / timed;
}
BENCHMARK(BM_LoopbackTenMB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kReads);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string suffix = "/iterations:" + std::to_string(kReads) + "/real_time";
  for (const char* ours : {"BM_OurServerLargeMessage", "BM_OurServerLargeMessagePaced",
                           "BM_OurServerLargeMessageSlow"}) {
    reporter.PrintCounterRatio(std::string("MB/s ") + (ours + 3) + " / bare loopback",
                               ours + suffix, "BM_LoopbackTenMB" + suffix, "MB/s");
  }
  benchmark::Shutdown();
  delete &Office();
  return 0;
}
