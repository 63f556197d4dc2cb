/*
 * Turns mapping-table resources into translator objects and answers lookups of one code or code
 * point at a time. InitializeUnicodeTranslators counts the table resources, sizes one array, has
 * AddUnicodeTranslator build and load a translator per table, sorts the array and then binds
 * fallbacks. Afterwards GetCharsetToUnicodeTranslator and GetUnicodeToCharsetTranslator find a
 * translator by binary search, so the array must stay in sort order. Resource data is big-endian
 * and is copied into host-order storage, in which a zero entry means no mapping. GetMapping reads
 * that storage directly, while MapAndCache keeps its answers in pages of 256 that must be dropped
 * whenever the table or the fallback changes.
 */
#include "base/text/zqunitables.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text/zqcharset.h"
#include "base/text/zqmbstring.h"
#include "base/mem/zqmem.h"
#include "base/text/zqnormalize.h"
#include "base/text/zqreschain.h"

// Owned by the registry: the array comes from ZQNewPtr, and the translators in it are deleted by
// ShutdownUnicodeTranslators. Entries from nUnicodeTranslators up to maxUnicodeTranslators are
// uninitialised and must not be read.
tUnicodeTranslator** ppUnicodeTranslators = nullptr;
int32_t nUnicodeTranslators = 0;
int32_t maxUnicodeTranslators = 0;
// InitializeUnicodeTranslators replaces one of these two defaults with the system set and leaves
// the other as it was. Shutdown does not restore them.
uint16_t BestSBCS = kCharsetWinLatin1;
uint16_t BestMBCS = kCharsetShiftJIS;
bool bPreferMBCS = false;

namespace {

// Reads bytewise, so neither host byte order nor alignment matters: bytes 0x81 0x40 give 0x8140.
uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr uint32_t kBlockCodes = 128;
// Block indexes start at 0, so an empty slot needs a value of its own.
constexpr int32_t kNoBlock = -1;

// The stored form of a blocked table, in one ZQNewPtr block:
//   base entries (baseCount x uint32), block slots (slotCount x int32: index of the block or
//   kNoBlock, for the block numbers firstBlock ..), the blocks (128 x uint32 each).
// Every value is widened to 32 bits so that one lookup serves every kind.
struct BlockLayout {
  uint32_t baseCount = 0;
  // Slot 0 stands for this block number, so a table that starts high pays nothing for the range
  // below it.
  uint32_t firstBlock = 0;
  uint32_t slotCount = 0;
};

}  // namespace

// ---- base ----

tUnicodeTranslator::~tUnicodeTranslator() { DiscardTable(); }

// Pages hold finished answers of GetMapping, fallback included, so they go stale as soon as the
// table or the fallback changes.
void tUnicodeTranslator::DiscardCache() {
  for (std::atomic<uint32_t*>& slot : pages_) {
    uint32_t* page = slot.exchange(nullptr);
    ZQDisposePtr(&page);
  }
}

// Fills the whole page of 256 codes around code, so 0x8145 computes 0x8100 to 0x81FF and stores
// them under page 0x81. The caller must keep code >> 8 within pages_. When no page can be
// allocated the answer is still right, just not cached.
uint32_t tUnicodeTranslator::MapAndCache(uint32_t code) {
  auto* page = static_cast<uint32_t*>(ZQNewPtr(256 * sizeof(uint32_t)));
  if (page == nullptr) return GetMapping(code);
  const uint32_t base = code & ~0xFFu;
  for (uint32_t i = 0; i < 256; ++i) page[i] = GetMapping(base + i);
  uint32_t* expected = nullptr;
  // Publishes the page only after it is completely filled. On failure expected receives the page
  // already in the slot, and the acquire side of the ordering makes its contents readable here.
  if (!pages_[code >> 8].compare_exchange_strong(expected, page, std::memory_order_acq_rel)) {
    ZQDisposPtr(page);  // another thread filled the same page first
    return expected[code & 0xFF];
  }
  return page[code & 0xFF];
}

// Returns the translator to the empty state. The Init routines of the table classes start with it,
// so a second Init does not leak the first table or answer from its cached pages.
void tUnicodeTranslator::DiscardTable() {
  DiscardCache();
  ZQDisposePtr(&table_);
  tableSize_ = 0;
  lowest_ = highest_ = 0;
}

// Defaults for a kind without a table: Init fails, which keeps the object out of the registry, and
// Check has no fallback to bind.
bool tUnicodeTranslator::Init(const uint8_t*, uint32_t) { return false; }
bool tUnicodeTranslator::Check() { return true; }
uint32_t tUnicodeTranslator::GetMapping(uint32_t) { return kNoMapping; }

// ---- kinds 0, 1, 2 ----

