// The task switch, common to both back ends.
//
// Every execution context (the main thread and each task) is a Boost.Context fcontext. The
// switch is symmetric: the context that jumps passes the address of its own save slot, and the
// context that wakes up stores the jumper's suspended context there. A context that will never
// run again (an ended task) passes no slot. The back ends differ only in where stacks come from
// and when a task's context is made: at creation with fibers, at the first switch into the task
// with own stacks.
//
// With AddressSanitizer every jump is announced (__sanitizer_start_switch_fiber) and completed
// (__sanitizer_finish_switch_fiber) so that the sanitizer follows the stack in use.
#include <cstdlib>

#include "base/mem/zqtaskreport.h"
#include "task/zqtask_internal.h"
#include "task/zqthread.h"
#include "task/zqwatch.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define QVS_ASAN_FIBERS 1
#else
#define QVS_ASAN_FIBERS 0
#endif

namespace bctx = boost::context::detail;

#if defined(__x86_64__) && defined(__ELF__)
// zq_jump_fcontext (zqtask_internal.h): the frame of Boost.Context's x86-64 System V jump (the
// MXCSR and x87 control words, r12-r15, rbx, rbp and the return address, 0x40 bytes from the
// saved stack pointer), restored the same way; the resumed context's return address is left on
// its stack and taken by ret.
asm(R"(
  .text
  .globl zq_jump_fcontext
  .type zq_jump_fcontext, @function
  .align 16
zq_jump_fcontext:
  leaq -0x38(%rsp), %rsp
  stmxcsr (%rsp)
  fnstcw 0x4(%rsp)
  movq %r12, 0x8(%rsp)
  movq %r13, 0x10(%rsp)
  movq %r14, 0x18(%rsp)
  movq %r15, 0x20(%rsp)
  movq %rbx, 0x28(%rsp)
  movq %rbp, 0x30(%rsp)
  movq %rsp, %rax
  movq %rdi, %rsp
  ldmxcsr (%rsp)
  fldcw 0x4(%rsp)
  movq 0x8(%rsp), %r12
  movq 0x10(%rsp), %r13
  movq 0x18(%rsp), %r14
  movq 0x20(%rsp), %r15
  movq 0x28(%rsp), %rbx
  movq 0x30(%rsp), %rbp
  leaq 0x38(%rsp), %rsp
  movq %rsi, %rdx
  movq %rax, %rdi
  ret
  .size zq_jump_fcontext, .-zq_jump_fcontext
)");
#endif

tZQTASKCB* gExecuting = nullptr;

namespace {

bctx::fcontext_t gMainCtx = nullptr;
#if QVS_ASAN_FIBERS
// The main thread's stack as the sanitizer knows it, learnt when a task first starts from it.
const void* gMainStackBottom = nullptr;
size_t gMainStackSize = 0;
bool gLeavingMain = false;
#endif

// The stack of a task's context, as the sanitizer needs it.
[[maybe_unused]] inline void StackOf(const tZQTASKCB* t, const void** bottom, size_t* size) {
  if (gbUseFibers) {
    *bottom = t->fiber.low;
    *size = t->fiber.size;
  } else {
    *bottom = t->stackBase;
    *size = t->stackSize;
  }
}

// Runs first thing in a context that has just been resumed (or started).
inline void OnResumed(bctx::transfer_t from, [[maybe_unused]] void* fakeStack) {
#if QVS_ASAN_FIBERS
  const void* oldBottom = nullptr;
  size_t oldSize = 0;
  __sanitizer_finish_switch_fiber(fakeStack, &oldBottom, &oldSize);
  if (gLeavingMain) {
    gMainStackBottom = oldBottom;
    gMainStackSize = oldSize;
    gLeavingMain = false;
  }
#endif
  if (from.data != nullptr) *static_cast<bctx::fcontext_t*>(from.data) = from.fctx;
  if (ghFiberPendingDelete.map != nullptr) ZQTaskDeletePendingFiber();
  if (gZQTaskStackReportPending) ZQTaskFlushStackReport();
}

// Jumps to target (a task, or the main thread when task is null). save receives this context
// (null: this context never runs again). Returns when something jumps back here.
inline void Resume(tZQTASKCB* task, bctx::fcontext_t target, bctx::fcontext_t* save) {
  gExecuting = task;
  void* fakeStack = nullptr;
#if QVS_ASAN_FIBERS
  const void* bottom = gMainStackBottom;
  size_t size = gMainStackSize;
  if (task != nullptr) StackOf(task, &bottom, &size);
  __sanitizer_start_switch_fiber(save != nullptr ? &fakeStack : nullptr, bottom, size);
#endif
  // A context that is never resumed still passes a slot, so that whatever resumes its jump
  // stores there without looking.
  static bctx::fcontext_t unread = nullptr;
  bctx::transfer_t from = bctx::jump_fcontext(target, save != nullptr ? save : &unread);
  OnResumed(from, fakeStack);
}

// The switch loop: runs `to`, ending Dead tasks on the way; back to the main thread when none.
// executing is the task whose context runs this code (null: the main thread or a task that has
// ended), save its slot.
void RunLoop(tZQTASKCB* to, bctx::fcontext_t* save, tZQTASKCB* executing) {
  for (;;) {
    if (to == nullptr) {
      if (gNumTasks > 1 && !gZQTaskVisitingMain) {
        ZQTaskPrint("ZQTask: Shutdown leaving %lu orphan tasks!\n", uint32_t(gNumTasks - 1));
      }
      gCurrTask = nullptr;
      if (gTaskGlobals != nullptr) *gTaskGlobals = nullptr;
      if (executing == nullptr && save == &gMainCtx) return;  // already on the main thread
      Resume(nullptr, gMainCtx, save);
      return;
    }
    gCurrTask = to;
    if (gTaskGlobals != nullptr) *gTaskGlobals = to->context;
    if (to == executing) return;
    if (to->state == tZQTaskState::Dead) {
      to = ZQTaskEnd();
      continue;
    }
    to->state = tZQTaskState::Ready;
    if (to->ctx == nullptr) {
      // Own stacks: the task's first run starts on its stack, below the bytes kept free.
      to->ctx = bctx::make_fcontext(to->savedSP, size_t(to->savedSP - to->stackBase),
                                    ZQTaskContextEntry);
    }
    Resume(to, to->ctx, save);
    return;
  }
}

}  // namespace

