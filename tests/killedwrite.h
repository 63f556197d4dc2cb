// A file write killed at each of its steps in turn: each round writes the old content into the
// folder's file, and a child process runs the write with the step hook counting the steps and
// killing the child at the round's step; the parent then finds the old or the new content, byte
// for byte, and checks what the program loads from it. The rounds end with the first child that
// is not killed (the write had fewer steps), which must have written the new content; both the
// old and the new content must have been seen.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "testfolder.h"

namespace killedwrite {

inline int gStep = 0;
inline int gKillAt = 0;

inline void CountStep() {
  if (++gStep == gKillAt) raise(SIGKILL);
}

// write (in the child): the load, change and write under test, 0 when all went well. loaded (in
// the parent, after each round): checks what the program loads from the file, given whether it
// holds the new content.
template <typename Write, typename Loaded>
void KillAtEachStep(const TestFolder& folder, const std::string& name, const std::string& before,
                    const std::string& after, void (**hook)(), Write write, Loaded loaded) {
  bool sawOld = false, sawNew = false;
  for (int killAt = 1;; ++killAt) {
    ASSERT_LT(killAt, 50);
    folder.Write(name, before);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gStep = 0;
      gKillAt = killAt;
      *hook = CountStep;
      _exit(write());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string now = folder.Read(name);
    ASSERT_TRUE(now == before || now == after) << "step " << killAt;
    sawOld = sawOld || now == before;
    sawNew = sawNew || now == after;
    loaded(now == after);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(now, after);
      break;
    }
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
}

}  // namespace killedwrite
