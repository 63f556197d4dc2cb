// The machine's memory figures as one line of diagnostics needs them: what the program could
// still allocate, the free commit (memory plus swap), the free physical memory and the free
// address space of this process, and the totals they are parts of. All in bytes, as doubles so
// no figure overflows.
#pragma once

struct tPlatformMemoryStatus {
  double app;   // what the program could still get: virt, lowered to the total physical
                // memory and then to addr
  double virt;  // free physical memory plus free swap
  double phys;  // free physical memory, buffers included
  double addr;  // address-space limit (RLIMIT_AS, else the 47-bit user space) minus this
                // process's mapped size (VmSize), never below 0
  double totalPhys;  // installed physical memory (MemTotal)
  double totalSwap;  // swap space (SwapTotal)
  double freeSwap;   // free swap (SwapFree)
  double totalAddr;  // the address-space limit addr is taken from
};

// Fills *status and answers true. Answers false (every figure 0) when the system figures cannot
// be read. REQUIRES: status is not null.
bool PlatformGetMemoryStatus(tPlatformMemoryStatus* status);
