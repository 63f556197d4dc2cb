// Faulting fixtures of the crash child.
#pragma once

// Keeps the addresses it is given alive (so the variables live in memory, not in registers).
void ChildSink(void* a, void* b);
// Writes through out: a bad pointer faults here.
int ExpandCipherKey(int* out);
