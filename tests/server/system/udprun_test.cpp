// The real program with a UDP port in NetInfo, over loopback: the command-line client connects
// over UDP (the connect reply from the new session's socket), exchanges keys, logs in, lists and
// shows; a datagram from another port during a session is dropped and noted once; a new-mail
// notifier (tests/server/system/notifier.py) registers with the proof of its challenge and hears
// of a delivery and of the read that leaves nothing unread, and one with a wrong password is
// refused; a post office without its owner refuses a connect request from another address than
// the loopback one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clientrun.h"
#include "loginclient.h"
#include "pofixture.h"
#include "postoffice/server/sysprofile.h"
#include "serverprocess.h"
#include "tests/sourcedir.h"
#include "tests/transport/porttest.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/qvpcheck.h"
#include "transport/port/portapi.h"
#include "transport/datagram/dludp.h"

namespace {

void SendFromNewPort(uint16_t port, const uint8_t* bytes, size_t length) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(fd);
}

// Sends a connect request (code 51, an empty offer) from a socket bound to 127.0.0.2 and waits up
// to 20 s for the answer; its error word, or -1 when none came.
int ConnectFromSecondAddress(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000002);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -2;
  }
  uint8_t packet[7 + 20] = {0, 0, 0, 51, 0, 0, 20};
  const uint16_t sum = CalcCS(packet, sizeof packet);
  packet[4] = uint8_t(sum >> 8);
  packet[5] = uint8_t(sum);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  timeval wait{20, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  uint8_t reply[256];
  const ssize_t got = recv(fd, reply, sizeof reply, 0);
  close(fd);
  if (got < 9) return -1;
  return (reply[7] << 8) | reply[8];
}

// The statistics record the server saved under its home folder.
bool ReadStatistics(const std::string& home, tStatistics* stats) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    if (entry.path().filename() != "Stats") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    UnpackStatistics(bytes.data(), int32_t(bytes.size()), stats);
    return true;
  }
  return false;
}

// A fresh post office offers registration and has no owner yet.
int32_t OffersRegistration(tOCB*, int16_t) {
  SysProfile.loginFlags = uint16_t(SysProfile.loginFlags | 0x4000);
  return 0;
}

class UdpRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    if (fresh_) office_.desktopStep = OffersRegistration;
    tcpPort_ = pofixture::FreePort();
    udpPort_ = pofixture::FreePort(SOCK_DGRAM);
    ASSERT_NE(tcpPort_, 0);
    ASSERT_NE(udpPort_, 0);
    office_.messages = messages_;
    office_.secondUser = secondUser_;
    office_.secondPassword = secondUser_.empty() ? "" : "boss-pass";
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(tcpPort_) + "\nUDPPORT " +
                    std::to_string(udpPort_) + "\n");
  }
  void TearDown() override { porttest::Lines quiet; }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t tcpPort_ = 0, udpPort_ = 0;
  bool fresh_ = false;
  int32_t messages_ = 3;
  std::string secondUser_;
};

class UdpRunFresh : public UdpRun {
 protected:
  void SetUp() override {
    fresh_ = true;
    UdpRun::SetUp();
  }
};

