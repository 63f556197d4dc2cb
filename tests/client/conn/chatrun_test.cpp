// A private chat between two users of the real program, driven by the command-line client: one
// opens a private chat and invites the other by name; the other's session gets the invitation,
// opens the chat through it and joins; each then hears the line the other says. A user whose
// privileges deny private chats cannot open one. Stored chats: making one needs the
// chat-creation privilege, opening one the stored-chat privilege; a stored chat grown to its
// folder's item size limit is read, no longer said into.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "store/record/container.h"
#include "tests/server/clientrun.h"
#include "tests/server/gatewayfixture.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

constexpr const char* kAdmin = "postmaster";
constexpr const char* kAdminPassword = "post-pass";
// The private-chat privilege (allow word at 4).
constexpr uint32_t kPrivPrivateChat = 0x20;

// The post office (its settings made by the test's SetUp first), the server on it, and the
// client as one of its users.
template <typename Param>
class ChatOffice : public ::testing::TestWithParam<Param> {
 protected:
  void Start() {
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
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

class ChatRun : public ChatOffice<bool> {
 protected:
  void SetUp() override {
    office_.granted = kPrivPrivateChat;
    if (GetParam()) office_.firstDenied = kPrivPrivateChat;
    Start();
  }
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

// The second privilege word's chat bits, granted to every user's own profile; the parameter is
// the one the first user's profile denies.
constexpr uint32_t kPriv2StoredChat = 0x40;
constexpr uint32_t kPriv2CreateChat = 0x1000;
constexpr const char* kThird = "carol";
constexpr const char* kThirdPassword = "carol-pass";

class StoredChatRun : public ChatOffice<uint32_t> {
 protected:
  void SetUp() override {
    office_.moreUsers = {{kThird, kThirdPassword}};
    office_.granted2 = kPriv2StoredChat | kPriv2CreateChat;
    office_.firstDenied2 = GetParam();
    Start();
  }
  // Makes a stored chat in the user's mailbox: its address ("" when refused, with the run).
  std::string Make(const std::string& user, const std::string& password, ClientRun* run) const {
    *run = As(user, password, "create chat MailBox Talk");
    const size_t at = run->output.find("Created ");
    if (run->status != 0 || at == std::string::npos) return "";
    return run->output.substr(at + 8, run->output.find('\n', at) - at - 8);
  }
};

TEST_P(StoredChatRun, MakingNeedsTheCreationPrivilegeAndOpeningTheStoredChatOne) {
  // The user whose profile denies nothing makes a stored chat and opens it.
  ClientRun made;
  const std::string carols = Make(kThird, kThirdPassword, &made);
  ASSERT_NE(carols, "") << made.output << server_->text();
  const ClientRun opened = As(kThird, kThirdPassword, "show " + carols);
  EXPECT_EQ(opened.status, 0) << opened.output << server_->text();

  const std::string demos = Make(kDemoUserDefault, kDemoPasswordDefault, &made);
  if (GetParam() == kPriv2CreateChat) {
    EXPECT_EQ(demos, "") << made.output;
    EXPECT_EQ(made.status, 2) << made.output;
    EXPECT_NE(made.output.find("error 1030"), std::string::npos) << made.output;
    return;
  }
  ASSERT_NE(demos, "") << made.output << server_->text();
  const ClientRun refused = As(kDemoUserDefault, kDemoPasswordDefault, "show " + demos);
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_NE(refused.output.find("(1030)"), std::string::npos) << refused.output;
}

// On each new desktop: the folder "Talks", limiting its items to 3K, with the stored chats
// "Full" (its item record at 4K) and "Fresh" (new, under 3K).
int32_t AddTalks(tOCB* desktop, int16_t volume) {
  (void)volume;
  const gatewayfixture::AsAdministrator administrator;
  tOCB* folder = nullptr;
  int error = gatewayfixture::MakeItem(desktop, "Talks", &folder);
  if (error != 0) return error;
  folder->ofr->Dir()->SetS16(560, 3);
  folder->ofr->dirty = 1;
  for (const char* chat : {"Full", "Fresh"}) {
    tOCB* made = nullptr;
    int32_t index = -1;
    error = gatewayfixture::MakeItem(folder, chat, &made, kObjChat, &index);
    if (made != nullptr && error == 0) error = CloseObj(made, kCloseListNone);
    if (error != 0) break;
    if (std::string(chat) == "Full") {
      tItemRec item;
      error = ReadItem(*folder->ofr, uint32_t(index), &item);
      item.SetSize(4);
      if (error == 0) error = WriteItem(*folder->ofr, uint32_t(index), &item);
      if (error != 0) break;
    }
  }
  const int closed = CloseObj(folder, kCloseListNone);
  return error != 0 ? error : closed;
}

class StoredChatLimitRun : public ChatOffice<int> {
 protected:
  void SetUp() override {
    office_.granted2 = kPriv2StoredChat;
    office_.desktopStep = AddTalks;
    Start();
  }
};

TEST_P(StoredChatLimitRun, AChatAtItsFoldersSizeLimitIsNoLongerSaidInto) {
  const ClientRun fresh = As(kDemoUserDefault, kDemoPasswordDefault, "say Talks/Fresh Hello");
  EXPECT_EQ(fresh.status, 0) << fresh.output << server_->text();
  EXPECT_NE(fresh.output.find("Said in Talks/Fresh"), std::string::npos) << fresh.output;
  // Opened (read) as before, but without write access: the line is refused.
  const ClientRun full = As(kDemoUserDefault, kDemoPasswordDefault, "say Talks/Full Hello");
  EXPECT_EQ(full.status, 2) << full.output << server_->text();
  EXPECT_NE(full.output.find("chat refused: error 1008"), std::string::npos) << full.output;
}

INSTANTIATE_TEST_SUITE_P(Folder, StoredChatLimitRun, ::testing::Values(1));

INSTANTIATE_TEST_SUITE_P(Denied, StoredChatRun,
                         ::testing::Values(kPriv2CreateChat, kPriv2StoredChat),
                         [](const auto& info) {
                           return info.param == kPriv2CreateChat ? "Creation" : "StoredChats";
                         });

INSTANTIATE_TEST_SUITE_P(Privileges, ChatRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Denied" : "Allowed"; });

}  // namespace
