// Server control commands without a post office: the snapshot hold and its release over a
// stand-in hold (the engine's own hold is tested with the system tasks and end to end), the
// error echo and the path characters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"

namespace {

// The stand-in hold: what HOLD asked for and who parked.
struct FakeHold {
  int32_t state = 0;
  int32_t ticksLeft = 1800;
  int32_t asked = -1;
  int32_t excluded = 0;
  bool endsAtOnce = false;  // the hold ends before every task is held
  std::vector<std::string> parked;
};
FakeHold gHold;

class BatchServer : public ::testing::Test {
 protected:
  void SetUp() override {
    gHold = FakeHold{};
    tBatchServices services;
    services.serverReady = [] { return 1; };
    services.holdState = [] { return gHold.state; };
    services.holdTicksLeft = [] { return gHold.ticksLeft; };
    services.holdExclude = [] { ++gHold.excluded; };
    services.holdServer = [](int32_t ticks) {
      if (gHold.state != 0) return 0;
      gHold.asked = ticks;
      gHold.state = gHold.endsAtOnce ? 0 : 5;
      return 1;
    };
    services.releaseHold = [] {
      gHold.state = 0;
      return 1;
    };
    services.holdForBackup = [](const char* text) {
      if (gHold.state != 0) gHold.parked.push_back(text);
    };
    SetBatchServices(services);
  }
  void TearDown() override { SetBatchServices({}); }

