// Records through two links in two processes: a local pipe (port type 15, the block obtained
// through the rendezvous as the command-line client obtains it) and, beside it, TCP on loopback
// (port type 8, the links of the TCP benchmark) with no cipher and with CAST at packet sizes 232
// and 1024; and socat, started by the benchmark, relaying the same bytes per record from a
// Unix-domain socket to /dev/null. The benchmark's process sends; a child process (the links'
// other end, or socat) takes everything. Each link pair comes up as a session's does: the connect
// exchange, a plain request and reply, then the cipher switched on at both ends, and the receiver
// says it is ready. Either end waits in the task kernel's idle wait only when its link says it
// waits for input, as a session does; otherwise it steps on.
//
// The benchmark's own processor time is what Google Benchmark reports; the counters add the
// receiver's (from /proc): "cpu_us/record" is both processes' processor time per record, and
// "records/s" the wall-clock rate. The ratios after the runs compare both.
//
// Where the processes run: the benchmark's process where it was started (taskset), the child
// (the receiving link, or socat) on the processor that QVS_BENCH_PEER_CPU names when it is set,
// else beside its parent. "taskset -c 2 pipe_links" holds both to one core;
// "QVS_BENCH_PEER_CPU=3 taskset -c 2 pipe_links" gives each a core of its own.
//
// The floor, measured in the same run: the CAST passes of one record alone (the sender's
// encipherment and the receiver's decipherment of the packed record, the link's own cipher hooks
// and keys) on one core. Two processes that share a processor (the machine is loaded) cannot beat
// both passes; two processes that each have their own cannot beat one pass.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proctimes.h"
#include "bench/transport/linkrecords.h"
#include "protocol/qvppack.h"
#include "ratio_reporter.h"
#include "task/zqtask_internal.h"
#include "transport/link/dlink.h"
#include "transport/link/qvp.h"
#include "transport/link/qvpcipher.h"
#include "transport/link/qvpopen.h"
#include "transport/link/sessqvp.h"
#include "transport/pipes/pipetable.h"
#include "transport/port/portapi.h"
#include "transport/tcp/serwtcp.h"
#include "transport/tcp/sesswtcp.h"

