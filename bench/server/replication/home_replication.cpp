// Replication of 1,000 messages of mixed size (bodies of 600 bytes to 50 KB) from a home server A
// to a post office B, two server processes on loopback: B's administrator forces a run of B's
// home-server gateway, which logs in to A, pulls A's mailbox (each item rebuilt and delivered on
// B, deleted on A) and ends; timed from the forced run's request until, after its completion in
// B's log, B's mailbox lists every message.
// Beside it, started by the benchmark with configurations of their own in temporary folders:
// `rsync -a` of the same bodies as files from an rsync daemon on a loopback port into a fresh
// folder, and Dovecot's `doveadm sync` (dsync) of the same messages from one Maildir into a fresh
// one.
//
// Each repetition starts from fresh post offices (A a copy of one made once, whose user mailed
// itself the messages through A; B with the gateway), untimed;
// the figures are per run: messages and body megabytes per second, and the processor time of
// the programs (both servers, and each server's share: A_cpu_ms and B_cpu_ms; rsync's client and
// daemon; doveadm and Dovecot's processes).
// Repeated three times: the minimum, median and maximum are printed. First, the floor: the same
// bodies written as new files by this process into a fresh folder of the same file system.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ourserver.h"
#include "proctimes.h"
#include "server/dovecot.h"
#include "storeitems.h"
#include "tests/server/clientrun.h"
#include "tests/server/gatewayfixture.h"
#include "tests/server/pofixture.h"

