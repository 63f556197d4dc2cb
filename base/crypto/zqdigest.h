// Message digests: MD5 (RFC 1321), MD4 (RFC 1320) and MD2 (RFC 1319) behind one interface.
//
// An object is constructed ready for use. Feed it with Update; Final pads the message, computes
// the 16-byte digest, writes it as 32 lower-case hexadecimal digits, resets the object for the
// next message and returns that text. Digest() and Result() keep the last result until the next
// Final, across Reset. Because Final resets, a second Final in a row gives the digest of the
// empty message.
//
// Objects are plain values (copying one copies its progress); one object must not be used from
// two threads at once, separate objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>

class CMessageDigest {
 public:
  static constexpr size_t kDigestSize = 16;  // bytes of every result
  static constexpr size_t kTextSize = 33;    // 32 hexadecimal digits and a terminator

  // Starts a new message. MD4 and MD5 load the standard initial state and clear the bit count
  // and buffer; MD2 overrides it. The last digest and text are kept.
  virtual void Reset();
  // Adds length bytes of the message. Whole blocks go through Transform at once, the rest waits
  // in the buffer. A null pointer adds nothing.
  virtual void Update(const void* data, size_t length);
  // Finishes the message (see the top of this file) and returns the text, a NUL-terminated
  // string owned by this object and valid until the next Final or its destruction.
  virtual const char* Final();
  // Mixes one block into the chaining state: 64 bytes for MD4 and MD5, 16 bytes for MD2.
  // Update calls it; it neither counts the bytes nor touches the buffer.
  virtual void Transform(const uint8_t* block) = 0;
  // Mixes count whole 64-byte blocks in a row (MD4 and MD5); by default one Transform each.
  virtual void TransformBlocks(const uint8_t* blocks, size_t count);

  virtual ~CMessageDigest() = default;

  // The last result: 16 raw bytes, and the same as lower-case hexadecimal text. Both are all
  // zero / empty until the first Final.
  [[nodiscard]] const uint8_t* Digest() const { return fDigest; }
  [[nodiscard]] const char* Result() const { return fText; }

  // Writes byteCount / 4 words as little-endian bytes to out.
  static void Encode(const uint32_t* words, size_t byteCount, uint8_t* out);
  // Reads byteCount bytes as little-endian words into out (byteCount / 4 words).
  static void Decode(const uint8_t* bytes, size_t byteCount, uint32_t* out);

 protected:
  CMessageDigest();
  CMessageDigest(const CMessageDigest&) = default;
  CMessageDigest& operator=(const CMessageDigest&) = default;

  // Stores the 16-byte result in fDigest and its hexadecimal text in fText.
  void SetResult(const uint8_t digest[kDigestSize]);

  uint32_t fCount[2];    // bits processed, low word first (MD2: the buffer position 0-15 in [0])
  uint8_t fBuffer[64];   // bytes of an incomplete block
  uint32_t fState[4];    // chaining state (MD2: its 16 state bytes, little-endian in the words)
  uint8_t fDigest[kDigestSize];
  char fText[kTextSize];
};

// MD5 of RFC 1321.
class MD5 final : public CMessageDigest {
 public:
  MD5();
  void Transform(const uint8_t* block) override;
  void TransformBlocks(const uint8_t* blocks, size_t count) override;
};

// MD4 of RFC 1320.
class MD4 final : public CMessageDigest {
 public:
  MD4();
  void Transform(const uint8_t* block) override;
};

// MD2 of RFC 1319: 16-byte blocks, a running checksum appended before the digest is taken.
class MD2 final : public CMessageDigest {
 public:
  MD2();
  // Clears the state, the checksum and the buffer position.
  void Reset() override;
  void Update(const void* data, size_t length) override;
  const char* Final() override;
  void Transform(const uint8_t* block) override;

 private:
  uint8_t fChecksum[16];
};

// What a stored hash looks like, judged by its length and bytes.
enum class eMD5HashFormat : int32_t {
  kUnknown = 0,
  kRaw16 = 1,  // 16 bytes: a raw MD5 digest
  kHex32 = 2,  // 32 hexadecimal digits (either case)
  kRaw20 = 3,  // 20 bytes: a raw 20-byte digest
  kHex40 = 4,  // 40 hexadecimal digits (either case)
};

// kRaw16 for 16 bytes, kRaw20 for 20 bytes, kHex32 / kHex40 for 32 / 40 bytes that are all
// hexadecimal digits, kUnknown otherwise (also for null data).
[[nodiscard]] eMD5HashFormat GetMD5HashFormatFromData(const void* data, size_t length);
