#include "platform/debugout.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

void PlatformDebugOutput(const char* text) {
  if (text == nullptr) return;
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}
