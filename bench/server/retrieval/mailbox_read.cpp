// Reading a mailbox end to end: a client logs in, opens the mailbox, lists its 1,000 messages and
// reads each one, over loopback TCP; beside it an IMAP server (Dovecot) on the same 1,000
// messages, started by this program with its own configuration in a temporary folder, and a
// client doing LOGIN, SELECT and one FETCH BODY[] per message (and, for the record, one FETCH of
// all of them in a single command).
//
// Two pairings, each run side by side: our link enciphered with CAST (the key exchange, as the
// client logs in by default) beside Dovecot requiring TLS 1.3 (STARTTLS, then the same commands
// through OpenSSL), and our link without a cipher (the client's connection document turns the
// key exchange off and asks for no cipher) beside Dovecot in plain text. Dovecot runs in its
// documented performance settings: its login and IMAP processes serve connection after
// connection, one of each kept ready.
//
// Our side is the real program on a demo post office made once with 1,000 messages by the demo
// maker, driven by the client library (open the desktop, the mailbox in it, then each listed
// message in turn, waiting for its end mark and closing it). One run of the server serves every
// session: it is started before the timing and stopped after it. On both sides one whole session
// before the timing fills what the servers keep in memory and on disk. Dovecot's side is a maildir
// holding the same messages as files: a "Subject: Message N" header, a blank line, then the body
// bytes exactly as the demo maker stores them. Every body read is checked against the demo maker's
// text (ours) or the maildir file's body (Dovecot's, found by its subject): a mismatch, a missing
// or a repeated message, or a link whose cipher is not the pairing's, stops the benchmark with an
// error instead of giving a figure.
//
// Figures per session (one iteration): wall time and messages per second (client and server
// share the machine), the client's processor time (the benchmark's own CPU column), and the
// server's processor time: utime+stime of the server's processes read from /proc/<pid>/stat
// before and after the timed sessions, for Dovecot summed over the master's process tree with
// the reaped children's times (cutime+cstime) included, so that the login and imap processes
// count too.
//
// Dovecot refuses to run its login processes as root: run as root, the benchmark runs Dovecot's
// own processes and the mail as "nobody" (the temporary folder is then opened to it); run as
// anyone else, everything runs as that user.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "loopbackfloor.h"
#include "ourserver.h"
#include "server/dovecot.h"
#include "server/imaptls.h"
#include "proctimes.h"
#include "ratio_reporter.h"
#include "task/zqtask_internal.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"
#include "transport/link/qvpcipher.h"
#include "transport/port/portapi.h"

namespace {

using dovecotbench::Dovecot;
using dovecotbench::ImapClient;
using dovecotbench::Ok;
using dovecotbench::TlsImapClient;
using proctimes::TreeSeconds;

constexpr int32_t kMessages = 1000;
// Timed sessions per benchmark; BENCH_MAILBOX_SESSIONS asks for more (a longer window to profile).
const int kSessions = [] {
  const char* asked = getenv("BENCH_MAILBOX_SESSIONS");
  const int n = asked != nullptr ? atoi(asked) : 0;
  return n > 0 ? n : 3;
}();
constexpr int64_t kInputWaitMs = 50;  // the longest wait for input before the link is idled again

// ---------------------------------------------------------------------------------------------
// The messages

// The demo post office, made once with the messages (its server started per benchmark).
pofixture::PostOffice& Office() {
  static pofixture::PostOffice* office = [] {
    auto* made = new pofixture::PostOffice();
    made->messages = kMessages;
    if (made->Make() != 0) made->home.clear();
    return made;
  }();
  return *office;
}

std::string Subject(int32_t number) { return "Message " + std::to_string(number); }

// The demo maker's body of each message (index 1 to kMessages), made once before any timing: the
// check of a body read compares with it (a client reading mail has no such text to build).
const std::string& ExpectedBody(int32_t number) {
  static const std::vector<std::string> bodies = [] {
    std::vector<std::string> made(size_t(kMessages) + 1);
    for (int32_t i = 1; i <= kMessages; ++i) made[size_t(i)] = DemoMessageBody(i);
    return made;
  }();
  return bodies[size_t(number)];
}

// ---------------------------------------------------------------------------------------------
// Our side: the client library

// Bumped by every reply and record the probes receive: a pass with none waits on the socket.
int64_t gEvents = 0;

struct Seen {
  int16_t replyCode = 0;
  int16_t result = -1;
  int16_t objID = -1;
  std::vector<int16_t> entries;
  std::string body;
  bool eof = false;
  // Ready for the next object, keeping the room its buffers have grown (as a client reading one
  // message after another reuses its buffer).
  void Reset() {
    replyCode = 0;
    result = objID = -1;
    entries.clear();
    body.clear();
    eof = false;
  }
};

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
  void RequestFail(int16_t code, tReplyData* reply) override { (void)code, (void)reply; }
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
  bool CanIgnoreChangedPubKey(const std::string& stored, const std::string& received) override {
    (void)stored, (void)received;
    return true;
  }
};

