// Script files run by the interpreter: lines, the 500-character limit, nested files, EXIT, QUIT
// and the progress callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/cli/cli.h"
#include "faketerm.h"
#include "zqfile/file/ctfile.h"
#include "zqfile/filetest.h"

namespace {

using filetest::FileTest;

// The command handlers are plain functions with no access to the fixture, so they record what they
// saw in these globals. SetUp empties the records before each test, while gOpen is emptied by
// TearDown.
std::vector<std::string> gRan;
std::vector<CTextFile*> gOpen;
std::vector<int32_t> gExecAnswers;
std::vector<std::string> gExecResults;
int32_t gProgress = 0;

// Answers nullptr if either step fails, after disposing the object itself. An opened file goes
// into gOpen and stays open until TearDown, so callers must not dispose it.
CTextFile* OpenScript(const std::string& name) {
  CTextFile* file = new CTextFile;
  if (file->IByPath(("T:\\" + name).c_str()) != 0 || file->Open(fsRead, fsShareReadWrite) != 0) {
    file->Dispose();
    return nullptr;
  }
  gOpen.push_back(file);
  return file;
}

int32_t doSay(tCliCB*, char* args, char*) {
  gRan.push_back(args);
  return 0;
}

// EXEC <name>: runs the script file of that name (nested in the running one).
int32_t doExec(tCliCB* cb, char* args, char* result) {
  char* cursor = args;
  const std::string name = nexttoken(&cursor, 0);
  CTextFile* file = OpenScript(name);
  if (file == nullptr) return 1017;
  // When a script is already running, ExecFile is expected to stack the file and return before its
  // lines run. The file must therefore outlive this handler, and the answers are recorded in call
  // order, outermost first.
  const int32_t answer = ExecFile(cb, file, result);
  gExecAnswers.push_back(answer);
  gExecResults.push_back(result);
  // A handler's own -1 would be reported as "Not Found", so a refused file is turned into 1011.
  return answer == -1 ? 1011 : 0;
}

void Progress(tCliCB*, int32_t value) { gProgress += value; }

class CliScriptTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    gRan.clear();
    gExecAnswers.clear();
    gExecResults.clear();
    gProgress = 0;
    heap_ = ZQNewHeap(0);
    cliinit(&cb_, nullptr, heap_);
    CliEnableCmds(&cb_);
    CliOptionalCmds(&cb_);
    AddStdCmd(&cb_, "SAY", doSay, "", kCliClassBatch);
    AddStdCmd(&cb_, "EXEC", doExec, "", kCliClassBatch);
  }
  // Script files are closed before the heap and the base fixture are torn down.
  void TearDown() override {
    for (CTextFile* file : gOpen) {
      file->Close(0);
      file->Dispose();
    }
    gOpen.clear();
    ZQDisposHeap(heap_);
    FileTest::TearDown();
  }
  // Runs the script (its text written to the named file) from the outside.
  void RunScript(const std::string& name, const std::string& text) {
    folder_.Write(name, text);
    CTextFile* file = OpenScript(name);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(file, nullptr);
    result_[0] = '\0';
    EXPECT_EQ(ExecFile(&cb_, file, result_), 0);
    EXPECT_EQ(cb_.stop, 1);
    // -1 is the empty stack. It is checked after every RunScript, so also after an abort or QUIT.
    EXPECT_EQ(cb_.execSP, -1);
  }

  tCliCB cb_;
  ZQHeap heap_ = 0;
  char result_[kCliResultSize] = {};
};

TEST_F(CliScriptTest, RunsEveryLineWithEveryLineEnd) {
  cb_.progress = Progress;
  // The four lines end in CR LF, LF, CR and the end of the file. They also show that command names
  // ignore case and may be shortened, as "sa" runs SAY.
  RunScript("a.ba", "say one\r\nSAY two\nsa three\rsay four");
  EXPECT_EQ(gRan, (std::vector<std::string>{"one", "two", "three", "four"}));
  // After every line, and after the end of the file.
  EXPECT_EQ(gProgress, 5);
}

