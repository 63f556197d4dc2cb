// Batch administration in the real program on the demo post office: the batch folder's scripts
// at start-up (in the order of their endings, the folder emptied, a file others may write
// refused), a script mailed by the administrator to "Batch Admin" whose reply comes back to the
// administrator's mailbox, and a script from any other sender ignored while remote
// administration is off; a snapshot hold a script starts keeps another client waiting until it
// is released.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <thread>

#include "tests/server/clientrun.h"
#include "tests/server/gatewayfixture.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

// The built-in administrator's user ID, given to the second user of the demo post office.
constexpr const char* kAdmin = "_QV_SelvoAdmin";
constexpr const char* kAdminPassword = "admin-pass";

class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  std::string BatchFolder() const { return office_.File("ZUZU/Batch"); }
  void Script(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    std::filesystem::create_directories(BatchFolder());
    chmod(BatchFolder().c_str(), 0700);
    const std::string path = BatchFolder() + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
  }
  ClientRun As(const std::string& user, const std::string& password, const std::string& command) {
    return clientrun::Retried(office_, port_, user, password, command);
  }
  // The administrator's mailbox listing once it holds text (or after the time-out).
  std::string WaitInMailbox(const std::string& user, const std::string& password,
                            const std::string& text) {
    std::string listing;
    for (int tries = 0; tries < 40; ++tries) {
      listing = As(user, password, "list MailBox").output;
      if (listing.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return listing;
  }
  // The reply to the subject in the user's mailbox, line ends as new lines.
  std::string Reply(const std::string& user, const std::string& password,
                    const std::string& subject) {
    const std::string listing = WaitInMailbox(user, password, "Re: " + subject);
    size_t at = listing.find("Re: " + subject);
    if (at == std::string::npos) return "(no reply)\n" + listing;
    at = listing.rfind('\n', at);
    const int index = std::atoi(listing.c_str() + (at == std::string::npos ? 0 : at + 1));
    ClientRun shown = As(user, password, "show MailBox:" + std::to_string(index));
    for (char& c : shown.output) c = c == '\r' ? '\n' : c;
    return shown.output;
  }
  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(BatchRun, TheBatchFolderRunsInTheOrderOfItsEndingsAndIsEmptied) {
  Script("X.BA", "WRITE +C +T Batch ran X\r");
  Script("Y.BA2", "WRITE +C +T Batch ran Y\r");
  Script("Z.BA1", "WRITE +C +T Batch ran Z\rNOSUCHCOMMAND\rWRITE +C +T Batch Z goes on\r");
  Script("notes.txt", "WRITE +C +T Batch ran notes\r");
  Script("W.BA", "WRITE +C +T Batch ran W\r", 0666);
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("End Batch folder processing.")) << server.text();
  const std::string& text = server.text();
  const size_t z = text.find("Batch ran Z"), y = text.find("Batch ran Y"),
               x = text.find("Batch ran X");
  ASSERT_NE(z, std::string::npos) << text;
  ASSERT_NE(y, std::string::npos) << text;
  ASSERT_NE(x, std::string::npos) << text;
  EXPECT_LT(z, y);
  EXPECT_LT(y, x);
  EXPECT_NE(text.find("Batch Z goes on"), std::string::npos) << text;
  EXPECT_EQ(text.find("Batch ran notes"), std::string::npos) << text;
  // The file others may write is refused with a line of its own and never runs.
  EXPECT_EQ(text.find("Batch ran W"), std::string::npos) << text;
  EXPECT_NE(text.find("W.BA refused"), std::string::npos) << text;
  ASSERT_TRUE(server.WaitFor("started.")) << text;
  EXPECT_TRUE(std::filesystem::is_empty(BatchFolder()));
}

TEST_F(BatchRun, AFolderOthersMayWriteIsNotRun) {
  Script("X.BA", "WRITE +C +T Batch ran X\r");
  chmod(BatchFolder().c_str(), 0777);
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("the Batch folder is refused")) << server.text();
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_EQ(server.text().find("Batch ran X"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(BatchFolder() + "/X.BA"));
}

TEST_F(BatchRun, TheAdministratorsScriptRunsAndItsReplyArrives) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const std::string body = office_.File("script.txt");
  // Three passes of REPEAT (the counter ends the loop after the third), IF/ELSE, STATIC and
  // assignment, WRITE into the reply that REPLY keeps. (A variable named by a leading part of a
  // command name, such as n of NEW, would be taken as that command.)
  std::ofstream(body) << "REPLY\r"
                         "STATIC Number count\r"
                         "STATIC String s\r"
                         "count = Repeat\r"
                         "IF count > 3\r"
                         "WRITE Loop done\r"
                         "ENDSCRIPT\r"
                         "ENDIF\r"
                         "IF count == 1\r"
                         "WRITE First pass\r"
                         "ELSE\r"
                         "WRITE Later pass\r"
                         "ENDIF\r"
                         "REPEAT NextItem\r";
  const ClientRun sent =
      As(kAdmin, kAdminPassword, "send --to \"Batch Admin\" --subject Chores --body " + body);
  ASSERT_EQ(sent.status, 0) << sent.output;
  ASSERT_TRUE(server.WaitFor("Batch Admin Done.")) << server.text();
  const std::string listing = WaitInMailbox(kAdmin, kAdminPassword, "Chores");
  ASSERT_NE(listing.find("Chores"), std::string::npos) << listing << server.text();
  ClientRun shown = As(kAdmin, kAdminPassword, "show MailBox:1");
  for (char& c : shown.output) c = c == '\r' ? '\n' : c;
  EXPECT_NE(shown.output.find("Re: Chores"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("First pass\nLater pass\nLater pass\nLoop done"), std::string::npos)
      << shown.output << listing;
}

// LIST * +U+X writes ADD lines that make its users again once they are gone: the names (a quote,
// a backslash), the address and texts of the profile (a line break, quotes, a trailing
// backslash) come back as they were, listed the same again; no password is written.
TEST_F(BatchRun, ListOutputRunAgainMakesItsUsersAgain) {
  Script("A.BA",
         "ADD network carl \"C\\\"arl\" \"\" \"Back\\\\slash\" \"\" \"pw-S3cret\" "
         "\"1 Road\\rTown\" \"second \\\"x\\\"\" \"third\\\\\"\r");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const std::string body = office_.File("script.txt");
  const auto run = [&](const std::string& subject, const std::string& script) {
    std::ofstream(body) << "REPLY\r" << script;
    const ClientRun sent = As(kAdmin, kAdminPassword,
                              "send --to \"Batch Admin\" --subject " + subject + " --body " + body);
    EXPECT_EQ(sent.status, 0) << sent.output;
    EXPECT_TRUE(server.WaitFor("Batch Admin Start : " + subject)) << server.text();
    EXPECT_TRUE(server.WaitFor("Batch Admin Done.")) << server.text();
    return Reply(kAdmin, kAdminPassword, subject);
  };
  const auto carlsLine = [](const std::string& listed) {
    const size_t at = listed.find("ADD network \"carl\"");
    if (at == std::string::npos) return std::string("(none)");
    return listed.substr(at, listed.find('\n', at) - at);
  };
  const std::string listed = run("Listing", "LIST * +U+X\r");
  const std::string line = carlsLine(listed);
  EXPECT_EQ(line,
            "ADD network \"carl\" \"C\\\"arl\" \"\" \"Back\\\\slash\" \"\" \"\" "
            "\"1 Road\\rTown\" \"second \\\"x\\\"\" \"third\\\\\"")
      << listed;
  EXPECT_EQ(listed.find("pw-S3cret"), std::string::npos) << listed;
  const std::string gone = run("Gone", "DEL carl\rLIST * +U+X\r");
  EXPECT_NE(gone.find("Del: Deleted 'carl'"), std::string::npos) << gone;
  EXPECT_EQ(carlsLine(gone), "(none)") << gone;
  const std::string again = run("Again", line + "\rLIST * +U+X\r");
  EXPECT_NE(again.find("Add: Added 'carl'"), std::string::npos) << again;
  EXPECT_EQ(carlsLine(again), line) << again;
}

TEST_F(BatchRun, AnotherSendersScriptIsIgnoredWhileRemoteAdministrationIsOff) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const std::string body = office_.File("script.txt");
  std::ofstream(body) << "REPLY\rWRITE should not run\r";
  const ClientRun sent = As(kDemoUserDefault, kDemoPasswordDefault,
                            "send --to \"Batch Admin\" --subject Sneaky --body " + body);
  ASSERT_EQ(sent.status, 0) << sent.output;
  // The sender's copy arrives; a reply would come right after the run.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string listing = As(kDemoUserDefault, kDemoPasswordDefault, "list MailBox").output;
  EXPECT_EQ(listing.find("Re: Sneaky"), std::string::npos) << listing;
  EXPECT_EQ(server.text().find("Batch Admin Start"), std::string::npos) << server.text();
}

