// Small diagnostics of the console: the memory figures, the mirrors' states.
//
// Threads: the task thread.
#pragma once

#include <cstddef>
#include <cstdint>

// A number with thousands separated by commas ("1,234,567"; "0" for 0). Negative numbers and
// fractions are taken as their whole magnitude; numbers from 10^15 print the first group whole.
void ZQDoubleToCommas(double number, char* out, size_t room);

// The mirrors' state over the approved volumes that are mirrored: 1 none, 0 all paused, 2 all
// active, 3 resynchronising and none paused, 4 mixed, 5 one has failed (at once). With report a
// line per volume (or "Mirror status: No mirrors defined.").
int CalcMirrorStatus(int report);
