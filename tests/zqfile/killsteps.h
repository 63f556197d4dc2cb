// Crash tests of file writes: a write runs in a child process that is killed at its n-th write
// step (the gZQFileWriteStepHook seam), for n = 1, 2, ... until a child gets to the end; after
// each child the test checks what the next start finds. Writes of many steps use
// KillAtEachWriteStepFromOneRun, which checks the same cases at the cost of one run.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "zqfile/fork/zqwholefile_testing.h"

namespace killsteps {

inline int gSteps = 0;
inline int gLimit = 0;
// KillAtEachWriteStepFromOneRun: the folder copied at each step, and where the copies go.
inline std::string gCopiedFolder;
inline std::string gCopies;

inline void KillAtLimit() {
  if (++gSteps == gLimit) raise(SIGKILL);
  if (!gCopies.empty()) {
    std::filesystem::copy(gCopiedFolder, gCopies + "/" + std::to_string(gSteps),
                          std::filesystem::copy_options::recursive);
  }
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

// The cases of KillAtEachWriteStep, from one run of the write: every step the write takes in the
// child copies `folder` (everything the write touches) as a kill at that step leaves it on the
// disk (a killed process loses only what it holds in memory, which the copy does not see
// either), and the child goes on to the end. Each copy is then put in the folder's place in turn
// and checked as the next start finds it (check(false)), and the finished state last
// (check(true)). A killed run costs its own steps only, not those of every earlier one. Then a
// child is killed for real at every eighth step and at the last, each checked the same way.
inline void KillAtEachWriteStepFromOneRun(const std::string& folder,
                                          const std::function<void()>& prepare,
                                          const std::function<int()>& write,
                                          const std::function<void(bool finished)>& check,
                                          int maxSteps = 100) {
  namespace fs = std::filesystem;
  fs::path place(folder);
  if (place.filename().empty()) place = place.parent_path();
  const std::string copies = place.string() + ".steps";
  fs::remove_all(copies);
  fs::create_directory(copies);
  prepare();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    gSteps = 0;
    gLimit = maxSteps;
    gCopiedFolder = place.string();
    gCopies = copies;
    gZQFileWriteStepHook = KillAtLimit;
    _exit(write() == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the write did not end within " << maxSteps << " steps";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::copy(place, copies + "/end", fs::copy_options::recursive);
  const auto putBack = [&](const std::string& copy) {
    fs::remove_all(place);
    fs::copy(copy, place, fs::copy_options::recursive);
  };
  int last = 0;
  for (int step = 1;; ++step) {
    const std::string copy = copies + "/" + std::to_string(step);
    if (!fs::exists(copy)) break;
    last = step;
    SCOPED_TRACE(step);
    putBack(copy);
    check(false);
  }
  putBack(copies + "/end");
  check(true);
  fs::remove_all(copies);
  // A real kill at every eighth step and at the last one: the copies stand for what a kill
  // leaves only if the write keeps nothing of the disk's state to itself.
  for (int killAt = 8; killAt < last + 8; killAt += 8) {
    const int at = killAt < last ? killAt : last;
    SCOPED_TRACE(at);
    prepare();
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
      gSteps = 0;
      gLimit = at;
      gZQFileWriteStepHook = KillAtLimit;
      _exit(write() == 0 ? 0 : 3);
    }
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the write ended before its step " << at;
    check(false);
  }
}

}  // namespace killsteps
