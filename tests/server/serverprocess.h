// The real program as a child process on a home folder, its standard output collected, for the
// tests that drive it over loopback TCP.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/buildpaths.h"

using Clock = std::chrono::steady_clock;

// The program running on a home folder, its standard output collected.
class Server {
 public:
  // With env, those variables are set in the program's environment besides.
  explicit Server(const std::string& home,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    Start(home, env, nullptr, nullptr);
  }
  // prepare runs in the child just before the program starts.
  Server(const std::string& home, void (*prepare)(void* context), void* context) {
    Start(home, {}, prepare, context);
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads what has arrived, waiting up to ms for more.
  void Pump(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buffer[4096];
    ssize_t got;
    while ((got = read(out_, buffer, sizeof buffer)) > 0) text_.append(buffer, size_t(got));
  }
  // Waits until the output holds text (searched from the start); false after the time-out.
  bool WaitFor(const std::string& text, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (text_.find(text) == std::string::npos) {
      if (Clock::now() > end) return false;
      Pump(100);
    }
    return true;
  }
  // Waits until the output holds text at least count times; false after the time-out.
  bool WaitForCount(const std::string& text, size_t count, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Count(text) < count) {
      if (Clock::now() > end) return false;
      Pump(100);
    }
    return true;
  }
  size_t Count(const std::string& text) const {
    size_t count = 0;
    for (size_t at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1))
      ++count;
    return count;
  }
  void Signal(int signal) const { kill(pid_, signal); }
  // The exit status; -1 after the time-out, the signal's number + 128 when killed.
  int Wait(int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        Pump(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      Pump(50);
    }
    return -1;
  }
  const std::string& text() const { return text_; }
  pid_t pid() const { return pid_; }

 private:
  void Start(const std::string& home,
             const std::vector<std::pair<std::string, std::string>>& env,
             void (*prepare)(void* context), void* context) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      setenv("QVSZEL_HOME", home.c_str(), 1);
      setenv("QVSZEL_HEADLESS", "1", 1);
      unsetenv("DISPLAY");
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (prepare != nullptr) prepare(context);
      execl(QVSZEL_BINARY, QVSZEL_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