namespace {

constexpr uint32_t kNone = 0x80000000u;
constexpr uint32_t kCAST = 0x8000u;
// The plain request and reply before the cipher, and the receiver's "ready" after it.
constexpr int kHelloCode = 5;

CQVP* Block(tLinkCB h) {
  CQVP* q = nullptr;
  return h != 0 && QVPCheckLink(h, &q) == tLinkCheck::kValid ? q : nullptr;
}
CDLink* Link(tLinkCB h) {
  CQVP* q = Block(h);
  return q == nullptr || q->link == nullptr ? nullptr : q->link->AsDataLink();
}

using linkrecords::RecordCode;

// Whether the link is up (its status moves it there once the connect exchange is done).
bool Up(tLinkCB h) {
  uint32_t flags = 0;
  return Block(h) != nullptr && Block(h)->Status(&flags, nullptr) == 0 &&
         Block(h)->state == CQVP::kUp;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// In a child: moves it to the processor QVS_BENCH_PEER_CPU names, if any.
void PinThePeer() {
  const char* cpu = std::getenv("QVS_BENCH_PEER_CPU");
  if (cpu == nullptr || *cpu == '\0') return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(std::atoi(cpu), &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
}

// Waits up to two seconds for a child to end, then kills it; the child is reaped.
void Reap(pid_t child) {
  for (int i = 0; i < 2000; ++i) {
    if (waitpid(child, nullptr, WNOHANG) == child) return;
    poll(nullptr, 0, 1);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// One step of a link: its idle step and, when a record came, its code (0: none; -1: the link
// failed).
int Step(tLinkCB h, uint8_t* record) {
  if (Block(h) == nullptr || Block(h)->Idle() != 0) return -1;
  int code = 0, reply = 0;
  if (Link(h)->RcvPacket(&code, record, &reply) != 0) return -1;
  return code;
}

// Sends one record, stepping the link while the window is full; false when the link failed.
bool Send(tLinkCB h, int code, const uint8_t* record) {
  CDLink* link = Link(h);
  while (link->XmitPacket(code, -1, record, nullptr, 0, 0, 1) != 0) {
    if (Block(h)->Idle() != 0) return false;
    if (link->XmitPacket(code, -1, record, nullptr, 0, 0, 1) == 0) break;
    if (QVPWaitsForInput(h)) ZQTaskIdleWait(10);
  }
  return true;
}

// Steps the link until a record of the code arrives (records of other codes are dropped):
// false when the link failed or ten seconds passed.
bool Await(tLinkCB h, int want) {
  static uint8_t record[kQVPRecordSize];
  const auto start = std::chrono::steady_clock::now();
  while (Seconds(start) < 10) {
    const int code = Step(h, record);
    if (code < 0) return false;
    if (code == want) return true;
    if (code == 0 && QVPWaitsForInput(h)) ZQTaskIdleWait(10);
  }
  return false;
}

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The receiving child: brings its link up (the connect exchange, the plain hello, the cipher),
// says it is ready and takes records until the link goes down.
[[noreturn]] void Receiver(tLinkCB h, uint32_t cipher) {
  static uint8_t record[kQVPRecordSize];
  const auto start = std::chrono::steady_clock::now();
  while (!Up(h)) {
    if (Block(h)->Idle() != 0 || Seconds(start) > 10) _exit(3);
    ZQTaskIdleWait(1);
  }
  if (!Send(h, kHelloCode, record) || !Await(h, kHelloCode)) _exit(4);
  if (Link(h)->SetEncryptionTypeAndKeyBytes(cipher, kKey, 16, kKey, 16) != 0) _exit(5);
  if (!Send(h, kHelloCode, record)) _exit(6);
  for (;;) {
    bool any = false;
    for (int code; (code = Step(h, record)) != 0; any = true) {
      if (code < 0 || Block(h)->state != CQVP::kUp) _exit(0);
    }
    if (!any && QVPWaitsForInput(h)) ZQTaskIdleWait(10);
  }
}

// The sender's end, once the connect request has come in: answers it, takes the plain hello,
// answers it, switches the cipher on and waits for the receiver's ready.
bool BringUp(tLinkCB h, uint32_t cipher) {
  static uint8_t record[kQVPRecordSize];
  const auto start = std::chrono::steady_clock::now();
  bool answered = false;
  while (!(answered && Up(h)) && Seconds(start) < 10) {
    if (Block(h)->Idle() != 0) return false;
    int code = 0, reply = 0;
    (void)Link(h)->RcvPacket(&code, record, &reply);
    if (code == kQVPConnectCode) {
      tConnReq request;
      std::memcpy(&request, record, sizeof request);
      if (QVPAnswerConnect(*Link(h), request, gProtocolVersion, 0) != 0) return false;
      answered = true;
    } else if (code == 0 && QVPWaitsForInput(h)) {
      ZQTaskIdleWait(1);
    }
  }
  return answered && Await(h, kHelloCode) && Send(h, kHelloCode, record) &&
         Link(h)->SetEncryptionTypeAndKeyBytes(cipher, kKey, 16, kKey, 16) == 0 &&
         Await(h, kHelloCode);
}

// Sends records through the sender's link while the child receives them; the counters carry the
// child's processor time and the wall time of the runs.
void SendRecords(benchmark::State& state, tLinkCB sender, pid_t child, int packetSize) {
  const int code = RecordCode(packetSize);
  static uint8_t record[kQVPRecordSize];
  for (size_t i = 0; i < sizeof record; ++i) record[i] = uint8_t(i * 13);
  const double peerBefore = proctimes::TreeSeconds(child);
  const auto start = std::chrono::steady_clock::now();
  int64_t records = 0;
  for (auto _ : state) {
    if (!Send(sender, code, record)) {
      state.SkipWithError("the link failed");
      break;
    }
    ++records;
  }
  const double wall = Seconds(start);
  const double peer = proctimes::TreeSeconds(child) - peerBefore;
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(records * QVPSizes[code].request);
  state.counters["peer_cpu_s"] = peer;
  state.counters["wall_s"] = wall;
}

// A pair of links of the port type (15 or 8) between this process and a child, records through
// them from here to the child.
void LinkRecords(benchmark::State& state, tPortIOType type, int packetSize, uint32_t cipher) {
  QVPInstallPortTypes();
  const std::string common = " QVPWINSZ 32 QVPPKTSZ " + std::to_string(packetSize);
  tLinkCB listener = 0, sender = 0;
  char folder[] = "/tmp/qvs-pipelinks-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string run = std::string(folder) + "/run";
  std::string connect;
  if (type == 15) {
    QVPSetPipeRunFolder(run);
    QVPFreePipeTable();
    (void)QVPInitPipeTable(2);
    if (QVPInitPipeDispatcher(nullptr) != 0) {
      state.SkipWithError("no rendezvous");
      return;
    }
    connect = "ORIG 1" + common;
  } else {
    if (QVPOpen(&listener, 8, ("TCPLISTEN 1 TCPLOCPORT 0" + common).c_str(), nullptr, nullptr,
                nullptr, nullptr, nullptr, 1) != 0) {
      state.SkipWithError("no listener");
      return;
    }
    auto* session = dynamic_cast<CSessWTCP*>(Block(listener)->session);
    char text[64] = {};
    (void)session->TCPDriver()->GetAddrStr(1, text, sizeof text);
    connect = std::string("SERVER 127.0.0.1 TCPREMPORT ") + (strrchr(text, ':') + 1) + common;
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    PinThePeer();
    if (type == 15) {
      QVPFreePipeTable();
      (void)QVPInitPipeTable(2);
    }
    tLinkCB h = 0;
    if (QVPOpen(&h, type, connect.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0) {
      _exit(2);
    }
    Receiver(h, cipher);
  }
  const auto start = std::chrono::steady_clock::now();
  while (sender == 0 && Seconds(start) < 10) {
    if (type == 15) {
      (void)QVPServePipeRequests(0);
      const uint32_t id = QVPAcceptPipe();
      if (id != 0) {
        const std::string text = "PIPEID " + std::to_string(id) + " ORIG 0 MODEM 0" + common;
        if (QVPOpen(&sender, 15, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1) !=
            0) {
          break;
        }
      }
    } else {
      (void)QVPGetNewConnecion(&sender, listener, 8, common.c_str(), nullptr, 1);
    }
    if (sender == 0) poll(nullptr, 0, 1);
  }
  if (sender == 0 || !BringUp(sender, cipher)) {
    state.SkipWithError("the links did not come up");
  } else {
    SendRecords(state, sender, child, packetSize);
  }
  for (tLinkCB h : {sender, listener}) {
    if (h != 0) (void)QVPDisposeLink(h);
  }
  Reap(child);
  if (type == 15) {
    QVPClosePipeDispatcher();
    QVPFreePipeTable();
    QVPSetPipeRunFolder("");
    rmdir(run.c_str());
  }
  rmdir(folder);
}

// socat relays what comes in on a Unix-domain socket to /dev/null; the benchmark writes each
// record's bytes into the socket.
void SocatRecords(benchmark::State& state, int packetSize) {
  char folder[] = "/tmp/qvs-pipelinks-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string path = std::string(folder) + "/socat.sock";
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    PinThePeer();
    const std::string listen = "UNIX-LISTEN:" + path;
    execlp("socat", "socat", "-u", listen.c_str(), "OPEN:/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  int fd = -1;
  for (int i = 0; i < 5000 && fd < 0; ++i) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      fd = -1;
      if (waitpid(child, nullptr, WNOHANG) == child) break;
      poll(nullptr, 0, 1);
    }
  }
  if (fd < 0) {
    state.SkipWithError("socat did not listen (is it installed?)");
  } else {
    const size_t size = size_t(QVPSizes[RecordCode(packetSize)].request);
    std::vector<uint8_t> data(size, 7);
    const double peerBefore = proctimes::TreeSeconds(child);
    const auto start = std::chrono::steady_clock::now();
    int64_t records = 0;
    for (auto _ : state) {
      size_t sent = 0;
      while (sent < size) {
        const ssize_t n = send(fd, data.data() + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      if (sent < size) {
        state.SkipWithError("socat went away");
        break;
      }
      ++records;
    }
    const double wall = Seconds(start);
    state.counters["peer_cpu_s"] = proctimes::TreeSeconds(child) - peerBefore;
    state.counters["wall_s"] = wall;
    state.SetItemsProcessed(records);
    state.SetBytesProcessed(records * int64_t(size));
    close(fd);
  }
  Reap(child);
  unlink(path.c_str());
  rmdir(folder);
}

// The floor: the packed record of the packet size enciphered and deciphered in place with the
// links' CAST hooks, one record an iteration, on this core alone.
void CipherFloor(benchmark::State& state, int packetSize) {
  const int code = RecordCode(packetSize);
  const uint32_t length = uint32_t(QVPSizes[code].request);
  tQVPLinkCipher cipher;
  if (SetEncryptionTypeAndKeyBytes(cipher, false, kCAST, kKey, 16, kKey, 16) != 0) {
    state.SkipWithError("no cipher");
    return;
  }
  std::vector<uint8_t> payload(RoundLengthUpToCAST128BlockSize(length));
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 13);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint32_t sent = length;
    cipher.encrypt(payload.data(), &sent, cipher.txState);
    cipher.decryptCopy(payload.data(), payload.data(), sent, cipher.txState);
    benchmark::DoNotOptimize(payload.data());
    benchmark::ClobberMemory();
  }
  state.counters["peer_cpu_s"] = 0;
  state.counters["wall_s"] = Seconds(start);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(length));
}

void BM_PipeLinkNone232(benchmark::State& s) { LinkRecords(s, 15, 232, kNone); }
void BM_PipeLinkCAST232(benchmark::State& s) { LinkRecords(s, 15, 232, kCAST); }
void BM_PipeLinkNone1024(benchmark::State& s) { LinkRecords(s, 15, 1024, kNone); }
void BM_PipeLinkCAST1024(benchmark::State& s) { LinkRecords(s, 15, 1024, kCAST); }
void BM_TCPLinkNone232(benchmark::State& s) { LinkRecords(s, 8, 232, kNone); }
void BM_TCPLinkCAST232(benchmark::State& s) { LinkRecords(s, 8, 232, kCAST); }
void BM_TCPLinkNone1024(benchmark::State& s) { LinkRecords(s, 8, 1024, kNone); }
void BM_TCPLinkCAST1024(benchmark::State& s) { LinkRecords(s, 8, 1024, kCAST); }
void BM_Socat232(benchmark::State& s) { SocatRecords(s, 232); }
void BM_Socat1024(benchmark::State& s) { SocatRecords(s, 1024); }
void BM_CipherFloorCAST232(benchmark::State& s) { CipherFloor(s, 232); }
void BM_CipherFloorCAST1024(benchmark::State& s) { CipherFloor(s, 1024); }

BENCHMARK(BM_PipeLinkNone232)->MinTime(0.5);
BENCHMARK(BM_PipeLinkCAST232)->MinTime(0.5);
BENCHMARK(BM_TCPLinkNone232)->MinTime(0.5);
BENCHMARK(BM_TCPLinkCAST232)->MinTime(0.5);
BENCHMARK(BM_Socat232)->MinTime(0.5);
BENCHMARK(BM_CipherFloorCAST232)->MinTime(0.5);
BENCHMARK(BM_PipeLinkNone1024)->MinTime(0.5);
BENCHMARK(BM_PipeLinkCAST1024)->MinTime(0.5);
BENCHMARK(BM_TCPLinkNone1024)->MinTime(0.5);
BENCHMARK(BM_TCPLinkCAST1024)->MinTime(0.5);
BENCHMARK(BM_Socat1024)->MinTime(0.5);
BENCHMARK(BM_CipherFloorCAST1024)->MinTime(0.5);

// Both processes' processor time per record of a run, and its records per wall second.
struct Figures {
  double cpu = 0, rate = 0;
};

// The console report that also keeps every run's records, wall time and receiver time.
class LinkReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
      const auto peer = run.counters.find("peer_cpu_s");
      const auto wall = run.counters.find("wall_s");
      if (peer == run.counters.end() || wall == run.counters.end() || wall->second.value <= 0) {
        continue;
      }
      const double n = double(run.iterations);
      Figures f{(run.cpu_accumulated_time + peer->second.value) / n, n / wall->second.value};
      Figures& kept = figures_[run.benchmark_name()];
      if (kept.cpu == 0 || f.cpu < kept.cpu) kept.cpu = f.cpu;
      if (f.rate > kept.rate) kept.rate = f.rate;
    }
    RatioReporter::ReportRuns(runs);
  }
  void Print(const std::string& label, const std::string& ours, const std::string& theirs) {
    const Figures a = figures_[ours + "/min_time:0.500"], b = figures_[theirs + "/min_time:0.500"];
    if (a.cpu <= 0 || b.cpu <= 0) return;
    std::printf("%s: %.2f / %.2f us a record (both processes), %.0f / %.0f records/s\n",
                label.c_str(), a.cpu * 1e6, b.cpu * 1e6, a.rate, b.rate);
    std::printf("ratio %s, processor time = %.2f\n", label.c_str(), a.cpu / b.cpu);
    std::printf("ratio %s, rate = %.2f\n", label.c_str(), a.rate / b.rate);
  }
  // The cipher's floor beside the peer's rate: the records a second one core enciphers and
  // deciphers (both passes), and the rate of one pass (each process on a core of its own).
  void PrintFloor(const std::string& label, const std::string& floor, const std::string& peer) {
    const Figures a = figures_[floor + "/min_time:0.500"], b = figures_[peer + "/min_time:0.500"];
    if (a.cpu <= 0 || b.cpu <= 0 || b.rate <= 0) return;
    const double both = 1 / a.cpu;
    std::printf("%s cipher floor: %.2f / %.2f us a record (both passes / socat's both"
                " processes), %.0f records/s both passes on one core, %.0f one pass / socat %.0f"
                " records/s\n", label.c_str(), a.cpu * 1e6, b.cpu * 1e6, both, 2 * both, b.rate);
    std::printf("ratio %s cipher floor / socat, processor time = %.2f\n", label.c_str(),
                a.cpu / b.cpu);
    std::printf("ratio %s cipher floor / socat, both passes = %.2f\n", label.c_str(),
                both / b.rate);
    std::printf("ratio %s cipher floor / socat, one pass = %.2f\n", label.c_str(),
                2 * both / b.rate);
  }

 private:
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  LinkReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nBoth processes' processor time per record and the records per wall second"
              " (pipe links / the peer; processor time below 1 and rate above 1 are better):\n");
  for (const char* size : {"232", "1024"}) {
    for (const char* cipher : {"None", "CAST"}) {
      const std::string pipe = std::string("BM_PipeLink") + cipher + size;
      const std::string tcp = std::string("BM_TCPLink") + cipher + size;
      const std::string socat = std::string("BM_Socat") + size;
      reporter.Print(std::string(size) + "-byte packets, " + cipher + " / TCP links", pipe, tcp);
      reporter.Print(std::string(size) + "-byte packets, " + cipher + " / socat over a Unix socket",
                     pipe, socat);
    }
    reporter.PrintFloor(std::string(size) + "-byte packets, CAST",
                        std::string("BM_CipherFloorCAST") + size, std::string("BM_Socat") + size);
  }
  benchmark::Shutdown();
  return 0;
}
