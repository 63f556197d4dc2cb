// The inbound builder killed at each write step of a downloaded item's rebuild: each life is a
// child process killed at its next store write; after it, the next life (as after a restart,
// the peer offers the item again because it was never confirmed) rebuilds it and has it
// delivered. The mailbox then holds one whole message per finished life, never a part of one:
// whatever a killed life left is in no container.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


#include "gateways/gwinboundtest.h"
#include "store/profile/userprof.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

using namespace gwinboundtest;

int gStep = 0;
int gKillAt = 0;

void Step() {
  if (++gStep == gKillAt) raise(SIGKILL);
}

class GatewayInboundCrash : public GatewayInbound {
 protected:
  // A life starts from the store as a start reads it. Its new file names differ from every
  // other life's (names are made of the second and a counter's low byte; a server after a
  // restart passes over the names its folder already holds).
  static void NewLife(int life) {
    fidForgetForTests();
    if (fidInit(0) != 0) _exit(4);
    MemUID = 4 * life;
  }
};

TEST_F(GatewayInboundCrash, KilledAtEachWriteStepTheMailboxHoldsOnlyWholeMessages) {
  FlushVolumes();
  int killed = 0;
  bool finished = false;
  for (int killAt = 1; killAt < 60 && !finished; ++killAt) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      NewLife(2 * killAt);
      gStep = 0;
      gKillAt = killAt;
      gZQFileWriteStepHook = Step;
      const int answer = Build(FullItem());
      DeliverMail(kMTAHintAll);
      FlushVolumes();
      _exit(answer == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      finished = true;
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    ++killed;
    // The next life: the store as the next start reads it; its names move on.
    const pid_t next = fork();
    ASSERT_GE(next, 0);
    if (next == 0) {
      NewLife(2 * killAt + 1);
      if (Build(FullItem()) != 0) _exit(5);
      DeliverMail(kMTAHintAll);
      const std::vector<tDiskLink> links = Links(boxA_);
      if (links.size() != size_t(killed)) _exit(6);
      for (const tDiskLink& link : links) ExpectWhole(link);
      FlushVolumes();
      _exit(::testing::Test::HasFailure() ? 7 : 0);
    }
    ASSERT_EQ(waitpid(next, &status, 0), next);
    ASSERT_TRUE(WIFEXITED(status)) << "after a kill at step " << killAt;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "after a kill at step " << killAt;
  }
  ASSERT_TRUE(finished);
  EXPECT_GT(killed, 5);
}

}  // namespace
