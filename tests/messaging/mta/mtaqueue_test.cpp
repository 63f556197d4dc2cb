// The mail transfer agent's queues against a clock of the test's own: submission and its limits,
// hold and delay and their release, the batch sizes of a pass, the order of delivery and the
// console listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "messaging/mta/mtaqueue.h"
#include "printcapture.h"
#include "seams/messaging/messagingseam.h"

namespace {

// The clock the queue code reads through FakeNow. It stands still until a test moves it, so a
// record can be checked at the very second it falls due.
uint32_t gNow = 1000;
// Counts the waits a pass asks for. FakeYield drops the length of the wait and returns at once, so
// an idle pass costs the test no time.
uint32_t gYields = 0;
std::vector<std::string> gDelivered;

uint32_t FakeNow() { return gNow; }
// A constant reading, so a duration measured between two calls comes out as 0 and no result hangs
// on how fast the machine is.
uint32_t FakeMS() { return 0; }
void FakeYield(uint32_t) { ++gYields; }
void NoHot(int32_t) {}
void NoSuperHot(bool) {}
// The name carries its length in byte 0 and its text from byte 1, with no terminator to rely on,
// so the string is built from a pointer and a count. The names pile up in delivery order, which is
// what the tests compare.
void Record(const tMTARec& record) {
  gDelivered.emplace_back(reinterpret_cast<const char*>(record.link.link.name + 1),
                          record.link.link.name[0]);
}

// The defaults 1 and 20 are the "1,20," in front of each name in the expected console listing. The
// name must be short enough for the link's name field and for a length of one byte.
tOLink Link(const std::string& name, int16_t volume = 1, int32_t dirID = 20) {
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = dirID;
  link.link.name[0] = uint8_t(name.size());
  std::memcpy(link.link.name + 1, name.data(), name.size());
  link.type = 4;
  return link;
}

class MTAQueueTest : public ::testing::Test {
 protected:
  // The services go in before the queues are made. If InitMTA fails, the fatal assertion keeps the
  // test body from running. The capacity of 100 is the one the limit tests count against.
  void SetUp() override {
    tMTAServices services;
    services.now = FakeNow;
    services.milliseconds = FakeMS;
    services.yield = FakeYield;
    services.setHot = NoHot;
    services.setSuperHot = NoSuperHot;
    services.deliver = Record;
    SetMTAServices(services);
    ASSERT_EQ(InitMTA(100, 2000), 0);
    gNow = 1000;
    gYields = 0;
    gDelivered.clear();
  }
  // The queues, the services and the print hook are globals, so they are put back here lest one
  // test's records or callbacks reach the next.
  void TearDown() override {
    MTAResetForTests();
    SetMTAServices({});
    gPrintfHook = nullptr;
  }
  // A release of 0 means no delay, a hold of 0 means not held, and a null recName gives no name.
  // The send time is the test clock's, and the result is SubmitToMTA's own: 0 or an error such as
  // kMTAQueueFull.
  static int Submit(const std::string& name, tMTAQIndex queue, uint32_t release = 0,
                    int32_t hold = 0, int32_t action = kMTASend, const uint8_t* recName = nullptr) {
    const tOLink link = Link(name);
    return SubmitToMTA(&link, 0, gNow, 0, recName, action, release, 1, hold, 0, 0, queue);
  }
  // Walks each priority queue and checks its links against the counters kept beside it, then the
  // totals. Held and delayed records enter through their counters only; their lists are not
  // walked. It changes nothing, so it may be called after any step.
  static void Invariants() {
    int32_t sum = 0;
    for (int32_t q = 0; q < kMTAQueues; ++q) {
      int32_t n = 0;
      const tMTARec* last = nullptr;
      for (const tMTARec* r = MTAQ[q].head; r != nullptr; r = r->next) ++n, last = r;
      EXPECT_EQ(n, MTAQCount[q]) << "queue " << q;
      // The walk ends on the last record reached, which must be the tail. For an empty queue it is
      // still null, so a tail left pointing at a removed record fails here.
      EXPECT_EQ(last, MTAQ[q].tail) << "queue " << q;
      sum += n;
    }
    EXPECT_EQ(uint32_t(sum), MTAQueuedSize);
    EXPECT_EQ(MTAQSize, MTAQueuedSize + MTAHoldSize + MTADelayedSize);
    EXPECT_LE(MTAQSize, MaxMTAQSize);
  }
  // The hook is set only around the one call, and the captured text is emptied first, so a second
  // listing in a test does not carry the first one along.
  static std::string Listing() {
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
    ShowMTAQueue();
    gPrintfHook = nullptr;
    return printcapture::gPrinted;
  }
};

TEST_F(MTAQueueTest, TheHundredAndFirstOutstandingRecordIsRefusedWhereverTheOthersWait) {
  struct Case {
    int queued, held, delayed;
  };
  // Each case adds up to exactly 100, the last as 40 + 30 + 30, so the refusal has to come from
  // the sum of the three places and not from one of them.
  for (const Case c : {Case{100, 0, 0}, Case{0, 100, 0}, Case{0, 0, 100}, Case{40, 30, 30}}) {
    SCOPED_TRACE(testing::Message() << c.queued << "/" << c.held << "/" << c.delayed);
    ASSERT_EQ(InitMTA(100, 2000), 0);
    int n = 0;
    for (int i = 0; i < c.queued; ++i) ASSERT_EQ(Submit("Q" + std::to_string(i), kMTANormalQ), 0);
    for (int i = 0; i < c.held; ++i) ASSERT_EQ(Submit("H" + std::to_string(i), kMTABulkQ, 0, 7), 0);
    for (int i = 0; i < c.delayed; ++i) {
      // Due at 1060 while the clock stays at 1000, so these records remain delayed for the whole
      // case.
      ASSERT_EQ(Submit("D" + std::to_string(i), kMTAJunkQ, gNow + 60), 0);
    }
    n = c.queued + c.held + c.delayed;
    EXPECT_EQ(MTAQSize, uint32_t(n));
    // The three extra submissions are bound for a priority queue, the delayed queue and the hold
    // queue in turn. Each must be refused, and the size after them must still be 100.
    EXPECT_EQ(Submit("extra", kMTAUrgentQ), kMTAQueueFull);
    EXPECT_EQ(Submit("extra", kMTAUrgentQ, gNow + 5), kMTAQueueFull);
    EXPECT_EQ(Submit("extra", kMTAUrgentQ, 0, 3), kMTAQueueFull);
    EXPECT_EQ(MTAQSize, 100u);
    Invariants();
  }
}

TEST_F(MTAQueueTest, QueueLowFromTheFiftyFirstOutstandingRecord) {
  for (int i = 1; i <= 100; ++i) {
    const tMTAQIndex queue = i % 2 ? kMTANormalQ : kMTABulkQ;
    // Every third record is held, so the threshold counts held mail too: at the fifty-first, 17
    // records are held and 34 are queued.
    ASSERT_EQ(Submit("M" + std::to_string(i), queue, 0, i % 3 ? 0 : 9), 0);
    EXPECT_EQ(MTAQueueLow(), i >= 51 ? 1 : 0) << i;
  }
}

// A gateway run waits for the delivery from the twenty-fifth outstanding record of a hundred
// places on, well before the queue is low.
TEST_F(MTAQueueTest, BehindFromAQuarterOfThePlaces) {
  EXPECT_EQ(MTAQueueBehind(), 0);
  for (int i = 1; i <= 60; ++i) {
    ASSERT_EQ(Submit("M" + std::to_string(i), i % 2 ? kMTANormalQ : kMTABulkQ, 0), 0);
    EXPECT_EQ(MTAQueueBehind(), i >= 25 ? 1 : 0) << i;
  }
}

TEST_F(MTAQueueTest, ADelayedRecordDueEarlierIsReleasedAloneAndTheOtherLater) {
  ASSERT_EQ(Submit("first", kMTANormalQ, 2000), 0);
  ASSERT_EQ(Submit("second", kMTANormalQ, 1500), 0);
  // One second before the earlier release nothing may move; at 1500 itself the record goes, so the
  // release time is inclusive.
  gNow = 1499;
  TickleMTA(0);
  EXPECT_EQ(MTADelayedSize, 2u);
  gNow = 1500;
  TickleMTA(0);
  EXPECT_EQ(MTADelayedSize, 1u);
  EXPECT_EQ(MTAQCount[kMTANormalQ], 1);
  ASSERT_NE(MTADelayedQ.head, nullptr);
  // The released record was the tail, behind one not yet due. The tail must step back to "first",
  // or the next delayed record would be linked behind one that has left the queue.
  EXPECT_EQ(MTADelayedQ.head, MTADelayedQ.tail);
  EXPECT_EQ(MTADelayedQ.head->link.link.name[1], 'f');
  Invariants();
  gNow = 2000;
  TickleMTA(0);
  EXPECT_EQ(MTADelayedQ.head, nullptr);
  EXPECT_EQ(MTADelayedQ.tail, nullptr);
  DeliverMail(kMTAHintNoIdle);
  // Both are in the normal queue, so the order is that of their release, not of their submission.
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"second", "first"}));
  Invariants();
}

