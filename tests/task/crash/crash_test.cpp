// Crash reports of a child process that faults on purpose: the report's lines, its traceback
// against addr2line, its locals against gdb on the dump, the rotation of the report files, the
// counting rule's exit codes, protected calls, breakpoints and the secrecy of security code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crashrun.h"

namespace {

using crashrun::Capture;
using crashrun::RunChild;
using crashrun::Section;
using crashrun::WithoutCR;

constexpr const char* kReport = "crashchild.RPT";

std::string Ini(const std::string& keys) { return "[QVSetup]\r\n" + keys; }

std::string Report(const TestFolder& home, const std::string& name = kReport) {
  return WithoutCR(home.Read(name));
}

bool KilledBy(const crashrun::Result& r, int signal) {
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 128 + signal;
}

// One traceback line: " Traceback is: <function>+<offset> (<address>) [<file>, line <n>]".
// Code inlined at its address follows as "       (inlined by) <function> [<file>, line <n>]"
// lines, kept as (function, "file:line") pairs.
struct Frame {
  std::string function;
  uintptr_t address = 0;
  std::string file;
  unsigned line = 0;
  std::vector<std::pair<std::string, std::string>> inlines;
};

std::vector<Frame> ParseTraceback(const std::vector<std::string>& lines) {
  static const std::regex kLine(
      R"(^ (?:Traceback is|\s*called from): (.+?)(?:\+[0-9A-F]{8,})? \(([0-9A-F]+)\)(?: \[(.+), line (\d+)\])?$)");
  static const std::regex kInline(R"(^       \(inlined by\) (.+) \[(.+), line (\d+)\]$)");
  std::vector<Frame> frames;
  for (const std::string& l : lines) {
    std::smatch m;
    if (!frames.empty() && std::regex_match(l, m, kInline)) {
      frames.back().inlines.emplace_back(m[1], std::string(m[2]) + ":" + std::string(m[3]));
      continue;
    }
    if (!std::regex_match(l, m, kLine)) continue;
    Frame f;
    f.function = m[1];
    f.address = uintptr_t(std::stoull(m[2], nullptr, 16));
    f.file = m[3];
    f.line = m[4].matched ? unsigned(std::stoul(m[4])) : 0;
    frames.push_back(f);
  }
  return frames;
}

// addr2line -f -C -i: pairs of (function, "file:line"), innermost first.
std::vector<std::pair<std::string, std::string>> Addr2Line(uintptr_t offset) {
  char command[512];
  snprintf(command, sizeof command, "addr2line -f -C -i -e '%s' 0x%lx", CRASH_CHILD,
           static_cast<unsigned long>(offset));
  std::istringstream text(Capture(command));
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string function, location;
  while (std::getline(text, function) && std::getline(text, location)) {
    const size_t d = location.find(" (discriminator");
    if (d != std::string::npos) location.erase(d);
    pairs.emplace_back(function, location);
  }
  return pairs;
}

TEST(CrashReport, AccessViolationReportAndTracebackMatchAddr2line) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=3\r\n"));
  const crashrun::Result r = RunChild(home, "write");
  EXPECT_TRUE(KilledBy(r, SIGSEGV)) << r.status;
  const std::string report = Report(home);
  EXPECT_NE(report.find("*** Exception in program " + home.File("crashchild") + "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n       Error: Access violation\n"), std::string::npos);
  EXPECT_NE(report.find("\n       Cause: Write attempted at NULL+40 (00000028)\n"),
            std::string::npos);
  EXPECT_NE(report.find("\n    Location: (anonymous namespace)::FaultWrite(int*)"),
            std::string::npos);
  EXPECT_EQ(crashrun::Mode(home.File(kReport)), 0600u);

  const std::vector<Frame> frames = ParseTraceback(Section(report, "Summary Traceback:"));
  const std::vector<std::string> expected = {
      "(anonymous namespace)::FaultWrite(int*)", "(anonymous namespace)::LocalsFixture(int)",
      "(anonymous namespace)::Middle(int)", "(anonymous namespace)::Outer(int)", "main"};
  ASSERT_EQ(frames.size(), expected.size()) << report;
  const uintptr_t base = crashrun::Base(r);
  ASSERT_NE(base, 0u);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].function, expected[i]);
    // Return addresses are named by the call before them.
    const auto pairs = Addr2Line(frames[i].address - base - (i > 0 ? 1 : 0));
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(frames[i].function, pairs.front().first);
    EXPECT_EQ(frames[i].file + ":" + std::to_string(frames[i].line), pairs.front().second);
    // Code inlined there: the functions it was inlined into, as addr2line -i lists them.
    EXPECT_EQ(frames[i].inlines, decltype(pairs)(pairs.begin() + 1, pairs.end()));
  }
  // The application's context dump closes the report.
  EXPECT_NE(report.find("Application context (detail 1)"), std::string::npos);
}

