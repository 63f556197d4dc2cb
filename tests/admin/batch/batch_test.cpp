// The batch frame without a post office: command levels, the password command, control flow,
// variables, field substitution, option groups and the session block. Output is captured from
// the run's reply, which stays suppressed (no message is made).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/syncdoc.h"
#include "tests/admin/batch/batchlines.h"

namespace {

// Runs short command scripts through the batch interpreter and checks the text they leave in the
// reply. Most tests go through the fixture's Run, which builds a fresh control block, captures its
// reply, runs the script and keeps the level it ended at. The remote password and its switch are
// globals that the fixture's services read, so a test sets them before it calls Run. Other tests
// call the tokenizer, the option parser and the single-line, session and rule entry points
// directly.
std::string gRemotePassword;
bool gRemoteOn = false;

class BatchFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    gRemoteOn = false;
    gRemotePassword.clear();
    tBatchServices services;
    services.serverReady = [] { return 1; };
    // Reads the globals at each call, so a test can change them between two runs.
    services.remoteAdmin = [](uint8_t* password) {
      CtoPstrcpy(password, gRemotePassword.c_str());
      return gRemoteOn ? 1 : 0;
    };
    SetBatchServices(services);
  }
  void TearDown() override { SetBatchServices({}); }

  // Runs the lines (joined with CR) at the level and answers what the reply got.
  std::string Run(int32_t level, const std::string& script, bool withFile = true,
                  const char* sender = "Admin", int32_t gwFolder = 0) {
    auto cb = std::make_unique<tRemAdminCB>();
    cb->level = level;
    cb->gwVolume = gwFolder != 0 ? 1 : 0;
    cb->gwFolder = gwFolder;
    cb->reply.suppressed = 1;
    cb->output = &cb->reply;
    MakeNameID(sender, 1, &cb->sender);
    // Static, so it outlives the call and must be emptied for each run; the return copies it into
    // a string, so later runs leave earlier results alone.
    static char captured[16384];
    captured[0] = '\0';
    MsgCapture(&cb->reply, 1, captured, sizeof captured);
    const ZQHeap heap = ZQNewHeap(0);
    auto cli = std::make_unique<tCliCB>();
    PrepareRun(cb.get(), cli.get(), heap, 1);
    last_ = RunScriptText(cb.get(), script.data(), int32_t(script.size()), withFile);
    level_ = cb->level;
    repeats_ = cb->repeatCount;
    // The variables are freed before the heap made for this run is disposed of.
    cb->variables = FreeLocalVariables(cb->variables);
    ZQDisposHeap(heap);
    return captured;
  }
  // The gateway "Peer" of the mailbox (1, 77), peer password "Door", for the peer site.
  static void AddPeerGateway(int32_t site) {
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_EQ(InitGateways(4), 1);
    tGatewayRec gateway;
    CtoPstrcpy(gateway.name, "Peer");
    gateway.account.SetS16(44, 1);
    gateway.account.SetS32(46, 77);
    gateway.runState = kGWIdle;
    gateway.peerSite = site;
    CtoPstrcpy(gateway.config.peerPassword, "Door");
    ASSERT_GE(NewGWR(&gateway), 0);
  }
  int32_t last_ = 0;
  int32_t level_ = 0;
  int32_t repeats_ = 0;
};

TEST_F(BatchFrame, ACommandAboveTheLevelIsAnInvalidLine) {
  struct Case {
    int32_t level;
    const char* line;
    bool runs;
  } cases[] = {{2, "WRITE hi", true},         {1, "WRITE hi", false},
               {2, "STATIC Number x", false}, {3, "STATIC Number x", true},
               {3, "ENDSCRIPT", true},        {2, "ENDSCRIPT", false}};
  for (const Case& c : cases) {
    const std::string out = Run(c.level, c.line);
    // A refused line is echoed between the marks with the message below it; a line that runs must
    // leave no such echo.
    const std::string bad = std::string(">>") + c.line + "<<\r   Invalid command\r\r";
    EXPECT_EQ(out.find(bad) == std::string::npos, c.runs) << c.level << " " << c.line << out;
  }
}

TEST_F(BatchFrame, LevelZeroStopsAtTheFirstLineThatIsNoCommandButNotAtAComment) {
  const std::string out = Run(0, "/ a comment\rWRITE one\rWRITE two\r");
  EXPECT_NE(out.find(">>WRITE one<<"), std::string::npos) << out;
  EXPECT_EQ(out.find("WRITE two"), std::string::npos) << out;
}

