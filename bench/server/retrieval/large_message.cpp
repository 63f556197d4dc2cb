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
// Beside them, Dovecot IMAP (started by this program on a loopback port with its own
// configuration, tuned as a single user runs it for speed) giving the same body as the text of a
// message (its lines ending in CRLF, as a mail's must), one FETCH BODY[TEXT] a read, each checked
// against the body, in plain text and requiring TLS 1.3. Two pairings: our link enciphered with
// CAST (the three clients) beside Dovecot over TLS 1.3, and the waiting client over our link
// without a cipher (the client's connection document turns the key exchange off) beside Dovecot
// in plain text. The floor: a child process that writes 10 MB into a bare loopback socket for each
// 40-byte request, and a reader that takes them; nothing is framed, enciphered or stored. Beside
// it the protocol's own floor: the same exchange carrying the bytes the plain link puts on the
// wire, in the link's packets and gathered sends.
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
#include <utility>
#include <vector>

#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "loopbackfloor.h"
#include "ourserver.h"
#include "proctimes.h"
#include "ratio_reporter.h"
#include "server/dovecot.h"
#include "server/imaptls.h"
#include "task/zqtask_internal.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"
#include "transport/link/qvpcipher.h"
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
  // cast: the link enciphered with CAST (the built-in TCP document); otherwise without a cipher
  // (OurServerRun::PlainSettings, whose document names the server).
  Reader(const OurServerRun& run, tPace pace, bool cast) : pace_(pace), cast_(cast) {
    ok_ = conn_.UseSettingsFile(cast ? run.Settings() : run.PlainSettings()) == 0 &&
          (!cast || conn_.UseTCP("127.0.0.1", run.Port()) == 0);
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
    if (conn_.GetQVPEncryptType() != (cast_ ? kQVPCipherCAST : kQVPCipherNone))
      return cast_ ? "the link is not enciphered with CAST" : "the link has a cipher";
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
  bool cast_;
  Seen desktop_, mailbox_;
  Probe* desktopProbe_ = nullptr;
  Probe* mailboxProbe_ = nullptr;
  Probe* message_ = nullptr;
};

void OurServerLargeMessage(benchmark::State& state, tPace pace, bool cast) {
  OurServerRun run(Office());
  (void)Expected();
  Reader reader(run, pace, cast);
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

void BM_OurServerLargeMessage(benchmark::State& state) {
  OurServerLargeMessage(state, kWaiting, true);
}
BENCHMARK(BM_OurServerLargeMessage)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kReads);

void BM_OurServerLargeMessagePaced(benchmark::State& state) {
  OurServerLargeMessage(state, kPaced, true);
}
BENCHMARK(BM_OurServerLargeMessagePaced)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kReads);

void BM_OurServerLargeMessageSlow(benchmark::State& state) {
  OurServerLargeMessage(state, kSlow, true);
}
BENCHMARK(BM_OurServerLargeMessageSlow)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kReads);

// The waiting client again over a link without a cipher: the pairing of Dovecot in plain text.
void BM_OurServerLargeMessagePlain(benchmark::State& state) {
  OurServerLargeMessage(state, kWaiting, false);
}
BENCHMARK(BM_OurServerLargeMessagePlain)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kReads);

// The body as a mail's text: every line ending in CRLF.
const std::string& MailText() {
  static const std::string text = [] {
    std::string made;
    made.reserve(Expected().size() + Expected().size() / 32);
    for (size_t at = 0; at < Expected().size(); ++at) {
      const char c = Expected()[at];
      if (c == '\n' && (at == 0 || Expected()[at - 1] != '\r')) made += '\r';
      made += c;
    }
    if (made.size() < 2 || made.compare(made.size() - 2, 2, "\r\n") != 0) made += "\r\n";
    return made;
  }();
  return text;
}