TEST(CrashReport, InlinedCodeIsListedAsAddr2lineListsIt) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n"));
  const crashrun::Result r = RunChild(home, "inlined");
  const std::string report = Report(home);
  const std::vector<Frame> frames = ParseTraceback(Section(report, "Summary Traceback:"));
  ASSERT_GE(frames.size(), 3u) << report;
  EXPECT_EQ(frames[1].function, "(anonymous namespace)::CallsInlined(int)");
  const auto pairs = Addr2Line(frames[1].address - crashrun::Base(r) - 1);
  ASSERT_EQ(pairs.size(), 3u);
  // The frame line: the function's symbol at the innermost line; then the two callers.
  EXPECT_EQ(frames[1].function, pairs[0].first);
  EXPECT_EQ(frames[1].file + ":" + std::to_string(frames[1].line), pairs[0].second);
  EXPECT_EQ(frames[1].inlines, decltype(pairs)(pairs.begin() + 1, pairs.end())) << report;
  EXPECT_TRUE(frames[0].inlines.empty());
}

TEST(CrashReport, ReportFilesRotate) {
  struct Row {
    int setting;
    int runs;
    int kept;  // files expected afterwards
  };
  const Row rows[] = {{3, 4, 3}, {12, 10, 9}, {1, 2, 1}, {0, 1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting);
    TestFolder home;
    home.Write("QVSZEL.INI", Ini("CrashReports=" + std::to_string(row.setting) + "\r\n"));
    for (int i = 1; i <= row.runs; ++i) {
      RunChild(home, "write", {"CRASH_MARK=run" + std::to_string(i) + "."});
    }
    for (int k = 1; k <= 10; ++k) {
      SCOPED_TRACE(k);
      const std::string name = k == 1 ? kReport : "crashchild" + std::to_string(k) + ".RPT";
      if (k > row.kept) {
        EXPECT_FALSE(home.Exists(name));
        continue;
      }
      // Report k (1 the newest) is from run runs - k + 1.
      const std::string mark = "mark run" + std::to_string(row.runs - k + 1) + ".";
      EXPECT_NE(Report(home, name).find(mark), std::string::npos);
      EXPECT_EQ(crashrun::Mode(home.File(name)), 0600u);
    }
  }
}

// A crash killed at each step of making its report file (the rotation's delete and moves, the
// new file's creation): the next crash still leaves reports that are each whole (or the killed
// run's unfinished one), newest first, and its own report as the newest.
TEST(CrashReport, KilledWhileRotatingTheNextReportIsSound) {
  constexpr int kFiles = 3;
  for (int step = 1; step <= kFiles + 1; ++step) {
    SCOPED_TRACE(step);
    TestFolder home;
    home.Write("QVSZEL.INI", Ini("CrashReports=" + std::to_string(kFiles) + "\r\n"));
    for (int i = 1; i <= kFiles; ++i) {
      RunChild(home, "write", {"CRASH_MARK=run" + std::to_string(i) + "."});
    }
    const crashrun::Result killed =
        RunChild(home, "write", {"CRASH_MARK=killed.", "CRASH_KILL_STEP=" + std::to_string(step)});
    ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL)
        << killed.status;
    RunChild(home, "write", {"CRASH_MARK=next."});
    std::vector<int> runs;  // the run of each whole report, newest first
    int unfinished = 0;
    for (int k = 1; k <= 10; ++k) {
      SCOPED_TRACE(k);
      const std::string name = k == 1 ? kReport : "crashchild" + std::to_string(k) + ".RPT";
      if (!home.Exists(name)) continue;
      EXPECT_LE(k, kFiles);
      EXPECT_EQ(crashrun::Mode(home.File(name)), 0600u);
      const std::string text = Report(home, name);
      const std::string label = "Application context (detail 1): mark ";
      const size_t mark = text.find(label);
      if (mark == std::string::npos) {
        ++unfinished;  // the killed run's: it died before writing anything but the file
        EXPECT_TRUE(text.empty()) << text;
        continue;
      }
      const size_t from = mark + label.size();
      const std::string which = text.substr(from, text.find('.', from) - from);
      runs.push_back(which == "next" ? 99 : std::stoi(which.substr(3)));
    }
    EXPECT_LE(unfinished, 1);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front(), 99);
    for (size_t i = 1; i < runs.size(); ++i) EXPECT_GT(runs[i - 1], runs[i]);
  }
}

