// The owner's status and log windows against a session table and a reply catcher of the test's
// own: a status reaches only logged-in regular users' sessions; in the receiving session the
// window opens as its mode says (object 32765, form 87, flags 0x15F00), each update carries the
// code and both lines ("*" keeps a line, an empty text clears it), status 2 closes it in mode 1;
// the log window sends every report line (line feeds as returns) to the one session that opened
// it, and only that session's close ends it; other object IDs are refused with 1005; an owner's
// login cancels a quit that waits for the final run, and the end of that run lets the quit go on.
#include "messaging/gateways/zelstatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwtable.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/report/sessreq.h"
#include "seams/server/engineseam.h"
#include "store/record/formdata.h"

namespace {

struct Sent {
  uint32_t link;
  int16_t code;
  std::vector<uint8_t> record;
};
std::vector<Sent> gSent;

int Catch(uint32_t link, int16_t code, const uint8_t* record, int32_t) {
  gSent.push_back({link, code, std::vector<uint8_t>(record, record + kReplyRecordSize)});
  return 0;
}

int gQuits = 0;

class ZELStatusTest : public testing::Test {
 protected:
  void SetUp() override {
    ZELResetForTests();
    InitGateways(4);
    EngineSetReplyProc(Catch);
    gSent.clear();
    gQuits = 0;
    gZELQuitProc = [] { ++gQuits; };
    // Session 1: the owner logged in; 2: a gateway's account logged in; 3: not logged in.
    const int16_t kinds[3] = {1, 4, 1};
    const int16_t states[3] = {kSessLoggedIn, kSessLoggedIn, 2};
    for (int i = 0; i < 3; ++i) {
      users_[i] = tClientRec{};
      users_[i].kind = uint16_t(kinds[i]);
      sessions_[i] = tSessionRec{};
      sessions_[i].state = states[i];
      sessions_[i].userRec = &users_[i];
      sessions_[i].qvpLink = uint32_t(100 + i);
      table_[i] = &sessions_[i];
    }
    Sessions = table_;
    MaxSessions = 3;
  }
  void TearDown() override {
    for (tSessionRec& s : sessions_)
      while (tTaskMsg* m = TakeTaskMsg(&s)) DisposeTaskMsg(m);
    Sessions = nullptr;
    MaxSessions = 0;
    sgd = nullptr;
    EngineSetReplyProc(nullptr);
    gZELQuitProc = nullptr;
    DisposeGateways();
    ZELResetForTests();
  }
  // The home-server gateway with the status window's mode.
  tGatewayRec& Gateway(int16_t mode) {
    tGatewayRec r;
    CtoPstrncpy(r.name, "Home", 31);
    r.config.connKind = kGWConnDoc;
    r.config.statusWindowMode = mode;
    const int32_t slot = NewGWR(&r);
    EXPECT_GE(slot, 0);
    return Gateways[slot];
  }
  // The owner's session takes its queued status messages.
  void Take(int i = 0) {
    sgd = &sessions_[i];
    while (tTaskMsg* m = TakeTaskMsg(&sessions_[i])) {
      EXPECT_EQ(m->code, kZELStatusTaskMsg);
      ZELStatusTaskMsg(m->data);
      DisposeTaskMsg(m);
    }
    sgd = nullptr;
  }
  static int16_t S16(const Sent& s, int at) {
    int16_t v;
    std::memcpy(&v, s.record.data() + at, 2);
    return v;
  }
  // The fields of a status update (object data of 32765, part 20).
  static void Fields(const Sent& s, int16_t* code, std::string* one, std::string* two) {
    EXPECT_EQ(s.code, 8);
    EXPECT_EQ(S16(s, 0), kZELStatusObjID);
    EXPECT_EQ(S16(s, 2), 20);
    uint16_t word;
    std::memcpy(&word, s.record.data() + 8, 2);
    EXPECT_NE(word & 0x8000, 0);
    int32_t remaining = word & 0x7FFF;
    const uint8_t* at = s.record.data() + 10;
    bool sawSpare = false;
    while (at != nullptr && remaining > 0) {
      uint16_t id = 0;
      uint32_t length = 0;
      const uint8_t* value = nullptr;
      at = GetNextFormRec(at, &remaining, &id, &length, &value);
      if (value == nullptr) break;
      if (id == 1000) *code = int16_t(ZQGetBE16(value + 2));
      if (id == 1001) one->assign(reinterpret_cast<const char*>(value + 3), value[2]);
      if (id == 1002) two->assign(reinterpret_cast<const char*>(value + 3), value[2]);
      if (id == 8002) sawSpare = ZQGetBE16(value + 2) == 0;
    }
    EXPECT_TRUE(sawSpare);
  }