class tFr16UnicodeTranslator : public tUnicodeTranslator {
 public:
  using tUnicodeTranslator::tUnicodeTranslator;
  bool Init(const uint8_t* data, uint32_t length) override {
    DiscardTable();
    // An empty table is accepted and leaves table_ null. Entry then answers kNoMapping, and the
    // ASCII-based kind still passes codes below 0x80.
    if (data == nullptr || length == 0) return true;
    // An odd last byte is dropped. tableSize_ is kept in bytes, which is why Entry halves it.
    uint32_t n = length / 2;
    auto* entries = static_cast<uint16_t*>(ZQNewPtr(n * 2));
    if (entries == nullptr) return false;
    for (uint32_t i = 0; i < n; ++i) entries[i] = uint16_t(Get16(data + 2 * i));
    table_ = entries;
    tableSize_ = n * 2;
    return true;
  }

 protected:
  // The stored entry i; kNoMapping past the stored ones and for a zero entry, since only NUL
  // may become NUL (a NUL made from another byte would cut the text short downstream).
  uint32_t Entry(uint32_t i) const {
    // With no table tableSize_ is 0, so the bounds test also keeps a null table_ from being read.
    uint32_t v = i < tableSize_ / 2 ? static_cast<const uint16_t*>(table_)[i] : 0;
    return v != 0 ? v : kNoMapping;
  }
};

class tFr8BitASCIIBaseTranslator : public tFr16UnicodeTranslator {
 public:
  using tFr16UnicodeTranslator::tFr16UnicodeTranslator;
  uint32_t GetMapping(uint32_t code) override {
    if (code < 0x80) return code;
    // The table starts at 0x80: code 0xE9 reads entry 0x69. A shorter table leaves the codes past
    // its end unmapped.
    if (code < 0x100) return Entry(code - 0x80);
    return kNoMapping;
  }
};

class tFr7BitTranslator : public tFr16UnicodeTranslator {
 public:
  using tFr16UnicodeTranslator::tFr16UnicodeTranslator;
  uint32_t GetMapping(uint32_t code) override {
    // Entry treats zero as no mapping, so NUL has to be answered before the table is asked. Unlike
    // the ASCII-based kind, this table is indexed by the code itself and may redefine the codes
    // below 0x80.
    if (code == 0) return 0;
    return code < 0x80 ? Entry(code) : kNoMapping;
  }
};

class tFr8BitTranslator : public tFr16UnicodeTranslator {
 public:
  using tFr16UnicodeTranslator::tFr16UnicodeTranslator;
  uint32_t GetMapping(uint32_t code) override {
    if (code == 0) return 0;
    return code < 0x100 ? Entry(code) : kNoMapping;
  }
};

// ---- blocked tables (from-kinds 3, 4, 6 and every to-kind) ----

// Shared storage of the blocked kinds; see BlockLayout.
class tBlockedTranslator : public tUnicodeTranslator {
 public:
  using tUnicodeTranslator::tUnicodeTranslator;

