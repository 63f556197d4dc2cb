#include <cstring>

#include "task/crash/zqexcept.h"
#include "task/crash/zqtraceback.h"
#include "task/zqtask_internal.h"
#include "task/zqthread.h"
#include "task/zqwatch.h"

int ZQTaskGetContext(tZQTaskContext* context, int /*unused*/) {
  if (context == nullptr) return 0;
  tZQThreadHandle main = ZQGetMainThread();
  if (main == nullptr || ZQIsMainThread()) return 0;
  if (!ZQThreadSuspend(main)) return 0;
  // The running task is read only once the main thread stands still: read before, it may have
  // ended and its control block been freed by the time it is looked at.
  const tZQTASKCB* running = gCurrTask;
  if (running == nullptr) {
    ZQThreadResume(main);
    return 0;
  }
  memset(context, 0, sizeof *context);
  context->taskID = running->id;
  context->waiting = uint32_t(gZQTaskWaiting.load(std::memory_order_relaxed));
  const bool read = ZQThreadGetRegisters(main, &context->context);
  if (read) {
    context->frameCount =
        _ZQTaskGetTraceback(context->context.pc, context->context.fp, 0, context->frames);
  }
  ZQThreadResume(main);
  return read ? 1 : 0;
}