  tClientRec users_[3];
  tSessionRec sessions_[3];
  tSessionRec* table_[3] = {};
};

TEST_F(ZELStatusTest, AStatusReachesOnlyLoggedInRegularUsers) {
  Gateway(0);
  SendZELStatusText(kZELStatusConnecting, "home.qvs", nullptr);
  EXPECT_NE(sessions_[0].taskMsgs, nullptr);
  EXPECT_EQ(sessions_[1].taskMsgs, nullptr);
  EXPECT_EQ(sessions_[2].taskMsgs, nullptr);
}

TEST_F(ZELStatusTest, TheWindowOpensAndShowsTheLinesAStarKeepsAndAnEmptyTextClears) {
  Gateway(0);
  SendZELStatusText(kZELStatusConnecting, "home.qvs", "dialling");
  Take();
  ASSERT_EQ(gSent.size(), 2u);
  const Sent& open = gSent[0];
  EXPECT_EQ(open.code, 60);
  EXPECT_EQ(open.link, 100u);
  EXPECT_EQ(open.record[2], 17);
  EXPECT_EQ(S16(open, 4), kZELStatusObjID);
  EXPECT_EQ(S16(open, 10), kZELStatusForm);
  uint32_t flags;
  std::memcpy(&flags, open.record.data() + 30, 4);
  EXPECT_EQ(flags, 0x15F00u);
  struct Step {
    int16_t code;
    const char* one;
    const char* two;
    const char* shownOne;
    const char* shownTwo;
  };
  const Step steps[] = {
      {kZELStatusConnecting, "home.qvs", "dialling", "home.qvs", "dialling"},
      {kZELStatusProgress, "*", "Message 3", "home.qvs", "Message 3"},
      {kZELStatusProgress, "", "*", "", "Message 3"},
      {kZELStatusProgress, nullptr, nullptr, "", ""},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    if (i > 0) {
      gSent.clear();
      SendZELStatusText(steps[i].code, steps[i].one, steps[i].two);
      Take();
      ASSERT_EQ(gSent.size(), 1u) << i;
    }
    int16_t code = -1;
    std::string one, two;
    Fields(gSent.back(), &code, &one, &two);
    EXPECT_EQ(code, steps[i].code) << i;
    EXPECT_EQ(one, steps[i].shownOne) << i;
    EXPECT_EQ(two, steps[i].shownTwo) << i;
  }
}

TEST_F(ZELStatusTest, TheModesOpenAndCloseTheWindow) {
  struct Case {
    int16_t mode;
    int16_t code;
    bool open;       // the window is open afterwards
    size_t replies;  // open, update, close
  };
  const Case cases[] = {
      {0, kZELStatusProgress, true, 2},    // always shown: any status opens it
      {1, kZELStatusProgress, false, 0},   // while replicating: progress alone opens nothing
      {1, kZELStatusConnecting, true, 2},  // a run's start opens it
      {2, kZELStatusConnecting, false, 0}, // never
  };
  for (const Case& c : cases) {
    DisposeGateways();
    InitGateways(4);
    ZELResetForTests();
    gSent.clear();
    Gateway(c.mode);
    SendZELStatusText(c.code, "x", "y");
    Take();
    EXPECT_EQ(ZELState().statusOpen, c.open) << c.mode << "/" << c.code;
    EXPECT_EQ(gSent.size(), c.replies) << c.mode << "/" << c.code;
  }
  // Mode 1: the end of the run closes it.
  gSent.clear();
  DisposeGateways();
  InitGateways(4);
  ZELResetForTests();
  Gateway(1);
  SendZELStatusText(kZELStatusConnecting, "x", nullptr);
  SendZELStatusText(kZELStatusEnded, nullptr, nullptr);
  Take();
  EXPECT_FALSE(ZELState().statusOpen);
  ASSERT_EQ(gSent.size(), 3u);
  EXPECT_EQ(gSent[2].code, 12);
  EXPECT_EQ(S16(gSent[2], 2), kZELStatusObjID);
}

TEST_F(ZELStatusTest, WithoutAHomeServerGatewayNothingIsShown) {
  SendZELStatusText(kZELStatusConnecting, "x", nullptr);
  Take();
  EXPECT_TRUE(gSent.empty());
}

TEST_F(ZELStatusTest, TheLogWindowBelongsToTheSessionThatOpenedIt) {
  WriteZELLogText("before\n");
  EXPECT_TRUE(gSent.empty());
  sgd = &sessions_[0];
  EXPECT_EQ(OpenZELLogWindow(), 0);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].code, 60);
  EXPECT_EQ(gSent[0].record[2], 5);
  EXPECT_EQ(S16(gSent[0], 4), kZELLogObjID);
  gSent.clear();
  sgd = nullptr;  // a line reported from another task
  WriteZELLogText("Gateway Home start\nnext");
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].link, 100u);
  EXPECT_EQ(gSent[0].code, 8);
  EXPECT_EQ(S16(gSent[0], 0), kZELLogObjID);
  EXPECT_EQ(S16(gSent[0], 2), 6);
  uint16_t word;
  std::memcpy(&word, gSent[0].record.data() + 8, 2);
  EXPECT_EQ(word, 0x8000 | 23);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSent[0].record.data() + 10), 23),
            "Gateway Home start\rnext");
  // Another session's close leaves it open; the owner's close ends it.
  sgd = &sessions_[2];
  EXPECT_EQ(CloseZELObject(kZELLogObjID), 0);
  EXPECT_TRUE(ZELState().logging);
  sgd = &sessions_[0];
  EXPECT_EQ(CloseZELObject(kZELLogObjID), 0);
  EXPECT_FALSE(ZELState().logging);
  EXPECT_EQ(CloseZELObject(kZELStatusObjID), 0);
  EXPECT_EQ(CloseZELObject(12), 1005);
  gSent.clear();
  WriteZELLogText("after\n");
  EXPECT_TRUE(gSent.empty());
}

