// Moving 1,000 messages into a folder and copying them back, one command per message, end to end
// beside Dovecot IMAP doing the same with UID MOVE and UID COPY.
//
// Our side is the real program on a demo post office with 1,000 messages in the demo user's
// mailbox, driven by the client library: one round opens the mailbox (its listing), moves each
// listed message into a folder of the desktop (request 15, the folder named as the open object,
// so that the moved item's listing entry comes back), then copies each moved message back into
// the mailbox (request 16), waiting for each answer before the next request. Dovecot's side is
// Dovecot started by this program with its own configuration in a temporary folder (tuned as a
// single user runs it for speed), with the same messages in its INBOX: one round SELECTs INBOX,
// asks its UIDs (UID SEARCH ALL), UID MOVEs each into a folder, SELECTs the folder, asks its UIDs
// and UID COPYs each one moved in this round back to INBOX. A refused command, or a round that
// moves or copies fewer than 1,000 messages, stops the benchmark with an error.
//
// Each round first times the floor in the same loop: 2,000 bare requests, each waited for (our
// sanity request; Dovecot's NOOP).
//
// Figures: commands per second (2,000 a round; wall time) and the server's processor
// microseconds per command, of the moves and copies and of the floor (floor_).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ourserver.h"
#include "phases.h"
#include "server/requests/benchsession.h"
#include "proctimes.h"
#include "ratio_reporter.h"
#include "server/dovecot.h"
#include "tests/server/pofixture.h"

namespace {

constexpr int32_t kMessages = 1000;
constexpr int kRounds = 2;
constexpr int16_t kReqMove = 15, kReqCopy = 16;
constexpr char kFolder[] = "Moved";
constexpr char kDovecotTuning[] = "mail_fsync = never\nmaildir_very_dirty_syncs = yes\n";

pofixture::PostOffice& Office() {
  static pofixture::PostOffice* office = [] {
    auto* made = new pofixture::PostOffice();
    made->messages = kMessages;
    if (made->Make() != 0) made->home.clear();
    return made;
  }();
  return *office;
}

using benchsession::Seen;
using benchsession::Probe;

class Session : public benchsession::Session {
 public:
  using benchsession::Session::Session;

  // One round: the mailbox opened, each message moved into the folder, each copied back.
  std::string Round() {
    Seen mailbox;
    Probe* probe = nullptr;
    std::string problem = Open(desktop_.objID, 0, &mailbox, &probe);
    if (problem.empty() && mailbox.entries.size() != size_t(kMessages))
      problem = "the mailbox lists " + std::to_string(mailbox.entries.size()) + " messages";
    const size_t before = folder_.entries.size();
    for (size_t i = 0; problem.empty() && i < mailbox.entries.size(); ++i)
      problem = Transfer(kReqMove, mailbox.objID, mailbox.entries[i], folder_.objID);
    if (problem.empty() && folder_.entries.size() != before + size_t(kMessages))
      problem = "the folder listed " + std::to_string(folder_.entries.size() - before) +
                " moved messages";
    for (size_t i = before; problem.empty() && i < folder_.entries.size(); ++i)
      problem = Transfer(kReqCopy, folder_.objID, folder_.entries[i], mailbox.objID);
    if (probe != nullptr) {
      probe->ForgetMe();
      if (probe->RefCount() == 1) probe->ReleaseRef();
    }
    return problem;
  }

 private:
  std::string Transfer(int16_t code, int16_t container, int16_t index, int16_t destination) {
    tReqData request = {};
    request.SetS16(0, container);
    request.SetS16(2, index);
    request.SetS16(4, destination);
    request.SetS16(6, -1);
    request.SetS16(8, 1);
    const size_t listed = folder_.entries.size();
    const tReplyData* reply = Ask(code, request);
    if (reply == nullptr || reply->S16(0) != 0)
      return std::string(code == kReqMove ? "a move" : "a copy") + " was refused (" +
             std::to_string(reply != nullptr ? reply->S16(0) : -1) + ")";
    // A move's listing entry follows its answer.
    if (code == kReqMove && !Drive([&] { return folder_.entries.size() > listed; }))
      return "a moved message was not listed";
    return "";
  }

};

constexpr int32_t kCommands = 2 * kMessages;  // a round's

void BM_OurServerMoveCopy(benchmark::State& state) {
  OurServerRun run(Office());
  Session session(run.Settings(), run.Port());
  bool started = false;
  FloorAndWork rounds;
  const double serverSeconds = run.Time(state, [&] {
    if (!started) {
      started = true;
      std::string problem = session.Start(kFolder);
      if (!problem.empty()) return problem;
    }
    return rounds.Run(
        run.Pid(), kCommands, [&] { return session.Floor(kCommands); },
        [&] { return session.Round(); });
  });
  if (serverSeconds >= 0 && run.Stop(state)) rounds.Counters(state, "cmd");
}
BENCHMARK(BM_OurServerMoveCopy)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);

// Dovecot's side.

