/*
 * Looks up entries in the directory's name, user-ID and client-ID indexes and walks on through
 * those that match. A search lives in the caller's cursor: ODFind folds the template's case, makes
 * a fixed-length key of the searched field, picks the page that key belongs in and scans from
 * there, testing records by key first and by their full fields after. ODFindNext goes on from the
 * position the cursor kept, so it needs an earlier ODFind or RestartFind. When a page changes
 * under the scan (1505), it is reloaded and the place found again. DefaultOD must not change
 * between the calls of one search.
 */
#include "postoffice/dir/odsearch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqmbstring.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odpagechoice.h"
#include "seams/server/engineseam.h"

// The key of a text that has nothing to file by. Words whose key equals it are neither numbered
// nor searched for.
const uint8_t NullKey[kKeySize] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
bool ODDbg = false;

namespace {

// ResetPageFile gives up with 1038 after this many reloads that were each overtaken by another
// change.
constexpr int32_t kMaxResyncs = 4;
// The most characters taken from one word of a last name; the words of an alias list may have 31.
constexpr int32_t kWordMax = 23;

bool IsWhite(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The flags word of an entry also says how it was filed: the key kind is held from bit 4 up, the
// word number from bit 12 up.
int32_t KeyKindOf(const tClientRec& r) { return (r.flags & kCRKeyKindMask) >> 4; }
int32_t WordOf(const tClientRec& r) { return (r.flags & kCRWordMask) >> 12; }

// Copies a Pascal string, cut to maximum characters; to must hold maximum + 1 bytes.
void CopyStr(StringPtr to, ConstStringPtr from, int32_t maximum) {
  const int32_t n = from[0] < maximum ? from[0] : maximum;
  std::memmove(to + 1, from + 1, size_t(n));
  to[0] = uint8_t(n);
}

// Flag bit -> filter-word bit.
constexpr int8_t kFilterOfFlag[32] = {-1, -1, 0,  2,  3,  1,  4,  5,  -1, 6,  7,
                                      -1, 8,  9,  10, 11, 12, 13, 14, -1, 15};

// The filter-word bit that admits a client kind, or -1 for a kind without one.
int32_t KindBit(int32_t kind) {
  // Kinds may share a bit: 3, 12 and 13 are admitted together by bit 5, 18 and 20 by bit 13.
  switch (kind) {
    case 1: return 4;
    case 2: return 2;
    case 3: case 12: case 13: return 5;
    case 4: return 1;
    case 5: return 8;
    case 8: return 6;
    case 10: return 7;
    case 11: return 3;
    case 16: return 9;
    case 17: return 12;
    case 18: case 20: return 13;
    case 19: return 14;
    default: return -1;
  }
}

// Last names, first names and aliases share one index, so a scan of it meets entries of other key
// kinds and TestNextCR has to tell them apart. Callers answer a null table with 1019.
ODPageIndex* TableFor(const tOrgDir* dir, int32_t keyKind) {
  switch (keyKind) {
    case kKeyLastName: case kKeyFirstName: case kKeyAlias: return dir->nameIndex;
    case kKeyUserID: return dir->userIndex;
    case kKeyCID: return dir->cidIndex;
    default: return nullptr;
  }
}

const char* KeyKindName(int32_t kind) {
  // Indexed by key kind, so the order must follow the values of the kKey constants.
  static const char* const kNames[5] = {"LN", "FN", "UID", "CID", "AL"};
  return kind >= 0 && kind <= 4 ? kNames[kind] : "Unknown";
}

void FindDump(int32_t rc, int32_t match, const tClientRec* record, const tODRCB* cursor,
              const char* label) {
  if (!ODDbg) return;
  if (rc != 0) {
    ZQprintf("od: Find rc=%d\n", rc);
    return;
  }
  if (match == kMatchNone || record == nullptr) {
    ZQprintf("od: Find no match\n");
    return;
  }
  const int32_t kind = KeyKindOf(*record);
  char kindText[16];
  if (WordOf(*record) != 0) {
    ZQsnprintf(kindText, 16, "%s.%d", KeyKindName(kind), WordOf(*record));
  } else {
    ZQsnprintf(kindText, 16, "%s", KeyKindName(kind));
  }
  Str255 name;
  if (kind == kKeyAlias) {
    CopyStr(name, CRAliases(*record), 255);
  } else {
    CopyStr(name, record->lastName, 39);
  }
  const int32_t searched = KeyKindOf(cursor->templ);
  if (searched == kKeyCID) {
    // A search that has already closed its page shows page -1 here.
    ZQprintf("od: %s '%#s', %s, pg %d:%lu key=%s(%lu)\n", label, name, kindText, cursor->pageNumber,
             static_cast<unsigned long>(cursor->position), KeyKindName(searched),
             static_cast<unsigned long>(uint32_t(cursor->templ.cid)));
  } else {
    ZQprintf("od: %s '%#s', %s, pg %d:%lu key=%s(%.10s)\n", label, name, kindText, cursor->pageNumber,
             static_cast<unsigned long>(cursor->position), KeyKindName(searched),
             reinterpret_cast<const char*>(cursor->searchKey));
  }
}

// The record ends the cursor's retrieval at the position it was read: closes the page.
void ClosePage(tODRCB* cursor) {
  if (cursor->page != nullptr) ClosePageFile(DefaultOD, cursor, nullptr, true);
  cursor->page = nullptr;
  cursor->pageNumber = -1;
}

// Whether record, filed under key, sorts after the cursor's last record (key first, then the
// searched field).
bool SortsAfterLast(const tODRCB* cursor, const uint8_t* key, const tClientRec& record) {
  // Client IDs are compared unsigned and without KeyCmp, which tells equal from unequal for them
  // but gives no order.
  const int32_t searched = KeyKindOf(cursor->templ);
  if (searched == kKeyCID) return uint32_t(record.cid) > uint32_t(cursor->lastRec.cid);
  // In the order KeyCmp puts keys in: after a key that is a proper prefix of it, too.
  const int32_t c = KeyCmp(DefaultOD, cursor->lastKey, key, searched);
  if (c != 0) return c < 0;
  const uint16_t cs = DefaultOD->charset;
  Str255 last;
  switch (searched) {
    case kKeyFirstName:
      CopyStr(last, cursor->lastRec.firstName, 255);
      // pstrccmp gets its first string in upper case, as TestNextCR passes it from the folded
      // template; the second is the record's field as stored.
      pLangUpper(cs, last);
      return pstrccmp(cs, last, record.firstName) < 0;
    case kKeyUserID:
      CopyStr(last, cursor->lastRec.userID, 255);
      pLangUpper(cs, last);
      return pstrccmp(cs, last, record.userID) < 0;
    case kKeyAlias:
      CopyStr(last, CRAliases(cursor->lastRec), 255);
      pLangUpper(cs, last);
      return pstrccmp(cs, last, CRAliases(record)) < 0;
    default: {
      CopyStr(last, cursor->lastRec.lastName, 255);
      pLangUpper(cs, last);
      return pstrccmp(cs, last, record.lastName) < 0;
    }
  }
}

// Tests records from the cursor's position for ODFind (next false) and ODFindNext (next true).
int32_t Scan(tODRCB* cursor, int32_t* match, bool forUpdate, bool allowPrefix, int32_t mode,
             bool next) {
  tOrgDir* dir = DefaultOD;
  const int32_t access = forUpdate ? 3 : 1;
  // TestNextCR reads this flag: a change looking for its place stops at the first name that
  // differs, where a reader goes on.
  cursor->updating = forUpdate;
  for (;;) {
    if (cursor->position >= cursor->page->size) {
      // A change stays on its chosen page, and so does a first search that does not count. Going
      // on to the following page is left to counting searches and to ODFindNext.
      if (forUpdate || (!next && mode != kFindCount)) {
        cursor->recordLength = 0;
        if (!next && cursor->pending) {
          cursor->pending = false;
          *match = kMatchSingle;
        } else {
          *match = kMatchNone;
        }
        // For a change the page stays open with the cursor at its end.
        if (!forUpdate) ClosePage(cursor);
        return 0;
      }
      ODPageIndex* table = cursor->page->index;
      const int32_t following = cursor->pageNumber + 1;
      if (following >= table->count) {
        *match = (!next && cursor->pending) ? kMatchSingle : kMatchNone;
        cursor->pending = false;
        cursor->recordLength = 0;
        ClosePage(cursor);
        return 0;
      }
      const int32_t rc = NextPage(cursor, table, following, access);
      if (rc != 0) return rc;
      continue;
    }
    int32_t result = 0;
    int32_t matchOn = 0;
    int32_t rc = TestNextCR(dir, cursor, &result, allowPrefix, &matchOn);
    // 1505 means the page changed since it was loaded. A result of 1 from the resync means that
    // the position is good and the next record can be tested; another result is judged below like
    // one of TestNextCR.
    if (rc == 1505) {
      rc = ResetPageFile(cursor, &result, allowPrefix, &matchOn, access);
      if (rc == 0 && result == 1) continue;
    }
    if (rc != 0) return rc;
    if (result == 0) {
      // A counting search does not stop at its first match, since it must learn whether there is a
      // second. With kFindOpen one match is reported as kMatchMultiple straight away, and the page
      // stays open for ODFindNext.
      if (next || cursor->pending || mode != kFindCount) {
        *match = next || cursor->pending || mode == kFindOpen ? kMatchMultiple : kMatchSingle;
        if (*match == kMatchSingle && !forUpdate) ClosePage(cursor);
        return 0;
      }
      // The first match is in the caller's record by now, so the second must go elsewhere. It
      // waits in pendingRec, and ODFindNext hands it out before it scans on.
      cursor->target = &cursor->pendingRec;
      cursor->pending = true;
      continue;
    }
    // A negative result means the searched entry would sort before this record. That ends the
    // search only when matchOn equals stopValue (0 from ODFind); with matchOn 1 the mismatch is in
    // something the page is not sorted by, and later records may still match. Positive results go
    // on with the next record.
    if (result < 0 && matchOn == cursor->stopValue) {
      if (!next && cursor->pending) {
        cursor->pending = false;
        *match = kMatchSingle;
      } else {
        *match = kMatchNone;
      }
      if (!forUpdate) ClosePage(cursor);
      return 0;
    }
  }
}

// Moves a new search past the records of its page whose keys sort before the searched key: the
// scan would test each and go on, so it starts at the first record that can answer. The page is
// in key order, so that record is found by halving. Keys by client ID are not in that order, and
// a multibyte directory's keys compare through a table that raw order need not follow: those
// pages are scanned from their start.
void SeekKey(const tOrgDir* dir, tODRCB* cursor, int32_t keyKind) {
  if (keyKind == kKeyCID || dir->multiByte) return;
  const std::vector<int32_t>* starts = ODRecordStarts(cursor->page, cursor->snapshot);
  if (starts == nullptr || starts->empty()) return;
  const uint8_t* bytes = cursor->page->image->data();
  const auto before = [&](int32_t start) {
    // Just the result 1 counts as before. A search key that is a prefix gives -2, so "BA" in a
    // page of ABEL, BAKER, COLE stops at BAKER. The 2 skips the record's length word.
    return KeyCmp(dir, cursor->searchKey, bytes + start + 2, keyKind) > 0;
  };
  const auto first = std::partition_point(starts->begin(), starts->end(), before);
  // Past the last listed record the scan goes on from the last one.
  const int32_t at = first != starts->end() ? *first : starts->back();
  // The position is moved forward only, so a place already past this record is kept.
  if (at > cursor->position) cursor->position = at;
}

bool KeyHasMultiByte(uint16_t charset, const uint8_t* key) {
  uint8_t text[1 + kKeySize];
  text[0] = kKeySize;
  std::memcpy(text + 1, key, kKeySize);
  return MBInPStr(text, 0, charset);
}

// The page of the table that a key (or for the CID index, a CID) belongs in: for CIDs the page
// whose low key holds the CID's remainder modulo the page count (the first for remainder 0, the
// last when none holds it); otherwise the last page whose low key is at or below the key. -1
// when the key lies before the first page (or the table is empty).
int32_t ChoosePage(const tOrgDir* dir, const ODPageIndex* table, int32_t keyKind, const uint8_t* key,
                   int32_t cid) {
  const int32_t n = table->count;
  if (n <= 0) return -1;
  if (keyKind == kKeyCID) {
    // The ID is taken as unsigned, so one with the top bit set still gives a remainder from 0 to n
    // - 1. With 8 pages, ID 21 has remainder 5 and belongs in the page whose low key is 5.
    const uint32_t remainder = uint32_t(cid) % uint32_t(n);
    if (remainder == 0) return 0;
    for (int32_t i = 0; i < n; ++i) {
      if (ZQGetLE32(table->pages[size_t(i)].lowKey) == remainder) return i;
    }
    return n - 1;
  }
  return ODChoosePage(dir, table, key, keyKind);
}

// The key an index entry was filed under: made from its word for a last-name or alias entry
// of several words, else from the field of its key kind.
void EntryKey(const tOrgDir* dir, const tClientRec& entry, uint8_t* key) {
  const int32_t kind = KeyKindOf(entry);
  const int32_t word = WordOf(entry);
  // Entries of a whole last name (word 0), first names, user IDs and client IDs take their key
  // directly from the record.
  if ((kind != kKeyLastName && kind != kKeyAlias) || (word == 0 && kind == kKeyLastName)) {
    MakeKey(dir, kind, entry, key);
    return;
  }
  tClientRec probe;
  std::memset(&probe, 0, sizeof probe);
  ConstStringPtr text = kind == kKeyAlias ? CRAliases(entry) : entry.lastName;
  const uint8_t separator = kind == kKeyAlias ? ',' : ' ';
  const uint8_t* at = text + 1;
  int32_t left = text[0];
  Str255 item;
  int32_t count = 0;
  std::memcpy(key, NullKey, kKeySize);
  // Walks to the entry's word: word 3 of "VAN DER BERG" is filed under BERG. An alias entry with
  // word 0 takes the first alias that has a key.
  while (NextWord(&at, item, &left, kind == kKeyAlias ? 31 : kWordMax, separator)) {
    CopyStr(probe.lastName, item, 31);
    MakeKey(dir, kKeyLastName, probe, key);
    // Words without a key are not counted, just as MultiWordProcess does not count them; otherwise
    // the word numbers would not agree.
    if (std::memcmp(key, NullKey, kKeySize) == 0) continue;
    if (++count >= word) return;
  }
}

}  // namespace

// Builds the key an entry is filed and searched under: the field without its white space, mapped
// through the collation table, cut or padded with blanks to kKeySize. With a table that folds to
// upper case "de la Cruz" becomes DELACRUZ and two blanks. An unknown key kind leaves the key
// blank.
void MakeKey(const tOrgDir* dir, int32_t keyKind, const tClientRec& record, uint8_t* key) {
  if (dir == nullptr) dir = DefaultOD;
  std::memset(key, ' ', kKeySize);
  if (keyKind == kKeyCID) {
    ZQPutLE32(key, uint32_t(record.cid));
    std::memset(key + 4, 0, kKeySize - 4);
    return;
  }
  if (keyKind < 0 || keyKind > kKeyAlias) return;
  const uint8_t* table = dir != nullptr && dir->table != nullptr ? dir->table : UpperMatchTable;
  // Last names and aliases both come from lastName, so whoever wants an alias key puts that one
  // alias into lastName first.
  ConstStringPtr text = keyKind == kKeyFirstName ? record.firstName
                        : keyKind == kKeyUserID  ? record.userID
                                                 : record.lastName;
  int32_t n = 0;
  for (int32_t i = 1; i <= text[0] && n < kKeySize; ++i) {
    const uint8_t c = text[i];
    // User IDs keep their blanks; KeyCmp then stops at the first one, and the rest of the ID is
    // left to the full comparison in TestNextCR.
    if (keyKind != kKeyUserID && IsWhite(c)) continue;
    key[n++] = table != nullptr ? table[c] : c;
  }
}

// Zeros, unlike the blanks of NullKey. As the first key of a client-ID comparison this matches
// every entry.
void ZeroKey(uint8_t* key) { std::memset(key, 0, kKeySize); }

// Returns 0 for equal keys, 1 when first sorts after second, -1 when before, and -2 when first
// ends where second goes on: SMITH against SMITHSON gives -2, the other way round 1. Callers use
// -2 to accept prefixes. Client-ID keys give just 0 or -1.
int32_t KeyCmp(const tOrgDir* dir, const uint8_t* first, const uint8_t* second, int32_t keyKind) {
  if (keyKind == kKeyCID) {
    const uint32_t a = ZQGetLE32(first);
    return a == 0 || a == ZQGetLE32(second) ? 0 : -1;
  }
  // Keys are built through the directory's collation table, so raw bytes compare in its order;
  // a multibyte directory keeps its keys raw, and keys without multibyte characters then
  // compare through the character set's match table.
  if (dir == nullptr) dir = DefaultOD;
  const uint8_t* table = nullptr;
  if (dir != nullptr && dir->multiByte && !KeyHasMultiByte(dir->charset, first) &&
      !KeyHasMultiByte(dir->charset, second)) {
    table = GetMatchTable(dir->charset);
  }
  for (int32_t i = 0; i < kKeySize; ++i) {
    const uint8_t a = table != nullptr ? table[first[i]] : first[i];
    const uint8_t b = table != nullptr ? table[second[i]] : second[i];
    // A blank ends the first key, so a blank key is a prefix of any key that does not start with a
    // blank.
    if (a == ' ') return b == ' ' ? 0 : -2;
    if (a != b) return a > b ? 1 : -1;
  }
  return 0;
}

void SetODFilters(tODRCB* cursor, uint32_t flags) {
  uint16_t word = 0;
  // The loop must stop at bit 20: the table's remaining elements are 0, which would read as filter
  // bit 0 and not as "no bit".
  for (int32_t bit = 0; bit < 21; ++bit) {
    if ((flags & (1u << bit)) && kFilterOfFlag[bit] >= 0) word |= uint16_t(1u << kFilterOfFlag[bit]);
  }
  cursor->filterWord = word;
}

bool FilterCR(const tODRCB* cursor, const tClientRec& record) {
  const uint16_t fw = cursor->filterWord;
  // Alias entries need bit 10; the others are turned away when bit 11 asks for aliases alone.
  if (KeyKindOf(record) == kKeyAlias ? !(fw & (1u << 10)) : (fw & (1u << 11)) != 0) return false;
  // An unlisted entry is hidden unless bit 0 is set, but a session still finds its own. Without a
  // session (sgd null) nothing is hidden here.
  if ((record.flags & kCRUnlisted) && !(fw & 1u) && sgd != nullptr &&
      int32_t(sgd->clientID) != record.cid) {
    return false;
  }
  const int32_t kind = CRKind(record);
  const int32_t bit = KindBit(kind);
  // A kind without a bit passes here, before the group test too.
  if (bit < 0) return true;
  if (!(fw & (1u << bit))) return false;
  // An entry of kind 11 whose first group is prAllUsers passes whatever groups the template asks
  // for.
  if (kind == 11 && prAllUsers >= 0 && GetIndexPG(record.pgList, 0) == prAllUsers) return true;
  if (cursor->templ.pgList[0] != 0 && !CRHasPGs(record, cursor->templ.pgList)) return false;
  return true;
}

// Order and repetition do not count: each searched initial must occur somewhere in the record, so
// JR matches "RAJ" and an empty search matches everyone. The search must already be in upper case;
// only the record's side is folded here.
int32_t CompareInitials(const tOrgDir* dir, ConstStringPtr search, ConstStringPtr record) {
  if (dir == nullptr) dir = DefaultOD;
  const uint8_t* table = dir != nullptr && dir->table != nullptr ? dir->table : UpperMatchTable;
  for (int32_t i = 1; i <= search[0]; ++i) {
    bool found = false;
    for (int32_t j = 1; j <= record[0] && !found; ++j) found = table[record[j]] == search[i];
    if (!found) return 1;
  }
  return 0;
}

// For last-name and alias kinds the key is made from record.lastName, so that field must hold the
// word to file; fullLastName and wordNumber go to the packer alone.
int32_t CompressCR(const tOrgDir* dir, int32_t keyKind, const tClientRec& record, uint8_t* packed,
                   int32_t* length, ConstStringPtr fullLastName, int32_t wordNumber) {
  uint8_t key[kKeySize];
  MakeKey(dir, keyKind, record, key);
  return PackClientRec(key, keyKind, record, fullLastName, wordNumber, packed, length);
}

// Tests the record at the cursor's position. The result is 0 for a match, positive when the
// searched entry lies further on and negative when it would lie before this record; matchOn 1 says
// that a negative result must not end the scan. The position moves past the record only when a
// result is given. On an error it stays, so the record can be tried again.
int32_t TestNextCR(tOrgDir* dir, tODRCB* cursor, int32_t* result, bool allowPrefix, int32_t* matchOn) {
  if (dir == nullptr) dir = DefaultOD;
  tPageIndexMemRec* page = cursor->page;
  if (page == nullptr) return 1019;
  cursor->unpacked = false;
  const int32_t available = page->size - cursor->position;
  if (available <= 0) return 1050;
  uint8_t head[2 + kKeySize];
  const int32_t headLength = available < int32_t(sizeof head) ? available : int32_t(sizeof head);
  int32_t rc = ODReadPage(page, cursor->snapshot, cursor->position, headLength, head);
  if (rc != 0) return rc;
  // The length is a signed 16-bit number; a negative one fails the test below and gives 1050.
  int32_t length = headLength >= 2 ? int16_t(ZQGetLE16(head)) : 0;
  if (length > available) length = available;
  // Shorter than its fixed part, a record cannot be read (and would not move the scan on).
  if (length < kPackCRHeader + 2 || headLength < int32_t(sizeof head)) return 1050;
  cursor->recordLength = length;
  std::memcpy(cursor->recordKey, head + 2, kKeySize);

  const tClientRec& t = cursor->templ;
  const int32_t searched = KeyKindOf(t);
  const bool p = allowPrefix;
  // The key stands uncompressed at the start of the record, so most mismatches are settled without
  // unpacking it.
  int32_t c = KeyCmp(dir, cursor->searchKey, cursor->recordKey, searched);
  // Every verdict leaves through here. With on -1 matchOn keeps the value it has, which is the
  // caller's unless a client-ID mismatch has set it.
  auto done = [&](int32_t value, int32_t on) {
    // First-name entries are filed among the last-name entries of their key without regard to
    // the last names' order: a search that also wants them goes on to the end of the key.
    if (on == 0 && cursor->anyName && cursor->unpacked) on = 1;
    cursor->position += length;
    *result = value;
    if (on >= 0) *matchOn = on;
    return 0;
  };
  // Client-ID pages are not in key order, so a different ID says nothing about the records behind
  // it.
  if (searched == kKeyCID && c != 0) *matchOn = 1;
  if (c != 0 && !(c == -2 && p)) return done(c, -1);

  tClientRec* target = cursor->target != nullptr ? cursor->target : &cursor->pendingRec;
  rc = ExpandCR(cursor, target);
  if (rc != 0) return rc;
  const tClientRec& r = *target;
  // The resync and SortsAfterLast find their place by this record and key, so they are noted even
  // when the record turns out not to match.
  cursor->lastRec = r;
  std::memcpy(cursor->lastKey, cursor->recordKey, kKeySize);
  cursor->unpacked = true;
  const uint16_t cs = dir->charset;
  const int32_t stored = KeyKindOf(r);
  const int32_t word = WordOf(r);

  // The key holds the whole client ID, so equal keys are a match; no filter is applied to these
  // searches.
  if (searched == kKeyCID) return done(c, -1);
  if (searched == kKeyUserID) {
    // The key covers just the first kKeySize characters, so two longer IDs can share it; the full
    // IDs decide.
    c = pstrccmp(cs, t.userID, r.userID);
    if (c == -2 && p) c = 0;
    if (c != 0) return done(c, -1);
    if (FilterCR(cursor, r) && (t.cid == 0 || t.cid == r.cid)) return done(0, -1);
    return done(-1, 1);
  }

  enum Next { kFirstName, kInitials, kUserID } next;
  if (stored == searched) {
    if (stored == kKeyAlias) {
      // The entry's word number says which alias it was filed under; it counts from 1, WordMatch
      // is given one less.
      c = WordMatch(cs, t.lastName, CRAliases(r), word - 1, ',');
      if (p) {
        if (c != 0 && c != -2) return done(c, 1);
        next = kFirstName;
      } else {
        if (c != 0) return done(c, 0);
        next = kUserID;
      }
    } else if (word == 0 && (cursor->searchWordNumber == 0 || searched != kKeyLastName)) {
      c = pstrccmp(cs, t.lastName, r.lastName);
      if (c != 0 && !(c == -2 && p)) return done(c, 0);
      next = kFirstName;
    } else if (!p) {
      c = word == 0 ? pstrccmp(cs, t.lastName, r.lastName) : WordMatch(cs, t.lastName, r.lastName, word - 1, ' ');
      // Entries of one word are ordered by the full last name next, so the sign of this comparison
      // tells whether to go on.
      if (c == 0) c = pstrccmp(cs, cursor->fullName, r.lastName);
      // A word that occurs twice in a last name has an entry for each place.
      if (c == 0 && word != 0 && cursor->searchWordNumber != 0 && word != cursor->searchWordNumber) {
        // For "LEE LEE", a search for word 2 that meets word 1 goes on (1); a search for word 1
        // that meets word 2 is past its place (-1).
        c = cursor->searchWordNumber > word ? 1 : -1;
      }
      if (c != 0) return done(c, 0);
      next = kUserID;
    } else {
      // Without a full name to compare, only the entry for word 1 passes, so a last name filed
      // under several words is returned once.
      if (cursor->fullName[0] == 0 && word != 1) return done(-1, 1);
      Str255 text;
      if (r.firstName[0] != 0 || r.initials[0] != 0) {
        MakeMultiWordName(r, text, 57);
      } else {
        CopyStr(text, r.lastName, 255);
      }
      // The typed name is matched against first name, initials and last name together; a prefix is
      // enough, and any other outcome goes on with the next record.
      c = WordMatch(cs, cursor->fullName, text, -1, ' ');
      if (c != 0 && c != -2) return done(-1, 1);
      next = kUserID;
    }
  } else {
    if (searched == kKeyAlias || !cursor->anyName) return done(-1, 1);
    if (stored == kKeyLastName) {
      ZQprintf("TestNextCR comparison aborted [%ld:%ld]\n", long(searched), long(stored));
      return done(c, 0);
    }
    if (stored != kKeyFirstName) return done(-1, 1);
    // The name index also holds first-name entries. With anyName a searched last name is compared
    // with their first name too, and the first-name test is skipped because that field was just
    // used.
    c = pstrccmp(cs, t.lastName, r.firstName);
    if (c != 0 && !(c == -2 && p)) return done(-1, 1);
    next = kInitials;
  }
  if (next == kFirstName) {
    c = pstrccmp(cs, t.firstName, r.firstName);
    // Entries of one last name are filed in the order of their user IDs, not of their first
    // names: a search goes on through all of them. (A change looking for its place stops here.)
    if (c != 0 && !(c == -2 && p)) return p || !cursor->updating ? done(-1, 1) : done(c, 0);
    next = kInitials;
  }
  if (next == kInitials && CompareInitials(dir, t.initials, r.initials) != 0) return done(-1, 1);
  c = pstrccmp(cs, t.userID, r.userID);
  if (c == -2 && p) c = 0;
  // In a last-name search another user ID does not end the scan, since entries with different
  // first names lie between; for the other kinds its sign decides.
  if (c != 0) return done(c, searched == kKeyLastName ? 1 : -1);
  if (CRKind(t) != 0) c = CRKind(t) - CRKind(r);
  if (c == 0) {
    // Filter bit 15 limits the search to entries with the template's home volume and folder.
    const bool home = (cursor->filterWord & 0x8000) &&
                      (t.homeVolume != r.homeVolume || t.homeFolder != r.homeFolder);
    // A record that fits by name but is filtered out must not stop the search, hence matchOn 1.
    if (!FilterCR(cursor, r) || home || (t.cid != 0 && t.cid != r.cid)) return done(-1, 1);
  }
  return done(c, -1);
}

// Finds the scan's place again on a page that changed. It walks the reloaded page from its start
// until it meets the last record, and resumes behind it, or, if that record is gone, the first one
// that sorts after it. A result of 1 tells Scan to go on from the new position.
int32_t ResetPageFile(tODRCB* cursor, int32_t* result, bool allowPrefix, int32_t* matchOn,
                      int32_t access) {
  if (cursor->page == nullptr) return 1019;
  ODPageIndex* table = cursor->page->index;
  const int32_t pageNumber = cursor->pageNumber;
  const tClientRec last = cursor->lastRec;
  uint8_t lastKey[kKeySize];
  std::memcpy(lastKey, cursor->lastKey, kKeySize);
  tClientRec* target = cursor->target;
  for (int32_t attempt = 0; attempt < kMaxResyncs; ++attempt) {
    // Reloads the page as it is now (its image may have been dropped by the writer).
    int32_t rc = NextPage(cursor, table, pageNumber, access);
    if (rc != 0) return rc;
    bool changed = false;
    while (cursor->position < cursor->page->size) {
      const int32_t start = cursor->position;
      uint8_t head[2];
      rc = ODReadPage(cursor->page, cursor->snapshot, start, 2, head);
      if (rc == 0) {
        cursor->recordLength = int16_t(ZQGetLE16(head));
        if (cursor->recordLength > cursor->page->size - start) cursor->recordLength = cursor->page->size - start;
        // A length below the fixed part would leave the walk standing still or moving backwards.
        if (cursor->recordLength < kPackCRHeader + 2) return 1050;
        rc = ODReadPage(cursor->page, cursor->snapshot, start + 2, kKeySize, cursor->recordKey);
      }
      tClientRec probe;
      if (rc == 0) rc = ExpandCR(cursor, &probe);
      // The page changed again during the walk, so the walk starts over with a fresh copy.
      if (rc == 1505) {
        changed = true;
        break;
      }
      if (rc != 0) return rc;
      // One client can have several entries in the name index, so the client ID alone does not
      // identify one; key kind and word number belong to it.
      if (probe.cid == last.cid && KeyKindOf(probe) == KeyKindOf(last) && WordOf(probe) == WordOf(last)) {
        cursor->position = start + cursor->recordLength;
        cursor->lastRec = probe;
        *result = 1;
        return 0;
      }
      if (SortsAfterLast(cursor, cursor->recordKey, probe)) {
        // This record has not been handed out: its test decides.
        cursor->target = target;
        rc = TestNextCR(DefaultOD, cursor, result, allowPrefix, matchOn);
        if (rc == 1505) {
          changed = true;
          break;
        }
        return rc;
      }
      cursor->position = start + cursor->recordLength;
    }
    if (!changed) {
      // Everything left sorts before the last record: the page is done.
      cursor->position = cursor->page->size;
      *result = 1;
      return 0;
    }
  }
  return 1038;
}

// For callers that stop early: a search that reported kMatchMultiple can leave its page open.
void ODCloseCursor(tODRCB* cursor) { ClosePage(cursor); }

int32_t ODFind(int32_t keyKind, tODRCB* cursor, int32_t* match, tClientRec* record, bool forUpdate,
               bool allowPrefix, int32_t mode) {
  *match = kMatchNone;
  tOrgDir* dir = DefaultOD;
  if (dir == nullptr || dir->charset == 0) return 1019;
  ODPageIndex* table = TableFor(dir, keyKind);
  if (table == nullptr) return 1019;
  tClientRec& t = cursor->templ;
  // The template is folded in place, so the caller's search text is changed. The comparisons in
  // TestNextCR rely on it.
  pLangUpper(dir->charset, t.firstName);
  pLangUpper(dir->charset, t.lastName);
  pLangUpper(dir->charset, t.initials);
  pLangUpper(dir->charset, t.userID);
  // The key kind is kept in the template's flags; the scan, the resync and RestartFind read it
  // from there.
  t.flags = uint16_t((t.flags & ~kCRKeyKindMask) | (keyKind << 4));
  cursor->stopValue = 0;
  cursor->target = record;
  cursor->pending = false;
  cursor->allowPrefix = allowPrefix;
  MakeKey(dir, keyKind, t, cursor->searchKey);
  ClosePage(cursor);

  int32_t chosen = ChoosePage(dir, table, keyKind, cursor->searchKey, t.cid);
  if (table->count > 0 && keyKind != kKeyCID) {
    // A prefix can sort before the first page although its matches are on it: "A" lies before a
    // low key of ABEL, but ABEL must still be found.
    if (chosen < 0 && !forUpdate &&
        KeyCmp(dir, cursor->searchKey, table->pages[0].lowKey, keyKind) == -2) {
      chosen = 0;
    }
  }
  if (chosen < 0) {
    // To a reader a key before the first page is simply no match; a change gets 1028, as there is
    // no page to work on.
    const int32_t rc = forUpdate ? 1028 : 0;
    FindDump(rc, kMatchNone, nullptr, cursor, "");
    return rc;
  }
  int32_t rc = NextPage(cursor, table, chosen, forUpdate ? 3 : 1);
  if (rc == 0) SeekKey(dir, cursor, keyKind);
  if (rc == 0) rc = Scan(cursor, match, forUpdate, allowPrefix, mode, false);
  if (rc != 0) *match = kMatchNone;
  FindDump(rc, *match, record, cursor, *match == kMatchMultiple ? "multi" : "single");
  return rc;
}

int32_t ODFindNext(tODRCB* cursor, int32_t* match, tClientRec* record, bool forUpdate) {
  *match = kMatchNone;
  // The second match of a counting search was read ahead and is due now; the position is already
  // behind it.
  if (cursor->pending) {
    cursor->pending = false;
    *record = cursor->pendingRec;
    cursor->target = record;
    *match = kMatchMultiple;
    FindDump(0, *match, record, cursor, "multi");
    return 0;
  }
  // The page is closed once a search has ended, so asking again after kMatchNone gives 1019.
  if (cursor->page == nullptr) return 1019;
  cursor->target = record;
  // An exact search stays exact: prefixes only when the search began with them.
  const int32_t rc = Scan(cursor, match, forUpdate, !forUpdate && cursor->allowPrefix, kFindOpen, true);
  if (rc != 0) *match = kMatchNone;
  FindDump(rc, *match, record, cursor, "multi");
  return rc;
}

// Places the cursor just behind a known entry, so that ODFindNext continues from there. The cursor
// must still hold its template and search key, as neither is rebuilt here. On success the page
// stays open; 1003 means the entry is not on the page its key leads to.
int32_t RestartFind(tODRCB* cursor, const tClientRec& record) {
  tOrgDir* dir = DefaultOD;
  if (dir == nullptr || dir->charset == 0) return 1019;
  const int32_t kind = KeyKindOf(cursor->templ);
  if (kind != kKeyLastName && kind != kKeyUserID && kind != kKeyCID) return 1017;
  ODPageIndex* table = TableFor(dir, kind);
  if (table == nullptr) return 1019;
  uint8_t key[kKeySize];
  EntryKey(dir, record, key);
  ClosePage(cursor);
  // A match read ahead belongs to the old position and would come out of order.
  cursor->pending = false;
  const int32_t chosen = ChoosePage(dir, table, kind, key, record.cid);
  if (chosen < 0) return 1003;
  int32_t rc = NextPage(cursor, table, chosen, 1);
  // The entry itself: the same CID, key kind and word number.
  while (rc == 0 && cursor->position < cursor->page->size) {
    const int32_t start = cursor->position;
    uint8_t head[2];
    rc = ODReadPage(cursor->page, cursor->snapshot, start, 2, head);
    if (rc != 0) break;
    cursor->recordLength = int16_t(ZQGetLE16(head));
    if (cursor->recordLength > cursor->page->size - start) cursor->recordLength = cursor->page->size - start;
    if (cursor->recordLength < kPackCRHeader + 2) {
      rc = 1050;
      break;
    }
    rc = ODReadPage(cursor->page, cursor->snapshot, start + 2, kKeySize, cursor->recordKey);
    tClientRec probe;
    if (rc == 0) rc = ExpandCR(cursor, &probe);
    if (rc != 0) break;
    cursor->position = start + cursor->recordLength;
    if (probe.cid == record.cid && KeyKindOf(probe) == KeyKindOf(record) && WordOf(probe) == WordOf(record)) {
      cursor->lastRec = probe;
      std::memcpy(cursor->lastKey, cursor->recordKey, kKeySize);
      return 0;
    }
  }
  ClosePage(cursor);
  return rc != 0 ? rc : 1003;
}

// Joins the parts into one text: Ann, BC and Lee give "Ann B. C. Lee". The buffer needs capacity +
// 1 bytes and stays an empty string when a part is over its limit or the whole does not fit.
void MakeMultiWordName(const tClientRec& record, StringPtr buffer, int32_t capacity) {
  buffer[0] = 0;
  if (record.firstName[0] > 31 || record.initials[0] > 3 || record.lastName[0] > 31) return;
  std::string text;
  if (record.firstName[0] != 0) {
    text.append(reinterpret_cast<const char*>(record.firstName + 1), record.firstName[0]);
    text += ' ';
  }
  for (int32_t i = 1; i <= record.initials[0]; ++i) {
    text += char(record.initials[i]);
    text += ". ";
  }
  text.append(reinterpret_cast<const char*>(record.lastName + 1), record.lastName[0]);
  if (int32_t(text.size()) > capacity || text.size() > 255) return;
  std::memcpy(buffer + 1, text.data(), text.size());
  buffer[0] = uint8_t(text.size());
}

// Counts by the same rule as EntryKey and MultiWordProcess: a word whose key is blank does not
// count.
int32_t CountKeyableWords(const tClientRec& record) {
  const uint8_t* cursor = record.lastName + 1;
  int32_t left = record.lastName[0];
  Str255 word;
  int32_t count = 0;
  tClientRec probe;
  while (NextWord(&cursor, word, &left, kWordMax, ' ')) {
    CopyStr(probe.lastName, word, 31);
    uint8_t key[kKeySize];
    MakeKey(nullptr, kKeyLastName, probe, key);
    if (std::memcmp(key, NullKey, kKeySize) != 0) ++count;
  }
  return count;
}

// The state points into text and makes no copy, so text must stay in place while words are taken.
// State 0 is not begun, 1 is under way, 2 is used up.
void InitMultiWordRec(tMultiWordRec* state, ConstStringPtr text, uint8_t separator) {
  state->state = 0;
  state->text = text + 1;
  state->left = text[0];
  state->moreThanOne = false;
  state->count = 0;
  state->separator = separator;
}

// Loads the next word into the cursor's template, search key and word number, ready for a search
// by that word. It returns -1 both at the end and for a word without a key; MoreWords tells the
// two apart.
int32_t MultiWordProcess(tMultiWordRec* state, tODRCB* cursor, StringPtr word, int32_t maximum) {
  if (state->state == 2) return -1;
  Str255 found;
  if (!NextWord(&state->text, found, &state->left, maximum, state->separator)) {
    state->state = 2;
    state->moreThanOne = false;
    cursor->searchWordNumber = 0;
    return -1;
  }
  if (state->state == 0) {
    // Looks ahead on copies, so the word found there is still returned by the next call.
    const uint8_t* ahead = state->text;
    int32_t left = state->left;
    Str255 other;
    state->moreThanOne = NextWord(&ahead, other, &left, maximum, state->separator);
    state->state = 1;
  }
  if (word != nullptr) CopyStr(word, found, 255);
  CopyStr(cursor->templ.lastName, found, kWordMax);
  MakeKey(nullptr, kKeyLastName, cursor->templ, cursor->searchKey);
  if (std::memcmp(cursor->searchKey, NullKey, kKeySize) == 0) return -1;
  ++state->count;
  cursor->searchWordNumber = int16_t(state->count);
  return 0;
}

// Stays true after the last word was handed out; the end shows when the next MultiWordProcess
// finds nothing.
bool MoreWords(const tMultiWordRec* state) { return state->state != 2; }
