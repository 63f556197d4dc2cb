// Crash tests of file writes: a write runs in a child process that is killed at its n-th write
// step (the gZQFileWriteStepHook seam), for n = 1, 2, ... until a child gets to the end; after
// each child the test checks what the next start finds.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "zqfile/fork/zqwholefile_testing.h"

namespace killsteps {

inline int gSteps = 0;
inline int gLimit = 0;

inline void KillAtLimit() {
  if (++gSteps == gLimit) raise(SIGKILL);
}

// prepare: puts the old state in place (in this process); write: the write under test, run in
// the child, answering 0 on success; check(finished): inspects the result of each child.
inline void KillAtEachWriteStep(const std::function<void()>& prepare,
                                const std::function<int()>& write,
                                const std::function<void(bool finished)>& check,
                                int maxSteps = 100) {
  bool finished = false;
  for (int killAt = 1; !finished && killAt < maxSteps; ++killAt) {
    SCOPED_TRACE(killAt);
    prepare();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gSteps = 0;
      gLimit = killAt;
      gZQFileWriteStepHook = KillAtLimit;
      _exit(write() == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status));
    }
    check(finished);
  }
  EXPECT_TRUE(finished);
}

}  // namespace killsteps
