// One phase of an end-to-end benchmark's round (the floor of bare requests, or the work itself),
// timed just around it and added up round after round: its wall time, the server's processor
// time and its requests. Timing the floor and the work in the same loop lets both see the same
// machine, however loaded it is.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "proctimes.h"

struct Phase {
  double wall = 0, server = 0;
  int64_t requests = 0;

  // Runs work() (empty, or the problem) as count more requests, the processor time of the server
  // (pid and its descendants, every thread) read before and after.
  template <typename Work>
  std::string Run(pid_t pid, int64_t count, Work work) {
    const proctimes::ThreadTimes before = proctimes::TreeThreadTimes(pid);
    const auto start = std::chrono::steady_clock::now();
    std::string problem = work();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server += proctimes::SecondsBetween(before, proctimes::TreeThreadTimes(pid));
    requests += count;
    return problem;
  }

  // The counters prefix+"req/s" (wall time) and prefix+"server_us/req".
  void Counters(benchmark::State& state, const std::string& prefix,
                const std::string& unit = "req") const {
    if (requests == 0 || wall <= 0) return;
    state.counters[prefix + unit + "/s"] = double(requests) / wall;
    state.counters[prefix + "server_us/" + unit] = server * 1e6 / double(requests);
  }
};

// A round's floor, then its work; the first round is the warm-up, timed in neither.
struct FloorAndWork {
  Phase floor, work, warm;
  bool timed = false;

  template <typename Floor, typename Work>
  std::string Run(pid_t pid, int64_t count, Floor floorRound, Work workRound) {
    std::string problem = (timed ? floor : warm).Run(pid, count, floorRound);
    if (problem.empty()) problem = (timed ? work : warm).Run(pid, count, workRound);
    timed = true;
    return problem;
  }
  // The work's counters as Phase's, the floor's with the prefix "floor_".
  void Counters(benchmark::State& state, const std::string& unit) const {
    work.Counters(state, "", unit);
    floor.Counters(state, "floor_", unit);
  }
};
