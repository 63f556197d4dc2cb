// The command socket: records from processes of the server's own user reach the handler; others
// and oversized records are refused.
#include "base/console/zqconsocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "testfolder.h"

namespace {

std::string gText;
uint32_t gType = 0;
int gCalls = 0;

int32_t Handler(uintptr_t, uint32_t type, uint32_t size, const void* data) {
  ++gCalls;
  gType = type;
  gText.assign(static_cast<const char*>(data), size);
  return 42;
}

// Runs a child that sends one record (as uid when not -1) and exits 0 when it got answer 42;
// serves the socket until the child has ended. Answers the child's exit status.
int SendFromChild(const std::string& path, const std::string& text, uint32_t size, int uid = -1) {
  const pid_t child = fork();
  if (child == 0) {
    if (uid >= 0 && setuid(uid_t(uid)) != 0) _exit(3);
    int32_t answer = 0;
    const bool ok = ZQConSendCommand(path, 273, text.data(), size, &answer);
    _exit(ok && answer == 42 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) ZQConServeCommandSocket();
  ZQConServeCommandSocket();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CommandSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    gOnCopyData = Handler;
    gCalls = 0;
    ASSERT_TRUE(ZQConOpenCommandSocket(folder_.File("run")));
  }
  void TearDown() override {
    ZQConCloseCommandSocket();
    ZQConSetCommandSocketUidForTests(uint32_t(geteuid()));
    gOnCopyData = nullptr;
  }
  TestFolder folder_;
};

TEST_F(CommandSocket, OwnUserReachesTheHandler) {
  struct stat st{};
  ASSERT_EQ(stat(folder_.File("run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(ZQConCommandSocketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  std::string record(260, '\0');
  record.replace(4, 5, "hello");
  EXPECT_EQ(SendFromChild(ZQConCommandSocketPath(), record, 260), 0);
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(gType, 273u);
  EXPECT_EQ(gText, record);
}

TEST_F(CommandSocket, AnotherUserIsRefused) {
  // The server takes the peer for another user when its uid is not the expected one.
  ZQConSetCommandSocketUidForTests(uint32_t(geteuid()) + 1);
  EXPECT_EQ(SendFromChild(ZQConCommandSocketPath(), std::string(260, 'x'), 260), 1);
  EXPECT_EQ(gCalls, 0);
  ZQConSetCommandSocketUidForTests(uint32_t(geteuid()));
  if (geteuid() == 0) {
    // A real other user: even with the folder opened to it, the uid check refuses it.
    ASSERT_EQ(chmod(folder_.File("run").c_str(), 0711), 0);
    ASSERT_EQ(chmod(ZQConCommandSocketPath().c_str(), 0666), 0);
    EXPECT_EQ(SendFromChild(ZQConCommandSocketPath(), std::string(260, 'x'), 260, 65534), 1);
    EXPECT_EQ(gCalls, 0);
  }
}

TEST_F(CommandSocket, OversizedRecordsAreRefused) {
  EXPECT_NE(SendFromChild(ZQConCommandSocketPath(), std::string(kZQConMaxRecord + 1, 'x'),
                          kZQConMaxRecord + 1),
            0);
  EXPECT_EQ(gCalls, 0);
}

// The main loop's looks at the watched descriptors: while it watches every descriptor of the
// socket, the first pending check after a look answers what the look saw (even when a poll would
// see more), later ones poll; serving the socket makes the look out of date; a descriptor the
// loop refused to watch makes every check poll.
bool gWatchListen = true;
bool gWatchAccepted = true;
int gListenFd = -1;

bool WatchHook(int fd, bool watch) {
  if (!watch) return true;
  if (gListenFd < 0) gListenFd = fd;  // the first one told of is the listening socket
  return fd == gListenFd ? gWatchListen : gWatchAccepted;
}

// A client connects without sending anything yet: the listening socket has input.
int ConnectClient(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(CommandSocketLooks, ALookStandsForTheNextPendingCheckOnly) {
  struct Row {
    bool listen, accepted;  // what the main loop agrees to watch
    bool lookTrusted;       // the check answers the look
  } rows[] = {{true, true, true}, {false, true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.listen);
    TestFolder folder;
    gWatchListen = r.listen;
    gWatchAccepted = r.accepted;
    gListenFd = -1;
    gZQConWatchDescriptor = WatchHook;
    ASSERT_TRUE(ZQConOpenCommandSocket(folder.File("run")));
    EXPECT_FALSE(ZQConCommandSocketPending());  // no look yet: a poll, nothing there
    ZQConWatchedLook(false);
    const int client = ConnectClient(ZQConCommandSocketPath());
    EXPECT_EQ(ZQConCommandSocketPending(), !r.lookTrusted);  // the look, or a poll
    EXPECT_TRUE(ZQConCommandSocketPending());  // the look is used up: a poll
    ZQConWatchedLook(true);
    EXPECT_TRUE(ZQConCommandSocketPending());
    // Served: the connection is accepted and waits for its record; the look is out of date.
    ZQConWatchedLook(true);
    EXPECT_EQ(ZQConServeCommandSocket(), 0);
    EXPECT_FALSE(ZQConCommandSocketPending());
    ZQConCloseCommandSocket();
    close(client);
  }
  // An accepted connection the loop does not watch: its record is not in the loop's looks.
  TestFolder folder;
  gWatchListen = true;
  gWatchAccepted = false;
  gListenFd = -1;
  ASSERT_TRUE(ZQConOpenCommandSocket(folder.File("run")));
  const int client = ConnectClient(ZQConCommandSocketPath());
  EXPECT_EQ(ZQConServeCommandSocket(), 0);
  ASSERT_EQ(send(client, "12345678", 8, 0), 8);
  ZQConWatchedLook(false);
  EXPECT_TRUE(ZQConCommandSocketPending());
  ZQConCloseCommandSocket();
  close(client);
  gZQConWatchDescriptor = nullptr;
}

}  // namespace

namespace {

// Records as they arrive on an accepted connection: type, size, bytes.
TEST(CommandRecords, SizeMustMatchTheMessage) {
  struct Row {
    uint32_t declared;
    size_t sent;  // bytes after the 8-byte head
    int result;
  } rows[] = {
      {5, 5, 1}, {0, 0, 1}, {10, 5, 0}, {5, 10, 0}, {kZQConMaxRecord, kZQConMaxRecord, 1},
      {kZQConMaxRecord + 1, kZQConMaxRecord + 1, 0}, {0xFFFFFFFFu, 3, 0},
  };
  gOnCopyData = Handler;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.declared);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    std::string message(8 + r.sent, 'a');
    const uint32_t type = 273;
    memcpy(&message[0], &type, 4);
    memcpy(&message[4], &r.declared, 4);
    ASSERT_EQ(send(fds[1], message.data(), message.size(), 0), ssize_t(message.size()));
    EXPECT_EQ(ZQConServeConnection(fds[0]), r.result);
    close(fds[0]);
    close(fds[1]);
  }
  // A short head is dropped; nothing sent yet answers -1.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  EXPECT_EQ(ZQConServeConnection(fds[0]), -1);
  ASSERT_EQ(send(fds[1], "abc", 3, 0), 3);
  EXPECT_EQ(ZQConServeConnection(fds[0]), 0);
  close(fds[0]);
  close(fds[1]);
  gOnCopyData = nullptr;
}

}  // namespace
