// Registration and password changes on the real program, driven by the command-line client:
// "register" (request 50 before any login, over the loopback) registers the user ID wished for,
// or that ID followed by 2, 3 and 4 while it is taken, or without one the first letter of the
// first name and the last name, a long ID cut to 14 characters, with a password the server
// makes, with which the new user logs in; "passwd" (request 33) changes the login password, after which only the new one logs
// in; "users" (request 41) lists the directory to the administrator alone, "lookup" (request 30)
// finds a name for anyone; server control 2 shuts the server down politely.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/conn/regform.h"
#include "tests/client/conn/runfixture.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;
constexpr auto RunLine = clientrun::Run;

// The text after "label" up to the end of its line; "" when absent.
std::string After(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return "";
  const size_t start = at + label.size();
  return text.substr(start, text.find('\n', start) - start);
}

constexpr const char* kAdmin = "postmaster";
constexpr const char* kAdminPassword = "post-pass";

class RegisterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    ASSERT_EQ(office_.Make(), 0);
    ASSERT_TRUE(runfixture::Serve(office_, &port_, &server_));
  }

  ClientRun Client(const std::string& environment, const std::string& command) {
    const std::string line = "env " + environment + " XDG_CONFIG_HOME=" +
                             office_.File("config") + " " + QVCLIENT_BINARY + " --port " +
                             std::to_string(port_) + " --accept-new-key " + command;
    ClientRun run = RunLine(line);
    server_->Pump(50);
    return run;
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

TEST_F(RegisterRun, UserIDsTakenLongAndMissing) {
  struct Case {
    const char* userID;  // --user, "" for none
    const char* names;   // last [first]
    const char* registered;
  };
  // The demo user's ID is taken: the next two get it followed by 2 and 3.
  const Case cases[] = {
      {kDemoUserDefault, "Other", "demo2"},
      {kDemoUserDefault, "Other", "demo3"},
      {"", "Newman Nora", "NNewman"},       // the first name's letter, its case kept
      {"", "Solo", "Solo"},                 // no first name
      {"ABCDEFGHIJKLMNOP", "Long", "ABCDEFGHIJKLMN"},  // 16 characters cut to 14
  };
  std::string firstPassword;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const std::string user =
        cases[i].userID[0] != 0 ? std::string("--user ") + cases[i].userID + " " : "";
    const ClientRun run = Client("", user + "register " + cases[i].names);
    ASSERT_EQ(0, run.status) << run.output << server_->text();
    EXPECT_EQ(cases[i].registered, After(run.output, "Registered ")) << run.output;
    // The password the server made: twelve letters and digits.
    const std::string password = After(run.output, "Password: ");
    EXPECT_EQ(12u, password.size()) << run.output;
    EXPECT_EQ(std::string::npos, server_->text().find(password)) << "password in the log";
    if (i == 0) firstPassword = password;
  }
  // The person registered logs in with the password given back (the post office has no group
  // "Autoregistered Users": the account's own privileges give the desktop login), and with no
  // other.
  const ClientRun login =
      Client("QVCLIENT_PASSWORD=" + firstPassword, std::string("--user demo2 login"));
  EXPECT_EQ(0, login.status) << login.output << server_->text();
  const ClientRun wrong = Client("QVCLIENT_PASSWORD=not-it", std::string("--user demo2 login"));
  EXPECT_EQ(2, wrong.status) << wrong.output;
  // Two entries of the last name "Other": a lookup of its start lists both from the directory
  // list the validation leaves.
  const ClientRun several = Client(std::string("QVCLIENT_PASSWORD=") + kDemoPasswordDefault,
                                  std::string("--user ") + kDemoUserDefault + " lookup Oth");
  EXPECT_EQ(0, several.status) << several.output << server_->text();
  EXPECT_NE(std::string::npos, several.output.find("Oth: several\n  Other\n  Other\n"))
      << several.output;
  // Without a last name nothing is registered (1028).
  const ClientRun nameless = Client("", "--user nameless register ''");
  EXPECT_EQ(2, nameless.status) << nameless.output;
  EXPECT_NE(std::string::npos, nameless.output.find("error 1028")) << nameless.output;
}

