// The service host: the notifications reach a datagram socket of the test (a path or an abstract
// name) as they were sent; unsafe or impossible socket names are refused; the environment tells
// a service from a console start and with it whether the event log is written. The real program
// under the test's NOTIFY_SOCKET says it is ready once it serves and that it stops at SIGTERM.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/shell/zqshell.h"
#include "seams/server/engineseam.h"
#include "server/session/engine.h"
#include "server/system/service.h"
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
  // Pause and continue through the request word (SysUI answers 6).
  server.Signal(SIGUSR1);
  seen.clear();
  EXPECT_TRUE(manager.WaitFor("STATUS=Paused", 20, &seen)) << server.text();
  server.Signal(SIGUSR2);
  EXPECT_TRUE(manager.WaitFor("STATUS=Serving", 20, &seen)) << server.text();
  EXPECT_TRUE(server.WaitFor("Recognized incoming NT Service request.")) << server.text();
  EXPECT_EQ(server.Count("Recognized incoming NT Service request."), 2u) << server.text();
  // The stop: request 5, the manager's time-out extended while it runs, then the end.
  server.Signal(SIGTERM);
  seen.clear();
  EXPECT_TRUE(manager.WaitFor("STATUS=Shut down", 20, &seen)) << server.text();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "STOPPING=1\nSTATUS=Shutting down");
  EXPECT_EQ(seen.back(), "STATUS=Shut down");
  bool extended = false;
  for (const auto& datagram : seen)
    extended = extended || datagram.find("EXTEND_TIMEOUT_USEC=5000000") != std::string::npos;
  EXPECT_TRUE(extended);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
  EXPECT_EQ(server.Count("Recognized incoming NT Service request."), 3u) << server.text();
  EXPECT_NE(server.text().find("Fast Shutdown Requested"), std::string::npos);
}

// The request word between the control thread and SysUI: an answer of 6 is done, 7 is not; no
// answer within the time-out leaves the request undone and the word cleared; a word still busy
// is waited for first.
TEST(ServiceRequests, AnsweredRefusedAndTimedOut) {
  const uint32_t saved = gServiceTimeoutMs;
  gServiceTimeoutMs = 200;
  gShutdownComplete = 0;
  for (int answer : {int(kServiceDone), int(kServiceFailed)}) {
    QVSServiceRequest = kServiceNone;
    std::thread sysUI([answer] {
      while (QVSServiceRequest.load() != kServicePause) std::this_thread::yield();
      QVSServiceRequest = answer;
    });
    EXPECT_EQ(MakeServiceRequest(kServicePause, nullptr), answer == kServiceDone);
    sysUI.join();
    EXPECT_EQ(QVSServiceRequest.load(), kServiceNone);
  }
  // Nobody answers (SysUI held): false after the time-out, the word cleared.
  EXPECT_FALSE(MakeServiceRequest(kServicePause, nullptr));
  EXPECT_EQ(QVSServiceRequest.load(), kServiceNone);
  // A word left busy that never clears: the new request is not made.
  QVSServiceRequest = kServiceResync;
  EXPECT_FALSE(MakeServiceRequest(kServiceContinue, nullptr));
  EXPECT_EQ(QVSServiceRequest.load(), kServiceResync);
  // A stop advances the checkpoint while it waits.
  QVSServiceRequest = kServiceNone;
  uint32_t checkpoint = 1;
  EXPECT_FALSE(MakeServiceRequest(kServiceFast, &checkpoint));
  EXPECT_GE(checkpoint, 2u);
  QVSServiceRequest = kServiceNone;
  gServiceTimeoutMs = saved;
}

// The event log of the real program goes to the test's socket: the program runs in a mount
// namespace of its own whose /dev is a fresh folder with the devices a program needs and "log"
// the test's socket. Only where the test may make such a namespace (else skipped).
struct tPrivateLog {
  std::string socket;
  std::string oldDev;
};

void PrivateDevLog(void* context) {
  const auto* log = static_cast<const tPrivateLog*>(context);
  auto fail = [](const char* step) {
    std::fprintf(stderr, "private /dev/log: %s failed\n", step);
    _exit(126);
  };
  if (unshare(CLONE_NEWNS) != 0) fail("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private");
  if (mount("/dev", log->oldDev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) fail("old");
  if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0) fail("tmpfs");
  for (const char* device : {"null", "zero", "full", "random", "urandom", "tty"}) {
    const std::string to = std::string("/dev/") + device;
    const std::string from = log->oldDev + "/" + device;
    close(open(to.c_str(), O_CREAT | O_WRONLY, 0600));
    (void)mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr);
  }
  (void)symlink("/proc/self/fd", "/dev/fd");
  // No /dev/shm: a server without ISDN lines needs none (the ISDN library, which ends the process
  // when it cannot make its semaphore there, is loaded only for a line).
  close(open("/dev/log", O_CREAT | O_WRONLY, 0600));
  if (mount(log->socket.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0) fail("log");
}

