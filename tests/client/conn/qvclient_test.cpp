// The command-line client against the real program: an unknown key refused without
// --accept-new-key, trusted and stored with it, then the stored key accepted; a login and a clean
// disconnect; "list" prints the mailbox's messages and "show" one message's subject and text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "server/engine/pofixture.h"
#include "server/engine/serverprocess.h"

namespace {

struct ClientRun {
  int status = -1;
  std::string output;
};

// Runs the client with the arguments (a shell word list of safe characters), its standard
// output and error together.
ClientRun Client(const std::string& arguments) {
  ClientRun run;
  const std::string command = std::string(QVCLIENT_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 512> buffer;
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(QVClient, KeyTrustLoginAndCleanDisconnect) {
  pofixture::PostOffice office;
  office.messages = 3;
  const uint16_t port = pofixture::FreePort();
  ASSERT_NE(port, 0);
  ASSERT_EQ(office.Make(), 0);
  office.NetInfo("TCPGUIPORT " + std::to_string(port) + "\n");
  const std::string settings = office.File("client.qvs");
  std::ofstream(settings) << "CONNVIA tcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                          << kDemoPasswordDefault << "\n";
  ASSERT_EQ(0, chmod(settings.c_str(), 0600));
  Server server(office.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const std::string base = "--settings " + settings + " --port " + std::to_string(port);

  ClientRun refused;
  for (int tries = 0; tries < 40; ++tries) {
    refused = Client(base);
    if (refused.output.find("not known yet") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(2, refused.status) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("refused")) << refused.output;

  const ClientRun trusted = Client(base + " --accept-new-key");
  EXPECT_EQ(0, trusted.status) << trusted.output << server.text();
  EXPECT_NE(std::string::npos, trusted.output.find("Logged in as demo")) << trusted.output;
  EXPECT_NE(std::string::npos, trusted.output.find("CAST link")) << trusted.output;
  EXPECT_NE(std::string::npos, trusted.output.find("Disconnected")) << trusted.output;
  struct stat st {};
  ASSERT_EQ(0, stat(settings.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  const ClientRun known = Client(base + " list");
  EXPECT_EQ(0, known.status) << known.output;
  EXPECT_EQ(std::string::npos, known.output.find("not known yet")) << known.output;
  EXPECT_NE(std::string::npos, known.output.find("Logged in as demo")) << known.output;
  EXPECT_NE(std::string::npos, known.output.find("3 message(s)")) << known.output;
  EXPECT_NE(std::string::npos, known.output.find("Message 2")) << known.output;

  const ClientRun shown = Client(base + " show 1");
  EXPECT_EQ(0, shown.status) << shown.output;
  EXPECT_NE(std::string::npos, shown.output.find("Subject: Message 2")) << shown.output;
  std::string body = DemoMessageBody(2);
  for (char& c : body) c = c == '\r' ? '\n' : c;
  EXPECT_NE(std::string::npos, shown.output.find(body)) << shown.output;

  const ClientRun missing = Client(base + " show 7");
  EXPECT_EQ(2, missing.status) << missing.output;

  const ClientRun usage = Client("--bogus");
  EXPECT_EQ(1, usage.status);
}

}  // namespace
