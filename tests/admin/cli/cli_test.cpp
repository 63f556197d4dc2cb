// The command interpreter: registration, lookup with abbreviations, aliases, substitution,
// parameter errors, the history and the built-in commands.
#include "admin/cli/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/cli/cliparse.h"
#include "faketerm.h"

namespace {

// What the recording handlers saw: "NAME:args" per call.
std::vector<std::string> gCalls;

template <const char* kName>
int32_t Record(tCliCB*, char* args, char*) {
  gCalls.push_back(std::string(kName) + ":" + args);
  return 0;
}

constexpr char kRelease[] = "RELEASE";
constexpr char kRemove[] = "REMOVE";
constexpr char kRename[] = "RENAME";
constexpr char kRepairdir[] = "REPAIRDIR";
constexpr char kRepeat[] = "REPEAT";
constexpr char kReply[] = "REPLY";
constexpr char kLink[] = "LINK";
constexpr char kList[] = "LIST";
constexpr char kEmpty[] = "EMPTY";
constexpr char kEcho[] = "ECHO";
constexpr char kFirst[] = "FIRST";
constexpr char kSecond[] = "SECOND";

std::vector<std::string> gHooked;

int32_t Hook(tCliCB*, char* line, char*) {
  gHooked.push_back(line);
  return 77;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    gHooked.clear();
    heap_ = ZQNewHeap(0);
    ASSERT_NE(heap_, 0u);
    cliinit(&cb_, &user_, heap_);
  }
  void TearDown() override { ZQDisposHeap(heap_); }

  int32_t Run(const std::string& line) { return execute(&cb_, line.c_str(), result_); }

  tCliCB cb_;
  int user_ = 0;
  ZQHeap heap_ = 0;
  char result_[kCliResultSize] = {};
};

TEST_F(CliTest, InitialState) {
  EXPECT_EQ(cb_.execSP, -1);
  EXPECT_EQ(cb_.lastCmd, -1);
  EXPECT_STREQ(cb_.prompt, "> ");
  EXPECT_EQ(cb_.echo, 1);
  EXPECT_EQ(cb_.attention, 1);
  EXPECT_EQ(cb_.histLimit, 21);
  EXPECT_EQ(cb_.unknownHook, doTrapToBad);
  EXPECT_EQ(CliGetUserPtr(&cb_), &user_);
}

TEST_F(CliTest, RegisteringTwiceKeepsOneEntryWithTheSecondHandler) {
  ASSERT_EQ(AddStdCmd(&cb_, "FIRST", Record<kFirst>, "one", kCliClassBatch), 0);
  ASSERT_EQ(AddStdCmd(&cb_, "FIRST", Record<kSecond>, "two", kCliClassListed), 0);
  EXPECT_EQ(cb_.lastCmd, 0);
  EXPECT_EQ(Run("FIRST x"), 0);
  EXPECT_EQ(gCalls, std::vector<std::string>{"SECOND:x"});
  EXPECT_EQ(cb_.table[0].cls, kCliClassListed);
  EXPECT_STREQ(cb_.table[0].text, "two");
}

TEST_F(CliTest, The101stNameIsRefused) {
  FakeTerm term;
  for (int i = 0; i < kCliCommands; ++i) {
    const std::string name = "C" + std::to_string(1000 + i);
    ASSERT_EQ(AddStdCmd(&cb_, name.c_str(), Record<kFirst>, "", kCliClassBatch), 0) << i;
  }
  EXPECT_EQ(term.Take(), "");
  EXPECT_EQ(AddStdCmd(&cb_, "ONEMORE", Record<kFirst>, "", kCliClassBatch), -1);
  EXPECT_EQ(term.Take(), "CLI: Out of symbol space\n");
  EXPECT_EQ(cb_.lastCmd, kCliCommands - 1);
  // Replacing still works in a full table.
  EXPECT_EQ(AddStdCmd(&cb_, "C1000", Record<kSecond>, "", kCliClassBatch), 0);
  // The table stays sorted byte-wise.
  for (int i = 1; i < kCliCommands; ++i) {
    EXPECT_LT(std::string(cb_.table[i - 1].name), std::string(cb_.table[i].name));
  }
}

