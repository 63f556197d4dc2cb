// Length-prefixed and NUL-terminated strings, and byte-block fill and move.

#include "base/text/zqstring.h"

#include <algorithm>
#include <cstring>

#include "base/mem/zqmem.h"
#include "base/text/zqcharset.h"
#include "base/text/zqmbstring.h"

namespace {

constexpr int kMaxPString = 255;  // the most a length byte can say
constexpr int kEnumsWordMax = 51;  // enums' buffer is 52 bytes with its terminator

constexpr unsigned char UpperAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// A negative capacity becomes 0 and 300 becomes 255, so a length cut to this result fits the
// length byte.
constexpr int ClampCapacity(int capacity) {
  return std::clamp(capacity, 0, kMaxPString);
}

// Reading null as length 0 lets callers skip the copy on a zero length and never touch a null
// source's characters.
int PLength(ConstStringPtr s) {
  return s ? s[0] : 0;
}

}  // namespace

// ---- Length-prefixed strings ----

StringPtr pstrcpy(StringPtr dst, ConstStringPtr src) {
  if (!dst) return dst;
  const int n = PLength(src);
  // The length byte is stored last: where the buffers overlap, dst[0] may be one of src's
  // characters and must be moved before it is overwritten.
  if (n > 0) std::memmove(dst + 1, src + 1, static_cast<size_t>(n));
  dst[0] = static_cast<unsigned char>(n);
  return dst;
}

StringPtr pstrncpy(StringPtr dst, ConstStringPtr src, int capacity) {
  if (!dst) return dst;
  const int n = std::min(PLength(src), ClampCapacity(capacity));
  if (n > 0) std::memmove(dst + 1, src + 1, static_cast<size_t>(n));
  dst[0] = static_cast<unsigned char>(n);
  return dst;
}

StringPtr pstrcat(StringPtr dst, ConstStringPtr src) {
  if (!dst) return dst;
  const int a = dst[0];
  const int b = PLength(src);
  if (b == 0) return dst;
  // Past 255 the appended text is kept whole and the end of dst gives way.
  const int start = (a + b <= kMaxPString) ? a : kMaxPString - b;
  // With a = 200 and b = 100, start is 155: the new text fills indices 156 to 255, overwriting the
  // last 45 characters of dst, and the length becomes 255.
  std::memmove(dst + 1 + start, src + 1, static_cast<size_t>(b));
  dst[0] = static_cast<unsigned char>(start + b);
  return dst;
}

StringPtr pstrcatn(StringPtr dst, ConstStringPtr src, int capacity) {
  if (!dst) return dst;
  const int cap = ClampCapacity(capacity);
  const int a = dst[0];
  if (a >= cap) {
    dst[0] = static_cast<unsigned char>(cap);
    return dst;
  }
  // The early return above leaves a below cap, so cap - a is at least 1 and the count cannot go
  // negative.
  const int b = std::min(PLength(src), cap - a);
  if (b > 0) std::memmove(dst + 1 + a, src + 1, static_cast<size_t>(b));
  dst[0] = static_cast<unsigned char>(a + b);
  return dst;
}

int pstreq(ConstStringPtr a, ConstStringPtr b) {
  const int n = PLength(a);
  if (n != PLength(b)) return 0;
  // Testing n first keeps memcmp away from null pointers, so two null strings, or null and an
  // empty string, compare equal.
  return (n == 0 || std::memcmp(a + 1, b + 1, static_cast<size_t>(n)) == 0) ? 1 : 0;
}