 protected:
  // Allocates the table for baseCount base entries and the block numbers first..last, every
  // slot empty. False on allocation failure.
  bool Allocate(uint32_t baseCount, uint32_t first, uint32_t last, uint32_t blockCount) {
    // Slots() and Block() compute their addresses from layout_, so it has to be set before either
    // is used.
    layout_.baseCount = baseCount;
    layout_.firstBlock = first;
    layout_.slotCount = last - first + 1;
    // Summed in 64 bits so that the limit below sees the true size before it is cut to 32 bits.
    // For example 128 base entries, 10 slots and 3 blocks take 512 + 40 + 1536 = 2088 bytes.
    uint64_t size = uint64_t(baseCount) * 4 + uint64_t(layout_.slotCount) * 4 +
                    uint64_t(blockCount) * kBlockCodes * 4;
    if (size > 0x10000000) return false;
    table_ = ZQNewPtr(uint32_t(size));
    if (table_ == nullptr) return false;
    tableSize_ = uint32_t(size);
    std::memset(table_, 0, tableSize_);
    // The zero fill is right for entries but would make each slot point at block 0.
    for (uint32_t i = 0; i < layout_.slotCount; ++i) Slots()[i] = kNoBlock;
    return true;
  }
  uint32_t* Base() { return static_cast<uint32_t*>(table_); }
  int32_t* Slots() { return reinterpret_cast<int32_t*>(Base() + layout_.baseCount); }
  // The index is a position in storage, not a block number; the slots translate one into the
  // other. Passing kNoBlock would address memory far outside the table.
  uint32_t* Block(int32_t index) {
    return reinterpret_cast<uint32_t*>(Slots() + layout_.slotCount) + uint32_t(index) * kBlockCodes;
  }
  // The block entry of code; 0 when outside the covered range or without a block.
  uint32_t BlockEntry(uint32_t code) {
    // Testing table_ first matters because layout_ keeps its old values after DiscardTable.
    if (table_ == nullptr || code < lowest_ || code > highest_) return 0;
    // With firstBlock 0x102, code 0x8145 lies in block 0x102, so it uses slot 0 and entry 0x45 of
    // that block.
    uint32_t slot = code / kBlockCodes - layout_.firstBlock;
    if (slot >= layout_.slotCount) return 0;
    int32_t index = Slots()[slot];
    return index == kNoBlock ? 0 : Block(index)[code % kBlockCodes];
  }
  // Kinds 3, 4 and 6: baseCount base entries of 16 bits, then blocks of a numberWidth-byte block
  // number and 128 entryWidth-byte code points, ascending.
  bool InitFromBlocks(const uint8_t* data, uint32_t length, uint32_t baseCount,
                      uint32_t numberWidth, uint32_t entryWidth) {
    DiscardTable();
    if (data == nullptr) return false;
    // A table with 128 base entries and 16-bit fields is 256 bytes plus 258 for each block. A
    // length that does not divide evenly is refused, and so is one with no block at all, since the
    // first and last block numbers are read below.
    const uint32_t baseBytes = baseCount * 2;
    const uint32_t blockBytes = numberWidth + kBlockCodes * entryWidth;
    if (length < baseBytes || (length - baseBytes) % blockBytes != 0 || length == baseBytes)
      return false;
    const uint8_t* blocks = data + baseBytes;
    const uint32_t count = (length - baseBytes) / blockBytes;
    auto number = [&](uint32_t i) {
      const uint8_t* p = blocks + i * blockBytes;
      return numberWidth == 2 ? Get16(p) : Get32(p);
    };
    const uint32_t first = number(0), last = number(count - 1);
    // Caps the span so that a few blocks with distant numbers cannot demand a huge slot array: at
    // most 0x200000 slots, or 8 MB. The test for last < first keeps the subtraction from wrapping.
    if (last < first || last - first >= 0x1000000 / kBlockCodes * 16) return false;
    // Strict ascent rules out duplicates and places every number between first and last, which
    // keeps the slot index below in range.
    for (uint32_t i = 1; i < count; ++i)
      if (number(i) <= number(i - 1)) return false;
    if (!Allocate(baseCount, first, last, count)) return false;
    for (uint32_t i = 0; i < baseCount; ++i) Base()[i] = Get16(data + 2 * i);
    for (uint32_t i = 0; i < count; ++i) {
      // Blocks are stored in file order; just the slots are spread out, so gaps between block
      // numbers cost one slot each.
      Slots()[number(i) - first] = int32_t(i);
      const uint8_t* p = blocks + i * blockBytes + numberWidth;
      for (uint32_t c = 0; c < kBlockCodes; ++c)
        Block(int32_t(i))[c] = entryWidth == 2 ? Get16(p + 2 * c) : Get32(p + 4 * c);
    }
    lowest_ = first * kBlockCodes;
    // Trims the upper bound to the last nonzero entry of the last block: block 0x102 with its last
    // entry at 0x45 gives highest_ 0x8145. A block of zeros leaves the bound at its first code.
    uint32_t lastIndex = 0;
    for (uint32_t c = 0; c < kBlockCodes; ++c)
      if (Block(int32_t(count - 1))[c] != 0) lastIndex = c;
    highest_ = last * kBlockCodes + lastIndex;
    return true;
  }
  // To-kinds: records of a rowWidth-byte row and 16 outputWidth-byte outputs. Blocks are kept
  // from code point floor (0 or 0x80), or from the first record's block when floor is ~0.
  bool InitFromRecords(const uint8_t* data, uint32_t length, uint32_t rowWidth,
                       uint32_t outputWidth, uint32_t floor) {
    DiscardTable();
    if (data == nullptr) return false;
    // A row is a code point divided by 16, so row 0x304 with output 2 describes U+3042. Records
    // take 18, 34 or 68 bytes in the kinds that use this routine.
    const uint32_t recordBytes = rowWidth + 16 * outputWidth;
    if (length == 0 || length % recordBytes != 0) return false;
    const uint32_t count = length / recordBytes;
    auto row = [&](uint32_t i) {
      const uint8_t* p = data + i * recordBytes;
      return rowWidth == 2 ? Get16(p) : Get32(p);
    };
    auto output = [&](uint32_t i, uint32_t k) {
      const uint8_t* p = data + i * recordBytes + rowWidth + k * outputWidth;
      return outputWidth == 1 ? uint32_t(*p) : outputWidth == 2 ? Get16(p) : Get32(p);
    };
    const uint32_t lastRow = row(count - 1);
    // Rows are limited to the Unicode range, which also keeps row * 16 within 32 bits.
    if (lastRow > 0x10FFFF / 16) return false;
    uint32_t lastIndex = 0;
    for (uint32_t k = 0; k < 16; ++k)
      if (output(count - 1, k) != 0) lastIndex = k;
    const uint32_t highest = lastRow * 16 + lastIndex;
    // A fixed floor makes the slots start at that code point even if the first record lies higher.
    const uint32_t lowest = floor == ~0u ? row(0) * 16 : floor;
    if (row(0) * 16 < lowest) return false;  // a record below the kind's floor
    // Count the blocks the records touch.
    uint32_t blocks = 0, previous = ~0u;
    // Eight rows share a block: rows 8 and 9 both fall in block 1, row 16 in block 2. Because rows
    // must ascend, comparing with the previous block is enough to count each block once.
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0 && row(i) <= row(i - 1)) return false;
      uint32_t b = row(i) * 16 / kBlockCodes;
      if (b != previous) ++blocks;
      previous = b;
    }
    const uint32_t first = lowest / kBlockCodes, last = highest / kBlockCodes;
    if (!Allocate(0, first, last < first ? first : last, blocks)) return false;
    int32_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t cp = row(i) * 16;
      if (cp > highest) break;  // only zero outputs beyond the highest
      // A block is assigned when its first record arrives. This pass visits the rows in the order
      // of the counting pass, so next stays within the number of blocks allocated.
      int32_t& slot = Slots()[cp / kBlockCodes - first];
      if (slot == kNoBlock) slot = next++;
      // cp is a multiple of 16, so the 16 outputs cannot run past the end of the block.
      for (uint32_t k = 0; k < 16; ++k) Block(slot)[cp % kBlockCodes + k] = output(i, k);
    }
    lowest_ = lowest;
    highest_ = highest;
    return true;
  }

  // Describes the memory at table_ and has meaning only while table_ is not null.
  BlockLayout layout_;
};

