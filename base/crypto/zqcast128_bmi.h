// CAST-128's rounds in x86-64 instructions for processors with BMI1 (internal to the cipher's
// files). A round of a block takes 14 instructions where the compiler makes 18 or more of the C++
// rounds: the S-box indexes come out of the rotated word with two byte moves, one bit-field
// extract (BEXTR) and one shift, and the four boxes are reached from one base register. With eight
// blocks at a time the cipher measures 12-16% faster than the C++ rounds on a Zen 3 processor;
// the bytes are the same.
#pragma once

#include <cstddef>
#include <cstdint>

// True on an x86-64 processor with BMI1 in a build for x86-64 by GCC; false everywhere else.
bool Cast128BmiRoundsAvailable();

// As CAST128EncryptInPlace and CAST128DecryptInPlace.
// REQUIRES: Cast128BmiRoundsAvailable() (where it is false they are the C++ rounds).
void Cast128EncryptBmi(uint8_t* buffer, size_t length, const uint32_t* schedule);
void Cast128DecryptBmi(uint8_t* buffer, size_t length, const uint32_t* schedule);