TEST_F(MTAQueueTest, ReleasingHeldRecordsKeepsTheQueueLinked) {
  // The only held record: the queue is empty afterwards.
  ASSERT_EQ(Submit("only", kMTANormalQ, 0, 5), 0);
  // With a first argument of 0 only the records held under the given key are released.
  MTAUnlockHold(0, 5);
  EXPECT_EQ(MTAHoldQ.head, nullptr);
  EXPECT_EQ(MTAHoldQ.tail, nullptr);
  EXPECT_EQ(MTAHoldSize, 0u);
  // The tail of a longer queue: its predecessor is the new tail, and a later record follows it.
  ASSERT_EQ(Submit("a", kMTANormalQ, 0, 1), 0);
  ASSERT_EQ(Submit("b", kMTANormalQ, 0, 2), 0);
  ASSERT_EQ(Submit("c", kMTANormalQ, 0, 3), 0);
  MTAUnlockHold(0, 3);
  ASSERT_NE(MTAHoldQ.tail, nullptr);
  EXPECT_EQ(MTAHoldQ.tail->link.link.name[1], 'b');
  ASSERT_EQ(Submit("d", kMTANormalQ, 0, 1), 0);
  Invariants();
  // The head and one in the middle under one key; b stays alone.
  MTAUnlockHold(0, 1);
  // The queue was a, b, d, so this release took a from the head and d from the tail, leaving b as
  // both ends.
  EXPECT_EQ(MTAHoldQ.head, MTAHoldQ.tail);
  EXPECT_EQ(MTAHoldQ.head->link.link.name[1], 'b');
  // A first argument of 1 releases whatever is held, regardless of the key: b waits under 2 and
  // goes although 0 is passed.
  MTAUnlockHold(1, 0);
  EXPECT_EQ(MTAHoldSize, 0u);
  DeliverMail(kMTAHintNoIdle);
  // Released records join the end of their queue, so delivery follows the order of the releases,
  // and a comes before d because it was held first.
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"only", "c", "a", "d", "b"}));
  Invariants();
}

