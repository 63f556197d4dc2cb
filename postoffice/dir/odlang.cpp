/*
 * Folds text for matching, splits it into words and compares them. The four 256-byte tables are
 * built at compile time, and GetMatchTable chooses among three of them by charset. WordMatch draws
 * words from pattern and text through NextWord, which finds them with FindWord, and compares each
 * pair with pstrccmp. Since pstrccmp folds only its second string, the pattern should already have
 * been through pLangUpper with the same charset. MungeMultiByteSpaces has to run before the
 * splitting if double-width spaces are to separate words.
 */
#include "postoffice/dir/odlang.h"

#include <array>
#include <cstring>

#include "base/text/zqcharset.h"
#include "base/text/zqmbstring.h"

namespace {

using Table = std::array<uint8_t, 256>;

// Bytes 0x00-0x7F of every match table: a-z to A-Z, the backslash to the slash.
constexpr Table LowerHalf(const uint8_t* upper) {
  Table t{};
  for (int i = 0; i < 128; ++i) {
    uint8_t b = uint8_t(i);
    if (b >= 'a' && b <= 'z') b = uint8_t(b - 32);
    if (b == '\\') b = '/';
    t[size_t(i)] = b;
  }
  // The upper 128 entries come from the given list. With null they map to themselves, so kUpper
  // folds ASCII letters and the backslash only.
  for (int i = 128; i < 256; ++i) t[size_t(i)] = upper == nullptr ? uint8_t(i) : upper[i - 128];
  return t;
}

constexpr Table Identity() {
  Table t{};
  for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(i);
  return t;
}

// Macintosh Roman, bytes 128-255: accented letters to their base letters, typographic
// punctuation to ASCII.
constexpr uint8_t kMacUpper[128] = {
    65,  65,  67,  69,  78,  79,  85,  65,  65,  65,  65,  65,  65,  67,  69,  69,   // 128
    69,  69,  73,  73,  73,  73,  78,  79,  79,  79,  79,  79,  85,  85,  85,  85,   // 144
    160, 161, 162, 163, 164, 46,  166, 83,  168, 169, 170, 171, 172, 173, 65,  79,   // 160
    176, 177, 178, 179, 180, 77,  68,  83,  80,  80,  186, 65,  79,  79,  65,  79,   // 176
    63,  33,  194, 195, 70,  197, 68,  60,  62,  46,  202, 65,  65,  79,  79,  79,   // 192
    45,  45,  34,  34,  39,  39,  214, 215, 89,  89,  47,  219, 60,  62,  70,  70,   // 208
    224, 46,  39,  34,  37,  65,  69,  65,  69,  69,  73,  73,  73,  73,  79,  79,   // 224
    32,  79,  85,  85,  85,  49,  246, 247, 250, 249, 250, 251, 252, 253, 254, 255,  // 240
};

// Windows 1252, bytes 128-255.
constexpr uint8_t kWinUpper[128] = {
    128, 129, 44,  70,  132, 46,  134, 135, 94,  137, 83,  60,  79,  141, 142, 143,  // 128
    144, 39,  39,  34,  34,  46,  45,  45,  126, 153, 83,  62,  79,  157, 158, 89,   // 144
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 60,  172, 45,  174, 45,   // 160
    176, 177, 178, 179, 180, 77,  182, 46,  184, 185, 186, 62,  188, 189, 190, 63,   // 176
    65,  65,  65,  65,  65,  65,  65,  67,  69,  69,  69,  69,  73,  73,  73,  73,   // 192
    68,  78,  79,  79,  79,  79,  79,  215, 79,  85,  85,  85,  85,  89,  222, 83,   // 208
    65,  65,  65,  65,  65,  65,  65,  67,  69,  69,  69,  69,  73,  73,  73,  73,   // 224
    79,  78,  79,  79,  79,  79,  79,  247, 79,  85,  85,  85,  85,  89,  254, 89,   // 240
};

constexpr Table kRaw = Identity();
constexpr Table kMac = LowerHalf(kMacUpper);
constexpr Table kWin = LowerHalf(kWinUpper);
constexpr Table kUpper = LowerHalf(nullptr);

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A multibyte set whose text holds a multibyte character among its first two characters.
bool MultiByteText(uint16_t charset, ConstStringPtr text) {
  return IsMultiByte(charset) && MBInPStr(text, 2, charset);
}

}  // namespace

