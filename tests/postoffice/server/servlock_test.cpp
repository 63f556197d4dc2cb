/*
 * Checks the lock file that lets one server run while another stands by. The record tests encode
 * and decode the 64 bytes in memory. The ServLockTest cases call OpenLockFile against a free lock,
 * a missing folder and a lock held by the test itself. The last test forks two real server
 * processes that talk to the parent through pipes, kills the active one and follows the other as
 * it takes over. The lock decides who is active; the status in the record tells a waiting server
 * what the holder is doing.
 */
#include "postoffice/server/servlock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "potest.h"
#include "seams/server/engineseam.h"

namespace {

// The size field and the number of bytes returned are set separately, so a record can claim more
// than it has. The length must not exceed kLockRecordSize.
std::string RecordBytes(tStandbyStatus status, uint16_t size, int length) {
  tLockFile record{};
  record.marker = kLockMarker;
  record.size = size;
  record.status = status;
  uint8_t bytes[kLockRecordSize];
  EncodeLockRecord(record, bytes);
  return std::string(reinterpret_cast<char*>(bytes), size_t(length));
}

TEST(LockRecord, DecodesOnlyConsistentRecords) {
  // A shorter record is accepted if its size field agrees: 40 bytes saying 40 pass, 40 bytes
  // saying 64 give 4118, as do no bytes or a wrong marker.
  const struct {
    const char* name;
    std::string bytes;
    int32_t result;
  } cases[] = {
      {"full", RecordBytes(kStandbyActive, 64, 64), 0},
      {"40 bytes saying 40", RecordBytes(kStandbyActive, 40, 40), 0},
      {"40 bytes saying 64", RecordBytes(kStandbyActive, 64, 40), 4118},
      {"empty", std::string(), 4118},
      {"other marker", std::string(64, '\0'), 4118},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tLockFile record{};
    EXPECT_EQ(DecodeLockRecord(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                               int32_t(c.bytes.size()), &record),
              c.result);
    if (c.result == 0) {
      // The status lies beyond the first 40 bytes, so the short record yields 0 although it was
      // encoded as active.
      EXPECT_EQ(record.status, c.bytes.size() == 64 ? kStandbyActive : 0);  // bytes not read: 0
    } else {
      EXPECT_EQ(record.marker, 0u);
    }
  }
  EXPECT_EQ(LockPlatformCode(5), 1);
  EXPECT_EQ(LockPlatformCode(8), 4);
  EXPECT_EQ(LockPlatformCode(42), 0);
  const std::string bytes = RecordBytes(kStandbyStarting, 64, 64);
  // The marker starts at offset 32, followed by the size, 64 or 0x40, low byte first.
  EXPECT_EQ(bytes.substr(32, 6), std::string("\x01LOK\x40\x00", 6));
  EXPECT_EQ(uint8_t(bytes[62]), 0xFF);
}

class ServLockTest : public PostOfficeTest {
 protected:
  void SetUp() override {
    PostOfficeTest::SetUp();
    // The tests find the file in home_, so this drive path must lead there.
    SetLockFileFolder("T:\\");
    gServerStopRequested = 0;
  }
  void TearDown() override {
    // Some tests end with the lock still held; it is given up before the base fixture takes down
    // its folder.
    CloseLockFile();
    SetLockFileFolder(nullptr);
    gConSetTitleProc = nullptr;
    gServerStopRequested = 0;
    PostOfficeTest::TearDown();
  }
  // Holds the lock as another process would: its own open file description.
  int HoldLock(const std::string& record) {
    const int fd = open(home_.File("ServLock").c_str(), O_RDWR | O_CREAT, 0600);
    // Zeroed fields matter: start and length 0 cover the whole file, and the system demands a zero
    // l_pid for this kind of lock.
    struct flock lock{};
    lock.l_type = F_WRLCK;
    // A lock of this kind belongs to the open file description, so it blocks OpenLockFile even
    // inside one process. An ordinary fcntl lock belongs to the process and would not. It lasts
    // until the returned descriptor is closed.
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(pwrite(fd, record.data(), record.size(), 0), ssize_t(record.size()));
    return fd;
  }
};

TEST_F(ServLockTest, FirstServerCreatesAndStampsTheFile) {
  ASSERT_EQ(OpenLockFile(), 0);
  struct stat info{};
  ASSERT_EQ(stat(home_.File("ServLock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 64);
  tLockFile record{};
  ASSERT_EQ(ReadLockFile(&record), 0);
  EXPECT_EQ(record.status, kStandbyStarting);
  EXPECT_EQ(record.version, 8000);
  EXPECT_EQ(record.build, 231);
  EXPECT_GT(record.dateTime, 3800000000u);  // a date of this century
  // Stamping returns nothing, so the record is read back to see its effect.
  StampLockFile(kStandbyActive);
  ASSERT_EQ(ReadLockFile(&record), 0);
  EXPECT_EQ(record.status, kStandbyActive);
  ASSERT_EQ(UpdateLockStatus(kStandbyTools), 0);
  ASSERT_EQ(ReadLockFile(&record), 0);
  EXPECT_EQ(record.status, kStandbyTools);
  CloseLockFile();
  // Once the lock file is closed, reading fails with its own code instead of returning old data.
  EXPECT_EQ(ReadLockFile(&record), 4104);
}

TEST_F(ServLockTest, MissingPostOfficeFolderIsAnError) {
  SetLockFileFolder("T:\\NoSuchFolder");
  EXPECT_EQ(OpenLockFile(), 4105);
  EXPECT_FALSE(LockFileHeld());
}

TEST_F(ServLockTest, UnknownHolderStatusStopsTheStart) {
  // The record is well formed but its status is 0, so the start ends with 1106 rather than waiting
  // for the holder.
  const int fd = HoldLock(RecordBytes(0, 64, 64));
  EXPECT_EQ(OpenLockFile(), 1106);
  EXPECT_NE(console_.find("Hot standby: standby status could not be determined."), std::string::npos);
  close(fd);
}

int gTitles = 0;
// OpenLockFile runs on the test's only thread and the lock stays held, so the stop request has to
// come from inside the call. The title change for standby gives that chance.
void StopOnTitle(const char* /*title*/) {
  ++gTitles;
  gServerStopRequested = 1;
}

TEST_F(ServLockTest, StandbyAskedToStopLeavesWithoutTheLock) {
  const int fd = HoldLock(RecordBytes(kStandbyTools, 64, 64));
  gTitles = 0;
  gConSetTitleProc = StopOnTitle;
  EXPECT_EQ(OpenLockFile(), 4109);
  EXPECT_EQ(gTitles, 1);
  EXPECT_FALSE(LockFileHeld());
  EXPECT_NE(console_.find("Hot standby: Orvanta Tools is running."), std::string::npos);
  close(fd);
}

// ---- Two servers in two processes ----

int gOut = -1;
// Writes straight to the pipe without buffering, so the parent sees each text at once and nothing
// is lost when the process is killed.
int WriteConsole(const char* format, va_list args) {
  char text[1024];
  const int n = ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  (void)!write(gOut, text, std::strlen(text));
  return n;
}
void WriteTitle(const char* title) {
  // The prefix lets the parent tell titles from console output.
  const std::string line = std::string("TITLE ") + title + "\n";
  (void)!write(gOut, line.data(), line.size());
}

// Reads lines from fd until one contains what; all lines read are appended to seen.
bool ReadUntil(int fd, const std::string& what, std::string* seen) {
  // Reading one byte at a time takes nothing beyond the matching line, so the next call goes on
  // right after it. The call blocks while the writer is alive and silent, and returns false once
  // the pipe ends.
  char c;
  std::string line;
  while (read(fd, &c, 1) == 1) {
    *seen += c;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.find(what) != std::string::npos) return true;
    line.clear();
  }
  return false;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A server process: takes the lock (standing by as long as it must), says so, stamps the active
// status when the parent writes a byte to go, and then runs until it is killed.
pid_t StartServer(int* out, int* go) {
  // The first pipe carries output from child to parent, the second the go byte from parent to
  // child.
  int outPipe[2];
  int goPipe[2];
  if (pipe(outPipe) != 0 || pipe(goPipe) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(outPipe[0]);
    close(goPipe[1]);
    gOut = outPipe[1];
    ZQConSetConsoleOutput(WriteConsole);
    gConSetTitleProc = WriteTitle;
    // Blocks here for as long as another process holds the lock, so the RESULT line marks the end
    // of the standby.
    const int32_t result = OpenLockFile();
    const std::string line = "RESULT " + std::to_string(result) + "\n";
    (void)!write(gOut, line.data(), line.size());
    char c;
    if (read(goPipe[0], &c, 1) == 1) StampLockFile(kStandbyActive);
    (void)!write(gOut, "STAMPED\n", 8);
    // The child must not return into the test framework, or it would run the rest of the tests a
    // second time.
    for (;;) pause();
  }
  // If the parent kept this write end, ReadUntil would not see the end of the pipe after the
  // child's death and would hang.
  close(outPipe[1]);
  close(goPipe[0]);
  *out = outPipe[0];
  *go = goPipe[1];
  return child;
}

std::string Lslocks() {
  std::string text;
  // Error output is merged in, so a failed check also shows why the command gave no list.
  FILE* pipe = popen("lslocks --noheadings --raw -o TYPE,MODE,INODE 2>&1", "r");
  if (pipe == nullptr) return text;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) text += line;
  pclose(pipe);
  return text;
}

tLockFile StoredRecord(const std::string& path) {
  tLockFile record{};
  // A separate descriptor without a lock can read while a server holds the file, because such
  // locks are advisory.
  const int fd = open(path.c_str(), O_RDONLY);
  uint8_t bytes[kLockRecordSize];
  const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
  close(fd);
  EXPECT_EQ(got, kLockRecordSize);
  EXPECT_EQ(DecodeLockRecord(bytes, int32_t(got), &record), 0);
  return record;
}

// Each step waits for a line from a child before the next begins, so the order does not depend on
// timing. The parent does not open the lock itself: a descriptor passed on by fork would share the
// lock and keep it alive after the holder's death.
TEST_F(ServLockTest, HotStandbyTakesOverWhenTheActiveServerDies) {
  int firstOut = -1, firstGo = -1, secondOut = -1, secondGo = -1;
  const pid_t first = StartServer(&firstOut, &firstGo);
  ASSERT_GT(first, 0);
  std::string firstSeen;
  // The first server must have the lock before the second starts, or either could win.
  ASSERT_TRUE(ReadUntil(firstOut, "RESULT", &firstSeen));
  EXPECT_NE(firstSeen.find("RESULT 0"), std::string::npos);
  ASSERT_EQ(write(firstGo, "g", 1), 1);
  ASSERT_TRUE(ReadUntil(firstOut, "STAMPED", &firstSeen));
  // The active status must be stored by now, since the second server's message depends on it.
  EXPECT_EQ(StoredRecord(home_.File("ServLock")).status, kStandbyActive);

  const pid_t second = StartServer(&secondOut, &secondGo);
  ASSERT_GT(second, 0);
  std::string seen;
  ASSERT_TRUE(ReadUntil(secondOut, "Hot standby: Entering STANDBY mode...", &seen));
  // The text gathered so far ends with the standby line, so the title and the reason were given
  // before it.
  EXPECT_NE(seen.find("TITLE Orvanta Selvo 8.0 (Build 231) (HOT STANDBY - READY)"), std::string::npos);
  EXPECT_NE(seen.find("Hot standby: Another server is active."), std::string::npos);

  // The first server's lock, as the system lists it.
  struct stat info{};
  ASSERT_EQ(stat(home_.File("ServLock").c_str(), &info), 0);
  EXPECT_NE(Lslocks().find("OFDLCK WRITE " + std::to_string(info.st_ino)), std::string::npos)
      << Lslocks();

  // SIGKILL allows no cleanup, so the record still says active and just the system's release of
  // the lock can let the second server in.
  ASSERT_EQ(kill(first, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(ReadUntil(secondOut, "RESULT", &seen));
  EXPECT_NE(seen.find("RESULT 0"), std::string::npos);
  EXPECT_NE(seen.find("Server continuing startup as the ACTIVE server."), std::string::npos);
  EXPECT_NE(seen.find("(HOT STANDBY - ACTIVATED)"), std::string::npos);
  // All output since the start is in seen, so a count of 1 shows that waiting does not repeat the
  // messages.
  EXPECT_EQ(Count(seen, "Hot standby: Another server is active."), 1);
  EXPECT_EQ(Count(seen, "Hot standby: Entering STANDBY mode..."), 1);
  tLockFile record = StoredRecord(home_.File("ServLock"));
  // Taking over replaces the dead server's active status with starting; active comes back when the
  // go byte is sent.
  EXPECT_EQ(record.status, kStandbyStarting);
  EXPECT_EQ(record.size, 64);
  EXPECT_EQ(record.version, 8000);

  ASSERT_EQ(write(secondGo, "g", 1), 1);
  ASSERT_TRUE(ReadUntil(secondOut, "STAMPED", &seen));
  EXPECT_EQ(StoredRecord(home_.File("ServLock")).status, kStandbyActive);
  // The server waits in an endless loop, so it is killed and then reaped.
  kill(second, SIGKILL);
  waitpid(second, &status, 0);
  for (int fd : {firstOut, firstGo, secondOut, secondGo}) close(fd);
}

}  // namespace
