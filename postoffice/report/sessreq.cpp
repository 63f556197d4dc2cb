/*
 * Queues task messages on sessions and wakes their tasks: for one session, for a filtered walk
 * over Sessions, or for the sessions registered for an event. The senders come down to
 * SendSingleSessReq, which makes the message, appends it and then wakes the receiver. From then on
 * the message belongs to the receiving session, which takes it with TakeTaskMsg and frees it.
 * FindSessionUP may let other tasks run before it returns, so state read before the call can have
 * changed afterwards.
 */
#include "postoffice/report/sessreq.h"

#include <cstring>

#include "base/mem/zqmem.h"
#include "base/format/zqprintf.h"
#include "seams/messaging/messagingseam.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "task/zqtask.h"

uint32_t gFindSessUPClash = 0;

namespace {

constexpr uint32_t kFindBudgetTicks = 600;
constexpr uint32_t kFindWaitTicks = 10;

void KernelWait(uint32_t ticks) { ZQTaskYield(ticks, 0); }
bool KernelIsSuperHot() { return ZQTaskIsSuperHot(0); }

tSessReqKernel gKernel{ZQTaskWake, KernelWait, KernelIsSuperHot, GiveUpCPU};

}  // namespace

void SessReqSetKernel(const tSessReqKernel& kernel) {
  gKernel.wake = kernel.wake != nullptr ? kernel.wake : ZQTaskWake;
  gKernel.wait = kernel.wait != nullptr ? kernel.wait : KernelWait;
  gKernel.isSuperHot = kernel.isSuperHot != nullptr ? kernel.isSuperHot : KernelIsSuperHot;
  gKernel.yield = kernel.yield != nullptr ? kernel.yield : GiveUpCPU;
}

tTaskMsg* GetTaskMsg() {
  void* block = ZQNewPtr(sizeof(tTaskMsg));
  if (block == nullptr) return nullptr;
  memset(block, 0, sizeof(tTaskMsg));
  return static_cast<tTaskMsg*>(block);
}

void DisposeTaskMsg(tTaskMsg* message) { ZQDisposPtr(message); }

// The queue takes over the message, so the caller must not free it or queue it again. The walk
// follows the address of each link, so an empty queue needs no case of its own.
void SendTaskMsg(tSessionRec* session, tTaskMsg* message) {
  if (session == nullptr || message == nullptr) return;
  message->next = nullptr;
  tTaskMsg** tail = &session->taskMsgs;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = message;
}

tTaskMsg* TakeTaskMsg(tSessionRec* session) {
  if (session == nullptr || session->taskMsgs == nullptr) return nullptr;
  tTaskMsg* message = session->taskMsgs;
  session->taskMsgs = message->next;
  message->next = nullptr;
  return message;
}

int SendSingleSessReq(tSessionRec* session, tSessReq code, const void* data) {
  if (session == nullptr) return 0;
  tTaskMsg* message = GetTaskMsg();
  if (message == nullptr) return 1002;
  message->code = code;
  // Copies the full block whatever the request uses, so data must point to at least
  // kTaskMsgDataSize readable bytes.
  if (data != nullptr) memcpy(message->data, data, kTaskMsgDataSize);
  SendTaskMsg(session, message);
  // The wake comes after the queueing, so that the task finds the message when it runs.
  gKernel.wake(session->task, kSessReqWakeBits);
  return 0;
}

int SendSessReq(tSessReq code, const void* data, uint32_t clientID, int loggedInOnly) {
  if (Sessions == nullptr) return 0;
  for (int32_t i = 0; i < MaxSessions; ++i) {
    tSessionRec* session = Sessions[i];
    if (session == nullptr) continue;
    const bool loggedIn = session->state >= kSessLoggedIn;
    if (loggedInOnly && !loggedIn) continue;
    // Sessions not yet logged in are not compared with the client id; they get the request unless
    // loggedInOnly dropped them above.
    if (clientID != 0 && loggedIn && session->clientID != clientID) continue;
    const int error = SendSingleSessReq(session, code, data);
    if (error != 0) {
      // The sessions from here on are not told: the producer hears of it and so does the log.
      Report("Session request %d not queued for session %d (%d)", int(code),
             int(session->sessNum), error);
      return error;
    }
  }
  return 0;
}

int GlobalSessReq(tSessReq code, const void* data, int loggedInOnly) {
  return SendSessReq(code, data, 0, loggedInOnly);
}

tSessionRec* FindSessionUP(uint32_t clientID) {
  uint32_t spent = 0;
  for (;;) {
    // Looked up afresh in each round, because the session may have ended while this task was
    // waiting.
    tSessionRec* session = esFindSession(kEventUserLogon, &clientID, sizeof clientID);
    if (session == nullptr) return nullptr;
    if (session->state >= kSessLoggedIn && UserProfileLoaded(session->userProfile)) {
      if (session->clientID == clientID) return session;
      Report("FindSessionUP: Wrong session found");
      return nullptr;
    }
    // The login is still in progress.
    if (gKernel.isSuperHot()) {
      ++gFindSessUPClash;
      gKernel.yield();
    } else {
      gKernel.wait(kFindWaitTicks);
      // Only a real wait spends the budget: 60 rounds of 10 ticks reach 600.
      spent += kFindWaitTicks;
    }
    if (spent >= kFindBudgetTicks) {
      ZQprintf("FindSessionUP: >10s (slow disk?)\n");
      return nullptr;
    }
  }
}

void esNotifyEvent(tQVSEvent kind, const void* key, int32_t keyLength) {
  tQVSEventHashEntry* bin = FindEventBin(key, keyLength);
  if (bin == nullptr) return;
  // The notification: kind (32 bits), key length (32 bits), key bytes.
  uint8_t data[kTaskMsgDataSize] = {0};
  memcpy(data, &kind, 4);
  memcpy(data + 4, &keyLength, 4);
  if (keyLength > 0) memcpy(data + 8, key, size_t(keyLength));
  for (const tQVSEventCB* r = bin->first; r != nullptr; r = r->next) {
    // A bin also holds other keys that fall on it, so each registration is compared; the null
    // session accepts any session.
    if (esEventMatch(nullptr, kind, key, keyLength, r)) {
      SendSingleSessReq(r->session, kSessReqFileChanged, data);
    }
  }
}
