// The fiber back end: each task owns a context with its own mmap'd stack (guard page below it),
// made when the task is created and freed one switch after the task ended, because a context
// cannot free the stack it runs on. Also the choice of the back end.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "task/zqstack.h"
#include "task/zqtask_internal.h"

namespace bctx = boost::context::detail;

int gbUseFibers = 0;
int gZQTaskRequireAutoStack = 0;
tZQStackMapping ghFiberPendingDelete = {};

int ZQTaskInitFibers() {
  // The contexts need nothing of the system beyond memory: always available.
  return 1;
}

int ZQTaskNativeTasks() { return gbUseFibers; }

void ZQTaskRequireAutoStack() { gZQTaskRequireAutoStack = 1; }

int _ZQTaskPreInit(uint64_t /*regionSize*/) {
  gbUseFibers = 0;
  if (ZQGetPrivateProfileInt("QVSetup", "Fibers", 1) != 0 && ZQTaskInitFibers()) gbUseFibers = 1;
  if (gZQTaskRequireAutoStack && !gbUseFibers) {
    ZQfprintf(stderr, "%s\n%s\n", "Orvanta Server Initialization Error",
              "This operating system does not support this program.  (Fibers are not supported "
              "by this version of Windows.)");
    exit(1);
  }
  return 0;
}

size_t ZQTaskStackColour(uint32_t made) {
  return size_t(made % kZQTaskStackColours) * kZQTaskStackColourStep;
}

namespace {
uint32_t gStacksMade = 0;  // tasks are made on the task thread only
}  // namespace

int _ZQTaskCreate(tZQTASKCB* t) {
  if (!gbUseFibers) return 1;
  const size_t colour = ZQTaskStackColour(gStacksMade++);
  if (!ZQStackMap(size_t(t->stackSize) + colour, &t->fiber)) {
    const int code = errno;
    ZQTaskReport("Windows error %lu creating new task.", uint32_t(code));
    ZQWindowsError(code, 0);
    return 0;
  }
  // The context's entry is the common task entry; the stack pointer starts the task's colour
  // below the top.
  t->ctx = bctx::make_fcontext(t->fiber.low + t->fiber.size - colour, t->fiber.size - colour,
                               ZQTaskContextEntry);
  return 1;
}

void _ZQTaskDestroy(tZQTASKCB* t) {
  if (!gbUseFibers || t->fiber.map == nullptr) return;
  if (t == gExecuting) {
    // Still running on it: the next context that runs frees it.
    if (ghFiberPendingDelete.map != nullptr) ZQTaskDeletePendingFiber();
    ghFiberPendingDelete = t->fiber;
    t->fiber = {};
    ZQTaskNoteResumeWork();
  } else {
    ZQStackUnmap(&t->fiber);
  }
  t->ctx = nullptr;
}

void ZQTaskDeletePendingFiber() { ZQStackUnmap(&ghFiberPendingDelete); }

void ZQWindowsError(int code, int traceback) {
  const char* text = code != 0 ? strerror(code) : nullptr;
  if (text != nullptr && text[0] != 0) {
    ZQTaskReport("Windows error %ld is \"%s\"", int32_t(code), text);
  } else {
    ZQTaskReport("Windows error %ld is not recognized by the OS.", int32_t(code));
  }
  if (traceback) ZQTaskTraceback();
}
