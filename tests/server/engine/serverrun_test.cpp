// The real program started on the demo post office in a scratch home folder, driven over
// loopback TCP on a port picked at run time: clients handed to the network sessions, a client
// beyond the session count refused, the polite shutdown on SIGTERM, the recovery after SIGKILL,
// a second server standing by, and a directory swap cut short finished at start-up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "pofixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The program running on a home folder, its standard output collected.
class Server {
 public:
  // The child becomes the program by fork and exec, with standard output and error both sent into
  // one pipe, so the collected text keeps the order in which the program wrote its lines.
  explicit Server(const std::string& home) {
    int out[2];
    // Close-on-exec drops both pipe ends at the exec, while the copies dup2 makes lack the flag
    // and stay open. A second server started later therefore inherits nothing of the first one's
    // pipe.
    if (pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      setenv("QVSZEL_HOME", home.c_str(), 1);
      setenv("QVSZEL_HEADLESS", "1", 1);
      unsetenv("DISPLAY");
      execl(QVSZEL_BINARY, QVSZEL_BINARY, static_cast<char*>(nullptr));
      // Reached only when the exec fails; Wait then reports 127. _exit leaves without running the
      // test process's exit handlers or flushing its copied buffers.
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    // Non-blocking, so the read loop in Pump ends once the pipe is empty instead of hanging while
    // the program is quiet.
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Server() {
    // The test is needed because pid_ is -1 once Wait has collected the child, and kill with -1
    // would signal every process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads what has arrived, waiting up to ms for more.
  void Pump(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buffer[4096];
    ssize_t got;
    while ((got = read(out_, buffer, sizeof buffer)) > 0) text_.append(buffer, size_t(got));
  }
  // Waits until the output holds text (searched from the start); false after the time-out.
  bool WaitFor(const std::string& text, int seconds = 60) {
    // The text is searched before the clock is looked at, so output that arrived in the last Pump
    // still counts. A text seen earlier matches at once; a repeated event needs Count instead.
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (text_.find(text) == std::string::npos) {
      if (Clock::now() > end) return false;
      Pump(100);
    }
    return true;
  }
  size_t Count(const std::string& text) const {
    size_t count = 0;
    // Each search resumes one character after the last hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1))
      ++count;
    return count;
  }
  // Call it only before Wait has returned a status, since pid_ is -1 from then on.
  void Signal(int signal) const { kill(pid_, signal); }
  // The exit status; -1 after the time-out, the signal's number + 128 when killed.
  int Wait(int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // The child is reaped and its number may be reused, so the destructor must not kill it.
        pid_ = -1;
        // Picks up what the program wrote between the last Pump and its end, so text() is complete
        // after Wait.
        Pump(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // Draining the pipe while waiting matters: a program blocked on writing to a full pipe would
      // never reach its exit.
      Pump(50);
    }
    return -1;
  }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// Returns a socket the caller closes, or -1. The kernel completes the connection before the server
// accepts it, so success only shows that the port listens, not that a session took the client.
int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closed the connection within ms.
bool ClosedWithin(int fd, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char byte;
      // Reads and drops one byte per round, so data sent by the server does not hide a later
      // close. Zero is an orderly close; an error other than EAGAIN, such as a reset, counts as
      // closed too.
      const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
    }
  }
  return false;
}

constexpr const char* kStarting = "Enabling ZQTask kernel - server starting...";
constexpr const char* kNoSessions = "QV/TCP: No network sessions available.";

// Every test gets its own home folder and port. The servers are locals of the test body, so they
// are gone before office_ removes the folder they run on.
class ServerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  std::string PortLine() const {
    return "QVP: TCP/IP Protocol Module v1.2 [Ports: " + std::to_string(port_) + "]";
  }
  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(ServerRun, HandsClientsToSessionsRefusesTheThirdAndShutsDownPolitely) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor(kStarting)) << server.text();
  // Checked without waiting: the port line and the warning below have to be printed before the
  // starting line.
  EXPECT_NE(server.text().find(PortLine()), std::string::npos) << server.text();
  EXPECT_NE(server.text().find("QV/TCP: Warning: Standard QVP/TCP port 510 is not in use."),
            std::string::npos);
  ASSERT_TRUE(server.WaitFor("Orvanta Selvo 8.0 (Build 231) started.")) << server.text();

  // Two clients fill the two network sessions that the fixture's profile sets.
  const int first = Connect(port_);
  const int second = Connect(port_);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Both are held by a session: neither is closed.
  EXPECT_FALSE(ClosedWithin(first, 500));
  EXPECT_FALSE(ClosedWithin(second, 100));
  EXPECT_EQ(server.Count(kNoSessions), 0u) << server.text();