// The wrong passwords differ in case, are one letter short or long, or are empty. Searching for
// "after" with its CR matters: a refused WRITE is echoed as ">>WRITE after<<", which holds the
// word but no CR behind it. The refused STATIC, a level-3 command, shows that the password gives
// no more than level 2.
TEST_F(BatchFrame, ThePasswordIsExactAndReachesLevelTwoOnly) {
  gRemoteOn = true;
  gRemotePassword = "Secret";
  struct Case {
    const char* password;
    bool accepted;
  } cases[] = {{"Secret", true}, {"secret", false}, {"Secre", false}, {"Secret2", false},
               {"\"\"", false}};
  for (const Case& c : cases) {
    const std::string out =
        Run(0, std::string("PW ") + c.password + "\rWRITE after\rSTATIC Number x\r");
    EXPECT_EQ(out.find("after\r") != std::string::npos, c.accepted) << c.password << out;
    if (c.accepted) {
      EXPECT_EQ(level_, kLevelAdmin);
      EXPECT_NE(out.find(">>STATIC Number x<<"), std::string::npos) << out;
    }
  }
}

// Two separate guards: an empty stored password matches neither a missing nor an empty argument,
// and the right password does not help while remote administration is off.
TEST_F(BatchFrame, AnEmptyOrDisabledRemotePasswordGrantsNothing) {
  gRemoteOn = true;
  gRemotePassword = "";
  EXPECT_EQ(Run(0, "PW\rWRITE after\r").find("after\r"), std::string::npos);
  EXPECT_EQ(Run(0, "PW \"\"\rWRITE after\r").find("after\r"), std::string::npos);
  gRemoteOn = false;
  gRemotePassword = "Secret";
  EXPECT_EQ(Run(0, "PW Secret\rWRITE after\r").find("after\r"), std::string::npos);
}

TEST_F(BatchFrame, TheGatewaysPeerPasswordOpensItsCommandsAndAnEmptyOneNothing) {
  ASSERT_NO_FATAL_FAILURE(AddPeerGateway(0));
  struct Case {
    const char* line;
    bool opened;
  } cases[] = {{"PW Door", true}, {"PW door", false}, {"PW", false}, {"PW Doors", false}};
  for (const Case& c : cases) {
    // The interpreter's own commands come with the gateway's: WRITELN is then a command and the
    // level-3 line after it an invalid one; a wrong password ends the script at once.
    const std::string out = Run(0, std::string(c.line) + "\rWRITELN\rSTATIC Number x\r", true,
                                "Peer", 77);
    EXPECT_EQ(out, c.opened ? ">>STATIC Number x<<\r   Invalid command\r\r" : "") << c.line;
    // The gateway's password opens commands without raising the level, unlike the remote password.
    EXPECT_EQ(level_, kLevelNone) << c.line;
  }
  // An empty peer password matches nothing, not even an empty one.
  Gateways[0].config.peerPassword[0] = 0;
  EXPECT_EQ(Run(0, "PW \"\"\rWRITELN\rSTATIC\r", true, "Peer", 77), "");
  EXPECT_EQ(Run(0, "PW\rWRITELN\rSTATIC\r", true, "Peer", 77), "");
  // The gateway table is global and TearDown resets only the services, so the test empties it
  // itself.
  DisposeGateways();
}

// A site document's PW line carries a proof of the peer password keyed to the peer's site, not
// the password: the proof of this gateway's password and site opens its commands, a proof of
// another password or site, or a bare mark, nothing.
TEST_F(BatchFrame, TheSiteDocumentsProofOfThePeerPasswordOpensTheGatewaysCommands) {
  // Site 12 must be the one the accepted proof is made for. The second case changes only the site
  // and the third only the password, so each is shown to matter by itself.
  ASSERT_NO_FATAL_FAILURE(AddPeerGateway(12));
  uint8_t door[8], doors[8];
  CtoPstrcpy(door, "Door");
  CtoPstrcpy(doors, "Doors");
  struct Case {
    std::string line;
    bool opened;
  } cases[] = {{"PW " + SiteSyncProof(door, 12), true},
               {"PW " + SiteSyncProof(door, 13), false},
               {"PW " + SiteSyncProof(doors, 12), false},
               {"PW #", false}};
  for (const Case& c : cases) {
    const std::string out = Run(0, c.line + "\rWRITELN\rSTATIC Number x\r", true, "Peer", 77);
    EXPECT_EQ(out, c.opened ? ">>STATIC Number x<<\r   Invalid command\r\r" : "") << c.line;
  }
  DisposeGateways();
}

