// Task messages: a queue per task, with an optional reply that the sender waits for.
//
// A message names its sender by id, not by block. A reply looks for the task that waits for
// exactly that message among the waiting tasks, without reading the message first, so a reply to
// a sender that has ended, or to a message whose sender did not wait, does nothing and touches
// nothing. A sender whose receiver ends without replying stops waiting: its send answers 0.
#include "task/zqtask_internal.h"

namespace {

// The one-word message of the value form: the header and one 32-bit value.
struct ValueMsg {
  ZQMSG header;
  int32_t value;
};

// Appends msg to the receiver's queue and wakes the receiver when it sleeps on the message bit.
void Enqueue(tZQTASKCB* receiver, ZQMSG* msg) {
  msg->next = nullptr;
  msg->invoker = gCurrTask != nullptr && gCurrTask == gExecuting ? gCurrTask->id : 0;
  if (receiver->msgTail != nullptr) receiver->msgTail->next = msg; else receiver->msgHead = msg;
  receiver->msgTail = msg;
  receiver->events |= kZQTaskMsgEvent;
  if (receiver->state == tZQTaskState::Waiting &&
      (uint32_t(receiver->waitObject) & receiver->events) != 0) {
    ZQTaskMakeReady(receiver);
  }
}

}  // namespace

int ZQTaskSend(uint32_t taskID, ZQMSG* msg) {
  tZQTASKCB* receiver = ZQTaskFromID(taskID);
  if (receiver == nullptr || msg == nullptr) return 0;
  Enqueue(receiver, msg);
  return 1;
}

int ZQTaskSend(uint32_t taskID, ZQMSG* msg, int32_t* reply) {
  tZQTASKCB* receiver = ZQTaskFromID(taskID);
  tZQTASKCB* self = ZQTaskRunning();
  if (receiver == nullptr || msg == nullptr || self == nullptr || !ZQTaskIsTasking()) return 0;
  Enqueue(receiver, msg);
  self->waitObject = reinterpret_cast<uintptr_t>(msg);
  self->replyTarget = receiver->id;
  self->state = tZQTaskState::ReplyWait;
  MoveTask(self, &WaitList);
  ZQTaskSwitchToNext(self);
  if (self->waitObject == 0) return 0;  // the receiver ended without replying
  if (reply != nullptr) *reply = msg->reply;
  return 1;
}

int ZQTaskSend(uint32_t taskID, int32_t value, int32_t* reply) {
  ValueMsg msg{{nullptr, 0, 0}, value};
  return ZQTaskSend(taskID, &msg.header, reply);
}

int32_t ZQTaskMsgValue(const ZQMSG* msg) {
  return msg != nullptr ? reinterpret_cast<const ValueMsg*>(msg)->value : 0;
}

ZQMSG* ZQTaskReceive(int wait) {
  tZQTASKCB* t = gCurrTask;
  if (t == nullptr) return nullptr;
  for (;;) {
    ZQMSG* msg = t->msgHead;
    if (msg != nullptr) {
      t->msgHead = msg->next;
      if (t->msgHead == nullptr) {
        t->msgTail = nullptr;
        t->events &= ~kZQTaskMsgEvent;
      }
      msg->next = nullptr;
      return msg;
    }
    t->events &= ~kZQTaskMsgEvent;
    // Waiting needs a task that can sleep; otherwise the loop would never end.
    if (!wait || ZQTaskRunning() == nullptr || !ZQTaskIsTasking()) return nullptr;
    ZQTaskSleep(kZQTaskMsgEvent);
  }
}

uint32_t ZQTaskGetInvoker(const ZQMSG* msg) { return msg != nullptr ? msg->invoker : 0; }

void ZQTaskReply(ZQMSG* msg, int32_t value) {
  if (msg == nullptr) return;
  for (tZQTASKCB* t = WaitList.head; t != nullptr; t = t->next) {
    if (t->state == tZQTaskState::ReplyWait && t->waitObject == reinterpret_cast<uintptr_t>(msg)) {
      msg->reply = value;
      ZQTaskMakeReady(t);
      return;
    }
  }
}
