/*
 * Turns typed names, user IDs and CIDs into a search cursor's template and filters, hands it to
 * ODFind, and formats names for display. A name search goes through ODProcessName and then ODFind;
 * the caller fetches further matches with GetNextCR on the same cursor and releases it with
 * ODAbort. FindUser and FindCID use a local cursor, which they close before returning. Strings are
 * length-prefixed: the first byte holds the length.
 */
#include "postoffice/dir/odlookup.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "postoffice/dir/odlang.h"

namespace {

constexpr int32_t kMaxSearchWords = 7;
constexpr int32_t kSearchWordLength = 31;
constexpr int32_t kFullNameLength = 41;

void CopyStr(StringPtr to, ConstStringPtr from, int32_t maximum) {
  const int32_t n = from[0] < maximum ? from[0] : maximum;
  std::memmove(to + 1, from + 1, size_t(n));
  to[0] = uint8_t(n);
}

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

void Append(StringPtr text, ConstStringPtr more) {
  for (int32_t i = 1; i <= more[0]; ++i) AddCtoS(more[i], text);
}

}  // namespace

// A word counts when MakeKey yields something other than NullKey for it as a last name; an empty
// word or one starting with a blank fails before that.
bool IsNameKeyable(const tOrgDir* dir, ConstStringPtr word) {
  if (word[0] == 0 || word[1] == ' ') return false;
  tClientRec probe;
  CopyStr(probe.lastName, word, 23);
  uint8_t key[kKeySize];
  MakeKey(dir, kKeyLastName, probe, key);
  return std::memcmp(key, NullKey, kKeySize) != 0;
}

void ODProcessName(tOrgDir* dir, ConstStringPtr text, tODRCB* cursor, uint32_t flags) {
  if (dir == nullptr) dir = DefaultOD;
  Str255 words[kMaxSearchWords];
  int32_t n = 0;
  const uint8_t* at = text + 1;
  int32_t left = text[0];
  Str255 word;
  // Unkeyable words are dropped without using up one of the seven places; n counts the kept ones.
  while (n < kMaxSearchWords && NextWord(&at, word, &left, kSearchWordLength, ' ')) {
    if (IsNameKeyable(dir, word)) CopyStr(words[n++], word, 255);
  }
  CopyStr(cursor->fullName, text, kFullNameLength);
  if (dir != nullptr) pLangUpper(dir->charset, cursor->fullName);

  tClientRec& t = cursor->templ;
  Str255 groups;
  CopyStr(groups, t.pgList, 255);
  const int16_t volume = t.homeVolume;
  const int32_t folder = t.homeFolder;
  // The template may hold an earlier search, so it is wiped here; the groups and home saved above
  // come back only when the flags ask for them.
  std::memset(&t, 0, sizeof t);
  if (flags & kODKeepGroups) CopyStr(t.pgList, groups, 255);
  if (flags & kODSameHome) {
    t.homeVolume = volume;
    t.homeFolder = folder;
  }
  SetODFilters(cursor, flags);
  cursor->searchWordNumber = 0;
  ODCloseCursor(cursor);
  cursor->anyName = false;

  if (n == 0) {
    cursor->fullName[0] = 0;
  } else if (n == 1) {
    if (words[0][0] == 1 && words[0][1] == '*') {
      cursor->fullName[0] = 0;
    } else {
      CopyStr(t.lastName, words[0], 31);
      if (!(flags & kODLastNameOnly)) cursor->anyName = true;
    }
  } else {
    // Two words are first and last name; from three on, the second gives the initials and the
    // final one the last name. If "Ann B. van Dyke" yields four keyable words, firstName is Ann,
    // the initials come from "B." and lastName is Dyke; "van" stays only in fullName.
    CopyStr(t.firstName, words[0], n > 3 ? 23 : 31);
    if (n >= 3) {
      CopyStr(t.initials, words[1], 3);
      Str255 initials;
      CopyStr(initials, words[1], 255);
      ProcessInitials(initials);
      CopyStr(t.initials, initials, 3);
    }
    CopyStr(t.lastName, words[n - 1], 31);
  }
  // A typed "J." becomes "J", so the full stop does not take part in the first-name match.
  if (t.firstName[0] > 0 && t.firstName[t.firstName[0]] == '.') --t.firstName[0];
}

int32_t FindName(ConstStringPtr name, int32_t* match, tClientRec* record, tODRCB* cursor,
                 uint32_t flags) {
  *match = kMatchNone;
  ODProcessName(DefaultOD, name, cursor, flags);
  // Must follow ODProcessName, which zeroes the template, and precede ODFind, which gets the same
  // record for its result.
  if (flags & kODMatchUserID) CopyStr(cursor->templ.userID, record->userID, 31);
  return ODFind(kKeyLastName, cursor, match, record, false, !(flags & kODExactWords), kFindCount);
}