// The delay wins and the hold key 44 does not park the record. When it falls due it goes straight
// to its own queue, not on to the hold queue.
TEST_F(MTAQueueTest, ARecordBothDelayedAndHeldIsOnlyDelayed) {
  ASSERT_EQ(Submit("both", kMTAUrgentQ, 1200, 44), 0);
  EXPECT_EQ(MTADelayedSize, 1u);
  EXPECT_EQ(MTAHoldSize, 0u);
  EXPECT_NE(MTADelayedQ.head->flags & kMTADelayed, 0u);
  gNow = 1200;
  TickleMTA(0);
  EXPECT_EQ(MTAQCount[kMTAUrgentQ], 1);
  EXPECT_EQ(MTAHoldSize, 0u);
  Invariants();
}

TEST_F(MTAQueueTest, ASecondSpecialAuditOfAContainerIsSkipped) {
  // The first byte is the length of the text after it. The hex escape ends at the G, which is no
  // hex digit.
  const uint8_t gw[] = "\x04GW-1";
  EXPECT_EQ(Submit("box", kMTASpecialQ, 0, 0, kMTAAudit, gw), 0);
  // A skipped audit still returns 0, so the submitter can't tell it from an accepted one; only the
  // count shows that nothing was added.
  EXPECT_EQ(Submit("box", kMTASpecialQ, 0, 0, kMTAAudit, gw), 0);
  EXPECT_EQ(MTAQCount[kMTASpecialQ], 1);
  // Whatever the waiting record's action, the same container counts as the same audit.
  EXPECT_EQ(Submit("other", kMTASpecialQ, 0, 0, kMTASend), 0);
  EXPECT_EQ(Submit("other", kMTASpecialQ, 0, 0, kMTAAudit, gw), 0);
  EXPECT_EQ(MTAQCount[kMTASpecialQ], 2);
  // Another queue takes it.
  EXPECT_EQ(Submit("box", kMTABulkQ, 0, 0, kMTAAudit, gw), 0);
  EXPECT_EQ(MTAQCount[kMTABulkQ], 1);
  Invariants();
}

