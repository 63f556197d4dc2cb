// The real program killed (SIGKILL) at each write step of its mail queue journal ("MTAQueue" in
// the server folder) and started again: messages sent one after the other by the command-line
// client, each life of the program killed at its next step (the journal's cut to its last whole
// entry at start-up, a write of a queued entry or of a done mark, a sync, the emptying of the
// journal), the steps taken in turn; the next life starts
// from what the last one left. In the end every message whose send was answered is in the recipient's
// mailbox exactly once, and one that was cut off arrived once or not at all: never twice, none
// lost.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

constexpr const char* kAdmin = "postmaster";
constexpr const char* kAdminPassword = "post-pass";
// Messages sent; the steps of one message are about four (its entry written and synced, then
// its done mark written or the journal emptied), so every kind is killed a few times over.
constexpr int kMessages = 6;
// A life is killed at its 1st, 2nd, ... kMaxStep-th step, in turn.
constexpr int kMaxStep = 6;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The subjects of the listing's lines and how often each is there.
std::map<std::string, int> Subjects(const std::string& listing) {
  std::map<std::string, int> seen;
  size_t at = 0;
  while ((at = listing.find("Crash-", at)) != std::string::npos) {
    const size_t end = listing.find_first_of(" \n", at);
    ++seen[listing.substr(at, end - at)];
    at = end;
  }
  return seen;
}

class MTACrashRun : public ::testing::Test {
 protected:
  void SetUp() override {
    office_.messages = 0;
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }

  // A life of the program, killed at its killAt-th step of the journal (0: never).
  std::unique_ptr<Server> Start(int killAt) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::make_unique<Server>(
        office_.home,
        std::vector<std::pair<std::string, std::string>>{
            {"LD_PRELOAD", STEPKILL_LIBRARY},
            {"QVS_STEPKILL_NAME", "MTAQueue"},
            {"QVS_STEPKILL_AT", std::to_string(killAt)},
            {"QVS_STEPKILL_NOTE", office_.File("kills")},
            // The preloaded library comes before the sanitizers' runtime.
            {"ASAN_OPTIONS",
             std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}});
  }

  // The client, stopped after 4 seconds: it notices a peer that died under a request only when
  // its own wait for the reply runs out (a minute).
  ClientRun As(const std::string& user, const std::string& password,
               const std::string& command) {
    return clientrun::Run("timeout -s KILL 4 env QVCLIENT_PASSWORD=" + password +
                          " XDG_CONFIG_HOME=" + office_.File("config") + " " + QVCLIENT_BINARY +
                          " --user " + user + " --port " + std::to_string(port_) +
                          " --accept-new-key " + command);
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(MTACrashRun, KilledAtEachJournalStepEveryAnsweredMessageArrivesOnce) {
  std::set<std::string> answered, cutOff;
  int next = 1, attempt = 0, lives = 0;
  for (int killAt = 1; next <= kMessages && lives < 20 * kMessages;
       killAt = killAt % kMaxStep + 1) {
    ++lives;
    auto server = Start(killAt);
    int status = -1;  // the life's end, once seen
    for (int seconds = 0; seconds < 60 && status == -1; ++seconds) {
      if (server->WaitFor("started.", 1)) break;
      status = server->Wait(1);
    }
    if (status != -1) {
      // Killed while starting (its journal opened, what it gave back delivered): the next life.
      ASSERT_EQ(status, 128 + SIGKILL) << server->text();
      continue;
    }
    ASSERT_NE(server->text().find("started."), std::string::npos) << server->text();
    while (next <= kMessages) {
      const std::string subject =
          "Crash-" + std::to_string(next) + "-" + std::to_string(++attempt);
      const ClientRun sent = As(kDemoUserDefault, kDemoPasswordDefault,
                                std::string("send --to ") + kAdmin + " --subject " + subject);
      if (sent.status == 0 && sent.output.find("Sent MailBox:") != std::string::npos) {
        answered.insert(subject);
        ++next;
        continue;
      }
      cutOff.insert(subject);
      // The program died under the send (or refused the address a moment): send it again.
      status = server->Wait(1);
      if (status != -1) break;
    }
    // The life ends at its step: a done mark after the last answer, or at once.
    if (status == -1) status = server->Wait(next > kMessages ? 5 : 30);
    if (next > kMessages && status == -1) break;
    ASSERT_EQ(status, 128 + SIGKILL) << server->text();
  }
  ASSERT_GT(next, kMessages) << "lives: " << lives;
  const std::vector<std::string> kills = Lines(office_.File("kills"));
  const std::set<std::string> kinds(kills.begin(), kills.end());
  EXPECT_TRUE(kinds.count("write") && kinds.count("sync") && kinds.count("truncate"))
      << kills.size() << " kills";

  // A last life without kills delivers what is left.
  auto server = Start(0);
  ASSERT_TRUE(server->WaitFor("started.", 60)) << server->text();
  std::map<std::string, int> arrived;
  for (int tries = 0; tries < 50; ++tries) {
    const ClientRun listed = As(kAdmin, kAdminPassword, "list");
    arrived = Subjects(listed.output);
    bool all = true;
    for (const std::string& subject : answered) all = all && arrived.count(subject) != 0;
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (const std::string& subject : answered)
    EXPECT_EQ(arrived[subject], 1) << subject << "\n" << server->text();
  for (const auto& [subject, count] : arrived) {
    EXPECT_TRUE(answered.count(subject) != 0 || cutOff.count(subject) != 0) << subject;
    EXPECT_EQ(count, 1) << subject;
  }
}

}  // namespace
