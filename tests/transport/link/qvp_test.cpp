// The link control block: its states, idle and status routing, the drain-then-close, the live
// object counter and handle checks.
#include "transport/link/qvp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"

namespace {

// The tests drive one CQVP whose link and session are fakes: a test sets the codes and flags they
// return, then reads gCalls to see which of them was asked and in what order. Time comes from gNow
// through FakeTicks, installed as the tick source, so a test moves the clock by hand. The fixture
// hands both fakes to the CQVP, and deleting it destroys them too. The last test uses no fixture
// and exercises the handle functions: register, check and dispose.
uint32_t gNow = 1000;
uint32_t FakeTicks() { return gNow; }

std::vector<std::string> gCalls;

struct FakeLink : CDLinkBase {
  int idleResult = 0, statusResult = 0;
  uint32_t statusFlags = 3;
  bool txDone = false;
  int Idle() override { gCalls.push_back("link.Idle"); return idleResult; }
  int Status(uint32_t* flags, tQVPStatus*) override {
    gCalls.push_back("link.Status");
    *flags = statusFlags;
    return statusResult;
  }
  bool TxDone() const override { return txDone; }
  void RlsRcvBufs() override { gCalls.push_back("link.RlsRcvBufs"); }
  void Debug(const char*) override { gCalls.push_back("link.Debug"); }
  ~FakeLink() override { gCalls.push_back("link.~"); }
};

// A null link passed to ISessQVP is logged as a detach, which is how the destruction test sees the
// session being told that its link is gone.
struct FakeSession : CSessQVPBase {
  int idleResult = 0, statusResult = 0;
  uint32_t statusFlags = 0;
  int ISessQVP(CDLinkBase* link) override {
    gCalls.push_back(link == nullptr ? "sess.Detach" : "sess.Attach");
    return 0;
  }
  int Open(tPortIOType, const tCfgRec*, uint32_t) override { return 0; }
  int Idle() override { gCalls.push_back("sess.Idle"); return idleResult; }
  int Status(uint32_t* flags, tQVPStatus*) override {
    gCalls.push_back("sess.Status");
    *flags = statusFlags;
    return statusResult;
  }
  int Close() override { gCalls.push_back("sess.Close"); return 0; }
  void Debug(const char*) override { gCalls.push_back("sess.Debug"); }
  ~FakeSession() override { gCalls.push_back("sess.~"); }
};

class QVPBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    // gNow is not reset here and runs on from test to test, so a test may rely only on tick
    // differences, not on the starting value of 1000.
    previous_ = QVPSetTickSource(&FakeTicks);
    qvp_ = new CQVP;
    link_ = new FakeLink;
    session_ = new FakeSession;
    // Assigning the fields directly bypasses ISessQVP, so no sess.Attach is logged. From here the
    // CQVP owns both fakes, and no test may delete them itself.
    qvp_->link = link_;
    qvp_->session = session_;
  }
  void TearDown() override {
    delete qvp_;
    QVPSetTickSource(previous_);
  }
  tQVPTickSource previous_ = nullptr;
  CQVP* qvp_ = nullptr;
  FakeLink* link_ = nullptr;
  FakeSession* session_ = nullptr;
};

TEST_F(QVPBlock, CountsLiveObjects) {
  // The fixture's own objects are already counted, so only the difference from this value means
  // anything.
  uint16_t before = CDRoot::NObjs;
  auto* extra = new CQVP;
  EXPECT_EQ(CDRoot::NObjs, before + 1);
  delete extra;
  EXPECT_EQ(CDRoot::NObjs, before);
  EXPECT_EQ(qvp_->IQVP(), 0);
}

TEST_F(QVPBlock, ComesUpOnTheSessionsFirstUpReport) {
  EXPECT_EQ(qvp_->state, CQVP::kOpening);
  uint32_t flags = 0;
  EXPECT_EQ(qvp_->Status(&flags, nullptr), 0);
  EXPECT_EQ(qvp_->state, CQVP::kOpening);
  session_->statusFlags = 1;
  EXPECT_EQ(qvp_->Status(&flags, nullptr), 0);
  EXPECT_EQ(qvp_->state, CQVP::kUp);
  gCalls.clear();
  // Once up, the session is no longer asked. The flags show it as well: 3 is the link's value,
  // while the session would still report 1.
  EXPECT_EQ(qvp_->Status(&flags, nullptr), 0);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(gCalls, std::vector<std::string>{"link.Status"});
}

TEST_F(QVPBlock, SilentPeerWhileOpeningReadsAsServerNotFound) {
  session_->idleResult = kQVPErrLinkFailed;
  EXPECT_EQ(qvp_->Idle(), kQVPErrServerNotFound);
  session_->idleResult = 1105;
  EXPECT_EQ(qvp_->Idle(), 1105);
  // The session is still set to answer 1105, so the result below shows that the link's code is
  // what counts once up, and that it is no longer translated.
  qvp_->state = CQVP::kUp;
  link_->idleResult = kQVPErrLinkFailed;
  EXPECT_EQ(qvp_->Idle(), kQVPErrLinkFailed);
}

