// A private chat between two users of the real program, driven by the command-line client: one
// opens a private chat and invites the other by name; the other's session gets the invitation,
// opens the chat through it and joins; each then hears the line the other says. A user whose
// privileges deny private chats cannot open one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

constexpr const char* kAdmin = "postmaster";
constexpr const char* kAdminPassword = "post-pass";
// The private-chat privilege (allow word at 4).
constexpr uint32_t kPrivPrivateChat = 0x20;

class ChatRun : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    office_.granted = kPrivPrivateChat;
    if (GetParam()) office_.firstDenied = kPrivPrivateChat;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    server_ = std::make_unique<Server>(office_.home);
    ASSERT_TRUE(server_->WaitFor("started.")) << server_->text();
  }
  ClientRun As(const std::string& user, const std::string& password,
               const std::string& command) const {
    return clientrun::Retried(office_, port_, user, password, command);
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

// The inviter repeats while the invitee is not logged in yet (1051: nobody to invite).
TEST_P(ChatRun, LinesTravelBothWaysThroughAnInvitation) {
  const bool denied = GetParam();
  if (denied) {
    const ClientRun refused = As(kDemoUserDefault, kDemoPasswordDefault,
                                 std::string("chat ") + kAdmin + " 'How are you?'");
    EXPECT_EQ(refused.status, 2) << refused.output;
    EXPECT_NE(refused.output.find("chat refused: error 1030"), std::string::npos)
        << refused.output;
    return;
  }
  std::atomic<bool> left{false};
  ClientRun invitee;
  std::thread accepting([&] {
    invitee = As(kAdmin, kAdminPassword, "chat --accept 'Fine, thanks'");
    left = true;
  });
  ClientRun inviter;
  for (int tries = 0; tries < 100 && !left; ++tries) {
    inviter = As(kDemoUserDefault, kDemoPasswordDefault,
                 std::string("chat ") + kAdmin + " 'How are you?'");
    if (inviter.status == 0) break;
    EXPECT_NE(inviter.output.find("error 1051"), std::string::npos) << inviter.output;
    server_->Pump(100);
  }
  accepting.join();
  server_->Pump(200);
  EXPECT_EQ(inviter.status, 0) << inviter.output << server_->text();
  EXPECT_EQ(invitee.status, 0) << invitee.output << server_->text();
  EXPECT_NE(inviter.output.find(std::string("Invited ") + kAdmin), std::string::npos)
      << inviter.output;
  EXPECT_NE(invitee.output.find("Joined chat"), std::string::npos) << invitee.output;
  EXPECT_NE(invitee.output.find(": How are you?\n"), std::string::npos) << invitee.output;
  EXPECT_NE(inviter.output.find(": Fine, thanks\n"), std::string::npos) << inviter.output;
  EXPECT_NE(inviter.output.find("Left chat"), std::string::npos) << inviter.output;
}

INSTANTIATE_TEST_SUITE_P(Privileges, ChatRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Denied" : "Allowed"; });

}  // namespace
