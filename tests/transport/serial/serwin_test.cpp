// The COM-port driver on the terminal end of a pseudo-terminal (the test holds the other end):
// the device names, the speeds as the terminal reads them back, reads that complete only when
// their whole length has come, writes, the watched carrier (from a modem-status source of the
// test's, as pseudo-terminals have no modem lines), and the exclusive open.
#include "transport/serial/serwin.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A pseudo-terminal pair: the test writes and reads the master; the driver opens the terminal.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      path_ = ptsname(master_);
    }
    // Raw on the master's side too, so that nothing the driver writes is changed.
    termios2 t{};
    if (ioctl(master_, TCGETS2, &t) == 0) {
      t.c_oflag &= ~tcflag_t(OPOST);
      t.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
      (void)ioctl(master_, TCSETS2, &t);
    }
  }
  ~Pty() { CloseMaster(); }
  const std::string& Path() const { return path_; }
  void Say(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size()));
  }
  // What has come from the driver within a second, up to want bytes.
  std::string Heard(size_t want) {
    std::string got;
    for (int i = 0; i < 100 && got.size() < want; ++i) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) != 1) continue;
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, size_t(n));
    }
    return got;
  }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// The PORT setting of the pseudo-terminal (quoted: a word starting with a slash is a comment).
std::string Port(const Pty& pty) { return "PORT \"" + pty.Path() + "\""; }

// Opens a driver on the device with the connection text: Init's result.
int Open(CSerWin& driver, const std::string& text) {
  const tCfgRec cfg{text.c_str(), nullptr, nullptr, nullptr, nullptr};
  return driver.Init(&cfg, 0);
}

// Steps the driver until its read word leaves 1 or a second has passed.
void StepRead(CSerWin& driver) {
  for (int i = 0; i < 100 && *driver.readStatus == 1; ++i) {
    ASSERT_EQ(driver.Idle(), 0);
    if (*driver.readStatus == 1) poll(nullptr, 0, 10);
  }
}

TEST(SerWinNames, DevicePaths) {
  const struct {
    const char* port;
    const char* path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},        {"com3", "/dev/ttyS2"},     {"COM32", "/dev/ttyS31"},
      {"/dev/pts/7", "/dev/pts/7"},  {"ttyUSB0", "/dev/ttyUSB0"}, {"COM33", "/dev/COM33"},
      {"../etc/passwd", ""},         {"a/b", ""},                {"..", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QVPSerialDevicePath(c.port), c.path) << c.port;
}

TEST(SerWinSpeeds, RoundedAndReadBack) {
  Pty pty;
  ASSERT_FALSE(pty.Path().empty());
  const struct {
    int32_t config;
    uint32_t bits;
  } cases[] = {{100000, 57600}, {130000, 128000}, {7200, 7200}, {5, 19200},
               {0, 300},        {8, 57600},       {300000, 256000}, {112000, 115200}};
  for (const auto& c : cases) {
    CSerWin driver;
    ASSERT_EQ(Open(driver, Port(pty) + " CONFIG " + std::to_string(c.config)), 0)
        << c.config;
    termios2 t{};
    ASSERT_EQ(ioctl(driver.Descriptor(), TCGETS2, &t), 0);
    EXPECT_EQ(t.c_ospeed, c.bits) << c.config;
    EXPECT_EQ(t.c_ispeed, c.bits) << c.config;
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(driver.Speed(), int32_t(c.bits));
  }
  CSerWin driver;
  ASSERT_EQ(Open(driver, Port(pty)), 0);
  EXPECT_EQ(driver.BaudSet(-5), 1072);
}

TEST(SerWinSpeeds, HandshakesSetTheTerminal) {
  Pty pty;
  const struct {
    const char* settings;
    bool cts, xon;
  } cases[] = {{"HWHS 0", false, false}, {"HWHS 1", true, false}, {"HWHS 3 XONXOFF 1", true, true},
               {"HWHS 2", false, false}};
  for (const auto& c : cases) {
    CSerWin driver;
    ASSERT_EQ(Open(driver, Port(pty) + " " + c.settings), 0);
    termios2 t{};
    ASSERT_EQ(ioctl(driver.Descriptor(), TCGETS2, &t), 0);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.cts) << c.settings;
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon) << c.settings;
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xon) << c.settings;
    uint16_t supports = 9;
    driver.Supports(&supports);
    EXPECT_EQ(supports, uint16_t(c.settings[5] - '0'));
  }
}