TEST_F(MTAQueueTest, BatchSizesFollowTheQueueLength) {
  struct Case {
    uint32_t capacity;
    int32_t hint;
    // The queue length seen by the pass before. Growth is added to the batch: 10 then 30 gives 30
    // + 20 = 50, and 20 then 40 gives 60, more than is waiting. A shrinking queue, 30 then 10,
    // adds nothing.
    uint32_t previous;  // 0: no pass before
    uint32_t q;
    uint32_t n;
  };
  const Case cases[] = {
      // Base sizes where the floor does not reach (a capacity of 100 000: floor limit 500).
      {100000, 0, 0, 49, 49},  {100000, 0, 0, 50, 50},   {100000, 1, 0, 499, 50},
      // The floor: the backlog above the limit goes in one pass.
      {100000, 0, 0, 999, 499}, {100000, 0, 0, 1000, 500}, {100000, 0, 0, 2000, 1500},
      {1000, 0, 0, 999, 499},    {1000, 0, 0, 400, 50},
      // A full queue of the engine's capacity that did not grow: 50.
      {100, 0, 100, 100, 50},    {100, 0, 0, 100, 50},
      // Growth since the last pass is added.
      {100, 0, 10, 30, 50},      {100, 0, 30, 10, 10},   {100000, 0, 20, 40, 60},
      // hint 3 takes everything, hint 2 one.
      {100000, 3, 0, 700, 700},  {100000, 2, 0, 700, 200}, {100000, 2, 0, 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " hint " << c.hint << " prev " << c.previous
                                    << " q " << c.q);
    // A fresh start also forgets the last pass's length. Without it the second case would count as
    // growth from 49 to 50 and give 51 instead of 50.
    ASSERT_EQ(InitMTA(int32_t(c.capacity), 2000), 0);
    // The result is thrown away; the call is made for the length it leaves behind for the next
    // one.
    if (c.previous != 0) (void)MTABatchSize(0, c.previous);
    EXPECT_EQ(MTABatchSize(c.hint, c.q), c.n);
  }
}

TEST_F(MTAQueueTest, StrictPriorityOrderFirstInFirstOutWithinAQueue) {
  ASSERT_EQ(Submit("j1", kMTAJunkQ), 0);
  ASSERT_EQ(Submit("b1", kMTABulkQ), 0);
  ASSERT_EQ(Submit("j2", kMTAJunkQ), 0);
  ASSERT_EQ(Submit("u1", kMTAUrgentQ), 0);
  ASSERT_EQ(Submit("n1", kMTANormalQ), 0);
  ASSERT_EQ(Submit("s1", kMTASpecialQ), 0);
  ASSERT_EQ(Submit("u2", kMTAUrgentQ), 0);
  DeliverMail(kMTAHintIdle);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"s1", "u1", "u2", "n1", "b1", "j1", "j2"}));
  EXPECT_EQ(MTAQSize, 0u);
  // The idle hint yields only when there is nothing to deliver, so a pass that finds mail goes
  // through without a wait.
  EXPECT_EQ(gYields, 0u);
  Invariants();
}

