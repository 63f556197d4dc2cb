/*
 * Puts a reply-style prefix before a subject, counting repeats instead of stacking them. The
 * subject is first compared with the prefix to find how much of it is an old prefix, then
 * translated, stripped of that part and joined to the new head. All strings are length-prefixed.
 */
#include "store/names/subject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text/zqresource.h"
#include "base/text/zqtranslate.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/server/sysprofile.h"
#include "store/record/storeenv.h"

namespace {

constexpr uint32_t kSubjectMax = 81;
constexpr uint32_t kNewPrefixMax = 29;

uint16_t Charset(uint16_t set) {
  return set != 0 ? set : uint16_t(SysProfile.messageCharset);
}

}  // namespace

void PrefixSubject(const uint8_t* subject, uint16_t charset, uint8_t* destination,
                   uint16_t destCharset, int16_t prefixNumber, const uint8_t* prefix) {
  // 1.
  uint8_t p[256];
  if (prefix != nullptr) {
    std::memcpy(p, prefix, size_t(prefix[0]) + 1);
  } else {
    ZQGetIndString(p, 1090, prefixNumber);
  }
  const uint32_t tLength = std::min<uint32_t>(subject[0], kSubjectMax);
  const uint8_t* t = subject + 1;
  const uint16_t from = Charset(charset);
  const uint16_t to = Charset(destCharset);
  // 2. How far the subject carries the prefix already.
  const uint8_t* matchT = GetMatchTable(from);
  const uint8_t* matchP = GetMatchTable(StoreCharset());
  // n is the number to show (1 means the plain prefix), cut the characters kept before the number,
  // and removed the bytes taken off the subject.
  uint32_t n = 1;
  uint32_t cut = 0;
  uint32_t removed = 0;
  // With prefix "Re: ", "Re: Plan" matches through i = 4 and becomes "Re(2): Plan". "Re(2): Plan"
  // stops at the bracket with i = 2 and j = 4, so n = 3 and removed = 7, giving "Re(3): Plan".
  for (uint32_t i = 0; i < tLength; ++i) {
    if (i == p[0]) {
      n = 2;
      cut = p[0] >= 2 ? p[0] - 2u : 0;
      removed = p[0];
      break;
    }
    if (t[i] == '(') {
      if (i == 0) break;
      cut = i;
      for (uint32_t j = i + 1; j + 1 < tLength; ++j) {
        if (t[j] != ')') continue;
        if (j + 2 <= tLength) {
          uint32_t number = 0;
          uint32_t k = i + 1;
          // The limit stops at nine digits, so the number cannot overflow 32 bits.
          while (k < j && t[k] >= '0' && t[k] <= '9' && number < 100000000) {
            number = number * 10 + uint32_t(t[k] - '0');
            ++k;
          }
          if (k > i + 1) {
            n = number + 1;
            removed = j + 3;
          }
        }
        break;
      }
      break;
    }
    if (matchT[t[i]] != matchP[p[1 + i]]) break;
  }
  // 4-5.
  uint8_t translated[256];
  uint8_t source[256];
  source[0] = subject[0];
  std::memcpy(source + 1, subject + 1, subject[0]);
  if (from == to) {
    std::memcpy(translated, source, size_t(source[0]) + 1);
  } else {
    (void)ZQTranslate(translated, to, 255, source, from);
  }
  uint8_t head[64];
  if (n == 1) {
    head[0] = std::min<uint8_t>(p[0], 63);
    std::memcpy(head + 1, p + 1, head[0]);
  } else {
    const uint8_t* base = n == 2 ? p + 1 : t;
    char number[16];
    const int digits = std::snprintf(number, sizeof number, "(%u): ", n);
    uint32_t length = std::min<uint32_t>(cut, kNewPrefixMax);
    std::memcpy(head + 1, base, length);
    for (int d = 0; d < digits && length < kNewPrefixMax; ++d) head[1 + length++] = uint8_t(number[d]);
    head[0] = uint8_t(length);
    // The closing colon and space may be absent: "Re(2):" has 6 bytes but removed is 7. Without
    // the limit the lengths below would go negative.
    removed = std::min<uint32_t>(removed, translated[0]);
    std::memmove(translated + 1, translated + 1 + removed, translated[0] - removed);
    translated[0] = uint8_t(translated[0] - removed);
  }
  uint32_t length = std::min<uint32_t>(head[0], kSubjectMax);
  std::memcpy(destination + 1, head + 1, length);
  // The head has priority and the subject's tail is cut: a head of 7 leaves 74 of the 81 bytes.
  const uint32_t rest = std::min<uint32_t>(translated[0], kSubjectMax - length);
  std::memcpy(destination + 1 + length, translated + 1, rest);
  destination[0] = uint8_t(length + rest);
}