TEST(SerWinIO, AReadCompletesWithItsWholeLength) {
  Pty pty;
  CSerWin driver;
  ASSERT_EQ(Open(driver, Port(pty) + " CONFIG 4"), 0);
  uint8_t buffer[10] = {};
  uint32_t length = 10;
  ASSERT_EQ(driver.Read(buffer, &length), 0);
  EXPECT_EQ(*driver.readStatus, 1);
  pty.Say("abcd");
  StepRead(driver);
  EXPECT_EQ(*driver.readStatus, 1);  // 4 of 10: still pending
  uint32_t flags = kSerInput, extra = 0;
  EXPECT_EQ(driver.Status(&flags, &extra), 0);
  EXPECT_EQ(extra, 0u);  // the 4 bytes are in the read already
  uint8_t other[4];
  uint32_t one = 4;
  EXPECT_EQ(driver.Read(other, &one), 1017);  // one read at a time
  pty.Say("efghijXY");
  StepRead(driver);
  EXPECT_EQ(*driver.readStatus, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), "abcdefghij");
  flags = kSerInput;
  for (int i = 0; i < 100 && extra != 2; ++i) {
    flags = kSerInput;
    ASSERT_EQ(driver.Status(&flags, &extra), 0);
  }
  EXPECT_EQ(extra, 2u);
  EXPECT_NE(flags & kSerInput, 0u);
  // A purge of input drops what waits and any pending read.
  driver.Flush(1, 0);
  flags = kSerInput;
  ASSERT_EQ(driver.Status(&flags, &extra), 0);
  EXPECT_EQ(extra, 0u);
}

TEST(SerWinIO, WritesReachTheLine) {
  Pty pty;
  CSerWin driver;
  ASSERT_EQ(Open(driver, Port(pty)), 0);
  const std::string text = "ATDT5551234\r";
  uint32_t length = uint32_t(text.size());
  ASSERT_EQ(driver.Write(reinterpret_cast<const uint8_t*>(text.data()), &length), 0);
  for (int i = 0; i < 100 && *driver.writeStatus == 1; ++i) ASSERT_EQ(driver.Idle(), 0);
  EXPECT_EQ(*driver.writeStatus, 0);
  EXPECT_EQ(pty.Heard(text.size()), text);
  uint32_t flags = kSerOutput, extra = 7;
  ASSERT_EQ(driver.Status(&flags, &extra), 0);
  EXPECT_EQ(flags & kSerOutput, 0u);
}

int gModemBits = TIOCM_CD;
int TestModemStatus(int, int* bits) {
  *bits = gModemBits;
  return 0;
}

TEST(SerWinCarrier, LostCarrierClearsTheBitAndFailsTheRead) {
  QVPSetModemStatusSource(&TestModemStatus);
  gModemBits = TIOCM_CD;
  Pty pty;
  {
    CSerWin driver;
    ASSERT_EQ(Open(driver, Port(pty)), 0);
    ASSERT_EQ(driver.SerControl(kSerWatchCarrier), 0);
    uint32_t flags = kSerCarrier, extra = 0;
    ASSERT_EQ(driver.Status(&flags, &extra), 0);
    EXPECT_NE(flags & kSerCarrier, 0u);
    uint8_t buffer[4];
    uint32_t length = 4;
    ASSERT_EQ(driver.Read(buffer, &length), 0);
    gModemBits = 0;
    flags = kSerCarrier;
    ASSERT_EQ(driver.Status(&flags, &extra), 0);  // told by the bit, not by an error
    EXPECT_EQ(flags & kSerCarrier, 0u);
    pty.CloseMaster();  // the line's input ends: the read fails
    int err = 0;
    for (int i = 0; i < 100 && err == 0; ++i) err = driver.Idle();
    EXPECT_EQ(err, 1061);
    EXPECT_EQ(*driver.readStatus, 1061);
    const uint8_t byte = 'x';
    uint32_t one = 1;
    EXPECT_EQ(driver.Write(&byte, &one), 1061);
  }
  {
    // Not watched: the carrier bit stays, and a failed write ends as the link's failure.
    Pty other;
    CSerWin driver;
    ASSERT_EQ(Open(driver, Port(other)), 0);
    uint32_t flags = kSerCarrier, extra = 0;
    ASSERT_EQ(driver.Status(&flags, &extra), 0);
    EXPECT_NE(flags & kSerCarrier, 0u);
    other.CloseMaster();
    const uint8_t byte = 'x';
    uint32_t one = 1;
    EXPECT_EQ(driver.Write(&byte, &one), 1027);
  }
  QVPSetModemStatusSource(nullptr);
}

TEST(SerWinOpen, SecondOpenIsBusyAndAMissingDeviceAbsent) {
  Pty pty;
  CSerWin first;
  ASSERT_EQ(Open(first, Port(pty)), 0);
  CSerWin second;
  EXPECT_EQ(Open(second, Port(pty)), 1057);
  // A device path longer than a COM port's name (a link to the device, say) is taken whole.
  Pty other;
  const std::string link = ::testing::TempDir() + "/qvs-serwin-a-long-name-of-a-serial-device";
  unlink(link.c_str());
  ASSERT_EQ(symlink(other.Path().c_str(), link.c_str()), 0);
  {
    CSerWin linked;
    EXPECT_EQ(Open(linked, "PORT '" + link + "'"), 0);
    EXPECT_EQ(linked.Device(), link);
  }
  unlink(link.c_str());
  CSerWin missing;
  EXPECT_EQ(Open(missing, "PORT '/dev/qvs-no-such-tty'"), 1058);
  CSerWin unnamed;
  EXPECT_EQ(Open(unnamed, ""), 1058);
  uint8_t buffer[1];
  uint32_t length = 1;
  EXPECT_EQ(unnamed.Read(buffer, &length), 1027);
}

}  // namespace
