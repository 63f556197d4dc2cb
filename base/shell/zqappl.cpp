/*
 * Keeps one table of server callbacks, all null at first, and forwards the library's calls through
 * it, with a fixed answer for a null callback.
 */
#include "base/shell/zqappl.h"

namespace {

tZQApplServices gServices = {nullptr, nullptr, nullptr};

}  // namespace

void ZQSetApplServices(const tZQApplServices& services) { gServices = services; }

void ZQCallApplMain() {
  if (gServices.ApplMain != nullptr) gServices.ApplMain();
}

void ZQCallAppIdle() {
  if (gServices.ZQAppIdle != nullptr) gServices.ZQAppIdle();
}

int ZQCallCommand(int32_t id, int32_t value, void* data) {
  if (gServices.ZQCommand != nullptr) return gServices.ZQCommand(id, value, data);
  return 1;
}