// Values from gdb's "info locals": "name = value", structures flattened as gdb prints them.
std::map<std::string, std::string> GdbLocals(const std::string& text) {
  std::map<std::string, std::string> locals;
  std::istringstream in(text);
  std::string line;
  static const std::regex kLocal(R"(^([A-Za-z_]\w*) = (.*)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kLocal)) locals[m[1]] = m[2];
  }
  return locals;
}

// The same from the report's detailed traceback for the frame of `function`: our lines
// rendered the way gdb prints them (pointers as their address, arrays and structures in
// braces).
std::map<std::string, std::string> ReportLocals(const std::vector<std::string>& lines,
                                                const std::string& function) {
  std::map<std::string, std::string> locals;
  bool inFrame = false;
  std::string open;  // the structure being collected
  static const std::regex kLocal(R"(^    Local (\w+) (.*)$)");
  static const std::regex kMember(R"(^        (\w+) \[\w+\] = (-?\w+)(?: \(.*\))?$)");
  auto value = [](const std::string& rest) {
    static const std::regex kValue(R"(^\[[^\]]+\] = (.*?)(?: \(0x[0-9A-F]+\))?$)");
    std::smatch m;
    if (!std::regex_match(rest, m, kValue)) return rest;
    std::string v = m[1];
    if (v.rfind("0x", 0) == 0) {
      char hex[32];
      snprintf(hex, sizeof hex, "0x%llx", std::stoull(v, nullptr, 16));
      v = hex;
    }
    return v;
  };
  for (const std::string& l : lines) {
    if (l.find("Traceback is:") != std::string::npos || l.find("called from:") != std::string::npos) {
      if (!open.empty()) locals[open] += "}";
      open.clear();
      inFrame = l.find(function) != std::string::npos;
      continue;
    }
    if (!inFrame) continue;
    std::smatch m;
    if (std::regex_match(l, m, kLocal)) {
      if (!open.empty()) locals[open] += "}";
      open.clear();
      const std::string rest = m[2];
      if (rest.rfind("[Pair]", 0) == 0) {
        open = m[1];
        locals[open] = "{";
      } else {
        locals[m[1]] = value(rest);
      }
    } else if (!open.empty() && std::regex_match(l, m, kMember)) {
      std::string& s = locals[open];
      if (s != "{") s += ", ";
      s += std::string(m[1]) + " = " + std::string(m[2]);
    }
  }
  if (!open.empty()) locals[open] += "}";
  return locals;
}

TEST(CrashReport, LocalsMatchGdbOnTheDump) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\nCrashDump=1\r\nDumpLocals=1\r\n"));
  RunChild(home, "write");
  ASSERT_TRUE(home.Exists("crashchild.DMP"));
  const std::string report = Report(home);
  const std::string gdb = Capture("gdb -nx -batch -c '" + home.File("crashchild.DMP") + "' '" +
                                  CRASH_CHILD +
                                  "' -ex 'frame function LocalsFixture' -ex 'info locals' 2>&1");
  std::map<std::string, std::string> expected = GdbLocals(gdb);
  // gdb adds the symbol a pointer points at: "0x... <gTarget>".
  for (auto& [name, v] : expected) v = v.substr(0, v.find(" <"));
  ASSERT_EQ(expected.size(), 4u) << gdb;
  EXPECT_EQ(ReportLocals(Section(report, "Detailed Traceback:"), "LocalsFixture"), expected)
      << report << gdb;
}

TEST(CrashReport, VariableShapes) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\nDumpLocals=1\r\n"));
  RunChild(home, "shapes");
  const std::vector<std::string> lines = Section(Report(home), "Detailed Traceback:");
  std::string frame;  // the lines of VariableShapes' frame
  bool in = false;
  for (const std::string& l : lines) {
    if (l.find("called from:") != std::string::npos || l.find("Traceback is:") != std::string::npos) {
      in = l.find("VariableShapes(int)") != std::string::npos;
      continue;
    }
    if (in) frame += l + "\n";
  }
  const char* expected[] = {
      // Four levels are shown; the fifth says where the nesting limit cut it.
      "    Local deep [Level1] \n"
      "        in [Level2] \n"
      "            in [Level3] \n"
      "                in [Level4] \n"
      "                    in [Level5]  (nesting limit reached)\n",
      "    Local links [Links] \n"
      "        none [pointer] = 0x00000000 (null)\n"
      "        wild [pointer] = 0x00000030 (invalid)\n",
      "    Local pstr [pstring] = \"\\pabc\"\n",
      "    Local cstr [string] = \"hello\"\n",
  };
  for (const char* e : expected) {
    SCOPED_TRACE(e);
    EXPECT_NE(frame.find(e), std::string::npos) << frame;
  }
  // A library type: its name only, no member lines below it.
  const std::string library =
      "    Local text [std::basic_string<char, std::char_traits<char>, std::allocator<char> >] \n";
  const size_t at = frame.find(library);
  ASSERT_NE(at, std::string::npos) << frame;
  EXPECT_NE(frame.compare(at + library.size(), 8, "        "), 0) << frame;
}

