// Automatic forwards between two users who forward to each other: each forward is a copy that
// carries its forwarders, the second forward by the same user is refused as a loop, the chain of
// copies stays short and the user whose forward was refused gets one notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "delivery/delivertest.h"
#include "messaging/notices/autofwd.h"

namespace {

using namespace delivertest;

class AutoForwardTest : public DeliverTest {};

TEST_F(AutoForwardTest, TwoUsersForwardingToEachOtherStopAfterOneRound) {
  const Name carol = {"Carol", 105, 1, NewContainer("BoxC", kObjConf)};
  const tOLink original = Document("ORIG", carol, {A()}, {}, {}, "Ping");
  Deliver(original);
  ASSERT_EQ(Count(boxA_, original), 1);
  // A forwards everything to B, B to A, as their forward settings would.
  tOLink current = original;
  Name forwarder = A(), target = B();
  int forwards = 0;
  int result = 0;
  std::vector<tDiskLink> seen = {original.link};
  for (int round = 0; round < 10; ++round) {
    tOLink link = current;
    tOCB* message = nullptr;
    ASSERT_EQ(ObjOpen(&link, &message, 3, 0, 0), 0);
    const tNameID from = Id(forwarder), to = Id(target);
    result = SendAutoForward(message, from, &to, nullptr, 0, 0, 0, nullptr);
    ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
    DeliverMail(kMTAHintAll);
    if (result != 0) break;
    ++forwards;
    // The copy the target got.
    bool found = false;
    for (const tDiskLink& l : Links(target.dirID)) {
      if (std::find(seen.begin(), seen.end(), l) != seen.end()) continue;
      current.link = l;
      current.type = kObjMessage;
      seen.push_back(l);
      found = true;
      break;
    }
    ASSERT_TRUE(found);
    std::swap(forwarder, target);
  }
  EXPECT_EQ(result, kAutoForwardLoopCode);
  EXPECT_EQ(forwards, 2);
  // B holds one copy; A the original, the copy back from B and one notice about the loop.
  EXPECT_EQ(Links(boxB_).size(), 1u);
  ASSERT_EQ(Links(boxA_).size(), 3u);
  std::vector<Notice> notices;
  for (const Notice& n : Notices(boxA_, original)) {
    if (n.fromClass == kNameClassSystem) notices.push_back(n);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "Sorry. Your message could not be delivered to:\r\rBob (1079)\r");
}

}  // namespace
