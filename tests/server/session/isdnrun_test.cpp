// An ISDN line in the real program: "Ports/isdn1.ses" names port type 18 and its controller.
// With a controller (the preloaded capisim library, whose messages this test routes like the
// telephone network between two lines of one controller) the line listens, answers the call the
// command-line client places with --isdn, carries the login and the mailbox list in B3 data
// blocks (each split in two, so that reads span blocks), clears B3 before the call at the
// hang-up and listens again for the next call. Without a controller (this machine has none)
// the line is reported and the server goes on serving.
#include <capiutils.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/buildpaths.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

// The network side of the controller: the processes connect to its socket; the one that
// listens is called by the one that places a call.
class Network {
 public:
  explicit Network(const std::string& path) : path_(path) {
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ok = listener_ >= 0 && path.size() < sizeof address.sun_path &&
         bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         listen(listener_, 8) == 0;
    if (ok) thread_ = std::thread([this] { Run(); });
  }
  ~Network() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : peers_) close(fd);
    if (listener_ >= 0) close(listener_);
    unlink(path_.c_str());
  }
  bool ok = false;

  // What happened, one word each (LISTEN, NOLISTEN, CONNECT_REQ, CONNECT_IND, B3_ACTIVE,
  // DISCONNECT_B3_REQ, DISCONNECT_REQ, REJECTED, GONE: a process left).
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  uint16_t cipValue = 0xFFFF;
  int splitBlocks = 0;

 private:
  // Each call has addresses of its own on controller 1 (a PLCI's low byte is its controller).
  uint32_t kCaller = 0x101, kAnswerer = 0x201;
  uint32_t kCallerB3 = 0x10101, kAnswererB3 = 0x10201;
  void NewCall() {
    ++calls_;
    kCaller = uint32_t(0x101 + 0x200 * calls_);
    kAnswerer = kCaller + 0x100;
    kCallerB3 = 0x10000 | kCaller;
    kAnswererB3 = 0x10000 | kAnswerer;
  }
  int calls_ = 0;

  void Note(const std::string& word) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(word);
  }
  void Send(int fd, uint8_t command, uint8_t subcommand, uint32_t address,
            void (*fill)(_cmsg&, const void*) = nullptr, const void* context = nullptr,
            const std::string& data = "") {
    if (fd < 0) return;
    _cmsg m;
    std::memset(&m, 0, sizeof m);
    (void)capi_cmsg_header(&m, 1, command, subcommand, 0, address);
    if (fill != nullptr) fill(m, context);
    static uint8_t none = 0;
    if (command == CAPI_DATA_B3 && subcommand == CAPI_IND) {
      m.Data = &none;  // the preloaded library points it at the data behind the message
      m.DataLength = uint16_t(data.size());
    }
    uint8_t packet[4096];
    (void)capi_cmsg2message(&m, packet);
    const size_t length = CAPIMSG_LEN(packet);
    std::memcpy(packet + length, data.data(), data.size());
    (void)send(fd, packet, length + data.size(), MSG_NOSIGNAL);
  }
  void Confirm(int fd, uint8_t command, uint32_t address) { Send(fd, command, CAPI_CONF, address); }
  int Other(int fd) const { return fd == caller_ ? answerer_ : caller_; }
  uint32_t B3Of(int fd) const { return fd == caller_ ? kCallerB3 : kAnswererB3; }

  void OnMessage(int fd, const uint8_t* packet, size_t size) {
    _cmsg m;
    std::memset(&m, 0, sizeof m);
    std::vector<uint8_t> copy(packet, packet + size);
    copy.resize(size + 70000);
    if (capi_message2cmsg(&m, copy.data()) != 0) return;
    const uint32_t a = m.adr.adrController;
    switch (m.Command << 8 | m.Subcommand) {
      case CAPI_LISTEN << 8 | CAPI_REQ:
        Confirm(fd, CAPI_LISTEN, a);
        if (m.InfoMask != 0) {
          listening_ = fd;
          Note("LISTEN");
        } else {
          if (listening_ == fd) listening_ = -1;
          Note("NOLISTEN");
        }
        break;
      case CAPI_CONNECT << 8 | CAPI_REQ: {
        Note("CONNECT_REQ");
        cipValue = m.CIPValue;
        NewCall();
        caller_ = fd;
        answerer_ = listening_;
        Confirm(fd, CAPI_CONNECT, kCaller);
        static const uint8_t number[] = {9, 0x00, 0x80, '5', '5', '5', '0', '1', '9', '9'};
        if (answerer_ < 0) {
          Send(caller_, CAPI_DISCONNECT, CAPI_IND, kCaller);
          caller_ = -1;
          break;
        }
        Send(answerer_, CAPI_CONNECT, CAPI_IND, kAnswerer, [](_cmsg& ind, const void* cip) {
          ind.CIPValue = *static_cast<const uint16_t*>(cip);
          ind.CallingPartyNumber = const_cast<uint8_t*>(number);
        }, &cipValue);
        Note("CONNECT_IND");
        break;
      }
      case CAPI_CONNECT << 8 | CAPI_RESP:
        if (fd != answerer_ || a != kAnswerer) break;
        if (m.Reject != 0) {
          Note("REJECTED");
          Send(caller_, CAPI_DISCONNECT, CAPI_IND, kCaller);
          caller_ = answerer_ = -1;
          break;
        }
        Send(answerer_, CAPI_CONNECT_ACTIVE, CAPI_IND, kAnswerer);
        Send(caller_, CAPI_CONNECT_ACTIVE, CAPI_IND, kCaller);
        break;
      case CAPI_CONNECT_B3 << 8 | CAPI_REQ:
        Confirm(fd, CAPI_CONNECT_B3, kCallerB3);
        Send(answerer_, CAPI_CONNECT_B3, CAPI_IND, kAnswererB3);
        break;
      case CAPI_CONNECT_B3 << 8 | CAPI_RESP:
        Send(answerer_, CAPI_CONNECT_B3_ACTIVE, CAPI_IND, kAnswererB3);
        Send(caller_, CAPI_CONNECT_B3_ACTIVE, CAPI_IND, kCallerB3);
        Note("B3_ACTIVE");
        break;
      case CAPI_DATA_B3 << 8 | CAPI_REQ: {
        Send(fd, CAPI_DATA_B3, CAPI_CONF, a, [](_cmsg& conf, const void* handle) {
          conf.DataHandle = *static_cast<const uint16_t*>(handle);
        }, &m.DataHandle);
        const size_t length = CAPIMSG_LEN(copy.data());
        const std::string data(reinterpret_cast<const char*>(packet) + length, size - length);
        const int to = Other(fd);
        const size_t half = data.size() / 2;
        if (half != 0) {
          Send(to, CAPI_DATA_B3, CAPI_IND, B3Of(to), nullptr, nullptr, data.substr(0, half));
          ++splitBlocks;
        }
        Send(to, CAPI_DATA_B3, CAPI_IND, B3Of(to), nullptr, nullptr, data.substr(half));
        break;
      }
      case CAPI_DISCONNECT_B3 << 8 | CAPI_REQ:
        Note("DISCONNECT_B3_REQ");
        Confirm(fd, CAPI_DISCONNECT_B3, a);
        Send(caller_, CAPI_DISCONNECT_B3, CAPI_IND, kCallerB3);
        Send(answerer_, CAPI_DISCONNECT_B3, CAPI_IND, kAnswererB3);
        break;
      case CAPI_DISCONNECT << 8 | CAPI_REQ:
        Confirm(fd, CAPI_DISCONNECT, a);
        if (a != kCaller && a != kAnswerer) break;  // a line that never had a call
        Note("DISCONNECT_REQ");
        Send(caller_, CAPI_DISCONNECT, CAPI_IND, kCaller);
        Send(answerer_, CAPI_DISCONNECT, CAPI_IND, kAnswerer);
        caller_ = answerer_ = -1;
        break;
      default: break;
    }
  }

  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : peers_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) peers_.push_back(peer);
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        uint8_t packet[8192];
        const ssize_t got = recv(fds[i].fd, packet, sizeof packet, MSG_DONTWAIT);
        if (got >= 12) OnMessage(fds[i].fd, packet, size_t(got));
        if (got == 0) {
          Note("GONE");
          // An application that goes away leaves no call behind: the network clears it.
          if (fds[i].fd == caller_ || fds[i].fd == answerer_) {
            const int other = Other(fds[i].fd);
            Send(other, CAPI_DISCONNECT, CAPI_IND, other == caller_ ? kCaller : kAnswerer);
            caller_ = answerer_ = -1;
          }
          std::erase(peers_, fds[i].fd);
          close(fds[i].fd);
          if (listening_ == fds[i].fd) listening_ = -1;
        }
      }
    }
  }

  std::string path_;
  int listener_ = -1;
  std::vector<int> peers_;
  int listening_ = -1, caller_ = -1, answerer_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::thread thread_;
};