// Two empty strings count as different, so a password that was never set cannot be matched by
// giving none.
TEST_F(BatchFrame, SameSecretComparesWholeStringsExactly) {
  uint8_t a[256], b[256];
  struct Case {
    const char* secret;
    const char* given;
    int same;
  } cases[] = {{"abc", "abc", 1}, {"abc", "ABC", 0}, {"abc", "ab", 0},
               {"ab", "abc", 0},  {"", "", 0},       {"", "x", 0}};
  for (const Case& c : cases) {
    CtoPstrcpy(a, c.secret);
    CtoPstrcpy(b, c.given);
    EXPECT_EQ(SameSecret(a, b), c.same) << c.secret << "/" << c.given;
  }
}

// The inner IF is malformed but raises no error, because the outer condition is false. It must
// still count as a block: otherwise its ENDIF would close the outer IF and the ELSE would have no
// partner.
TEST_F(BatchFrame, IfElseRunsOneBranchAndASkippedIfIsNotEvaluated) {
  const std::string out = Run(3,
                              "IF 1 == 2\rWRITE a\rIF 1 Nonsense\rWRITE c\rENDIF\rELSE\r"
                              "WRITE b\rENDIF\rWRITE end\r");
  EXPECT_EQ(out, "b\rend\r");
}

TEST_F(BatchFrame, ElseOrEndifWithoutIfEndsTheScript) {
  EXPECT_EQ(Run(3, "ENDIF\rWRITE x\r"), "Script Terminated: Missing IF command.\r");
  EXPECT_EQ(Run(3, "ELSE\rWRITE x\r"), "Script Terminated: Missing IF command.\r");
}

// All forty conditions are true, so only the nesting limit can keep "deep" out of the output.
TEST_F(BatchFrame, NestingBeyondThirtyOneBlocksEndsTheScript) {
  std::string script;
  for (int i = 0; i < 40; ++i) script += "IF 1 == 1\r";
  script += "WRITE deep\r";
  const std::string out = Run(3, script);
  EXPECT_NE(out.find("Script Terminated:"), std::string::npos);
  EXPECT_EQ(out.find("deep"), std::string::npos);
}

// Operators apply in the order written: 7 + 3 * 2 is (7 + 3) * 2 = 20, and 10 - 4 - 1 is 5.
// Division by zero gives 0 and does not end the script.
TEST_F(BatchFrame, AssignmentEvaluatesLeftToRightWithoutPrecedence) {
  struct Case {
    const char* expression;
    const char* value;
  } cases[] = {{"7 + 3 * 2", "20"}, {"7 / 0", "0"}, {"10 - 4 - 1", "5"},
               {"y * 3", "9"},      {"2 % 5", "2"}, {"Repeat", "1"}};
  for (const Case& c : cases) {
    const std::string script = std::string("STATIC Number x y\ry = 3\rx = ") + c.expression +
                               "\rIF x == " + c.value + "\rWRITE yes\rELSE\rWRITE no\rENDIF\r";
    EXPECT_EQ(Run(3, script), "yes\r") << c.expression;
  }
}

// A false IF holds back commands such as WRITE, but an assignment is carried out all the same, so
// x is 5 afterwards.
TEST_F(BatchFrame, AssignmentRunsInsideASkippedBranch) {
  EXPECT_EQ(Run(3, "STATIC Number x\rIF 1 == 2\rx = 5\rENDIF\rIF x == 5\rWRITE set\rENDIF\r"),
            "set\r");
}

TEST_F(BatchFrame, RepeatLimitsAndSecondRepeat) {
  EXPECT_NE(Run(3, "REPEAT NextItem\r").find("Script Terminated: Maximum REPEATs exceeded.\r"),
            std::string::npos);
  EXPECT_EQ(Run(3, "REPEAT Field 5000\rREPEAT Field 5000\r"),
            "Script Terminated: Multiple REPEAT commands.\r");
  EXPECT_EQ(Run(3, "REPEAT Bogus\r"), "Script Terminated: Invalid REPEAT parameter.\r");
  // A memory script has no file to leave: the limit's message is written and it goes on.
  const std::string memory = Run(3, "REPEAT NextItem\rWRITE after\r", false);
  EXPECT_NE(memory.find("Maximum REPEATs exceeded"), std::string::npos);
  EXPECT_NE(memory.find("after\r"), std::string::npos);
}

