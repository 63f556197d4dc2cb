// The fixed substitution boxes of CAST-128, shared by the cipher and its key schedule only.
#pragma once

#include <cstdint>

// kCast128SBox[0] to [3] are S1 to S4 (round function), [4] to [7] S5 to S8 (key schedule).
extern const uint32_t kCast128SBox[8][256];