// Single bytes from 0x80 to 0xFF come from the 128 base entries, and longer codes from the blocks.
// Codes below 0x80 pass unchanged whatever the table holds.
class tFr16BitASCIIBaseTranslator : public tBlockedTranslator {
 public:
  using tBlockedTranslator::tBlockedTranslator;
  bool Init(const uint8_t* data, uint32_t length) override {
    return InitFromBlocks(data, length, 128, 2, 2);
  }
  uint32_t GetMapping(uint32_t code) override {
    if (code < 0x80) return code;
    // Base() has no check of its own, so the null test is needed here; BlockEntry makes its own.
    uint32_t v = code < 0x100 ? (table_ != nullptr ? Base()[code - 0x80] : 0) : BlockEntry(code);
    return v != 0 ? v : kNoMapping;
  }
};

// Has 256 base entries, so the table also decides the codes below 0x80, and one it leaves at zero
// is unmapped.
class tFr16BitTranslator : public tBlockedTranslator {
 public:
  using tBlockedTranslator::tBlockedTranslator;
  bool Init(const uint8_t* data, uint32_t length) override {
    return InitFromBlocks(data, length, 256, 2, 2);
  }
  uint32_t GetMapping(uint32_t code) override {
    // NUL is NUL; any other zero entry is no mapping.
    if (code == 0) return 0;
    uint32_t v = code < 0x100 ? (table_ != nullptr ? Base()[code] : 0) : BlockEntry(code);
    return v != 0 ? v : kNoMapping;
  }
};

class tFr32BitTranslator : public tBlockedTranslator {
 public:
  using tBlockedTranslator::tBlockedTranslator;
  bool Init(const uint8_t* data, uint32_t length) override {
    // No base entries: short codes come from the blocks as well, with 32-bit block numbers and
    // code points.
    return InitFromBlocks(data, length, 0, 4, 4);
  }
  uint32_t GetMapping(uint32_t code) override {
    if (code == 0) return 0;
    uint32_t v = BlockEntry(code);
    if (v != 0) return v;
    // The table takes precedence, and an ASCII code it leaves empty maps to itself.
    return code < 0x80 ? code : kNoMapping;
  }
};

class tTo8BitASCIIBaseTranslator : public tBlockedTranslator {
 public:
  using tBlockedTranslator::tBlockedTranslator;
  bool Init(const uint8_t* data, uint32_t length) override {
    // The floor of 0x80 makes Init refuse a table with a record for ASCII, which GetMapping would
    // never consult.
    return InitFromRecords(data, length, 2, 1, 0x80);
  }
  uint32_t GetMapping(uint32_t cp) override {
    if (cp < 0x80) return cp;
    uint32_t v = BlockEntry(cp);
    return v != 0 ? v : kNoMapping;
  }
};

