// Lists of compiled patterns tested one after the other, and the attachment filter built on
// two of them: file-name wildcards and four-character type/creator pairs ("TEXT:ttxt", "?" any
// character).
//
// Each entry of a pattern list is one ZQNewPtr block: a flag byte ("i" case-insensitive, a blank
// case-sensitive) followed by the compiled pattern and its terminating zero. The list owns them.
//
// Threads: one owner at a time.
#pragma once

#include <cstdint>

#include "messaging/rules/clist.h"

class CPatternList : public CList {
 public:
  CPatternList() = default;
  ~CPatternList() override;

  // Compiles the expression (a 1024-byte work buffer) and appends it: 1 when added; 0 when it
  // does not compile or memory runs out (nothing is added).
  int AddRegExp(const uint8_t* expression, bool caseInsensitive);
  // The anchored, case-insensitive expression of the wildcard, added: 1, or 0.
  int AddWildcard(const uint8_t* wildcard);
  // 1 when any entry matches anywhere in the NUL-terminated text, else 0 (also for an empty
  // list). An entry that runs out of steps counts as no match and is reported.
  int MatchesPattern(const uint8_t* text);
  int EmptyList() const { return Empty() ? 1 : 0; }

 protected:
  const uint8_t* GetFirst();
  const uint8_t* GetNext() { return static_cast<const uint8_t*>(CList::GetNext()); }
};

class CAttachFilterList {
 public:
  // Adds a file-name wildcard: 1, or 0.
  int AddWildcard(const uint8_t* wildcard) { return names_.AddWildcard(wildcard); }
  // Adds a type/creator line (one leading apostrophe skipped): 0 when fewer than nine
  // characters remain or the fifth is not a colon; else the case-sensitive pattern of its
  // first nine characters is added (1, or 0 when that fails).
  int AddMacTypeAndCreator(const uint8_t* text);
  // 1 when a file-name pattern matches the NUL-terminated name (the whole name); 0 without
  // file-name patterns.
  int MatchesName(const uint8_t* name);
  // 1 when a type/creator pattern matches "TTTT:CCCC" (a zero byte as "?"); 0 when each code
  // is 0 or "????", or without type/creator patterns. Codes hold their first character in the
  // most significant byte.
  int MatchesMacTypeAndCreator(uint32_t type, uint32_t creator);

 private:
  CPatternList names_;
  CPatternList typesAndCreators_;
};
