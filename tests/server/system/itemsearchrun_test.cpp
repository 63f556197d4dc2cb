// Rule conditions on a message's body in the real program: carol's mailbox drops deliveries
// whose body holds a word; the word lies across the body's first 5120-byte block in one mail
// and nowhere in the other.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

class ItemSearchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = "carol";
    office_.secondPassword = "carol-pass";
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  ClientRun Demo(const std::string& command) const {
    return clientrun::Retried(office_, port_, kDemoUserDefault, kDemoPasswordDefault, command);
  }
  ClientRun Carol(const std::string& command) const {
    return clientrun::Retried(office_, port_, "carol", "carol-pass", command);
  }
  // A body file of `size` dots with the text at `at`.
  std::string Body(const std::string& name, size_t size, size_t at, const std::string& text) {
    std::string body(size, '.');
    body.replace(at, text.size(), text);
    const std::string path = office_.home + "/" + name;
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }
  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(ItemSearchRun, ABodyWordAcrossTheFirstBlockDecidesTheDelivery) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  // Body contains "classified": do not deliver (21).
  const ClientRun drop = Carol("rule MailBox Secret 23 41 classified 21");
  ASSERT_EQ(drop.status, 0) << drop.output << server.text();
  const std::string secret = Body("secret.txt", 9000, 5120 - 4, "Classified");
  const std::string plain = Body("plain.txt", 9000, 5120 - 4, "Unclassed!");
  ClientRun sent = Demo("send --to carol --subject Dropped --body '" + secret + "'");
  ASSERT_EQ(sent.status, 0) << sent.output << server.text();
  sent = Demo("send --to carol --subject Kept --body '" + plain + "'");
  ASSERT_EQ(sent.status, 0) << sent.output << server.text();
  std::string inbox;
  for (int tries = 0; tries < 40 && inbox.find("Kept") == std::string::npos; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    inbox = Carol("list MailBox").output;
  }
  EXPECT_NE(inbox.find("demo - Kept"), std::string::npos) << inbox << server.text();
  EXPECT_EQ(inbox.find("Dropped"), std::string::npos) << inbox;
}

}  // namespace
