// The real program on a demo post office for an end-to-end benchmark, and the timing of its
// sessions: the port calls started, a free port written into the office's NetInfo, the demo
// user's client settings, the server started once and waited for, and its start-up jobs (the
// reminder queue's rebuild reads every profile) left to end before anything is timed; then one
// session before the
// timing (a warm-up of what the server keeps in memory and on disk), the timed sessions, and the
// server's processor seconds over them (utime+stime from /proc, before and after). A session
// that fails stops the benchmark with its problem and the end of the server's log.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "proctimes.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

class OurServerRun {
 public:
  // Starts the server on the office; Problem() says what failed (empty when it runs). With
  // stopWithBenchmark the server is sent SIGTERM when the benchmark's process ends, however it
  // ends (a crash or a kill included); only for a benchmark that starts its servers on its main
  // thread (the signal comes when the thread that started the server ends).
  explicit OurServerRun(pofixture::PostOffice& office, bool stopWithBenchmark = false) {
    if (QVPBegin(nullptr) != 0) {
      problem_ = "the port calls did not start";
      return;
    }
    port_ = pofixture::FreePort();
    if (port_ == 0 || office.home.empty()) {
      problem_ = "no post office";
      return;
    }
    office.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    settings_ = office.File("client.qvs");
    std::ofstream(settings_) << "CONNVIA tcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                             << kDemoPasswordDefault << "\n";
    chmod(settings_.c_str(), 0600);
    server_ = stopWithBenchmark ? std::make_unique<Server>(office.home, StopWithParent,
                                                           reinterpret_cast<void*>(intptr_t(getpid())))
                                : std::make_unique<Server>(office.home);
    if (!server_->WaitFor("started.")) {
      problem_ = "the server did not start";
      return;
    }
    if (!Settle()) problem_ = "the server's start-up jobs did not end";
  }
  OurServerRun(const OurServerRun&) = delete;
  OurServerRun& operator=(const OurServerRun&) = delete;

  const std::string& Problem() const { return problem_; }
  uint16_t Port() const { return port_; }
  pid_t Pid() const { return server_ != nullptr ? server_->pid() : -1; }
  const std::string& Settings() const { return settings_; }
  // The client settings of a link without a cipher, beside Settings() (which take the built-in
  // TCP document, CAST only): a connection document in the settings' folder "qvp", the built-in
  // one's with the key exchange off, no cipher asked for, and the server's port, and settings
  // that name it.
  // Used without UseTCP (the document says where the server is); empty when there is no office.
  std::string PlainSettings() const {
    if (settings_.empty()) return "";
    const std::string folder = std::filesystem::path(settings_).parent_path().string();
    std::filesystem::create_directories(folder + "/qvp");
    std::ofstream(folder + "/qvp/plaintcp")
        << "CONNTYPE 8\nQVP2 1\nQVPNEWENC 0\nQVPENCRYPT 0\nQVPPKTSZ 1044\n"
        << "SERVER 127.0.0.1\nTCPREMPORT " << port_ << "\n";
    const std::string plain = folder + "/plain.qvs";
    std::ofstream(plain) << "CONNVIA plaintcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                         << kDemoPasswordDefault << "\n";
    chmod(plain.c_str(), 0600);
    return plain;
  }
  // The running program (its output).
  Server& Program() { return *server_; }

  // The text followed by the end of the server's log.
  std::string WithLog(const std::string& text) {
    server_->Pump(300);
    const std::string& log = server_->text();
    return text + "\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  }

  // Runs session() (empty, or the problem) once before the timing and once per iteration: the
  // server's processor seconds over the timed ones, or -1 when one failed (the benchmark then
  // skipped with the problem).
  template <typename Session>
  double Time(benchmark::State& state, Session session) {
    std::string problem = problem_.empty() ? session() : problem_;
    if (!problem.empty()) {
      state.SkipWithError((server_ != nullptr ? WithLog(problem) : problem).c_str());
      return -1;
    }
    const double before = proctimes::TreeSeconds(server_->pid());
    for (auto _ : state) {
      problem = session();
      if (!problem.empty()) {
        state.SkipWithError(WithLog(problem).c_str());
        return -1;
      }
    }
    return proctimes::TreeSeconds(server_->pid()) - before;
  }

  // Stops the server with the service stop: false (the benchmark skipped) unless it ended cleanly.
  bool Stop(benchmark::State& state) {
    server_->Signal(SIGTERM);
    if (server_->Wait() == 0) return true;
    state.SkipWithError("the server did not stop cleanly");
    return false;
  }

 private:
  // In the server's child before it starts: SIGTERM when the parent ends (and at once when it
  // has already ended).
  static void StopWithParent(void* context) {
    const pid_t parent = pid_t(reinterpret_cast<intptr_t>(context));
    (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) raise(SIGTERM);
  }
  // Waits for the start-up jobs: the reminder queue rebuilt when the start found it missing or
  // the last stop unclean, then the server's processor time still (under 5 ms in a quarter of a
  // second; 2 minutes at most).
  bool Settle() {
    const std::string& log = server_->text();
    if ((log.find("No Alarm queue") != std::string::npos ||
         log.find("Server Recovered") != std::string::npos) &&
        !server_->WaitFor("Rebuild of calendar reminder queue complete.", 120))
      return false;
    for (int quarter = 0; quarter < 480; ++quarter) {
      const proctimes::ThreadTimes before = proctimes::TreeThreadTimes(server_->pid());
      server_->Pump(250);
      if (proctimes::SecondsBetween(before, proctimes::TreeThreadTimes(server_->pid())) < 0.005)
        return true;
    }
    return false;
  }

  porttest::PortTypes types_;
  uint16_t port_ = 0;
  std::string settings_;
  std::string problem_;
  std::unique_ptr<Server> server_;
};