int ZQCompString(ConstStringPtr a, ConstStringPtr b) {
  const int la = PLength(a);
  const int lb = PLength(b);
  const int n = std::min(la, lb);
  for (int i = 1; i <= n; ++i) {
    const unsigned char ca = UpperAscii(a[i]);
    const unsigned char cb = UpperAscii(b[i]);
    // Bytes compare unsigned after folding to upper case, so 0x80 and above sort after ASCII, and
    // "_" (0x5F) sorts after every letter, lower-case ones included.
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

int ZQApproxCompString(ConstStringPtr a, ConstStringPtr b) {
  return ZQCompString(a, b);
}

void pUppercase(StringPtr s) {
  const int n = PLength(s);
  for (int i = 1; i <= n; ++i) s[i] = UpperAscii(s[i]);
}

void pStripSpace(StringPtr s) {
  const int n = PLength(s);
  int out = 1;
  for (int i = 1; i <= n; ++i) {
    // out never runs ahead of i, so compacting in place overwrites only bytes already read: "a b"
    // becomes "ab" with length 2.
    if (s[i] != ' ') s[out++] = s[i];
  }
  if (s) s[0] = static_cast<unsigned char>(out - 1);
}

void pDelete(StringPtr s, int position, int count) {
  const int n = PLength(s);
  if (position < 1) position = 1;
  // A null s has n = 0 while position is at least 1, so it leaves here before s is dereferenced.
  if (position > n || count <= 0) return;
  count = std::min(count, n - position + 1);
  // With n = 10, position = 4 and count = 3, the tail is 4: characters 7 to 10 move down to 4 to 7
  // and the length becomes 7.
  const int tail = n - (position - 1 + count);
  std::memmove(s + position, s + position + count, static_cast<size_t>(tail));
  s[0] = static_cast<unsigned char>(n - count);
}

void pInsertChar(StringPtr s, int position, unsigned char ch) {
  (void)pSafeInsertChar(s, position, ch, kMaxPString);
}

int pSafeInsertChar(StringPtr s, int position, unsigned char ch, int capacity) {
  if (!s) return 0;
  const int n = s[0];
  if (position < 0) position = 0;
  // position equal to n is allowed and appends; the move below then shifts zero bytes.
  if (position > n || n >= ClampCapacity(capacity)) return 0;
  std::memmove(s + position + 2, s + position + 1, static_cast<size_t>(n - position));
  s[position + 1] = ch;
  s[0] = static_cast<unsigned char>(n + 1);
  return 1;
}

namespace {

// Opens a gap of count bytes after the first position characters and copies ins's first count
// characters into it. REQUIRES: 0 <= position <= len(s), len(s) + count <= 255.
void InsertBytes(StringPtr s, int position, ConstStringPtr ins, int count) {
  const int n = s[0];
  if (count <= 0) return;
  // The tail moves up before ins is copied, or the copy would overwrite it. ins is read after this
  // move, so it must not share bytes with s.
  std::memmove(s + position + 1 + count, s + position + 1, static_cast<size_t>(n - position));
  std::memmove(s + position + 1, ins + 1, static_cast<size_t>(count));
  s[0] = static_cast<unsigned char>(n + count);
}

}  // namespace

int pInsertStr(StringPtr s, int position, ConstStringPtr ins, int capacity) {
  if (!s) return 0;
  const int n = s[0];
  const int cap = ClampCapacity(capacity);
  if (position < 0) position = 0;
  // A full string answers 0 here even when ins is empty, whereas pSafeInsertStr answers 1 for an
  // empty ins at exactly full capacity.
  if (position > n || n >= cap) return 0;
  const int want = PLength(ins);
  // With 8 characters, capacity 10 and a 5-character ins, 2 characters go in and the answer is 0
  // although s has changed.
  const int count = std::min(want, cap - n);
  InsertBytes(s, position, ins, count);
  return count == want ? 1 : 0;
}

int pSafeInsertStr(StringPtr s, int position, ConstStringPtr ins, int capacity) {
  if (!s) return 0;
  const int n = s[0];
  const int want = PLength(ins);
  if (position < 0) position = 0;
  // The full length is tested before any byte moves, which makes the insertion all or nothing and
  // meets the precondition of InsertBytes.
  if (position > n || n + want > ClampCapacity(capacity)) return 0;
  InsertBytes(s, position, ins, want);
  return 1;
}

void FunnyFilter(StringPtr s, ConstStringPtr from, ConstStringPtr to) {
  const int n = PLength(s);
  const int nf = PLength(from);
  const int nt = PLength(to);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= nf; ++j) {
      if (s[i] == from[j]) {
        if (j <= nt) s[i] = to[j];
        // Stopping at the first hit keeps a replacement from being matched again: from "ab" to
        // "bc" turns "a" into "b", not on into "c".
        break;
      }
    }
  }
}