TEST_F(CliTest, AbbreviationsTakeTheAlphabeticallyFirstCommand) {
  AddStdCmd(&cb_, "RELEASE", Record<kRelease>, "", kCliClassBatch);
  AddStdCmd(&cb_, "REMOVE", Record<kRemove>, "", kCliClassBatch);
  AddStdCmd(&cb_, "RENAME", Record<kRename>, "", kCliClassBatch);
  AddStdCmd(&cb_, "REPAIRDIR", Record<kRepairdir>, "", kCliClassBatch);
  AddStdCmd(&cb_, "REPEAT", Record<kRepeat>, "", kCliClassBatch);
  AddStdCmd(&cb_, "REPLY", Record<kReply>, "", kCliClassBatch);
  AddStdCmd(&cb_, "LINK", Record<kLink>, "", kCliClassBatch);
  AddStdCmd(&cb_, "LIST", Record<kList>, "", kCliClassBatch);
  cb_.unknownHook = Hook;
  struct Row {
    const char* line;
    const char* call;  // null: unknown, handed to the hook
  };
  const Row rows[] = {
      {"re", "RELEASE:"},
      {"RE", "RELEASE:"},
      {"rel a b", "RELEASE:a b"},
      {"REM", "REMOVE:"},
      {"ren", "RENAME:"},
      {"REP", "REPAIRDIR:"},  // REPAIRDIR sorts before REPEAT and REPLY
      {"REPE", "REPEAT:"},
      {"repl", "REPLY:"},
      {"Reply", "REPLY:"},
      {"li", "LINK:"},
      {"LIS", "LIST:"},
      {"R", "RELEASE:"},
      // No leading part of the next name after it: unknown.
      {"REX", nullptr},
      {"RELEASES", nullptr},
      {"REPLYX", nullptr},
      {"LINKS", nullptr},
      {"A", nullptr},
      {"Z", nullptr},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].line);
    gCalls.clear();
    gHooked.clear();
    const int32_t answer = Run(rows[i].line);
    if (rows[i].call != nullptr) {
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(gCalls, std::vector<std::string>{rows[i].call});
      EXPECT_TRUE(gHooked.empty());
    } else {
      EXPECT_EQ(answer, 77);
      EXPECT_TRUE(gCalls.empty());
      EXPECT_EQ(gHooked, std::vector<std::string>{rows[i].line});
    }
  }
}

TEST_F(CliTest, TokenizeAnswersClassTextAndHandler) {
  AddStdCmd(&cb_, "REPLY", Record<kReply>, "sends a reply", kCliClassBatch);
  int32_t cls = 0;
  char text[kCliTextMax + 1];
  tCliHandler handler = nullptr;
  EXPECT_EQ(Tokenize(&cb_, "rep", 1, &cls, text, &handler), 0);
  EXPECT_EQ(cls, kCliClassBatch);
  EXPECT_STREQ(text, "sends a reply");
  EXPECT_EQ(handler, Record<kReply>);
  // Without abbreviations only the whole name is found.
  EXPECT_EQ(Tokenize(&cb_, "rep", 0, &cls, text, &handler), -1);
  EXPECT_EQ(cls, kCliClassUnknown);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(handler, nullptr);
}

TEST_F(CliTest, AnEmptyLineRunsTheCommandOfTheEmptyName) {
  AddStdCmd(&cb_, "LINK", Record<kLink>, "", kCliClassBatch);
  cb_.unknownHook = Hook;
  // Without it, an empty line abbreviates nothing.
  EXPECT_EQ(Run(""), 77);
  EXPECT_TRUE(gCalls.empty());
  AddStdCmd(&cb_, "", Record<kEmpty>, "", kCliClassHidden);
  EXPECT_EQ(Run(""), 0);
  EXPECT_EQ(Run("   "), 0);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"EMPTY:", "EMPTY:"}));
}