TEST_F(CliScriptTest, A500CharacterLineRunsAndA501CharacterLineAborts) {
  FakeTerm term;
  // "say " takes 4 characters, so 4 + 496 = 500 just fits and 4 + 497 = 501 is one too many.
  const std::string fits = "say " + std::string(496, 'a');
  const std::string over = "say " + std::string(497, 'b');
  ASSERT_EQ(fits.size(), 500u);
  ASSERT_EQ(over.size(), 501u);
  RunScript("long.ba", "say first\r\n" + fits + "\r\n" + over + "\r\nsay after\r\n");
  ASSERT_EQ(gRan.size(), 2u);
  EXPECT_EQ(gRan[0], "first");
  EXPECT_EQ(gRan[1], std::string(496, 'a'));
  EXPECT_STREQ(result_, "<Abort>\n");
  const std::string printed = term.Take();
  EXPECT_NE(printed.find("Command line exceeds length limit (500).\n  Line began: say bbb"),
            std::string::npos);
  EXPECT_NE(printed.find("Command processing aborted.\n"), std::string::npos);
  // The stack was left empty: the next file runs.
  RunScript("next.ba", "say again\r\n");
  EXPECT_EQ(gRan.back(), "again");
}

TEST_F(CliScriptTest, NestedFilesTheTenthIsRefused) {
  // f1 runs f2, ... f9 runs f10: nine files are stacked when f9 asks for the tenth.
  for (int i = 1; i <= 10; ++i) {
    // f10.ba is written too, so the last EXEC opens it and fails on nesting, not with 1017 for an
    // absent file.
    folder_.Write("f" + std::to_string(i) + ".ba",
                  "say in " + std::to_string(i) + "\r\nexec f" + std::to_string(i + 1) +
                      ".ba\r\nsay out " + std::to_string(i) + "\r\n");
  }
  CTextFile* first = OpenScript("f1.ba");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ExecFile(&cb_, first, result_), 0);
  std::vector<std::string> want;
  for (int i = 1; i <= 9; ++i) want.push_back("in " + std::to_string(i));
  // The refusal does not end f9: it still says "out 9", then each outer file resumes after its
  // exec line.
  for (int i = 9; i >= 1; --i) want.push_back("out " + std::to_string(i));
  EXPECT_EQ(gRan, want);
  ASSERT_EQ(gExecAnswers.size(), 9u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(gExecAnswers[size_t(i)], 0) << i;
  EXPECT_EQ(gExecAnswers[8], -1);
  EXPECT_EQ(gExecResults[8], "max exec nesting exceeded");
  EXPECT_EQ(cb_.execSP, -1);
}

TEST_F(CliScriptTest, ExitEndsTheCurrentFileAndQuitEndsTheRun) {
  folder_.Write("inner.ba", "say inner\r\nexit\r\nsay never\r\n");
  // "say outer" is expected to run, so "exit 5", unlike a bare "exit", does not end the file.
  RunScript("outer.ba", "exec inner.ba\r\nexit 5\r\nsay outer\r\n");
  EXPECT_EQ(gRan, (std::vector<std::string>{"inner", "outer"}));
  gRan.clear();
  RunScript("quit.ba", "say a\r\nquit\r\nsay b\r\n");
  EXPECT_EQ(gRan, std::vector<std::string>{"a"});
  EXPECT_EQ(cb_.quit, 1);
}

TEST_F(CliScriptTest, AnAnswerOfMinusOneIsReportedAsNotFound) {
  FakeTerm term;
  RunScript("x.ba", "exit\r\n");  // EXIT pops this very file: result 0
  EXPECT_STREQ(result_, "");
  RunScript("y.ba", "exec none.ba\r\n");  // answered 1017, not -1
  AddStdCmd(&cb_, "GONE", [](tCliCB*, char*, char*) -> int32_t { return -1; }, "",
            kCliClassBatch);
  // The message repeats the whole line, arguments included, both in the result and on the
  // terminal.
  RunScript("z.ba", "gone here\r\n");
  EXPECT_STREQ(result_, "gone here - Not Found\n");
  EXPECT_NE(term.Take().find("gone here - Not Found\n"), std::string::npos);
}

}  // namespace
