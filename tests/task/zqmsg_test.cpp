// Task messages: queueing, waking by mask, replies.
#include <algorithm>
#include <string>
#include <vector>

#include "tasktest.h"

namespace {

using namespace tasktest;

// Checks task messages on both task backends: how a send queues a record and wakes its receiver,
// and how a waiting send gets its reply or is let go without one. Tasks are spawned inside Run,
// then RunTasks lets them run, and spawn order and GiveUpCPU bring about the interleaving a test
// needs. The task lambdas capture nothing, so ids, records and results pass through statics. Event
// bit 0x20000 is set while a task's queue holds a message.
class ZQTaskMsg : public TaskBackendTest {};

struct MaskRow {
  uint32_t mask;  // what the receiver sleeps on
  bool wakes;     // a message makes it ready
};
// A message wakes a sleeper when mask & 0x20000 is not zero: 0x30000 & 0x20000 gives 0x20000, so
// that row wakes, while 0x10000 & 0x20000 gives 0.
const MaskRow kMaskRows[] = {
    {0x20000, true},
    {0x10000, false},
    {0x30000, true},
    {0xFFFFFFFFu, true},
    {0x1, false},
};

struct MaskCase {
  uint32_t receiver = 0;
  uint32_t mask = 0;
  int stateAfterSend = -1;
  uint32_t slept = 0;
};
MaskCase gMask;

TEST_P(ZQTaskMsg, MessageWakesOnlyAReceiverSleepingOnItsBit) {
  for (size_t i = 0; i < std::size(kMaskRows); ++i) {
    SCOPED_TRACE(i);
    gMask = MaskCase{};
    gMask.mask = kMaskRows[i].mask;
    ASSERT_EQ(Run([](void*) {
                gMask.receiver = Spawn([](uint32_t) {
                  gMask.slept = ZQTaskSleep(gMask.mask);
                  return 0;
                });
                Spawn([](uint32_t) {
                  // Static because this form of send queues the caller's own record and returns at
                  // once, so the record has to outlive the sender's frame.
                  static ZQMSG msg;
                  GiveUpCPU();  // the receiver sleeps now
                  EXPECT_EQ(ZQTaskSend(gMask.receiver, &msg), 1);
                  tZQTaskState s;
                  ZQTaskGetState(gMask.receiver, &s);
                  gMask.stateAfterSend = int(s);
                  // A mask without the message bit leaves the receiver asleep, and nothing else
                  // here would end that wait, so the sender wakes it by hand.
                  if (s == tZQTaskState::Waiting) ZQTaskWake(gMask.receiver, 0x20000);
                  return 0;
                });
                RunTasks();
                return 0;
              }),
              0);
    EXPECT_EQ(gMask.stateAfterSend,
              int(kMaskRows[i].wakes ? tZQTaskState::Ready : tZQTaskState::Waiting));
    // The sleep answers just the awaited bits that arrived: mask 0x30000 gives 0x20000, and mask
    // 0x10000 gives 0 even though the sender's wake carried 0x20000.
    EXPECT_EQ(gMask.slept, gMask.mask & 0x20000u);
  }
}

TEST_P(ZQTaskMsg, QueueIsFirstInFirstOutAndTheBitFollowsIt) {
  static uint32_t r = 0;
  ASSERT_EQ(Run([](void*) {
              r = Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskReceive(0), nullptr);
                GiveUpCPU();  // the sender queues four messages meanwhile
                EXPECT_EQ(ZQTaskGetEvents(0), 0x20000u);
                static ZQMSG* got[3];
                // Taking three of the four leaves the bit set; it drops when the queue empties,
                // not at each receive.
                for (ZQMSG*& m : got) m = ZQTaskReceive(0);
                EXPECT_EQ(ZQTaskGetEvents(0), 0x20000u);  // one left
                ZQMSG* last = ZQTaskReceive(0);
                EXPECT_EQ(ZQTaskGetEvents(0), 0u);
                EXPECT_EQ(ZQTaskReceive(0), nullptr);
                // This record was queued between two others, so a null link shows that a receive
                // unlinks the record it hands out.
                EXPECT_EQ(got[1]->next, nullptr);
                // Order kept: the records were numbered by their reply field.
                EXPECT_EQ(got[0]->reply, 1);
                EXPECT_EQ(got[1]->reply, 2);
                EXPECT_EQ(got[2]->reply, 3);
                EXPECT_EQ(last->reply, 4);
                // Sending to oneself (id 0) queues too.
                static ZQMSG again;
                ZQTaskSend(0, &again);
                EXPECT_EQ(ZQTaskGetEvents(0), 0x20000u);
                return 0;
              });
              Spawn([](uint32_t) {
                static ZQMSG msgs[4];
                for (int i = 0; i < 4; ++i) {
                  msgs[i].reply = i + 1;
                  EXPECT_EQ(ZQTaskSend(r, &msgs[i]), 1);
                  EXPECT_EQ(msgs[i].invoker, ZQTaskGetID());
                }
                // A null record is refused with 0 and adds nothing to the queue: the receiver
                // still finds exactly four.
                EXPECT_EQ(ZQTaskSend(r, nullptr), 0);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

TEST_P(ZQTaskMsg, ReceiveWaitsForAMessageAndTheSenderForTheReply) {
  static uint32_t server = 0;
  static std::vector<int32_t> replies;
  replies.clear();
  ASSERT_EQ(Run([](void*) {
              server = Spawn([](uint32_t) {
                for (int i = 0; i < 4; ++i) {
                  ZQMSG* m = ZQTaskReceive(1);
                  EXPECT_NE(m, nullptr);
                  if (m == nullptr) return 0;
                  EXPECT_NE(ZQTaskGetInvoker(m), 0u);
                  ZQTaskReply(m, ZQTaskMsgValue(m) * 2);
                  // Only one reply counts: the sender is no longer waiting.
                  ZQTaskReply(m, -1);
                }
                return 0;
              });
              for (int k = 0; k < 2; ++k) {
                Spawn([](uint32_t) {
                  // The value carries the sender's user id, so each reply can be told apart: user
                  // 3 sends 13 and 23 and gets 26 and 46, user 4 sends 14 and 24 and gets 28 and
                  // 48.
                  for (int32_t v : {10, 20}) {
                    int32_t reply = 0;
                    EXPECT_EQ(ZQTaskSend(server, v + int32_t(ZQTaskGetUserID(0)), &reply), 1);
                    replies.push_back(reply);
                  }
                  return 0;
                });
              }
              RunTasks();
              return 0;
            }),
            0);
  // User ids 3 and 4; each reply is twice the value sent.
  std::vector<int32_t> sorted = replies;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int32_t>{26, 28, 46, 48}));
}

TEST_P(ZQTaskMsg, ReplyToASenderThatHasGoneDoesNothing) {
  static ZQMSG msg;
  static uint32_t sender = 0, receiver = 0;
  msg = ZQMSG{};
  ASSERT_EQ(Run([](void*) {
              receiver = Spawn([](uint32_t) {
                GiveUpCPU();
                GiveUpCPU();  // the sender has ended by now
                ZQMSG* m = ZQTaskReceive(0);
                EXPECT_EQ(m, &msg);
                // The record keeps its sender's id after that task has ended, so the id alone does
                // not prove that anyone is there to take a reply.
                EXPECT_EQ(ZQTaskGetInvoker(m), sender);
                tZQTaskState s;
                EXPECT_EQ(ZQTaskGetState(sender, &s), 0);
                ZQTaskReply(m, 77);
                EXPECT_EQ(msg.reply, 0);
                ZQTaskReply(nullptr, 1);
                return 0;
              });
              sender = Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskSend(receiver, &msg), 1);  // no reply wanted
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

TEST_P(ZQTaskMsg, ReplyToASenderThatDidNotWaitDoesNothing) {
  static ZQMSG msg;
  static uint32_t receiver = 0, sender = 0;
  msg = ZQMSG{};
  ASSERT_EQ(Run([](void*) {
              receiver = Spawn([](uint32_t) {
                ZQMSG* m = ZQTaskReceive(1);
                ZQTaskReply(m, 5);
                EXPECT_EQ(msg.reply, 0);
                return 0;
              });
              sender = Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskSend(receiver, &msg), 1);
                ZQTaskSleep(0x10000);  // some other wait: a reply must not end it
                // Had the reply ended the sleep, bit 0x10000 would not be set yet.
                EXPECT_EQ(ZQTaskGetEvents(0), 0x10000u);
                return 0;
              });
              Spawn([](uint32_t) {
                // The yields give the receiver time to take the record and reply. The sender must
                // still be waiting after that, and the wake below is what ends its sleep.
                for (int i = 0; i < 3; ++i) GiveUpCPU();
                tZQTaskState s;
                ZQTaskGetState(sender, &s);
                EXPECT_EQ(s, tZQTaskState::Waiting);
                ZQTaskWake(sender, 0x10000);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

TEST_P(ZQTaskMsg, KillingAWaitingSenderTakesBackItsMessage) {
  static uint32_t receiver = 0, sender = 0;
  ASSERT_EQ(Run([](void*) {
              receiver = Spawn([](uint32_t) {
                ZQTaskSleep(0x10000);
                EXPECT_EQ(ZQTaskReceive(0), nullptr);  // the message lived on the dead stack
                EXPECT_EQ(ZQTaskGetEvents(0) & 0x20000u, 0u);
                return 0;
              });
              sender = Spawn([](uint32_t) {
                int32_t reply = 0;
                // The value form of send keeps its record on this stack and blocks, so the record
                // dies with the task and must leave the receiver's queue when the task is killed.
                ZQTaskSend(receiver, 42, &reply);  // never answered
                ADD_FAILURE() << "a killed task ran again";
                return 0;
              });
              Spawn([](uint32_t) {
                GiveUpCPU();
                // Shows that the message was queued before the kill; without this, the empty queue
                // seen later would prove nothing.
                EXPECT_NE(TIDToTCB(receiver)->msgHead, nullptr);
                ZQTaskKill(sender);
                ZQTaskWake(receiver, 0x10000);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

// One receiver never takes its message and the other takes it without replying. The sender has to
// be released in both cases, or it would wait forever.
TEST_P(ZQTaskMsg, ASenderStopsWaitingWhenItsReceiverEnds) {
  static uint32_t quiet = 0, taker = 0;
  static int results[2];
  ASSERT_EQ(Run([](void*) {
              quiet = Spawn([](uint32_t) {
                GiveUpCPU();
                GiveUpCPU();
                return 0;  // ends with the message still queued
              });
              taker = Spawn([](uint32_t) {
                EXPECT_NE(ZQTaskReceive(1), nullptr);
                GiveUpCPU();
                return 0;  // ends holding the message, without replying
              });
              Spawn([](uint32_t) {
                // 7 is a marker: a send that answers 0 must leave the caller's reply variable as
                // it was.
                int32_t reply = 7;
                results[0] = ZQTaskSend(quiet, 1, &reply);
                EXPECT_EQ(reply, 7);
                return 0;
              });
              Spawn([](uint32_t) {
                int32_t reply = 7;
                results[1] = ZQTaskSend(taker, 2, &reply);
                EXPECT_EQ(reply, 7);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
}

TEST_P(ZQTaskMsg, ReplyToAKilledSendersMessageTouchesNothing) {
  static uint32_t receiver = 0, sender = 0;
  static ZQMSG* held = nullptr;
  ASSERT_EQ(Run([](void*) {
              receiver = Spawn([](uint32_t) {
                // Unlike in the kill test above, the record has already left the queue, so the
                // kill cannot take it back and the receiver keeps a pointer into a dead stack.
                held = ZQTaskReceive(1);
                ZQTaskSleep(0x10000);
                ZQTaskReply(held, 3);  // the message lived on the killed sender's stack
                return 0;
              });
              sender = Spawn([](uint32_t) {
                int32_t reply = 0;
                ZQTaskSend(receiver, 42, &reply);
                ADD_FAILURE() << "a killed task ran again";
                return 0;
              });
              Spawn([](uint32_t) {
                GiveUpCPU();
                EXPECT_NE(held, nullptr);
                ZQTaskKill(sender);
                ZQTaskWake(receiver, 0x10000);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

TEST_P(ZQTaskMsg, SendFromOutsideTasksHasNoInvoker) {
  static ZQMSG msg;
  msg = ZQMSG{};
  // Preset to a nonzero id so that the check for 0 fails if the send leaves the field alone.
  msg.invoker = 99;
  ASSERT_EQ(Run([](void*) {
              const uint32_t r = Spawn([](uint32_t) {
                ZQMSG* m = ZQTaskReceive(1);
                EXPECT_EQ(ZQTaskGetInvoker(m), 0u);
                return 0;
              });
              // Run's callback is not a task. It may queue a record, but a send that wants a reply
              // answers 0 at once, since blocking here would keep RunTasks from being reached.
              EXPECT_EQ(ZQTaskSend(r, &msg), 1);
              int32_t reply = 0;
              EXPECT_EQ(ZQTaskSend(r, &msg, &reply), 0);  // the main thread cannot wait
              RunTasks();
              return 0;
            }),
            0);
}

// The tests run once for each value, so statics can carry values from one run into the next; a
// test that depends on a starting value has to set it itself.
INSTANTIATE_TEST_SUITE_P(Backends, ZQTaskMsg, ::testing::Values(1, 0), BackendName);

}  // namespace
