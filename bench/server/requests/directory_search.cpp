// Directory searches end to end beside OpenLDAP's slapd: 1,000 single-match name validations and
// full listings of a directory of 10,002 users.
//
// Our side is the real program on a demo post office with 10,000 users beside the demo user and
// the administrator, driven by the client library as the administrator (listings are theirs):
// a lookup is a name validation without a target (request 30) of one user's exact name, which
// must answer one match, into the directory list the first one made; a listing is the directory
// listing of every entry (request 41, kind 0) read to its end, which must bring 10,002 rows. Each
// request is waited for before the next.
//
// slapd's side is slapd started by this program on a loopback port with its own configuration in
// a temporary folder, tuned as its users run it for speed (the memory-mapped database without
// syncs, an equality index on the name, no logging, no size limit), holding the same 10,002
// names as entries loaded with slapadd; the client is libldap on one connection, anonymous: a
// lookup is a one-level search for (cn=NAME) asking the cn, which must find one entry; a listing
// is a one-level search of every entry asking the cn, which must find 10,002.
//
// Each lookup round first times the floor in the same loop: as many bare requests (our sanity
// request; slapd's whoami), each waited for.
//
// Figures: requests per second (wall time) and the server's processor microseconds per request,
// of the lookups and of the floor (floor_); the listings' over the whole round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ldap.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ourserver.h"
#include "phases.h"
#include "proctimes.h"
#include "ratio_reporter.h"
#include "server/requests/benchsession.h"
#include "tests/server/pofixture.h"

namespace {

constexpr int32_t kUsers = 10000;
constexpr int32_t kEntries = kUsers + 2;  // with the demo user and the administrator
constexpr int32_t kLookups = 1000;
constexpr int kRounds = 3;
constexpr char kAdmin[] = "postmaster";
constexpr char kAdminPassword[] = "post-pass";
constexpr char kSlapd[] = "/usr/sbin/slapd";
constexpr char kSlapadd[] = "/usr/sbin/slapadd";
constexpr char kBase[] = "ou=people,dc=bench";

std::string UserName(int32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "User%05d", int(number));
  return name;
}

// Every 10th user, each once a round.
std::string LookedUp(int32_t lookup) { return UserName(1 + (lookup * 10) % kUsers); }

std::vector<std::string> AllNames() {
  std::vector<std::string> names = {kDemoUserDefault, kAdmin};
  for (int32_t i = 1; i <= kUsers; ++i) names.push_back(UserName(i));
  return names;
}

pofixture::PostOffice& Office() {
  static pofixture::PostOffice* office = [] {
    auto* made = new pofixture::PostOffice();
    made->secondUser = kAdmin;
    made->secondPassword = kAdminPassword;
    for (int32_t i = 1; i <= kUsers; ++i) made->moreUsers.emplace_back(UserName(i), "pw");
    if (made->Make() != 0) made->home.clear();
    return made;
  }();
  return *office;
}

class Session : public benchsession::Session {
 public:
  using benchsession::Session::Session;

  // One name validated without a target: it must find exactly that user. The first makes the
  // directory list of its match, and each after names that list again (as an address dialog
  // does), which takes the new match in the same list.
  std::string Lookup(const std::string& name) {
    tReqData request = {};
    request.SetS16(0, list_ != 0 ? list_ : -1);
    // People looked at, the entry named exactly preferred.
    request.bytes[7] = 15;
    request.bytes[10] = uint8_t(name.size());
    std::memcpy(request.bytes + 11, name.data(), name.size());
    const tReplyData* reply = Ask(benchsession::Conn::kReqNameVal, request);
    if (reply == nullptr || reply->S16(0) != 0) return "a name validation was refused";
    if ((reply->U8(8) & 0xF) != 1) return "the name " + name + " did not find one entry";
    if (list_ != 0 && reply->S16(2) != list_) return "the directory list was not reused";
    list_ = reply->S16(2);
    return "";
  }

  // The listing of every directory entry, read to its end and closed.
  std::string Listing() {
    tReqData request = {};
    request.bytes[0] = 'q';
    request.bytes[1] = 'v';
    request.bytes[2] = 0;     // everyone
    request.bytes[4] = 0xFE;  // every kind of entry
    conn_.rows = 0;
    conn_.listed = false;
    conn_.listing = 0;
    const tReplyData* reply = Ask(benchsession::Conn::kReqListUsers, request);
    if (reply == nullptr || reply->S16(0) != 0) return "the listing was refused";
    if (!Drive([&] { return conn_.listed; })) return "the listing did not end";
    const int64_t rows = conn_.rows;
    tReqData close = {};
    close.SetS16(0, conn_.listing);
    conn_.listing = 0;
    if (conn_.SendQVP(12, close.bytes) != 0) return "the listing was not closed";
    if (rows != kEntries) return "the listing brought " + std::to_string(rows) + " rows";
    return "";
  }

