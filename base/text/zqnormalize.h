// Unicode normalisation maps: canonical (and compatibility) decompositions and compositions,
// loaded from "CHUC" resources at start-up (zqunitables.h) and used by the Unicode route when a
// caller asks for a composition mode.
//
// Map data (the resource from offset 2; integers big-endian):
//   0  1  N, the greatest source-sequence length the map holds
//   1  .. sections: length (4, header included), b (1, source length of every entry, 1..N),
//         lowest and highest first code point (4 + 4), entries: e (1, result count),
//         b source code points (4 each), e result code points (4 each).
// The length-1 section maps single characters; longer sections map sequences (a base and
// marks) to their result.
//
// Step functions answer 1 (the buffer now holds the result, *count set), 0 (no match), -1
// (more code points are needed) or -2 (the result needs more room than *room; *room is set to
// the count needed).
//
// Loaded once, read-only afterwards; single task thread.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The greatest number of code points a step reads, and the room (in code points) for a result.
constexpr int32_t kNormalizeBufferMax = 20;
constexpr int32_t kNormalizeRoom = 10;

struct CSingleCharNormalizationRec {
  std::vector<uint32_t> result;
};

struct CCharNormalizationRec {
  std::vector<uint32_t> source;
  std::vector<uint32_t> result;
};
using CCharNormalizationList = std::vector<CCharNormalizationRec>;

// The single-character map: source code point -> its result.
using CSingleCharNormalizationMap = std::unordered_map<uint32_t, CSingleCharNormalizationRec>;
// Code points that occur in second or later position of a multi-character source.
using CNormalizationCharMap = std::unordered_set<uint32_t>;
// First code point of a multi-character source -> the greatest such source length.
using CNormalizationBaseCharMap = std::unordered_map<uint32_t, uint8_t>;
// The sources of one length by first code point, in the order loaded.
using CCharNormalizationLenMapRec = std::unordered_map<uint32_t, CCharNormalizationList>;

class CNormalizationMap {
 public:
  // Reads the map data. True when every section was read; on false what was read before the
  // fault stays loaded.
  bool Load(const uint8_t* data, uint32_t length);
  void Dispose();
  bool empty() const { return single_.empty() && bases_.empty(); }

  // The greatest multi-character source length starting with cp; 0 when none.
  int32_t ValidBase(uint32_t cp) const;
  // True when cp occurs in second or later position of a multi-character source.
  bool ValidCombining(uint32_t cp) const;
  // Replaces buffer[0] by its single-character result (*count set to its length; 1 without a
  // record). Answers 1, or -2 with *room set to the count needed when *room is smaller.
  int32_t NormalizeSingle(uint32_t* buffer, int32_t* count, int32_t* room) const;
  // The multi-character match of buffer[0 .. *count) (see the header's answers); CR and LF
  // become CR LF.
  int32_t NormalizeMulti(uint32_t* buffer, int32_t* count, int32_t* room, bool final) const;

 private:
  // True when a source longer than count starts with buffer[0 .. count).
  bool LongerSourceExists(const uint32_t* buffer, int32_t count) const;

  int32_t maxLength_ = 0;
  CSingleCharNormalizationMap single_;
  CNormalizationCharMap combining_;
  CNormalizationBaseCharMap bases_;
  std::vector<CCharNormalizationLenMapRec> lengths_;  // index: source length
};

extern CNormalizationMap Decompositions;
extern CNormalizationMap Compositions;
extern CNormalizationMap CompatibilityDecompositions;
extern CNormalizationMap CompatibilityCompositions;

// The canonical combining class of a code point (0 for a starter), as the Unicode Character
// Database gives it.
uint8_t CanonicalCombiningClass(uint32_t cp);
// Puts each run of non-starters (class above 0) of codes[0 .. n) into canonical order: a stable
// sort by combining class.
void CanonicalOrder(uint32_t* codes, int32_t n);

// The step functions of a normalising conversion.
using tNormalizeStep = int32_t (*)(const CNormalizationMap& map, uint32_t* buffer,
                                   int32_t* count, int32_t* room, bool final);
// Decomposes: Hangul syllables arithmetically, other code points by the map.
int32_t decompose_unicode(const CNormalizationMap& map, uint32_t* buffer, int32_t* count,
                          int32_t* room, bool final);
// Composes: Hangul jamo arithmetically, other sequences by the map.
int32_t compose_unicode(const CNormalizationMap& map, uint32_t* buffer, int32_t* count,
                        int32_t* room, bool final);