// Whatever the value holds, the quoted form must be read back as one token with nothing after it.
// A CR left in it would start a new script line, and a bare quote would let "+C" through as an
// option.
TEST_F(BatchFrame, ASubstitutedValueStaysOneToken) {
  struct Case {
    const char* value;
  } cases[] = {{"plain"}, {"a\"b"}, {"line\rWRITE injected"}, {"x\n+C"}, {"tab\there"},
               {"back\\"}, {"'single'"}, {"\" +C \""}};
  for (const Case& c : cases) {
    char quoted[kCliResultSize];
    QuoteToken(c.value, quoted, sizeof quoted);
    EXPECT_EQ(std::strpbrk(quoted, "\r\n\t"), nullptr) << c.value;
    char work[kCliResultSize];
    // The tokenizer works on a copy, so a failure message can still show the quoted text.
    std::strcpy(work, quoted);
    char* cursor = work;
    (void)nexttoken(&cursor, 1);
    EXPECT_STREQ(nexttoken(&cursor, 1), "") << c.value << " -> " << quoted;
  }
}

// Field 8 yields the sender's name, here built to look like a command. Alone on a line it is still
// one quoted token and so no command; inside WRITE its quotes come out escaped, and the level
// stays as given.
TEST_F(BatchFrame, TheSendersNameCannotAddACommand) {
  const std::string out = Run(2, "ENABLEFIELDSUBSTITUTION\r#8\rWRITE from #8\r", true,
                              "PW x\" +C \"WRITE");
  EXPECT_NE(out.find(">>#8<<\r   Invalid command"), std::string::npos) << out;
  EXPECT_NE(out.find("from \"PW x\\\" +C \\\"WRITE\"\r"), std::string::npos) << out;
  EXPECT_EQ(level_, kLevelAdmin);
}

TEST_F(BatchFrame, AnUnknownFieldIsReportedAndTheLineRunsUnsubstituted) {
  const std::string out = Run(2, "ENABLEFIELDSUBSTITUTION\rWRITE #5\r");
  EXPECT_NE(out.find("Field Substitution: Error 1017 retrieving Field ID 5.\r"),
            std::string::npos);
  EXPECT_NE(out.find("#5"), std::string::npos) << out;
}

// Each letter has a bit, A being bit 0, so P is bit 15 and U bit 20; case does not matter. The
// later sign wins: in "+AB -B" the B leaves plus for minus, giving 1 and 2, while the count still
// covers all three letters. A digit after the sign makes no option, and the cursor stays put.
TEST_F(BatchFrame, OptionGroups) {
  struct Case {
    const char* line;
    uint32_t plus, minus;
    int32_t letters;
    const char* rest;
  } cases[] = {{"+AB -B word", 1u, 2u, 3, " word"},
               {"+5 x", 0, 0, 0, "+5 x"},
               {"word +A", 0, 0, 0, "word +A"},
               {"+P-U", 1u << 15, 1u << 20, 2, ""},
               {"+a+A", 1u, 0, 2, ""}};
  for (const Case& c : cases) {
    char text[64];
    std::strcpy(text, c.line);
    char* cursor = text;
    uint32_t plus = 0, minus = 0;
    EXPECT_EQ(RemParseOptions(&cursor, &plus, &minus, 0), c.letters) << c.line;
    EXPECT_EQ(plus, c.plus) << c.line;
    EXPECT_EQ(minus, c.minus) << c.line;
    EXPECT_STREQ(cursor, c.rest) << c.line;
  }
  char tail[] = "PUT 'a b' +Q -V";
  char* cursor = tail;
  uint32_t plus = 0, minus = 0;
  // With the last argument 1 the options are taken from the end of the line and cut off the text;
  // the quoted argument before them stays whole.
  EXPECT_EQ(RemParseOptions(&cursor, &plus, &minus, 1), 2);
  EXPECT_STREQ(tail, "PUT 'a b'");
  EXPECT_EQ(RequestedOptions("+Q", plus, minus), 1);
  EXPECT_EQ(RequestedOptions("-V", plus, minus), 1);
  EXPECT_EQ(RequestedOptions("+V", plus, minus), 0);
  // An option that was not given at all does not match either.
  EXPECT_EQ(RequestedOptions("+Q", 0, 0), 0);
}