// tls: Dovecot requiring TLS 1.3 (STARTTLS), the session enciphered as ours is.
void DovecotFetchTenMB(benchmark::State& state, bool tls) {
  if (access(dovecotbench::kDovecotProgram, X_OK) != 0) {
    state.SkipWithError("dovecot is not installed (scripts/install-deps)");
    return;
  }
  const uint16_t port = pofixture::FreePort();
  dovecotbench::Dovecot dovecot(
      port, tls ? dovecotbench::Service::kImapTls : dovecotbench::Service::kImap,
      [](const std::string&) {}, "mail_fsync = never\nmaildir_very_dirty_syncs = yes\n");
  if (port == 0 || !dovecot.WaitReady()) {
    state.SkipWithError(("dovecot did not start: " + dovecot.Log()).c_str());
    return;
  }
  // Without STARTTLS the TLS client is the plain one.
  dovecotbench::TlsImapClient client(port);
  std::string line;
  const auto ok = [&](const char* tag, const std::string& command) {
    return dovecotbench::Ok(client.Command(tag, command, [](const std::string&) {}), tag);
  };
  const std::string message = "Subject: Large message\r\n\r\n" + MailText();
  bool up = (tls ? client.StartTls() : client.Up() && client.Line(&line)) &&
            ok("a", std::string("LOGIN ") + kDemoUserDefault + " " + kDemoPasswordDefault) &&
            client.Send("b APPEND INBOX {" + std::to_string(message.size()) + "}\r\n") &&
            client.Line(&line) && !line.empty() && line[0] == '+' && client.Send(message + "\r\n");
  while (up && client.Line(&line) && line.compare(0, 2, "b ") != 0) {}
  up = up && dovecotbench::Ok(line, "b") && ok("c", "SELECT INBOX");
  if (!up) {
    state.SkipWithError(("no IMAP session with the message: " + dovecot.Log()).c_str());
    return;
  }
  const double before = proctimes::TreeSeconds(dovecot.pid());
  double slowest = 0;
  int tag = 0;
  std::string problem;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string name = "f" + std::to_string(++tag);
    std::string fetched;
    const std::string answer = client.Command(name, "FETCH 1 BODY[TEXT]", [&](const std::string& got) {
      fetched = got;
    });
    if (!dovecotbench::Ok(answer, name) || fetched != MailText()) {
      problem = "the fetched text differs (" + std::to_string(fetched.size()) + " bytes)";
      break;
    }
    slowest = std::max(
        slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (!problem.empty()) {
    state.SkipWithError((problem + "\n" + dovecot.Log()).c_str());
    return;
  }
  const double timed = double(state.iterations());
  state.counters["MB/s"] =
      benchmark::Counter(double(MailText().size()) * timed / kMB, benchmark::Counter::kIsRate);
  state.counters["max_s"] = slowest;
  state.counters["server_s/read"] = (proctimes::TreeSeconds(dovecot.pid()) - before) / timed;
}
void BM_DovecotFetchTenMB(benchmark::State& state) { DovecotFetchTenMB(state, false); }
BENCHMARK(BM_DovecotFetchTenMB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kReads);
void BM_DovecotTlsFetchTenMB(benchmark::State& state) { DovecotFetchTenMB(state, true); }
BENCHMARK(BM_DovecotTlsFetchTenMB)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kReads);

// The floor: 10 MB over a bare loopback socket for each request.
void BM_LoopbackTenMB(benchmark::State& state) { loopbackfloor::Run(state, Expected()); }
BENCHMARK(BM_LoopbackTenMB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kReads);

// The protocol's own floor: the bytes our plain link puts on the wire for the body (one packet of
// 1052 bytes for each 1034 body bytes: the client's 1044-byte packets less the object-data
// header, framed), sent as the session's link sends them (its gathered writes, whole packets of
// at most 256 KB), for one request a read as the read's open is; the MB/s counts the body.
void BM_LoopbackTenMBInPackets(benchmark::State& state) {
  constexpr size_t kBodyPerPacket = 1034;
  constexpr size_t kWirePacket = 1052;
  constexpr size_t kGathered = 256 * 1024 / kWirePacket * kWirePacket;
  static const std::string wire = [] {
    const size_t packets = (kBodyBytes + kBodyPerPacket - 1) / kBodyPerPacket;
    std::string made(packets * kWirePacket, '\0');
    for (size_t p = 0; p < packets; ++p)
      Expected().copy(&made[p * kWirePacket + (kWirePacket - kBodyPerPacket)], kBodyPerPacket,
                      p * kBodyPerPacket);
    return made;
  }();
  loopbackfloor::Run(state, wire, kGathered, kBodyBytes);
}
BENCHMARK(BM_LoopbackTenMBInPackets)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kReads);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string suffix = "/iterations:" + std::to_string(kReads) + "/real_time";
  // Each of our enciphered clients beside Dovecot over TLS (and, for the record, in plain text);
  // our plain one beside Dovecot in plain text.
  const std::pair<const char*, std::vector<const char*>> pairings[] = {
      {"BM_OurServerLargeMessage", {"BM_DovecotTlsFetchTenMB", "BM_DovecotFetchTenMB"}},
      {"BM_OurServerLargeMessagePaced", {"BM_DovecotTlsFetchTenMB", "BM_DovecotFetchTenMB"}},
      {"BM_OurServerLargeMessageSlow", {"BM_DovecotTlsFetchTenMB", "BM_DovecotFetchTenMB"}},
      {"BM_OurServerLargeMessagePlain", {"BM_DovecotFetchTenMB"}}};
  for (const auto& [ours, theirList] : pairings) {
    for (const char* theirs : theirList) {
      reporter.PrintCounterRatio(std::string("MB/s ") + (ours + 3) + " / " + (theirs + 3) +
                                     " (goal >= 1)",
                                 ours + suffix, theirs + suffix, "MB/s");
      reporter.PrintCounterRatio(std::string("server_s/read ") + (ours + 3) + " / " + (theirs + 3),
                                 ours + suffix, theirs + suffix, "server_s/read");
    }
    reporter.PrintCounterRatio(std::string("MB/s ") + (ours + 3) + " / bare loopback",
                               ours + suffix, "BM_LoopbackTenMB" + suffix, "MB/s");
    reporter.PrintCounterRatio(std::string("MB/s ") + (ours + 3) + " / loopback in packets",
                               ours + suffix, "BM_LoopbackTenMBInPackets" + suffix, "MB/s");
  }
  benchmark::Shutdown();
  delete &Office();
  return 0;
}
