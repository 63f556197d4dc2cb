/*
 * Keeps delivery work records in linked lists and feeds them to the delivery pass. SubmitToMTA
 * journals a record, then links it into a priority, hold or delayed list; TickleMTA and
 * MTAUnlockHold move waiting records to the priority lists, the only ones NextMTARec takes from.
 * DeliverMail draws a batch from there, and DeliverOneMsg marks each record done in the journal.
 * The size counters are shared by these steps and must change together with the lists. InitMTA
 * comes first: it sets the capacity, without which submissions are refused, and closes the
 * journal, so MTAOpenJournal has to follow it.
 */
#include "messaging/mta/mtaqueue.h"

#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqresource.h"
#include "messaging/mta/mtajournal.h"
#include "seams/messaging/messagingseam.h"
#include "store/diag/opendiag.h"
#include "task/zqticks.h"
#include "task/zqtask.h"

tMTAQueue MTAQ[kMTAQueues];
int32_t MTAQCount[kMTAQueues] = {0};
tMTAQueue MTAHoldQ;
tMTAQueue MTADelayedQ;
// Counts priority, held and delayed records together, and the capacity is checked against this
// total; MTAQueuedSize covers the priority queues alone.
uint32_t MTAQSize = 0;
int32_t MTALog = 0;
int32_t MTAHoldAllDeliveries = 0;
int32_t MTASuperHot = 0;
uint32_t MTALinksAdded = 0;
uint32_t gMTAMsgsTime = 0;
uint32_t gMTAMsgsLongest = 0;
uint32_t gWorstNonMTA = 0;
uint8_t BatchAdminName[24] = {0};
extern uint32_t gSuperHotYields;  // the task kernel's count of the super-hot task's timed yields