TEST(CrashReport, DumpOpensInGdbAtTheFault) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\nCrashDump=1\r\n"));
  RunChild(home, "write");
  const std::string dump = home.File("crashchild.DMP");
  EXPECT_EQ(crashrun::Mode(dump), 0600u);
  const std::string report = Report(home);
  const std::vector<Frame> frames = ParseTraceback(Section(report, "Summary Traceback:"));
  ASSERT_FALSE(frames.empty());
  const std::string gdb = Capture("gdb -nx -batch -c '" + dump + "' '" + CRASH_CHILD +
                                  "' -ex 'bt' -ex 'frame function FaultWrite' -ex 'p/x $pc' 2>&1");
  EXPECT_NE(gdb.find("<signal handler called>"), std::string::npos) << gdb;
  char pc[64];
  snprintf(pc, sizeof pc, "= 0x%lx\n", static_cast<unsigned long>(frames[0].address));
  EXPECT_NE(gdb.find(pc), std::string::npos) << gdb << pc;
}

TEST(CrashReport, WithoutADumperTheDumpFileStaysEmpty) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\nCrashDump=1\r\n"));
  RunChild(home, "write", {"PATH=/nonexistent"});
  ASSERT_TRUE(home.Exists("crashchild.DMP"));
  EXPECT_TRUE(home.Read("crashchild.DMP").empty());
  EXPECT_EQ(crashrun::Mode(home.File("crashchild.DMP")), 0600u);
}

TEST(CrashReport, ProtectedCallReturnsMinusOneAndTheProcessGoesOn) {
  struct Row {
    const char* scenario;
    bool handlerRuns;
    bool dump;
  };
  const Row rows[] = {{"protected", false, true}, {"trace", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario);
    TestFolder home;
    home.Write("QVSZEL.INI", Ini("CrashReports=1\r\nCrashDump=1\r\n"));
    const crashrun::Result r = RunChild(home, row.scenario, {"PATH=/nonexistent"});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    EXPECT_NE(r.out.find("protected results -1 5, still running"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("should be restarted"), std::string::npos);
    EXPECT_EQ(r.out.find("fault handler ran") != std::string::npos, row.handlerRuns);
    EXPECT_EQ(home.Exists("crashchild.DMP"), row.dump);
    EXPECT_NE(Report(home).find("Error: Access violation"), std::string::npos);
  }
}

TEST(CrashReport, FaultInsideAReportStepIsIgnoredAndTheReportEnds) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n"));
  const crashrun::Result r = RunChild(home, "dumpfault");
  EXPECT_TRUE(KilledBy(r, SIGSEGV)) << r.status;
  const std::string report = Report(home);
  EXPECT_NE(report.find("Application dump starts\nException detected - ignored.\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Application dump goes on"), std::string::npos);
  EXPECT_EQ(report.find("Exception #2"), std::string::npos);
}

TEST(CrashReport, BreakpointIsSteppedOver) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n"));
  const crashrun::Result r = RunChild(home, "breakpoint");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
  EXPECT_NE(r.out.find("after the breakpoint"), std::string::npos);
  EXPECT_NE(r.err.find("Breakpoint exception - ignoring.\n"), std::string::npos);
  EXPECT_FALSE(home.Exists(kReport));
}

TEST(CrashReport, DivideByZeroIsNamed) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n"));
  const crashrun::Result r = RunChild(home, "divide");
  EXPECT_TRUE(KilledBy(r, SIGFPE)) << r.status;
  const std::string report = Report(home);
  EXPECT_NE(report.find("       Error: Divide by zero\n"), std::string::npos) << report;
  EXPECT_NE(report.find("    Location: (anonymous namespace)::Divide(int)"), std::string::npos)
      << report;
}

// A fault while another thread holds the allocator's lock (or the faulting code held it itself)
// is named all the same: the symbol helper is a fresh start of the program, whose allocator owes
// nothing to the faulting process's.
TEST(CrashReport, AFaultWhileTheAllocatorIsLockedIsNamed) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n"));
  const crashrun::Result r = RunChild(home, "lockedallocator");
  EXPECT_TRUE(KilledBy(r, SIGSEGV)) << r.status;
  const std::string report = Report(home);
  EXPECT_NE(report.find("    Location: (anonymous namespace)::FaultRead(void*)"), std::string::npos)
      << report;
}