TEST_F(CliTest, AQuotedTextReachesTheHandlerWhole) {
  AddStdCmd(&cb_, "WRITE", Record<kEcho>, "", kCliClassBatch);
  EXPECT_EQ(Run("WRITE \"a b\""), 0);
  ASSERT_EQ(gCalls, std::vector<std::string>{"ECHO:\"a b\""});
  // The parser then takes a b, with its blank, as one token.
  char args[] = "\"a b\" c";
  char* cursor = args;
  char out[80];
  EXPECT_STREQ(ParseParm(&cb_, "", &cursor, out, "x"), "a b");
  EXPECT_STREQ(ParseParm(&cb_, "", &cursor, out, "x"), "c");
}

TEST_F(CliTest, AliasesExpandAndALoopIsStopped) {
  CliEnableCmds(&cb_);
  AddStdCmd(&cb_, "ECHO", Record<kEcho>, "", kCliClassBatch);
  EXPECT_EQ(Run("alias greet echo hello"), 0);
  EXPECT_EQ(Run("GREET world"), 0);
  EXPECT_EQ(Run("gre there"), 0);  // an alias is abbreviated like a command
  EXPECT_EQ(gCalls, (std::vector<std::string>{"ECHO:hello world", "ECHO:hello there"}));
  // An alias whose expansion starts with itself.
  EXPECT_EQ(Run("ALIAS A A x"), 0);
  EXPECT_EQ(Run("A"), 0);
  EXPECT_STREQ(result_, "Alias loop\n");
  // Two aliases naming each other.
  EXPECT_EQ(Run("ALIAS PING PONG"), 0);
  EXPECT_EQ(Run("ALIAS PONG PING"), 0);
  EXPECT_EQ(Run("PING 1"), 0);
  EXPECT_STREQ(result_, "Alias loop\n");
  // An alias replaces a command of its name.
  EXPECT_EQ(Run("ALIAS ECHO greet"), 0);
  EXPECT_EQ(Run("ECHO"), 0);
  EXPECT_STREQ(result_, "Alias loop\n");
}

TEST_F(CliTest, AnAliasThatWouldOverflowTheLineIsRefused) {
  CliEnableCmds(&cb_);
  AddStdCmd(&cb_, "ECHO", Record<kEcho>, "", kCliClassBatch);
  // Each round adds 71 characters: the 1000-character work buffer fills before 25 rounds.
  const std::string words(70, 'w');
  EXPECT_EQ(Run("ALIAS GROW GROW " + words), 0);
  EXPECT_EQ(Run("GROW"), 0);
  EXPECT_STREQ(result_, "Alias expansion too long\n");
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(CliTest, AliasListing) {
  CliEnableCmds(&cb_);
  EXPECT_EQ(Run("ALIAS ls list all"), 0);
  FakeTerm term;
  EXPECT_EQ(Run("ALIAS"), 0);
  EXPECT_EQ(term.Take(), "Aliases:\n                  LS = list all\n");
}

// The substitution command answers "<query>" for every field reference.
std::vector<std::string> gQueries;
std::string gValue;
int32_t gSubstitutionAnswer = 0;

int32_t Substitute(tCliCB*, char* query, char* value) {
  gQueries.push_back(query);
  strcpy(value, gValue.empty() ? (std::string("<") + query + ">").c_str() : gValue.c_str());
  return gSubstitutionAnswer;
}

TEST_F(CliTest, SubstitutionOfFieldReferences) {
  AddStdCmd(&cb_, "ECHO", Record<kEcho>, "", kCliClassBatch);
  AddStdCmd(&cb_, "VARIABLESUBSTITUTION", Substitute, "", kCliClassBatch);
  gValue.clear();
  gSubstitutionAnswer = 0;
  struct Row {
    const char* args;
    const char* handed;
    std::vector<std::string> queries;
  };
  const Row rows[] = {
      {"x#7.2{abc}y", "x<7.2 abc>y", {"7.2 abc"}},
      {"a#b", "a$b", {}},
      {"\\#7", "#7", {}},
      {"#{ab}7", "<7 ab>", {"7 ab"}},
      {"#12_3.-4 z", "<12_3.-4 > z", {"12_3.-4 "}},
      {"#5.x", "<5 >.x", {"5 "}},  // a point without digits is no index
      {"#{abc}", "$", {}},         // no field: the brace part goes too
      {"#{unclosed 7", "$", {}},   // an unclosed brace runs to the end
      {"#{abcdefghijkl}3", "<3 abcdefghi>", {"3 abcdefghi"}},  // 9 characters kept
      {"a\\\\b", "a\\b", {}},
      {"end\\", "end", {}},  // a backslash at the very end is dropped
      {"#1#2", "<1 ><2 >", {"1 ", "2 "}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].args);
    gCalls.clear();
    gQueries.clear();
    EXPECT_EQ(Run(std::string("ECHO ") + rows[i].args), 0);
    EXPECT_EQ(gCalls, std::vector<std::string>{std::string("ECHO:") + rows[i].handed});
    EXPECT_EQ(gQueries, rows[i].queries);
  }
}

