// A hundred messages accepted and delivered on the test post office while the process is
// killed again and again: each life of the delivery (a child process) is killed at its next
// step, a write of the queue journal or of the store, or the moment between a submission's
// acceptance and the submitter hearing of it, and the next life starts from what the last one
// left. In the end every message is in the recipient's mailbox exactly once and none is lost.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "delivertest.h"
#include "messaging/mta/mtajournal.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

using namespace delivertest;

int gStep = 0;
int gKillAt = 0;
std::string gKindsPath;

void Append(const std::string& path, const std::string& line);

// Counts a step; at the life's last one notes its kind and dies.
void Step(const char* kind) {
  if (++gStep == gKillAt) {
    Append(gKindsPath, std::string(kind) + "\n");
    raise(SIGKILL);
  }
}
void JournalStep() { Step("journal"); }
void StoreStep() { Step("store"); }

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Append(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

class DeliverCrashTest : public DeliverTest {};

TEST_F(DeliverCrashTest, KilledAtEachStepEveryMessageIsDeliveredExactlyOnce) {
  constexpr int kMessages = 100;
  std::vector<tOLink> messages;
  for (int i = 1; i <= kMessages; ++i) {
    messages.push_back(Document("M" + std::to_string(i), A(), {B()}));
  }
  FlushVolumes();
  const std::string journal = folder_.File("MTAQueue");
  const std::string accepted = folder_.File("accepted");
  gKindsPath = folder_.File("kinds");
  int lives = 0;
  bool finished = false;
  for (int killAt = 1; !finished && lives < 3000; killAt = killAt % 11 + 1) {
    ++lives;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gStep = 0;
      gKillAt = killAt;
      gMTAJournalStepHook = JournalStep;
      gZQFileWriteStepHook = StoreStep;
      if (InitMTA(100, 2000) != 0 || MTAOpenJournal(journal.c_str()) != 0) _exit(3);
      std::set<std::string> told;
      for (const std::string& line : Lines(accepted)) told.insert(line);
      int sinceBatch = 0;
      for (int i = 0; i < kMessages; ++i) {
        const std::string name = "M" + std::to_string(i + 1);
        if (told.count(name) != 0) continue;
        int result = SubmitToMTA(&messages[size_t(i)], 0, 3000000000u, 0, nullptr, kMTASend, 0,
                                 1, 0, 0, 0, kMTANormalQ);
        if (result == kMTAQueueFull) {
          DeliverMail(kMTAHintNoIdle);
          result = SubmitToMTA(&messages[size_t(i)], 0, 3000000000u, 0, nullptr, kMTASend, 0, 1,
                               0, 0, 0, kMTANormalQ);
        }
        if (result != 0) _exit(4);
        Step("accepted");  // the submitter not told yet
        Append(accepted, name + "\n");
        if (++sinceBatch == 9) {
          sinceBatch = 0;
          DeliverMail(kMTAHintNoIdle);
        }
      }
      DeliverMail(kMTAHintAll);
      FlushVolumes();
      _exit(MTAJournalOutstanding() == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      finished = true;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
    }
  }
  ASSERT_TRUE(finished);
  EXPECT_GT(lives, 50);
  std::set<std::string> kinds;
  for (const std::string& line : Lines(gKindsPath)) kinds.insert(line);
  EXPECT_EQ(kinds, (std::set<std::string>{"accepted", "journal", "store"}));
  // What the store holds now, read as the next start reads it.
  fidForgetForTests();
  ASSERT_EQ(fidInit(0), 0);
  std::vector<tDiskLink> inB = Links(boxB_);
  int leaked = 0;
  for (int i = 0; i < kMessages; ++i) {
    int n = 0;
    for (const tDiskLink& link : inB) n += link == messages[size_t(i)].link ? 1 : 0;
    EXPECT_EQ(n, 1) << "M" << i + 1;
    const int refs = RefCount(messages[size_t(i)]);
    // A kill between the reference and the item leaves a reference too many (the message is
    // kept for the store audit), never one too few.
    EXPECT_GE(refs, 1) << "M" << i + 1;
    leaked += refs - 1;
  }
  EXPECT_LT(leaked, lives);
  EXPECT_EQ(inB.size(), size_t(kMessages));
  EXPECT_TRUE(Notices(boxA_, tOLink{}).empty());
}

}  // namespace
