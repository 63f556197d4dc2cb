// The keyboard shortcut of a menu command, as the resource strings need it for the shortcut text
// shown after menu labels.
#pragma once

#include <cstdint>

// One shortcut: flags 4 Shift, 8 Ctrl, 0x10 Alt (1 marks a virtual-key code), the key, and its
// name (null when it has none).
struct tZQResAccel {
  uint8_t flags;
  uint8_t key;
  const char* label;
};

// The shortcut of command (its low 16 bits) into *accel; false when it has none.
bool ZQResFindAccel(int32_t command, tZQResAccel* accel);