namespace {

constexpr int32_t kMessages = 1000;
constexpr int kRepetitions = 3;
constexpr char kAdmin[] = "boss";
constexpr char kAdminPassword[] = "boss-pass";
// A's second user, who mails A's user the messages.
constexpr char kSender[] = "mailer";
constexpr char kSenderPassword[] = "mailer-pass";
const std::vector<size_t> kSizes = {600, 1500, 3000, 6000, 12000, 25000, 50000, 2000, 800, 9000};

// The message bodies (the demo maker's text padded to the sizes in turn), and their bytes
// together.
const std::vector<std::string>& Bodies() {
  static const std::vector<std::string> bodies = [] {
    SetDemoBodySizes(kSizes);
    std::vector<std::string> made;
    for (int32_t i = 1; i <= kMessages; ++i) made.push_back(DemoMessageBody(i));
    SetDemoBodySizes({});
    return made;
  }();
  return bodies;
}
double BodyBytes() {
  double bytes = 0;
  for (const std::string& body : Bodies()) bytes += double(body.size());
  return bytes;
}

// The figures of one run.
void Figures(benchmark::State& state, double seconds, double cpuSeconds) {
  state.SetIterationTime(seconds);
  state.counters["msgs/s"] = kMessages / seconds;
  state.counters["MB/s"] = BodyBytes() / seconds / 1e6;
  state.counters["cpu_ms"] = cpuSeconds * 1000;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The benchmarks whose repetition failed.
std::map<std::string, std::string>& Failed() {
  static std::map<std::string, std::string> failed;
  return failed;
}

// Skips the repetition of the benchmark (its function's name) with the problem, and every later
// repetition of it (see EarlierFailed).
void Fail(benchmark::State& state, const char* benchmark, const std::string& problem) {
  Failed()[benchmark] = problem;
  state.SkipWithError(problem.c_str());
}

// Whether a repetition of this benchmark failed before; this one is then skipped. The benchmark
// library (1.7) aggregates a benchmark's repetitions with the first one's list of statistics,
// which a skipped repetition lacks: a failed first repetition followed by two good ones crashed
// the program there, before its servers were stopped. With the later repetitions skipped, a
// failed repetition leaves at most one good one, and the library aggregates nothing.
bool EarlierFailed(benchmark::State& state, const char* benchmark) {
  const auto it = Failed().find(benchmark);
  if (it == Failed().end()) return false;
  state.SkipWithError(("an earlier repetition failed: " + it->second.substr(0, 200)).c_str());
  return true;
}

// A: the home server, its site, logins and gateway runs reported.
int32_t HomeSite(tOCB*, int16_t) {
  SysProfile.siteID = 7001;
  CtoPstrcpy(SysProfile.siteName, "Peer");
  SysProfile.diagFlags = uint16_t(SysProfile.diagFlags | 0x0080);
  return 0;
}
// B: runs reported, the home-server gateway pulling the mailbox.
int32_t ReplicaWithGateway(tOCB* desktop, int16_t volume) {
  SysProfile.diagFlags = uint16_t(SysProfile.diagFlags | 0x0080);
  CtoPstrcpy(SysProfile.siteName, "Replica");
  return gatewayfixture::AddGateway(desktop, volume);
}

// A's second user mails A's user the messages through the running A, one client run each; then
// waits until A has delivered them all. Empty, or the problem.
std::string Mail(pofixture::PostOffice& office, OurServerRun& run) {
  for (int32_t i = 0; i < kMessages; ++i) {
    const std::string body = office.File("body.txt");
    std::ofstream(body, std::ios::binary) << Bodies()[size_t(i)];
    const clientrun::ClientRun sent = clientrun::Retried(
        office, run.Port(), kSender, kSenderPassword,
        std::string("send --to ") + kDemoUserDefault + " --subject \"Message " +
            std::to_string(i + 1) + "\" --body " + body);
    if (sent.status != 0) return run.WithLog("A's second user could not send: " + sent.output);
    // Its output read, or the program would wait on a full pipe.
    run.Program().Pump(0);
  }
  const std::string all = std::to_string(kMessages) + " message(s)";
  for (int tries = 0; tries < 600; ++tries) {
    const clientrun::ClientRun listed = clientrun::Retried(
        office, run.Port(), kDemoUserDefault, gatewayfixture::kPeerPassword, "list");
    if (listed.output.find(all) != std::string::npos) return "";
    run.Program().Pump(200);
  }
  return run.WithLog("A did not deliver every message");
}

// A's post office holding the messages, made once (the mail takes minutes); each run starts A
// from a copy of it.
struct HomeTemplate {
  pofixture::PostOffice office;
  std::string problem;
  HomeTemplate() {
    office.password = gatewayfixture::kPeerPassword;
    office.secondUser = kSender;
    office.secondPassword = kSenderPassword;
    office.desktopStep = HomeSite;
    // A kept copy (named by QVS_BENCH_HOME_KEEP, for repeated profiling runs) is used when it is
    // there, and made when it is not.
    const char* kept = std::getenv("QVS_BENCH_HOME_KEEP");
    const auto copied = [](const std::string& from, const std::string& to) {
      std::error_code failed;
      std::filesystem::copy(from, to,
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::overwrite_existing,
                            failed);
      return !failed;
    };
    if (kept != nullptr && std::filesystem::exists(std::string(kept) + "/QVSZEL.INI")) {
      if (!copied(kept, office.home)) problem = "the kept home server could not be copied";
      return;
    }
    if (office.Make() != 0) {
      problem = "the home server's post office could not be made";
      return;
    }
    OurServerRun run(office, true);
    problem = run.Problem().empty() ? Mail(office, run) : "A: " + run.Problem();
    run.Program().Signal(SIGTERM);
    if (run.Program().Wait(60) != 0 && problem.empty()) problem = "A did not stop cleanly";
    if (problem.empty() && kept != nullptr && !copied(office.home, kept))
      problem = "the home server could not be kept";
  }
};

// One replication: A (a copy of the template) and B with the gateway, both running.
struct Pair {
  pofixture::PostOffice a, b;
  std::unique_ptr<OurServerRun> runA, runB;
  std::string problem;
  Pair() {
    static const HomeTemplate home;
    if (!home.problem.empty()) {
      problem = home.problem;
      return;
    }
    std::error_code failed;
    std::filesystem::copy(home.office.home, a.home,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing,
                          failed);
    if (failed) {
      problem = "the home server's post office could not be copied: " + failed.message();
      return;
    }
    b.secondUser = kAdmin;
    b.secondPassword = kAdminPassword;
    b.desktopStep = ReplicaWithGateway;
    gatewayfixture::gKind = 6;
    gatewayfixture::gSettings = "home.qvs";
    gatewayfixture::gPeerUser = kDemoUserDefault;
    gatewayfixture::gPull = true;
    const int32_t made = b.Make();
    gatewayfixture::SetDefaults();
    if (made != 0) {
      problem = "the replica's post office could not be made";
      return;
    }
    runA = std::make_unique<OurServerRun>(a, true);
    if (!runA->Problem().empty()) {
      problem = "A: " + runA->Problem();
      return;
    }
    std::filesystem::create_directories(b.File("Settings"));
    std::filesystem::create_directories(b.File("QVP"));
    std::ofstream(b.File("Settings/home.qvs"))
        << "CONNVIA = home.qvp\nUSERID = " << kDemoUserDefault << "\n";
    std::ofstream(b.File("QVP/home.qvp"))
        << "CONNTYPE = 8\nQVPNEWENC = 0\nSERVER = 127.0.0.1\nTCPREMPORT = " << runA->Port() << "\n";
    runB = std::make_unique<OurServerRun>(b, true);
    if (!runB->Problem().empty()) {
      problem = "B: " + runB->Problem();
      return;
    }
    if (!runB->Program().WaitFor("Connect using: home.qvs", 30)) problem = "B read no gateway";
  }
  ~Pair() { Stop(); }
  void Stop() {
    for (auto* run : {runB.get(), runA.get()}) {
      if (run == nullptr || run->Pid() <= 0) continue;
      run->Program().Signal(SIGTERM);
      (void)run->Program().Wait(60);
    }
    runB.reset();
    runA.reset();
  }
  // Both servers' processor seconds so far: A's in *home.
  double ServerSeconds(double* home) const {
    *home = proctimes::TreeSeconds(runA->Pid());
    return *home + proctimes::TreeSeconds(runB->Pid());
  }
};

// QVS_BENCH_PROFILE_PIDS names a file: before each timed run the benchmark writes "A's pid
// B's pid" into it and waits QVS_BENCH_PROFILE_WAIT seconds (2 when not set), untimed, so that
// a profiler can attach to both servers for the run.
void OfferToProfiler(const Pair& pair) {
  const char* file = std::getenv("QVS_BENCH_PROFILE_PIDS");
  if (file == nullptr) return;
  std::ofstream(file) << pair.runA->Pid() << " " << pair.runB->Pid() << "\n";
  const char* wait = std::getenv("QVS_BENCH_PROFILE_WAIT");
  std::this_thread::sleep_for(std::chrono::duration<double>(wait != nullptr ? std::atof(wait) : 2));
}

// One timed replication on a pair: empty, or the problem (*seconds, *cpuSeconds and A's share
// *homeSeconds set when empty).
std::string Replicate(Pair& pair, double* seconds, double* cpuSeconds, double* homeSeconds) {
  if (!pair.problem.empty()) return pair.problem;
  OfferToProfiler(pair);
  Server& b = pair.runB->Program();
  double homeBefore = 0;
  const double cpu = pair.ServerSeconds(&homeBefore);
  const double start = Now();
  const clientrun::ClientRun forced = clientrun::Retried(pair.b, pair.runB->Port(), kAdmin,
                                                         kAdminPassword, "control gateway Peer");
  if (forced.status != 0 || !b.WaitFor("Gateway Peer completed.", 900))
    return pair.runB->WithLog("the run did not complete: " + forced.output);
  const size_t from = b.text().find("Gateway Peer start");
  if (b.text().find(" Error ", from) != std::string::npos)
    return pair.runB->WithLog("the run failed");
  // The last items the run took in may still wait in B's delivery queue: the time runs until
  // the mailbox lists them all (the start of the listing that finds them).
  const std::string all = std::to_string(kMessages) + " message(s)";
  clientrun::ClientRun listed;
  for (int tries = 0; tries < 100; ++tries) {
    *seconds = Now() - start;
    listed = clientrun::Retried(pair.b, pair.runB->Port(), kDemoUserDefault,
                                kDemoPasswordDefault, "list");
    if (listed.output.find(all) != std::string::npos) break;
    b.Pump(20);
  }
  double home = 0;
  *cpuSeconds = pair.ServerSeconds(&home) - cpu;
  *homeSeconds = home - homeBefore;
  if (listed.output.find(all) == std::string::npos)
    return pair.runB->WithLog("B does not hold every message: " + listed.output.substr(0, 300) +
                              pair.runA->WithLog("\nA:"));
  // Every item was confirmed: A's mailbox is empty.
  const clientrun::ClientRun left = clientrun::Retried(
      pair.a, pair.runA->Port(), kDemoUserDefault, gatewayfixture::kPeerPassword, "list");
  if (left.output.find("0 message(s)") == std::string::npos)
    return "A still holds messages: " + left.output.substr(0, 300);
  return "";
}

void BM_OurReplication(benchmark::State& state) {
  if (EarlierFailed(state, __func__)) return;
  // The post offices of the runs stay until the program ends, as the peers' copies do: removing
  // thousands of files just before the next run would slow its file creation (the file system
  // passes over inodes freed in the last minute), which the peers' runs never meet.
  static std::vector<std::unique_ptr<Pair>> kept;
  for (auto _ : state) {
    kept.push_back(std::make_unique<Pair>());
    Pair& pair = *kept.back();
    double seconds = 0, cpuSeconds = 0, homeSeconds = 0;
    const std::string problem = Replicate(pair, &seconds, &cpuSeconds, &homeSeconds);
    // The servers stop here whatever the outcome: a pair kept with its servers running would
    // load the runs after it, and be stopped only among the program's exit-time destructors,
    // after the port table they use is gone.
    pair.Stop();
    if (!problem.empty()) {
      Fail(state, __func__, problem);
      return;
    }
    Figures(state, seconds, cpuSeconds);
    // The split of the processor time: the home server's (A) and the replica's (B).
    state.counters["A_cpu_ms"] = homeSeconds * 1000;
    state.counters["B_cpu_ms"] = (cpuSeconds - homeSeconds) * 1000;
  }
}

// A temporary folder, removed with the object.
struct Scratch {
  std::string path;
  Scratch() {
    char pattern[] = "/tmp/qvs-replbench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// The floor: the same bodies written by this process as new files (made, written, closed; no
// flush) into a fresh folder of the same file system, one repetition's worth each time.
void BM_FileFloor(benchmark::State& state) {
  if (EarlierFailed(state, __func__)) return;
  static Scratch scratch;
  static int copy = 0;
  for (auto _ : state) {
    const std::string into = scratch.path + "/floor" + std::to_string(copy++);
    std::filesystem::create_directories(into);
    const double cpu = storeitems::ProcessSeconds(RUSAGE_SELF);
    const double start = Now();
    bool written = true;
    for (int32_t i = 0; i < kMessages && written; ++i) {
      const std::string& body = Bodies()[size_t(i)];
      const int fd = open((into + "/" + std::to_string(i + 1)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      written = fd >= 0 && write(fd, body.data(), body.size()) == ssize_t(body.size());
      if (fd >= 0) close(fd);
    }
    const double seconds = Now() - start;
    if (!written) {
      Fail(state, __func__, "the floor's files could not be written");
      return;
    }
    Figures(state, seconds, storeitems::ProcessSeconds(RUSAGE_SELF) - cpu);
  }
}

// The processor seconds of a command's run (its exit status in *status).
double RunCommandSeconds(const std::string& command, int* status) {
  const double before = storeitems::ProcessSeconds(RUSAGE_CHILDREN);
  *status = std::system((command + " >/dev/null 2>&1").c_str());
  return storeitems::ProcessSeconds(RUSAGE_CHILDREN) - before;
}

// The rsync daemon on a loopback port, serving the bodies (one file each) as module "bodies".
struct RsyncDaemon {
  Scratch scratch;
  uint16_t port = pofixture::FreePort();
  pid_t pid = -1;
  RsyncDaemon() {
    const std::string& f = scratch.path;
    std::filesystem::create_directories(f + "/bodies");
    for (int32_t i = 0; i < kMessages; ++i)
      std::ofstream(f + "/bodies/" + std::to_string(i + 1) + ".txt", std::ios::binary) << Bodies()[size_t(i)];
    std::ofstream(f + "/rsyncd.conf") << "pid file = " << f << "/rsyncd.pid\nuse chroot = no\n"
                                      << "uid = " << getuid() << "\ngid = " << getgid() << "\n"
                                      << "[bodies]\n  path = " << f << "/bodies\n  read only = yes\n";
    const std::string conf = "--config=" + f + "/rsyncd.conf", portArg = "--port=" + std::to_string(port);
    pid = fork();
    if (pid == 0) {
      execlp("rsync", "rsync", "--daemon", "--no-detach", conf.c_str(), portArg.c_str(),
             "--address=127.0.0.1", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~RsyncDaemon() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

void BM_Rsync(benchmark::State& state) {
  if (EarlierFailed(state, __func__)) return;
  static RsyncDaemon daemon;
  static int copy = 0;
  const auto command = [&](const std::string& into) {
    return "rsync -a rsync://127.0.0.1:" + std::to_string(daemon.port) + "/bodies/ " + into + "/";
  };
  if (copy == 0) {
    // Once before the timing, as the other side's first run: the daemon started (a refused try
    // is made again) and the files read once.
    int status = 1;
    for (int tries = 0; tries < 50 && status != 0; ++tries) {
      (void)RunCommandSeconds(command(daemon.scratch.path + "/warm-up"), &status);
      if (status != 0) usleep(100000);
    }
  }
  for (auto _ : state) {
    const std::string into = daemon.scratch.path + "/copy" + std::to_string(copy++);
    int status = 0;
    const double cpu = proctimes::TreeSeconds(daemon.pid);
    const double start = Now();
    const double clientSeconds = RunCommandSeconds(command(into), &status);
    const double seconds = Now() - start;
    if (status == 0) Figures(state, seconds, clientSeconds + proctimes::TreeSeconds(daemon.pid) - cpu);
    if (status != 0 || std::distance(std::filesystem::directory_iterator(into),
                                     std::filesystem::directory_iterator()) != kMessages) {
      Fail(state, __func__, "rsync did not copy every body");
      return;
    }
  }
}

// The same messages as Maildir files for Dovecot: a subject line before each body.
void FillMaildir(const std::string& maildir) {
  for (int32_t i = 0; i < kMessages; ++i) {
    std::ofstream(maildir + "/cur/" + std::to_string(i + 1) + ".bench:2,S", std::ios::binary)
        << "Subject: Message " << (i + 1) << "\r\n\r\n" << Bodies()[size_t(i)];
  }
}

void BM_DoveadmSync(benchmark::State& state) {
  if (EarlierFailed(state, __func__)) return;
  static const std::unique_ptr<dovecotbench::Dovecot> dovecot =
      std::make_unique<dovecotbench::Dovecot>(pofixture::FreePort(), FillMaildir);
  if (!dovecot->WaitReady()) {
    Fail(state, __func__, "Dovecot did not start: " + dovecot->Log());
    return;
  }
  const dovecotchild::MailUser user = dovecotchild::PickMailUser();
  const std::string copies = dovecot->Folder() + "/copies";
  std::filesystem::create_directories(copies);
  (void)!chown(copies.c_str(), user.uid, user.gid);
  static int copy = 0;
  const auto command = [&](const std::string& into) {
    return "doveadm -c " + dovecot->Folder() + "/dovecot.conf sync -u " + kDemoUserDefault +
           " maildir:" + into;
  };
  if (copy == 0) {
    // Once before the timing: the first sync builds the source's index and uid list, as a
    // Maildir in use has them.
    int status = 0;
    (void)RunCommandSeconds(command(copies + "/warm-up"), &status);
  }
  for (auto _ : state) {
    const std::string into = copies + "/" + std::to_string(copy++);
    int status = 0;
    const double start = Now();
    const double seconds_cpu = RunCommandSeconds(command(into), &status);
    const double seconds = Now() - start;
    size_t synced = 0;
    std::error_code missing;
    for (auto it = std::filesystem::directory_iterator(into + "/cur", missing);
         !missing && it != std::filesystem::directory_iterator(); ++it)
      ++synced;
    if (status != 0 || synced != size_t(kMessages)) {
      Fail(state, __func__, "doveadm sync copied " + std::to_string(synced) + ": " + dovecot->Log());
      return;
    }
    Figures(state, seconds, seconds_cpu);
  }
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

#define REPLICATION_BENCH(name)                                                                 \
  BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)               \
      ->Repetitions(kRepetitions)->ComputeStatistics("min", Min)->ComputeStatistics("max", Max)
REPLICATION_BENCH(BM_FileFloor);
REPLICATION_BENCH(BM_OurReplication);
REPLICATION_BENCH(BM_Rsync);
REPLICATION_BENCH(BM_DoveadmSync);

// Keeps each benchmark's messages per second of every repetition, and prints their minimum,
// median and maximum and the ratios of the medians after the runs.
class SpreadReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto it = run.counters.find("msgs/s");
      if (it != run.counters.end()) rates_[run.run_name.function_name].push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string& name) {
    std::vector<double>& v = rates_[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  void Print() {
    for (auto& [name, v] : rates_) {
      if (v.empty()) continue;
      std::sort(v.begin(), v.end());
      std::printf("%s msgs/s min %.1f median %.1f max %.1f\n", name.c_str(), v.front(),
                  v[v.size() / 2], v.back());
    }
    for (const char* peer : {"BM_FileFloor", "BM_Rsync", "BM_DoveadmSync"}) {
      const double ours = Median("BM_OurReplication"), theirs = Median(peer);
      if (ours > 0 && theirs > 0)
        std::printf("ratio msgs/s ours / %s (medians; goal >= 1) = %.2f\n", peer, ours / theirs);
    }
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SpreadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Print();
  benchmark::Shutdown();
  return 0;
}
