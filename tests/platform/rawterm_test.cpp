// The raw terminal on a pseudo-terminal: raw modes while it is on, and the modes as they were
// after every way out: leaving, exit(), and each signal that ends a process (also when the
// program had its own handler for it, which still runs).
#include "platform/rawterm.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

class PlatformRawTerm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    PlatformRawTermLeave();
    close(master_);
    close(slave_);
  }
  bool ModesAsBefore() {
    termios now{};
    if (tcgetattr(slave_, &now) != 0) return false;
    return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
           now.c_lflag == before_.c_lflag && now.c_cflag == before_.c_cflag &&
           memcmp(now.c_cc, before_.c_cc, sizeof now.c_cc) == 0;
  }
  // Runs body in a child with the terminal in raw mode; answers the child's wait status.
  int InChild(void (*body)()) {
    const pid_t child = fork();
    if (child == 0) {
      if (PlatformRawTermEnter(slave_, slave_) != 0) _exit(90);
      body();
      _exit(91);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  int master_ = -1;
  int slave_ = -1;
  termios before_{};
};

TEST_F(PlatformRawTerm, RawWhileOnAndAsBeforeAfterLeaving) {
  ASSERT_EQ(PlatformRawTermEnter(slave_, slave_), 0);
  EXPECT_TRUE(PlatformRawTermActive());
  EXPECT_EQ(PlatformRawTermEnter(slave_, slave_), EBUSY);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  // Keys arrive one byte at a time, Ctrl-C among them.
  EXPECT_EQ(PlatformRawTermPoll(0), 0);
  ASSERT_EQ(write(master_, "\x03\r", 2), 2);
  EXPECT_EQ(PlatformRawTermPoll(1000), 1);
  EXPECT_EQ(PlatformRawTermRead(), 3);
  EXPECT_EQ(PlatformRawTermRead(), '\r');
  PlatformRawTermWrite("ok", 2);
  char out[8] = {};
  EXPECT_EQ(read(master_, out, sizeof out), 2);
  EXPECT_STREQ(out, "ok");
  EXPECT_EQ(PlatformRawTermLeave(), 0);
  EXPECT_FALSE(PlatformRawTermActive());
  EXPECT_TRUE(ModesAsBefore());
  EXPECT_EQ(PlatformRawTermPoll(0), -1);
  EXPECT_EQ(PlatformRawTermRead(), -1);
}

TEST_F(PlatformRawTerm, NotATerminal) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_EQ(PlatformRawTermEnter(pipeFds[0], pipeFds[1]), ENOTTY);
  EXPECT_FALSE(PlatformRawTermActive());
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(PlatformRawTerm, ExitRestoresTheModes) {
  const int status = InChild([] { exit(0); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(ModesAsBefore());
}

TEST_F(PlatformRawTerm, EachEndingSignalRestoresTheModes) {
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before_), 0);
    static int sSignal;
    sSignal = signal;
    const int status = InChild([] {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);  // no core file from SIGQUIT
      raise(sSignal);
      pause();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(ModesAsBefore());
  }
}

TEST_F(PlatformRawTerm, AnEarlierHandlerStillRuns) {
  static int sSlave;
  sSlave = slave_;
  const int status = InChild([] {
    // The program's own handler goes in before the raw mode does.
    PlatformRawTermLeave();
    signal(SIGTERM, [](int) { _exit(42); });
    if (PlatformRawTermEnter(sSlave, sSlave) != 0) _exit(92);
    raise(SIGTERM);
    pause();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_TRUE(ModesAsBefore());
}

}  // namespace