namespace {

constexpr int16_t kBatchAdminString = 2724;
// Indexed by action code, so the order must follow kMTASend to kMTADelete.
constexpr char kActionWords[][10] = {"Send", "Unsend", "Requeue", "Audit",
                                     "ss",   "replicate", "update", "delete"};
constexpr char kQueueNames[][8] = {"Special", "Urgent", "Normal", "Bulk", "Junk"};

uint32_t RoughNow() { return ZQTaskRoughDateTime(nullptr); }
uint32_t ExactMS() {
  static ZQHighResTimer clock;
  return clock.ElapsedMS();
}
void IdleYield(uint32_t ticks) {
  ZQTaskYield(ticks, 0);
  // The agent's idle wait is not the super-hot task's yield of work.
  if (gSuperHotYields > 0) --gSuperHotYields;
}
void SetHot(int32_t state) { ZQTaskSetHot(0, state); }
void SetSuperHot(bool on) { ZQTaskSetSuperHot(on, 0); }
int32_t SessionLimit() { return -1; }

tMTAServices Defaults() {
  tMTAServices services;
  services.now = RoughNow;
  services.milliseconds = ExactMS;
  services.yield = IdleYield;
  services.setHot = SetHot;
  services.setSuperHot = SetSuperHot;
  services.sessionRecipientLimit = SessionLimit;
  return services;
}

tMTAServices gServices = Defaults();
int32_t gCapacity = 0;
int32_t gMTAHot = -1;          // [QVSetup] MTAHot, read at the first pass
bool gBatchRan = false;
uint32_t gLastQueued = 0;

// The statistics' four priority queues: Urgent, Normal, Bulk and Junk.
void PublishCounts() {
  // The special queue at index 0 has no place in the statistics, hence the shift by one.
  for (int32_t i = 0; i < 4; ++i) MTAQSizes[i] = uint32_t(MTAQCount[i + 1]);
}

// Takes over the record and leaves the counters to the caller. The link is cleared first because a
// record moved by Release still points into its old list.
void Append(tMTAQueue* queue, tMTARec* record) {
  record->next = nullptr;
  if (queue->tail != nullptr) queue->tail->next = record;
  else queue->head = record;
  queue->tail = record;
}

// Leaves MTAQSize alone: records coming from Release are already in that total, while SubmitToMTA
// and Requeue add new ones themselves.
void AppendToPriority(tMTARec* record) {
  Append(&MTAQ[record->queue], record);
  ++MTAQCount[record->queue];
  ++MTAQueuedSize;
  PublishCounts();
}

// Moves the matching records of a hold or delayed queue to their priority queues, keeping the
// others in place and in order.
template <typename Match>
void Release(tMTAQueue* queue, uint32_t* size, Match match) {
  // The last record kept so far, or null while none is. With A, B, C queued and B and C matching,
  // it stays at A, whose link goes to C and then to null, and the tail ends at A.
  tMTARec* before = nullptr;
  tMTARec* record = queue->head;
  while (record != nullptr) {
    // Read before the move, since AppendToPriority clears the record's link.
    tMTARec* next = record->next;
    if (match(*record)) {
      if (before != nullptr) before->next = next;
      else queue->head = next;
      if (queue->tail == record) queue->tail = before;
      --*size;
      AppendToPriority(record);
    } else {
      before = record;
    }
    record = next;
  }
}

// Looks only at audits still waiting in the special queue; one already taken off for delivery does
// not block a new request. The name comparison includes the length byte, so a name never matches a
// longer one it begins.
bool UniqueAudit(const tOLink& link) {
  for (const tMTARec* r = MTAQ[kMTASpecialQ].head; r != nullptr; r = r->next) {
    if (r->link.link.volume == link.link.volume && r->link.link.dirID == link.link.dirID &&
        std::memcmp(r->link.link.name, link.link.name, size_t(link.link.name[0]) + 1) == 0) {
      return false;
    }
  }
  return true;
}

// Tests the release time before the hold key, the same precedence SubmitToMTA uses to choose the
// list.
const char* QueueWordFor(const tMTARec& record, uint32_t releaseTime, int32_t holdKey) {
  if (releaseTime != 0) return "delayed";
  if (holdKey != 0) return "held";
  return kQueueNames[record.queue];
}

// Frees the records without touching the counters, which the caller has to reset.
void FreeQueue(tMTAQueue* queue) {
  while (queue->head != nullptr) {
    tMTARec* next = queue->head->next;
    delete queue->head;
    queue->head = next;
  }
  queue->tail = nullptr;
}

// Puts a record the journal gave back into the queue it waits in; a held record's gateway run
// died with the process, so it waits for nobody and goes to its priority queue.
void Requeue(const tMTARec& saved) {
  // The copy keeps its journalSeq, so its delivery marks the original entry done; nothing is
  // appended to the journal again. Capacity is not checked, because these records were accepted
  // before.
  auto* record = new tMTARec(saved);
  record->next = nullptr;
  if (record->releaseTime != 0) {
    Append(&MTADelayedQ, record);
    ++MTADelayedSize;
  } else {
    AppendToPriority(record);
  }
  ++MTAQSize;
}

void ListQueue(const tMTAQueue& queue, const char* word, int32_t kind) {
  if (queue.head == nullptr) {
    ZQprintf("    This queue is empty.\n");
    return;
  }
  int32_t position = 0;
  char line[kMTALineSize];
  for (const tMTARec* r = queue.head; r != nullptr; r = r->next) {
    MTARecordLine(line, *r, ++position, word, kind);
    ZQprintf("%s", line);
  }
}

// Goes on until queues 0 to lastQueue are empty, so records submitted to them during the
// deliveries are taken as well.
void DeliverFrom(tMTAQIndex lastQueue) {
  tMTARec record;
  while (NextMTARec(&record, lastQueue)) DeliverOneMsg(record);
}

}  // namespace

// Starts from the defaults, not from the services installed before: a null member returns to its
// default. Only deliver and submitted are copied even when null, as null has a meaning of its own
// there.
void SetMTAServices(const tMTAServices& services) {
  tMTAServices merged = Defaults();
  if (services.now != nullptr) merged.now = services.now;
  if (services.milliseconds != nullptr) merged.milliseconds = services.milliseconds;
  if (services.yield != nullptr) merged.yield = services.yield;
  if (services.setHot != nullptr) merged.setHot = services.setHot;
  if (services.setSuperHot != nullptr) merged.setSuperHot = services.setSuperHot;
  if (services.sessionRecipientLimit != nullptr)
    merged.sessionRecipientLimit = services.sessionRecipientLimit;
  merged.deliver = services.deliver;
  merged.submitted = services.submitted;
  gServices = merged;
}

const tMTAServices& MTAServices() { return gServices; }

const char* MTAActionToStr(int32_t action) {
  if (action < 0 || action >= int32_t(std::size(kActionWords))) return "";
  return kActionWords[action];
}

