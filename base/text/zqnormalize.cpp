/*
 * Replaces code points by their decomposed or composed forms, using tables read from a binary map
 * plus arithmetic for Hangul. A map must be loaded before its tables hold anything;
 * decompose_unicode and compose_unicode then judge the count code points in buffer and rewrite
 * them in place. They answer 1 when buffer and count hold the result, 0 when the sequence has no
 * mapping, -1 when a further code point could still change the outcome, and -2 when room is too
 * small, with the size needed stored in room. Passing final rules out -1. Neither step sorts
 * combining marks; CanonicalOrder is a separate pass.
 */
#include "base/text/zqnormalize.h"

#include <algorithm>
#include <new>

CNormalizationMap Decompositions;
CNormalizationMap Compositions;
CNormalizationMap CompatibilityDecompositions;
CNormalizationMap CompatibilityCompositions;

namespace {

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr uint32_t kCR = 0x0D, kLF = 0x0A;

// Hangul by the Unicode Standard's arithmetic.
constexpr uint32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// These give 588 syllables per leading consonant and 11172 in all, so the syllables run from
// 0xAC00 to 0xD7A3.
constexpr uint32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr uint32_t kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

bool IsSyllable(uint32_t c) { return c >= kSBase && c < kSBase + kSCount; }
bool IsLV(uint32_t c) { return IsSyllable(c) && (c - kSBase) % kTCount == 0; }
bool IsL(uint32_t c) { return c >= kLBase && c < kLBase + kLCount; }
bool IsV(uint32_t c) { return c >= kVBase && c < kVBase + kVCount; }
// The lower bound is exclusive because index 0 stands for no trailing consonant; kTBase itself is
// not one.
bool IsT(uint32_t c) { return c > kTBase && c < kTBase + kTCount; }

// Section header: length, b, lowest and highest first code point.
constexpr uint32_t kSectionHeader = 13;

}  // namespace

// ---- loading ----