// A fault whose symbol helper never reads the tables (it is held for good) still gets its whole
// report, by addresses alone: the handler waits for the helper a bounded time only. Without the
// tables nothing tells security code apart, so the general registers stay out even when asked for.
TEST(CrashReport, FaultBeforeTheSymbolTablesExistIsReportedByAddress) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\nDumpRegisters=1\r\n"));
  const crashrun::Result r = RunChild(home, "early");
  EXPECT_TRUE(KilledBy(r, SIGSEGV)) << r.status;
  const std::string report = Report(home);
  EXPECT_NE(report.find("*** Exception in program " + home.File("crashchild") + "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n       Error: Access violation\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n       Cause: Read attempted at NULL+40 (00000028)\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("        (General registers not shown.)\n"), std::string::npos);
  EXPECT_EQ(report.find("RAX="), std::string::npos);
  const uintptr_t base = crashrun::Base(r);
  ASSERT_NE(base, 0u);
  std::smatch m;
  static const std::regex kLocation(R"(\n    Location: <Unknown> \(([0-9A-F]+)\)\n)");
  ASSERT_TRUE(std::regex_search(report, m, kLocation)) << report;
  const uintptr_t at = uintptr_t(std::stoull(m[1], nullptr, 16));
  const auto place = Addr2Line(at - base);
  ASSERT_FALSE(place.empty());
  EXPECT_EQ(place.front().first, "(anonymous namespace)::FaultRead(void*)");
  // The traceback names the same address, and the calls up to main by theirs.
  const std::vector<std::string> summary = Section(report, "Summary Traceback:");
  ASSERT_FALSE(summary.empty()) << report;
  char first[64];
  snprintf(first, sizeof first, " Traceback is: code at %08lX", static_cast<unsigned long>(at));
  EXPECT_EQ(summary.front(), first);
  bool reachedMain = false;
  static const std::regex kCaller(R"(^  called from: code at ([0-9A-F]+)$)");
  for (const std::string& line : summary) {
    if (!std::regex_match(line, m, kCaller)) continue;
    const uintptr_t caller = uintptr_t(std::stoull(m[1], nullptr, 16));
    if (caller <= base) continue;
    const auto named = Addr2Line(caller - base - 1);
    reachedMain |= !named.empty() && named.front().first == "main";
  }
  EXPECT_TRUE(reachedMain) << report;
  EXPECT_NE(report.find("Application context (detail 1)"), std::string::npos) << report;
}

TEST(CrashReport, ExceptionsSettingDecidesTheEnd) {
  struct Row {
    const char* exceptions;
    bool systemHandles;  // the signal's default action ends the child
    const char* line;    // a report line of the decision, or ""
  };
  const Row rows[] = {
      {"0", false, ""},
      {"1", true, ""},
      // Nobody can be asked from inside a fault: the closed box's answer.
      {"2", false, "    No operator to ask: handled as Abort.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.exceptions);
    TestFolder home;
    home.Write("QVSZEL.INI", Ini("CrashReports=1\r\nExceptions=" + std::string(row.exceptions) +
                                 "\r\n"));
    const crashrun::Result r = RunChild(home, "write");
    if (row.systemHandles) {
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGSEGV) << r.status;
    } else {
      EXPECT_TRUE(KilledBy(r, SIGSEGV)) << r.status;
    }
    EXPECT_NE(Report(home).find(row.line), std::string::npos);
  }
}

TEST(CrashReport, GlobalsOnlyWhenAskedAndNeverOfSecurityCode) {
  struct Row {
    const char* keys;
    bool globals;
  };
  const Row rows[] = {{"", false}, {"DumpGlobals=1\r\n", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    TestFolder home;
    home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n" + std::string(row.keys)));
    RunChild(home, "secret");
    const std::string report = Report(home);
    EXPECT_EQ(report.find("\nGlobal variables:\n") != std::string::npos, row.globals) << report;
    EXPECT_EQ(report.find("\n    gTarget [int32] = 99 (0x00000063)\n") != std::string::npos,
              row.globals)
        << report;
    EXPECT_EQ(report.find("gSessionKeys"), std::string::npos);
  }
}

TEST(CrashReport, FaultInATaskEndsTheWalkAtTheTaskEntry) {
  for (const char* fibers : {"1", "0"}) {
    SCOPED_TRACE(fibers);
    TestFolder home;
    home.Write("QVSZEL.INI", Ini("CrashReports=1\r\nFibers=" + std::string(fibers) + "\r\n"));
    RunChild(home, "task");
    const std::string report = Report(home);
    const std::vector<std::string> summary = Section(report, "Summary Traceback:");
    const std::vector<Frame> frames = ParseTraceback(summary);
    ASSERT_EQ(frames.size(), 2u) << report;
    EXPECT_EQ(frames[0].function, "(anonymous namespace)::FaultWrite(int*)");
    EXPECT_EQ(frames[1].function, "(anonymous namespace)::TaskEntry(unsigned int)");
    EXPECT_EQ(summary.size(), 2u) << report;  // no damaged-frame lines after the entry
    EXPECT_NE(report.find("Current task context:\n    Task "), std::string::npos) << report;
    EXPECT_NE(report.find(" (Faulty)"), std::string::npos);
  }
}

// The task that ran before the faulting one: only its saved stack pointer is known, so the walk
// reports a damaged frame, and the scan of its stack names the code it was suspended in.
TEST(CrashReport, PreviousTaskStackIsScanned) {
  for (const char* fibers : {"1", "0"}) {
    SCOPED_TRACE(fibers);
    TestFolder home;
    home.Write("QVSZEL.INI", Ini("CrashReports=1\r\nFibers=" + std::string(fibers) + "\r\n"));
    const crashrun::Result r = RunChild(home, "switch");
    EXPECT_TRUE(KilledBy(r, SIGSEGV)) << r.status;
    const std::string report = Report(home);
    const size_t at = report.find("Dumping PREVIOUS TASK context...\n");
    ASSERT_NE(at, std::string::npos) << report;
    const size_t end = report.find("  Previous task context:\n", at);
    ASSERT_NE(end, std::string::npos) << report;
    const std::string previous = report.substr(at, end - at);
    EXPECT_EQ(previous.find("Traceback is:"), std::string::npos) << previous;
    EXPECT_NE(previous.find("\n   * Stack frame looks damaged.  Possible buffer overflow.\n"
                            "   (Stack memory not dumped.)\n"
                            "\n Other addresses on the stack:\n    <None>\n"
                            " Too few addresses found using EBP - retrying using ESP...\n"
                            "\n Other addresses on the stack:\n"),
              std::string::npos)
        << previous;
    // Return addresses on the waiter's stack: the switch it is suspended in (the kernel's switch
    // or the yield that runs the scheduler loop in its own frame), its entry and the start of every task.
    EXPECT_TRUE(previous.find("\n    ZQTaskSwitch(tZQTASKCB*, tZQTASKCB*)+") != std::string::npos ||
                previous.find("\n    (anonymous namespace)::RunLoop(") != std::string::npos ||
                previous.find("\n    GiveUpCPU()") != std::string::npos)
        << previous;
    for (const char* code : {"\n    (anonymous namespace)::WaiterEntry(unsigned int)+",
                             "\n    ZQTaskContextEntry("}) {
      SCOPED_TRACE(code);
      EXPECT_NE(previous.find(code), std::string::npos) << previous;
    }
    // Nothing of the faulting task's own chain.
    EXPECT_EQ(previous.find("FaultAfterSwitch"), std::string::npos) << previous;
    const std::vector<std::string> line = Section(report.substr(end), "  Previous task context:");
    ASSERT_FALSE(line.empty()) << report;
    EXPECT_NE(line[0].find(" (Waiter)"), std::string::npos) << line[0];
    const std::vector<std::string> current = Section(report, "Current task context:");
    ASSERT_FALSE(current.empty()) << report;
    EXPECT_NE(current[0].find(" (Faulty)"), std::string::npos) << current[0];
  }
}

TEST(CrashReport, FaultInsideALibraryNamesItsModule) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n"));
  RunChild(home, "library");
  const std::string report = Report(home);
  EXPECT_NE(report.find("\n      Module: LIBC (/"), std::string::npos) << report;
  EXPECT_NE(report.find("\n    Location: LIBC!"), std::string::npos);
  EXPECT_NE(report.find("\n       Cause: Read attempted at NULL+40 (00000028)\n"),
            std::string::npos);
  // The library's function has no frame of its own: the walk finds its caller all the same.
  const std::vector<Frame> frames = ParseTraceback(Section(report, "Summary Traceback:"));
  ASSERT_GE(frames.size(), 3u) << report;
  EXPECT_EQ(frames[0].function.rfind("LIBC!", 0), 0u);
  EXPECT_EQ(frames[1].function, "(anonymous namespace)::MeasureBadText()");
  EXPECT_EQ(frames.back().function, "main");
}

TEST(CrashReport, StackOverflowIsReportedFromTheAlternateStack) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n"));
  const crashrun::Result r = RunChild(home, "overflow");
  EXPECT_TRUE(KilledBy(r, SIGSEGV)) << r.status;
  const std::string report = Report(home);
  EXPECT_NE(report.find("\n       Error: Access violation\n"), std::string::npos) << report;
  const std::vector<Frame> frames = ParseTraceback(Section(report, "Summary Traceback:"));
  ASSERT_EQ(frames.size(), 32u) << report;  // the walker's limit
  for (const Frame& f : frames) EXPECT_EQ(f.function, "(anonymous namespace)::Recurse(int)");
  EXPECT_NE(report.find("Application context (detail 1)"), std::string::npos);
}