const uint8_t* RawMatchTable = nullptr;
const uint8_t* MacMatchTable = nullptr;
const uint8_t* WinMatchTable = nullptr;
const uint8_t* UpperMatchTable = nullptr;

// The results point into constant tables that last as long as the program, so a caller may keep
// them and must not free them.
const uint8_t* LoadTransTable(int16_t id) {
  switch (id) {
    case 129: return kRaw.data();
    case 132: return kMac.data();
    case 133: return kWin.data();
    case 134: return kUpper.data();
    default: return nullptr;
  }
}

int32_t InitLangProcs() {
  if (RawMatchTable == nullptr) {
    RawMatchTable = LoadTransTable(129);
    MacMatchTable = LoadTransTable(132);
    WinMatchTable = LoadTransTable(133);
    UpperMatchTable = LoadTransTable(134);
  }
  return UpperMatchTable == nullptr ? 4705 : 0;
}

const uint8_t* GetMatchTable(uint16_t charset) {
  // The tables are constant, so they answer even before InitLangProcs.
  if (charset == 10000) return kMac.data();
  if (charset == 1252) return kWin.data();
  return kUpper.data();
}

void pLangUpper(uint16_t charset, StringPtr text) {
  // Multibyte text stays as it is, because a trail byte can have the value of an ASCII letter and
  // folding it would change the character.
  if (text == nullptr || MultiByteText(charset, text)) return;
  const uint8_t* table = GetMatchTable(charset);
  for (int i = 1; i <= text[0]; ++i) text[i] = table[text[i]];
}

// An empty first string matches anything. -2 means the first is a proper beginning of the second:
// "SMI" against "Smith" agrees for three characters and is shorter. An unfolded "smi" gives 1
// instead, as 's' (115) is above the folded 'S' (83).
int32_t pstrccmp(uint16_t charset, ConstStringPtr first, ConstStringPtr second) {
  if (first == nullptr || first[0] == 0) return 0;
  static const uint8_t kEmpty[1] = {0};
  if (second == nullptr) second = kEmpty;
  const uint8_t* table = GetMatchTable(charset);
  // One multibyte string is enough to have both compared byte for byte, in step with pLangUpper,
  // which leaves such text unfolded.
  if (MultiByteText(charset, first) || MultiByteText(charset, second)) table = kRaw.data();
  const int n = first[0] < second[0] ? first[0] : second[0];
  for (int i = 1; i <= n; ++i) {
    const uint8_t a = kRaw[first[i]];
    const uint8_t b = table[second[i]];
    if (a != b) return a > b ? 1 : -1;
  }
  if (first[0] == second[0]) return 0;
  return first[0] > second[0] ? 1 : -2;
}

// Answers where the scan stopped, on the separator and not behind it; the next call skips it. With
// ',' the text "Smith , John" gives the word 0-5 and answers 6. The remaining ", John" gives 2-6.
// A blank separator stands for any run of blanks, tabs and line ends.
int32_t FindWord(const uint8_t* text, int32_t length, uint8_t separator, ZQOffPair* offsets) {
  int32_t i = 0;
  if (separator != ' ') {
    while (i < length && text[i] == separator) ++i;
  }
  while (i < length && IsBlank(text[i])) ++i;
  const int32_t start = i;
  if (separator == ' ') {
    while (i < length && !IsBlank(text[i])) ++i;
    offsets->start = start;
    offsets->end = i;
    return i;
  }
  while (i < length && text[i] != separator) ++i;
  int32_t end = i;
  while (end > start && IsBlank(text[end - 1])) --end;
  offsets->start = start;
  offsets->end = end;
  return i;
}

// A word longer than maximum is cut, but the cursor still passes all of it, so its rest never
// shows up as another word. Empty words between separators are skipped. The word buffer needs
// maximum + 1 bytes.
bool NextWord(const uint8_t** cursor, StringPtr word, int32_t* left, int32_t maximum,
              uint8_t separator) {
  if (maximum > 255) maximum = 255;
  if (maximum < 0) maximum = 0;
  word[0] = 0;
  while (*left > 0) {
    ZQOffPair at{};
    const int32_t used = FindWord(*cursor, *left, separator, &at);
    const uint8_t* found = *cursor + at.start;
    const int32_t size = at.end - at.start;
    *cursor += used;
    *left -= used;
    if (size > 0) {
      const int32_t n = size < maximum ? size : maximum;
      std::memcpy(word + 1, found, size_t(n));
      word[0] = uint8_t(n);
      return true;
    }
    if (used == 0) {
      // Only a separator can stop a word at once: step over it.
      ++*cursor;
      --*left;
    }
  }
  return false;
}