TEST_F(QVPBlock, CloseWaitsAtMost180TicksForTheWindowToDrain) {
  qvp_->state = CQVP::kUp;
  link_->idleResult = kQVPErrLinkFailed;  // ignored while closing
  EXPECT_EQ(qvp_->Close(), 0);
  EXPECT_EQ(qvp_->state, CQVP::kClosing);
  link_->statusResult = kQVPErrLinkFailed;
  uint32_t flags = 0;
  EXPECT_EQ(qvp_->Status(&flags, nullptr), 0);  // swallowed while closing
  // txDone stays false, so only the clock can end the wait. If Close runs at tick 1000, the Idle
  // calls at 1000 to 1179 must keep waiting, and the one after the loop, at 1180, closes.
  for (uint32_t t = 0; t < 180; ++t, ++gNow) {
    EXPECT_EQ(qvp_->Idle(), 0);
    ASSERT_EQ(qvp_->state, CQVP::kClosing) << t;
  }
  gCalls.clear();
  EXPECT_EQ(qvp_->Idle(), 0);
  EXPECT_EQ(qvp_->state, CQVP::kClosed);
  EXPECT_EQ(gCalls, std::vector<std::string>{"sess.Close"});
  gCalls.clear();
  // In the closed state Idle still reaches the session but not the link.
  qvp_->Idle();
  EXPECT_EQ(gCalls, std::vector<std::string>{"sess.Idle"});
}

TEST_F(QVPBlock, CloseCompletesOnceTheWindowHasDrained) {
  qvp_->state = CQVP::kUp;
  qvp_->Close();
  EXPECT_EQ(qvp_->Idle(), 0);
  EXPECT_EQ(qvp_->state, CQVP::kClosing);
  link_->txDone = true;
  // Five ticks are far below the limit of 180, so it is the drained window that ends the wait
  // here.
  gNow += 5;
  EXPECT_EQ(qvp_->Idle(), 0);
  EXPECT_EQ(qvp_->state, CQVP::kClosed);
}

TEST_F(QVPBlock, DebugAndDestructionOrder) {
  qvp_->Debug("DLRCV=1");
  EXPECT_EQ(gCalls, (std::vector<std::string>{"sess.Debug", "link.Debug"}));
  gCalls.clear();
  delete qvp_;
  // TearDown deletes qvp_ again, which is harmless only when the pointer is null.
  qvp_ = nullptr;
  // The receive buffers go back while the link still exists, and the session is detached before
  // its own destructor runs.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"link.RlsRcvBufs", "link.~", "sess.Detach",
                                              "sess.~"}));
}

TEST(QVPHandles, LiveDisposedAndInvalidAreToldApart) {
  tLinkCB a = QVPRegisterLink(new CQVP);
  tLinkCB b = QVPRegisterLink(new CQVP);
  ASSERT_GE(a, 0x10000u);
  ASSERT_NE(a, b);
  CQVP* qvp = nullptr;
  EXPECT_EQ(QVPCheckLink(a, &qvp), tLinkCheck::kValid);
  EXPECT_NE(qvp, nullptr);
  EXPECT_EQ(QVPDisposeLink(a), 0);
  EXPECT_EQ(QVPCheckLink(a, &qvp), tLinkCheck::kDisposed);
  // A failed check also clears the caller's pointer, so the object found earlier does not linger
  // in it.
  EXPECT_EQ(qvp, nullptr);
  EXPECT_EQ(QVPDisposeLink(a), kQVPErrLinkFailed);
  // b ^ 0x10000u keeps the low 16 bits of a live handle and flips one bit above them, so matching
  // the low half alone must not be enough.
  for (tLinkCB bad : {0u, 1u, 0xFFFEu, b ^ 0x10000u, b + 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(QVPCheckLink(bad, &qvp), tLinkCheck::kInvalid) << std::hex << bad;
  }
  EXPECT_EQ(QVPCheckLink(b, &qvp), tLinkCheck::kValid);
  // Many links later the old handle is still not taken for a live one.
  std::vector<tLinkCB> many;
  for (int i = 0; i < 300; ++i) many.push_back(QVPRegisterLink(new CQVP));
  for (tLinkCB h : many) EXPECT_EQ(QVPDisposeLink(h), 0);
  // many now holds 300 disposed handles followed by 300 live ones, so many[i - 300] below is
  // always a disposed one.
  for (int i = 0; i < 300; ++i) many.push_back(QVPRegisterLink(new CQVP));
  EXPECT_NE(QVPCheckLink(a, &qvp), tLinkCheck::kValid);
  for (size_t i = 300; i < many.size(); ++i) {
    EXPECT_EQ(QVPCheckLink(many[i], &qvp), tLinkCheck::kValid);
    // A disposed handle whose entry was reused is merely invalid; otherwise still disposed.
    EXPECT_NE(QVPCheckLink(many[i - 300], &qvp), tLinkCheck::kValid);
    EXPECT_NE(many[i], many[i - 300]);
  }
  for (size_t i = 300; i < many.size(); ++i) EXPECT_EQ(QVPDisposeLink(many[i]), 0);
  EXPECT_EQ(QVPDisposeLink(b), 0);
}

}  // namespace
