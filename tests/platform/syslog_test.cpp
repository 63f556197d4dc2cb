/*
 * Binds a datagram socket in a temporary folder, points the syslog writer at it and reads back
 * what PlatformSyslogWrite sends. The fixture does this for each test and afterwards resets the
 * socket path and ident, which would otherwise carry over into the next test. The tests cover the
 * form of an entry, the cutting of long text, and the errno returned when the receiver is absent
 * or full.
 */
#include "platform/syslog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

#include "testfolder.h"

namespace {

class SyslogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array holds keeps the final NUL from the zeroed
    // address.
    strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    PlatformSyslogSetSocket(path_.c_str());
  }
  void TearDown() override {
    PlatformSyslogSetSocket(nullptr);
    PlatformSyslogSetIdent(nullptr);
    close(fd_);
  }
  // Takes one whole datagram per call; MSG_DONTWAIT turns an empty queue into an empty string
  // instead of a hang.
  std::string Receive() {
    char buffer[8192];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n < 0 ? std::string() : std::string(buffer, size_t(n));
  }

  TestFolder home_;
  // Must stay declared after home_, because members initialise in declaration order and this one
  // calls home_.File.
  std::string path_ = home_.File("dev-log");
  int fd_ = -1;
};

TEST_F(SyslogTest, EntriesAreLocalSyslogDatagramsOfTheDaemonFacility) {
  struct Row {
    int severity;
    const char* text;
    const char* priority;  // facility daemon (3) x 8 + severity
    const char* body;
  };
  // A warning gives 3 x 8 + 4 = 28, while the unknown severity 9 falls back to error, 3 x 8 + 3 =
  // 27. Each control character in the text becomes one blank, so the trailing CR and DEL leave
  // two.
  const Row rows[] = {
      {kSyslogError, "disk full", "<27>", "disk full"},
      {kSyslogWarning, "slow", "<28>", "slow"},
      {kSyslogInformation, "started", "<30>", "started"},
      {9, "odd level", "<27>", "odd level"},                  // an unknown severity is an error
      {kSyslogError, "two\nlines\r\x7f", "<27>", "two lines  "},  // one line whatever the text
      {kSyslogError, nullptr, "<27>", ""},
  };
  const std::string pid = std::to_string(getpid());
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(PlatformSyslogWrite(rows[i].severity, rows[i].text), 0);
    const std::string datagram = Receive();
    // The day of the month is padded with a blank when it has one digit, hence the blank in the
    // first day class.
    const std::regex form(std::string("^") + rows[i].priority +
                          "[A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} qvszel\\[" + pid +
                          "\\]: (.*)$");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(datagram, match, form)) << datagram;
    EXPECT_EQ(match[1].str(), rows[i].body);
  }
}

TEST_F(SyslogTest, LongTextsAreCutAndTheIdentCanChange) {
  PlatformSyslogSetIdent("qvs-test");
  ASSERT_EQ(PlatformSyslogWrite(kSyslogInformation, std::string(3000, 'a').c_str()), 0);
  const std::string datagram = Receive();
  const size_t colon = datagram.find("qvs-test[");
  ASSERT_NE(colon, std::string::npos);
  // Skips the three characters that close the pid, leaving only the text: 3000 characters go in
  // and 2047 arrive.
  EXPECT_EQ(datagram.substr(datagram.find("]: ") + 3), std::string(2047, 'a'));
}

TEST_F(SyslogTest, AMissingReceiverIsAnErrorNotAStall) {
  PlatformSyslogSetSocket(home_.File("nobody-listens").c_str());
  EXPECT_EQ(PlatformSyslogWrite(kSyslogError, "lost"), ENOENT);
}

TEST_F(SyslogTest, AFullReceiverLosesTheEntryInsteadOfWaiting) {
  int result = 0;
  // Nothing reads the socket during the loop, so its queue fills until a send would block; the
  // bound ends the loop if that never happens.
  for (int i = 0; i < 100000 && result == 0; ++i) result = PlatformSyslogWrite(kSyslogError, "x");
  EXPECT_EQ(result, EAGAIN);
  EXPECT_FALSE(Receive().empty());
  EXPECT_EQ(PlatformSyslogWrite(kSyslogError, "again"), 0);  // room again after one was read
}

}  // namespace