// The administration's mail address "Remote Admin" is a name nobody may register, in any case
// (1080); a name beside it is free.
TEST_F(RegisterRun, TheAdministrationsSpecialNameIsNotRegistered) {
  for (const char* name : {"'Remote Admin'", "'remote ADMIN'"}) {
    const ClientRun refused = Client("", std::string("--user remote register ") + name);
    EXPECT_EQ(2, refused.status) << refused.output << server_->text();
    EXPECT_NE(std::string::npos, refused.output.find("error 1080")) << refused.output;
  }
  const ClientRun free = Client("", "--user remote register 'Remote Admins'");
  EXPECT_EQ(0, free.status) << free.output << server_->text();
  EXPECT_EQ("remote", After(free.output, "Registered ")) << free.output;
}

TEST_F(RegisterRun, PasswdChangesTheLoginPassword) {
  const std::string demo = std::string("--user ") + kDemoUserDefault + " ";
  const std::string old = std::string("QVCLIENT_PASSWORD=") + kDemoPasswordDefault;
  const ClientRun changed = Client(old + " QVCLIENT_NEW_PASSWORD=next-pass9", demo + "passwd");
  ASSERT_EQ(0, changed.status) << changed.output << server_->text();
  EXPECT_NE(std::string::npos, changed.output.find("Password changed")) << changed.output;
  EXPECT_EQ(std::string::npos, server_->text().find("next-pass9")) << "password in the log";
  // The change outlives the changing session's own save of the profile at its logout.
  const ClientRun refused = Client(old, demo + "login");
  EXPECT_EQ(2, refused.status) << refused.output;
  const ClientRun taken = Client("QVCLIENT_PASSWORD=next-pass9", demo + "list");
  EXPECT_EQ(0, taken.status) << taken.output << server_->text();
}

TEST_F(RegisterRun, UsersListsTheDirectoryToTheAdministrator) {
  const std::string admin =
      std::string("QVCLIENT_PASSWORD=") + kAdminPassword + " ";
  const std::string asAdmin = std::string("--user ") + kAdmin + " ";
  const ClientRun everyone = Client(admin, asAdmin + "users");
  ASSERT_EQ(0, everyone.status) << everyone.output << server_->text();
  EXPECT_NE(std::string::npos, everyone.output.find(std::string("  ") + kDemoUserDefault))
      << everyone.output;
  EXPECT_NE(std::string::npos, everyone.output.find(std::string("  ") + kAdmin))
      << everyone.output;
  // By name: the one user.
  const ClientRun named = Client(admin, asAdmin + "users 1 " + kAdmin);
  EXPECT_EQ(0, named.status) << named.output;
  EXPECT_NE(std::string::npos, named.output.find("1 entry")) << named.output;
  // Directory ID 1 finds nothing: only the end mark comes.
  const ClientRun first = Client(admin, asAdmin + "users 5 1");
  EXPECT_EQ(0, first.status) << first.output;
  EXPECT_NE(std::string::npos, first.output.find("0 entries")) << first.output;
  // A group the directory does not know.
  const ClientRun group = Client(admin, asAdmin + "users 3 zz-no-group");
  EXPECT_EQ(2, group.status) << group.output;
  EXPECT_NE(std::string::npos, group.output.find("error 1081")) << group.output;
  // Anyone else: 1029 ("User Not Administrator").
  const ClientRun user = Client(std::string("QVCLIENT_PASSWORD=") + kDemoPasswordDefault,
                                std::string("--user ") + kDemoUserDefault + " users");
  EXPECT_EQ(2, user.status) << user.output;
  EXPECT_NE(std::string::npos, user.output.find("error 1029")) << user.output;
  // A lookup is anyone's: the one entry a name finds, or none.
  const std::string demo = std::string("QVCLIENT_PASSWORD=") + kDemoPasswordDefault;
  const std::string asDemo = std::string("--user ") + kDemoUserDefault + " ";
  const ClientRun found = Client(demo, asDemo + "lookup " + kAdmin);
  EXPECT_EQ(0, found.status) << found.output;
  EXPECT_NE(std::string::npos, found.output.find(std::string(kAdmin) + ": " + kAdmin))
      << found.output;
  const ClientRun none = Client(demo, asDemo + "lookup zz-nobody");
  EXPECT_EQ(0, none.status) << none.output;
  EXPECT_NE(std::string::npos, none.output.find("zz-nobody: none")) << none.output;
}