tMTAQIndex MTAPriorityToQueue(int32_t priority) { return MTAPriorityToQ(priority); }

int SubmitToMTA(const tOLink* link, int32_t icon, uint32_t sendTime, int32_t originID,
                const uint8_t* name, int32_t action, uint32_t releaseTime, uint32_t itemValue,
                int32_t holdKey, int32_t senderCopy, int32_t submitterCID, tMTAQIndex queue,
                bool syncLater) {
  // The index goes straight into MTAQ and MTAQCount, so a value outside the table becomes the
  // normal queue.
  if (queue < 0 || queue >= kMTAQueues) queue = kMTANormalQ;
  if (MTALog) {
    tMTARec shown;
    shown.queue = queue;
    ZQprintf("MTA: Submitting (%s) item (%u,%lu,%#s) as %s.\n", MTAActionToStr(action),
             unsigned(uint16_t(link->link.volume)), static_cast<unsigned long>(link->link.dirID),
             link->link.name, QueueWordFor(shown, releaseTime, holdKey));
  }
  if (MTAQSize >= uint32_t(gCapacity)) {
    if (MTALog) ZQprintf("MTA: Queue submission failed - queue full.\n");
    return kMTAQueueFull;
  }
  // A skipped duplicate counts as success: the audit already waiting does the work, and nothing is
  // journaled or counted.
  if (action == kMTAAudit && queue == kMTASpecialQ && !UniqueAudit(*link)) {
    if (MTALog) ZQprintf("MTA: Duplicate single audit request - skipped.\n");
    return 0;
  }
  auto* record = new (std::nothrow) tMTARec;
  if (record == nullptr) {
    if (MTALog) ZQprintf("MTA: Queue submission failed - out of memory.\n");
    return kMTANoMemory;
  }
  record->link = *link;
  if (record->link.link.name[0] > 31) record->link.link.name[0] = 31;
  record->action = action;
  record->sendTime = sendTime;
  record->originID = originID;
  record->icon = icon;
  record->itemValue = itemValue;
  record->holdKey = holdKey;
  record->submitterCID = submitterCID;
  record->queue = queue;
  record->flags = (senderCopy & 1) != 0 ? kMTASenderCopy : 0;
  if (name != nullptr) {
    const uint8_t n = name[0] > 31 ? 31 : name[0];
    record->name[0] = n;
    std::memcpy(record->name + 1, name + 1, n);
  }
  // Asked now, while the submitter is running; the delivery task reads the stored value later.
  record->recipientLimit = gServices.sessionRecipientLimit();
  if (releaseTime != 0) {
    record->flags |= kMTADelayed;
    record->releaseTime = releaseTime;
  }
  // Accepted only once the journal holds it on the disk.
  if (const int error = MTAJournalQueued(record, syncLater); error != 0) {
    // No list holds the record yet, so it is still owned here and can simply be freed.
    delete record;
    ZQprintf("MTA: Queue submission failed - journal error %d.\n", error);
    return error;
  }
  // A release time outranks a hold key. A record with both waits in the delayed queue and goes
  // from there directly to its priority queue, without waiting for the key.
  if (releaseTime != 0) {
    Append(&MTADelayedQ, record);
    ++MTADelayedSize;
  } else if (holdKey != 0) {
    Append(&MTAHoldQ, record);
    ++MTAHoldSize;
  } else {
    AppendToPriority(record);
  }
  ++MTAQSize;
  // Comes last, so that a delivery task woken by it finds the record linked and counted.
  if (gServices.submitted != nullptr) gServices.submitted();
  return 0;
}

// The clock is read once for the whole pass, and a record whose release time equals it is due.
// Released records join the tail of their priority queues in the order they waited.
void TickleMTA(int32_t all) {
  const uint32_t now = gServices.now();
  Release(&MTADelayedQ, &MTADelayedSize,
          [&](const tMTARec& r) { return all != 0 || now >= r.releaseTime; });
}

void MTAUnlockHold(int32_t all, int32_t key) {
  const uint32_t held = MTAHoldSize;
  Release(&MTAHoldQ, &MTAHoldSize, [&](const tMTARec& r) { return all != 0 || r.holdKey == key; });
  // The delivery task may be idle until its next minute's look: released mail wakes it as a
  // submission does.
  if (MTAHoldSize != held && gServices.submitted != nullptr) gServices.submitted();
}