// Remote administration on with its password: another sender's script runs when it starts with
// the password, which opens the administrator's commands (level 2) and none above them; a
// script without it, or with the password in another letter case, runs nothing.
class RemoteAdminRun : public BatchRun {
 protected:
  void SetUp() override {
    gatewayfixture::gRemoteAdminPassword = "R3mote-Pw";
    office_.desktopStep = gatewayfixture::AddSyncConferences;
    BatchRun::SetUp();
    gatewayfixture::gRemoteAdminPassword.clear();
  }
};

TEST_F(RemoteAdminRun, PWWithThePasswordReachesTheAdministratorsLevelAndNoMore) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const std::string body = office_.File("script.txt");
  const auto send = [&](const std::string& subject, const std::string& script) {
    std::ofstream(body) << script;
    const ClientRun sent = As(kDemoUserDefault, kDemoPasswordDefault,
                              "send --to \"Batch Admin\" --subject " + subject + " --body " + body);
    ASSERT_EQ(sent.status, 0) << sent.output;
    ASSERT_TRUE(server.WaitFor("Batch Admin Start : " + subject)) << server.text();
    ASSERT_TRUE(server.WaitFor("Batch Admin Done.")) << server.text();
  };
  // The password opens GETADMIN (level 2); level 3 and 4 commands stay closed.
  send("Remote", "PW R3mote-Pw\rREPLY\rGETADMIN\rSETEXPORTOPTIONS Att\rAUDIT\rWRITE the end\r");
  const std::string reply = Reply(kDemoUserDefault, kDemoPasswordDefault, "Remote");
  EXPECT_NE(reply.find(std::string("\n") + kAdmin + "\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find(">>SETEXPORTOPTIONS Att<<"), std::string::npos) << reply;
  EXPECT_NE(reply.find(">>AUDIT<<"), std::string::npos) << reply;
  EXPECT_NE(reply.find("the end"), std::string::npos) << reply;
  EXPECT_EQ(server.text().find("R3mote-Pw"), std::string::npos) << server.text();
  // Without the password nothing runs; the password in another letter case is refused.
  send("Bare", "REPLY\rGETADMIN\r");
  EXPECT_NE(server.text().find("Batch processing stopped (No password)."), std::string::npos)
      << server.text();
  send("Cased", "PW r3mote-pw\rREPLY\rGETADMIN\r");
  EXPECT_NE(server.text().find("Batch Admin - bad password"), std::string::npos) << server.text();
  EXPECT_EQ(server.text().find(kAdmin), std::string::npos) << server.text();
  EXPECT_EQ(As(kDemoUserDefault, kDemoPasswordDefault, "list MailBox").output.find("Re: Cased"),
            std::string::npos);
}

// HOLD from a mailed script parks every other task: a client that comes meanwhile gets no answer
// until the hold is released; a second HOLD is refused with 1084 and RELEASE says how long was
// left.
TEST_F(BatchRun, AHoldKeepsAnotherClientWaitingUntilItIsReleased) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const std::string body = office_.File("hold.txt");
  std::ofstream(body) << "REPLY\rHOLD 30\rHOLD 30\rWRITE held\r";
  ASSERT_EQ(As(kAdmin, kAdminPassword, "send --to \"Batch Admin\" --subject Hold --body " + body)
                .status,
            0);
  ASSERT_TRUE(server.WaitFor("Snapshot Hold Succeeded")) << server.text();
  auto waiting = std::async(std::launch::async, [&] {
    return clientrun::Client(office_, port_, kDemoUserDefault, kDemoPasswordDefault, "list MailBox");
  });
  // The client is not served while the hold lasts.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  const ClientRun released = clientrun::Run("env QVSZEL_HOME=" + office_.home + " " +
                                            QVCOMMAND_BINARY + " release-hold");
  EXPECT_EQ(released.status, 0) << released.output;
  const ClientRun served = waiting.get();
  EXPECT_NE(served.output.find("Logged in"), std::string::npos) << served.output;
  EXPECT_EQ(served.status, 0) << served.output;
  // The script's reply: the hold's limit, the second HOLD refused, the run went on meanwhile.
  ASSERT_NE(WaitInMailbox(kAdmin, kAdminPassword, "Hold").find("Re: Hold"), std::string::npos);
  ClientRun shown = As(kAdmin, kAdminPassword, "show MailBox:1");
  for (char& c : shown.output) c = c == '\r' ? '\n' : c;
  EXPECT_NE(shown.output.find("seconds to auto-release\nHold previously intiated.\n"),
            std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("held"), std::string::npos) << shown.output;
  // RELEASE from a script ends a hold that a script started.
  std::ofstream(body) << "REPLY\rHOLD 30\rRELEASE\rRELEASE\r";
  ASSERT_EQ(As(kAdmin, kAdminPassword, "send --to \"Batch Admin\" --subject Again --body " + body)
                .status,
            0);
  ASSERT_TRUE(server.WaitFor("Snapshot Hold Terminated")) << server.text();
  ASSERT_NE(WaitInMailbox(kAdmin, kAdminPassword, "Again").find("Re: Again"), std::string::npos);
  const std::string listing = WaitInMailbox(kAdmin, kAdminPassword, "Re: Again");
  shown = As(kAdmin, kAdminPassword, "show MailBox:3");
  for (char& c : shown.output) c = c == '\r' ? '\n' : c;
  EXPECT_NE(shown.output.find("seconds remained.\nServer was not being held."), std::string::npos)
      << shown.output << listing;
}