  const int third = Connect(port_);
  ASSERT_GE(third, 0);
  EXPECT_TRUE(server.WaitFor(kNoSessions)) << server.text();
  EXPECT_TRUE(ClosedWithin(third, 5000));
  close(third);

  // A session whose client left takes the next one.
  close(first);
  bool taken = false;
  // The session is freed some time after the client leaves, so the connection is retried up to 50
  // times. Each try sleeps 100 ms and watches for a close for up to 300 ms, about 20 seconds in
  // all.
  for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t refused = server.Count(kNoSessions);
    const int fourth = Connect(port_);
    ASSERT_GE(fourth, 0);
    taken = !ClosedWithin(fourth, 300);
    server.Pump(0);
    if (taken) {
      // Staying open is not enough; the refusal count must also be the same as before this
      // attempt.
      EXPECT_EQ(server.Count(kNoSessions), refused) << server.text();
    }
    close(fourth);
  }
  EXPECT_TRUE(taken) << server.text();

  // The second client is still connected here, so the shutdown is tested with a session in use.
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.text();
  const std::string& out = server.text();
  const size_t polite = out.find("Polite Shutdown Requested");
  const size_t disabling = out.find("Disabling ZQTask kernel - server shutting down...");
  const size_t terminated = out.find("Server Terminated.");
  EXPECT_NE(polite, std::string::npos) << out;
  EXPECT_NE(disabling, std::string::npos) << out;
  EXPECT_NE(terminated, std::string::npos) << out;
  EXPECT_LT(polite, disabling);
  EXPECT_LT(disabling, terminated);
  close(second);
}

TEST_F(ServerRun, SigIntIsPoliteToo) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(), 0) << server.text();
  EXPECT_NE(server.text().find("Polite Shutdown Requested"), std::string::npos);
  EXPECT_EQ(server.text().find("Server Recovered"), std::string::npos);
}

TEST_F(ServerRun, KilledServerIsRecoveredAtTheNextStart) {
  {
    Server server(office_.home);
    ASSERT_TRUE(server.WaitFor("started.")) << server.text();
    EXPECT_EQ(server.text().find("Server Recovered"), std::string::npos);
    server.Signal(SIGKILL);
    // The kill is reported as 128 + 9 = 137, and the dead process is reaped before the next start.
    EXPECT_EQ(server.Wait(), 128 + SIGKILL);
  }
  Server again(office_.home);
  ASSERT_TRUE(again.WaitFor("Server Recovered")) << again.text();
  ASSERT_TRUE(again.WaitFor("started.")) << again.text();
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0) << again.text();
  // The clean end clears the crash marker.
  Server third(office_.home);
  ASSERT_TRUE(third.WaitFor("started.")) << third.text();
  EXPECT_EQ(third.text().find("Server Recovered"), std::string::npos) << third.text();
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(), 0);
}

TEST_F(ServerRun, SecondServerStandsByUntilTheFirstEnds) {
  Server first(office_.home);
  ASSERT_TRUE(first.WaitFor("started.")) << first.text();
  Server second(office_.home);
  ASSERT_TRUE(second.WaitFor("Hot standby: Entering STANDBY mode...")) << second.text();
  // A standby server must not have gone on to its own start while the first one runs.
  EXPECT_EQ(second.text().find(kStarting), std::string::npos);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.text();
  ASSERT_TRUE(second.WaitFor("Server continuing startup as the ACTIVE server.")) << second.text();
  ASSERT_TRUE(second.WaitFor("started.")) << second.text();
  EXPECT_EQ(second.text().find("Server Recovered"), std::string::npos) << second.text();
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(), 0) << second.text();
}

TEST_F(ServerRun, StandbyLeavesOnSigterm) {
  Server first(office_.home);
  ASSERT_TRUE(first.WaitFor("started.")) << first.text();
  Server second(office_.home);
  ASSERT_TRUE(second.WaitFor("Hot standby: Entering STANDBY mode...")) << second.text();
  second.Signal(SIGTERM);
  // A standby that leaves ends with 1, unlike the 0 of an active server shut down politely.
  EXPECT_EQ(second.Wait(), 1) << second.text();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.text();
}

TEST_F(ServerRun, DirectorySwapCutShortIsFinishedAtStartUp) {
  // A rebuild stopped between its renames: "OrgDir" already "OldODir", "TmpODir" whole.
  std::filesystem::rename(office_.File("ZUZU/OrgDir"), office_.File("ZUZU/TmpODir"));
  // "TmpODir" now holds the real directory from SetUp, while "OldODir" is just an empty folder
  // standing for the one set aside.
  std::filesystem::create_directories(office_.File("ZUZU/OldODir"));
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_TRUE(std::filesystem::exists(office_.File("ZUZU/OrgDir")));
  EXPECT_FALSE(std::filesystem::exists(office_.File("ZUZU/TmpODir")));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.text();
}

}  // namespace
