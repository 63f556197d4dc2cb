// The real program with a UDP port in NetInfo, over loopback: the command-line client connects
// over UDP (the connect reply from the new session's socket), exchanges keys, logs in, lists and
// shows; a datagram from another port during a session is dropped and noted once; a new-mail
// notifier (tests/server/system/notifier.py) registers with the proof of its challenge and hears
// of a delivery and of the read that leaves nothing unread, and one with a wrong password is
// refused; entries age out once the program's clocks are moved on (a table of one entry: a
// second listener is challenged once the first has aged out); a post office without its owner
// refuses a connect request from another address than the loopback one.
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
#include "clockshift.h"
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
  // A notifier that registers and prints up to count notices within 90 s.
  Notifier(const std::string& out, uint16_t port, const std::string& user,
           const std::string& password, int count)
      : Notifier(out, {std::to_string(port), user, password, "90", std::to_string(count)}) {}
  // The script with these arguments.
  Notifier(const std::string& out, const std::vector<std::string>& arguments) : out_(out) {
    const std::string script = SourceDirOf(__FILE__) + "/notifier.py";
    std::vector<const char*> argv = {"python3", script.c_str()};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execvp("python3", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
  }
  // A notifier from a port of its own that only asks for the challenge, once a second, until it
  // comes (the table may be full) within 90 s, then prints "challenged".
  static std::vector<std::string> Probe(uint16_t port, const std::string& user) {
    return {"--probe", std::to_string(port), user, "90"};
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
    return WaitForCount(text, 1, seconds);
  }
  // Until the text has been printed count times.
  bool WaitForCount(const std::string& text, size_t count, int seconds = 30) const {
    for (int i = 0; i < seconds * 10; ++i) {
      const std::string out = Text();
      size_t found = 0;
      for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        ++found;
      if (found >= count) return true;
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

// A message for demo from boss, sent once a session is free.
clientrun::ClientRun SendToDemo(const pofixture::PostOffice& office, uint16_t port,
                                const std::string& subject) {
  return clientrun::Retried(office, port, "boss", "boss-pass",
                            "send --to demo --subject " + subject, 100);
}

TEST_F(UdpNotify, ANotifierHearsOfADeliveryAndOfTheReadThatLeavesNothingUnread) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  // Mail waiting: the registration, once the server has taken the proof, is told of it.
  const clientrun::ClientRun first = SendToDemo(office_, tcpPort_, "First");
  ASSERT_EQ(first.status, 0) << first.output << server.text();
  const Notifier notifier(office_.File("notifier.out"), udpPort_, kDemoUserDefault,
                          kDemoPasswordDefault, 8);
  ASSERT_TRUE(notifier.WaitFor("54 -1")) << notifier.Text() << server.text();
  const clientrun::ClientRun sent = SendToDemo(office_, tcpPort_, "Hello");
  ASSERT_EQ(sent.status, 0) << sent.output << server.text();
  ASSERT_TRUE(notifier.WaitFor("54 -2 ")) << notifier.Text() << server.text();
  // The user reads both: nothing unread is left after the second.
  for (const char* command : {"show 0", "show 1"}) {
    const clientrun::ClientRun read = clientrun::Retried(office_, tcpPort_, kDemoUserDefault,
                                                         kDemoPasswordDefault, command, 100);
    EXPECT_EQ(read.status, 0) << read.output << server.text();
  }
  EXPECT_TRUE(notifier.WaitFor("67 -3")) << notifier.Text() << server.text();
  // The user's logouts counted his sessions off again: the next delivery is told.
  const clientrun::ClientRun third = SendToDemo(office_, tcpPort_, "Third");
  ASSERT_EQ(third.status, 0) << third.output << server.text();
  EXPECT_TRUE(notifier.WaitForCount("54 -2 ", 2)) << notifier.Text() << server.text();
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

// A notify table of one entry: a second listener finds it full ("Notify table is full", no
// answer) until the first entry has aged out.
int32_t OneNotifyEntry(tOCB*, int16_t) {
  SysProfile.notifyTableSize = 1;
  return 0;
}

class UdpNotifyAgeing : public UdpRun {
 protected:
  void SetUp() override {
    messages_ = 0;
    secondUser_ = "boss";
    office_.desktopStep = OneNotifyEntry;
    UdpRun::SetUp();
  }
};

// The program's clocks are moved on (the preloaded clock shift): the once-a-minute pass clears a
// registered entry not refreshed for 30 minutes and a pending one whose challenge is older than a
// minute. Each time, a listener that found the table full is then challenged.
TEST_F(UdpNotifyAgeing, EntriesAgeOutAndFreeTheirPlace) {
  const std::string shift = office_.File("clockshift");
  ASSERT_TRUE(clockshift::Shift(shift, 0, 0));
  Server server(office_.home, clockshift::Environment(shift));
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const clientrun::ClientRun first = SendToDemo(office_, tcpPort_, "First");
  ASSERT_EQ(first.status, 0) << first.output << server.text();
  const Notifier registered(office_.File("registered.out"), udpPort_, kDemoUserDefault,
                            kDemoPasswordDefault, 3);
  ASSERT_TRUE(registered.WaitFor("54 -1")) << registered.Text() << server.text();
  struct Step {
    int64_t monotonic, wall;  // the clocks' shift from then on
    const char* what;
  };
  // 25 minutes leave the registered entry in place (the table is still full when the next
  // listener asks after the pass); 31 clear it; the listener that took its place is left pending
  // and is cleared after 2 minutes more.
  const Step steps[] = {{120, 25 * 60, "a registered entry refreshed 25 minutes ago"},
                        {240, 31 * 60, "a registered entry refreshed 31 minutes ago"},
                        {360, 33 * 60, "a pending entry challenged 2 minutes ago"}};
  size_t full = 0;
  int probes = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // A listener asks: the table is full.
    const Notifier probe(office_.File("probe" + std::to_string(++probes) + ".out"),
                         Notifier::Probe(udpPort_, kDemoUserDefault));
    ASSERT_TRUE(server.WaitForCount("Notify table is full", ++full, 30)) << server.text();
    ASSERT_TRUE(clockshift::Shift(shift, step.monotonic, step.wall));
    if (&step == &steps[0]) {
      // The pass runs (the program's minute is over): the next requests still find it full.
      ASSERT_TRUE(server.WaitForCount("Notify table is full", full + 3, 30)) << server.text();
      full = server.Count("Notify table is full");
      EXPECT_EQ(probe.Text().find("challenged"), std::string::npos) << probe.Text();
      continue;
    }
    EXPECT_TRUE(probe.WaitFor("challenged", 60)) << probe.Text() << server.text();
    full = server.Count("Notify table is full");
  }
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