void ZQTaskContextEntry(bctx::transfer_t from) {
  OnResumed(from, nullptr);
  tZQTASKCB* self = gCurrTask;
  self->flags &= ~kZQTaskFlagNotStarted;
  self->entry(self->id);
  ZQTaskSwitchAway(ZQTaskEnd());
}

void ZQTaskSwitch(tZQTASKCB* from, tZQTASKCB* to) {
  if (gHotCycle > 0) --gHotCycle;
  if (gTasking <= 0) return;
  const bool first = gFirstSwitch;
  gKernelStarted = 1;
  if (to == from && !first) return;
  tZQTASKCB* executing = gExecuting;
  bctx::fcontext_t* save = &gMainCtx;
  if (first) {
    gFirstSwitch = false;
    ZQSetMainThread();
    if (gNumTasks <= 1) {
      ZQTaskPrint("ZQTask: *** ERROR - QV kernel started with no tasks! ***\n");
      ZQTaskTraceback();
    }
#if QVS_ASAN_FIBERS
    gLeavingMain = true;
#endif
  } else if (executing != nullptr) {
    save = &executing->ctx;
    if (!gbUseFibers) {
      char* sp = static_cast<char*>(__builtin_frame_address(0));
      executing->savedSP = sp;
      ZQTaskCheckStack(executing, sp);
    }
  }
  RunLoop(to, save, executing);
  if (gbUseFibers && gTracebackTask != 0 && gCurrTask != nullptr &&
      gCurrTask->id == gTracebackTask) {
    gTracebackTask = 0;
    ZQTaskTraceback();
  }
}

void ZQTaskSwitchAway(tZQTASKCB* to) {
  RunLoop(to, nullptr, nullptr);
  // RunLoop with no save slot never comes back: nothing resumes a context that saved nothing.
  abort();
}

bool ZQTaskLeaveFaultedTask() {
  if (gExecuting == nullptr || gMainCtx == nullptr || !ZQIsMainThread()) return false;
  gCurrTask = nullptr;
  if (gTaskGlobals != nullptr) *gTaskGlobals = nullptr;
  // No save slot: nothing resumes the faulted context.
  Resume(nullptr, gMainCtx, nullptr);
  abort();
}

bool gZQTaskResumeWork = false;

void ZQTaskNoteResumeWork() {
  gZQTaskResumeWork = ghFiberPendingDelete.map != nullptr || gZQTaskStackReportPending ||
                      (gTracebackTask != 0 && gbUseFibers);
}

void ZQTaskAfterResume() {
  if (ghFiberPendingDelete.map != nullptr) ZQTaskDeletePendingFiber();
  if (gZQTaskStackReportPending) ZQTaskFlushStackReport();
  if (gbUseFibers && gTracebackTask != 0 && gCurrTask != nullptr &&
      gCurrTask->id == gTracebackTask) {
    gTracebackTask = 0;
    ZQTaskTraceback();
  }
  ZQTaskNoteResumeWork();
}

void _ZQTaskNativeStartup() {}

void ZQTaskSwitchReset() {
  gMainCtx = nullptr;
  gExecuting = nullptr;
}

// The return address of the caller's caller, read through the caller's frame (the build keeps
// frame pointers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wframe-address"
__attribute__((noinline)) uintptr_t ZQReturnAddress() {
  return reinterpret_cast<uintptr_t>(__builtin_return_address(1));
}
#pragma GCC diagnostic pop

// The address in the caller just after the call.
__attribute__((noinline)) uintptr_t ZQCodeAddress() {
  return reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}