// Kinds 0x8001, 0x8002 and 0x8004: blocks from code point 0.
class tToFromZeroTranslator : public tBlockedTranslator {
 public:
  // Output width is the one difference in layout among the kinds built on this class. It is in
  // bytes and is needed by Init, so it is fixed at construction.
  tToFromZeroTranslator(uint16_t charset, uint32_t outputWidth)
      : tBlockedTranslator(charset), outputWidth_(outputWidth) {}
  bool Init(const uint8_t* data, uint32_t length) override {
    return InitFromRecords(data, length, 2, outputWidth_, 0);
  }
  uint32_t GetMapping(uint32_t cp) override {
    if (cp == 0) return 0;
    uint32_t v = BlockEntry(cp);
    return v != 0 ? v : kNoMapping;
  }

 private:
  uint32_t outputWidth_;
};

class tTo7BitTranslator : public tToFromZeroTranslator {
 public:
  // Behaves exactly like the 8-bit class below; the two differ in the kind_ the factory stores.
  explicit tTo7BitTranslator(uint16_t charset) : tToFromZeroTranslator(charset, 1) {}
};
class tTo8BitTranslator : public tToFromZeroTranslator {
 public:
  explicit tTo8BitTranslator(uint16_t charset) : tToFromZeroTranslator(charset, 1) {}
};
class tTo16BitTranslator : public tToFromZeroTranslator {
 public:
  explicit tTo16BitTranslator(uint16_t charset) : tToFromZeroTranslator(charset, 2) {}
};

class tTo16BitASCIIBaseTranslator : public tBlockedTranslator {
 public:
  using tBlockedTranslator::tBlockedTranslator;
  bool Init(const uint8_t* data, uint32_t length) override {
    return InitFromRecords(data, length, 2, 2, 0x80);
  }
  uint32_t GetMapping(uint32_t cp) override {
    if (cp < 0x80) return cp;
    uint32_t v = BlockEntry(cp);
    return v != 0 ? v : kNoMapping;
  }
};

class tTo32BitTranslator : public tBlockedTranslator {
 public:
  using tBlockedTranslator::tBlockedTranslator;
  bool Init(const uint8_t* data, uint32_t length) override {
    // With no fixed floor, the slots begin at the block of the first record.
    return InitFromRecords(data, length, 4, 4, ~0u);
  }
  uint32_t GetMapping(uint32_t cp) override {
    if (cp == 0) return 0;
    // Comes before the ASCII rule, so identity fills gaps up to highest_ only. An empty
    // translator, whose highest_ is 0, maps nothing but NUL.
    if (cp > highest_) return kNoMapping;
    uint32_t v = BlockEntry(cp);
    if (v != 0) return v;
    return cp < 0x80 ? cp : kNoMapping;
  }
};

// ---- fallback classes ----

// The fallback part shared by the fallback classes: the fallback set id (20000 until read) and
// the fallback translator (not owned, bound on first use).
template <class Base, bool kFromUnicode>
class tFallbackTranslator : public Base {
 public:
  // Base supplies the set's own table; kFromUnicode chooses the direction in which the fallback is
  // looked up.
  explicit tFallbackTranslator(uint16_t charset) : Base(charset) {}
  bool Init(const uint8_t* data, uint32_t length) override {
    this->DiscardTable();
    if (data == nullptr || length < 2) return false;
    // The table data is preceded by a 16-bit fallback id, and Base::Init must see only what
    // follows it. The fallback need not be loaded yet, so the result of Check is ignored and
    // binding is tried again later.
    fallbackCharset_ = uint16_t(Get16(data));
    (void)Check();
    return Base::Init(data + 2, length - 2);
  }
  bool Check() override {
    // A table that names its own set gets no fallback, since GetMapping would otherwise call
    // itself without end.
    if (fallback_ == nullptr && fallbackCharset_ != this->charset_) {
      fallback_ = kFromUnicode ? GetUnicodeToCharsetTranslator(fallbackCharset_)
                               : GetCharsetToUnicodeTranslator(fallbackCharset_);
      // Pages filled before the binding hold kNoMapping for codes the fallback can now answer.
      if (fallback_ != nullptr) this->DiscardCache();
    }
    return fallback_ != nullptr;
  }
  uint32_t GetMapping(uint32_t code) override {
    uint32_t v = Base::GetMapping(code);
    // The call is virtual, so a fallback with a fallback of its own carries the search further.
    // MapAndCache stores the final answer in this translator's pages, not in the fallback's.
    if (v == kNoMapping && fallback_ != nullptr) v = fallback_->GetMapping(code);
    return v;
  }

 protected:
  uint16_t fallbackCharset_ = kCharsetNone;
  // Points into the same registry. Destruction does not touch it, so shutdown may delete the
  // translators in any order.
  tUnicodeTranslator* fallback_ = nullptr;
};