// A thread other than the main one has an alternate signal stack of its own, so its stack
// overflow is reported too.
TEST(CrashReport, StackOverflowOnAThreadIsReported) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n"));
  const crashrun::Result r = RunChild(home, "threadoverflow");
  EXPECT_TRUE(KilledBy(r, SIGSEGV)) << r.status;
  ASSERT_TRUE(home.Exists(kReport)) << r.err;
  const std::string report = Report(home);
  EXPECT_NE(report.find("\n       Error: Access violation\n"), std::string::npos) << report;
  const std::vector<Frame> frames = ParseTraceback(Section(report, "Summary Traceback:"));
  ASSERT_EQ(frames.size(), 32u) << report;
  for (const Frame& f : frames) EXPECT_EQ(f.function, "(anonymous namespace)::Recurse(int)");
}

// Security code stays withheld even when variables and registers are asked for.
TEST(CrashReport, SeededSecretNeverAppears) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\nDumpStackMemory=1\r\nDumpLocals=1\r\n"
                               "DumpRegisters=1\r\n"));
  const crashrun::Result r = RunChild(home, "secret");
  const std::string report = Report(home);
  ASSERT_NE(report.find("ExpandCipherKey"), std::string::npos) << report;
  // The child opens the log: the report's lines are there too.
  const std::string log = WithoutCR(home.Read("QVSZEL.LOG"));
  ASSERT_NE(log.find("ExpandCipherKey"), std::string::npos) << log;
  const char* forbidden[] = {"K3Y-SEED", "5ECRET", "5ECE7CA7", "5ece7ca7", "4B 33 59",
                             "4B3359",   "gSessionKeys", "roundKeys", "keyWord"};
  for (const std::string& text : {report, log, r.out, r.err}) {
    for (const char* f : forbidden) {
      SCOPED_TRACE(f);
      EXPECT_EQ(text.find(f), std::string::npos) << text;
    }
  }
}