// One session of the client library: log in, open the desktop and the mailbox, read each message.
class OurSession {
 public:
  // cast: the link is enciphered with CAST (the office's settings and the built-in TCP
  // document); otherwise it runs without a cipher (OurServerRun::PlainSettings).
  OurSession(const OurServerRun& run, bool cast)
      : settings_(cast ? run.Settings() : run.PlainSettings()), port_(run.Port()), cast_(cast) {}

  // One login that lists the mailbox and reads every listed message, noting their indexes in
  // *read: empty, or what went wrong.
  std::string Run(std::set<int16_t>* read) {
    TrustingConn conn;
    conn_ = &conn;
    if (conn.UseSettingsFile(settings_) != 0 || (cast_ && conn.UseTCP("127.0.0.1", port_) != 0))
      return "the client settings were refused";
    conn.IQVConnObject(7500, 10000, 0x80);
    if (!LogIn()) return "the login failed (" + std::to_string(conn.GetLastError()) + ")";
    if (conn.GetQVPEncryptType() != (cast_ ? kQVPCipherCAST : kQVPCipherNone)) {
      conn.Disconnect(false);
      return cast_ ? "the link is not enciphered with CAST" : "the link has a cipher";
    }
    const std::string problem = ReadMailbox(read);
    conn.Disconnect(false);
    conn_ = nullptr;
    return problem;
  }