TEST_F(MTAQueueTest, APassOfHintTwoDrainsTheUpperQueuesOnly) {
  for (const auto& [name, q] : std::vector<std::pair<std::string, tMTAQIndex>>{
           {"j", kMTAJunkQ}, {"b", kMTABulkQ}, {"n1", kMTANormalQ}, {"u", kMTAUrgentQ},
           {"n2", kMTANormalQ}}) {
    ASSERT_EQ(Submit(name, q), 0);
  }
  DeliverMail(kMTAHintDrainHigh);
  // Both normal records go although they were submitted around the urgent one, while b and j stay
  // queued for the pass that takes everything.
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"u", "n1", "n2"}));
  EXPECT_EQ(MTAQueuedSize, 2u);
  DeliverMail(kMTAHintAll);
  EXPECT_EQ(gDelivered.size(), 5u);
  Invariants();
}

TEST_F(MTAQueueTest, AnEmptyPassYieldsOnlyUnderTheIdleHint) {
  DeliverMail(kMTAHintIdle);
  EXPECT_EQ(gYields, 1u);
  DeliverMail(kMTAHintNoIdle);
  EXPECT_EQ(gYields, 1u);
  EXPECT_TRUE(gDelivered.empty());
  // Held deliveries: the pass waits and delivers nothing, whatever is queued.
  ASSERT_EQ(Submit("x", kMTANormalQ), 0);
  // While this is set a pass yields even under the hint that otherwise never waits, which takes
  // the count from 1 to 2. It is cleared before the checks so that it does not outlast the pass.
  MTAHoldAllDeliveries = 1;
  DeliverMail(kMTAHintNoIdle);
  MTAHoldAllDeliveries = 0;
  EXPECT_EQ(gYields, 2u);
  EXPECT_TRUE(gDelivered.empty());
}

TEST_F(MTAQueueTest, TheStatisticsSeeTheFourMessageQueues) {
  ASSERT_EQ(Submit("s", kMTASpecialQ), 0);
  ASSERT_EQ(Submit("u", kMTAUrgentQ), 0);
  ASSERT_EQ(Submit("n", kMTANormalQ), 0);
  ASSERT_EQ(Submit("n", kMTANormalQ), 0);
  ASSERT_EQ(Submit("j", kMTAJunkQ), 0);
  // The four entries are urgent, normal, bulk and junk. The special record shows only in the
  // total: 1 + 2 + 0 + 1 is 4, and MTAQueuedSize is 5.
  EXPECT_EQ(MTAQSizes[0], 1u);
  EXPECT_EQ(MTAQSizes[1], 2u);
  EXPECT_EQ(MTAQSizes[2], 0u);
  EXPECT_EQ(MTAQSizes[3], 1u);
  EXPECT_EQ(MTAQueuedSize, 5u);
  EXPECT_EQ(MaxMTAQSize, 100u);
}

