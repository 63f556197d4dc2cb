// The group scheduler of an event form in the real program, driven by the command-line client:
// carol's invitations put meetings into dave's calendar; demo then fills in an event form for
// dave and reads the schedule rows the server streams for it (cell codes of the viewer's own
// row, dave's row and the summary), asks for the next free time and clicks the summary's cells.
// The cells are half hours from 09:00 (cell 1) to 19:00 (cell 20) of the event's day.
// Listing another user's calendar shows a private event with its times alone and a private
// to-do entry not at all; a mail pick-up session sees an event's time and place in its subject.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/time/zqtime.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

constexpr int kFree = 9142;
constexpr int kBusy = 9140;
constexpr int kProposed = 9141;
constexpr int kConflict = 9145;

// 2 May 2030 at the hour and minute (seconds since 1904, the server runs in UTC).
uint32_t At(int hour, int minute) {
  return uint32_t(ZQSecondsFrom1904(2030, 5, 2, hour, minute, 0));
}

// The cell codes of one line ("LABEL: c0 ... c21 [answer N]") of the step's printed schedule.
std::vector<int> Row(const std::string& output, const std::string& step, const std::string& label) {
  const size_t at = output.find("\n" + step + "\n");
  if (at == std::string::npos) return {};
  std::istringstream lines(output.substr(at + step.size() + 2));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(label + ":", 0) != 0) continue;
    std::istringstream words(line.substr(label.size() + 1));
    std::vector<int> cells;
    int code = 0;
    while (cells.size() < 22 && words >> code) cells.push_back(code);
    return cells;
  }
  return {};
}

// A row of free cells with the cells given marked.
std::vector<int> Cells(std::map<int, int> marked) {
  std::vector<int> cells(22, kFree);
  for (const auto& [cell, code] : marked) cells[size_t(cell)] = code;
  return cells;
}

class ScheduleRun : public testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = "carol";
    office_.secondPassword = "carol-pass";
    office_.moreUsers = {{"dave", "dave-pass"}};
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    server_ = std::make_unique<Server>(
        office_.home, std::vector<std::pair<std::string, std::string>>{{"TZ", "UTC"}});
    ASSERT_TRUE(server_->WaitFor("started.")) << server_->text();
    for (const char* user : {"demo", "dave"}) {
      const ClientRun opened = Retried(user, "calendar");
      ASSERT_EQ(opened.status, 0) << opened.output << server_->text();
    }
  }
  void TearDown() override {
    if (server_ == nullptr) return;
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(), 0) << server_->text();
  }
  ClientRun Retried(const std::string& user, const std::string& command) const {
    return clientrun::Retried(office_, port_, user, user + "-pass", command);
  }
  // carol invites dave (with the invitation's further options); the meeting is in dave's
  // calendar when this returns.
  void DaveMeets(const std::string& subject, uint32_t start, uint32_t duration,
                 const std::string& options = "") {
    const ClientRun invited =
        Retried("carol", "invite --to dave --subject " + subject + " --start " +
                             std::to_string(start) + " --duration " + std::to_string(duration) +
                             options);
    ASSERT_EQ(invited.status, 0) << invited.output << server_->text();
    ClientRun listed;
    for (int tries = 0; tries < 50; ++tries) {
      listed = Retried("dave", "calendar");
      if (listed.output.find(subject) != std::string::npos) break;
    }
    ASSERT_NE(listed.output.find(subject), std::string::npos) << listed.output;
  }
  ClientRun Schedule(uint32_t start, uint32_t duration, const std::string& then = "") const {
    return Retried("demo", "schedule --to dave --start " + std::to_string(start) +
                               " --duration " + std::to_string(duration) +
                               (then.empty() ? "" : " --then " + then));
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

// dave's 10:00-11:00 meeting under the proposed 10:30-11:30: busy at 10:00, a conflict at 10:30
// and the proposed event alone at 11:00, in dave's row and in the summary; demo's own empty
// calendar shows only the proposed event.
TEST_F(ScheduleRun, RowsShowBusyConflictAndProposedCells) {
  ASSERT_NO_FATAL_FAILURE(DaveMeets("Review", At(10, 0), 3600));
  const ClientRun run = Schedule(At(10, 30), 3600);
  ASSERT_EQ(run.status, 0) << run.output << server_->text();
  EXPECT_EQ(Row(run.output, "schedule", "own"), Cells({{4, kProposed}, {5, kProposed}}))
      << run.output;
  const std::vector<int> expected = Cells({{3, kBusy}, {4, kConflict}, {5, kProposed}});
  EXPECT_EQ(Row(run.output, "schedule", "to 0"), expected) << run.output;
  EXPECT_EQ(Row(run.output, "schedule", "summary"), expected) << run.output;
  EXPECT_NE(run.output.find("start " + std::to_string(At(10, 30)) + " duration 3600"),
            std::string::npos)
      << run.output;
}

// dave is busy 09:00-10:15: a half-hour event at 09:00 asks for the next free time and moves to
// 10:30, where the schedule built again shows it free of conflicts; the saved form keeps it.
TEST_F(ScheduleRun, NextFreeTimeMovesTheEventPastTheBusyTime) {
  ASSERT_NO_FATAL_FAILURE(DaveMeets("Standup", At(9, 0), 4500));
  const ClientRun run = Schedule(At(9, 0), 1800, "next");
  ASSERT_EQ(run.status, 0) << run.output << server_->text();
  EXPECT_EQ(Row(run.output, "schedule", "summary"),
            Cells({{1, kConflict}, {2, kBusy}, {3, kBusy}}))
      << run.output;
  EXPECT_EQ(Row(run.output, "next", "summary"),
            Cells({{1, kBusy}, {2, kBusy}, {3, kBusy}, {4, kProposed}}))
      << run.output;
  EXPECT_EQ(Row(run.output, "next", "own"), Cells({{4, kProposed}})) << run.output;
  EXPECT_NE(run.output.find("start " + std::to_string(At(10, 30)) + " duration 1800"),
            std::string::npos)
      << run.output;
}

// A click on the summary's 14:00 cell moves the event there; a stretching click on the 15:00
// cell makes it last to the end of that cell.
TEST_F(ScheduleRun, ClicksMoveAndStretchTheEvent) {
  ASSERT_NO_FATAL_FAILURE(DaveMeets("Review", At(10, 0), 3600));
  const ClientRun run = Schedule(At(10, 30), 3600, "move 11 stretch 13");
  ASSERT_EQ(run.status, 0) << run.output << server_->text();
  EXPECT_EQ(Row(run.output, "move 11", "summary"),
            Cells({{3, kBusy}, {4, kBusy}, {11, kProposed}, {12, kProposed}}))
      << run.output;
  EXPECT_EQ(Row(run.output, "stretch 13", "summary"),
            Cells({{3, kBusy}, {4, kBusy}, {11, kProposed}, {12, kProposed}, {13, kProposed}}))
      << run.output;
  EXPECT_NE(run.output.find("start " + std::to_string(At(14, 0)) + " duration 5400"),
            std::string::npos)
      << run.output;
}

// dave's answer to carol's invitation is in the history of carol's own copy (the answer the
// organiser sees), by dave and of the accepted kind, and in dave's copy alike.
TEST_F(ScheduleRun, AnswerToAnInvitationIsInTheOrganisersHistory) {
  ASSERT_NO_FATAL_FAILURE(DaveMeets("Review", At(10, 0), 3600));
  const ClientRun accepted = Retried("dave", "reply Calendar:0 7");
  ASSERT_EQ(accepted.status, 0) << accepted.output;
  for (const auto& [user, item] : {std::pair<std::string, std::string>{"carol", "MailBox:0"},
                                   {"dave", "Calendar:0"}}) {
    const ClientRun history = Retried(user, "history " + item);
    ASSERT_EQ(history.status, 0) << history.output;
    std::istringstream lines(history.output);
    std::string line;
    bool answered = false;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      unsigned kind = 0, time = 0;
      std::string name;
      if (words >> kind >> time >> name && kind == 16 && name == "dave") answered = true;
    }
    EXPECT_TRUE(answered) << user << "\n" << history.output;
  }
}

