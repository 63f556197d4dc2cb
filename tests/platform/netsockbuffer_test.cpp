// The receive buffer a socket is asked for: a size the system already gives leaves the system's
// own (growing) buffer alone; a larger one is set; a size of zero or less is refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/netsock.h"

namespace {

// The receive buffer the system reports for the socket (Linux reports twice what was set).
int ReportedReceiveBuffer(int fd) {
  int value = 0;
  socklen_t length = sizeof value;
  return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length) == 0 ? value : -1;
}

class SocketForBuffer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NetSocketTCP(&fd_), 0); }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }
  int fd_ = -1;
};

TEST_F(SocketForBuffer, ReceiveBufferAskedForIsAFloor) {
  const int system = ReportedReceiveBuffer(fd_);
  ASSERT_GT(system, 4);
  // At most what the system gives: nothing is set, so the buffer is the system's own still.
  for (const int asked : {1, system / 4, system / 2, system}) {
    EXPECT_EQ(NetSetOption(fd_, tNetOption::kReceiveBuffer, asked), 0) << asked;
    EXPECT_EQ(ReportedReceiveBuffer(fd_), system) << asked;
  }
  // More than the system gives: set (the system may round it, never below the size asked).
  const int more = system * 2;
  EXPECT_EQ(NetSetOption(fd_, tNetOption::kReceiveBuffer, more), 0);
  EXPECT_GE(ReportedReceiveBuffer(fd_), more);
}

TEST_F(SocketForBuffer, ReceiveBufferOfNothingIsRefused) {
  const int system = ReportedReceiveBuffer(fd_);
  for (const int asked : {0, -5}) {
    EXPECT_EQ(NetSetOption(fd_, tNetOption::kReceiveBuffer, asked), kWSAEINVAL) << asked;
    EXPECT_EQ(ReportedReceiveBuffer(fd_), system) << asked;
  }
}

}  // namespace