 private:
  int16_t list_ = 0;  // the lookups' directory list (0: none yet)
};

void Figures(benchmark::State& state, double serverSeconds, int32_t perRound) {
  const double requests = double(perRound) * double(state.iterations());
  state.counters["req/s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
  state.counters["server_us/req"] = serverSeconds * 1e6 / requests;
}

// Our side: kind 0 the lookups (each round the floor first), 1 the listings.
void OurServer(benchmark::State& state, int kind) {
  pofixture::PostOffice& office = Office();
  OurServerRun run(office);
  const std::string settings = office.File("admin.qvs");
  std::ofstream(settings) << "CONNVIA tcp\nUSERID " << kAdmin << "\nPASSWORD " << kAdminPassword
                          << "\n";
  chmod(settings.c_str(), 0600);
  Session session(settings, run.Port());
  bool started = false;
  FloorAndWork rounds;
  const double serverSeconds = run.Time(state, [&]() -> std::string {
    if (!started) {
      started = true;
      std::string problem = session.Start("Searches");
      if (!problem.empty()) return problem;
    }
    if (kind == 1) return session.Listing();
    return rounds.Run(
        run.Pid(), kLookups, [&] { return session.Floor(kLookups); },
        [&]() -> std::string {
          for (int32_t i = 0; i < kLookups; ++i) {
            std::string problem = session.Lookup(LookedUp(i));
            if (!problem.empty()) return problem;
          }
          return "";
        });
  });
  if (serverSeconds < 0 || !run.Stop(state)) return;
  if (kind == 1)
    Figures(state, serverSeconds, 1);
  else
    rounds.Counters(state, "req");
}

void BM_OurServerLookups(benchmark::State& state) { OurServer(state, 0); }
void BM_OurServerListing(benchmark::State& state) { OurServer(state, 1); }
BENCHMARK(BM_OurServerLookups)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_OurServerListing)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

// slapd's side.

// slapd as a child on its own configuration and database in a temporary folder, the entries
// loaded before it starts.
class Slapd {
 public:
  explicit Slapd(uint16_t port) {
    char pattern[] = "/tmp/qvs-slapd-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/db");
    const std::string conf = folder_ + "/slapd.conf";
    std::ofstream(conf) << "include /etc/ldap/schema/core.schema\n"
                        << "include /etc/ldap/schema/cosine.schema\n"
                        << "include /etc/ldap/schema/inetorgperson.schema\n"
                        << "pidfile " << folder_ << "/slapd.pid\n"
                        << "modulepath /usr/lib/ldap\n"
                        << "moduleload back_mdb\n"
                        << "loglevel 0\n"
                        << "sizelimit unlimited\n"
                        << "database mdb\n"
                        << "suffix \"dc=bench\"\n"
                        << "rootdn \"cn=admin,dc=bench\"\n"
                        << "directory " << folder_ << "/db\n"
                        << "maxsize 1073741824\n"
                        << "dbnosync\n"
                        << "envflags writemap nometasync\n"
                        << "index objectClass eq\n"
                        << "index cn eq\n"
                        << "access to * by * read\n";
    std::ofstream ldif(folder_ + "/entries.ldif");
    ldif << "dn: dc=bench\nobjectClass: dcObject\nobjectClass: organization\ndc: bench\n"
         << "o: bench\n\n"
         << "dn: " << kBase << "\nobjectClass: organizationalUnit\nou: people\n\n";
    for (const std::string& name : AllNames())
      ldif << "dn: cn=" << name << "," << kBase << "\nobjectClass: inetOrgPerson\ncn: " << name
           << "\nsn: " << name << "\nuid: " << name << "\n\n";
    ldif.close();
    if (Run({kSlapadd, "-q", "-f", conf.c_str(), "-l", (folder_ + "/entries.ldif").c_str()}) !=
        0)
      return;
    const std::string url = "ldap://127.0.0.1:" + std::to_string(port) + "/";
    pid_ = Spawn({kSlapd, "-d", "0", "-f", conf.c_str(), "-h", url.c_str()});
  }
  ~Slapd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  Slapd(const Slapd&) = delete;
  Slapd& operator=(const Slapd&) = delete;

  pid_t pid() const { return pid_; }
  std::string Log() const {
    std::ifstream file(folder_ + "/output");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  // Starts the program with its output into the folder's "output": its pid, or -1.
  pid_t Spawn(std::vector<const char*> argv) const {
    argv.push_back(nullptr);
    const std::string output = folder_ + "/output";
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    return pid;
  }
  int Run(const std::vector<const char*>& argv) const {
    const pid_t pid = Spawn(argv);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string folder_;
  pid_t pid_ = -1;
};

// One connection of libldap: bound anonymously once it answers (30 seconds at most).
LDAP* Connect(uint16_t port) {
  const std::string url = "ldap://127.0.0.1:" + std::to_string(port) + "/";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, url.c_str()) != LDAP_SUCCESS) return nullptr;
    const int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    berval empty{0, nullptr};
    if (ldap_sasl_bind_s(ld, nullptr, LDAP_SASL_SIMPLE, &empty, nullptr, nullptr, nullptr) ==
        LDAP_SUCCESS)
      return ld;
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// A one-level search asking the cn: the entries found, -1 when it failed.
int Search(LDAP* ld, const std::string& filter) {
  char cn[] = "cn";
  char* attributes[] = {cn, nullptr};
  LDAPMessage* result = nullptr;
  const int rc = ldap_search_ext_s(ld, kBase, LDAP_SCOPE_ONELEVEL, filter.c_str(), attributes, 0,
                                   nullptr, nullptr, nullptr, 0, &result);
  const int found = rc == LDAP_SUCCESS ? ldap_count_entries(ld, result) : -1;
  if (result != nullptr) ldap_msgfree(result);
  return found;
}