// dave's calendar as demo lists it: the ordinary meeting whole, the private one with its start
// and duration alone (no name, no subject), the private to-do entry not at all; dave himself
// sees all three.
TEST_F(ScheduleRun, AnotherUsersPrivateEventsShowTheirTimesAlone) {
  ASSERT_NO_FATAL_FAILURE(DaveMeets("Review", At(10, 0), 3600));
  ASSERT_NO_FATAL_FAILURE(DaveMeets("Secret", At(13, 0), 1800, " --private"));
  ASSERT_NO_FATAL_FAILURE(DaveMeets("Chores", At(15, 0), 900, " --private --todo"));
  const ClientRun own = Retried("dave", "calendar");
  ASSERT_EQ(own.status, 0) << own.output;
  EXPECT_NE(own.output.find("3 entries"), std::string::npos) << own.output;
  for (const char* subject : {"Review", "Secret", "Chores"})
    EXPECT_NE(own.output.find(std::string("carol - ") + subject), std::string::npos) << own.output;
  const ClientRun seen = Retried("demo", "calendar dave");
  ASSERT_EQ(seen.status, 0) << seen.output << server_->text();
  EXPECT_NE(seen.output.find("2 entries"), std::string::npos) << seen.output;
  EXPECT_NE(seen.output.find("carol - Review (start " + std::to_string(At(10, 0)) +
                             " duration 3600)"),
            std::string::npos)
      << seen.output;
  EXPECT_NE(seen.output.find("   (start " + std::to_string(At(13, 0)) + " duration 1800)"),
            std::string::npos)
      << seen.output;
  for (const std::string& hidden : {std::string("Secret"), std::string("Chores"),
                                    std::to_string(At(15, 0))})
    EXPECT_EQ(seen.output.find(hidden), std::string::npos) << hidden << "\n" << seen.output;
}

// An event read by a mail pick-up session (client kind 15) has its start and place after its
// subject; an ordinary client reads the subject alone.
TEST_F(ScheduleRun, AMailPickUpSessionReadsTheEventsTimeAndPlaceInItsSubject) {
  ASSERT_NO_FATAL_FAILURE(DaveMeets("Review", At(10, 0), 3600, " --location Room-4"));
  const ClientRun plain = Retried("dave", "show Calendar:0");
  ASSERT_EQ(plain.status, 0) << plain.output;
  EXPECT_NE(plain.output.find("Subject: Review\n"), std::string::npos) << plain.output;
  const ClientRun pickUp = Retried("dave", "--client-kind 15 show Calendar:0");
  ASSERT_EQ(pickUp.status, 0) << pickUp.output << server_->text();
  // The start as the post office writes a date and a time.
  EXPECT_NE(pickUp.output.find("Subject: Review, 05/02/30 10:00:00 Room-4\n"), std::string::npos)
      << pickUp.output;
}

}  // namespace
