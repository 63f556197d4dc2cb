// Logins per second: the real program on the demo post office, and a client made of the port
// calls that connects over loopback TCP and logs in as a client does, one login after the other:
// the connect exchange, the key exchange (the server decrypts the client's key half with its RSA
// key and CAST is installed on both ends), the server's challenge, the MD5-keyed CRAM-MD5
// response (method 3) and the login request; then it logs out and hangs up (wall time: the
// client and the server share the work; the server's processor time per login beside it).
// The floor first: the same logins against the program with its flushes made to return at once.
// Beside it Dovecot IMAP requiring TLS 1.3 in its performance settings, logged in to and out of
// the same way by a client on OpenSSL; the server's own cryptographic work of one login in this
// process (the RSA private decryption of a key half, and the MD5-keyed CRAM-MD5 check), and the
// private operations per second of `openssl speed rsa1024` on the same machine, run once after
// the benchmarks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "proctimes.h"
#include "ratio_reporter.h"
#include "server/imaptls.h"
#include "server/login/loginverify.h"
#include "transport/link/rsakey.h"
#include "tests/server/loginclient.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

// One login by method 3 after the key exchange on a new connection: the login's result, or a
// negative step that failed: -1 no session took the connection within 20 seconds, -2 the key
// exchange, -3 the challenge's response, -4 the logout. A session that has just served a login is
// free again once its line is reset, so a refused connection is made again at once.
// Connections made by the logins (a refused one is made again).
int64_t gConnects = 0;

int LoginByChallenge(uint16_t port) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    loginclient::Client client(port, true);
    ++gConnects;
    if (!client.Up()) continue;
    std::string challenge;
    if (!client.KeyExchange(&challenge)) return -2;
    uint8_t user[32];
    uint8_t password[32];
    loginclient::SetP(user, kDemoUserDefault);
    loginclient::SetP(password, kDemoPasswordDefault);
    uint8_t keyed[64];
    MD5User(user, password, keyed);
    char response[33];
    CRAM_MD5_Compute(std::string(reinterpret_cast<char*>(keyed + 1), keyed[0]).c_str(),
                     challenge.c_str(), response);
    if (client.Update(-6, 1002, 122, response) != 0) return -3;
    tReplyData reply;
    const int result = client.LoginBy(kDemoUserDefault, kLoginMD5Keyed, &reply);
    if (result != 0 || !client.Logout()) return result != 0 ? result : -4;
    return 0;
  }
  return -1;
}

// Logins one after the other on a server of the demo post office; with noFlush the server's
// flushes return at once (the floor: the same work without the disk's waits).
void TimeLogins(benchmark::State& state, bool noFlush) {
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
  std::vector<std::pair<std::string, std::string>> env;
  if (noFlush) env.emplace_back("LD_PRELOAD", QVS_NOFLUSH_LIBRARY);
  Server server(office.home, env);
  if (!server.WaitFor("started.")) {
    state.SkipWithError("the server did not start");
    return;
  }
  // One login before the timing: the first also waits for the server's start-up passes.
  if (const int result = LoginByChallenge(port); result != 0) {
    server.Pump(500);
    state.SkipWithError(
        ("the first login failed (" + std::to_string(result) + ")\n" + server.text()).c_str());
    return;
  }
  int64_t logins = 0;
  const int64_t connectsBefore = gConnects;
  const double before = proctimes::TreeSeconds(server.pid());
  for (auto _ : state) {
    if (const int result = LoginByChallenge(port); result != 0) {
      server.Pump(500);
      state.SkipWithError(("a login failed (" + std::to_string(result) + ")\n" + server.text())
                              .c_str());
      return;
    }
    ++logins;
  }
  state.counters["logins/s"] = benchmark::Counter(double(logins), benchmark::Counter::kIsRate);
  const double serverSeconds = proctimes::TreeSeconds(server.pid()) - before;
  state.counters["server_ms/login"] = serverSeconds * 1e3 / double(logins);
  state.counters["connects/login"] = double(gConnects - connectsBefore) / double(logins);
}

// The floor first, in the same run.
void BM_LoginFloorNoFlush(benchmark::State& state) { TimeLogins(state, true); }
BENCHMARK(BM_LoginFloorNoFlush)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_LoginOverLoopback(benchmark::State& state) { TimeLogins(state, false); }
BENCHMARK(BM_LoginOverLoopback)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Dovecot IMAP requiring TLS 1.3, in its documented performance settings (login processes
// serving many connections, one login and one IMAP process kept ready): a new connection, its
// greeting, STARTTLS and the full handshake, LOGIN and LOGOUT, one after the other.
void BM_DovecotTlsLogin(benchmark::State& state) {
  if (access(dovecotbench::kDovecotProgram, X_OK) != 0) {
    state.SkipWithError("dovecot is not installed (scripts/install-deps)");
    return;
  }
  const uint16_t port = pofixture::FreePort();
  dovecotbench::Dovecot dovecot(
      port, dovecotbench::Service::kImapTls, [](const std::string&) {},
      "service imap-login {\n  service_count = 0\n  process_min_avail = 1\n}\n"
      "service imap {\n  service_count = 0\n  process_min_avail = 1\n}\n");
  auto login = [port]() -> std::string {
    dovecotbench::TlsImapClient client(port);
    if (!client.StartTls()) return "no TLS session";
    const std::string answer =
        client.Command("a", std::string("LOGIN ") + kDemoUserDefault + " " + kDemoPasswordDefault,
                       [](const std::string&) {});
    if (!dovecotbench::Ok(answer, "a")) return "the login failed: " + answer;
    if (!dovecotbench::Ok(client.Command("z", "LOGOUT", [](const std::string&) {}), "z"))
      return "the logout failed";
    return "";
  };
  if (port == 0 || !dovecot.WaitReady()) {
    state.SkipWithError(("dovecot did not start: " + dovecot.Log()).c_str());
    return;
  }
  if (const std::string problem = login(); !problem.empty()) {
    state.SkipWithError((problem + "\n" + dovecot.Log()).c_str());
    return;
  }
  int64_t logins = 0;
  const double before = proctimes::TreeSeconds(dovecot.pid());
  for (auto _ : state) {
    if (const std::string problem = login(); !problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
    ++logins;
  }
  // The session's processes end after the logout and are reaped by the master.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double serverSeconds = proctimes::TreeSeconds(dovecot.pid()) - before;
  state.counters["logins/s"] = benchmark::Counter(double(logins), benchmark::Counter::kIsRate);
  state.counters["server_ms/login"] = serverSeconds * 1e3 / double(logins);
}
BENCHMARK(BM_DovecotTlsLogin)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
  const std::string ours_login = "BM_LoginOverLoopback/min_time:3.000/real_time";
  const std::string theirs_login = "BM_DovecotTlsLogin/min_time:3.000/real_time";
  reporter.PrintCounterRatio("logins/s ours / Dovecot TLS 1.3", ours_login, theirs_login,
                             "logins/s");
  reporter.PrintCounterRatio("server_ms/login ours / Dovecot TLS 1.3", ours_login, theirs_login,
                             "server_ms/login");
  const std::string floor_login = "BM_LoginFloorNoFlush/min_time:3.000/real_time";
  reporter.PrintCounterRatio("logins/s ours / the floor without flushes", ours_login, floor_login,
                             "logins/s");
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
