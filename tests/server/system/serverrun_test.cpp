// The real program started on the demo post office in a scratch home folder, driven over
// loopback TCP on a port picked at run time: clients handed to the network sessions, a client
// beyond the session count refused, the fast shutdown on SIGTERM and the polite one on SIGINT,
// the recovery after SIGKILL, a second server standing by, and a directory swap cut short
// finished at start-up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <thread>

#include "base/crypto/zqcrc.h"
#include "base/mem/zqbyteorder.h"
#include "pofixture.h"
#include "serverprocess.h"
#include "sourcedir.h"
#include "transport/link/rsakey.h"
#include "server/login/serverkey.h"

namespace {

// A connection from source, one of this machine's loopback addresses (the whole of 127/8): one
// address holds a single connection that has not logged in.
int Connect(uint16_t port, const char* source = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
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
      const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
    }
  }
  return false;
}

constexpr const char* kStarting = "Enabling ZQTask kernel - server starting...";
constexpr const char* kNoSessions = "QV/TCP: No network sessions available.";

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

TEST_F(ServerRun, HandsClientsToSessionsRefusesTheThirdAndStopsOnSigterm) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor(kStarting)) << server.text();
  EXPECT_NE(server.text().find(PortLine()), std::string::npos) << server.text();
  EXPECT_NE(server.text().find("QV/TCP: Warning: Standard QVP/TCP port 510 is not in use."),
            std::string::npos);
  ASSERT_TRUE(server.WaitFor("Orvanta Selvo 8.0 (Build 231) started.")) << server.text();

  const int first = Connect(port_, "127.0.0.2");
  const int second = Connect(port_, "127.0.0.3");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Both are held by a session: neither is closed.
  EXPECT_FALSE(ClosedWithin(first, 500));
  EXPECT_FALSE(ClosedWithin(second, 100));
  EXPECT_EQ(server.Count(kNoSessions), 0u) << server.text();

  const int third = Connect(port_, "127.0.0.4");
  ASSERT_GE(third, 0);
  EXPECT_TRUE(server.WaitFor(kNoSessions)) << server.text();
  EXPECT_TRUE(ClosedWithin(third, 5000));
  close(third);

  // A session whose client left takes the next one.
  close(first);
  bool taken = false;
  for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t refused = server.Count(kNoSessions);
    const int fourth = Connect(port_);
    ASSERT_GE(fourth, 0);
    taken = !ClosedWithin(fourth, 300);
    server.Pump(0);
    if (taken) {
      EXPECT_EQ(server.Count(kNoSessions), refused) << server.text();
    }
    close(fourth);
  }
  EXPECT_TRUE(taken) << server.text();

  // SIGTERM is the service stop: the fast shutdown, with a client still connected.
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.text();
  const std::string& out = server.text();
  const size_t fast = out.find("Fast Shutdown Requested");
  const size_t disabling = out.find("Disabling ZQTask kernel - server shutting down...");
  const size_t terminated = out.find("Server Terminated.");
  EXPECT_NE(fast, std::string::npos) << out;
  EXPECT_EQ(out.find("Polite Shutdown Requested"), std::string::npos) << out;
  EXPECT_NE(disabling, std::string::npos) << out;
  EXPECT_NE(terminated, std::string::npos) << out;
  EXPECT_LT(fast, disabling);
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
  // A fresh post office starts without a SysID table and ends with one (0600, the header alone
  // while no conference has an entry).
  EXPECT_NE(server.text().find("SysID Table is missing or incomplete - recovered."),
            std::string::npos);
  const std::string table = office_.File("ZUZU/SysIDTab");
  struct stat info{};
  ASSERT_EQ(stat(table.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(table, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 32u) << server.text();
  EXPECT_EQ(bytes.substr(8, 4), "ISYS");
  EXPECT_EQ(bytes.size(), 32u + 14u * ZQGetLE32(reinterpret_cast<const uint8_t*>(bytes.data())));
}

// The files the server keeps in its folder are written at the stop, whatever volume number the
// running server has given its folder, and read back at the next start.
TEST_F(ServerRun, TheStopSavesTheReminderQueueForTheNextStart) {
  {
    // The fixture has had an audit and no queue file: the queue is rebuilt from every user's
    // calendar (the directory's answer of a single user included).
    Server server(office_.home);
    ASSERT_TRUE(server.WaitFor("Rebuild of calendar reminder queue complete.")) << server.text();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.text();
    EXPECT_EQ(server.text().find("Rebuild alarms"), std::string::npos) << server.text();
    EXPECT_EQ(server.text().find(" not saved"), std::string::npos) << server.text();
  }
  struct stat info{};
  ASSERT_EQ(stat(office_.File("ZUZU/AlarmQ").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Server again(office_.home);
  ASSERT_TRUE(again.WaitFor("started.")) << again.text();
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0) << again.text();
  EXPECT_EQ(again.text().find("No Alarm queue"), std::string::npos) << again.text();
  EXPECT_EQ(again.text().find(" not saved"), std::string::npos) << again.text();
}

TEST_F(ServerRun, KilledServerIsRecoveredAtTheNextStart) {
  {
    Server server(office_.home);
    ASSERT_TRUE(server.WaitFor("started.")) << server.text();
    EXPECT_EQ(server.text().find("Server Recovered"), std::string::npos);
    server.Signal(SIGKILL);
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
  EXPECT_EQ(second.Wait(), 1) << second.text();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.text();
}

TEST_F(ServerRun, DirectorySwapCutShortIsFinishedAtStartUp) {
  // A rebuild stopped between its renames: "OrgDir" already "OldODir", "TmpODir" whole.
  std::filesystem::rename(office_.File("ZUZU/OrgDir"), office_.File("ZUZU/TmpODir"));
  std::filesystem::create_directories(office_.File("ZUZU/OldODir"));
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_TRUE(std::filesystem::exists(office_.File("ZUZU/OrgDir")));
  EXPECT_FALSE(std::filesystem::exists(office_.File("ZUZU/TmpODir")));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.text();
}

// A user addition a crash cut short (its journal left in the server folder) is undone at the
// next start, before any session can find the user half made.
TEST_F(ServerRun, InterruptedUserAdditionIsUndoneAtStartUp) {
  uint8_t journal[60] = {'Q', 'V', 'U', 'S', 'R', 'J', 'N', '1'};
  ZQPutLE16(journal + 8, 1);        // an addition
  ZQPutLE16(journal + 10, 0);       // before its folders were known
  ZQPutLE32(journal + 12, 987654);  // a CID nobody has
  ZQPutLE16(journal + 16, 1);
  ZQPutLE16(journal + 18, 1);
  std::memcpy(journal + 24, "\x05ghost", 6);
  ZQPutLE32(journal + 56, CalcCRC32Long(journal, 56));
  const std::string path = office_.File("ZUZU/UserJrnl");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(journal), sizeof journal);
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(server.text().find("undoing the interrupted addition of ghost"), std::string::npos)
      << server.text();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.text();
}

}  // namespace

namespace {

// The one file named "Keys" below the home folder ("" when there is none).
std::string FindKeys(const std::string& home) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    if (entry.path().filename() == "Keys") return entry.path().string();
  return "";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string HexOf(const uint8_t* bytes, size_t count) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

}  // namespace

// The first start generates the server's key and writes "Keys" (0600, ten records of 710
// bytes); the second loads the same key without generating one. The stored parts, read by a
// reader of our own, make a key the cryptography package accepts, and openssl's raw RSA with it
// decrypts what the server's public key encrypted.
TEST_F(ServerRun, FirstStartWritesThePrivateKeyFileAndTheNextLoadsIt) {
  constexpr const char* kGenerating = "Generating secure encryption keys...";
  std::string log;
  {
    Server server(office_.home);
    ASSERT_TRUE(server.WaitFor("started.")) << server.text();
    EXPECT_NE(server.text().find(kGenerating), std::string::npos);
    EXPECT_EQ(server.text().find("Strong encryption unavailable"), std::string::npos);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.text();
    log = server.text();
  }
  const std::string keys = FindKeys(office_.home);
  ASSERT_FALSE(keys.empty()) << log;
  struct stat info{};
  ASSERT_EQ(stat(keys.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string first = ReadAll(keys);
  ASSERT_EQ(first.size(), 710u);
  {
    Server server(office_.home);
    ASSERT_TRUE(server.WaitFor("started.")) << server.text();
    EXPECT_EQ(server.text().find(kGenerating), std::string::npos) << server.text();
    EXPECT_EQ(server.text().find("Strong encryption unavailable"), std::string::npos);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.text();
  }
  EXPECT_EQ(ReadAll(keys), first);

  tSavedKeyData data;
  UnpackSavedKeyData(reinterpret_cast<const uint8_t*>(first.data()), int32_t(first.size()), &data);
  tSavedKeyData publicOnly = {};
  publicOnly.parts[kRSAPartE] = data.parts[kRSAPartE];
  publicOnly.parts[kRSAPartN] = data.parts[kRSAPartN];
  tRSAKey* key = NewRSAKey();
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(SetKeyPartFromBytes(key, kRSAPartE, data.parts[kRSAPartE].bytes,
                                data.parts[kRSAPartE].count), 0);
  ASSERT_EQ(SetKeyPartFromBytes(key, kRSAPartN, data.parts[kRSAPartN].bytes,
                                data.parts[kRSAPartN].count), 0);
  uint8_t message[128], cipher[128] = {};
  for (int i = 0; i < 128; ++i) message[i] = uint8_t(i * 91 + 3);
  message[0] = 0x2A;  // below the modulus
  ASSERT_EQ(RSAPublicEncrypt(128, message, cipher, key), 128);
  FreeRSAKey(key);
  const std::string folder = SourceDirOf(__FILE__);
  const std::string command =
      "python3 " + folder + "/keys_reader.py '" + keys + "' " + HexOf(cipher, 128);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) out += line;
  EXPECT_EQ(pclose(pipe), 0) << out;
  EXPECT_EQ(out, "True True 1024 10001\n" + HexOf(message, 128) + "\n");
}

// A key file whose modulus count is 0 is damaged: the server says so and runs without a key.
TEST_F(ServerRun, DamagedKeyFileLeavesTheServerWithoutAKey) {
  {
    Server server(office_.home);
    ASSERT_TRUE(server.WaitFor("started.")) << server.text();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.text();
  }
  const std::string keys = FindKeys(office_.home);
  ASSERT_FALSE(keys.empty());
  std::string bytes = ReadAll(keys);
  ASSERT_EQ(bytes.size(), 710u);
  // The count of n (field 1105) is the fourth record: after two of 134 bytes and one of 8.
  ASSERT_EQ(uint8_t(bytes[276]), 0x04);
  ASSERT_EQ(uint8_t(bytes[277]), 0x51);
  bytes[282] = bytes[283] = 0;
  std::ofstream(keys, std::ios::binary | std::ios::trunc) << bytes;
  chmod(keys.c_str(), 0644);
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_NE(server.text().find("may be read by other accounts"), std::string::npos);
  EXPECT_NE(server.text().find("Strong encryption unavailable."), std::string::npos);
  EXPECT_NE(server.text().find("1007"), std::string::npos);
  EXPECT_EQ(server.text().find("Generating secure encryption keys..."), std::string::npos);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.text();
}
