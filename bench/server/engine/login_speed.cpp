// Logins per second: the real program on the demo post office, and a client made of the port
// calls that connects over loopback TCP, runs the connect exchange, logs in by password and
// hangs up, one login after the other (wall time: the client and the server share the work).
// Beside it the server's own cryptographic work of one login in this process (the RSA private
// decryption of a key half, and the MD5-keyed CRAM-MD5 check), and the private operations per
// second of `openssl speed rsa1024` on the same machine, run once after the benchmarks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ratio_reporter.h"
#include "server/engine/loginverify.h"
#include "transport/rsakey.h"
#include "tests/server/engine/loginclient.h"
#include "tests/server/engine/pofixture.h"
#include "tests/server/engine/serverprocess.h"

namespace {

void BM_LoginOverLoopback(benchmark::State& state) {
  if (QVPBegin(nullptr) != 0) {
    state.SkipWithError("the port calls did not start");
    return;
  }
  porttest::PortTypes types;
  pofixture::PostOffice office;
  const uint16_t port = pofixture::FreePort();
  if (port == 0 || office.Make() != 0) {
    state.SkipWithError("no post office");
    return;
  }
  office.NetInfo("TCPGUIPORT " + std::to_string(port) + "\n");
  Server server(office.home);
  if (!server.WaitFor("started.")) {
    state.SkipWithError("the server did not start");
    return;
  }
  int64_t logins = 0;
  for (auto _ : state) {
    int result = -1;
    // A session that just served a login is free again once its line is reset.
    for (int tries = 0; tries < 200 && result != 0; ++tries) {
      loginclient::Client client(port);
      if (!client.Up()) continue;
      tReplyData reply;
      result = client.Login(kDemoUserDefault, kDemoPasswordDefault, &reply);
    }
    if (result != 0) {
      state.SkipWithError("a login failed");
      return;
    }
    ++logins;
  }
  state.counters["logins/s"] = benchmark::Counter(double(logins), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoginOverLoopback)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The server's cryptographic share of a login with the key exchange and method 3.
void BM_ServerCryptoOfOneLogin(benchmark::State& state) {
  tRSAKey* key = GenerateRSAKey(1024, 65537);
  uint8_t half[128];
  for (int i = 0; i < 128; ++i) half[i] = uint8_t(i * 7 + 1);
  half[0] = 0;
  uint8_t sealed[128];
  uint8_t plain[128];
  if (key == nullptr || RSAPublicEncrypt(128, half, sealed, key) != 128) {
    state.SkipWithError("no key");
    return;
  }
  const char* challenge = "0123456789abcdef0123456789abcdef";
  uint8_t keyed[64];
  MD5User(reinterpret_cast<const uint8_t*>("\x04" "demo"),
          reinterpret_cast<const uint8_t*>("\x09" "demo-pass"), keyed);
  char response[33];
  const std::string keyText(reinterpret_cast<char*>(keyed + 1), keyed[0]);
  CRAM_MD5_Compute(keyText.c_str(), challenge, response);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RSAPrivateDecrypt(128, sealed, plain, key));
    benchmark::DoNotOptimize(CRAM_MD5_Verify(keyText.c_str(), challenge, response));
  }
  FreeRSAKey(key);
}
BENCHMARK(BM_ServerCryptoOfOneLogin);

// `openssl speed rsa1024`: its private-key operations (signs) per second; 0 when not found.
double OpenSslRsaPrivateOps() {
  FILE* pipe = popen("openssl speed -seconds 2 rsa1024 2>/dev/null", "r");
  if (pipe == nullptr) return 0;
  char line[512];
  double signs = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    double sign = 0, verify = 0, signRate = 0;
    // "rsa 1024 bits 0.000080s 0.000005s  12500.0 200000.0"
    if (std::sscanf(line, "rsa 1024 bits %lfs %lfs %lf", &sign, &verify, &signRate) == 3) {
      signs = signRate;
    }
  }
  pclose(pipe);
  return signs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Seconds("BM_ServerCryptoOfOneLogin");
  const double signs = OpenSslRsaPrivateOps();
  std::printf("openssl speed rsa1024: %.0f private operations/s\n", signs);
  if (ours > 0 && signs > 0) {
    std::printf("server crypto of one login: %.0f/s\n", 1.0 / ours);
    std::printf("ratio login crypto / openssl rsa1024 private op = %.2f\n", ours * signs);
  }
  benchmark::Shutdown();
  return 0;
}