TEST_F(UdpRun, TheClientLogsInListsAndShowsOverUdp) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_NE(server.text().find("UDP/IP Protocol Module v1.0 [Port: " + std::to_string(udpPort_)),
            std::string::npos);
  EXPECT_EQ(server.text().find("UDP not loaded"), std::string::npos);
  const clientrun::ClientRun list = clientrun::Retried(
      office_, udpPort_, kDemoUserDefault, kDemoPasswordDefault, "--udp list");
  EXPECT_EQ(list.status, 0) << list.output << server.text();
  EXPECT_NE(list.output.find("Logged in as demo"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("CAST link"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("M2 - Message 2"), std::string::npos) << list.output;
  const clientrun::ClientRun show = clientrun::Retried(
      office_, udpPort_, kDemoUserDefault, kDemoPasswordDefault, "--udp show 1");
  EXPECT_EQ(show.status, 0) << show.output << server.text();
  EXPECT_NE(show.output.find("Subject: Message 2"), std::string::npos) << show.output;
}

TEST_F(UdpRun, AStrangersDatagramIsDroppedAndTheSessionGoesOn) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  loginclient::Client client(udpPort_, true, 19);
  ASSERT_TRUE(client.Up()) << server.text();
  const auto* udp = dynamic_cast<const CDLUDP*>(QVPDataLink(client.link()));
  ASSERT_NE(udp, nullptr);
  const uint16_t sessionPort = ntohs(udp->Destination().port);
  EXPECT_NE(sessionPort, udpPort_) << "the client goes on with the session link's socket";
  const uint8_t junk[16] = {0, 0, 0, 9, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  SendFromNewPort(sessionPort, junk, sizeof junk);
  SendFromNewPort(sessionPort, junk, sizeof junk);
  std::string challenge;
  ASSERT_TRUE(client.KeyExchange(&challenge)) << server.text();
  EXPECT_FALSE(challenge.empty());
  ASSERT_TRUE(server.WaitFor("dropped: not the link's peer", 10)) << server.text();
  EXPECT_EQ(server.Count("dropped: not the link's peer"), 1u) << server.text();
}

// The notifier script in the background, its output in a file read while it runs.
class Notifier {
 public:
  Notifier(const std::string& out, uint16_t port, const std::string& user,
           const std::string& password, int count)
      : out_(out) {
    const std::string script = SourceDirOf(__FILE__) + "/notifier.py";
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execlp("python3", "python3", script.c_str(), std::to_string(port).c_str(), user.c_str(),
             password.c_str(), "60", std::to_string(count).c_str(), nullptr);
      _exit(127);
    }
  }
  ~Notifier() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Text() const {
    std::ifstream in(out_);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  bool WaitFor(const std::string& text, int seconds = 30) const {
    for (int i = 0; i < seconds * 10; ++i) {
      if (Text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

class UdpNotify : public UdpRun {
 protected:
  void SetUp() override {
    messages_ = 0;
    secondUser_ = "boss";
    UdpRun::SetUp();
  }
};

TEST_F(UdpNotify, ANotifierHearsOfADeliveryAndOfTheReadThatLeavesNothingUnread) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const Notifier notifier(office_.File("notifier.out"), udpPort_, kDemoUserDefault,
                          kDemoPasswordDefault, 2);
  ASSERT_TRUE(notifier.WaitFor("registered")) << notifier.Text() << server.text();
  // The proof datagram is on its way: the entry is registered once the server has read it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const clientrun::ClientRun sent = clientrun::Client(office_, tcpPort_, "boss", "boss-pass",
                                                      "send --to demo --subject Hello");
  ASSERT_EQ(sent.status, 0) << sent.output << server.text();
  ASSERT_TRUE(notifier.WaitFor("54 -2 ")) << notifier.Text() << server.text();
  // The user reads it: nothing unread is left.
  const clientrun::ClientRun read = clientrun::Client(office_, tcpPort_, kDemoUserDefault,
                                                      kDemoPasswordDefault, "show 0");
  EXPECT_EQ(read.status, 0) << read.output << server.text();
  EXPECT_TRUE(notifier.WaitFor("67 -3")) << notifier.Text() << server.text();
  EXPECT_EQ(server.text().find("failed - bad password"), std::string::npos) << server.text();
}

TEST_F(UdpNotify, ANotifierWithAWrongPasswordIsRefused) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const Notifier notifier(office_.File("notifier.out"), udpPort_, kDemoUserDefault, "not-it", 1);
  ASSERT_TRUE(notifier.WaitFor("registered")) << notifier.Text() << server.text();
  EXPECT_TRUE(server.WaitFor("Notify registration on demo from ", 20)) << server.text();
  EXPECT_TRUE(server.WaitFor("failed - bad password", 5)) << server.text();
  // The listener goes on answering connect requests.
  const clientrun::ClientRun login =
      clientrun::Client(office_, udpPort_, kDemoUserDefault, kDemoPasswordDefault, "--udp login");
  EXPECT_NE(login.output.find("Logged in as demo"), std::string::npos) << login.output;
}

TEST_F(UdpRunFresh, AStrangersConnectIsRefusedUntilThereIsAnOwner) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const int error = ConnectFromSecondAddress(udpPort_);
  EXPECT_GT(error, 0) << "a refusal is answered with its error";
  EXPECT_TRUE(server.WaitFor(
      "QV/UDP: Connection from 127.0.0.2 refused: the post office has no owner yet.", 10))
      << server.text();
  // A call from this machine is taken.
  const clientrun::ClientRun login = clientrun::Retried(
      office_, udpPort_, kDemoUserDefault, kDemoPasswordDefault, "--udp login");
  EXPECT_NE(login.output.find("Logged in as demo"), std::string::npos) << login.output;
  // The refusal is counted among the rejected sessions of the statistics saved at the end.
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0) << server.text();
  tStatistics stats{};
  ASSERT_TRUE(ReadStatistics(office_.home, &stats));
  EXPECT_EQ(stats.rejectedSessions, 1);
}

}  // namespace
