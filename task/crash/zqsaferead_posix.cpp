/*
 * The public functions all go through KernelCopy, which has the kernel move the bytes and loops
 * until the whole span is done. The two probes hand it pieces of a small stack buffer, so a span
 * of any length needs no extra memory.
 */
#include "task/crash/zqsaferead.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

pid_t gZQSafeReadProcess = 0;

namespace {

// Moves length bytes between our own address space and a local buffer with the kernel's copy;
// write selects process_vm_writev.
bool KernelCopy(uintptr_t address, void* local, size_t length, bool write) {
  if (length == 0) return true;
  // Refuses a span that wraps past the top of the address space, so address + done below cannot
  // overflow.
  if (address + length < address) return false;
  const pid_t self = gZQSafeReadProcess != 0 ? gZQSafeReadProcess : getpid();
  size_t done = 0;
  while (done < length) {
    iovec mine = {static_cast<char*>(local) + done, length - done};
    iovec theirs = {reinterpret_cast<void*>(address + done), length - done};
    const ssize_t n = write ? process_vm_writev(self, &mine, 1, &theirs, 1, 0)
                            : process_vm_readv(self, &mine, 1, &theirs, 1, 0);
    // After a short copy the next round starts at the first byte not moved; a count of 0 must fail
    // too, or the loop would never end.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

bool ZQSafeRead(uintptr_t address, void* dest, size_t length) {
  return KernelCopy(address, dest, length, false);
}

bool ZQSafeReadable(uintptr_t address, size_t length) {
  char buffer[256];
  while (length > 0) {
    const size_t n = length < sizeof buffer ? length : sizeof buffer;
    if (!KernelCopy(address, buffer, n, false)) return false;
    address += n;
    length -= n;
  }
  return true;
}

bool ZQSafeWritable(uintptr_t address, size_t length) {
  char buffer[64];
  while (length > 0) {
    const size_t n = length < sizeof buffer ? length : sizeof buffer;
    // The read comes first, so the write puts back the same bytes.
    if (!KernelCopy(address, buffer, n, false) || !KernelCopy(address, buffer, n, true)) {
      return false;
    }
    address += n;
    length -= n;
  }
  return true;
}

bool ZQSafeReadWord(uintptr_t address, uintptr_t* word) {
  return KernelCopy(address, word, sizeof *word, false);
}