class tFr16BitExtendedFallbackTranslator : public tFallbackTranslator<tFr16BitTranslator, false> {
 public:
  using tFallbackTranslator::tFallbackTranslator;
};
class tFr32BitExtendedFallbackTranslator : public tFallbackTranslator<tFr32BitTranslator, false> {
 public:
  using tFallbackTranslator::tFallbackTranslator;
};
class tTo16BitExtendedFallbackTranslator : public tFallbackTranslator<tTo16BitTranslator, true> {
 public:
  using tFallbackTranslator::tFallbackTranslator;
};
class tTo32BitExtendedFallbackTranslator : public tFallbackTranslator<tTo32BitTranslator, true> {
 public:
  using tFallbackTranslator::tFallbackTranslator;
};

// For a fallback table keyed by JIS codes: a double-byte code missing from the set's own table is
// converted before the fallback sees it.
class tFrSHIFT_JISExtendedFallbackTranslator : public tFr16BitExtendedFallbackTranslator {
 public:
  using tFr16BitExtendedFallbackTranslator::tFr16BitExtendedFallbackTranslator;
  uint32_t GetMapping(uint32_t code) override {
    // Names the table class directly, because the inherited fallback version would hand the
    // unconverted Shift-JIS code to the fallback.
    uint32_t v = tFr16BitTranslator::GetMapping(code);
    if (v != kNoMapping || fallback_ == nullptr) return v;
    // Single-byte codes have the same value on both sides and need no conversion.
    if (code <= 0x8000) return fallback_->GetMapping(code);
    uint32_t jis = ShiftJISToJIS(code);
    return jis != 0 ? fallback_->GetMapping(jis) : kNoMapping;
  }
};

// The reverse direction: the fallback answers in JIS, and its double-byte results are converted to
// Shift-JIS before they are returned.
class tToSHIFT_JISExtendedFallbackTranslator : public tTo16BitExtendedFallbackTranslator {
 public:
  using tTo16BitExtendedFallbackTranslator::tTo16BitExtendedFallbackTranslator;
  uint32_t GetMapping(uint32_t cp) override {
    uint32_t v = tTo16BitTranslator::GetMapping(cp);
    if (v != kNoMapping || fallback_ == nullptr) return v;
    v = fallback_->GetMapping(cp);
    // JISToShiftJIS checks nothing itself, so this range is its precondition. Single bytes pass
    // unchanged below, and other values, kNoMapping among them, end as kNoMapping.
    if (v >= 0x2000 && v <= 0x7FFF) return JISToShiftJIS(v);
    // A JIS X 0212 character (above 16 bits) has no Shift-JIS form; cut to 16 bits it would
    // name a different character.
    return v <= 0xFF ? v : kNoMapping;
  }
};

// One lead byte covers two JIS rows, and the trail byte tells which. 0x82A0 has trail 0xA0, hence
// the even row: 2 * 0x82 - 0xE0 = 0x24 and 0xA0 - 0x7E = 0x22, giving 0x2422. Answers 0 for a code
// with no JIS form.
uint32_t ShiftJISToJIS(uint32_t code) {
  const uint32_t h = (code >> 8) & 0xFF, t = code & 0xFF;
  // Only real trail bytes: 0x7F and the bytes outside 0x40-0xFC would otherwise land on the
  // cells of neighbouring characters.
  if (t < 0x40 || t == 0x7F || t > 0xFC) return 0;
  const bool odd = t < 0x9F;
  // Lead bytes resume at 0xE0 after 0x9F, so the upper group needs a larger offset: 0x9F with an
  // even row gives 0x5E, and 0xE0 with an odd row gives 0x5F.
  int32_t j1 = int32_t(2 * h) - (h < 0xA0 ? 0xE0 : 0x160) - (odd ? 1 : 0);
  // The extra step from 0x80 on makes up for the unused trail 0x7F: 0x7E gives 0x5F and 0x80 gives
  // 0x60.
  int32_t j2 = odd ? (t < 0x80 ? int32_t(t) - 0x1F : int32_t(t) - 0x20) : int32_t(t) - 0x7E;
  // Rejects leads in the gap between the two groups, such as 0xA0, which gives a negative row.
  // Rows above 0x7E still pass, and the fallback table decides about them.
  if (j1 < 0 || j1 > 0xFF) return 0;
  return uint32_t(j1) << 8 | uint32_t(j2);
}

// Inverse of ShiftJISToJIS: 0x2422 gives lead 0x25 / 2 + 0x70 = 0x82 and, as the row is even,
// trail 0x22 + 0x7E = 0xA0.
uint32_t JISToShiftJIS(uint32_t code) {
  const uint32_t j1 = (code >> 8) & 0xFF, j2 = code & 0xFF;
  const uint32_t lead = (j1 + 1) / 2 + (j1 < 0x5F ? 0x70 : 0xB0);
  uint32_t trail;
  // Steps over trail 0x7F: cell 0x5F becomes 0x7E and cell 0x60 becomes 0x80.
  if (j1 & 1) trail = j2 < 0x60 ? j2 + 0x1F : j2 + 0x20;
  else trail = j2 + 0x7E;
  return (lead & 0xFF) << 8 | (trail & 0xFF);
}