 private:
  bool LogIn() {
    for (int tries = 0; tries < 400; ++tries) {
      if (conn_->Connect() != 0) return false;
      // Driven as the reading is, so that each step of the login is taken when it arrives.
      const auto settled = [&] {
        const int16_t state = conn_->GetSessionState();
        return state == kConnLoggedIn || state == kConnNone || state == kConnFailed;
      };
      if (RunUntil(settled) && conn_->GetSessionState() == kConnLoggedIn) return true;
      if (conn_->GetLCB() != 0) conn_->Disconnect(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Drives the connection until the condition holds: false after 30 seconds. A pass that brings
  // nothing, when the link has nothing buffered or left to send and its socket is armed for
  // input, blocks until bytes arrive (the idle wait fires the arming, so the next pass reads at
  // once); a pass that brings nothing otherwise is run again, and after three such passes a wait
  // of at most a millisecond comes between them. The wait's spin is held off while the processor
  // is contended, as the server's is (the idle wait's own guard).
  template <typename Condition>
  bool RunUntil(Condition done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int idle = 0;
    while (!done()) {
      const int64_t before = gEvents;
      (void)conn_->ConnIdle(3);
      // A pass that settled the condition without a probe's event (the login's) waits no more.
      if (gEvents != before || done()) {
        idle = 0;
        continue;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      if (conn_->GetLCB() != 0 && QVPWaitsForInput(conn_->GetLCB())) {
        idle = 0;
        ZQTaskIdleWait(kInputWaitMs);
      } else if (++idle >= 3) {
        ZQTaskIdleWait(1);
      }
    }
    return true;
  }

  // Opens item index of the open object container and waits for its end mark.
  std::string Open(int16_t container, int16_t index, Seen* seen, Probe** probe) {
    *probe = new Probe(conn_, seen);
    if ((*probe)->SendObjOpen(container, index, 0) != 0) return "an open was not sent";
    if (!RunUntil([&] { return seen->replyCode != 0 && (seen->result != 0 || seen->eof); }))
      return "no end of data for " + std::to_string(container) + "[" + std::to_string(index) + "]";
    if (seen->replyCode != 7 || seen->result != 0)
      return "open " + std::to_string(container) + "[" + std::to_string(index) + "]: reply " +
             std::to_string(seen->replyCode) + " result " + std::to_string(seen->result);
    return "";
  }

  // Closes the object on the server and lets it go.
  static void Close(Probe* probe) {
    probe->ForgetMe();
    if (probe->RefCount() == 1) probe->ReleaseRef();  // the connection's list gave up its own
  }

  std::string ReadMailbox(std::set<int16_t>* read) {
    Seen desktop, mailbox;
    Probe* desktopProbe = nullptr;
    Probe* mailboxProbe = nullptr;
    std::string problem = Open(0, -1, &desktop, &desktopProbe);
    if (problem.empty()) problem = Open(desktop.objID, 0, &mailbox, &mailboxProbe);
    if (problem.empty() && mailbox.entries.size() != size_t(kMessages))
      problem = "the listing has " + std::to_string(mailbox.entries.size()) + " entries";
    Seen message;
    for (size_t i = 0; problem.empty() && i < mailbox.entries.size(); ++i) {
      const int16_t index = mailbox.entries[i];
      if (!read->insert(index).second) problem = "entry " + std::to_string(index) + " listed twice";
      message.Reset();
      Probe* probe = nullptr;
      if (problem.empty()) problem = Open(mailbox.objID, index, &message, &probe);
      if (problem.empty() && message.body != ExpectedBody(index + 1))
        problem = "the body of entry " + std::to_string(index) + " differs";
      if (!problem.empty()) problem += " (message " + std::to_string(i) + " of the session)";
      if (probe != nullptr) Close(probe);
    }
    if (mailboxProbe != nullptr) Close(mailboxProbe);
    if (desktopProbe != nullptr) Close(desktopProbe);
    return problem;
  }

  std::string settings_;
  uint16_t port_;
  bool cast_;
  CQVConnObject* conn_ = nullptr;
};

void OurServerReadMailbox(benchmark::State& state, bool cast) {
  // The server, started once and stopped after the timed sessions. One whole session before the
  // timing, as on Dovecot's side: its login also waits for the server's start-up passes.
  OurServerRun run(Office());
  OurSession session(run, cast);
  (void)ExpectedBody(1);  // the texts to compare with, made before the timing
  const double serverSeconds = run.Time(state, [&] {
    std::set<int16_t> read;
    std::string problem = session.Run(&read);
    if (problem.empty() && read.size() != size_t(kMessages))
      problem = "only " + std::to_string(read.size()) + " messages were read";
    return problem;
  });
  if (serverSeconds < 0 || !run.Stop(state)) return;
  const double messages = double(kMessages) * double(state.iterations());
  state.counters["msgs/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["server_us/msg"] = serverSeconds * 1e6 / messages;
  porttest::Lines quiet;
}

// ---------------------------------------------------------------------------------------------
// Dovecot's side

// Checks one fetched message against the demo maker's text, found by its subject.
std::string CheckMessage(const std::string& message, std::vector<bool>* seen) {
  const std::string prefix = "Subject: Message ";
  const size_t blank = message.find("\r\n\r\n");
  if (message.compare(0, prefix.size(), prefix) != 0 || blank == std::string::npos)
    return "a message without its subject";
  const int32_t number = std::atoi(message.c_str() + prefix.size());
  if (number < 1 || number > kMessages || (*seen)[number]) return "an unknown or repeated message";
  (*seen)[number] = true;
  if (message.compare(blank + 4, std::string::npos, ExpectedBody(number)) != 0)
    return "the body of message " + std::to_string(number) + " differs";
  return "";
}

// One IMAP session: LOGIN, SELECT and the messages fetched one FETCH each (or all in one); with
// tls, after STARTTLS and the TLS 1.3 handshake.
std::string DovecotSession(uint16_t port, bool oneFetch, bool tls) {
  std::unique_ptr<ImapClient> made =
      tls ? std::make_unique<TlsImapClient>(port) : std::make_unique<ImapClient>(port);
  ImapClient& client = *made;
  std::string line;
  if (tls ? !static_cast<TlsImapClient&>(client).StartTls() : !client.Up() || !client.Line(&line))
    return "no connection";
  if (!Ok(client.Command("a", std::string("LOGIN ") + kDemoUserDefault + " " +
                                  kDemoPasswordDefault, [](const std::string&) {}),
          "a"))
    return "the login failed";
  if (!Ok(client.Command("b", "SELECT INBOX", [](const std::string&) {}), "b"))
    return "SELECT failed";
  std::vector<bool> seen(kMessages + 1, false);
  std::string problem;
  auto check = [&](const std::string& message) {
    if (problem.empty()) problem = CheckMessage(message, &seen);
  };
  if (oneFetch) {
    if (!Ok(client.Command("c", "FETCH 1:" + std::to_string(kMessages) + " BODY[]", check), "c"))
      return "FETCH failed";
  } else {
    for (int32_t i = 1; i <= kMessages && problem.empty(); ++i) {
      const std::string tag = "f" + std::to_string(i);
      if (!Ok(client.Command(tag, "FETCH " + std::to_string(i) + " BODY[]", check), tag))
        return "FETCH " + std::to_string(i) + " failed";
    }
  }
  if (!problem.empty()) return problem;
  for (int32_t i = 1; i <= kMessages; ++i)
    if (!seen[i]) return "message " + std::to_string(i) + " was not served";
  (void)client.Command("z", "LOGOUT", [](const std::string&) {});
  return "";
}

// Dovecot's documented performance settings: login and IMAP processes that serve connection
// after connection, one of each kept ready.
constexpr const char* kDovecotPerformance =
    "service imap-login {\n  service_count = 0\n  process_min_avail = 1\n}\n"
    "service imap {\n  service_count = 0\n  process_min_avail = 1\n}\n";

void DovecotReadMailbox(benchmark::State& state, bool oneFetch, bool tls) {
  if (access(dovecotbench::kDovecotProgram, X_OK) != 0) {
    state.SkipWithError("dovecot is not installed (scripts/install-deps)");
    return;
  }
  const uint16_t port = pofixture::FreePort();
  Dovecot dovecot(
      port, tls ? dovecotbench::Service::kImapTls : dovecotbench::Service::kImap,
      [](const std::string& maildir) {
        for (int32_t i = 1; i <= kMessages; ++i)
          std::ofstream(maildir + "/cur/" + std::to_string(1700000000 + i) + ".M" +
                            std::to_string(i) + "P1.bench:2,",
                        std::ios::binary)
              << "Subject: " << Subject(i) << "\r\n\r\n"
              << DemoMessageBody(i);
      },
      kDovecotPerformance);
  if (port == 0 || !dovecot.WaitReady()) {
    state.SkipWithError(("dovecot did not start: " + dovecot.Log()).c_str());
    return;
  }
  // One session before the timing: the first builds Dovecot's indexes and marks messages seen.
  std::string problem = DovecotSession(port, oneFetch, tls);
  if (!problem.empty()) {
    state.SkipWithError(("the first session: " + problem + "\n" + dovecot.Log()).c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  (void)ExpectedBody(1);  // (made by the first session's checks already)
  const double before = TreeSeconds(dovecot.pid());
  for (auto _ : state) {
    problem = DovecotSession(port, oneFetch, tls);
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
  }
  // The session's processes end after the logout and are reaped by the master.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double serverSeconds = TreeSeconds(dovecot.pid()) - before;
  const double messages = double(kMessages) * double(state.iterations());
  state.counters["msgs/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["server_us/msg"] = serverSeconds * 1e6 / messages;
}

// The pairings, each side by side: enciphered (CAST / TLS 1.3), then in plain text.
void BM_OurServerReadMailboxCast(benchmark::State& state) { OurServerReadMailbox(state, true); }
BENCHMARK(BM_OurServerReadMailboxCast)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kSessions);

void BM_DovecotTlsFetchEach(benchmark::State& state) { DovecotReadMailbox(state, false, true); }
BENCHMARK(BM_DovecotTlsFetchEach)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kSessions);

void BM_OurServerReadMailboxPlain(benchmark::State& state) { OurServerReadMailbox(state, false); }
BENCHMARK(BM_OurServerReadMailboxPlain)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kSessions);

void BM_DovecotFetchEach(benchmark::State& state) { DovecotReadMailbox(state, false, false); }
BENCHMARK(BM_DovecotFetchEach)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kSessions);

void BM_DovecotFetchAllAtOnce(benchmark::State& state) { DovecotReadMailbox(state, true, false); }
BENCHMARK(BM_DovecotFetchAllAtOnce)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kSessions);

// ---------------------------------------------------------------------------------------------
// The floor: one bare round trip per message

// What any server answering one request per message pays on this machine before doing any work:
// a child process that answers each 40-byte request with a reply of the message's size (its bytes
// are not looked at), both ends blocking in read and write like the IMAP client above. Neither end
// opens a file, parses or encrypts anything. Its messages per second beside Dovecot's in the same
// run bound the ratio a server with a round trip per message can reach; its processor time per
// message is the kernel's share of the work (the child's, counted as the servers' are).
void BM_LoopbackRoundTrip(benchmark::State& state) {
  sockaddr_in address{};
  const int listener = loopbackfloor::Listener(&address);
  if (listener < 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  constexpr size_t kRequest = 40;
  std::vector<size_t> sizes;
  for (int32_t i = 1; i <= kMessages; ++i) sizes.push_back(DemoMessageBody(i).size() + 40);
  const pid_t child = fork();
  if (child == 0) {
    const int peer = accept(listener, nullptr, nullptr);
    const int one = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> reply(4096, 'x');
    char request[kRequest];
    for (size_t n = 0;; n = (n + 1) % sizes.size()) {
      size_t got = 0;
      while (got < kRequest) {
        const ssize_t r = read(peer, request + got, kRequest - got);
        if (r <= 0) _exit(0);
        got += size_t(r);
      }
      if (write(peer, reply.data(), sizes[n]) != ssize_t(sizes[n])) _exit(1);
    }
  }
  close(listener);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool up = child > 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const double before = up ? TreeSeconds(child) : 0;
  std::vector<char> buffer(4096);
  const char request[kRequest] = {};
  for (auto _ : state) {
    for (size_t n = 0; up && n < sizes.size(); ++n) {
      up = write(fd, request, kRequest) == ssize_t(kRequest);
      for (size_t got = 0; up && got < sizes[n];) {
        const ssize_t r = read(fd, buffer.data(), sizes[n] - got);
        up = r > 0;
        got += up ? size_t(r) : 0;
      }
    }
  }
  const double serverSeconds = up ? TreeSeconds(child) - before : 0;
  close(fd);
  if (child > 0) {
    if (!up) kill(child, SIGKILL);  // it may still wait in accept
    waitpid(child, nullptr, 0);
  }
  if (!up) {
    state.SkipWithError("the loopback exchange failed");
    return;
  }
  const double messages = double(kMessages) * double(state.iterations());
  state.counters["msgs/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["server_us/msg"] = serverSeconds * 1e6 / messages;
}
BENCHMARK(BM_LoopbackRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kSessions);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string suffix = "/iterations:" + std::to_string(kSessions) + "/real_time";
  const struct {
    const char* ours;
    const char* theirs;
    const char* goal;
  } pairings[] = {{"BM_OurServerReadMailboxCast", "BM_DovecotTlsFetchEach", " (goal >= 2)"},
                  {"BM_OurServerReadMailboxPlain", "BM_DovecotFetchEach", " (goal >= 2)"},
                  {"BM_OurServerReadMailboxPlain", "BM_DovecotFetchAllAtOnce", ""}};
  for (const auto& pairing : pairings) {
    const std::string ours = pairing.ours + suffix;
    const std::string theirs = pairing.theirs + suffix;
    const std::string label = std::string(pairing.ours).substr(3) + " / " + (pairing.theirs + 3);
    reporter.PrintCounterRatio("msgs/s " + label + pairing.goal, ours, theirs, "msgs/s");
    reporter.PrintCounterRatio("server_us/msg " + label, ours, theirs, "server_us/msg");
  }
  // The highest messages/s ratio a server with one round trip per message could reach here.
  reporter.PrintCounterRatio("msgs/s bare round trip / DovecotFetchEach",
                             "BM_LoopbackRoundTrip" + suffix, "BM_DovecotFetchEach" + suffix,
                             "msgs/s");
  benchmark::Shutdown();
  delete &Office();
  return 0;
}
