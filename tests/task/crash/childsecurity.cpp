// A stand-in for security code in the crash child: a key schedule whose key material sits in a
// global and in a local buffer when it faults. Crash reports must show none of it.
#include <cstdint>
#include <cstring>

#include "childfaults.h"

// The seeded secret, as text and as bytes: "K3Y-SEED-5ECRET!" (0x4B 0x33 0x59 ...).
char gSessionKeys[17] = "K3Y-SEED-5ECRET!";

__attribute__((noinline, no_sanitize("address"))) int ExpandCipherKey(int* out) {
  volatile char roundKeys[17];
  memcpy(const_cast<char*>(roundKeys), gSessionKeys, sizeof roundKeys);
  volatile uint32_t keyWord = 0x5ECE7CA7;
  ChildSink(const_cast<char*>(roundKeys), const_cast<uint32_t*>(&keyWord));
  *out = roundKeys[0] + int(keyWord);  // out is a bad pointer: the fault
  return roundKeys[1];
}