void SlapdSide(benchmark::State& state, int kind) {
  if (access(kSlapd, X_OK) != 0 || access(kSlapadd, X_OK) != 0) {
    state.SkipWithError("slapd is not installed (scripts/install-deps)");
    return;
  }
  const uint16_t port = pofixture::FreePort();
  Slapd slapd(port);
  LDAP* ld = port != 0 && slapd.pid() > 0 ? Connect(port) : nullptr;
  if (ld == nullptr) {
    state.SkipWithError(("slapd did not start: " + slapd.Log()).c_str());
    return;
  }
  FloorAndWork rounds;
  auto round = [&]() -> std::string {
    if (kind == 1) {
      const int found = Search(ld, "(objectClass=*)");
      return found == kEntries ? "" : "the listing found " + std::to_string(found) + " entries";
    }
    auto whoami = [&]() -> std::string {
      for (int32_t i = 0; i < kLookups; ++i) {
        berval* who = nullptr;
        if (ldap_whoami_s(ld, &who, nullptr, nullptr) != LDAP_SUCCESS) return "a whoami failed";
        ber_bvfree(who);
      }
      return "";
    };
    return rounds.Run(slapd.pid(), kLookups, whoami, [&]() -> std::string {
      for (int32_t i = 0; i < kLookups; ++i)
        if (Search(ld, "(cn=" + LookedUp(i) + ")") != 1) return "a lookup did not find one entry";
      return "";
    });
  };
  // One round before the timing, as on our side.
  std::string problem = round();
  const double before = proctimes::TreeSeconds(slapd.pid());
  for (auto _ : state) {
    if (problem.empty()) problem = round();
    if (!problem.empty()) break;
  }
  const double seconds = proctimes::TreeSeconds(slapd.pid()) - before;
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  if (!problem.empty()) {
    state.SkipWithError((problem + "\n" + slapd.Log()).c_str());
    return;
  }
  if (kind == 1)
    Figures(state, seconds, 1);
  else
    rounds.Counters(state, "req");
}

void BM_SlapdLookups(benchmark::State& state) { SlapdSide(state, 0); }
void BM_SlapdListing(benchmark::State& state) { SlapdSide(state, 1); }
BENCHMARK(BM_SlapdLookups)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_SlapdListing)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string suffix = "/iterations:" + std::to_string(kRounds) + "/real_time";
  for (const char* what : {"Lookups", "Listing"}) {
    const std::string ours = std::string("BM_OurServer") + what + suffix;
    const std::string theirs = std::string("BM_Slapd") + what + suffix;
    reporter.PrintCounterRatio(std::string("req/s OurServer / Slapd ") + what + " (goal >= 1)",
                               ours, theirs, "req/s");
    reporter.PrintCounterRatio(std::string("server_us/req OurServer / Slapd ") + what, ours,
                               theirs, "server_us/req");
  }
  const std::string ours = "BM_OurServerLookups" + suffix;
  const std::string theirs = "BM_SlapdLookups" + suffix;
  reporter.PrintCounterRatio("floor_req/s OurServer / Slapd (sanity request / whoami)", ours,
                             theirs, "floor_req/s");
  reporter.PrintCounterRatio("floor_server_us/req OurServer / Slapd", ours, theirs,
                             "floor_server_us/req");
  benchmark::Shutdown();
  delete &Office();
  return 0;
}