bool CNormalizationMap::Load(const uint8_t* data, uint32_t length) {
  Dispose();
  if (data == nullptr || length < 1) return false;
  try {
    maxLength_ = data[0];
    lengths_.resize(size_t(maxLength_) + 1);
    uint32_t at = 1, previousB = 1;
    // 18 + 4 * b is the smallest section: the 13-byte header, a record's count byte, b source code
    // points and one result code point. The test also makes the length and b readable below.
    while (length - at > 18 + 4 * previousB) {
      const uint32_t sectionLength = Get32(data + at);
      if (sectionLength > length - at || sectionLength < 18 + 4 * previousB) return false;
      const uint32_t b = data[at + 4];
      if (b < 1 || int32_t(b) > maxLength_) return false;
      const uint32_t end = at + sectionLength;
      uint32_t p = at + kSectionHeader;
      while (p < end) {
        const uint32_t e = data[p];
        // Computed in 64 bits so that the sum cannot wrap before it is compared with the section's
        // end.
        if (uint64_t(p) + 1 + 4 * uint64_t(b) + 4 * uint64_t(e) > end) return false;
        std::vector<uint32_t> source(b), result(e);
        for (uint32_t i = 0; i < b; ++i) source[i] = Get32(data + p + 1 + 4 * i);
        for (uint32_t i = 0; i < e; ++i) result[i] = Get32(data + p + 1 + 4 * b + 4 * i);
        p += 1 + 4 * b + 4 * e;
        if (b == 1) {
          single_[source[0]].result = std::move(result);
          continue;
        }
        // Sequences are indexed three ways: every code point after the first is a combining one,
        // the first remembers its longest source, and the record is filed under its length and
        // first code point.
        for (uint32_t i = 1; i < b; ++i) combining_.insert(source[i]);
        uint8_t& longest = bases_[source[0]];
        longest = std::max<uint8_t>(longest, uint8_t(b));
        lengths_[b][source[0]].push_back({std::move(source), std::move(result)});
      }
      previousB = b;
      at = end;
    }
    // What remains is too short for a section: the end of the map.
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void CNormalizationMap::Dispose() {
  maxLength_ = 0;
  single_.clear();
  combining_.clear();
  bases_.clear();
  lengths_.clear();
}

// ---- lookups ----

int32_t CNormalizationMap::ValidBase(uint32_t cp) const {
  auto it = bases_.find(cp);
  return it == bases_.end() ? 0 : it->second;
}

bool CNormalizationMap::ValidCombining(uint32_t cp) const { return combining_.count(cp) != 0; }

int32_t CNormalizationMap::NormalizeSingle(uint32_t* buffer, int32_t* count, int32_t* room) const {
  auto it = single_.find(buffer[0]);
  // A code point without an entry stands for itself, so this still answers 1.
  if (it == single_.end()) {
    *count = 1;
    return 1;
  }
  const auto& r = it->second.result;
  if (int32_t(r.size()) > *room) {
    *room = int32_t(r.size());
    return -2;
  }
  std::copy(r.begin(), r.end(), buffer);
  *count = int32_t(r.size());
  return 1;
}

// Tells whether the count code points are a proper prefix of some source. Only lengths above count
// are searched, so each source compared has enough elements.
bool CNormalizationMap::LongerSourceExists(const uint32_t* buffer, int32_t count) const {
  for (int32_t len = count + 1; len <= maxLength_ && len < int32_t(lengths_.size()); ++len) {
    auto it = lengths_[size_t(len)].find(buffer[0]);
    if (it == lengths_[size_t(len)].end()) continue;
    for (const CCharNormalizationRec& rec : it->second)
      if (std::equal(buffer, buffer + count, rec.source.begin())) return true;
  }
  return false;
}

int32_t CNormalizationMap::NormalizeMulti(uint32_t* buffer, int32_t* count, int32_t* room,
                                          bool final) const {
  const int32_t n = *count;
  if (buffer[0] == kCR) {
    // A lone CR must wait, since an LF may follow and the pair gives one CR LF, not two.
    if (n == 1 && !final) return -1;
    if (n == 1 || (n == 2 && buffer[1] == kLF)) {
      buffer[0] = kCR;
      buffer[1] = kLF;
      *count = 2;
      return 1;
    }
    return 0;
  }
  if (buffer[0] == kLF) {
    buffer[0] = kCR;
    buffer[1] = kLF;
    *count = 2;
    return 1;
  }
  // Also rejects a first code point that begins no sequence, as ValidBase answers 0 for it.
  if (n > ValidBase(buffer[0])) return 0;
  // The longest match wins: even if these n code points have a mapping, it is held back while a
  // longer source could still match.
  if (!final && LongerSourceExists(buffer, n)) return -1;
  if (n >= int32_t(lengths_.size())) return 0;
  auto it = lengths_[size_t(n)].find(buffer[0]);
  if (it == lengths_[size_t(n)].end()) return 0;
  for (const CCharNormalizationRec& rec : it->second) {
    if (!std::equal(buffer, buffer + n, rec.source.begin())) continue;
    if (int32_t(rec.result.size()) > *room) {
      *room = int32_t(rec.result.size());
      return -2;
    }
    std::copy(rec.result.begin(), rec.result.end(), buffer);
    *count = int32_t(rec.result.size());
    return 1;
  }
  return 0;
}

// ---- canonical order ----

namespace {

struct CombiningRun {
  uint32_t first, last;
  uint8_t ccc;
};
// Must be sorted by first and free of overlaps, because the lookup is a binary search.
constexpr CombiningRun kCombiningRuns[] = {
#include "base/text/zqcombiningclass.inc"
};

}  // namespace

uint8_t CanonicalCombiningClass(uint32_t cp) {
  const CombiningRun* end = kCombiningRuns + sizeof kCombiningRuns / sizeof kCombiningRuns[0];
  const CombiningRun* it =
      std::upper_bound(kCombiningRuns, end, cp, [](uint32_t c, const CombiningRun& r) { return c < r.first; });
  // The search finds the first run starting after cp, so only the run before it can contain cp; a
  // gap between runs gives class 0.
  if (it == kCombiningRuns) return 0;
  --it;
  return cp <= it->last ? it->ccc : 0;
}

void CanonicalOrder(uint32_t* codes, int32_t n) {
  // Insertion sort: the runs are short, and it is stable.
  for (int32_t i = 1; i < n; ++i) {
    const uint32_t c = codes[i];
    const uint8_t cc = CanonicalCombiningClass(c);
    if (cc == 0) continue;
    int32_t j = i;
    while (j > 0) {
      const uint8_t before = CanonicalCombiningClass(codes[j - 1]);
      // A class 0 code point is a barrier that marks never cross, and equal classes keep their
      // order. Classes 0, 230, 220 become 0, 220, 230.
      if (before == 0 || before <= cc) break;
      codes[j] = codes[j - 1];
      --j;
    }
    codes[j] = c;
  }
}

// ---- steps ----

int32_t decompose_unicode(const CNormalizationMap& map, uint32_t* buffer, int32_t* count,
                          int32_t* room, bool final) {
  if (*count == 1) {
    const uint32_t c = buffer[0];
    if (IsSyllable(c)) {
      // For 0xD55C, s is 10588 and t is 4, giving 0x1112, 0x1161 and 0x11AB. With t 0 only two
      // code points result.
      const uint32_t s = c - kSBase, t = s % kTCount;
      const int32_t need = t != 0 ? 3 : 2;
      if (*room < need) {
        *room = need;
        return -2;
      }
      buffer[0] = kLBase + s / kNCount;
      buffer[1] = kVBase + (s % kNCount) / kTCount;
      if (t != 0) buffer[2] = kTBase + t;
      *count = need;
      return 1;
    }
    if (map.ValidBase(c) > 0 && !final) return -1;
    return map.NormalizeSingle(buffer, count, room);
  }
  // A sequence can match only if its last code point occurs after the first in some source, so
  // this rejects most others before the search.
  if (!map.ValidCombining(buffer[*count - 1])) return 0;
  return map.NormalizeMulti(buffer, count, room, final);
}

int32_t compose_unicode(const CNormalizationMap& map, uint32_t* buffer, int32_t* count,
                        int32_t* room, bool final) {
  const int32_t n = *count;
  const uint32_t first = buffer[0];
  if (n == 1) {
    // A leading consonant or an LV syllable may still take a vowel or a trailing consonant.
    if ((map.ValidBase(first) > 0 || IsL(first) || IsLV(first)) && !final) return -1;
    return map.NormalizeSingle(buffer, count, room);
  }
  if (IsL(first) || IsSyllable(first)) {
    if (IsL(first) && IsV(buffer[1])) {
      // The reverse of the decomposition: 0x1112 and 0x1161 give 0xD558, and a trailing 0x11AB
      // adds 4 to make 0xD55C.
      const uint32_t lv = kSBase + ((first - kLBase) * kVCount + (buffer[1] - kVBase)) * kTCount;
      if (n == 2) {
        // A trailing consonant may still follow and belongs in the same syllable.
        if (!final) return -1;
        buffer[0] = lv;
        *count = 1;
        return 1;
      }
      if (n == 3 && IsT(buffer[2])) {
        buffer[0] = lv + (buffer[2] - kTBase);
        *count = 1;
        return 1;
      }
      return 0;
    }
    // Only a syllable without a trailing consonant can take one. Other sequences starting with
    // Hangul answer 0 here and never reach the map.
    if (n == 2 && IsLV(first) && IsT(buffer[1])) {
      buffer[0] = first + (buffer[1] - kTBase);
      *count = 1;
      return 1;
    }
    return 0;
  }
  if (!map.ValidCombining(buffer[n - 1])) return 0;
  return map.NormalizeMulti(buffer, count, room, final);
}
