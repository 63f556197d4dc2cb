// The report routine against a real syslog receiver: Debian's rsyslogd, started by the test on a
// private socket with a private configuration, writing what it receives to a file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "reporttest.h"

namespace {

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";

// Owns one temporary directory and one rsyslogd child. The order is Start, WaitForOutput, Stop,
// then Output for the final reading; the destructor stops the child before removing the directory
// it writes to.
class Rsyslog {
 public:
  Rsyslog() {
    char pattern[] = "/tmp/qvs-rsyslog-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array. On
    // failure dir_ stays empty and Start returns false.
    const char* made = mkdtemp(pattern);
    dir_ = made != nullptr ? made : "";
  }
  ~Rsyslog() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string socket() const { return dir_ + "/log.sock"; }
  std::string output() const { return dir_ + "/received.log"; }

  // Starts rsyslogd in the foreground and waits until its socket exists.
  bool Start() {
    if (dir_.empty() || access(kRsyslogd, X_OK) != 0) return false;
    // The temporary stream is closed at the end of this statement, so the configuration is fully
    // written before the fork.
    std::ofstream(dir_ + "/rsyslog.conf")
        << "global(workDirectory=\"" << dir_ << "\")\n"
        << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
        << "input(type=\"imuxsock\" Socket=\"" << socket() << "\" RateLimit.Interval=\"0\")\n"
        << "template(name=\"line\" type=\"string\" "
           "string=\"%syslogseverity%|%programname%|%msg:2:$%\\n\")\n"
        << "*.* action(type=\"omfile\" file=\"" << output() << "\" template=\"line\")\n";
    const std::string conf = dir_ + "/rsyslog.conf";
    const std::string pid = dir_ + "/rsyslogd.pid";
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execl(kRsyslogd, kRsyslogd, "-n", "-f", conf.c_str(), "-i", pid.c_str(),
            static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit ends the child without running the exit handlers it
      // inherited from the test process.
      _exit(127);
    }
    if (pid_ < 0) return false;
    return WaitFor([this] { return std::filesystem::exists(socket()); });
  }
  // Waits (at most 30 s, polling) until the output holds text.
  bool WaitForOutput(const std::string& text) {
    return WaitFor([&] { return Output().find(text) != std::string::npos; });
  }
  std::string Output() const {
    std::ifstream in(output(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Stop() {
    // A pid of -1 would make kill signal every process it may reach, so nothing is sent unless a
    // child is known.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  template <typename Ready>
  bool WaitFor(Ready ready) {
    for (int i = 0; i < 3000; ++i) {
      if (ready()) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it ended: it will never be ready
        // waitpid has reaped the child, so its number may be reused; clearing pid_ keeps Stop from
        // signalling an unrelated process.
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string dir_;
  pid_t pid_ = -1;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping occurrences would be counted
  // too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using ReportSyslog = ReportTest;

TEST_F(ReportSyslog, RsyslogReceivesTheLineOnce) {
  Rsyslog rsyslog;
  ASSERT_TRUE(rsyslog.Start()) << "rsyslogd (Debian package rsyslog) could not be started";
  PlatformSyslogSetSocket(rsyslog.socket().c_str());
  sgd = &session_;
  ReportErr(1030, "Open refused for %s", "Inbox");
  // Sent after the error line, so its arrival marks the point at which the counting can begin.
  Report("end marker");
  ASSERT_TRUE(rsyslog.WaitForOutput("end marker"));
  rsyslog.Stop();
  const std::string received = rsyslog.Output();
  // The leading 3 and the 6 further down are the syslog severities error and informational, which
  // the template prints before the program name and the message.
  const std::string line = "3|qvszel|" + kReportTestStamp +
                           " Open refused for Inbox Error 1030 - Access Denied  Sess 3 User 'Bob'\n";
  EXPECT_EQ(Count(received, line), 1u) << received;
  EXPECT_EQ(Count(received, "Open refused"), 1u) << received;
  EXPECT_EQ(Count(received, "6|qvszel|" + kReportTestStamp + " end marker Sess 3 User 'Bob'\n"), 1u)
      << received;
}

}  // namespace
