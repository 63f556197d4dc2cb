// The tick source of the links: ticks of 1/60 second, compared by unsigned difference. It is the
// task kernel's rough tick count unless a test installs a clock of its own.
#pragma once

#include <cstdint>

using tQVPTickSource = uint32_t (*)();

// The current tick count.
uint32_t QVPTicks();
// Installs a tick source (null: the kernel's rough count again); answers the previous one.
tQVPTickSource QVPSetTickSource(tQVPTickSource source);
