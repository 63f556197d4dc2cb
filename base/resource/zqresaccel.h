// The global accelerator table: the keyboard shortcuts of menu commands, from which the shortcut
// texts shown after menu labels are made. The menu layer fills it from its accelerator lines; the
// application shell clears it at start-up (InitAccelTable).
#pragma once

#include <cstdint>

// One shortcut: flags 1 virtual key, 2 no invert, 4 Shift, 8 Ctrl, 0x10 Alt; the key (a
// virtual-key code with flag 1, else a character); the command number; its name (null when it
// has none; owned by the table).
struct tAccel {
  uint8_t flags;
  uint8_t key;
  uint16_t command;
  char* label;
};

struct tAccelTable {
  static constexpr int kMaxEntries = 100;
  int count = 0;
  tAccel entries[kMaxEntries] = {};

  // Frees every label; count 0.
  void Clear();
  // Appends a shortcut (the label copied when not null); false when the table is full or memory
  // runs out.
  bool Add(uint8_t flags, uint8_t key, int32_t command, const char* label);
  // The first entry whose command equals the command's low 16 bits, or null.
  const tAccel* GetAccelByCmd(int32_t command) const;
};
extern tAccelTable gAccelTable;

// Clears the accelerator table (start-up).
void InitAccelTable();

// What the shortcut texts need of an entry.
struct tZQResAccel {
  uint8_t flags;
  uint8_t key;
  const char* label;
};

// The shortcut of command (its low 16 bits) from the global table into *accel; false when it has
// none.
bool ZQResFindAccel(int32_t command, tZQResAccel* accel);