void PadWithZeroes(StringPtr s, int size) {
  if (!s) return;
  const int first = s[0] + 1;
  // For size 32 and length 5, first is 6 and the 26 bytes at indices 6 to 31 are cleared. A string
  // that already fills the buffer is left alone.
  if (size > first) std::memset(s + first, 0, static_cast<size_t>(size - first));
}

const char* enums(int n, const char* text) {
  thread_local char word[kEnumsWordMax + 1];
  word[0] = 0;
  if (!text || n < 0) return word;
  const char* p = text;
  for (int i = 0; i < n; ++i) {
    // Each round steps past exactly one blank, so in "a  b" word 1 is empty and word 2 is "b".
    // When the blanks run out, word is still the empty string set above.
    p = std::strchr(p, ' ');
    if (!p) return word;
    ++p;
  }
  const size_t len = std::strcspn(p, " ");
  const size_t keep = std::min(len, static_cast<size_t>(kEnumsWordMax));
  std::memcpy(word, p, keep);
  word[keep] = 0;
  return word;
}

// ---- Conversions ----

StringPtr CtoPstr(char* text) {
  if (!text) return nullptr;
  const size_t n = strnlen(text, kMaxPString);
  // The length byte takes the room of the terminator, so no extra byte is needed; the characters
  // must move up before text[0] is overwritten.
  std::memmove(text + 1, text, n);
  text[0] = static_cast<char>(n);
  return reinterpret_cast<StringPtr>(text);
}

char* PtoCstr(StringPtr s) {
  if (!s) return nullptr;
  // The length is saved first because the move overwrites s[0]. The terminator then lands at index
  // n, where the last character stood.
  const size_t n = s[0];
  std::memmove(s, s + 1, n);
  s[n] = 0;
  return reinterpret_cast<char*>(s);
}

StringPtr CtoPstrcpy(StringPtr dst, const char* text) {
  return CtoPstrncpy(dst, text, kMaxPString);
}

StringPtr CtoPstrncpy(StringPtr dst, const char* text, int capacity) {
  if (!dst) return dst;
  const size_t n = text ? strnlen(text, static_cast<size_t>(ClampCapacity(capacity))) : 0;
  if (n > 0) std::memmove(dst + 1, text, n);
  dst[0] = static_cast<unsigned char>(n);
  return dst;
}

char* PtoCstrcpy(char* dst, ConstStringPtr s) {
  return PtoCstrncpy(dst, s, kMaxPString);
}

char* PtoCstrncpy(char* dst, ConstStringPtr s, int capacity) {
  if (!dst) return dst;
  // No upper clamp is needed, since a length byte already limits the count to 255.
  const int n = std::min(PLength(s), std::max(capacity, 0));
  if (n > 0) std::memmove(dst, s + 1, static_cast<size_t>(n));
  dst[n] = 0;
  return dst;
}

StringPtr DatatoPstrncpy(StringPtr dst, const void* data, int32_t length, int capacity) {
  if (!dst) return dst;
  int32_t n = std::min<int32_t>(std::max<int32_t>(length, 0), ClampCapacity(capacity));
  if (!data) n = 0;
  if (n > 0) std::memmove(dst + 1, data, static_cast<size_t>(n));
  dst[0] = static_cast<unsigned char>(n);
  return dst;
}

// ---- NUL-terminated strings ----

char* cstrncpy(char* dst, const char* src, int capacity) {
  if (!dst) return dst;
  const size_t cap = static_cast<size_t>(std::max(capacity, 0));
  const size_t n = src ? strnlen(src, cap) : 0;
  if (n > 0) std::memmove(dst, src, n);
  dst[n] = 0;
  return dst;
}