class ISDNRun : public testing::Test {
 protected:
  void SetUp() override {
    office_.messages = 2;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    std::filesystem::create_directories(office_.File("ZUZU/Ports"));
  }
  // The preloaded library comes before the sanitizers' runtime.
  static std::string AsanOptions() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  }
  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(ISDNRun, AnswersTheClientsCallThenListensAgain) {
  // A socket path is short: it lives beside the post office only when that is near the root.
  const std::string socketPath =
      "/tmp/qvs-capi-" + std::to_string(getpid()) + "-" + std::to_string(port_) + ".sock";
  Network network(socketPath);
  ASSERT_TRUE(network.ok);
  std::ofstream(office_.File("ZUZU/Ports/isdn1.ses"))
      << "SESSID 20 CONNTYPE 18 CAPIPORT 'simline' LINE '#1'\r\n";
  Server server(office_.home, {{"LD_PRELOAD", CAPISIM_LIBRARY},
                               {"QVS_CAPISIM", socketPath},
                               {"ASAN_OPTIONS", AsanOptions()}});
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_TRUE(server.WaitFor("Session 20: simline", 10)) << server.text();
  const auto client = [&](const std::string& command) {
    return clientrun::Run("env LD_PRELOAD=" + std::string(CAPISIM_LIBRARY) +
                          " QVS_CAPISIM=" + socketPath + " ASAN_OPTIONS=" + AsanOptions() +
                          " QVCLIENT_PASSWORD=demo-pass XDG_CONFIG_HOME=" +
                          office_.File("config") + " " + QVCLIENT_BINARY +
                          " --isdn 5550100 --capiport Simline --user demo --accept-new-key " +
                          command);
  };
  for (int i = 0; i < 500; ++i) {
    const std::vector<std::string> log = network.Log();
    if (std::find(log.begin(), log.end(), "LISTEN") != log.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const clientrun::ClientRun listed = client("list");
  EXPECT_EQ(listed.status, 0) << listed.output << server.text();
  EXPECT_NE(listed.output.find("Logged in as demo"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("2 message(s)"), std::string::npos) << listed.output;
  EXPECT_EQ(network.cipValue, 2);
  EXPECT_GT(network.splitBlocks, 0);
  // The hang-up clears B3 first, then the call; the line listens again and serves the next call.
  const auto listensAgain = [&] {
    const std::vector<std::string> log = network.Log();
    const auto gone = std::find(log.begin(), log.end(), "GONE");
    return gone != log.end() && std::find(gone, log.end(), "LISTEN") != log.end();
  };
  for (int i = 0; i < 1000 && !listensAgain(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(listensAgain()) << server.text();
  const clientrun::ClientRun shown = client("show 1");
  EXPECT_EQ(shown.status, 0) << shown.output << server.text();
  EXPECT_NE(shown.output.find("Subject: Message 2"), std::string::npos) << shown.output;
  std::vector<std::string> log = network.Log();
  std::string joined = " ";
  for (const std::string& word : log) joined += word + " ";
  const size_t b3 = joined.find(" DISCONNECT_B3_REQ ");
  ASSERT_NE(b3, std::string::npos) << joined;
  EXPECT_EQ(joined.find(" DISCONNECT_REQ "), joined.find(" DISCONNECT_REQ ", b3)) << joined;
  const size_t call = joined.find(" DISCONNECT_REQ ", b3);
  ASSERT_NE(call, std::string::npos) << joined;
  EXPECT_NE(joined.find(" LISTEN ", call), std::string::npos) << joined;
  EXPECT_NE(joined.find(" CONNECT_IND ", call), std::string::npos) << joined;
}

TEST_F(ISDNRun, LineWithoutControllerIsReportedAndTheServerServes) {
  std::ofstream(office_.File("ZUZU/Ports/isdn1.ses"))
      << "SESSID 20 CONNTYPE 18 CAPIPORT 'Testline' LINE '#1'\r\n";
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_TRUE(server.WaitFor("Session 20: Testline", 10)) << server.text();
  // libcapi20 finds no CAPI here (or no controller): the line is not configured.
  EXPECT_TRUE(server.WaitFor("Init session", 30)) << server.text();
  EXPECT_EQ(kill(server.pid(), 0), 0);
}

}  // namespace
