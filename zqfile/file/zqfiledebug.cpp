/*
 * Prints the file layer's trace lines when their bit in debugFS is set, and its assertion failures
 * whatever the bits say.
 */
#include "zqfile/file/zqfiledebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zqfile/file/zqfileerrors.h"
#include "base/format/zqprintf.h"

uint32_t debugFS = 0;

namespace {

void PrintWhen(uint32_t bit, const char* format, va_list args) {
  if ((debugFS & bit) == 0) return;
  ZQvprintf(format, args);
  // Flushed after each print, so the trace so far is not lost in the buffer if the process dies
  // next.
  std::fflush(stdout);
}

}  // namespace

void FSPRINTF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintWhen(0x1, format, args);
  va_end(args);
}

void FS2Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintWhen(0x2, format, args);
  va_end(args);
}

void FS32PRINTF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintWhen(0x4, format, args);
  va_end(args);
}

int32_t ZQFileAssertFailed(const char* expression, const char* file, int line) {
  // Keeps only the last part of the path: "a/b/c.cpp" prints as "c.cpp".
  const char* slash = file != nullptr ? std::strrchr(file, '/') : nullptr;
  ZQprintf("Assertion failed: %s, file %s, line %d\n", expression,
           slash != nullptr ? slash + 1 : file, int32_t(line));
  return fsErrBadArgs;
}
