/*
 * Keeps compiled patterns as flagged memory blocks and answers whether any of them matches a text.
 * Added expressions pass through makepatbis and are stored behind a byte that later picks matchs
 * or matchsi. Wildcards are first rewritten as expressions, and type/creator lines become
 * nine-character expressions, so one matching loop serves them too. Iteration uses the list's own
 * position, so a nested walk of the same list would disturb the outer one.
 */
#include "messaging/rules/patlist.h"

#include <cstring>

#include "base/mem/zqmem.h"
#include "messaging/rules/patmatch.h"
#include "postoffice/report/report.h"

namespace {

constexpr size_t kWorkBuffer = 1024;
constexpr uint8_t kFlagFold = 'i';
constexpr uint8_t kFlagExact = ' ';
constexpr uint32_t kAnyCode = 0x3F3F3F3F;  // "????"

}  // namespace

CPatternList::~CPatternList() {
  SetPosition(nullptr);
  for (void* block = CList::GetNext(); block != nullptr; block = CList::GetNext()) {
    ZQDisposPtr(block);
  }
}

int CPatternList::AddRegExp(const uint8_t* expression, bool caseInsensitive) {
  uint8_t work[kWorkBuffer];
  // Compiling into the stack buffer first means that a bad or oversized pattern costs no
  // allocation.
  if (makepatbis(expression, work, sizeof work) != kPatOK) return 0;
  const size_t length = std::strlen(reinterpret_cast<const char*>(work)) + 1;
  // The compiled form may hold a zero only as its terminator, except inside a class map, whose
  // bytes are never zero; so strlen finds its end.
  uint8_t* block = static_cast<uint8_t*>(ZQNewPtr(uint32_t(length + 1)));
  if (block == nullptr) return 0;
  block[0] = caseInsensitive ? kFlagFold : kFlagExact;
  std::memcpy(block + 1, work, length);
  // Until Append succeeds the block belongs to this method, so the failure path must free it.
  if (Append(block) == 0) {
    ZQDisposPtr(block);
    return 0;
  }
  return 1;
}

int CPatternList::AddWildcard(const uint8_t* wildcard) {
  uint8_t* expression = SimpleToFullRegExpression(wildcard, true);
  if (expression == nullptr) return 0;
  const int added = AddRegExp(expression, true);
  ZQDisposPtr(expression);
  return added;
}

const uint8_t* CPatternList::GetFirst() {
  SetPosition(nullptr);
  return GetNext();
}

int CPatternList::MatchesPattern(const uint8_t* text) {
  for (const uint8_t* entry = GetFirst(); entry != nullptr; entry = GetNext()) {
    // Each entry gets a fresh budget; a costly pattern cannot use up the steps of those after it.
    tPatSteps steps;
    const uint8_t* start = nullptr;
    const uint8_t* hit = entry[0] == kFlagFold ? matchsi(text, entry + 1, &start, &steps)
                                               : matchs(text, entry + 1, &start, &steps);
    if (hit != nullptr) {
      SetPosition(nullptr);
      return 1;
    }
    if (steps.exhausted) {
      QVSReport(kReportWarning, 0, 0, "A pattern took too many steps on '%.60s' and was passed over",
                reinterpret_cast<const char*>(text));
    }
  }
  return 0;
}

int CAttachFilterList::AddMacTypeAndCreator(const uint8_t* text) {
  if (text[0] == '\'') ++text;
  if (std::strlen(reinterpret_cast<const char*>(text)) < 9 || text[4] != ':') return 0;
  // Worst case: nine escaped characters take 18 bytes, plus the terminating zero.
  uint8_t expression[2 * 9 + 1];
  size_t n = 0;
  for (size_t i = 0; i < 9; ++i) {
    const uint8_t c = text[i];
    if (c == '?') {
      expression[n++] = '.';
      continue;
    }
    if (std::strchr("^$.[]*+", c) != nullptr) expression[n++] = '\\';
    expression[n++] = c;
  }
  expression[n] = 0;
  return typesAndCreators_.AddRegExp(expression, false);
}

int CAttachFilterList::MatchesName(const uint8_t* name) {
  if (names_.EmptyList() != 0) return 0;
  return names_.MatchesPattern(name);
}

int CAttachFilterList::MatchesMacTypeAndCreator(uint32_t type, uint32_t creator) {
  const auto unset = [](uint32_t code) { return code == 0 || code == kAnyCode; };
  if ((unset(type) && unset(creator)) || typesAndCreators_.EmptyList() != 0) return 0;
  uint8_t text[10];
  const auto put = [&text](size_t at, uint32_t code) {
    for (int i = 0; i < 4; ++i) {
      const uint8_t c = uint8_t(code >> (24 - 8 * i));
      // A zero byte would end the text early, so it is replaced. Code 0x54455854 gives "TEXT".
      text[at + size_t(i)] = c != 0 ? c : '?';
    }
  };
  put(0, type);
  text[4] = ':';
  put(5, creator);
  text[9] = 0;
  return typesAndCreators_.MatchesPattern(text);
}
