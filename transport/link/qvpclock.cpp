/*
 * Reads the tick count through a replaceable function pointer; a swap answers the old source so it
 * can be restored.
 */
#include "transport/link/qvpclock.h"

#include "task/zqticks.h"

namespace {

uint32_t KernelTicks() { return ZQTaskRoughTickCount(0); }

tQVPTickSource gSource = &KernelTicks;

}  // namespace

uint32_t QVPTicks() { return gSource(); }

tQVPTickSource QVPSetTickSource(tQVPTickSource source) {
  tQVPTickSource previous = gSource;
  gSource = source != nullptr ? source : &KernelTicks;
  return previous;
}