TEST_F(CliTest, AFailedSubstitutionRunsTheLineUnsubstituted) {
  AddStdCmd(&cb_, "ECHO", Record<kEcho>, "", kCliClassBatch);
  AddStdCmd(&cb_, "VARIABLESUBSTITUTION", Substitute, "", kCliClassBatch);
  FakeTerm term;
  gSubstitutionAnswer = 1011;
  gValue.clear();
  EXPECT_EQ(Run("ECHO a#7b"), 0);
  EXPECT_EQ(gCalls, std::vector<std::string>{"ECHO:a#7b"});
  EXPECT_EQ(term.Take(), "Substitution error.\nline = ECHO a#7b\n");
  // A value that does not fit the work buffer fails the same way.
  gSubstitutionAnswer = 0;
  gValue = std::string(kCliResultSize - 1, 'v');
  gCalls.clear();
  EXPECT_EQ(Run("ECHO #1"), 0);
  EXPECT_EQ(gCalls, std::vector<std::string>{"ECHO:#1"});
  gValue.clear();
}

TEST_F(CliTest, SubstituteVarsStopsAtTheOutputSize) {
  gValue = "values";
  gSubstitutionAnswer = 0;
  char out[8];
  EXPECT_EQ(SubstituteVars(&cb_, "ab#1", out, sizeof out, Substitute), -1);
  EXPECT_STREQ(out, "abvalue");
  EXPECT_EQ(SubstituteVars(&cb_, "abcdefghijk", out, sizeof out, Substitute), 0);
  EXPECT_STREQ(out, "abcdefg");
  gValue.clear();
}

TEST_F(CliTest, InsertPutsTextInFrontOfAPosition) {
  char line[12] = "abcdef";
  EXPECT_EQ(insert(line, sizeof line, 2, "XY"), 0);
  EXPECT_STREQ(line, "abXYcdef");
  EXPECT_EQ(insert(line, sizeof line, 0, "1234"), -1);  // 12 characters do not fit in 12 bytes
  EXPECT_STREQ(line, "abXYcdef");
  EXPECT_EQ(insert(line, sizeof line, 9, "x"), -1);
}

