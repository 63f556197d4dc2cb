// The directory service's login over loopback TCP with the real program and tools/qvclient: the
// service account (a gateway's account) holds the directory service's configuration document in
// its "DS Services" folder (typed folder 30) with the authentication mode Remote, so the server
// takes the sealed-password login (method 7, the command-line client's --sealed-password). With no
// directory service logged in, the user's stored password decides: the right one logs in, a
// wrong one does not. A directory service's own session (client kind 24, on an enciphered link)
// decides such logins: it is asked with the user's ID and password and its answer is taken; when
// it does not answer within 15 seconds (the program's clock moved on by the test) the stored
// password decides, which is the last one the service accepted. A directory service on a link
// without the cipher is never asked (the password would cross it in clear).
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <future>
#include <thread>
#include <string>

#include "clientrun.h"
#include "clockshift.h"
#include "gatewayfixture.h"
#include "pofixture.h"
#include "serverprocess.h"
#include "serviceaccount.h"
#include "servicesession.h"
#include "transport/port/portapi.h"

namespace {

constexpr char kAccount[] = "dsacct";

// The directory service's configuration document names its account and the mode Remote (2).
constexpr serviceaccount::tServiceSetup kDSSetup = {"DS Services", 30, 7905, kAccount, 2};

class DSLoginRun : public ::testing::Test {
 protected:
  void SetUp() override {
    gatewayfixture::gAdmin = kAccount;
    gatewayfixture::gName = kAccount;
    gatewayfixture::gAccount = kAccount;
    office_.secondUser = kAccount;
    office_.secondPassword = "ds-pass";
    office_.secondKind = 4;
    office_.desktopStep = serviceaccount::AddService<kDSSetup>;
    ASSERT_EQ(office_.Make(), 0);
    port_ = office_.Listen();
    ASSERT_NE(port_, 0);
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(DSLoginRun, TheSealedPasswordLoginFallsBackToTheStoredPassword) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_NE(server.text().find("QVS-DS: Server configured for Remote authentication."),
            std::string::npos)
      << server.text();
  const clientrun::ClientRun in =
      clientrun::Client(office_, port_, kDemoUserDefault, kDemoPasswordDefault,
                        "--sealed-password login");
  EXPECT_EQ(in.status, 0) << in.output << server.text();
  EXPECT_NE(in.output.find("Logged in as demo"), std::string::npos) << in.output;
  ASSERT_TRUE(server.WaitFor("QVS-DS: No Directory Services to authenticate logins.", 10))
      << server.text();
  EXPECT_TRUE(server.WaitFor("QVS-DS: Using cached authentication.", 10)) << server.text();
  const clientrun::ClientRun wrong =
      clientrun::Client(office_, port_, kDemoUserDefault, "not-the-one",
                        "--sealed-password login");
  EXPECT_NE(wrong.status, 0) << wrong.output;
  EXPECT_EQ(wrong.output.find("Logged in"), std::string::npos) << wrong.output;
  ASSERT_TRUE(server.WaitFor("Login by user demo (1035)", 10)) << server.text();
  EXPECT_EQ(server.Count("QVS-DS: No Directory Services to authenticate logins."), 2u)
      << server.text();
}

}  // namespace

namespace {

// Fields of the directory service's request and answer.
constexpr uint16_t kFieldKind = 1016;
constexpr uint16_t kFieldToken = 1014;
constexpr uint16_t kFieldSession = 1015;
constexpr uint16_t kFieldOne = 1013;
constexpr uint16_t kFieldUser = 1011;
constexpr uint16_t kFieldPassword = 1012;
constexpr int16_t kDirectoryService = 24;

TEST_F(DSLoginRun, TheDirectoryServiceDecidesAndItsSilenceLeavesItToTheStoredPassword) {
  const std::string shift = office_.File("clockshift");
  ASSERT_TRUE(clockshift::Shift(shift, 0, 0));
  Server server(office_.home, clockshift::Environment(shift));
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  ASSERT_EQ(QVPBegin(nullptr), 0);
  const auto login = [&](const std::string& password) {
    return std::async(std::launch::async, [this, password] {
      // The second of the two network sessions may still be resetting from its last client.
      clientrun::ClientRun run;
      for (int tries = 0; tries < 40; ++tries) {
        run = clientrun::Client(office_, port_, kDemoUserDefault, password,
                                "--sealed-password login");
        if (run.output.find("(error 1027)") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      return run;
    });
  };
  // A directory service without the cipher on its link is not asked.
  {
    servicesession::Session plain;
    ASSERT_TRUE(plain.LogIn(port_, kAccount, "ds-pass", kDirectoryService, false))
        << server.text();
    ASSERT_NE(plain.OpenServiceSide(), 0) << server.text();
    const clientrun::ClientRun in = login(kDemoPasswordDefault).get();
    EXPECT_NE(in.output.find("Logged in as demo"), std::string::npos) << in.output;
    EXPECT_TRUE(server.WaitFor("QVS-DS: No Directory Services to authenticate logins.", 10))
        << server.text();
  }
  servicesession::Session service;
  ASSERT_TRUE(service.LogIn(port_, kAccount, "ds-pass", kDirectoryService)) << server.text();
  ASSERT_NE(service.OpenServiceSide(), 0) << server.text();
  struct Case {
    const char* password;
    int answer;  // what the service answers; -1 none (the clock moves on 20 s)
    bool in;
  };
  // A password the service accepts becomes the stored one: the service's silence then lets it in
  // and no longer the one stored before.
  const Case cases[] = {{"fresh-pass", 0, true},
                        {kDemoPasswordDefault, 1035, false},
                        {"fresh-pass", -1, true},
                        {kDemoPasswordDefault, -1, false}};
  int64_t moved = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " " + std::to_string(c.answer));
    auto run = login(c.password);
    servicesession::tServiceData asked;
    ASSERT_TRUE(service.Next(&asked)) << server.text();
    EXPECT_EQ(asked.part, 20);
    std::map<uint16_t, std::string> fields = servicesession::Fields(asked.data);
    EXPECT_EQ(servicesession::Number(fields[kFieldKind]), 0);
    EXPECT_EQ(servicesession::Number(fields[kFieldOne]), 1);
    EXPECT_EQ(servicesession::Text(fields[kFieldUser]), kDemoUserDefault);
    EXPECT_EQ(servicesession::Text(fields[kFieldPassword]), c.password);
    ASSERT_EQ(fields.count(kFieldToken), 1u);
    ASSERT_EQ(fields.count(kFieldSession), 1u);
    if (c.answer >= 0) {
      const std::string answer =
          servicesession::Long(kFieldToken, servicesession::Number(fields[kFieldToken])) +
          servicesession::Long(kFieldSession, servicesession::Number(fields[kFieldSession])) +
          servicesession::Short(kFieldKind, int16_t(c.answer));
      EXPECT_EQ(service.Answer(20, answer), 0) << server.text();
    } else {
      moved += 20;
      ASSERT_TRUE(clockshift::Shift(shift, moved, 0));
    }
    const clientrun::ClientRun in = run.get();
    EXPECT_EQ(in.output.find("Logged in as demo") != std::string::npos, c.in) << in.output;
  }
  EXPECT_TRUE(server.WaitFor("QVS-DS: Timeout waiting for login authentication result.", 10))
      << server.text();
  EXPECT_EQ(server.Count("QVS-DS: Timeout waiting for login authentication result."), 2u)
      << server.text();
  EXPECT_EQ(server.Count("QVS-DS: No Directory Services to authenticate logins."), 1u)
      << server.text();
}

}  // namespace