TEST_F(ZELStatusTest, TheOwnersSessionEndForgetsItsWindows) {
  Gateway(0);
  sgd = &sessions_[0];
  (void)OpenZELLogWindow();
  OpenZELStatusForm();
  ZELSessionEnd();
  EXPECT_FALSE(ZELState().logging);
  EXPECT_FALSE(ZELState().statusOpen);
}

TEST_F(ZELStatusTest, AnOwnersLoginCancelsAQuitThatWaitsAndTheRunsEndLetsItGoOn) {
  tGatewayRec& gateway = Gateway(0);
  // Without replicate-before-quitting the quit goes on at once.
  EXPECT_FALSE(ZELPoliteShutDown());
  ZELResetForTests();
  gateway.config.replicateBeforeQuit = 1;
  EXPECT_TRUE(ZELPoliteShutDown());
  EXPECT_TRUE(ZELState().doPolite);
  EXPECT_TRUE(ZELPoliteShutDown());  // asked again: still waiting
  // A gateway account's login does not cancel it; the owner's does.
  sgd = &sessions_[1];
  ZELSessionStart();
  EXPECT_TRUE(ZELState().doPolite);
  sgd = &sessions_[0];
  ZELSessionStart();
  EXPECT_FALSE(ZELState().doPolite);
  sgd = nullptr;
  ZELRunEnded();
  EXPECT_EQ(gQuits, 0);
  // Quitting again: the run's end lets the quit go on, once.
  EXPECT_TRUE(ZELPoliteShutDown());
  ZELRunEnded();
  EXPECT_EQ(gQuits, 1);
  EXPECT_TRUE(ZELState().downPolite);
  ZELRunEnded();
  EXPECT_EQ(gQuits, 1);
}

}  // namespace