// Routes and sites: the post office's second user is the account (and mailbox) of the gateway
// "gwpeer" and the administrator. A batch-folder script adds a route to site 30 through that
// gateway and a remote name of the site; mail to the remote name is queued in the mailbox of the
// gateway that carries the site's mail. The same script adds a user who then logs in.
class SiteRun : public BatchRun {
 protected:
  void SetUp() override {
    gatewayfixture::gAdmin = "gwpeer";
    gatewayfixture::gName = "gwpeer";
    gatewayfixture::gAccount = "gwpeer";
    office_.secondUser = "gwpeer";
    office_.secondPassword = "gw-pass";
    office_.secondKind = 4;
    office_.desktopStep = gatewayfixture::AddGateway;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
};

TEST_F(SiteRun, MailToARemoteNameGoesToTheGatewayCarryingItsSite) {
  Script("Z.BA", "ADD Route FarSite 30 2 gwpeer\r"
                 "ADD Remote Ann \"\" Faraway \"\" FarSite 77 gwpeer\r"
                 "ADD Remote Bea \"\" Lost \"\" NoSuchSite 78 gwpeer\r"
                 "ADD Network newbie Nel \"\" Newman \"\" nb-pass \"one\\ntwo\" six seven\r"
                 "WRITE +C +T Sites added\r");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("Sites added")) << server.text();
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  // The person ADD made has the password the line gave: with it the login gets as far as the
  // privileges (no group gives this user the desktop login), with another it is refused.
  const auto login = [&](const char* password) {
    ClientRun run;
    for (int tries = 0; tries < 20; ++tries) {
      run = clientrun::Client(office_, port_, "newbie", password, "list MailBox");
      if (run.output.find("error 10") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return run.output;
  };
  EXPECT_NE(login("nb-pass").find("not logged in (error 1030)"), std::string::npos);
  const std::string refused = login("nb-wrong");
  EXPECT_NE(refused.find("not logged in"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("error 1030"), std::string::npos) << refused;
  const std::string body = office_.File("away.txt");
  std::ofstream(body) << "See you there.\r";
  const ClientRun sent = As(kDemoUserDefault, kDemoPasswordDefault,
                            "send --to Faraway --subject Away --body " + body);
  ASSERT_EQ(sent.status, 0) << sent.output << server.text();
  const std::string listing = WaitInMailbox("gwpeer", "gw-pass", "Away");
  EXPECT_NE(listing.find("Away"), std::string::npos) << listing << server.text();
  // The name of an unknown site was never added: mail to it is refused at once.
  const ClientRun lost = As(kDemoUserDefault, kDemoPasswordDefault,
                            "send --to Lost --subject Nowhere --body " + body);
  EXPECT_NE(lost.status, 0) << lost.output;
}

}  // namespace
