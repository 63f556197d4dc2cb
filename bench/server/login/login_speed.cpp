// Logins per second: the real program on the demo post office, and a client made of the port
// calls that connects over loopback TCP and logs in as a client does, one login after the other:
// the connect exchange, the key exchange (the server decrypts the client's key half with its RSA
// key and CAST is installed on both ends), the server's challenge, the MD5-keyed CRAM-MD5
// response (method 3) and the login request; then it hangs up (wall time: the client and the
// server share the work). Beside it the server's own cryptographic work of one login in this
// process (the RSA private decryption of a key half, and the MD5-keyed CRAM-MD5 check), and the
// private operations per second of `openssl speed rsa1024` on the same machine, run once after
// the benchmarks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ratio_reporter.h"
#include "server/login/loginverify.h"
#include "transport/link/rsakey.h"
#include "tests/server/loginclient.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

// One login by method 3 after the key exchange on a new connection: the login's result, -1 when
// no session took the connection or a step failed. A session that has just served a login is free
// again once its line is reset, so the connection is tried again a few times.
int LoginByChallenge(uint16_t port) {
  for (int tries = 0; tries < 200; ++tries) {
    loginclient::Client client(port, true);
    if (!client.Up()) continue;
    std::string challenge;
    if (!client.KeyExchange(&challenge)) return -1;
    uint8_t user[32];
    uint8_t password[32];
    loginclient::SetP(user, kDemoUserDefault);
    loginclient::SetP(password, kDemoPasswordDefault);
    uint8_t keyed[64];
    MD5User(user, password, keyed);
    char response[33];
    CRAM_MD5_Compute(std::string(reinterpret_cast<char*>(keyed + 1), keyed[0]).c_str(),
                     challenge.c_str(), response);
    if (client.Update(-6, 1002, 122, response) != 0) return -1;
    tReplyData reply;
    return client.LoginBy(kDemoUserDefault, kLoginMD5Keyed, &reply);
  }
  return -1;
}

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
  // One login before the timing: the first also waits for the server's start-up passes.
  if (LoginByChallenge(port) != 0) {
    state.SkipWithError("the first login failed");
    return;
  }
  int64_t logins = 0;
  for (auto _ : state) {
    if (LoginByChallenge(port) != 0) {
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
