// A session's line reset after a call, run as a task on a clock that only the idle passes move:
// a network session is free for its next client as soon as its connection is closed, while a
// serial line still waits a second for the line to settle (and half a second more). The line is
// the server's end of an in-process pipe, which never reports itself down: every reset runs to
// its 7200-tick time-out, and what it takes beyond that is the settle wait.
#include <gtest/gtest.h>

#include "server/session/engine.h"
#include "server/session/session.h"
#include "tests/task/tasktest.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"
#include "transport/port/portglue.h"

namespace {

using namespace tasktest;

class ResetLineTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    ASSERT_EQ(QVPBegin(nullptr), 0);
    ASSERT_EQ(QVPOpen(&client_, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(QVPOpen(&server_, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
    ASSERT_EQ(QVPConnectPipes(client_, server_, gProtocolVersion), 0);
    savedSession_ = sgd;
    savedActive_ = ServerActive;
    ServerActive = 1;
  }
  void TearDown() override {
    porttest::Lines quiet;
    if (client_ != 0) (void)QVPDispose(client_);
    if (gSession.qvpLink != 0) (void)QVPDispose(gSession.qvpLink);
    sgd = savedSession_;
    ServerActive = savedActive_;
    TaskTest::TearDown();
  }
  // The milliseconds of the test's clock that ResetLine took in a task, for a session of the
  // line kind holding the server's end of the pipe as a TCP connection.
  uint32_t Reset(int16_t lineKind) {
    gSession = tSessionRec{};
    gSession.qvpLink = server_;
    gSession.lineKind = lineKind;
    gSession.portType = 8;
    server_ = 0;
    gTook = 0;
    EXPECT_EQ(Run([](void*) {
                Spawn([](uint32_t) {
                  sgd = &gSession;
                  const uint32_t start = gNow;
                  ResetLine();
                  gTook = gNow - start;
                  return 0;
                });
                RunTasks();
                return 0;
              }),
              0);
    EXPECT_EQ(gSession.qvpLink, 0u) << "the link is disposed";
    return gTook;
  }

  porttest::PortTypes types_;
  tLinkCB client_ = 0, server_ = 0;
  tSessionRec* savedSession_ = nullptr;
  int savedActive_ = 0;
  static inline tSessionRec gSession;
  static inline uint32_t gTook = 0;
};

constexpr uint32_t kResetTimeoutMs = 7200u * 1000u / 60u;

TEST_F(ResetLineTest, NetworkSessionIsFreeWithoutTheSettleWait) {
  const uint32_t took = Reset(kCfgNetwork);
  EXPECT_GE(took, kResetTimeoutMs);
  EXPECT_LT(took, kResetTimeoutMs + 1000u) << "no settle wait";
}

TEST_F(ResetLineTest, SerialLineStillSettles) {
  EXPECT_GE(Reset(int16_t(kCfgNetwork + 1)), kResetTimeoutMs + 1000u + 500u);
}

}  // namespace
