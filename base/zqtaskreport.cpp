/*
 * Sends diagnostic messages and traceback requests to three replaceable hooks that start out null.
 * The message functions meet in ZQTaskReportV, which calls the reporter or else prints. Without
 * their hooks, a traceback does nothing, while a function report becomes an ordinary message
 * showing the address.
 */
#include "base/zqtaskreport.h"

#include "base/zqprintf.h"

namespace {

tZQTaskReporter gReporter = nullptr;
tZQTracebackHook gTracebackHook = nullptr;
tZQReportFunctionHook gReportFunctionHook = nullptr;

}  // namespace

void ZQTaskSetReporter(tZQTaskReporter hook) { gReporter = hook; }
tZQTaskReporter ZQTaskGetReporter() { return gReporter; }

void ZQTaskReportV(int errorCode, int flag, const char* format, va_list args) {
  if (gReporter != nullptr) {
    gReporter(errorCode, flag, format, args);
  } else {
    ZQvprintf(format, args);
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
  // Only printed output gets the line end; an installed reporter receives the format unchanged.
  if (gReporter == nullptr) ZQprintf("\n");
}

void ZQTaskSetTracebackHook(tZQTracebackHook hook) { gTracebackHook = hook; }

void ZQTaskTraceback() {
  if (gTracebackHook != nullptr) gTracebackHook(1);
}

void ZQTaskTraceback(unsigned skip) {
  // A skip of 0 passes 1, the same as the form without an argument.
  if (gTracebackHook != nullptr) gTracebackHook(skip + 1);
}

void ZQTaskSetReportFunctionHook(tZQReportFunctionHook hook) { gReportFunctionHook = hook; }

void ZQTaskReportFunction(const char* prefix, uintptr_t address, bool bareName) {
  if (gReportFunctionHook != nullptr) {
    gReportFunctionHook(prefix, address, bareName);
    return;
  }
  ZQTaskReport("%s%p%s", prefix, reinterpret_cast<void*>(address), bareName ? "()" : "");
}