// ---- the factory ----

tUnicodeTranslator* tUnicodeTranslator::CreateTranslator(uint16_t kind, uint16_t charset) {
  // Null means either an unknown kind or a failed allocation. The caller owns the new object and
  // must run Init before using it.
  tUnicodeTranslator* t = nullptr;
  switch (kind) {
    case kFr8BitASCIIBase: t = new (std::nothrow) tFr8BitASCIIBaseTranslator(charset); break;
    case kFr7Bit: t = new (std::nothrow) tFr7BitTranslator(charset); break;
    case kFr8Bit: t = new (std::nothrow) tFr8BitTranslator(charset); break;
    case kFr16BitASCIIBase: t = new (std::nothrow) tFr16BitASCIIBaseTranslator(charset); break;
    case kFr16Bit: t = new (std::nothrow) tFr16BitTranslator(charset); break;
    case kFr32Bit: t = new (std::nothrow) tFr32BitTranslator(charset); break;
    case kFr16BitExtendedFallback:
      t = new (std::nothrow) tFr16BitExtendedFallbackTranslator(charset);
      break;
    case kFr32BitExtendedFallback:
      t = new (std::nothrow) tFr32BitExtendedFallbackTranslator(charset);
      break;
    case kFrShiftJISExtendedFallback:
      t = new (std::nothrow) tFrSHIFT_JISExtendedFallbackTranslator(charset);
      break;
    case kTo8BitASCIIBase: t = new (std::nothrow) tTo8BitASCIIBaseTranslator(charset); break;
    case kTo7Bit: t = new (std::nothrow) tTo7BitTranslator(charset); break;
    case kTo8Bit: t = new (std::nothrow) tTo8BitTranslator(charset); break;
    case kTo16BitASCIIBase: t = new (std::nothrow) tTo16BitASCIIBaseTranslator(charset); break;
    case kTo16Bit: t = new (std::nothrow) tTo16BitTranslator(charset); break;
    case kTo32Bit: t = new (std::nothrow) tTo32BitTranslator(charset); break;
    case kTo16BitExtendedFallback:
      t = new (std::nothrow) tTo16BitExtendedFallbackTranslator(charset);
      break;
    case kTo32BitExtendedFallback:
      t = new (std::nothrow) tTo32BitExtendedFallbackTranslator(charset);
      break;
    case kToShiftJISExtendedFallback:
      t = new (std::nothrow) tToSHIFT_JISExtendedFallbackTranslator(charset);
      break;
    default: return nullptr;
  }
  // The constructors receive just the set id, so the kind is recorded here, before the translator
  // is sorted or searched.
  if (t != nullptr) t->kind_ = kind;
  return t;
}

// ---- the registry ----