// A login of an unknown user with --register: the server offers registration, its form is
// filled and submitted, and the client goes on logged in as the user registered, with the
// password it typed; the next login with it is an ordinary one. A wrong password of a known user
// is no unknown user (nothing is registered), and a registration the server refuses (no last
// name) fails the login with its code.
TEST_F(RegisterRun, UnknownUserRegistersAtLogin) {
  const std::string fresh = "QVCLIENT_PASSWORD=fresh-pass1";
  const ClientRun made = Client(fresh, "--user newbie --register Newman --first Nora list");
  ASSERT_EQ(0, made.status) << made.output << server_->text();
  EXPECT_NE(std::string::npos, made.output.find("Registered newbie\nLogged in as newbie"))
      << made.output;
  EXPECT_EQ(std::string::npos, server_->text().find("fresh-pass1")) << "password in the log";
  const ClientRun again = Client(fresh, "--user newbie login");
  EXPECT_EQ(0, again.status) << again.output << server_->text();
  EXPECT_EQ(std::string::npos, again.output.find("Registered")) << again.output;
  // The directory knows the new entry by its names.
  const ClientRun found = Client(std::string("QVCLIENT_PASSWORD=") + kDemoPasswordDefault,
                                 std::string("--user ") + kDemoUserDefault + " lookup Newman");
  EXPECT_NE(std::string::npos, found.output.find("Newman: ")) << found.output;
  EXPECT_EQ(std::string::npos, found.output.find("Newman: none")) << found.output;

  const ClientRun wrong = Client("QVCLIENT_PASSWORD=not-it",
                                 std::string("--user ") + kDemoUserDefault + " --register Other login");
  EXPECT_EQ(2, wrong.status) << wrong.output;
  EXPECT_EQ(std::string::npos, wrong.output.find("Registered")) << wrong.output;
  const ClientRun nameless = Client(fresh, "--user nameless --register '' login");
  EXPECT_EQ(2, nameless.status) << nameless.output << server_->text();
  EXPECT_NE(std::string::npos, nameless.output.find("error 1028")) << nameless.output;
}

