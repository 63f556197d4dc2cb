// The idle server's processor time: the real program on the demo post office with two TCP
// listeners open and no client, measured over 10 seconds from /proc beside a sleeping process
// measured the same way. The goal is no wake-ups without a due timer, so both stay near zero.
// Beside them the same server with the dropout monitor on, whose thread wakes at every check.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/buildpaths.h"
#include "tests/server/pofixture.h"

namespace {

constexpr int kSeconds = 10;

// User plus system time of a process, in seconds.
double ProcessorSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

pid_t Spawn(const char* program, const char* argument, const std::string& home, int* out) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    setenv("QVSZEL_HOME", home.c_str(), 1);
    setenv("QVSZEL_HEADLESS", "1", 1);
    execl(program, program, argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  *out = pipeFds[0];
  return pid;
}

bool WaitForText(int fd, const char* text, int seconds) {
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char buffer[4096];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return false;
      seen.append(buffer, size_t(got));
      if (seen.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

void Measure(benchmark::State& state, pid_t pid) {
  // The process's own start is not part of its idle time, which on a busy machine can take many
  // seconds. The measurement starts once a second passes without a tick.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (double last = ProcessorSeconds(pid); std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double now = ProcessorSeconds(pid);
    if (now == last) break;
    last = now;
  }
  for (auto _ : state) {
    const double before = ProcessorSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    state.SetIterationTime(ProcessorSeconds(pid) - before);
  }
}

// The idle server with the given settings.
void IdleServer(benchmark::State& state, const char* ini) {
  pofixture::PostOffice office;
  if (office.Make() != 0) {
    state.SkipWithError("demo post office");
    return;
  }
  office.Ini(ini);
  office.NetInfo("TCPGUIPORT " + std::to_string(pofixture::FreePort()) + " TCPGUIPORT2 " +
                 std::to_string(pofixture::FreePort()) + "\n");
  int out = -1;
  const pid_t pid = Spawn(QVSZEL_BINARY, nullptr, office.home, &out);
  if (pid < 0 || !WaitForText(out, " started.", 120)) {
    state.SkipWithError("server did not start");
  } else {
    Measure(state, pid);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out);
}

void BM_IdleServerTwoListeners(benchmark::State& state) { IdleServer(state, ""); }

// The same with the dropout monitor watching the task thread (a 100 ms threshold, sampled at the
// default 50 ms whenever no task moved on).
void BM_IdleServerDropoutMonitor(benchmark::State& state) {
  IdleServer(state, "[Debug]\nDropOut=100\n");
}

void BM_SleepingProcess(benchmark::State& state) {
  int out = -1;
  const pid_t pid = Spawn("/bin/sleep", "3600", "/tmp", &out);
  Measure(state, pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out);
}

BENCHMARK(BM_IdleServerTwoListeners)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleServerDropoutMonitor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepingProcess)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