TEST_F(CliTest, NoiseWordsAreSkipped) {
  AddStdCmd(&cb_, "ECHO", Record<kEcho>, "", kCliClassBatch);
  AddStdCmd(&cb_, "THE", nullptr, "", kCliClassBatch);
  EXPECT_EQ(Run("the the echo x"), 0);
  EXPECT_EQ(gCalls, std::vector<std::string>{"ECHO:x"});
  // A noise word under the empty name ends the line instead of turning for ever.
  AddStdCmd(&cb_, "", nullptr, "", kCliClassBatch);
  EXPECT_EQ(Run("the"), 0);
}

TEST_F(CliTest, UnknownCommandsGoToTheHook) {
  FakeTerm term;
  EXPECT_EQ(Run("nothing here"), 0);
  EXPECT_EQ(term.Take(), " 'nothing here' not found.\n");
}

TEST_F(CliTest, LinesAreCutAt500Characters) {
  AddStdCmd(&cb_, "ECHO", Record<kEcho>, "", kCliClassBatch);
  const std::string args(600, 'a');
  EXPECT_EQ(Run("ECHO " + args), 0);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0], "ECHO:" + std::string(495, 'a'));
  EXPECT_EQ(std::string(cb_.currentLine).size(), 500u);
}

// A destructive command: reads its client number and acts only without a parameter error.
std::vector<int32_t> gDeleted;

int32_t Dec(tCliCB* cb, char* args, char*) {
  char* cursor = args;
  const int32_t client = ParseLong(cb, "", &cursor, 1, 1, 100000);
  if (CliParamError(cb) != 0) return 0;
  gDeleted.push_back(client);
  return 0;
}

TEST_F(CliTest, ACommandWithAParameterErrorDoesNotAct) {
  AddStdCmd(&cb_, "DEC", Dec, "", kCliClassBatch);
  cb_.unknownHook = Hook;
  gDeleted.clear();
  FakeTerm term;
  EXPECT_EQ(Run("DEC abc"), 0);
  EXPECT_EQ(Run("DEC 0"), 0);        // outside the range
  EXPECT_EQ(Run("DEC 12x"), 0);
  EXPECT_TRUE(gDeleted.empty());
  // Without error reporting nothing is handed to the hook.
  EXPECT_TRUE(gHooked.empty());
  // With it, the faulty line is reported through the hook.
  CliErrorReporting(&cb_, 1);
  EXPECT_EQ(Run("dec abc"), 0);
  EXPECT_EQ(gHooked, std::vector<std::string>{"dec abc"});
  // A good line acts, and the error of the line before is gone.
  EXPECT_EQ(Run("DEC 42"), 0);
  EXPECT_EQ(CliParamError(&cb_), 0);
  EXPECT_EQ(gDeleted, std::vector<int32_t>{42});
  EXPECT_EQ(gHooked.size(), 1u);
}

int32_t AskTwice(tCliCB* cb, char* args, char*) {
  char* cursor = args;
  const int32_t first = ParseLong(cb, "Client: ", &cursor, 1, 1, 100);
  const int32_t second = ParseLong(cb, "Again: ", &cursor, 2, 1, 100);
  if (CliParamError(cb) == 0) gDeleted.push_back(first * 1000 + second);
  return 0;
}

TEST_F(CliTest, AnAbortedPromptEndsTheLine) {
  AddStdCmd(&cb_, "ASK", AskTwice, "", kCliClassBatch);
  gDeleted.clear();
  // No device: the prompt ends as the attention key ends it. Mode 1 aborts the line.
  EXPECT_EQ(Run("ASK"), 0);
  EXPECT_STREQ(result_, "<Abort>\n");
  EXPECT_EQ(CliParamError(&cb_), kCliParamAttention);
  // Mode 2 takes the defaults, marked as a parameter error.
  CliAttention(&cb_, 2);
  EXPECT_EQ(Run("ASK"), 0);
  EXPECT_STREQ(result_, "");
  EXPECT_EQ(CliParamError(&cb_), kCliParamAttention);
  // Any other mode would ask again; with no key to come, the default ends the prompt.
  CliAttention(&cb_, 0);
  EXPECT_EQ(Run("ASK"), 0);
  EXPECT_EQ(CliParamError(&cb_), kCliParamAttention);
  EXPECT_TRUE(gDeleted.empty());
  // Given values need no prompt.
  EXPECT_EQ(Run("ASK 3 4"), 0);
  EXPECT_EQ(gDeleted, std::vector<int32_t>{3004});
}