// Ordinary code holds passwords too: a report shows no variable values and no general registers
// unless the settings ask for them, and then shows them as they are.
TEST(CrashReport, PasswordOfOrdinaryCodeOnlyWhenAsked) {
  struct Row {
    const char* keys;
    bool shown;
  };
  const Row rows[] = {{"", false}, {"DumpLocals=1\r\nDumpRegisters=1\r\n", true}};
  // The password as text, as the bytes of a memory dump, and as the two registers holding it.
  const char* seeded[] = {"Hunter2", "Pa55word", "48 75 6E 74", "2D327265746E7548",
                          "64726F7735356150"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    TestFolder home;
    home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n" + std::string(row.keys)));
    const crashrun::Result r = RunChild(home, "password");
    EXPECT_TRUE(KilledBy(r, SIGSEGV)) << r.status;
    const std::string report = Report(home);
    ASSERT_NE(report.find("CheckAccount"), std::string::npos) << report;
    const std::string log = WithoutCR(home.Read("QVSZEL.LOG"));
    ASSERT_NE(log.find("CheckAccount"), std::string::npos) << log;
    if (!row.shown) {
      for (const std::string& text : {report, log, r.out, r.err}) {
        for (const char* f : seeded) {
          SCOPED_TRACE(f);
          EXPECT_EQ(text.find(f), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("RAX="), std::string::npos) << text;
        EXPECT_EQ(text.find("    Local "), std::string::npos) << text;
      }
      EXPECT_NE(report.find("    Registers:\n        (General registers not shown.)\n"
                            "        RIP="),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("\nDetailed Traceback:\n    (Variables not shown.)\n"),
                std::string::npos)
          << report;
    } else {
      EXPECT_NE(report.find("    Local password [string] = \"Hunter2-Pa55word\""),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("        password [string] = \"Hunter2-Pa55word\""),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("RSI=2D327265746E7548"), std::string::npos) << report;
      EXPECT_NE(report.find("RDX=64726F7735356150"), std::string::npos) << report;
    }
  }
}

// A program whose debug information lies in a separate file: names come from its own symbol
// table, source lines only when the search path leads to a debug file of the same build.
TEST(CrashReport, SymbolPathFindsSeparateDebugFiles) {
  TestFolder home;
  const std::string wrong = home.File("wrong");
  ASSERT_EQ(mkdir(wrong.c_str(), 0700), 0);
  // A debug file of the right name but another build (this test program).
  ASSERT_EQ(system(("cp /proc/" + std::to_string(getpid()) + "/exe '" + wrong +
                    "/crashchild-stripped.debug'").c_str()),
            0);
  const std::string stripped = CRASH_CHILD_STRIPPED;
  const std::string folder = stripped.substr(0, stripped.rfind('/'));
  struct Row {
    std::string extra;  // CRASH_SYMBOL_PATH, "-" for none
    bool lines;
  };
  const Row rows[] = {
      {"-", false},
      {CRASH_SYMBOL_FOLDER, true},
      {std::string("/nonexistent;") + CRASH_SYMBOL_FOLDER, true},
      {wrong, false},
      {wrong + ";" + CRASH_SYMBOL_FOLDER, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extra);
    std::vector<std::string> env = {"DEBUGINFOD_URLS="};
    if (row.extra != "-") env.push_back("CRASH_SYMBOL_PATH=" + row.extra);
    const crashrun::Result r = RunChild(home, "symbols", env, stripped);
    std::string search = folder;
    if (row.extra != "-") search += ":" + std::regex_replace(row.extra, std::regex(";"), ":");
    EXPECT_NE(r.out.find("\nsearch " + search + "\n"), std::string::npos) << r.out;
    const size_t at = r.out.find("\nsymbol (anonymous namespace)::Divide(int)+00000001 (");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
    EXPECT_EQ(line.find("/crashchild.cpp, line ") != std::string::npos, row.lines) << line;
  }
}

// The process ends while its symbol helper is still reading the tables: the helper ends with it
// rather than living on (it holds the memory of a whole copy of the process).
TEST(CrashReport, TheSymbolHelperEndsWithTheProcess) {
  TestFolder home;
  const crashrun::Result r = RunChild(home, "exitwhilebuilding");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  std::smatch m;
  static const std::regex kHelper(R"(^helper (\d+)\n$)");
  ASSERT_TRUE(std::regex_match(r.out, m, kHelper)) << r.out;
  const std::string stat = "/proc/" + std::string(m[1]) + "/stat";
  // Gone, or a zombie waiting for its new parent to collect it.
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    ended = !in.is_open() || text.empty() ||
            (close != std::string::npos && text.compare(close + 2, 1, "Z") == 0);
    if (!ended) usleep(10 * 1000);
  }
  EXPECT_TRUE(ended) << stat;
}

