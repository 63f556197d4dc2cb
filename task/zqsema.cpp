// Counted semaphores.
//
// Live semaphores are kept in a set, and a semaphore pointer is only read once it is found
// there: a destroyed or foreign pointer answers "invalid" without being touched.
#include "task/zqsema.h"

#include <unordered_set>

#include "base/mem/zqmem.h"
#include "task/zqtask_internal.h"

namespace {

constexpr uint32_t kSemaMagic = 0x53656D61;      // "Sema"
constexpr uint32_t kSemaDestroyed = 0xFFFFEEEE;  // written just before the record is freed

bool gDebugSemaphores = false;

// The set is built on first use, so a semaphore may be created while other files' globals are
// still being constructed.
std::unordered_set<const ZQSemaphore*>& LiveSemaphores() {
  static std::unordered_set<const ZQSemaphore*> live;
  return live;
}

// Id 0 stands for "no task", so a semaphore taken or released outside a task has owner 0.
uint32_t RunningID() { return gCurrTask != nullptr ? gCurrTask->id : 0; }

}  // namespace

namespace {

// The set lookup must come before the magic read: it works on the address alone, and the && keeps
// a pointer not in the set from being dereferenced.
bool Valid(const ZQSemaphore* s) {
  return s != nullptr && LiveSemaphores().count(s) != 0 && s->magic == kSemaMagic;
}

}  // namespace

ZQSemaphore* ZQTaskCreateSemaphore(int32_t count) {
  auto* s = static_cast<ZQSemaphore*>(ZQNewPtr(sizeof(ZQSemaphore)));
  if (s == nullptr) return nullptr;
  *s = {count, kSemaMagic, count, 0};
  LiveSemaphores().insert(s);
  return s;
}

int ZQTaskGetSemaphore(ZQSemaphore* s, int32_t units) {
  if (!Valid(s)) return 0;
  if (s->count >= units) {
    s->count -= units;
    s->owner = RunningID();
    return 1;
  }
  if (gCritical > 0) {
    ZQTaskPrint("ZQTask: Semaphore block ignored while in EndTask!\n");
  } else if (gTasking > 0) {
    tZQTASKCB* t = ZQTaskRunning();
    if (gDebugSemaphores && t != nullptr && s->owner == t->id) {
      ZQTaskPrint("ZQTask: Owner of semaphore blocking on owned semaphore!\n");
    } else if (t != nullptr) {
      // ZQTaskRelSemaphore and ZQTaskDestroySemaphore find waiters by state and waitObject, so
      // these fields must be complete before the switch. Once the switch returns, s may already be
      // freed, so the code below it reads t instead.
      t->waitObject = reinterpret_cast<uintptr_t>(s);
      t->waitCount = units;
      t->state = tZQTaskState::SemaWait;
      MoveTask(t, &WaitList);
      ZQTaskSwitchToNext(t);
      // The releaser took the units for us; a destroy cleared the wait object instead.
      return t->waitObject != 0 ? 1 : 0;
    }
  } else if (gCurrTask != nullptr) {
    ZQTaskPrint("ZQTask: Semaphore block ignored while in critical region!\n");
  }
  // A take that cannot wait may push the count below zero: 3 units from a count of 1 leave -2, and
  // the matching release brings it back to 1.
  s->count -= units;
  s->owner = RunningID();
  return 1;
}

int ZQTaskRelSemaphore(ZQSemaphore* s, int32_t units) {
  if (!Valid(s)) return 0;
  s->count += units;
  if (gDebugSemaphores) {
    if (s->count > s->limit) {
      ZQTaskPrint("ZQTask: Unmatched ZQTaskRelSemaphore detected (count=%ld, limit=%ld)!\n",
                  s->count, s->limit);
    }
    if (RunningID() != s->owner) {
      ZQTaskPrint("ZQTask: Invalid ZQTaskRelSemaphore detected (wrong owner)!\n");
    }
  }
  s->owner = RunningID();
  for (tZQTASKCB* t = WaitList.head; t != nullptr;) {
    // The successor is read first because making t ready can take it off this list.
    tZQTASKCB* next = t->next;
    if (t->state == tZQTaskState::SemaWait && t->waitObject == reinterpret_cast<uintptr_t>(s) &&
        t->waitCount <= s->count) {
      // The units are charged here because the woken take returns without touching the count. With
      // count 2 and waiters wanting 3, 1 and 1, the first is skipped, the other two are served and
      // the loop stops at 0.
      s->count -= t->waitCount;
      s->owner = t->id;
      ZQTaskMakeReady(t);
    }
    if (s->count <= 0) break;
    t = next;
  }
  return 1;
}

int ZQTaskPulseSemaphore(ZQSemaphore* s, int32_t units) {
  if (!Valid(s)) return 0;
  // A take that answers 0, because the semaphore was destroyed during the wait, leaves nothing to
  // give back.
  if (s->count < units && ZQTaskGetSemaphore(s, units)) ZQTaskRelSemaphore(s, units);
  return 1;
}

int ZQTaskDestroySemaphore(ZQSemaphore** semaphore) {
  if (semaphore == nullptr || !Valid(*semaphore)) return 0;
  ZQSemaphore* s = *semaphore;
  for (tZQTASKCB* t = WaitList.head; t != nullptr;) {
    tZQTASKCB* next = t->next;
    if (t->state == tZQTaskState::SemaWait && t->waitObject == reinterpret_cast<uintptr_t>(s)) {
      // Zero tells the woken take that no units were granted; a release leaves waitObject set,
      // which that take reads as success.
      t->waitObject = 0;
      ZQTaskMakeReady(t);
    }
    t = next;
  }
  s->magic = kSemaDestroyed;
  LiveSemaphores().erase(s);
  ZQDisposPtr(s);
  *semaphore = nullptr;
  return 1;
}

void ZQTaskDebugSemaphores(bool on) { gDebugSemaphores = on; }
