// The pipe table and its rendezvous: clients are child processes that obtain a pipe through the
// rendezvous socket (as the command-line client does), this process serves them as the server.
// Generations tell pipes of one slot apart, stale ids are refused or ignored, the table grows
// without touching its slots, a client of another user, a malformed request and a request
// without a wake-up descriptor get no pipe, an abort reaches the client with its code, and bytes
// cross between the two processes through the rings.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testfolder.h"
#include "transport/pipes/pipetable.h"
#include "transport/pipes/serpipe.h"

namespace {

using Clock = std::chrono::steady_clock;

class PipeTableTest : public testing::Test {
 protected:
  void SetUp() override {
    QVPFreePipeTable();
    QVPSetPipeRunFolder(folder_.path() + "/run");
    QVPSetPipePeerUidForTests(uint32_t(geteuid()));
    ASSERT_EQ(QVPInitPipeTable(2), 0);
    ASSERT_EQ(QVPInitPipeDispatcher(nullptr), 0);
  }
  void TearDown() override {
    QVPClosePipeDispatcher();
    QVPFreePipeTable();
    QVPSetPipeRunFolder("");
  }

  // Runs body in a child process (its result, 0-255, is the exit status) while this process
  // serves the rendezvous and runs serve (true when done) until the child ends.
  int Child(const std::function<int()>& body, const std::function<bool()>& serve = nullptr) {
    const pid_t child = fork();
    if (child == 0) {
      // A client process has a table of its own.
      QVPFreePipeTable();
      (void)QVPInitPipeTable(2);
      _exit(body());
    }
    const auto end = Clock::now() + std::chrono::seconds(20);
    int status = 0;
    bool served = false;
    while (Clock::now() < end) {
      (void)QVPServePipeRequests(0);
      if (serve && !served) served = serve();
      if (waitpid(child, &status, WNOHANG) == child) return WEXITSTATUS(status);
      poll(nullptr, 0, 1);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  // A child that obtains a pipe and exits with 0 when it got one, else its error - 1000.
  int Obtain() {
    return Child([] {
      uint32_t id = 0;
      uint8_t* base = nullptr;
      const int err = QVPOpenPipe("Orvanta", &id, &base);
      return err == 0 ? 0 : err - 1000;
    });
  }

  TestFolder folder_;
};

TEST_F(PipeTableTest, RendezvousIsPrivate) {
  struct stat st{};
  ASSERT_EQ(stat((folder_.path() + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(QVPPipeRendezvousPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second start keeps the one socket.
  EXPECT_EQ(QVPInitPipeDispatcher(nullptr), 0);
}

TEST_F(PipeTableTest, GenerationsTellPipesOfOneSlotApart) {
  EXPECT_EQ(QVPAcceptPipe(), 0u);  // nobody waits
  ASSERT_EQ(Obtain(), 0);
  const uint32_t first = QVPAcceptPipe();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(first & 0xFFFF, 0u);
  EXPECT_EQ(PipeSlotState(0), uint32_t(kPipeOpened));
  EXPECT_EQ(QVPAcceptPipe(), 0u);
  uint8_t* base = nullptr;
  ASSERT_EQ(QVPCreatePipe("", first, &base), 0);
  ASSERT_NE(base, nullptr);
  QVPClosePipe(true, &base);
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(PipeSlotState(0), uint32_t(kPipeFree));

  ASSERT_EQ(Obtain(), 0);
  const uint32_t second = QVPAcceptPipe();
  ASSERT_NE(second, 0u);
  EXPECT_EQ(second & 0xFFFF, 0u);     // the same slot
  EXPECT_NE(second >> 16, first >> 16);  // another generation
  // The stale id: refused by the driver's lookup, ignored by an abort.
  uint8_t* stale = nullptr;
  EXPECT_EQ(QVPCreatePipe("", first, &stale), 1072);
  EXPECT_EQ(stale, nullptr);
  QVPAbortPipe(first, 1018);
  EXPECT_EQ(PipeSlotState(0), uint32_t(kPipeOpened));
  ASSERT_EQ(QVPCreatePipe("", second, &base), 0);
  uint32_t flags = 0;
  std::memcpy(&flags, QVPGetServerRxPipe(base) + kPipeFlags, 4);
  EXPECT_EQ(flags, kPipeOpenBit);
  // An id out of the table, and one with counter 0.
  EXPECT_EQ(QVPCreatePipe("", MakePipeID(7, 1), &stale), 1072);
  EXPECT_EQ(MakePipeID(0, 0), 0u);
  EXPECT_EQ(MakePipeID(kPipeNoSlot, 5), 0u);
}

TEST_F(PipeTableTest, GrowingKeepsTheSlotsAndNeverShrinks) {
  ASSERT_EQ(Obtain(), 0);
  const uint32_t id = QVPAcceptPipe();
  ASSERT_NE(id, 0u);
  const uint32_t counter0 = PipeSlotCounter(0), counter1 = PipeSlotCounter(1);
  ASSERT_EQ(QVPInitPipeTable(4), 0);
  EXPECT_EQ(PipeSlotCount(), 4u);
  EXPECT_EQ(PipeSlotState(0), uint32_t(kPipeOpened));
  EXPECT_EQ(PipeSlotCounter(0), counter0);
  EXPECT_EQ(PipeSlotCounter(1), counter1);
  EXPECT_NE(PipeSlotCounter(2), 0u);
  EXPECT_NE(PipeSlotCounter(3), 0u);
  EXPECT_NE(PipeSlotCounter(2), PipeSlotCounter(3));
  uint8_t* base = nullptr;
  EXPECT_EQ(QVPCreatePipe("", id, &base), 0);
  ASSERT_EQ(QVPInitPipeTable(1), 0);
  EXPECT_EQ(PipeSlotCount(), 4u);
}

TEST_F(PipeTableTest, FullTableAndOtherUsersGetNoPipe) {
  ASSERT_EQ(Obtain(), 0);
  ASSERT_EQ(Obtain(), 0);
  EXPECT_EQ(Obtain(), 18);  // both slots taken: 1018
  uint8_t* base = nullptr;
  const uint32_t id = QVPAcceptPipe();
  ASSERT_EQ(QVPCreatePipe("", id, &base), 0);
  QVPClosePipe(true, &base);
  QVPSetPipePeerUidForTests(uint32_t(geteuid()) + 1);
  EXPECT_EQ(Obtain(), 18);
  EXPECT_EQ(PipeSlotState(0), uint32_t(kPipeFree));
  QVPSetPipePeerUidForTests(uint32_t(geteuid()));
  EXPECT_EQ(Obtain(), 0);
}

// A raw request at the rendezvous: the 32-bit answer, or -1 when none came.
int64_t RawRequest(const void* record, size_t size, int fd) {
  const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, QVPPipeRendezvousPath().c_str());
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  iovec iov{const_cast<void*>(record), size};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  (void)sendmsg(s, &message, MSG_NOSIGNAL);
  (void)QVPServePipeRequests(0);
  uint32_t answer = 0;
  pollfd p{s, POLLIN, 0};
  const bool got = poll(&p, 1, 2000) == 1 && recv(s, &answer, sizeof answer, 0) == 4;
  close(s);
  return got ? int64_t(answer) : -1;
}

TEST_F(PipeTableTest, MalformedRequestsGetNoPipe) {
  const int event = eventfd(0, EFD_CLOEXEC);
  int plain[2];
  ASSERT_EQ(pipe(plain), 0);
  const uint32_t good[2] = {10012, 1};
  const uint32_t otherMessage[2] = {10013, 1};
  const uint32_t otherParameter[2] = {10012, 2};
  const uint32_t longer[3] = {10012, 1, 0};
  struct Case {
    const void* record;
    size_t size;
    int fd;
  } cases[] = {
      {good, 4, event},             // short
      {longer, 12, event},          // long
      {otherMessage, 8, event},     // another message
      {otherParameter, 8, event},   // another parameter
      {good, 8, -1},                // no wake-up descriptor
      {good, 8, plain[0]},          // a descriptor that is not an eventfd
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RawRequest(c.record, c.size, c.fd), 0) << c.size << " " << c.fd;
    EXPECT_EQ(PipeSlotState(0), uint32_t(kPipeFree));
  }
  const int64_t id = RawRequest(good, 8, event);
  EXPECT_GT(id, 0);
  EXPECT_EQ(PipeSlotState(0), uint32_t(kPipeCreated));
  close(event);
  close(plain[0]);
  close(plain[1]);
}

TEST_F(PipeTableTest, AbortReachesTheClientWithItsCode) {
  const int result = Child(
      [] {
        CSerPipe client;
        const tCfgRec cfg{"ORIG 1", nullptr};
        int err = client.Init(&cfg, 0);
        // The abort may come after the client has looked: its health check finds it.
        for (int i = 0; i < 2000 && err == 0; ++i) {
          err = client.PipeStatus(2);
          if (err == 0) poll(nullptr, 0, 1);
        }
        return err - 1000;
      },
      [] {
        const uint32_t id = QVPAcceptPipe();
        if (id == 0) return false;
        QVPAbortPipe(id, 1018);
        return true;
      });
  EXPECT_EQ(result, 18);
  EXPECT_EQ(PipeSlotState(0), uint32_t(kPipeFree));
}

TEST_F(PipeTableTest, BytesCrossBetweenTwoProcesses) {
  constexpr uint32_t kTotal = 300000;  // more than four rings' worth
  std::vector<uint8_t> sent(kTotal);
  for (uint32_t i = 0; i < kTotal; ++i) sent[i] = uint8_t(i * 7 + i / 251);
  std::unique_ptr<CSerPipe> server;
  std::vector<uint8_t> got;
  uint8_t chunk[1000];
  bool reading = false;
  const int result = Child(
      [&sent] {
        CSerPipe client;
        const tCfgRec cfg{"ORIG 1", nullptr};
        if (int err = client.Init(&cfg, 0)) return err - 1000;
        // Writes of 1000 bytes, each waiting for room as the link's framing does.
        for (uint32_t at = 0; at < sent.size(); at += 1000) {
          uint32_t length = 1000;
          uint16_t* status = nullptr;
          if (client.WriteMulti(sent.data() + at, &length, &status) != 0) return 1;
          while (*status == 1) {
            if (client.Idle() != 0) return 2;
          }
          if (*status != 0) return 3;
        }
        client.Close(true);
        // Stay until the server has let go.
        for (int i = 0; i < 20000 && client.PipeStatus(3) == 1; ++i) poll(nullptr, 0, 1);
        return 0;
      },
      [&] {
        if (!server) {
          const uint32_t id = QVPAcceptPipe();
          if (id == 0) return false;
          server = std::make_unique<CSerPipe>();
          const std::string text = "PIPEID " + std::to_string(id) + " ORIG 0";
          const tCfgRec cfg{text.c_str(), nullptr};
          if (server->Init(&cfg, 1) != 0) return true;
        }
        for (;;) {
          if (server->Idle() != 0) return true;
          if (reading && *server->readStatus == 1) return false;
          if (reading) got.insert(got.end(), chunk, chunk + sizeof chunk);
          reading = false;
          if (got.size() >= kTotal) {
            server.reset();  // lets go of the pipe
            return true;
          }
          uint32_t length = sizeof chunk;
          if (server->Read(chunk, &length) != 0) return true;
          reading = true;
        }
      });
  EXPECT_EQ(result, 0);
  ASSERT_EQ(got.size(), size_t(kTotal));
  EXPECT_TRUE(got == sent);
}

}  // namespace
