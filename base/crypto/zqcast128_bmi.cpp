// CAST-128's rounds in x86-64 instructions with BMI1's BEXTR, and the C++ rounds in their place
// on other processors' builds.
#include "base/crypto/zqcast128_bmi.h"

#include "base/crypto/zqcast128_blocks.h"

// Built by GCC only: clang places these rounds' operands less well and they come out slower
// than its own code for the C++ rounds (3.5 against 2.9 us a KB).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

namespace {

// One round of one block: l ^= f(r). The masked word is rotated in eax; byte Ic (bits 8-15) goes
// to esi from ah and Id to edi from al (a byte move from ah cannot reach the registers r8-r15,
// hence the fixed registers), Ib to any register through BEXTR (control 0x0810: 8 bits from bit
// 16), and Ia stays in eax after a shift. The S-boxes lie one after another, 1,024 bytes apart,
// so one base register reaches all four. op2..op4 are the operations joining S2, S3, S4 to S1
// (type 1: xor, sub, add; type 2: sub, add, xor; type 3: add, xor, sub). The "m" operand tells
// the compiler the boxes are read.
//
// Eight blocks run together: the halves no longer all fit in registers, but the look-ups of
// eight chains overlap, and that wins (6% over four).
//
// On a Zen 3 processor the integer units bound them, not the loads: a round of a block is ten
// integer operations (the mask, the rotation, four byte extractions, three combines, the xor into
// the half), three of them (the rotation, BEXTR, the shift) for the two units that shift, and it
// takes about 3.2 cycles (50-55 a block). Without the rotation it runs 10% faster; loads made to
// hit one line change nothing. No faster, measured: all sixteen rounds in hand-scheduled assembly
// with half the halves in registers; the mask, rotation and xor in AVX2 lanes with only the
// look-ups here (3-10% slower); AVX2 gathers (50% slower).
struct BmiRounds {
  static constexpr size_t kLanes = 8;
  template <int Type>
  static void Mix(uint32_t& l, uint32_t r, uint32_t km, uint32_t kr) {
    const uint32_t* s = &kCast128SBox[0][0];
    uint64_t a, x, y, b;  // scratch registers
#define QVS_CAST128_LOOKUP(op2, op3, op4)         \
  "roll %%cl, %%eax\n\t"                          \
  "movzbl %%ah, %%esi\n\t"                        \
  "movzbl %%al, %%edi\n\t"                        \
  "bextrl %k[ctl], %%eax, %k[b]\n\t"              \
  "shrl $24, %%eax\n\t"                           \
  "movl (%[s],%%rax,4), %%eax\n\t"                \
  op2 " 0x400(%[s],%q[b],4), %%eax\n\t"           \
  op3 " 0x800(%[s],%%rsi,4), %%eax\n\t"           \
  op4 " 0xc00(%[s],%%rdi,4), %%eax\n\t"           \
  "xorl %%eax, %k[l]"
    if constexpr (Type == 1) {
      asm("movl %k[r], %%eax\n\taddl %[km], %%eax\n\t" QVS_CAST128_LOOKUP("xorl", "subl", "addl")
          : [l] "+r"(l), "=&a"(a), "=&S"(x), "=&D"(y), [b] "=&r"(b)
          : [r] "r"(r), [km] "rm"(km), "c"(kr), [s] "r"(s), [ctl] "r"(0x0810u), "m"(kCast128SBox)
          : "cc");
    } else if constexpr (Type == 2) {
      asm("movl %k[r], %%eax\n\txorl %[km], %%eax\n\t" QVS_CAST128_LOOKUP("subl", "addl", "xorl")
          : [l] "+r"(l), "=&a"(a), "=&S"(x), "=&D"(y), [b] "=&r"(b)
          : [r] "r"(r), [km] "rm"(km), "c"(kr), [s] "r"(s), [ctl] "r"(0x0810u), "m"(kCast128SBox)
          : "cc");
    } else {
      asm("movl %[km], %%eax\n\tsubl %k[r], %%eax\n\t" QVS_CAST128_LOOKUP("addl", "xorl", "subl")
          : [l] "+r"(l), "=&a"(a), "=&S"(x), "=&D"(y), [b] "=&r"(b)
          : [r] "r"(r), [km] "rm"(km), "c"(kr), [s] "r"(s), [ctl] "r"(0x0810u), "m"(kCast128SBox)
          : "cc");
    }
#undef QVS_CAST128_LOOKUP
  }
};

}  // namespace

bool Cast128BmiRoundsAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi") != 0;
  }();
  return available;
}

#else

// Elsewhere the C++ rounds stand in (never chosen: Cast128BmiRoundsAvailable() is false).
namespace {
using BmiRounds = cast128::PortableRounds;
}  // namespace

bool Cast128BmiRoundsAvailable() { return false; }

#endif

void Cast128EncryptBmi(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  cast128::ForEachBlockInLanes<BmiRounds, cast128::Encipher>(buffer, length, schedule);
}

void Cast128DecryptBmi(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  cast128::ForEachBlockInLanes<BmiRounds, cast128::Decipher>(buffer, length, schedule);
}
