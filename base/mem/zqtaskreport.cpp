/*
 * Routes report lines to an installed hook or, without one, to the printer. Both ZQTaskReport
 * forms pack their arguments into a va_list and meet in ZQTaskReportV, which makes that choice.
 * Tracebacks and function names go through hooks of their own.
 */
#include "base/mem/zqtaskreport.h"

#include <atomic>

namespace {

tZQTaskReporter gReporter = nullptr;
tZQTracebackHook gTracebackHook = nullptr;
tZQReportFunctionHook gReportFunctionHook = nullptr;
std::atomic<tZQTaskReportPrinter> gPrinter{nullptr};

void PrintV(const char* format, va_list args) {
  // The acquire load pairs with the release store in ZQTaskSetReportPrinter; the single load keeps
  // the tested and called pointer the same.
  const tZQTaskReportPrinter printer = gPrinter.load(std::memory_order_acquire);
  if (printer != nullptr) printer(format, args);
}

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintV(format, args);
  va_end(args);
}

}  // namespace

void ZQTaskSetReportPrinter(tZQTaskReportPrinter printer) {
  gPrinter.store(printer, std::memory_order_release);
}

void ZQTaskSetReporter(tZQTaskReporter hook) { gReporter = hook; }
tZQTaskReporter ZQTaskGetReporter() { return gReporter; }

void ZQTaskReportV(int errorCode, int flag, const char* format, va_list args) {
  // Only one branch may consume args, since a va_list cannot be walked twice without va_copy.
  if (gReporter != nullptr) {
    gReporter(errorCode, flag, format, args);
  } else {
    PrintV(format, args);
  }
}

void ZQTaskReport(int errorCode, int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZQTaskReportV(errorCode, flag, format, args);
  va_end(args);
}

void ZQTaskReport(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZQTaskReportV(0, 0, format, args);
  va_end(args);
  // An installed hook receives the text without this newline.
  if (gReporter == nullptr) Print("\n");
}

void ZQTaskSetTracebackHook(tZQTracebackHook hook) { gTracebackHook = hook; }

void ZQTaskTraceback() {
  if (gTracebackHook != nullptr) gTracebackHook(1);
}

void ZQTaskTraceback(unsigned skip) {
  // A skip of 0 passes 1, matching the overload without arguments.
  if (gTracebackHook != nullptr) gTracebackHook(skip + 1);
}

void ZQTaskSetReportFunctionHook(tZQReportFunctionHook hook) { gReportFunctionHook = hook; }

void ZQTaskReportFunction(const char* prefix, uintptr_t address, bool bareName) {
  if (gReportFunctionHook != nullptr) {
    gReportFunctionHook(prefix, address, bareName);
    return;
  }
  // Picks the format-first overload, so code and flag are 0.
  ZQTaskReport("%s%p%s", prefix, reinterpret_cast<void*>(address), bareName ? "()" : "");
}
