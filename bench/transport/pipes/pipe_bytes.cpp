// Bytes from one process to another through a local pipe's ring (the pipe drivers of both sides,
// the block obtained through the rendezvous as the command-line client obtains it), in writes of
// 232 and 1024 bytes (the two packet sizes of the links), beside a Unix-domain stream socket
// between two processes moving the same writes. The reader is a child process that takes what
// comes until the writer lets go. Wall time: the reader's work is in the other process.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "transport/pipes/pipetable.h"
#include "transport/pipes/serpipe.h"

namespace {

// The reader of a pipe: takes chunks of `size` until the server lets go.
[[noreturn]] void PipeReader(uint32_t size) {
  QVPFreePipeTable();
  (void)QVPInitPipeTable(2);
  CSerPipe client;
  const tCfgRec cfg{"ORIG 1", nullptr};
  if (client.Init(&cfg, 0) != 0) _exit(1);
  std::vector<uint8_t> buffer(size);
  for (;;) {
    uint32_t length = size;
    if (client.Read(buffer.data(), &length) != 0) _exit(2);
    while (*client.readStatus == 1) {
      if (client.Idle() != 0 || client.PipeStatus(2) != 0) _exit(0);
    }
  }
}

void PipeBytes(benchmark::State& state, uint32_t size) {
  char folder[] = "/tmp/qvs-pipebench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no folder");
    return;
  }
  QVPSetPipeRunFolder(std::string(folder) + "/run");
  QVPFreePipeTable();
  (void)QVPInitPipeTable(2);
  if (QVPInitPipeDispatcher(nullptr) != 0) {
    state.SkipWithError("no rendezvous");
    return;
  }
  const pid_t child = fork();
  if (child == 0) PipeReader(size);
  uint32_t id = 0;
  for (int i = 0; i < 20000 && id == 0; ++i) {
    (void)QVPServePipeRequests(0);
    id = QVPAcceptPipe();
    if (id == 0) poll(nullptr, 0, 1);
  }
  auto server = std::make_unique<CSerPipe>();
  const std::string text = "PIPEID " + std::to_string(id) + " ORIG 0";
  const tCfgRec cfg{text.c_str(), nullptr};
  if (id == 0 || server->Init(&cfg, 1) != 0) {
    state.SkipWithError("no pipe");
  } else {
    std::vector<uint8_t> chunk(size, 7);
    for (auto _ : state) {
      uint32_t length = size;
      uint16_t* status = nullptr;
      (void)server->WriteMulti(chunk.data(), &length, &status);
      while (*status == 1) (void)server->Idle();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
  }
  server.reset();
  int ignored = 0;
  waitpid(child, &ignored, 0);
  QVPClosePipeDispatcher();
  QVPFreePipeTable();
  QVPSetPipeRunFolder("");
  rmdir((std::string(folder) + "/run").c_str());
  rmdir(folder);
}

void UnixBytes(benchmark::State& state, uint32_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    std::vector<uint8_t> buffer(size);
    while (read(pair[1], buffer.data(), buffer.size()) > 0) {
    }
    _exit(0);
  }
  close(pair[1]);
  std::vector<uint8_t> chunk(size, 7);
  for (auto _ : state) {
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = send(pair[0], chunk.data() + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  close(pair[0]);
  int ignored = 0;
  waitpid(child, &ignored, 0);
}

void BM_PipeBytes232(benchmark::State& s) { PipeBytes(s, 232); }
void BM_PipeBytes1024(benchmark::State& s) { PipeBytes(s, 1024); }
void BM_UnixBytes232(benchmark::State& s) { UnixBytes(s, 232); }
void BM_UnixBytes1024(benchmark::State& s) { UnixBytes(s, 1024); }

BENCHMARK(BM_PipeBytes232)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_UnixBytes232)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_PipeBytes1024)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_UnixBytes1024)->MinTime(0.5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