  // Runs the lines at the level on a fresh run (holding as given); what the reply got.
  std::string Run(int32_t level, const std::string& script, int32_t holding = 0) {
    auto cb = std::make_unique<tRemAdminCB>();
    cb->level = level;
    cb->holding = holding;
    cb->reply.suppressed = 1;
    cb->output = &cb->reply;
    static char captured[8192];
    captured[0] = '\0';
    MsgCapture(&cb->reply, 1, captured, sizeof captured);
    const ZQHeap heap = ZQNewHeap(0);
    auto cli = std::make_unique<tCliCB>();
    PrepareRun(cb.get(), cli.get(), heap, 1);
    last_ = RunScriptText(cb.get(), script.data(), int32_t(script.size()), true);
    path_ = cb->pathSeparator;
    subject_ = cb->subjectSeparator;
    from_ = cb->modifiedFrom;
    to_ = cb->modifiedTo;
    threads_[0] = cb->threadFirst;
    threads_[1] = cb->threadSecond;
    base_ = cb->attachBase;
    cb->variables = FreeLocalVariables(cb->variables);
    ZQDisposHeap(heap);
    return captured;
  }
  int32_t last_ = 0;
  char path_ = 0, subject_ = 0;
  uint32_t from_ = 0, to_ = 0;
  int32_t threads_[2] = {0, 0};
  std::string base_;
};

TEST_F(BatchServer, TheHoldingRunGoesOnAndASecondHoldIsRefused) {
  const std::string out =
      Run(kLevelAdmin, "HOLD 30\rWRITE still running\rHOLD 5\rRELEASE\rRELEASE\r");
  EXPECT_EQ(out,
            "30 seconds to auto-release\r"
            "still running\r"
            "Hold previously intiated.\r30 seconds to auto-release\r"
            "30 seconds remained.\r"
            "Server was not being held.\r");
  EXPECT_EQ(gHold.asked, 30 * 60);
  EXPECT_EQ(gHold.excluded, 1);
  EXPECT_TRUE(gHold.parked.empty());  // the holder's WRITE did not wait for its own hold
  EXPECT_EQ(last_, 1015);              // the last RELEASE found no hold
  EXPECT_EQ(gHold.state, 0);
}

TEST_F(BatchServer, HoldResults) {
  struct Case {
    const char* line;
    bool endsAtOnce;
    int32_t result;
    int32_t asked;
  } cases[] = {
      {"HOLD 30", false, 0, 1800},
      // Without a number, and past what ticks can count, the engine's default applies.
      {"HOLD", false, 0, 0},
      {"HOLD 2147483647", false, 0, 0},
      {"HOLD 30", true, 1030, 1800},
  };
  for (const Case& c : cases) {
    gHold = FakeHold{};
    gHold.endsAtOnce = c.endsAtOnce;
    (void)Run(kLevelAdmin, c.line);
    EXPECT_EQ(last_, c.result) << c.line;
    EXPECT_EQ(gHold.asked, c.asked) << c.line;
  }
  // A hold under way already: 1084 and nothing asked of the engine.
  gHold = FakeHold{};
  gHold.state = 5;
  EXPECT_EQ(Run(kLevelAdmin, "HOLD 30", 1), "Hold previously intiated.\r30 seconds to auto-release\r");
  EXPECT_EQ(last_, 1084);
  EXPECT_EQ(gHold.asked, -1);
}

TEST_F(BatchServer, AnotherRunParksAtEachCommandWhileTheHoldLasts) {
  gHold.state = 5;
  (void)Run(kLevelAdmin, "WRITE one\rWRITE two\r");
  EXPECT_EQ(gHold.parked.size(), 2u);
  // HOLD and RELEASE have no command start: they never park.
  gHold.parked.clear();
  (void)Run(kLevelAdmin, "RELEASE\r");
  EXPECT_TRUE(gHold.parked.empty());
  EXPECT_EQ(last_, 0);
}

TEST_F(BatchServer, HoldAndReleaseActInsideASkippedBlockAndNeedLevelTwo) {
  EXPECT_EQ(Run(kLevelScript, "IF 1 == 2\rHOLD 30\rWRITE skipped\rENDIF\r"),
            "30 seconds to auto-release\r");
  gHold = FakeHold{};
  const std::string out = Run(kLevelGateway, "HOLD 30\r");
  EXPECT_NE(out.find(">>HOLD 30<<\r   Invalid command"), std::string::npos) << out;
  EXPECT_EQ(gHold.asked, -1);
}

TEST_F(BatchServer, FeedbackAndPathCharacters) {
  RemAdminLogFeedback = 1;
  (void)Run(kLevelAdmin, "FEEDBACK OFF\r");
  EXPECT_EQ(RemAdminLogFeedback, 0);
  (void)Run(kLevelAdmin, "FEEDBACK whatever\r");
  EXPECT_EQ(RemAdminLogFeedback, 1);
  (void)Run(kLevelAdmin, "PATHCHAR / |\r");
  EXPECT_EQ(path_, '/');
  EXPECT_EQ(subject_, '|');
  (void)Run(kLevelAdmin, "PATHCHAR \"\"\r");
  EXPECT_EQ(path_, ':');
  EXPECT_EQ(subject_, 0);
  // Without a descriptor the bookmarks are refused.
  (void)Run(kLevelAdmin, "SETBASEPATH\r");
  EXPECT_EQ(last_, 1017);
  const std::string out = Run(kLevelAdmin, "AUDIT ByFID 1 2\r");
  EXPECT_NE(out.find("Invalid command"), std::string::npos) << out;
}

// Without a post office (as the fuzz target of scripts runs them) every command answers an error
// and touches nothing.
TEST_F(BatchServer, TheCommandsFailCleanlyWithoutAPostOffice) {
  const std::string out = Run(kLevelFull,
                              "NEW Path X Name Subj Folder 0 0 0\r"
                              "REMOVE Path X\rRENAME Path X Y\rDIR Path X +L+B\rSNAPSHOT Path X\r"
                              "PEEK X y\rSAVEAS Path X ../y\rCOPY Path X Path Y\r"
                              "SETBASEPATH Path X\rCOMPILE Path X\rAUDIT Path X\r"
                              "SETOU A B\rPGADD nobody A\rGETADMIN\rSETEXPORTOPTIONS Z\r"
                              "SETEXPORTFILTERS Modified 1 2 Thread 3 4 Bogus\r"
                              "UPDATE Path X src +B\rUPLOAD Path X src\rLIST *\rLIST * 2 A B\r"
                              "DIAGNOSEDIR User x\rREPAIRDIR User x\rDIAGNOSEDIR INDEX CID\r"
                              "REPLY Someone\rEXPORT Path X\r");
  EXPECT_NE(out.find("EXPORT is only supported from a message format."), std::string::npos) << out;
}

TEST_F(BatchServer, ExportFiltersAndOptions) {
  ZQDateTimeRec date{};
  date.year = 2000;
  date.month = 1;
  date.day = 2;
  date.hour = 3;
  date.minute = 4;
  date.second = 5;
  uint32_t seconds = 0;
  ASSERT_NE(ZQDateToSeconds(&date, &seconds), 0);
  // One date with +D sets only the from-bound.
  (void)Run(kLevelScript, "SETEXPORTFILTERS Modified \"2000/01/02  03:04:05\" +D\r");
  EXPECT_EQ(from_, seconds);
  EXPECT_EQ(to_, 0u);
  (void)Run(kLevelScript, "SETEXPORTFILTERS Modified 10 20 Thread 7 -8\r");
  EXPECT_EQ(from_, 10u);
  EXPECT_EQ(to_, 20u);
  EXPECT_EQ(threads_[0], 7);
  EXPECT_EQ(threads_[1], -8);
  (void)Run(kLevelScript, "SETEXPORTFILTERS Bogus\r");
  EXPECT_EQ(last_, 1017);
  (void)Run(kLevelScript, "SETEXPORTOPTIONS Part\r");
  EXPECT_EQ(base_, "Part");
}

}  // namespace