// The datagrams of a receiver, read on a thread of their own until Stop.
class Collector {
 public:
  explicit Collector(Receiver* from)
      : reader_([this, from] {
          while (!stop_.load()) {
            for (std::string& entry : from->Take(50)) entries_.push_back(std::move(entry));
          }
          for (std::string& entry : from->Take(200)) entries_.push_back(std::move(entry));
        }) {}
  ~Collector() { Stop(); }
  std::vector<std::string> Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    return entries_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::string> entries_;
  std::thread reader_;
};

bool MayMakeMountNamespace() {
  const pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// As a service (INVOCATION_ID) with NTLogLevel 3 every report line reaches the log as one entry
// of ident QVSZEL, a line with a code (a serial line whose device is missing) with its code, text
// and session in the same entry; started from a console with Options 4 none does.
TEST(ServiceHost, TheEventLogOfTheRealProgram) {
  if (!MayMakeMountNamespace()) GTEST_SKIP() << "no mount namespace may be made here";
  struct Case {
    bool service;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.service);
    pofixture::PostOffice office;
    ASSERT_EQ(office.Make(), 0);
    const uint16_t port = pofixture::FreePort();
    ASSERT_NE(port, 0);
    office.NetInfo("TCPGUIPORT " + std::to_string(port) + "\n");
    office.Ini("[Parameters]\nNTLogLevel=3\nOptions=4\n");
    // A serial line on a device that does not exist: its session's set-up fails with 1058, a
    // report line with a code.
    std::filesystem::create_directories(office.File("ZUZU/Ports"));
    std::ofstream(office.File("ZUZU/Ports/COM1.SES"))
        << "SESSID 20 CONNTYPE 4 PORT '" << office.File("no-such-tty") << "' MODEM 0\r\n";
    tPrivateLog log{office.File("log.sock"), office.File("olddev")};
    ASSERT_EQ(mkdir(log.oldDev.c_str(), 0700), 0);
    Receiver syslog(log.socket);
    ASSERT_TRUE(syslog.bound());
    // The program never waits for the log's receiver (a full queue, of ten entries here, loses
    // the entry), so the entries are taken as they come.
    Collector collected(&syslog);
    if (c.service) setenv("INVOCATION_ID", "0123456789abcdef", 1);
    Server server(office.home, PrivateDevLog, &log);
    unsetenv("INVOCATION_ID");
    ASSERT_TRUE(server.WaitFor("Next scheduled audit: ", 60)) << server.text();
    ASSERT_TRUE(server.WaitFor("Init session Error 1058 - ", 60)) << server.text();
    const std::string command = "env QVSZEL_HOME=" + office.home + " " + QVCOMMAND_BINARY;
    EXPECT_EQ(std::system((command + " disable-logins >/dev/null").c_str()), 0);
    EXPECT_TRUE(server.WaitFor("Logins are now disabled.", 20)) << server.text();
    const pid_t pid = server.pid();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30), 0) << server.text();
    std::vector<std::string> entries = collected.Stop();
    if (!c.service) {
      EXPECT_TRUE(entries.empty()) << entries.front();
      continue;
    }
    // Each entry: "<PRI>Mmm dd hh:mm:ss QVSZEL[pid]: text", one report line (no line end).
    const std::string ident = "QVSZEL[" + std::to_string(pid) + "]: ";
    size_t started = 0, logins = 0, failed = 0;
    for (const std::string& entry : entries) {
      EXPECT_EQ(entry[0], '<') << entry;
      EXPECT_NE(entry.find(ident), std::string::npos) << entry;
      EXPECT_EQ(entry.find('\n'), std::string::npos) << entry;
      EXPECT_LE(entry.size(), 2047u + 64u) << entry.substr(0, 80);
      if (entry.find(" started.") != std::string::npos) ++started;
      if (entry.find("Logins are now disabled.") != std::string::npos) ++logins;
      // The line, its code and text and its session are one entry, logged as an error.
      const size_t init = entry.find("] Init session Error 1058 - ");
      if (init != std::string::npos) {
        ++failed;
        EXPECT_EQ(entry.compare(0, 4, "<27>"), 0) << entry;  // daemon, error
        EXPECT_NE(entry.find(" Sess 20", init), std::string::npos) << entry;
      }
    }
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(started, 1u);
    EXPECT_EQ(logins, 1u);
  }
}

}  // namespace
