// The CAST-128 block cipher (RFC 2144) with a 128-bit key, in electronic-codebook form on whole
// buffers in place, and SPLINT128, a one-round variant built from the same round function.
//
// A key schedule (32 words) is computed once per key with GetSubKeysFromMasterKey; the routines
// keep no state, so one schedule may be shared by any number of callers and threads.
//
// Blocks are 8 bytes: the left half is the first four bytes read big-endian, the right half the
// last four. Every routine processes the length rounded up to a multiple of 8: with a length of
// 13, 16 bytes are read and written, so the caller must provide them. A length of 0 processes
// nothing. There is no chaining between blocks.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kCast128KeyBytes = 16;       // bytes of a key
constexpr size_t kCast128ScheduleWords = 32;  // words of a key schedule
constexpr size_t kCast128BlockBytes = 8;      // bytes of a block

// A 128-bit key held as four words, each made of four key bytes in order, big-endian: key byte 0
// is the most significant byte of the first word (x0 of RFC 2144). The destructor overwrites the
// key with zeros, so a key does not linger in freed memory.
class CCast128Key {
 public:
  // The key from 16 bytes; a null pointer gives the all-zero key.
  explicit CCast128Key(const uint8_t* key);
  CCast128Key(const CCast128Key&) = default;
  CCast128Key& operator=(const CCast128Key&) = default;
  ~CCast128Key();

  // Replaces the key with 16 new bytes (null: all zeros).
  CCast128Key& operator=(const uint8_t* key);
  // Key byte i (0-15); 0 for an index out of range.
  [[nodiscard]] uint8_t operator[](size_t i) const;

 private:
  uint32_t fWords[4];
};

// Writes the RFC 2144 key schedule of a 128-bit key to schedule: words 0-15 are the masking
// subkeys Km1-Km16, words 16-31 the rotation subkeys Kr1-Kr16 (only their low five bits count).
// REQUIRES: schedule has room for kCast128ScheduleWords words (a null pointer writes nothing).
void GetSubKeysFromMasterKey(const CCast128Key& key, uint32_t* schedule);

// Encrypts the buffer in place, block by block, with the 16 rounds of RFC 2144; each output block
// is R16 followed by L16, big-endian. A null buffer or schedule changes nothing.
// REQUIRES: buffer holds length rounded up to a multiple of 8 bytes.
void CAST128EncryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule);
// Undoes CAST128EncryptInPlace with the same schedule (rounds 16 down to 1).
void CAST128DecryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule);

// The code that runs the rounds: kPortable is C++ for any processor, kBmi x86-64 instructions for
// processors with BMI1 (faster there; built by GCC only). Both give the same bytes. The cipher
// starts with kBmi where it has it, kPortable elsewhere.
enum class tCast128Rounds { kPortable, kBmi };
[[nodiscard]] tCast128Rounds Cast128RoundsInUse();
// Switches the round code for every caller (tests run both); false, and nothing changed, for kBmi
// where the processor lacks BMI1 or the build lacks the code.
[[nodiscard]] bool SetCast128Rounds(tCast128Rounds rounds);

// For every block: L becomes L xor f(R), with f the RFC 2144 type-2 round function under Km1 and
// Kr1; R is kept and the halves are not exchanged. The operation is its own inverse, so
// SPLINT128DecryptInPlace does the same and undoes it. Same buffer rules as above.
void SPLINT128EncryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule);
void SPLINT128DecryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule);