// Sends a tagged command and reads to its answer: the untagged lines in *lines; false unless
// the answer is OK.
bool Command(dovecotbench::ImapClient* client, int* tag, const std::string& command,
             std::vector<std::string>* lines = nullptr) {
  const std::string name = "t" + std::to_string(++*tag);
  if (!client->Send(name + " " + command + "\r\n")) return false;
  std::string line;
  while (client->Line(&line)) {
    if (line.compare(0, name.size() + 1, name + " ") == 0) return dovecotbench::Ok(line, name);
    if (lines != nullptr) lines->push_back(line);
  }
  return false;
}

// The UIDs of the selected mailbox (UID SEARCH ALL).
bool Uids(dovecotbench::ImapClient* client, int* tag, std::vector<std::string>* uids) {
  std::vector<std::string> lines;
  if (!Command(client, tag, "UID SEARCH ALL", &lines)) return false;
  for (const std::string& line : lines) {
    if (line.compare(0, 9, "* SEARCH ") != 0 && line != "* SEARCH") continue;
    std::istringstream words(line.substr(8));
    for (std::string uid; words >> uid;) uids->push_back(uid);
  }
  return true;
}

std::string DovecotRound(dovecotbench::ImapClient* client, int* tag, std::set<std::string>* had) {
  std::vector<std::string> inbox, moved;
  if (!Command(client, tag, "SELECT INBOX") || !Uids(client, tag, &inbox))
    return "INBOX was not selected";
  if (inbox.size() != size_t(kMessages))
    return "INBOX holds " + std::to_string(inbox.size()) + " messages";
  for (const std::string& uid : inbox)
    if (!Command(client, tag, "UID MOVE " + uid + " " + kFolder)) return "a UID MOVE failed";
  if (!Command(client, tag, std::string("SELECT ") + kFolder) || !Uids(client, tag, &moved))
    return "the folder was not selected";
  size_t copied = 0;
  for (const std::string& uid : moved) {
    if (!had->insert(uid).second) continue;
    if (!Command(client, tag, "UID COPY " + uid + " INBOX")) return "a UID COPY failed";
    ++copied;
  }
  if (copied != size_t(kMessages)) return "only " + std::to_string(copied) + " copied back";
  return "";
}

void BM_DovecotMoveCopy(benchmark::State& state) {
  if (access(dovecotbench::kDovecotProgram, X_OK) != 0) {
    state.SkipWithError("dovecot is not installed (scripts/install-deps)");
    return;
  }
  const uint16_t port = pofixture::FreePort();
  dovecotbench::Dovecot dovecot(
      port,
      [](const std::string& maildir) {
        for (int32_t i = 1; i <= kMessages; ++i)
          std::ofstream(maildir + "/cur/" + std::to_string(1700000000 + i) + ".M" +
                            std::to_string(i) + "P1.bench:2,",
                        std::ios::binary)
              << "Subject: Message " << i << "\r\n\r\n"
              << DemoMessageBody(i);
      },
      kDovecotTuning);
  if (port == 0 || !dovecot.WaitReady()) {
    state.SkipWithError(("dovecot did not start: " + dovecot.Log()).c_str());
    return;
  }
  dovecotbench::ImapClient client(port);
  std::string line;
  int tag = 0;
  std::set<std::string> had;
  if (!client.Up() || !client.Line(&line) ||
      !Command(&client, &tag,
               std::string("LOGIN ") + kDemoUserDefault + " " + kDemoPasswordDefault) ||
      !Command(&client, &tag, std::string("CREATE ") + kFolder)) {
    state.SkipWithError(("no IMAP session: " + dovecot.Log()).c_str());
    return;
  }
  FloorAndWork rounds;
  auto round = [&] {
    return rounds.Run(
        dovecot.pid(), kCommands,
        [&]() -> std::string {
          for (int32_t i = 0; i < kCommands; ++i)
            if (!Command(&client, &tag, "NOOP")) return "a NOOP failed";
          return "";
        },
        [&] { return DovecotRound(&client, &tag, &had); });
  };
  // One round before the timing, as on our side.
  std::string problem = round();
  for (auto _ : state) {
    if (problem.empty()) problem = round();
    if (!problem.empty()) break;
  }
  if (!problem.empty()) {
    state.SkipWithError((problem + "\n" + dovecot.Log()).c_str());
    return;
  }
  rounds.Counters(state, "cmd");
}
BENCHMARK(BM_DovecotMoveCopy)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string suffix = "/iterations:" + std::to_string(kRounds) + "/real_time";
  const std::pair<const char*, const char*> ratios[] = {
      {"cmd/s", " (goal >= 1)"},
      {"server_us/cmd", ""},
      {"floor_cmd/s", " (sanity request / NOOP)"},
      {"floor_server_us/cmd", ""}};
  for (const auto& [counter, note] : ratios)
    reporter.PrintCounterRatio(std::string(counter) + " OurServerMoveCopy / DovecotMoveCopy" + note,
                               "BM_OurServerMoveCopy" + suffix, "BM_DovecotMoveCopy" + suffix,
                               counter);
  benchmark::Shutdown();
  delete &Office();
  return 0;
}