TEST_F(MTAQueueTest, TheConsoleListingByteForByte) {
  EXPECT_EQ(Listing(),
            "MTA queues:\n"
            "  Special Queue\n    This queue is empty.\n"
            "  Urgent Queue\n    This queue is empty.\n"
            "  Normal Queue\n    This queue is empty.\n"
            "  Bulk Queue\n    This queue is empty.\n"
            "  Junk Queue\n    This queue is empty.\n"
            "  Hold Queue:\n    This queue is empty.\n"
            "  Delayed Queue:\n    This queue is empty.\n"
            "  0 items (0 active, 0 held, 0 delayed)\n");
  const uint8_t gw[] = "\x05Relay";
  ASSERT_EQ(Submit("box", kMTASpecialQ, 0, 0, kMTAAudit, gw), 0);
  ASSERT_EQ(Submit("M1", kMTANormalQ), 0);
  ASSERT_EQ(Submit("M2", kMTANormalQ, 0, 0, kMTAUnsend), 0);
  ASSERT_EQ(Submit("H", kMTABulkQ, 0, 77, kMTAReplicate), 0);
  ASSERT_EQ(Submit("D", kMTAJunkQ, 0x0B8A5B40u), 0);  // no release before the listing
  const std::string text = Listing();
  // Numbering starts again at 1 in each queue. H was submitted for the bulk queue, yet that one is
  // listed as empty, because a held record appears only under the hold queue, with its key in
  // brackets.
  const std::string expectedHead =
      "MTA queues:\n"
      "  Special Queue\n"
      "     1 1,20,box                  Audit   Queued  (Relay)\n"
      "  Urgent Queue\n    This queue is empty.\n"
      "  Normal Queue\n"
      "     1 1,20,M1                   Send    Queued \n"
      "     2 1,20,M2                   Unsend  Queued \n"
      "  Bulk Queue\n    This queue is empty.\n"
      "  Junk Queue\n    This queue is empty.\n"
      "  Hold Queue:\n"
      "     1 1,20,H                    replicate Hold    (77)\n"
      "  Delayed Queue:\n"
      "     1 1,20,D                    Send    Delayed ";
  // This has to be fatal: substr throws when its start lies beyond the end of the text, as it
  // would below for a listing that came out too short.
  ASSERT_EQ(text.substr(0, expectedHead.size()), expectedHead);
  const std::string rest = text.substr(expectedHead.size());
  // The release time as the store's date and time text, then the totals.
  EXPECT_EQ(rest.front(), '(');
  // Only the end of the line is checked, not the date text itself. The three active items are box,
  // M1 and M2.
  EXPECT_NE(rest.find(")\n  5 items (3 active, 1 held, 1 delayed)\n"), std::string::npos) << rest;
}

TEST_F(MTAQueueTest, ActionWords) {
  const char* words[] = {"Send", "Unsend",    "Requeue", "Audit",
                         "ss",   "replicate", "update",  "delete"};
  for (int32_t a = 0; a < 8; ++a) EXPECT_STREQ(MTAActionToStr(a), words[a]);
  // Codes just outside 0 to 7 on either side give an empty string, not a null pointer.
  EXPECT_STREQ(MTAActionToStr(8), "");
  EXPECT_STREQ(MTAActionToStr(-1), "");
  const int32_t queues[] = {2, 1, 3, 4, 3, 3, 3, 3};
  for (int32_t p = 0; p < 8; ++p) EXPECT_EQ(MTAPriorityToQueue(p), queues[p]) << p;
}

// Releasing held mail wakes the delivery task (idle, it would look again only at its next
// minute's pass); a release that frees nothing leaves it asleep.
int gWakes = 0;
TEST_F(MTAQueueTest, ReleasedHeldMailWakesTheDeliveryTask) {
  // Starts from a copy of the fixture's services, so the test clock and Record stay in place and
  // only the wake callback is added.
  tMTAServices services = MTAServices();
  services.submitted = [] { ++gWakes; };
  SetMTAServices(services);
  gWakes = 0;
  ASSERT_EQ(Submit("held", kMTANormalQ, 0, 7), 0);
  // The baseline is taken after the submission, so a wake made by the submission itself does not
  // count towards the release.
  const int afterSubmit = gWakes;
  MTAUnlockHold(0, 8);
  EXPECT_EQ(gWakes, afterSubmit);
  MTAUnlockHold(0, 7);
  EXPECT_EQ(gWakes, afterSubmit + 1);
  // Nothing is held any more, so even a release of everything frees no record and must not wake
  // the task.
  MTAUnlockHold(1, 0);
  EXPECT_EQ(gWakes, afterSubmit + 1);
  DeliverMail(kMTAHintNoIdle);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"held"}));
}

}  // namespace
