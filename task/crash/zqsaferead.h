// Reads and probes of arbitrary addresses of this process that never fault: the crash report
// walks stacks and formats variables whose memory may be gone. The kernel copies the bytes
// (process_vm_readv on our own process), so a bad address answers false instead of raising a
// fault, and sanitizers never see the reads. Safe inside a signal handler: no allocation, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The process read: 0 (the default) this one; the symbol helper reads the process that asks it.
extern pid_t gZQSafeReadProcess;

// Copies length bytes at address into dest. False (dest partly written) when any byte is
// unreadable.
bool ZQSafeRead(uintptr_t address, void* dest, size_t length);
// True when every byte of [address, address + length) can be read.
bool ZQSafeReadable(uintptr_t address, size_t length);
// True when every byte can be read and written (tested by writing the bytes read back).
bool ZQSafeWritable(uintptr_t address, size_t length);
// Reads one pointer-sized word; false when unreadable.
bool ZQSafeReadWord(uintptr_t address, uintptr_t* word);
