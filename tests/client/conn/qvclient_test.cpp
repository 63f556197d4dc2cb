// The command-line client against the real program: an unknown key refused without
// --accept-new-key, trusted and stored with it, then the stored key accepted; a login and a clean
// disconnect; "list" prints the mailbox's messages and "show" one message's subject and text; a
// password from a pipe and the known-servers file without a settings document.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

// Runs the client with the arguments (a shell word list of safe characters), its standard
// output and error together.
ClientRun Client(const std::string& arguments) {
  return clientrun::Run(std::string(QVCLIENT_BINARY) + " " + arguments);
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
  EXPECT_NE(std::string::npos, missing.output.find("there is no message 7: the mailbox holds 3"))
      << missing.output;

  const ClientRun usage = Client("--bogus");
  EXPECT_EQ(1, usage.status);
}

// Without a settings document: the password comes as a line on standard input (a pipe) and the
// server key's fingerprint is kept in the user's known-servers file, so that a second run needs
// no --accept-new-key; a different key there is refused; no password at all is said so.
TEST(QVClient, PipedPasswordAndTheKnownServersFile) {
  pofixture::PostOffice office;
  office.messages = 3;
  const uint16_t port = pofixture::FreePort();
  ASSERT_NE(port, 0);
  ASSERT_EQ(office.Make(), 0);
  office.NetInfo("TCPGUIPORT " + std::to_string(port) + "\n");
  Server server(office.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const std::string config = office.File("config");
  const std::string known = config + "/qvclient/known_servers";
  const std::string environment = "env -u QVCLIENT_PASSWORD XDG_CONFIG_HOME=" + config + " ";
  const std::string piped = "printf 'demo-pass\\n' | " + environment + QVCLIENT_BINARY;
  const std::string arguments = " --user demo --port " + std::to_string(port);
  // Client() puts the binary first: these commands carry their own.
  const auto run = [](const std::string& command) {
    ClientRun result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 512> buffer;
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
      result.output.append(buffer.data(), got);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  };

  ClientRun unknown;
  for (int tries = 0; tries < 40; ++tries) {
    unknown = run(piped + arguments + " login");
    if (unknown.output.find("not known yet") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(2, unknown.status) << unknown.output;

  const ClientRun trusted = run(piped + arguments + " --accept-new-key login");
  EXPECT_EQ(0, trusted.status) << trusted.output << server.text();
  EXPECT_NE(std::string::npos, trusted.output.find("Logged in as demo")) << trusted.output;
  struct stat st {};
  ASSERT_EQ(0, stat(known.c_str(), &st)) << trusted.output;
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((config + "/qvclient").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  std::string line;
  std::getline(std::ifstream(known), line);
  const std::string name = "127.0.0.1:" + std::to_string(port) + " ";
  ASSERT_EQ(0u, line.find(name)) << line;
  const std::string fingerprint = line.substr(name.size());
  EXPECT_EQ(32u, fingerprint.size()) << line;

  const ClientRun again = run(piped + arguments + " list");
  EXPECT_EQ(0, again.status) << again.output;
  EXPECT_EQ(std::string::npos, again.output.find("not known yet")) << again.output;
  EXPECT_NE(std::string::npos, again.output.find("3 message(s)")) << again.output;

  // Another key for this server in the file: refused as changed.
  std::ofstream(known) << name << std::string(32, '0') << "\n";
  const ClientRun changed = run(piped + arguments + " list");
  EXPECT_EQ(2, changed.status) << changed.output;
  EXPECT_NE(std::string::npos, changed.output.find("HAS CHANGED")) << changed.output;

  const ClientRun nothing = run(environment + QVCLIENT_BINARY + arguments + " login </dev/null");
  EXPECT_EQ(1, nothing.status) << nothing.output;
  EXPECT_NE(std::string::npos, nothing.output.find("no password")) << nothing.output;
}

}  // namespace