TEST_F(BatchFrame, ASingleLineRunsAtFullLevelWithItsOutputCaptured) {
  char result[256];
  EXPECT_EQ(ProcessSingleCommand("WRITE hello", result, sizeof result), 0);
  EXPECT_STREQ(result, "hello\r");
  EXPECT_EQ(ProcessSingleCommand("NOSUCH", result, sizeof result), kBatchBadLine);
  EXPECT_EQ(GetBatchProgress(), 0);
}

std::string gProgress;

// The figure is the share of the script before the running line: 24 bytes in all, so the second
// line sees 6 of 24, or 25, and the last 18 of 24, or 75.
TEST_F(BatchFrame, TheProgressFigureFollowsTheLinesOfTheScript) {
  gProgress.clear();
  const std::string script = "PROBE\rPROBE\rPROBE\rPROBE\r";  // four lines of six bytes
  batchlines::RunWithProbe(script, [] { gProgress += std::to_string(GetBatchProgress()) + " "; });
  EXPECT_EQ(gProgress, "0 25 50 75 ");
  EXPECT_EQ(GetBatchProgress(), 0);  // no script open any more
  SubCommandComplete = 0;
}

// The block is found by the session's address: a second enable for it answers 1013, and its lines
// run below level 3, so STATIC is refused. The second clean-up finds no block and must simply
// return.
TEST_F(BatchFrame, ASessionBlockIsFreedWhenTheSessionEnds) {
  int session = 0;
  EXPECT_EQ(EnableSessionRemAdmin(&session, 512), 0);
  EXPECT_EQ(EnableSessionRemAdmin(&session, 512), 1013);
  char result[512];
  EXPECT_EQ(SessionRemAdminLine(&session, "WRITE hi", result, sizeof result), 0);
  EXPECT_STREQ(result, "hi\r");
  EXPECT_EQ(SessionRemAdminLine(&session, "STATIC Number x", result, sizeof result),
            kBatchBadLine);
  EXPECT_EQ(SessionRemAdminCount(), 1);
  CleanUpSessionRemAdmin(&session);
  EXPECT_EQ(SessionRemAdminCount(), 0);
  CleanUpSessionRemAdmin(&session);
}

// STATIC needs level 3, so its success shows the level the rule script runs at; a bad line is
// reported in the result.
TEST_F(BatchFrame, ARuleScriptRunsAtLevelThreeWithoutAMessage) {
  EXPECT_EQ(ProcessRuleBAScript(nullptr, "STATIC Number x\rx = 2\r"), 0);
  EXPECT_EQ(ProcessRuleBAScript(nullptr, "WRITE a\rBOGUS\r"), kBatchBadLine);
}

}  // namespace

namespace {

// Without a post office (as the fuzz target runs them) the directory and field commands answer
// errors and the script goes on.
TEST_F(BatchFrame, DirectoryAndFieldCommandsWithoutAPostOfficeFailQuietly) {
  // The script starts at level 0, so the password must work for the lines after it to get past the
  // level check.
  gRemoteOn = true;
  gRemotePassword = "Secret";
  const std::string out =
      Run(0, "PW Secret\rXS 12\rAN a b c d 1\rAR x 1 2\rDN x\rDELALL Remote 1 +t\r"
             "DELALL Route 0 -t\rADD Route r 1 1 gw\rADD Remote a \"\" b \"\" site 5 gw\r"
             "ADD u f i l \"\" pw \"\" \"\" \"\"\rDEC 5\rDEL u\rGET Path X 1\rPUT Path X 1 0 a\r"
             "COPYFLD Path X 1 Path Y\rDELFLD Path X 1\rWRITE still here\r");
  // This WRITE is the last line, so its text proves that no failing command before it ended the
  // script.
  EXPECT_NE(out.find("still here\r"), std::string::npos) << out;
  EXPECT_NE(out.find("Add: Gateway gw not found\r"), std::string::npos) << out;
  EXPECT_NE(out.find("Add: Site site not found\r"), std::string::npos) << out;
  // The echo has no ">>" marks, so the command was recognised and failed in its own work.
  EXPECT_NE(out.find("DELFLD Path X 1\r   Error: 1019"), std::string::npos) << out;
}

}  // namespace