TEST_F(CliTest, AKeyTypedIntoAPromptAnswersIt) {
  AddStdCmd(&cb_, "ASK", AskTwice, "", kCliClassBatch);
  gDeleted.clear();
  // "7" Enter for the first prompt, Ctrl-L (clears the pre-filled "2"), "9" Enter for the second.
  FakeTerm term("\x0c" "7\r\x0c" "9\r");
  EXPECT_EQ(Run("ASK"), 0);
  EXPECT_EQ(gDeleted, std::vector<int32_t>{7009});
  EXPECT_NE(term.output().find("Client: "), std::string::npos);
}

TEST_F(CliTest, BuiltInCommands) {
  CliEnableCmds(&cb_);
  CliOptionalCmds(&cb_);
  FakeTerm term;
  EXPECT_EQ(Run("WRITE hello  there"), 0);
  EXPECT_EQ(term.Take(), "hello  there");
  EXPECT_EQ(Run("writeln hi"), 0);
  EXPECT_EQ(term.Take(), "hi\n");
  EXPECT_EQ(Run("WRITE " + std::string(300, 'w')), 0);
  EXPECT_EQ(term.Take(), std::string(255, 'w'));
  EXPECT_EQ(Run("CLS"), 0);
  EXPECT_EQ(term.Take(), "\033[H\033[2J");
  EXPECT_EQ(Run("PROMPT ok>"), 0);
  EXPECT_STREQ(cb_.prompt, "ok>");
  EXPECT_EQ(Run("PROMPT"), 0);
  EXPECT_STREQ(cb_.prompt, ">");
  EXPECT_EQ(Run("PROMPT " + std::string(100, 'p')), 0);
  EXPECT_EQ(std::string(cb_.prompt), std::string(79, 'p'));
  EXPECT_EQ(Run("RUN ls"), 0);
  EXPECT_EQ(Run("_DEBUG"), 0);
  EXPECT_EQ(cb_.debug, 1);
  EXPECT_EQ(Run("_DEBUG"), 0);
  EXPECT_EQ(cb_.debug, 0);
  term.Take();
  EXPECT_EQ(Run("QUIT"), 0);
  EXPECT_EQ(cb_.quit, 1);
}

TEST_F(CliTest, CommandsListsTheListedClassesOrAll) {
  CliEnableCmds(&cb_);
  FakeTerm term;
  EXPECT_EQ(Run("COMMANDS"), 0);
  EXPECT_EQ(term.Take(),
            "Command Summary:\n"
            "CLS                  Clear the screen\n"
            "COMMANDS             List available commands\n"
            "PROMPT               <Prompt> Change the prompt\n");
  EXPECT_EQ(Run("COMMANDS ALL"), 0);  // "all" only in lower case
  EXPECT_EQ(term.Take().find("QUIT"), std::string::npos);
  EXPECT_EQ(Run("COMMANDS all"), 0);
  const std::string all = term.Take();
  for (const char* name : {"ALIAS", "_DEBUG", "_DUMP", "QUIT", "WRITE", "WRITELN", "CLS"}) {
    EXPECT_NE(all.find(std::string("\n") + name + " "), std::string::npos) << name;
  }
}

TEST_F(CliTest, ExitOutsideAFile) {
  CliOptionalCmds(&cb_);
  EXPECT_EQ(Run("EXIT"), -1);
  EXPECT_STREQ(result_, "no exec running");
  EXPECT_EQ(Run("EXIT 5"), 0);
  EXPECT_STREQ(result_, "");
  EXPECT_EQ(Run("EXIT 8001"), -1);
}