// With a capacity of 1000, 951 records leave 49 places and give 1; 950 leave 50 and give 0.
int32_t MTAQueueLow() { return uint32_t(gCapacity) - MTAQSize < 50 ? 1 : 0; }
// With a capacity of 1000, 250 records give 1 and 249 give 0. The capacity test keeps an agent
// without queues from counting as behind, since 0 >= 0 would hold.
int32_t MTAQueueBehind() { return gCapacity > 0 && MTAQSize * 4 >= uint32_t(gCapacity) ? 1 : 0; }

int InitMTA(int32_t capacity, int32_t /*dupEntries*/) {
  MTAResetForTests();
  gCapacity = capacity;
  MaxMTAQSize = uint32_t(capacity);
  char name[32] = {0};
  if (ZQGetSingleString(name, kBatchAdminString, 24) == 0) std::strcpy(name, "Batch Admin");
  // Stored length first: "Batch Admin" becomes the byte 11 followed by its 11 characters.
  BatchAdminName[0] = uint8_t(std::strlen(name));
  std::memcpy(BatchAdminName + 1, name, BatchAdminName[0]);
  return 0;
}

int MTAOpenJournal(const char* path) {
  std::vector<tMTARec> outstanding;
  const int error = MTAJournalOpen(path, &outstanding);
  if (error != 0) return error;
  for (const tMTARec& record : outstanding) Requeue(record);
  return 0;
}

// Delayed and held records are released first, whatever their time or key, because DeliverMail
// sees only the priority queues. While MTAHoldAllDeliveries is set the pass delivers nothing and
// the records stay queued.
void EndMTA() {
  TickleMTA(1);
  MTAUnlockHold(1, 0);
  if (MTAQSize != 0) {
    ZQprintf("MTA: Delivering queued items....\n");
    DeliverMail(kMTAHintAll);
    ZQprintf("MTA: Done\n");
  }
}

// Every call searches again from queue 0, so an urgent record submitted between two calls is taken
// before the normal ones already waiting.
int NextMTARec(tMTARec* out, tMTAQIndex lastQueue) {
  for (tMTAQIndex q = 0; q <= lastQueue && q < kMTAQueues; ++q) {
    tMTARec* record = MTAQ[q].head;
    if (record == nullptr) continue;
    MTAQ[q].head = record->next;
    // Without this the tail would point at the record freed below, and the next Append would write
    // through it.
    if (MTAQ[q].head == nullptr) MTAQ[q].tail = nullptr;
    *out = *record;
    out->next = nullptr;
    delete record;
    --MTAQSize;
    --MTAQueuedSize;
    --MTAQCount[q];
    PublishCounts();
    return 1;
  }
  return 0;
}

void DeliverOneMsg(const tMTARec& record) {
  const uint32_t start = gServices.milliseconds();
  if (gServices.deliver != nullptr) gServices.deliver(record);
  // Unsigned subtraction stays right when the clock wraps: from 4294967290 to 10 gives 16.
  const uint32_t spent = gServices.milliseconds() - start;
  gMTAMsgsTime += spent;
  if (spent > gMTAMsgsLongest) gMTAMsgsLongest = spent;
  // Marked only after the delivery returns: a crash in between delivers the record again instead
  // of losing it.
  MTAJournalDone(record.journalSeq);
}

uint32_t MTABatchSize(int32_t hint, uint32_t q) {
  uint32_t n = 1;
  // For the two idle hints, 30 queued gives 30, 400 gives 50 and 2000 gives 100.
  if (hint == kMTAHintIdle || hint == kMTAHintNoIdle) n = q < 50 ? q : q < 1000 ? 50 : q / 20;
  else if (hint == kMTAHintAll) n = q;
  // Adds the growth since the last pass: from 400 to 460 queued gives 50 + 60 = 110. The first
  // pass has no earlier length, and would otherwise count the whole queue as growth.
  if (gBatchRan && q > gLastQueued) n += q - gLastQueued;
  // Sets the backlog a pass may leave: half the maximum, at most 500. With a maximum of 1000, 900
  // queued and no growth, n rises from 50 to 400.
  uint32_t cap = MaxMTAQSize * 50u / 100u;
  if (cap > 500) cap = 500;
  if (q > cap && n < q - cap) n = q - cap;
  gBatchRan = true;
  gLastQueued = q;
  return n;
}

