// A statistics writer killed at any moment loses no line that a finished pass wrote, and the
// next start continues the file with whole lines.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "statstest.h"

namespace {

using statstest::Lines;
using StatsCrash = statstest::StatsTest;

constexpr int kLinesPerPass = 7;

std::string LineText(int pass, int line) {
  return "pass " + std::to_string(pass) + " line " + std::to_string(line);
}

// The child: passes without end, each logging its lines, flushing them and telling the parent
// which pass is done.
[[noreturn]] void Writer(int report) {
  for (int pass = 1;; ++pass) {
    for (int line = 0; line < kLinesPerPass; ++line) StatsLog(8, "%s", LineText(pass, line).c_str());
    StatsFileFlush(nullptr);
    SysStatsHelper();
    if (write(report, &pass, sizeof pass) != sizeof pass) _exit(2);
  }
}

TEST_F(StatsCrash, AKilledWriterKeepsEveryLineOfItsFinishedPasses) {
  for (int killAfter = 1; killAfter <= 6; ++killAfter) {
    SCOPED_TRACE(killAfter);
    StatsResetForTests();
    std::remove(folder_.File("20050113.TXT").c_str());
    Start(Form(1, 2));
    // Nothing left in the parent's buffers: only the child writes from here on.
    StatsFileFlush(nullptr);
    SysStatsHelper();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      Writer(pipeEnds[1]);
    }
    close(pipeEnds[1]);
    int done = 0;
    while (done < killAfter) {
      ASSERT_EQ(read(pipeEnds[0], &done, sizeof done), ssize_t(sizeof done));
    }
    kill(child, SIGKILL);  // somewhere in a later pass, possibly inside its write
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    StatsResetForTests();
    bool crlf = false;
    const std::vector<std::string> before = Lines(File("20050113.TXT"), &crlf);
    std::set<std::string> seen;
    for (const std::string& line : before) seen.insert(line.substr(line.rfind('\t') + 1));
    for (int pass = 1; pass <= done; ++pass) {
      for (int line = 0; line < kLinesPerPass; ++line) {
        EXPECT_EQ(seen.count(LineText(pass, line)), 1u) << LineText(pass, line);
      }
    }

    // The next start continues with whole lines.
    Start(Form(1, 2));
    StatsLog(8, "restarted");
    CloseAllStatsFiles();
    const std::vector<std::string> after = Lines(File("20050113.TXT"), &crlf);
    EXPECT_TRUE(crlf);
    ASSERT_GE(after.size(), before.size() + 2);
    EXPECT_EQ(after[after.size() - 2].rfind("20050113\t120000\t0\tStatsFormat\t", 0), 0u);
    EXPECT_EQ(after.back(), "20050113\t120000\t0\tMsgCreate\tServer\t\t\trestarted");
  }
}

}  // namespace