namespace {

// To-Unicode translators come first, then ascending set ids. FindTranslator repeats this order in
// its search, so the two must change together.
bool SortUnicodeTranslatorsCB(const tUnicodeTranslator* a, const tUnicodeTranslator* b) {
  if (a->IsToUnicode() != b->IsToUnicode()) return a->IsToUnicode();
  return a->charset() < b->charset();
}

tEnumRezReturnCode CountUnicodeTranslatorsCB(ResType, ConstStringPtr, uint16_t, int16_t,
                                             void* user) {
  // Counts normalisation maps and unusable tables too, so the total is an upper bound on the
  // translators created.
  ++*static_cast<int32_t*>(user);
  return kEnumRezContinue;
}

tEnumRezReturnCode CreateUnicodeTranslatorsCB(ResType type, ConstStringPtr, uint16_t, int16_t id,
                                              void*) {
  // A resource that fails to load is skipped without ending the enumeration.
  AddUnicodeTranslator(type, id);
  return kEnumRezContinue;
}

tUnicodeTranslator* FindTranslator(uint16_t charset, bool toUnicode) {
  // EUC Japanese has no lookup of its own here: a request for it is answered with the JIS table.
  if (charset == kCharsetEUCJapanese) charset = kCharsetJIS;
  // An empty registry gives hi = -1, so the loop is skipped and the answer is null.
  int32_t lo = 0, hi = nUnicodeTranslators - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    tUnicodeTranslator* t = ppUnicodeTranslators[mid];
    // Each successful lookup retries a fallback that is still unbound.
    if (t->IsToUnicode() == toUnicode && t->charset() == charset) {
      (void)t->Check();
      return t;
    }
    // When directions differ, t lies before the target exactly if t is a to-Unicode translator,
    // whatever the set ids are.
    bool before = t->IsToUnicode() != toUnicode ? t->IsToUnicode() : t->charset() < charset;
    if (before) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

}  // namespace

// Starts by freeing the previous tables, so it can be called again to reload. It also answers 0
// when nothing was loaded; lookups then find no translator.
int32_t InitializeUnicodeTranslators() {
  ShutdownUnicodeTranslators();
  const uint16_t system = GetSystemCharset();
  // A Unicode system set is treated like a single-byte one here and lands in BestSBCS.
  if (IsMultiByte(system) && !IsUnicode(system)) {
    BestMBCS = system;
    bPreferMBCS = true;
  } else {
    BestSBCS = system;
    bPreferMBCS = false;
  }
  int32_t count = 0;
  (void)ZQEnumResources(kUnicodeTableType, CountUnicodeTranslatorsCB, &count);
  if (count <= 0) return 0;
  ppUnicodeTranslators = static_cast<tUnicodeTranslator**>(
      ZQNewPtr(uint32_t(sizeof(tUnicodeTranslator*)) * uint32_t(count)));
  if (ppUnicodeTranslators == nullptr) return 0;
  // Must be set before the second enumeration, because AddUnicodeTranslator refuses to add beyond
  // it.
  maxUnicodeTranslators = count;
  (void)ZQEnumResources(kUnicodeTableType, CreateUnicodeTranslatorsCB, nullptr);
  // Lookups are reliable from here on. Being stable, the sort keeps two tables for the same set
  // and direction in load order.
  std::stable_sort(ppUnicodeTranslators, ppUnicodeTranslators + nUnicodeTranslators,
                   SortUnicodeTranslatorsCB);
  // Fallbacks looked up during loading may have searched the unsorted array: bind them now.
  for (int32_t i = 0; i < nUnicodeTranslators; ++i) (void)ppUnicodeTranslators[i]->Check();
  return 0;
}

void AddUnicodeTranslator(ResType type, int16_t id) {
  ZQHandle h = ZQGetResource(type, id);
  if (h == 0) return;
  const uint32_t size = ZQGetHandleSize(h);
  // Two bytes are the least that hold the kind. With the array full the resource is passed over,
  // even if it is a normalisation map, which takes no slot.
  if (size >= 2 && nUnicodeTranslators < maxUnicodeTranslators) {
    const auto* data = static_cast<const uint8_t*>(ZQLock(h, nullptr));
    if (data != nullptr) {
      // Normalisation maps share the resource type but carry no set id, so their data begins at
      // byte 2, while a translator's begins at byte 4 after the id.
      const uint16_t kind = uint16_t(Get16(data));
      CNormalizationMap* map = nullptr;
      switch (kind) {
        case kCanonicalDecompositions: map = &Decompositions; break;
        case kCanonicalCompositions: map = &Compositions; break;
        case kCompatibilityDecompositions: map = &CompatibilityDecompositions; break;
        case kCompatibilityCompositions: map = &CompatibilityCompositions; break;
        default: break;
      }
      if (map != nullptr) {
        (void)map->Load(data + 2, size - 2);
      } else if (size >= 4) {
        tUnicodeTranslator* t =
            tUnicodeTranslator::CreateTranslator(kind, uint16_t(Get16(data + 2)));
        // Init copies what it needs, so the resource can be released below. A translator that
        // refuses its data is deleted and leaves no gap in the array.
        if (t != nullptr && t->Init(data + 4, size - 4)) {
          ppUnicodeTranslators[nUnicodeTranslators++] = t;
        } else {
          delete t;
        }
      }
      ZQUnLock(h, 0);
    }
  }
  // Reached for every handle obtained, whether or not the table was usable.
  ZQReleaseResource(&h);
}

// Answers null when no such table is loaded. The registry keeps ownership, and the pointer is
// valid until the tables are shut down or reloaded.
tUnicodeTranslator* GetCharsetToUnicodeTranslator(uint16_t charset) {
  return FindTranslator(charset, true);
}

tUnicodeTranslator* GetUnicodeToCharsetTranslator(uint16_t charset) {
  return FindTranslator(charset, false);
}

void ShutdownUnicodeTranslators() {
  // Runs before the array is freed and while the count is still valid. With an empty registry the
  // loop does nothing.
  for (int32_t i = 0; i < nUnicodeTranslators; ++i) delete ppUnicodeTranslators[i];
  ZQDisposePtr(&ppUnicodeTranslators);
  nUnicodeTranslators = 0;
  maxUnicodeTranslators = 0;
  Decompositions.Dispose();
  Compositions.Dispose();
  CompatibilityDecompositions.Dispose();
  CompatibilityCompositions.Dispose();
}