// The debug files are looked for on this machine only: a debug-information server named in the
// environment is never called (modules without local debug files stay without lines).
TEST(CrashReport, SymbolBuildAsksNoDebugInformationServer) {
  TestFolder home;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  // Every call is counted and hung up at once, so a build that asks ends all the same.
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  std::thread server([&] {
    while (!done) {
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int call = accept(listener, nullptr, nullptr);
      if (call < 0) continue;
      ++calls;
      close(call);
    }
  });
  const crashrun::Result r =
      RunChild(home, "symbols",
               {"DEBUGINFOD_URLS=" + url, "DEBUGINFOD_CACHE_PATH=" + home.File("cache"),
                "XDG_CACHE_HOME=" + home.File("xdg")});
  done = true;
  server.join();
  close(listener);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
  EXPECT_NE(r.out.find("\nsymbol (anonymous namespace)::Divide(int)+00000001 ("), std::string::npos)
      << r.out;
  EXPECT_EQ(calls.load(), 0);
}

// The counting rule: a second fault during the report is passed on, a third ends the process
// with 101, and one more while it ends terminates it with 102.
class CrashDeath : public ::testing::Test {
 protected:
  // The default ("fast") style forks: the child execs the crash child at once, in this test's
  // scratch folder.
  static void Exec(const char* scenario) {
    execl(CRASH_CHILD, CRASH_CHILD, scenario, static_cast<char*>(nullptr));
    _exit(3);
  }
};

TEST_F(CrashDeath, ThirdFaultEndsTheProcessWith101) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n"));
  EXPECT_EXIT(Exec("appdump"), ::testing::ExitedWithCode(101), "HandleException");
  const std::string report = Report(home);
  EXPECT_NE(report.find("Application dump starts\nException #2 detected - ignoring...\n"
                        "Application dump after the second fault\n"
                        "Exception #3 detected - ending process...\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("after the third fault"), std::string::npos);
}

TEST_F(CrashDeath, FaultWhileEndingTerminatesWith102) {
  TestFolder home;
  home.Write("QVSZEL.INI", Ini("CrashReports=1\r\n"));
  EXPECT_EXIT(Exec("kill"), ::testing::ExitedWithCode(102), "HandleException");
  const std::string report = Report(home);
  EXPECT_NE(report.find("Exception #3 detected - ending process...\n"
                        "Exception #4 detected - killing process...\n"),
            std::string::npos)
      << report;
}

}  // namespace
