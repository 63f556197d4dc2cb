// A voice service's own session over loopback TCP with the real program: the service's account (a
// gateway's account with a voice password) holds its configuration document in its "Voice
// Services" folder (typed folder 13), and the service logs in with the voice password as a
// service of client kind 11 on an enciphered link. A message delivered to a user's mailbox tells
// it that the user has unread mail (part 44 for object -4: the user's client ID, the word 0); a
// voice user's logout with mail still unread tells it the same, and the read that leaves nothing
// unread tells it so (the word -1).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "clientrun.h"
#include "gatewayfixture.h"
#include "pofixture.h"
#include "serverprocess.h"
#include "serviceaccount.h"
#include "servicesession.h"
#include "transport/port/portapi.h"

namespace {

constexpr char kVoiceAccount[] = "vsacct";
constexpr char kVoicePassword[] = "4321";
constexpr int16_t kVoiceService = 11;
constexpr int16_t kPartMailboxNotice = 44;
constexpr uint16_t kFieldUserCID = 1001;

constexpr serviceaccount::tServiceSetup kVoiceSetup = {"Voice Services", 13, 38, kVoiceAccount,
                                                       -1};

class VoiceServiceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    gatewayfixture::gAdmin = kVoiceAccount;
    gatewayfixture::gName = kVoiceAccount;
    gatewayfixture::gAccount = kVoiceAccount;
    office_.secondUser = kVoiceAccount;
    office_.secondPassword = "vs-pass";
    office_.secondVoicePassword = kVoicePassword;
    office_.secondKind = 4;
    // The first user (demo) has voice numbers; the sender has none.
    office_.firstVoiceNumbers = "555-0100";
    office_.moreUsers = {{"carol", "carol-pass"}};
    office_.desktopStep = serviceaccount::AddService<kVoiceSetup>;
    ASSERT_EQ(office_.Make(), 0);
    port_ = office_.Listen();
    ASSERT_NE(port_, 0);
  }

  // A client command, tried again while the server has no session free for it (the one a
  // client has just left may still be resetting).
  clientrun::ClientRun Client(const std::string& user, const std::string& password,
                              const std::string& command) const {
    return clientrun::Retried(office_, port_, user, password, command, 100);
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

struct tNotice {
  int16_t part = 0;
  int16_t word = 0;
  int32_t clientID = 0;
};

// The next mailbox notice the service is sent (part and word as sent; false when none came).
bool NextNotice(servicesession::Session* service, tNotice* notice) {
  servicesession::tServiceData data;
  if (!service->Next(&data)) return false;
  notice->part = data.part;
  notice->word = data.word;
  std::map<uint16_t, std::string> fields = servicesession::Fields(data.data);
  notice->clientID = fields.count(kFieldUserCID) != 0
                         ? servicesession::Number(fields[kFieldUserCID])
                         : 0;
  return true;
}

TEST_F(VoiceServiceRun, TheVoiceServiceHearsOfNewMailAndOfTheReadThatLeavesNothingUnread) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  ASSERT_EQ(QVPBegin(nullptr), 0);
  servicesession::Session voice;
  ASSERT_TRUE(voice.LogIn(port_, kVoiceAccount, kVoicePassword, kVoiceService)) << server.text();
  ASSERT_NE(voice.OpenServiceSide(), 0) << server.text();

  // Two messages for demo: each delivery tells the service of the unread mail.
  tNotice delivered;
  for (const char* subject : {"Hello", "Again"}) {
    const clientrun::ClientRun sent =
        Client("carol", "carol-pass", std::string("send --to demo --subject ") + subject);
    ASSERT_EQ(sent.status, 0) << sent.output << server.text();
    ASSERT_TRUE(NextNotice(&voice, &delivered)) << server.text();
    EXPECT_EQ(delivered.part, kPartMailboxNotice);
    EXPECT_EQ(delivered.word, 0) << "the mailbox has unread mail";
    EXPECT_NE(delivered.clientID, 0);
  }
  // The user reads one: the other is still unread, which the logout tells.
  const clientrun::ClientRun first = Client(kDemoUserDefault, kDemoPasswordDefault, "show 0");
  EXPECT_EQ(first.status, 0) << first.output << server.text();
  tNotice loggedOut;
  const bool heard = NextNotice(&voice, &loggedOut);
  server.Pump(500);
  ASSERT_TRUE(heard) << server.text();
  EXPECT_EQ(loggedOut.part, kPartMailboxNotice);
  EXPECT_EQ(loggedOut.word, 0) << "one message is still unread";
  EXPECT_EQ(loggedOut.clientID, delivered.clientID);
  // Then the other: nothing unread is left (again at the logout that follows).
  const clientrun::ClientRun second = Client(kDemoUserDefault, kDemoPasswordDefault, "show 1");
  EXPECT_EQ(second.status, 0) << second.output << server.text();
  tNotice noneLeft;
  ASSERT_TRUE(NextNotice(&voice, &noneLeft)) << server.text();
  EXPECT_EQ(noneLeft.part, kPartMailboxNotice);
  EXPECT_EQ(noneLeft.word, -1) << "nothing unread is left";
  EXPECT_EQ(noneLeft.clientID, delivered.clientID);

  // A delivery to another user names that user.
  const clientrun::ClientRun other =
      Client(kDemoUserDefault, kDemoPasswordDefault, "send --to carol --subject Back");
  ASSERT_EQ(other.status, 0) << other.output << server.text();
  tNotice next;
  do {
    ASSERT_TRUE(NextNotice(&voice, &next)) << server.text();
    EXPECT_EQ(next.part, kPartMailboxNotice);
  } while (next.clientID == delivered.clientID && next.word == -1);
  EXPECT_EQ(next.word, 0);
  EXPECT_NE(next.clientID, delivered.clientID);
  EXPECT_NE(next.clientID, 0);
}

}  // namespace
