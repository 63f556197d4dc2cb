#include "base/text/zqreschain.h"

CResFile* OpenRezFile(const char* /*path*/) {
  // Resource-fork files are read by a later layer (with the file objects it needs); until then
  // no path can be opened, which callers already handle as "no such file".
  return nullptr;
}