TEST_F(CliTest, HistoryKeepsTwentyOneDistinctLines) {
  CliOptionalCmds(&cb_);
  EXPECT_EQ(AddToHistory(&cb_, ""), 0);
  EXPECT_EQ(cb_.histCount, 0);
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(AddToHistory(&cb_, ("line " + std::to_string(i)).c_str()), 0);
  }
  EXPECT_EQ(cb_.histCount, 21);
  EXPECT_STREQ(cb_.histOldest->text, "line 4");
  EXPECT_STREQ(cb_.histNewest->text, "line 24");
  // A line held already moves to the newest place.
  EXPECT_EQ(AddToHistory(&cb_, "line 10"), 0);
  EXPECT_EQ(cb_.histCount, 21);
  EXPECT_STREQ(cb_.histNewest->text, "line 10");
  EXPECT_STREQ(cb_.histNewest->older->text, "line 24");
  EXPECT_EQ(HistSearch(&cb_, "line 3"), nullptr);
  // At most 79 characters are kept.
  EXPECT_EQ(AddToHistory(&cb_, std::string(100, 'h').c_str()), 0);
  EXPECT_EQ(std::string(cb_.histNewest->text), std::string(79, 'h'));
  FakeTerm term;
  EXPECT_EQ(Run("HISTORY"), 0);
  const std::string printed = term.Take();
  EXPECT_EQ(printed.substr(0, 14), "line 5\nline 6\n");
  EXPECT_EQ(printed.substr(printed.size() - 80), std::string(79, 'h') + "\n");
  EXPECT_EQ(Run("0"), 0);
  EXPECT_EQ(term.Take(), printed);
}

TEST_F(CliTest, HistoryWithoutMemoryKeepsNothing) {
  ZQDisposHeap(heap_);
  cb_.heap = 0;  // no heap: every block is refused
  EXPECT_EQ(AddToHistory(&cb_, "x"), -1);
  EXPECT_EQ(cb_.histCount, 0);
  EXPECT_EQ(AddStdCmd(&cb_, "X", Record<kEcho>, "", kCliClassBatch), -1);
  heap_ = ZQNewHeap(0);
}

TEST_F(CliTest, NexttokenTable) {
  struct Row {
    const char* text;
    int32_t escapes;
    std::vector<std::string> tokens;
  };
  const Row rows[] = {
      {"  a\tb\r\nc", 0, {"a", "b", "c", "", ""}},
      {"'x y' z", 0, {"x y", "z", ""}},
      {"\"unclosed a b", 0, {"unclosed a b", ""}},
      {"\"a\\\"b\" c", 1, {"a\\\"b", "c", ""}},  // the backslash stays in the token
      {"\"a\\\"b\" c", 0, {"a\\", "b\"", "c"}},   // without escapes the quote ends it
      {"ab\"cd\" e", 0, {"ab\"cd\"", "e"}},        // quotes inside a word mean nothing
      {"", 0, {"", ""}},
      {"\v\f", 0, {""}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    std::string text = rows[i].text;
    char* cursor = text.data();
    for (const std::string& want : rows[i].tokens) {
      EXPECT_EQ(nexttoken(&cursor, rows[i].escapes), want);
    }
  }
}

TEST_F(CliTest, DebugTracesLookups) {
  CliEnableCmds(&cb_);
  FakeTerm term;
  EXPECT_EQ(Run("_debug"), 0);
  term.Take();
  EXPECT_EQ(Run("cl"), 0);
  const std::string traced = term.Take();
  EXPECT_NE(traced.find("line = cl\n"), std::string::npos);
  EXPECT_NE(traced.find("   <CL> =?= ["), std::string::npos);
  EXPECT_EQ(Run("_DUMP"), 0);
  EXPECT_NE(term.Take().find("dump\n   0                      0x"), std::string::npos);
}

}  // namespace