void DeliverMail(int32_t hint) {
  // Read once and remembered; -1 means not read yet.
  if (gMTAHot < 0) gMTAHot = int32_t(ZQGetPrivateProfileInt("QVSetup", "MTAHot", 2));
  if ((hint == kMTAHintIdle && MTAQueuedSize == 0) || MTAHoldAllDeliveries) {
    const uint32_t start = gServices.milliseconds();
    gServices.yield(6);
    const uint32_t idle = gServices.milliseconds() - start;
    if (idle > gWorstNonMTA) gWorstNonMTA = idle;
  } else {
    gServices.setHot(gMTAHot >= 1 ? kZQHotAlways : kZQHotNormal);
    gServices.setSuperHot(MTASuperHot >= 1);
    // Fixed before the first delivery, so records arriving during the batch do not lengthen it.
    const uint32_t n = MTABatchSize(hint, MTAQueuedSize);
    bool emptied = false;
    for (uint32_t i = 0; i < n; ++i) {
      tMTARec record;
      if (!NextMTARec(&record, kMTAJunkQ)) {
        emptied = true;
        break;
      }
      DeliverOneMsg(record);
    }
    // The drains run only if the batch ended by its count; otherwise all the queues were just
    // found empty. The first leaves bulk and junk records waiting.
    if (!emptied && hint == kMTAHintDrainHigh) DeliverFrom(kMTANormalQ);
    if (!emptied && hint == kMTAHintAll) DeliverFrom(kMTAJunkQ);
  }
  // Level 1 is hot only while delivering, level 2 also between passes, so this runs after an idle
  // pass too.
  gServices.setHot(gMTAHot >= 2 ? kZQHotAlways : kZQHotNormal);
  gServices.setSuperHot(MTASuperHot >= 2);
}

void MTARecordLine(char* out, const tMTARec& record, int32_t position, const char* queueWord,
                   int32_t queueKind) {
  char where[128];
  ZQsnprintf(where, sizeof where, "%d,%ld,%#s", int(record.link.link.volume),
             long(record.link.link.dirID), record.link.link.name);
  int n = ZQsnprintf(out, kMTALineSize, "    %2d %-25s %-7s %-7s", int(position), where,
                     MTAActionToStr(record.action), queueWord);
  if (n < 0) n = 0;
  char* tail = out + n;
  const int32_t room = kMTALineSize - n;
  // The tail depends on the list: release time for delayed, key for held, and for audits in a
  // priority queue the record's name.
  if (queueKind == 2) {
    char when[256];
    ZQsnprintf(tail, room, " (%s)\n", SecsToStr(when, record.releaseTime));
  } else if (queueKind == 1) {
    ZQsnprintf(tail, room, " (%lu)\n", static_cast<unsigned long>(uint32_t(record.holdKey)));
  } else if (record.action == kMTAAudit) {
    ZQsnprintf(tail, room, " (%#s)\n", record.name);
  } else {
    std::strcpy(tail, "\n");
  }
}

void ShowMTAQueue() {
  ZQprintf("MTA queues:\n");
  for (int32_t q = 0; q < kMTAQueues; ++q) {
    ZQprintf("  %s Queue\n", kQueueNames[q]);
    ListQueue(MTAQ[q], "Queued", 0);
  }
  ZQprintf("  Hold Queue:\n");
  ListQueue(MTAHoldQ, "Hold", 1);
  ZQprintf("  Delayed Queue:\n");
  ListQueue(MTADelayedQ, "Delayed", 2);
  ZQprintf("  %lu items (%lu active, %lu held, %lu delayed)\n",
           static_cast<unsigned long>(MTAQSize), static_cast<unsigned long>(MTAQueuedSize),
           static_cast<unsigned long>(MTAHoldSize), static_cast<unsigned long>(MTADelayedSize));
}

// InitMTA uses this as well. The capacity, the services and the delivery time totals keep their
// values. Freed records get no done mark, so the journal file still holds them as outstanding.
void MTAResetForTests() {
  for (tMTAQueue& queue : MTAQ) FreeQueue(&queue);
  FreeQueue(&MTAHoldQ);
  FreeQueue(&MTADelayedQ);
  for (int32_t& count : MTAQCount) count = 0;
  MTAQSize = MTAQueuedSize = MTAHoldSize = MTADelayedSize = 0;
  PublishCounts();
  gBatchRan = false;
  gLastQueued = 0;
  gMTAHot = -1;
  MTAJournalClose();
}
