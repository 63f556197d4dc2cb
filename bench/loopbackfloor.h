// The floor of an end-to-end transfer benchmark: the same bytes over a bare loopback socket, a
// child process writing them whole for each 40-byte request and the benchmark reading them;
// nothing is framed, enciphered or stored. Counters per transfer (one iteration): MB/s, the
// slowest transfer's seconds ("max_s") and the writer's processor seconds ("server_s/read").
// sendBytes (when not 0) makes the writer send at most that many bytes a write, as a link that
// gathers its packets does; countedBytes (when not 0) are the bytes the MB/s counts (the payload
// of framed bytes).
#pragma once

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "proctimes.h"

namespace loopbackfloor {

// A socket listening on a loopback port the system chose (*address): its descriptor, or -1.
inline int Listener(sockaddr_in* address) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof *address;
  if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(address), sizeof *address) == 0 &&
      listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(address), &length) == 0)
    return listener;
  if (listener >= 0) close(listener);
  return -1;
}

inline void Run(benchmark::State& state, const std::string& bytes, size_t sendBytes = 0,
                size_t countedBytes = 0) {
  sockaddr_in address{};
  const int listener = Listener(&address);
  if (listener < 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  constexpr size_t kRequest = 40;
  const pid_t child = fork();
  if (child == 0) {
    const int peer = accept(listener, nullptr, nullptr);
    const std::string& body = bytes;
    char request[kRequest];
    for (;;) {
      size_t got = 0;
      while (got < kRequest) {
        const ssize_t r = read(peer, request + got, kRequest - got);
        if (r <= 0) _exit(0);
        got += size_t(r);
      }
      for (size_t sent = 0; sent < body.size();) {
        const size_t left = body.size() - sent;
        const ssize_t w =
            write(peer, body.data() + sent, sendBytes != 0 ? std::min(sendBytes, left) : left);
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
    for (size_t got = 0; up && got < bytes.size();) {
      const ssize_t r = read(fd, buffer.data(), std::min(buffer.size(), bytes.size() - got));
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
      benchmark::Counter(double(countedBytes != 0 ? countedBytes : bytes.size()) * timed /
                             (1024.0 * 1024.0),
                         benchmark::Counter::kIsRate);
  state.counters["max_s"] = slowest;
  state.counters["server_s/read"] = serverSeconds / timed;
}

}  // namespace loopbackfloor