// With skip at 0 or more, pattern words must match successive text words after that many are
// passed over. A negative skip lets each pattern word search onward, still in order. "JO SM"
// against "John Q Smith" gives 1 with skip 0, since "SM" meets "Q", but -2 with skip -1, where
// "Smith" is reached. An empty pattern gives 0.
int32_t WordMatch(uint16_t charset, ConstStringPtr pattern, ConstStringPtr text, int32_t skip,
                  uint8_t separator) {
  constexpr int32_t kWordMax = 200;
  Str255 patternWord;
  Str255 textWord;
  const uint8_t* pc = pattern + 1;
  int32_t pleft = pattern[0];
  const uint8_t* tc = text + 1;
  int32_t tleft = text[0];
  for (int32_t i = 0; i < skip; ++i) {
    if (!NextWord(&tc, textWord, &tleft, kWordMax, separator)) break;
  }
  bool partial = false;
  while (NextWord(&pc, patternWord, &pleft, kWordMax, separator)) {
    int32_t result = 1;  // the text has no word left
    bool matched = false;
    while (NextWord(&tc, textWord, &tleft, kWordMax, separator)) {
      result = pstrccmp(charset, patternWord, textWord);
      if (result == 0 || result == -2) {
        matched = true;
        if (result == -2) partial = true;
        break;
      }
      if (skip >= 0) break;
    }
    // This is the last comparison's result, or 1 when the text had no word left for this pattern
    // word.
    if (!matched) return result;
  }
  return partial ? -2 : 0;
}

namespace {

// The base library's stepping counts Johab as single-byte; here a Johab character is two bytes
// when a lead byte 0x84-0xF9 has a trail byte of 0x31 or more behind it.
int32_t JohabCharLen(const uint8_t* p, const uint8_t* end) {
  return p + 1 < end && p[0] >= 0x84 && p[0] <= 0xF9 && p[1] >= 0x31 ? 2 : 1;
}

bool HoldsMultiByte(ConstStringPtr text, uint16_t charset) {
  if (charset != 1361) return MBInPStr(text, 0, charset);
  const uint8_t* p = text + 1;
  const uint8_t* end = p + text[0];
  for (; p < end; p += JohabCharLen(p, end)) {
    if (JohabCharLen(p, end) > 1) return true;
  }
  return false;
}

}  // namespace

void MungeMultiByteSpaces(StringPtr text, uint16_t charset) {
  if (text == nullptr || !IsMultiByte(charset) || !HoldsMultiByte(text, charset)) return;
  uint8_t lead;
  uint8_t trail;
  switch (charset) {
    case 932:
    case 10001: lead = 0x81; trail = 0x40; break;
    case 936:
    case 949:
    case 10003:
    case 10025: lead = 0xA1; trail = 0xA1; break;
    // In Johab A1 A1 is a Hangul syllable; the double-width space is D9 31.
    case 1361: lead = 0xD9; trail = 0x31; break;
    case 950:
    case 10002: lead = 0xA1; trail = 0x40; break;
    default: return;
  }
  uint8_t* const start = text + 1;
  uint8_t* const end = start + text[0];
  uint8_t* p = start;
  while (p < end) {
    if (p + 1 < end && p[0] == lead && p[1] == trail) {
      // Two bytes are replaced by two blanks, so the length byte and all later characters stay
      // where they are.
      p[0] = ' ';
      p[1] = ' ';
      p += 2;
      continue;
    }
    // Stepping by whole characters keeps a trail byte and the following lead byte from passing for
    // a space. In charset 949 the bytes B0 A1 A1 B0 are two characters, and the A1 A1 in the
    // middle must stay.
    const uint8_t* next =
        charset == 1361 ? p + JohabCharLen(p, end) : MBNextChar(start, p, end, charset);
    // When the step does not advance, p still moves one byte, so the loop ends.
    p = next > p ? const_cast<uint8_t*>(next) : p + 1;
  }
}
