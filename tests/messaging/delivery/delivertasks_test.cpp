// Two tasks delivering to one mailbox at once: each writes a notice and has it delivered at
// once (as two administrator notices of two sessions would be); the first is held at its first
// write of a whole file until the second has delivered its own or waits for the container. The
// mailbox then holds both notices, each once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivertest.h"
#include "taskrace.h"

namespace {

using namespace delivertest;
using taskrace::gRace;

tNameID gRecipient;

void Notify(int which, const char* name) {
  tNameID system;
  MakeSystemNameID(kSystemSenderString, &system);
  const std::string subject = std::string(name);
  uint8_t title[32] = {uint8_t(subject.size())};
  std::memcpy(title + 1, subject.data(), subject.size());
  tQVMsgCB block;
  InitMsgCB(&block, gRecipient, nullptr, nullptr, system, title, 0, 0, kIconNDN);
  const int printed = MsgPrintf(&block, "From the %s task.", name);
  SendNDN(&block);
  gRace.results[which] = printed != 0 && !block.created && block.message == nullptr ? 0 : 1;
}

class DeliverTasks : public DeliverTest {
 protected:
  void TearDown() override {
    taskrace::End();
    DeliverTest::TearDown();
  }
};

TEST_F(DeliverTasks, TwoNoticesToOneMailboxAtOnceAreBothThereOnce) {
  for (int round = 0; round < 3 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    gRecipient = Id(B());
    const size_t before = Notices(boxB_, tOLink{}).size();
    ASSERT_NO_FATAL_FAILURE(taskrace::Run(Notify, 700));
    EXPECT_EQ(gRace.results[0], 0);
    EXPECT_EQ(gRace.results[1], 0);
    const std::vector<Notice> notices = Notices(boxB_, tOLink{});
    ASSERT_EQ(notices.size(), before + 2);
    int first = 0, second = 0;
    for (const Notice& n : notices) {
      first += n.subject == "First" && n.body == "From the First task." ? 1 : 0;
      second += n.subject == "Second" && n.body == "From the Second task." ? 1 : 0;
    }
    EXPECT_EQ(first, round + 1);
    EXPECT_EQ(second, round + 1);
  }
}

}  // namespace
