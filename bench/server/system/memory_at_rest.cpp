// Memory at rest: the real program on the demo post office, started, its start-up jobs ended and
// no client connected, beside Dovecot's IMAP service at rest (its master and every process it
// started) and, first, a sleeping process as the floor. Each is read from /proc/PID/smaps_rollup
// and summed over the process and its descendants: resident (Rss), proportional (Pss: shared
// pages divided among the processes mapping them) and anonymous memory, in megabytes. The goal
// for the program is at most 32 MB resident.
//
// The figures are counters; the iteration's time is not a measure here (manual time 0).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "ourserver.h"
#include "proctimes.h"
#include "server/dovecot.h"

namespace {

struct Memory {
  double rssKB = 0;
  double pssKB = 0;
  double anonKB = 0;
  int processes = 0;
};

// The smaps_rollup figures of one process added to total.
void AddProcess(pid_t pid, Memory* total) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double kb = 0;
  std::string unit;
  bool any = false;
  std::string line;
  while (std::getline(rollup, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    key = line.substr(0, colon);
    kb = std::atof(line.c_str() + colon + 1);
    if (key == "Rss") total->rssKB += kb, any = true;
    if (key == "Pss") total->pssKB += kb;
    if (key == "Anonymous") total->anonKB += kb;
  }
  if (any) ++total->processes;
}

// The figures of root and every live descendant.
Memory TreeMemory(pid_t root) {
  const proctimes::ProcTimes all = proctimes::ReadProcTimes();
  Memory total;
  for (const auto& [pid, parent] : all.parent) {
    for (pid_t up = pid; up > 1;) {
      if (up == root) {
        AddProcess(pid, &total);
        break;
      }
      auto it = all.parent.find(up);
      if (it == all.parent.end()) break;
      up = it->second;
    }
  }
  return total;
}

// Waits until the tree has used no processor time for a second (two minutes at most): the
// start's own work is not rest.
void Settle(pid_t root) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (double last = proctimes::TreeSeconds(root); std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double now = proctimes::TreeSeconds(root);
    if (now == last) break;
    last = now;
  }
}

void Report(benchmark::State& state, pid_t root) {
  Settle(root);
  Memory m;
  for (auto _ : state) {
    m = TreeMemory(root);
    state.SetIterationTime(0);
  }
  state.counters["rss_MB"] = m.rssKB / 1024;
  state.counters["pss_MB"] = m.pssKB / 1024;
  state.counters["anon_MB"] = m.anonKB / 1024;
  state.counters["processes"] = m.processes;
}

void BM_SleepingProcessAtRest(benchmark::State& state) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
    _exit(127);
  }
  Report(state, pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

void BM_OurServerAtRest(benchmark::State& state) {
  pofixture::PostOffice office;
  if (office.Make() != 0) {
    state.SkipWithError("demo post office");
    return;
  }
  OurServerRun server(office);
  if (!server.Problem().empty()) {
    state.SkipWithError(server.Problem().c_str());
    return;
  }
  Report(state, server.Pid());
  (void)server.Stop(state);
}

void BM_DovecotAtRest(benchmark::State& state) {
  if (access(dovecotbench::kDovecotProgram, X_OK) != 0) {
    state.SkipWithError("dovecot is not installed (scripts/install-deps)");
    return;
  }
  const uint16_t port = pofixture::FreePort();
  dovecotbench::Dovecot dovecot(port, [](const std::string&) {});
  if (port == 0 || !dovecot.WaitReady()) {
    state.SkipWithError(("dovecot did not start: " + dovecot.Log()).c_str());
    return;
  }
  Report(state, dovecot.pid());
}

BENCHMARK(BM_SleepingProcessAtRest)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OurServerAtRest)->UseManualTime()->Iterations(1);
BENCHMARK(BM_DovecotAtRest)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
