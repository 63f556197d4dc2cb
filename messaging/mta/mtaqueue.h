// The mail transfer agent's queues: every piece of delivery work (a message to send, unsend,
// requeue, replicate or update, a container to audit) is one work record submitted here and
// taken off by the delivery task in strict priority order, in batches sized by the queue's
// length. Records wait in one of five priority queues, in the hold queue (until their key is
// released) or in the delayed queue (until their release time).
//
// A record accepted for delivery is written to the queue journal (mtajournal.h) before the
// submitter is told so, and the journal is read back at the next start: what a crash or a kill
// cut short is delivered after the restart.
//
// Threads: the task thread. Queue operations never yield between reading and updating the
// queues; only the delivery task (DeliverMail, EndMTA) takes records off.
#pragma once

#include <cstdint>

#include "store/record/objtypes.h"

// Action codes of a work record.
constexpr int32_t kMTASend = 0;
constexpr int32_t kMTAUnsend = 1;
constexpr int32_t kMTARequeue = 2;
constexpr int32_t kMTAAudit = 3;
constexpr int32_t kMTASS = 4;
constexpr int32_t kMTAReplicate = 5;
constexpr int32_t kMTAUpdate = 6;
constexpr int32_t kMTADelete = 7;

// The priority queues in the order they are served.
using tMTAQIndex = int32_t;
constexpr tMTAQIndex kMTASpecialQ = 0;
constexpr tMTAQIndex kMTAUrgentQ = 1;
constexpr tMTAQIndex kMTANormalQ = 2;
constexpr tMTAQIndex kMTABulkQ = 3;
constexpr tMTAQIndex kMTAJunkQ = 4;
constexpr int32_t kMTAQueues = 5;

// Flag bits of a work record.
constexpr uint32_t kMTADelayed = 0x4;
constexpr uint32_t kMTASenderCopy = 0x8;

// Results of a submission besides 0.
constexpr int kMTAQueueFull = 1024;
constexpr int kMTANoMemory = 1002;

// One unit of delivery work.
struct tMTARec {
  tMTARec* next = nullptr;
  int32_t action = 0;
  tOLink link;
  uint32_t sendTime = 0;        // seconds since 1904
  uint32_t flags = 0;
  uint32_t releaseTime = 0;     // 0: not delayed
  int32_t icon = 0;             // 0: the default icon
  int32_t originID = 0;
  uint8_t name[32] = {0};       // length-prefixed, at most 31 characters
  uint32_t itemValue = 0;
  int32_t holdKey = 0;          // 0: not held
  int32_t submitterCID = 0;
  tMTAQIndex queue = kMTANormalQ;
  int32_t recipientLimit = -1;  // -1: no limit (a system task)
  uint64_t journalSeq = 0;      // the record's entry in the queue journal (0: none)
};

struct tMTAQueue {
  tMTARec* head = nullptr;
  tMTARec* tail = nullptr;
};

// Queue state (the sizes the statistics read live in seams/messaging).
extern tMTAQueue MTAQ[kMTAQueues];
extern int32_t MTAQCount[kMTAQueues];
extern tMTAQueue MTAHoldQ;
extern tMTAQueue MTADelayedQ;
extern uint32_t MTAQSize;
extern int32_t MTALog;                // every step prints a console line
extern int32_t MTAHoldAllDeliveries;  // DeliverMail delivers nothing
// The engine's setting: 1 super-hot while delivering, 2 always.
extern int32_t MTASuperHot;
extern uint32_t MTALinksAdded;
extern uint32_t gMTAMsgsTime;
extern uint32_t gMTAMsgsLongest;
extern uint32_t gWorstNonMTA;
extern uint8_t BatchAdminName[24];    // length-prefixed, the batch administration's name

// What the queues take from the task kernel and the delivery pass; tests install their own.
struct tMTAServices {
  uint32_t (*now)() = nullptr;                   // local seconds since 1904
  uint32_t (*milliseconds)() = nullptr;          // a millisecond clock
  void (*yield)(uint32_t ticks) = nullptr;       // the idle wait of a pass
  void (*setHot)(int32_t state) = nullptr;       // hot state of the running task
  void (*setSuperHot)(bool on) = nullptr;
  // Delivers one record (the delivery pass); null: the record is consumed undelivered.
  void (*deliver)(const tMTARec& record) = nullptr;
  // The submitting session's recipient limit; null or -1: none (system code).
  int32_t (*sessionRecipientLimit)() = nullptr;
  // Called after a record was queued (the delivery task is woken); null: nothing.
  void (*submitted)() = nullptr;
};
void SetMTAServices(const tMTAServices& services);
const tMTAServices& MTAServices();

// Queues one record. 0 queued (or a duplicate audit skipped), 1024 queue full, 1002 out of
// memory, or the journal's write error (nothing is queued then). With syncLater the journal's
// entry is written but not synced: the submitter calls MTAJournalSync before it tells anyone the
// item is safe here (a gateway's pulled items, synced a batch at a time).
int SubmitToMTA(const tOLink* link, int32_t icon, uint32_t sendTime, int32_t originID,
                const uint8_t* name, int32_t action, uint32_t releaseTime, uint32_t itemValue,
                int32_t holdKey, int32_t senderCopy, int32_t submitterCID, tMTAQIndex queue,
                bool syncLater = false);
// The queue of a message priority (the seam's own rule, kept here for the agent).
tMTAQIndex MTAPriorityToQueue(int32_t priority);
// Moves the due delayed records (every one with all != 0) to their priority queues.
void TickleMTA(int32_t all);
// Moves the held records of the key (every one with all != 0) to their priority queues.
void MTAUnlockHold(int32_t all, int32_t key);
// 1 when fewer than 50 places remain.
int32_t MTAQueueLow();
// 1 when a quarter of the queue's places are taken: a source that may wait (a gateway run pulling
// from its peer) lets the delivery catch up before it adds more.
int32_t MTAQueueBehind();
// Creates the queues with the capacity; 0 or 1002.
int InitMTA(int32_t capacity, int32_t dupEntries);
// Opens the queue journal at path and queues again what it holds undelivered (a crash cut its
// delivery short). 0 or an errno (the agent then runs without a journal).
int MTAOpenJournal(const char* path);
// Delivers everything left.
void EndMTA();
// Takes the head of the first non-empty queue among 0..lastQueue into *out; 1, or 0 when empty.
int NextMTARec(tMTARec* out, tMTAQIndex lastQueue);
// Delivers one record through the delivery pass, timing it; then marks it done in the journal.
void DeliverOneMsg(const tMTARec& record);

// Hints of DeliverMail.
constexpr int32_t kMTAHintIdle = 0;
constexpr int32_t kMTAHintNoIdle = 1;
constexpr int32_t kMTAHintDrainHigh = 2;
constexpr int32_t kMTAHintAll = 3;
// One pass of the delivery task.
void DeliverMail(int32_t hint);
// The batch size of a pass for the queued count q (updates the remembered length).
uint32_t MTABatchSize(int32_t hint, uint32_t q);

// The console listing of the queues.
void ShowMTAQueue();
// "Send", "Unsend", ... for the action code ("" outside the table).
const char* MTAActionToStr(int32_t action);
// One record's listing line ("    %2d %-25s %-7s %-7s" and its tail) into out (kMTALineSize
// bytes).
constexpr int32_t kMTALineSize = 400;
void MTARecordLine(char* out, const tMTARec& record, int32_t position, const char* queueWord,
                   int32_t queueKind);

// Tests: every queue emptied and every counter zeroed, the journal forgotten.
void MTAResetForTests();
