// Unicode mapping tables: per character set, a from-translator (character code -> code point)
// and a to-translator (code point -> character code), loaded at start-up from the program's
// "CHUC" resources and kept in one array sorted for lookup by set id.
//
// A character code is what the decoders of zqunicodecoders.h produce: a byte for single-byte
// sets, the two bytes of a double-byte character as one number (first byte high), and for the
// JIS and EUC forms the JIS X 0208 row and cell (each 0x21-0x7E) as one number, 0x10000 plus
// row and cell for JIS X 0212, or a half-width katakana byte (0xA1-0xDF).
//
// Resource "CHUC", all integers big-endian: kind (2 bytes), set id (2; for the normalisation
// kinds 0xF000-0xF003 the first two bytes of the map, zqnormalize.h), then the kind's data.
//   from-kinds                                    data
//   0  tFr8BitASCIIBaseTranslator                 128 x 16-bit code points for 0x80-0xFF
//   1  tFr7BitTranslator                          128 x 16-bit code points for 0x00-0x7F
//   2  tFr8BitTranslator                          256 x 16-bit code points for 0x00-0xFF
//   3  tFr16BitASCIIBaseTranslator                as kind 0, then 258-byte blocks
//   4  tFr16BitTranslator                         as kind 2, then 258-byte blocks
//   6  tFr32BitTranslator                         516-byte blocks
//   8  tFr16BitExtendedFallbackTranslator         fallback set id, then kind-4 data
//   9  tFr32BitExtendedFallbackTranslator         fallback set id, then kind-6 data
//   10 tFrSHIFT_JISExtendedFallbackTranslator     fallback set id, then kind-4 data
//   to-kinds (bit 0x8000)
//   0x8000 tTo8BitASCIIBaseTranslator, 0x8001 tTo7BitTranslator, 0x8002 tTo8BitTranslator:
//          18-byte records; 0x8003 tTo16BitASCIIBaseTranslator, 0x8004 tTo16BitTranslator:
//          34-byte records; 0x8006 tTo32BitTranslator: 68-byte records; 0x8008, 0x8009, 0x800A
//          (the fallback classes): fallback set id, then 0x8004, 0x8006, 0x8004 data.
// A block is a block number n (16 or 32 bits) and 128 code points for the codes n*128 ..
// n*128+127; a record is a row r (16 bits, 32 in 68-byte records) and 16 outputs (8, 16 or 32
// bits) for the code points r*16 .. r*16+15. Blocks and records ascend; an entry of 0 is no
// mapping. Kinds 5 and 7 do not exist; a resource of an unknown kind is skipped.
//
// Single task thread: the tables are read-only after start-up, apart from the lazy binding of a
// fallback, the failure counters of the destination choice (zqunicoderoute.h) and the mapping
// caches (safe from several threads).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/text/zqrestypes.h"

constexpr ResType kUnicodeTableType = ZQFourCC("CHUC");
// What a mapping gives when there is none: the ASCII substitute control.
constexpr uint32_t kNoMapping = 0x1A;

// Kinds (tUCXTableType).
enum tUCXTableType : uint16_t {
  kFr8BitASCIIBase = 0,
  kFr7Bit = 1,
  kFr8Bit = 2,
  kFr16BitASCIIBase = 3,
  kFr16Bit = 4,
  kFr32Bit = 6,
  kFr16BitExtendedFallback = 8,
  kFr32BitExtendedFallback = 9,
  kFrShiftJISExtendedFallback = 10,
  kTo8BitASCIIBase = 0x8000,
  kTo7Bit = 0x8001,
  kTo8Bit = 0x8002,
  kTo16BitASCIIBase = 0x8003,
  kTo16Bit = 0x8004,
  kTo32Bit = 0x8006,
  kTo16BitExtendedFallback = 0x8008,
  kTo32BitExtendedFallback = 0x8009,
  kToShiftJISExtendedFallback = 0x800A,
  kCanonicalDecompositions = 0xF000,
  kCanonicalCompositions = 0xF001,
  kCompatibilityDecompositions = 0xF002,
  kCompatibilityCompositions = 0xF003
};

