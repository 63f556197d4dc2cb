// The text the program prints through the printf hook, kept for the test to read: the test clears
// `gPrinted` and points gPrintfHook at `Capture`.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace printcapture {

inline std::string gPrinted;

inline int Capture(const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  gPrinted += text;
  return 0;
}

}  // namespace printcapture
