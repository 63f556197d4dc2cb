// The dial-script interpreter: its tokens and lines read against the script rules (a carriage
// return ends a line, a line feed alone is a blank, quotes keep blanks and line ends, a slash
// starts a comment only at a token's start), and the modem session running scripts line by line
// over an in-memory line whose far side answers what the test queues: SEND with escapes and
// quotes, WAITFOR with its options, its case rules and its restart matcher, DELAY, DISPLAY and
// unknown words.
#include "transport/serial/dialscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "printcapture.h"
#include "tests/transport/serial/fedline.h"
#include "transport/link/qvpclock.h"
#include "transport/serial/sessmdm.h"

namespace {

// What is printed while it lives.
class PrintCapture {
 public:
  PrintCapture() : old_(gPrintfHook) {
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
  }
  ~PrintCapture() { gPrintfHook = old_; }
  const std::string& Text() const { return printcapture::gPrinted; }

 private:
  int (*old_)(const char*, va_list);
};

// ---- The interpreter alone ----

std::vector<std::string> Tokens(const char* line) {
  std::vector<std::string> out;
  char token[kQVScriptTokenMax + 1];
  for (const char* at = line;;) {
    const char* next = QVScriptToken(at, token);
    if (next == at || (token[0] == '\0' && (*next == '\0' || *next == '\r'))) break;
    out.push_back(token);
    at = next;
  }
  return out;
}

TEST(DialScriptTokens, ByTheRules) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"SEND  ATZ\r", {"SEND", "ATZ"}},
      {"a\nb\nc", {"a", "b", "c"}},  // line feeds are blanks
      {"SEND \"AT DT 555\\r\" x", {"SEND", "AT DT 555\\r", "x"}},
      {"SEND 'it \"is\"' y", {"SEND", "it \"is\"", "y"}},
      {"SEND \"open\rquote", {"SEND", "open\rquote"}},  // an unclosed quote runs to the end
      {"DISPLAY a/b", {"DISPLAY", "a/b"}},
      {"DISPLAY x /comment y", {"DISPLAY", "x"}},
      {"/SEND x", {}},
      {"\tWAITFOR\v-t600\fCONNECT BUSY\rnext", {"WAITFOR", "-t600", "CONNECT", "BUSY"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(DialScriptTokens, LongTokenIsCutAndReadPast) {
  std::string text = "SEND " + std::string(300, 'x') + " after";
  PrintCapture capture;
  const std::vector<std::string> tokens = Tokens(text.c_str());
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1], std::string(kQVScriptTokenMax, 'x'));
  EXPECT_EQ(tokens[2], "after");
  EXPECT_NE(capture.Text().find("is cut"), std::string::npos);
}

TEST(DialScriptLines, CommandWordsLinesAndTheEnd) {
  tQVScriptCB cb;
  const char* text = "send a\r\n\r/comment\rFoo bar\rdisplay x";
  QVScriptInit(&cb, text, 5);
  EXPECT_EQ(QVScriptCmd(&cb, "SEND", 1), 1);
  EXPECT_EQ(QVScriptCmd(&cb, "DISPLAY", 4), 1);
  const char* cursor = nullptr;
  EXPECT_EQ(QVExecuteScript(&cb, &cursor), 1);  // any case
  EXPECT_EQ(std::string(cursor), " a\r\n\r/comment\rFoo bar\rdisplay x");
  QVEndCommand(&cb, cursor);
  EXPECT_EQ(QVExecuteScript(&cb, &cursor), 0);  // empty line
  QVEndCommand(&cb, cursor);
  EXPECT_EQ(QVExecuteScript(&cb, &cursor), 0);  // comment
  QVEndCommand(&cb, cursor);
  EXPECT_EQ(QVExecuteScript(&cb, &cursor), 5);  // unknown: the cursor stays at the line start
  EXPECT_EQ(cursor, cb.current);
  QVEndCommand(&cb, cursor);
  EXPECT_EQ(QVExecuteScript(&cb, &cursor), 4);  // the last line without a line end
  QVEndCommand(&cb, cursor);
  EXPECT_EQ(QVExecuteScript(&cb, &cursor), -1);
  EXPECT_EQ(std::string(QVEndOfLine("ab\r\ncd")), "cd");
  EXPECT_EQ(std::string(QVEndOfLine("ab\n\rcd")), "cd");
  for (int i = 2; i < kQVScriptCommands; ++i) EXPECT_EQ(QVScriptCmd(&cb, "X", i), 1);
  EXPECT_EQ(QVScriptCmd(&cb, "Y", 99), 0);
}

// ---- The modem session running scripts ----

uint32_t gTicks = 1;
uint32_t Ticks() { return gTicks; }

struct ScriptRun {
  int error = 0;       // the idle step's error (0: the script ended)
  uint32_t ticks = 0;  // ticks it took
  std::string written, printed;
};

