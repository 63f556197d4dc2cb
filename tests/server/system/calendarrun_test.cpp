// Calendars in the real program under a set clock (Debian's faketime, started at 08:00 on
// 1 May 2030, UTC), driven by the command-line client as three users: carol invites demo and
// dave to a meeting with a reminder; it lands in both calendars; demo accepts it (the answer is
// mailed to carol); at the due moment demo, logged in,
// receives the reminder form and closes it, and dave, logged out, receives the reminder mail.
// A snooze of +N reminds again N seconds after the close, one of -N that long before the meeting.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/time/zqtime.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;
using Clock = std::chrono::steady_clock;

constexpr char kFakeTime[] = "@2030-05-01 08:00:00";
constexpr char kFakeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

class CalendarRun : public testing::Test {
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
  ClientRun Retried(const std::string& user, const std::string& command) const {
    return clientrun::Retried(office_, port_, user, user + "-pass", command);
  }
  // The server's clock now (seconds since 1904), from the moment it started.
  uint32_t ServerNow() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
    return uint32_t(ZQSecondsFrom1904(2030, 5, 1, 8, 0, 0)) + uint32_t(elapsed);
  }

  // Waits (logged in as demo) for the next reminder, closes it with the snooze setting given and
  // answers when it came (the server's clock).
  uint32_t Reminded(const std::string& subject, const std::string& snooze) const {
    const ClientRun run = Retried("demo", "remind 60 " + snooze);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Reminder: " + subject), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Closed the reminder"), std::string::npos) << run.output;
    return ServerNow();
  }
  void StartServer() {
    started_ = Clock::now();
    server_ = std::make_unique<Server>(
        office_.home, std::vector<std::pair<std::string, std::string>>{
                          {"LD_PRELOAD", kFakeLibrary},
                          {"FAKETIME", kFakeTime},
                          {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                          {"TZ", "UTC"},
                          {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
  }
  // demo's calendar opened, then carol's invitation to demo with a reminder lead seconds before
  // start.
  void Invited(const std::string& subject, uint32_t start, uint32_t lead) {
    const ClientRun opened = Retried("demo", "calendar");
    ASSERT_EQ(opened.status, 0) << opened.output << server_->text();
    const ClientRun invited =
        Retried("carol", "invite --to demo --subject " + subject + " --start " +
                             std::to_string(start) + " --duration 600 --lead " +
                             std::to_string(lead));
    ASSERT_EQ(invited.status, 0) << invited.output << server_->text();
  }

  std::unique_ptr<Server> server_;
  pofixture::PostOffice office_;
  uint16_t port_ = 0;
  Clock::time_point started_;
};

TEST_F(CalendarRun, InvitationReplyAndReminders) {
  started_ = Clock::now();
  Server server(office_.home, {{"LD_PRELOAD", kFakeLibrary},
                               {"FAKETIME", kFakeTime},
                               {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                               {"TZ", "UTC"},
                               {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  // Each invitee's calendar is made (and becomes the user's own) when first opened.
  for (const char* user : {"demo", "dave"}) {
    const ClientRun opened = Retried(user, "calendar");
    ASSERT_EQ(opened.status, 0) << opened.output << server.text();
    EXPECT_NE(opened.output.find("0 entries"), std::string::npos) << opened.output;
  }
  // The reminder falls 40 seconds from now: ten minutes before the meeting.
  const uint32_t reminder = ServerNow() + 40;
  const std::string start = std::to_string(reminder + 600);
  const ClientRun invited = Retried("carol", "invite --to demo dave --subject Planning --start " +
                                                 start + " --duration 3600 --lead 600");
  ASSERT_EQ(invited.status, 0) << invited.output << server.text();
  // demo waits logged in for the reminder while the rest goes on.
  auto waiting = std::async(std::launch::async, [&] { return Retried("demo", "remind 180"); });
  for (const char* user : {"demo", "dave"}) {
    ClientRun listed;
    for (int tries = 0; tries < 50; ++tries) {
      listed = Retried(user, "calendar");
      if (listed.output.find("Planning") != std::string::npos) break;
    }
    EXPECT_NE(listed.output.find("1 entry"), std::string::npos) << user << listed.output;
    // A later copy of the same invitation refreshes the held item in place: one entry, the first.
    EXPECT_NE(listed.output.find("    0  carol - Planning"), std::string::npos) << user
                                                                             << listed.output;
  }
  // demo accepts: no message of demo's own is made; carol receives the answer.
  const ClientRun accepted = Retried("demo", "reply Calendar:0 7");
  ASSERT_EQ(accepted.status, 0) << accepted.output << server.text();
  EXPECT_NE(accepted.output.find("Reply -1"), std::string::npos) << accepted.output;
  ClientRun mail;
  for (int tries = 0; tries < 50; ++tries) {
    mail = Retried("carol", "list MailBox");
    if (mail.output.find("Accepted: Planning") != std::string::npos) break;
  }
  EXPECT_NE(mail.output.find("Accepted: Planning"), std::string::npos) << mail.output;
  // The reminder form came at the due moment, not before.
  const ClientRun reminded = waiting.get();
  EXPECT_EQ(reminded.status, 0) << reminded.output << server.text();
  EXPECT_NE(reminded.output.find("Reminder: Planning"), std::string::npos) << reminded.output;
  EXPECT_NE(reminded.output.find("Closed the reminder"), std::string::npos) << reminded.output;
  EXPECT_GE(ServerNow() + 1, reminder);
  // dave was not logged in: his reminder came by mail.
  ClientRun daves;
  for (int tries = 0; tries < 50; ++tries) {
    daves = Retried("dave", "list MailBox");
    if (daves.output.find("Planning at ") != std::string::npos) break;
  }
  EXPECT_NE(daves.output.find("Planning at "), std::string::npos) << daves.output;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.text();
  EXPECT_EQ(server.text().find("Update alarm Q"), std::string::npos) << server.text();
}

TEST_F(CalendarRun, SnoozeRemindsAgainAfterTheClose) {
  StartServer();
  ASSERT_TRUE(server_->WaitFor("started.")) << server_->text();
  // The reminder falls 15 seconds from now, ten minutes before the meeting.
  const uint32_t reminder = ServerNow() + 15;
  ASSERT_NO_FATAL_FAILURE(Invited("Ahead", reminder + 600, 600));
  // +8: again 8 seconds after the close; then no snooze.
  const uint32_t closed = Reminded("Ahead", "8");
  EXPECT_GE(closed + 1, reminder);
  const uint32_t again = Reminded("Ahead", "0");
  EXPECT_GE(again + 1, closed + 8);
  EXPECT_LT(again, closed + 8 + 10) << server_->text();
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0) << server_->text();
}

TEST_F(CalendarRun, SnoozeRemindsAgainBeforeTheMeeting) {
  StartServer();
  ASSERT_TRUE(server_->WaitFor("started.")) << server_->text();
  // The reminder falls 15 seconds from now, a minute before the meeting; the snooze's moment
  // lies half a minute after it, so that a slow first reminder still closes before it.
  const uint32_t start = ServerNow() + 75;
  ASSERT_NO_FATAL_FAILURE(Invited("Before", start, 60));
  // -30: again 30 seconds before the meeting starts; then no snooze.
  const uint32_t first = Reminded("Before", "-30");
  EXPECT_GE(first + 1, start - 60);
  EXPECT_LT(first + 1, start - 30);
  const uint32_t again = Reminded("Before", "0");
  EXPECT_GE(again + 1, start - 30);
  EXPECT_LT(again, start - 30 + 10) << server_->text();
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0) << server_->text();
}

}  // namespace