// Several entries match a name: "send --to NAME#N" selects the N-th row of the directory list
// into the message's To part, and the message reaches that user alone.
TEST_F(RegisterRun, SendToTheChosenOfSeveralNames) {
  const struct {
    const char* id;
    const char* first;
    const char* password;
  } people[] = {{"otherann", "Ann", "ann-pass12"}, {"otherbob", "Bob", "bob-pass12"}};
  for (const auto& person : people) {
    const ClientRun made =
        Client(std::string("QVCLIENT_NEW_PASSWORD=") + person.password,
               std::string("--user ") + person.id + " register Other " + person.first);
    ASSERT_EQ(0, made.status) << made.output << server_->text();
  }
  const std::string demo = std::string("QVCLIENT_PASSWORD=") + kDemoPasswordDefault;
  const std::string asDemo = std::string("--user ") + kDemoUserDefault + " ";
  const ClientRun several = Client(demo, asDemo + "send --to Other --subject Nobody");
  EXPECT_EQ(2, several.status) << several.output;
  EXPECT_NE(std::string::npos, several.output.find("several names match")) << several.output;
  const ClientRun beyond = Client(demo, asDemo + "send --to Other#3 --subject Nobody");
  EXPECT_EQ(2, beyond.status) << beyond.output;
  std::vector<bool> chosenAnn;
  for (int choice = 1; choice <= 2; ++choice) {
    SCOPED_TRACE(choice);
    const std::string subject = "Chosen" + std::to_string(choice);
    const ClientRun sent = Client(
        demo, asDemo + "send --to Other#" + std::to_string(choice) + " --subject " + subject);
    ASSERT_EQ(0, sent.status) << sent.output << server_->text();
    const std::string to = After(sent.output, "To: ");
    const bool ann = to.find("Ann") != std::string::npos;
    ASSERT_NE(ann, to.find("Bob") != std::string::npos) << sent.output;
    chosenAnn.push_back(ann);
    for (const auto& person : people) {
      const bool chosen = (person.first == std::string("Ann")) == ann;
      const ClientRun list = Client(std::string("QVCLIENT_PASSWORD=") + person.password,
                                    std::string("--user ") + person.id + " list");
      EXPECT_EQ(0, list.status) << list.output;
      EXPECT_EQ(chosen, list.output.find(subject) != std::string::npos)
          << person.id << "\n" << list.output;
    }
  }
  // The two rows are the two people.
  EXPECT_NE(chosenAnn[0], chosenAnn[1]);
}

// A connection that, when the registration form opens, asks for its desktop before it submits
// the form: the answer of that open is kept.
class AskingWhileRegistering : public runfixture::TrustingConn {
 public:
  int16_t HandleReply(int16_t code, tReplyData* reply) override {
    if (code == 7) {
      opened.push_back(reply->S16(0));
      return 0;
    }
    if (code == 60 && reply->S16(10) == kRegistrationForm && !asked) {
      asked = true;
      tReqData open = {};
      open.SetS16(2, -1);
      EXPECT_EQ(0, SendQVP(7, open.bytes));
    }
    return TrustingConn::HandleReply(code, reply);
  }
  bool asked = false;
  std::vector<int16_t> opened;
};

// Until the person registering is logged in as the new user, requests other than the
// registration forms' are answered 1010 ("Not logged in"); then the login completes.
TEST_F(RegisterRun, OtherRequestsWaitForTheRegistration) {
  ASSERT_EQ(0, QVPBegin(nullptr));
  {
    AskingWhileRegistering conn;
    ASSERT_EQ(0, conn.UseTCP("127.0.0.1", port_));
    conn.SetUser("waiter", "wait-pass9");
    conn.SetRegisterIfUnknown({{kRegFieldLastName, "Waiter"}});
    conn.IQVConnObject(7500, 10000, 0x80);
    ASSERT_TRUE(runfixture::LogIn(&conn)) << conn.GetLastError() << server_->text();
    EXPECT_TRUE(conn.RegisteredAtLogin());
    EXPECT_EQ("waiter", std::string(reinterpret_cast<const char*>(conn.UserID() + 1),
                                    conn.UserID()[0]));
    CQVConnObject* asking = &conn;
    ASSERT_TRUE(runfixture::RunUntil(asking, [&] { return !conn.opened.empty(); }));
    EXPECT_EQ(1010, conn.opened[0]);
    conn.Disconnect(false);
  }
  QVPEnd();
}

// Server control 2: the administrator's polite shutdown ends the program (exit code 0) once the
// asking session has logged out.
TEST_F(RegisterRun, PoliteShutdownEndsTheServer) {
  const ClientRun polite = Client(std::string("QVCLIENT_PASSWORD=") + kAdminPassword,
                                  std::string("--user ") + kAdmin + " control 2");
  EXPECT_EQ(0, polite.status) << polite.output << server_->text();
  EXPECT_EQ(0, server_->Wait(60)) << server_->text();
  EXPECT_NE(std::string::npos, server_->text().find("Polite Shutdown Requested"))
      << server_->text();
}

}  // namespace