char* cstrncat(char* dst, const char* src, int capacity) {
  if (!dst) return dst;
  const size_t cap = static_cast<size_t>(std::max(capacity, 0));
  // The scan stops at cap, so cap - a cannot wrap below zero. For a longer dst, a equals cap,
  // nothing is appended and the terminator at dst[cap] makes the cut.
  const size_t a = strnlen(dst, cap);
  const size_t b = src ? strnlen(src, cap - a) : 0;
  if (b > 0) std::memmove(dst + a, src, b);
  dst[a + b] = 0;
  return dst;
}

const char* stristr(const char* text, const char* sub) {
  if (!text) return nullptr;
  if (!sub || !*sub) return text;
  const unsigned char first = UpperAscii(static_cast<unsigned char>(*sub));
  for (const char* p = text; *p; ++p) {
    if (UpperAscii(static_cast<unsigned char>(*p)) != first) continue;
    size_t i = 1;
    // The terminator of text differs from any remaining character of sub, so the comparison ends
    // there and never reads past the text.
    while (sub[i] && UpperAscii(static_cast<unsigned char>(p[i])) ==
                         UpperAscii(static_cast<unsigned char>(sub[i]))) {
      ++i;
    }
    if (!sub[i]) return p;
  }
  return nullptr;
}

char* stristr(char* text, const char* sub) {
  return const_cast<char*>(stristr(static_cast<const char*>(text), sub));
}

bool ZQCopyCStr(char** ptr, const char* text) {
  if (!ptr) return false;
  // The old block is freed before text is read, so text must not point into it.
  ZQDisposePtr(ptr);
  if (!text) return true;
  const size_t size = std::strlen(text) + 1;
  char* block = static_cast<char*>(ZQNewPtr(static_cast<uint32_t>(size)));
  if (!block) return false;
  std::memcpy(block, text, size);
  *ptr = block;
  return true;
}

int32_t BruteSearch(const void* data, int32_t length, ConstStringPtr pattern) {
  const int32_t m = PLength(pattern);
  if (!data || m == 0 || length < m) return -1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The last start tried is length - m: with 10 bytes and a 3-byte pattern, starts run from 0 to 7
  // and no read passes the end.
  for (int32_t start = 0; start + m <= length; ++start) {
    int32_t i = 0;
    while (i < m && UpperAscii(bytes[start + i]) == UpperAscii(pattern[1 + i])) ++i;
    if (i == m) return start;
  }
  return -1;
}

int32_t ZQGetNumCharacters(const char* text, const char* sub) {
  // An empty pattern would match at every step without moving forward.
  if (!text || !sub || !*sub) return 0;
  // Matches start on character boundaries of the system character set, and the search goes on
  // after the whole match, which ends on a boundary too.
  const uint16_t charset = GetSystemCharset();
  // Stepping by the whole match in bytes keeps matches from overlapping: "aa" is counted twice in
  // "aaaa", not three times.
  const size_t step = std::strlen(sub);
  int32_t count = 0;
  for (const char* p = MBstrstr(text, sub, charset); p; p = MBstrstr(p + step, sub, charset))
    ++count;
  return count;
}

// ---- Byte blocks ----

void ClearMem(void* block, int32_t length) {
  // A negative length must be stopped before the cast, which would turn it into a huge unsigned
  // size.
  if (block && length > 0) std::memset(block, 0, static_cast<size_t>(length));
}

void FillChar(void* block, int32_t length, unsigned char byte) {
  if (block && length > 0) std::memset(block, byte, static_cast<size_t>(length));
}

void ZQBlockMove(const void* source, void* destination, int32_t length) {
  if (source && destination && length > 0) {
    std::memmove(destination, source, static_cast<size_t>(length));
  }
}

void ZQHugeMove(const void* source, void* destination, int32_t length) {
  // memmove chooses the direction exactly so: forward when the destination lies below.
  ZQBlockMove(source, destination, length);
}
