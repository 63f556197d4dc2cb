#include "base/resource/zqresaccel.h"

bool ZQResFindAccel(int32_t /*command*/, tZQResAccel* /*accel*/) {
  // Answered from the accelerator table once the menu layer exists; until then no command has
  // a shortcut (this program's accelerator list is empty in any case).
  return false;
}