// Runs a script on a modem session without a modem (the script runs at once); `setup` prepares
// the line. Each idle step is one tick.
ScriptRun RunScript(const char* script, void (*setup)(FedLine&) = nullptr, const char* debug = "") {
  QVPSetSerDriverMaker(4, &MakeFedLine);
  const tQVPTickSource old = QVPSetTickSource(&Ticks);
  gTicks = 1;
  ScriptRun run;
  PrintCapture capture;
  {
    CSessMdm session;
    session.Debug(debug);
    const tCfgRec cfg{"MODEM 0", nullptr, nullptr, script, nullptr};
    EXPECT_EQ(session.Open(4, &cfg, 0), 0);
    if (setup != nullptr) setup(*gFedLine);
    for (int step = 0; step < 100000; ++step) {
      run.error = session.Idle();
      if (run.error != 0 || session.State() == kMdmConnReq || session.State() == kMdmOpen) break;
      ++gTicks;
    }
    run.ticks = gTicks - 1;
    run.written = gFedLine->written;
  }
  run.printed = capture.Text();
  QVPSetTickSource(old);
  QVPSetSerDriverMaker(4, nullptr);
  return run;
}

TEST(DialScriptRun, SendQuotedWithEscapeAndUnquoted) {
  EXPECT_EQ(RunScript("SEND \"ATDT 555 1234\\r\"\r").written, "ATDT 555 1234\r");
  EXPECT_EQ(RunScript("SEND ATDT 555 1234\\r\r").written, "ATDT");
  EXPECT_EQ(RunScript("SEND a\\qb\\nc\r").written, "aqb\nc");
  EXPECT_EQ(RunScript("SEND x\nSEND y").written, "x");  // line feeds alone: one line
  const ScriptRun traced = RunScript("SEND \"AT\\r\\n\"", nullptr, "MDMDBG 1");
  EXPECT_NE(traced.printed.find("\t$ Send: AT\\r\\n\n"), std::string::npos) << traced.printed;
  // A SEND longer than the line buffer is cut, with a trace.
  const std::string long_send = "SEND " + std::string(200, 'z');
  const ScriptRun cut = RunScript(long_send.c_str());
  EXPECT_EQ(cut.written, std::string(CSessMdm::kLineMax, 'z'));
  EXPECT_NE(cut.printed.find("is cut"), std::string::npos);
}

TEST(DialScriptRun, WaitForPatternsCaseAndTimeOut) {
  struct Case {
    const char* script;
    const char* input;
    int error;
  } cases[] = {
      {"WAITFOR -t600 CONNECT BUSY\r", "xx connect 9600", 0},
      {"WAITFOR -t600 CONNECT BUSY\r", "line busy", 0},
      {"waitfor -c -t600 CONNECT\r", "connect CONNECT", 0},
      {"WAITFOR -c -t60 CONNECT\r", "connect Connect", 1083},
      {"WAITFOR -t60 aab\r", "aaab", 1083},  // the matcher restarts, never backs up further
      {"WAITFOR -t60 aab\r", "xaabx", 0},
      {"WAITFOR -t30\r", "anything", 1083},  // no pattern: always its time-out
      {"WAITFOR -t60 A B C D E F\r", "F", 1083},  // the first five count
      {"WAITFOR -t60 A B C D E F\r", "E", 0},
  };
  for (const Case& c : cases) {
    static std::string input;
    input = c.input;
    const ScriptRun run = RunScript(c.script, [](FedLine& line) { line.input = input; });
    EXPECT_EQ(run.error, c.error) << c.script << " / " << c.input;
  }
  // The default time-out is 120 ticks; -t sets it.
  EXPECT_NEAR(double(RunScript("WAITFOR X").ticks), 120.0, 5.0);
  EXPECT_NEAR(double(RunScript("WAITFOR -t30 X").ticks), 30.0, 5.0);
}

TEST(DialScriptRun, SendThenWaitForTheAnswer) {
  const char* script = "SEND \"ATDT1\\r\"\rWAITFOR -t600 CONNECT\rSEND \"login\\r\"";
  const ScriptRun run = RunScript(script, [](FedLine& l) {
    l.answers.push_back({"ATDT1\r", "\r\nCONNECT 2400\r\n"});
  });
  EXPECT_EQ(run.error, 0);
  EXPECT_EQ(run.written, "ATDT1\rlogin\r");
}

TEST(DialScriptRun, DelayDisplayCommentsAndUnknownWords) {
  EXPECT_NEAR(double(RunScript("DELAY 90\r").ticks), 90.0, 5.0);
  EXPECT_LT(RunScript("DELAY x\r").ticks, 10u);
  const ScriptRun shown = RunScript("/ a comment line\rDISPLAY -d a/b c\rDISPLAY quiet\rFROB x y\r");
  EXPECT_NE(shown.printed.find("\t$ a/b\n\t$ c\n"), std::string::npos) << shown.printed;
  EXPECT_EQ(shown.printed.find("quiet"), std::string::npos) << shown.printed;
  EXPECT_NE(shown.printed.find("QVP: Script: Unknown command: FROB\n"), std::string::npos);
  EXPECT_EQ(shown.error, 0);
  const ScriptRun traced = RunScript("DISPLAY loud", nullptr, "MDMDBG 1");
  EXPECT_NE(traced.printed.find("\t$ loud\n"), std::string::npos) << traced.printed;
}

}  // namespace