// The base of every translator. On its own it maps nothing.
class tUnicodeTranslator {
 public:
  explicit tUnicodeTranslator(uint16_t charset) : charset_(charset) {}
  virtual ~tUnicodeTranslator();
  tUnicodeTranslator(const tUnicodeTranslator&) = delete;
  tUnicodeTranslator& operator=(const tUnicodeTranslator&) = delete;

  // Builds the table from the kind's data (the resource from offset 4), discarding any previous
  // one. True when the table is usable; on false no table is kept.
  virtual bool Init(const uint8_t* data, uint32_t length);
  // True when the translator is ready (a fallback class binds its fallback here).
  virtual bool Check();
  // The mapped code; kNoMapping when there is none.
  virtual uint32_t GetMapping(uint32_t code);

  // GetMapping through a cache of pages of 256 codes below 0x10000, each filled from GetMapping
  // on its first use (the tables never change after start-up); GetMapping itself above.
  uint32_t Map(uint32_t code) {
    if (code < 0x10000) {
      const uint32_t* page = pages_[code >> 8].load(std::memory_order_acquire);
      if (page != nullptr) return page[code & 0xFF];
      return MapAndCache(code);
    }
    return GetMapping(code);
  }

  // A new translator of the class of kind with the set id stored (its kind set); null for an
  // unknown kind. The caller owns it.
  static tUnicodeTranslator* CreateTranslator(uint16_t kind, uint16_t charset);

  uint16_t charset() const { return charset_; }
  uint16_t kind() const { return kind_; }
  bool IsToUnicode() const { return (kind_ & 0x8000) == 0; }
  uint32_t lowest() const { return lowest_; }
  uint32_t highest() const { return highest_; }

  // Failures counted by the destination choice of the Unicode route.
  uint32_t failures = 0;

 protected:
  void DiscardTable();
  uint32_t MapAndCache(uint32_t code);
  void DiscardCache();

  uint16_t charset_;
  uint16_t kind_ = 0xFFFF;
  void* table_ = nullptr;  // ZQNewPtr block, owned
  uint32_t tableSize_ = 0;
  uint32_t lowest_ = 0, highest_ = 0;

 private:
  // ZQNewPtr blocks of 256 results, owned; published atomically, since a conversion outside the
  // dispatcher's lock (the charset-aware string functions) may fill a page at the same time.
  std::atomic<uint32_t*> pages_[256] = {};
};

// Registry: the sorted array of translators (owned), from-translators before to-translators,
// each group ascending by set id.
extern tUnicodeTranslator** ppUnicodeTranslators;
extern int32_t nUnicodeTranslators;
extern int32_t maxUnicodeTranslators;
// The destination choice's defaults: 1252, 932 and false at load.
extern uint16_t BestSBCS;
extern uint16_t BestMBCS;
extern bool bPreferMBCS;

// Chooses BestSBCS or BestMBCS from the system set, loads every "CHUC" resource through the
// resource chain and sorts the array. Answers 0.
int32_t InitializeUnicodeTranslators();
// Loads one "CHUC" resource: a normalisation map into its global map, any other kind as a
// translator appended to the array when its table is usable. Anything short, unknown or
// malformed is skipped.
void AddUnicodeTranslator(ResType type, int16_t id);
// The from-translator (code -> code point) or to-translator of a set, its fallback bound;
// 20001 is looked up as 20002. Null when the set has none. Not owned by the caller.
tUnicodeTranslator* GetCharsetToUnicodeTranslator(uint16_t charset);
tUnicodeTranslator* GetUnicodeToCharsetTranslator(uint16_t charset);
// Deletes every translator, frees the array and empties the four normalisation maps.
void ShutdownUnicodeTranslators();

// Shift-JIS code to JIS row and cell and back, as the fallback classes convert them.
uint32_t ShiftJISToJIS(uint32_t code);
uint32_t JISToShiftJIS(uint32_t code);
