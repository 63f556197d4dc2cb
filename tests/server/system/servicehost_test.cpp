// The service host: the notifications reach a datagram socket of the test (a path or an abstract
// name) as they were sent; unsafe or impossible socket names are refused; the environment tells
// a service from a console start and with it whether the event log is written. The real program
// under the test's NOTIFY_SOCKET says it is ready once it serves and that it stops at SIGTERM.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/shell/zqshell.h"
#include "seams/server/engineseam.h"
#include "server/system/servicehost.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "testfolder.h"

namespace {

// A datagram socket the test reads, bound at a path or an abstract name ("@...").
class Receiver {
 public:
  explicit Receiver(const std::string& name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = 0;
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~Receiver() { close(fd_); }
  bool bound() const { return bound_; }
  // The datagrams that arrive within ms (at most one wait of ms after the last one).
  std::vector<std::string> Take(int ms) {
    std::vector<std::string> got;
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd_, buffer, sizeof buffer, 0)) >= 0) got.emplace_back(buffer, size_t(n));
    return got;
  }
  // Waits up to seconds for a datagram that holds text; every datagram read is kept in seen.
  bool WaitFor(const std::string& text, int seconds, std::vector<std::string>* seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& datagram : Take(100)) {
        seen->push_back(datagram);
        if (datagram.find(text) != std::string::npos) return true;
      }
    }
    return false;
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceHost, NotificationsReachThePathOrTheAbstractName) {
  TestFolder folder;
  const std::string path = folder.path() + "/notify";
  Receiver atPath(path);
  ASSERT_TRUE(atPath.bound());
  EXPECT_TRUE(ServiceNotifyTo(path, "READY=1\nSTATUS=Serving"));
  const std::string abstract = "@qvs-notify-" + std::to_string(getpid());
  Receiver atName(abstract);
  ASSERT_TRUE(atName.bound());
  EXPECT_TRUE(ServiceNotifyTo(abstract, "STOPPING=1"));
  EXPECT_EQ(atPath.Take(100), (std::vector<std::string>{"READY=1\nSTATUS=Serving"}));
  EXPECT_EQ(atName.Take(100), (std::vector<std::string>{"STOPPING=1"}));
  // Refused: no name, a relative one, one longer than a socket address holds, nobody there.
  EXPECT_FALSE(ServiceNotifyTo("", "READY=1"));
  EXPECT_FALSE(ServiceNotifyTo("notify", "READY=1"));
  EXPECT_FALSE(ServiceNotifyTo("/" + std::string(200, 'x'), "READY=1"));
  EXPECT_FALSE(ServiceNotifyTo(folder.path() + "/nobody", "READY=1"));
}

TEST(ServiceHost, TheEnvironmentTellsAServiceAndTheEventLogFollows) {
  struct Case {
    const char* notify;
    const char* invocation;
    int service;
  };
  const Case cases[] = {{nullptr, nullptr, 0}, {"/run/notify", nullptr, 1},
                        {nullptr, "0123abcd", 1}, {"", "", 0}};
  for (const Case& c : cases) {
    if (c.notify != nullptr) setenv("NOTIFY_SOCKET", c.notify, 1); else unsetenv("NOTIFY_SOCKET");
    if (c.invocation != nullptr) setenv("INVOCATION_ID", c.invocation, 1);
    else unsetenv("INVOCATION_ID");
    EXPECT_EQ(CheckService(), c.service);
    // The defaults: the event log only as a service, nothing written below level 1.
    EXPECT_EQ(gWSO.options, 4);
    EXPECT_EQ(gWSO.minStack, 0);
    EXPECT_EQ(NTLogLevel, 0);
    EXPECT_EQ(gEventLogOn, c.service);
  }
  unsetenv("NOTIFY_SOCKET");
  unsetenv("INVOCATION_ID");
  // The options of the INI file: the event log of a console start allowed, up to level 3.
  {
    TestFolder home;
    home.Write("QVSZEL.INI", "[Parameters]\nOptions=0\nMinStack=40000\nNTLogLevel=3\n");
    const char* saved = gpInifile;
    gpInifile = "QVSZEL.INI";
    EXPECT_EQ(CheckService(), 0);
    gpInifile = saved;
    EXPECT_EQ(gWSO.options, 0);
    EXPECT_EQ(gWSO.minStack, 40000);
    EXPECT_EQ(NTLogLevel, 3);
    EXPECT_EQ(gEventLogOn, 1);
  }
  gEventLogOn = 0;
  NTLogLevel = 0;
}

TEST(ServiceHost, TheRealProgramTellsItIsReadyAndThatItStops) {
  pofixture::PostOffice office;
  ASSERT_EQ(office.Make(), 0);
  const uint16_t port = pofixture::FreePort();
  ASSERT_NE(port, 0);
  office.NetInfo("TCPGUIPORT " + std::to_string(port) + "\n");
  const std::string path = office.File("notify.sock");
  Receiver manager(path);
  ASSERT_TRUE(manager.bound());
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  Server server(office.home);
  unsetenv("NOTIFY_SOCKET");
  std::vector<std::string> seen;
  ASSERT_TRUE(manager.WaitFor("READY=1", 60, &seen)) << server.text();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "STATUS=Starting");
  EXPECT_EQ(seen.back(), "READY=1\nSTATUS=Serving");
  EXPECT_TRUE(server.WaitFor("started.")) << server.text();
  server.Signal(SIGTERM);
  seen.clear();
  EXPECT_TRUE(manager.WaitFor("STATUS=Shut down", 20, &seen)) << server.text();
  EXPECT_EQ(seen, (std::vector<std::string>{"STOPPING=1\nSTATUS=Shutting down",
                                            "STATUS=Shut down"}));
  EXPECT_EQ(server.Wait(20), 0) << server.text();
}

}  // namespace
