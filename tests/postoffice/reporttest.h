// Test fixture of the report routine: the console, the log, the gateway log and the event log
// captured, a fixed clock and the "C" date formats, and a fake session table.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqconout_testing.h"
#include "base/time/zqdatetext.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "seams/messaging/messagingseam.h"
#include "platform/syslog.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "testfolder.h"
#include "task/zqthread.h"
#include "seams/transport/transportseam.h"

// 2026-12-14 16:47:26, shown as "[12/14/26 16:47:26]" in the "C" formats.
constexpr uint32_t kReportTestTime = uint32_t(ZQSecondsFrom1904(2026, 12, 14, 16, 47, 26));
inline const std::string kReportTestStamp = "[12/14/26 16:47:26]";

inline std::string* gCapturedConsole = nullptr;
inline std::string* gCapturedZEL = nullptr;

inline int CaptureConsole(const char* format, va_list args) {
  char text[4096];
  const int n = ZQvsnprintf(text, sizeof text - 1, format, args);
  if (gCapturedConsole != nullptr) *gCapturedConsole += text;
  return n;
}
inline void CaptureZEL(const char* text) {
  if (gCapturedZEL != nullptr) *gCapturedZEL += text;
}
inline uint32_t FixedClock() { return kReportTestTime; }

// A Unix datagram socket of the test that stands in for the syslog receiver.
class SyslogReceiver {
 public:
  explicit SyslogReceiver(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    unlink(path.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SyslogReceiver() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool bound() const { return bound_; }
  // Every datagram waiting, without blocking.
  std::vector<std::string> Drain() {
    std::vector<std::string> out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      out.emplace_back(buffer, size_t(n));
    }
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// The message part of a datagram ("<PRI>stamp ident[pid]: text"), and its priority.
inline std::string SyslogText(const std::string& datagram) {
  const size_t colon = datagram.find("]: ");
  return colon == std::string::npos ? std::string() : datagram.substr(colon + 3);
}
inline int SyslogPriority(const std::string& datagram) {
  return datagram.size() > 1 && datagram[0] == '<' ? atoi(datagram.c_str() + 1) : -1;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQSetMainThread();  // the test's thread is the task thread; a std::thread is a worker
    ZQConResetForTests();
    ASSERT_EQ(ZQSetDateLocale("C"), 1);
    InitIniPath(nullptr);
    gDebugLevel = 1;
    gCapturedConsole = &console_;
    gCapturedZEL = &zel_;
    ZQConSetConsoleOutput(CaptureConsole);
    tMessagingServices messaging{};
    messaging.zelLog = CaptureZEL;
    MessagingSetServices(messaging);
    ReportSetClock(FixedClock);
    ReportResetForTests();
    PlatformSyslogSetSocket(receiverPath_.c_str());
    ASSERT_TRUE(receiver_.bound());
    gEventLogOn = 1;
    NTLogLevel = 5;
    gStats = tZQServerStats{};
    session_.sessNum = 3;
    session_.state = kSessLoggedIn;
    CtoPstrcpy(session_.userID, "Bob");
    sgd = nullptr;
  }
  void TearDown() override {
    sgd = nullptr;
    gEventLogOn = 0;
    NTLogLevel = 3;
    PlatformSyslogSetSocket(nullptr);
    ReportSetClock(nullptr);
    MessagingSetServices(tMessagingServices{});
    TransportSetProtocolTextProc(nullptr);
    ReportResetForTests();
    gCapturedConsole = nullptr;
    gCapturedZEL = nullptr;
    ZQConResetForTests();
    (void)ZQSetDateLocale("");
  }
  std::vector<std::string> Events() { return receiver_.Drain(); }

  TestFolder home_;
  std::string receiverPath_ = home_.File("log.sock");
  SyslogReceiver receiver_{receiverPath_};
  std::string console_;
  std::string zel_;
  tSessionRec session_;
};
