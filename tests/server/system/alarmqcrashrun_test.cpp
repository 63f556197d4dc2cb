// The reminder queue in the real program: the file "AlarmQ" it leaves at a clean stop, read by a
// reader of this test's own from the file's layout (a 512-byte header: count, entry size 68, the
// last reminder time; then 68-byte entries: next link, reminder time, user, calendar link of
// volume, folder, length-prefixed file name and object type, site ID, unique ID, index hint,
// confirmed flag); and the program killed (SIGKILL) at each step of its stop's write of that file
// (the new file's write, its sync, its rename) while reminders come due, then started again:
// every reminder reaches dave, logged out, by mail exactly once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

// Seconds from 1904 to 1970.
constexpr uint32_t kFrom1904 = 2082844800u;
// Meetings with reminders, one every few seconds.
constexpr int kMeetings = 6;
constexpr uint32_t kApart = 4;
// The steps of the stop's write: the new file's bytes, its sync, its rename; the fourth life
// stops cleanly.
constexpr int kSteps = 4;

uint32_t Now1904() { return uint32_t(std::time(nullptr)) + kFrom1904; }

uint32_t LE32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How often each reminder mail ("Meeting-N at ...") is in the listing.
std::map<std::string, int> Reminders(const std::string& listing) {
  std::map<std::string, int> seen;
  size_t at = 0;
  while ((at = listing.find("Meeting-", at)) != std::string::npos) {
    const size_t end = listing.find(' ', at);
    if (listing.compare(end, 4, " at ") == 0) ++seen[listing.substr(at, end - at)];
    at = end;
  }
  return seen;
}

class AlarmQueueRun : public ::testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = "carol";
    office_.secondPassword = "carol-pass";
    office_.moreUsers = {{"dave", "dave-pass"}};
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  // A life of the program killed at its killAt-th step of the queue file (0: never).
  std::unique_ptr<Server> Start(int killAt) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::make_unique<Server>(
        office_.home,
        std::vector<std::pair<std::string, std::string>>{
            {"LD_PRELOAD", STEPKILL_LIBRARY},
            {"QVS_STEPKILL_NAME", "AlarmQ"},
            {"QVS_STEPKILL_AT", std::to_string(killAt)},
            {"QVS_STEPKILL_NOTE", office_.File("kills")},
            {"TZ", "UTC"},
            {"ASAN_OPTIONS",
             std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}});
  }
  ClientRun Retried(const std::string& user, const std::string& command) const {
    return clientrun::Retried(office_, port_, user, user + "-pass", command);
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(AlarmQueueRun, KilledAtEachStepOfTheQueueWriteEveryReminderComesOnce) {
  // The first life (no queue file yet: rebuilt) gets the meetings and stops cleanly.
  uint32_t first = 0;
  {
    auto server = Start(0);
    ASSERT_TRUE(server->WaitFor("Rebuild of calendar reminder queue complete.")) << server->text();
    const ClientRun opened = Retried("dave", "calendar");
    ASSERT_EQ(opened.status, 0) << opened.output << server->text();
    first = Now1904() + 20;
    for (int i = 1; i <= kMeetings; ++i) {
      const uint32_t reminder = first + uint32_t(i - 1) * kApart;
      const ClientRun invited = Retried(
          "carol", "invite --to dave --subject Meeting-" + std::to_string(i) + " --start " +
                       std::to_string(reminder + 600) + " --duration 600 --lead 600");
      ASSERT_EQ(invited.status, 0) << invited.output << server->text();
    }
    server->Signal(SIGTERM);
    ASSERT_EQ(server->Wait(), 0) << server->text();
  }
  // dave's entry: his first meeting's reminder, in his calendar.
  const std::string file = Bytes(office_.File("ZUZU/AlarmQ"));
  struct stat info{};
  ASSERT_EQ(stat(office_.File("ZUZU/AlarmQ").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_GE(file.size(), 512u + 68u);
  EXPECT_EQ(LE32(file, 0), 1u);
  EXPECT_EQ(LE32(file, 4), 68u);
  EXPECT_LT(LE32(file, 8), first);
  EXPECT_EQ(file.substr(12, 500), std::string(500, '\0'));
  const std::string entry = file.substr(512, 68);
  EXPECT_EQ(LE32(entry, 0), 0u);
  EXPECT_EQ(LE32(entry, 4), first);
  EXPECT_NE(LE32(entry, 8), 0u);
  EXPECT_EQ(entry.substr(18, 32), std::string("\x06KRInfo") + std::string(25, '\0'));
  EXPECT_EQ(LE32(entry, 64), 1u);

  // Lives killed at their 1st, 2nd, 3rd step of the stop's write, then one that stops cleanly,
  // each a few seconds long while the reminders come due.
  for (int killAt = 1; Now1904() < first + kMeetings * kApart + 4; killAt = killAt % kSteps + 1) {
    auto server = Start(killAt);
    ASSERT_TRUE(server->WaitFor("started.")) << server->text();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), killAt < kSteps ? 128 + SIGKILL : 0) << server->text();
  }
  const std::string kills = Bytes(office_.File("kills"));
  for (const char* kind : {"write", "sync", "rename"})
    EXPECT_NE(kills.find(kind), std::string::npos) << kills;

  // A last life: every reminder is in dave's mailbox once.
  auto server = Start(0);
  ASSERT_TRUE(server->WaitFor("started.")) << server->text();
  std::map<std::string, int> seen;
  for (int tries = 0; tries < 50 && seen.size() < size_t(kMeetings); ++tries) {
    seen = Reminders(Retried("dave", "list MailBox").output);
    if (seen.size() < size_t(kMeetings)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  seen = Reminders(Retried("dave", "list MailBox").output);
  for (int i = 1; i <= kMeetings; ++i)
    EXPECT_EQ(seen["Meeting-" + std::to_string(i)], 1) << i << "\n" << server->text();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->text();
}

}  // namespace
