// The modem exchange on its two terminal devices: a dial rings the other modem, which connects on
// ATA or by itself after its S0 rings; bytes pass both ways untouched; the escape and ATH, or the
// device closed, drop the carrier on the far side; a dial nobody answers gets NO ANSWER, and a
// result asked for on demand is the next dial's; a call rings on while the called device is closed
// and through its modem's reset. With a gate in front of the first modem, a call it answers passes
// nothing on until the caller has given the gate's reply.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/buildpaths.h"
#include "tests/testfolder.h"

namespace {

using std::chrono::milliseconds;

class ModemExchange : public testing::Test {
 protected:
  void SetUp() override {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> args = {"modemexchange", folder_.path(), "--ring-ms", "100",
                                     "--rings", "6", "--guard-ms", "100"};
    args.insert(args.end(), extra_.begin(), extra_.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
      dup2(out[1], 1);
      execv(MODEMEXCHANGE_BINARY, argv.data());
      _exit(127);
    }
    close(out[1]);
    char ready[6] = {};
    ASSERT_EQ(read(out[0], ready, 6), 6);
    close(out[0]);
    ASSERT_EQ(std::string(ready, 6), "ready\n");
    for (int i = 0; i < 2; ++i) {
      fd_[i] = OpenDevice(i);
      ASSERT_GE(fd_[i], 0);
    }
  }
  void TearDown() override {
    for (int fd : fd_) {
      if (fd >= 0) close(fd);
    }
    if (child_ > 0) {
      kill(child_, SIGTERM);
      int status = 0;
      waitpid(child_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  int OpenDevice(int i) {
    const std::string path = folder_.path() + (i == 0 ? "/modemA" : "/modemB");
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
  }
  void Send(int i, const std::string& text) {
    ASSERT_EQ(write(fd_[i], text.data(), text.size()), ssize_t(text.size()));
  }
  // Reads from device i until text has come (within two seconds): what came up to its end.
  std::string Until(int i, const std::string& text) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + milliseconds(2000);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_[i], POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      char buffer[256];
      const ssize_t n = read(fd_[i], buffer, sizeof buffer);
      if (n > 0) got.append(buffer, size_t(n));
    }
    return got;
  }
  // What device i holds after a short quiet time.
  std::string Pending(int i, int ms = 150) {
    std::this_thread::sleep_for(milliseconds(ms));
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(fd_[i], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    return got;
  }
  // Both modems quiet (no echo), then A dials and B answers: both connected.
  void Call(bool autoAnswer) {
    Send(0, "ATE0\r");
    ASSERT_NE(Until(0, "OK\r\n").find("\r\nOK\r\n"), std::string::npos);
    Send(1, autoAnswer ? "ATE0S0=2\r" : "ATE0\r");
    ASSERT_NE(Until(1, "OK\r\n").find("OK"), std::string::npos);
    Send(0, "ATDT5551234\r");
    const std::string rings = Until(1, autoAnswer ? "CONNECT 9600\r\n" : "RING\r\n");
    if (autoAnswer) {
      EXPECT_EQ(rings, "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 9600\r\n");
    } else {
      EXPECT_EQ(rings, "\r\nRING\r\n");
      Send(1, "ATA\r");
      EXPECT_NE(Until(1, "CONNECT 9600\r\n").find("CONNECT 9600"), std::string::npos);
    }
    EXPECT_NE(Until(0, "CONNECT 9600\r\n").find("CONNECT 9600"), std::string::npos);
    (void)Pending(1, 0);
  }

  std::vector<std::string> extra_;  // further options
  TestFolder folder_;
  pid_t child_ = -1;
  int fd_[2] = {-1, -1};
};

TEST_F(ModemExchange, AnsweredCallPassesBytesBothWaysUntilTheEscapeAndHangUp) {
  Send(0, "AT&F\r");
  EXPECT_EQ(Until(0, "OK\r\n"), "AT&F\r\r\nOK\r\n");  // echo on after a reset
  Call(false);
  // Bytes pass untouched, a "+++" inside the data among them.
  std::string data = "hello+++world";
  for (int b = 0; b < 256; ++b) data += char(b);
  Send(0, data);
  EXPECT_EQ(Until(1, data.substr(data.size() - 8)), data);
  Send(1, "reply\r");
  EXPECT_EQ(Until(0, "reply\r"), "reply\r");
  // The escape between guard times: the modem takes commands again, the call held.
  std::this_thread::sleep_for(milliseconds(300));
  Send(0, "+++");
  EXPECT_EQ(Until(0, "OK\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(Pending(1), "+++");  // the far side saw the escape's bytes, nothing else
  Send(0, "ATH\r");
  EXPECT_EQ(Until(0, "OK\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(Until(1, "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  // Both take commands again; a new call connects.
  Send(1, "AT\r");
  EXPECT_EQ(Until(1, "OK\r\n"), "\r\nOK\r\n");
  Call(false);
}

TEST_F(ModemExchange, AutoAnswerConnectsAfterItsRings) { Call(true); }

TEST_F(ModemExchange, ClosingTheDeviceDropsTheCarrierOnTheFarSide) {
  Call(false);
  close(fd_[0]);
  EXPECT_EQ(Until(1, "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  // The device opened again finds its modem in command mode.
  fd_[0] = OpenDevice(0);
  ASSERT_GE(fd_[0], 0);
  (void)Pending(0);
  Send(0, "AT\r");
  EXPECT_NE(Until(0, "OK\r\n").find("OK\r\n"), std::string::npos);
}

TEST_F(ModemExchange, UnansweredDialAndResultsOnDemand) {
  Send(0, "ATE0\r");
  (void)Until(0, "OK\r\n");
  Send(0, "ATD1\r");
  EXPECT_EQ(Until(0, "NO ANSWER\r\n"), "\r\nNO ANSWER\r\n");
  std::string rings;
  for (int k = 0; k < 6; ++k) rings += "\r\nRING\r\n";
  EXPECT_EQ(Pending(1, 0), rings);
  EXPECT_EQ(Pending(1), "");  // the ringing stopped
  for (const char* result : {"BUSY", "NO ANSWER", "NO CARRIER", "NO DIALTONE"}) {
    std::ofstream(folder_.path() + "/dialresult") << result << "\n";
    Send(0, "ATDT2\r");
    EXPECT_EQ(Until(0, std::string(result) + "\r\n"), "\r\n" + std::string(result) + "\r\n");
    EXPECT_EQ(Pending(1, 50), "");  // nothing rang
  }
  // The result was for one dial only.
  Send(0, "ATDT3\r");
  EXPECT_EQ(Until(1, "RING\r\n"), "\r\nRING\r\n");
  Send(1, "ATH\r");  // refused while ringing
  EXPECT_NE(Until(1, "OK\r\n").find("OK"), std::string::npos);
  EXPECT_EQ(Until(0, "NO ANSWER\r\n"), "\r\nNO ANSWER\r\n");
}

// A call that comes while nobody holds the called modem's device (a server resetting its line)
// rings on: the program opening the device resets its modem, hears the rings and answers.
TEST_F(ModemExchange, CallRingsOnWhileTheLineIsClosedAndThroughItsReset) {
  Send(0, "ATE0\r");
  (void)Until(0, "OK\r\n");
  close(fd_[1]);
  fd_[1] = -1;
  Send(0, "ATDT7\r");
  std::this_thread::sleep_for(milliseconds(150));
  fd_[1] = OpenDevice(1);
  ASSERT_GE(fd_[1], 0);
  tcflush(fd_[1], TCIFLUSH);  // as a serial driver's open purges what waited
  Send(1, "ATZ\r");
  EXPECT_NE(Until(1, "OK\r\n").find("OK"), std::string::npos);
  EXPECT_NE(Until(1, "RING\r\n").find("RING"), std::string::npos);
  Send(1, "ATA\r");
  EXPECT_NE(Until(1, "CONNECT 9600\r\n").find("CONNECT 9600"), std::string::npos);
  EXPECT_NE(Until(0, "CONNECT 9600\r\n").find("CONNECT 9600"), std::string::npos);
}

}  // namespace

class GatedExchange : public ModemExchange {
 protected:
  GatedExchange() { extra_ = {"--gate", "login: ", "office"}; }
};

TEST_F(GatedExchange, ACallToTheFirstModemPassesOnlyAfterTheGatesReply) {
  Send(0, "ATE0\r");
  (void)Until(0, "OK\r\n");
  Send(1, "ATE0\r");
  (void)Until(1, "OK\r\n");
  Send(1, "ATDT5551234\r");
  EXPECT_EQ(Until(0, "RING\r\n"), "\r\nRING\r\n");
  Send(0, "ATA\r");
  EXPECT_EQ(Until(0, "CONNECT 9600\r\n"), "\r\nCONNECT 9600\r\n");
  EXPECT_EQ(Until(1, "login: "), "\r\nCONNECT 9600\r\nlogin: ");
  // A wrong reply gets the prompt again; nothing reaches the far side until the right one.
  Send(1, "visitor\r");
  EXPECT_EQ(Until(1, "login: "), "login: ");
  Send(1, "office\r");
  EXPECT_EQ(Pending(0), "");
  Send(1, "data");
  EXPECT_EQ(Until(0, "data"), "data");
  Send(0, "back");
  EXPECT_EQ(Until(1, "back"), "back");
}