int32_t FindUser(ConstStringPtr userID, int32_t* match, tClientRec* record, uint32_t flags) {
  *match = kMatchNone;
  tODRCB cursor;
  InitODRCB(&cursor);
  CopyStr(cursor.templ.userID, userID, 31);
  // Bit 0 is dropped first, so flags holding just that bit also fall back to kODStandard.
  flags &= ~1u;
  SetODFilters(&cursor, flags != 0 ? flags : kODStandard);
  const int32_t rc = ODFind(kKeyUserID, &cursor, match, record, false, false, kFindFirst);
  ODCloseCursor(&cursor);
  return rc;
}

int32_t FindUsers(int32_t* match, tClientRec* record, tODRCB* cursor, uint32_t flags) {
  if (!(flags & kODKeepGroups)) cursor->templ.pgList[0] = 0;
  SetODFilters(cursor, flags);
  return ODFind(kKeyUserID, cursor, match, record, false, true, kFindCount);
}

int32_t FindCID(int32_t cid, int32_t* match, tClientRec* record, uint32_t /*flags*/) {
  *match = kMatchNone;
  if (cid == 0) return 0;
  tODRCB cursor;
  InitODRCB(&cursor);
  cursor.templ.cid = cid;
  SetODFilters(&cursor, kODStandard);
  const int32_t rc = ODFind(kKeyCID, &cursor, match, record, false, false, kFindFirst);
  ODCloseCursor(&cursor);
  return rc;
}

int32_t FindCIDs(int32_t* match, tClientRec* record, tODRCB* cursor, uint32_t /*flags*/) {
  cursor->templ.pgList[0] = 0;
  return ODFind(kKeyCID, cursor, match, record, false, true, kFindCount);
}

int32_t GetNextCR(tODRCB* cursor, int32_t* match, tClientRec* record) {
  return ODFindNext(cursor, match, record, false);
}

void ODAbort(tODRCB* cursor) {
  if (ODDbg && cursor->page != nullptr) ZQprintf("od: Retrieval done\n");
  ODCloseCursor(cursor);
}

void AddCtoS(uint8_t character, StringPtr text) {
  if (text[0] < 255) text[++text[0]] = character;
}

void FmtInitials(const tClientRec& record, StringPtr text) {
  for (int32_t i = 1; i <= record.initials[0]; ++i) {
    AddCtoS(record.initials[i], text);
    AddCtoS('.', text);
  }
}

// Picks the fullest form that fits. For John Q Smith (l = 5, f = 4, i = 1): from 13 places "John
// Q. Smith", 10 to 12 "John Smith", 8 or 9 "J. Smith", 5 to 7 "Smith". Below 5 the text is cut at
// the end: 4 places turn "J.Smith" into "J.Sm".
void FormatName(const tClientRec& record, StringPtr output, int32_t maximum) {
  const int32_t l = record.lastName[0];
  const int32_t f = record.firstName[0];
  const int32_t i = record.initials[0];
  const int32_t m = maximum < 0 ? 0 : maximum > 255 ? 255 : maximum;
  output[0] = 0;
  if (l > m) {
    if (m > 3 && f > 0) {
      AddCtoS(Upper(record.firstName[1]), output);
      AddCtoS('.', output);
    }
    if (2 * i + 4 < m) FmtInitials(record, output);
    Append(output, record.lastName);
  } else if (m < l + 3 || (f == 0 && i == 0)) {
    Append(output, record.lastName);
  } else if (m < f + l + 1) {
    if (f > 0) {
      AddCtoS(Upper(record.firstName[1]), output);
      AddCtoS('.', output);
      AddCtoS(' ', output);
    }
    Append(output, record.lastName);
  } else {
    if (f > 0) {
      Append(output, record.firstName);
      AddCtoS(' ', output);
    }
    // Each initial with its full stop, and one blank after the last: what the length rule
    // counts (two places an initial, one blank).
    if (i > 0 && l + f + 2 * i + 2 <= m) {
      FmtInitials(record, output);
      AddCtoS(' ', output);
    }
    Append(output, record.lastName);
  }
  if (output[0] > m) output[0] = uint8_t(m);
}

void GetCurrOrgDir(tOrgDir* out) {
  if (DefaultOD != nullptr) *out = *DefaultOD;
}

void SetCurrOrgDir(const tOrgDir& descriptor) {
  if (DefaultOD == nullptr) DefaultOD = new tOrgDir;
  *DefaultOD = descriptor;
}
