/*
 * Keeps the five indexes of the directory in step when an entry is added, removed or changed, and
 * checks records and aliases beforehand. Add, delete and update take the directory lock, walk
 * kSteps and call ModifyLocked per key kind, which finds the place with ODFind, packs the entry
 * with CompressCR and lets MungeODPage shift the page bytes; if a kind fails, Undo runs back over
 * the kinds touched so far. AddCRIndex writes through IndexEntry and DelCR flushes after each
 * removal, both without undo. ModifyLocked and IndexEntry take no lock, so their callers must hold
 * it.
 */
#include "postoffice/dir/odmaint.h"

#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"

// Called by MungeODPage before it changes a page; a nonzero result is passed back and the page
// stays as it was.
int32_t (*gODMungeHook)() = nullptr;

namespace {

constexpr int32_t kMaxLastNameWords = 15;
constexpr int32_t kWordMax = 23;

// The five key kinds in the order every change walks them, with their texts.
struct tStep {
  int32_t kind;
  const char* what;
};
constexpr tStep kSteps[5] = {{kKeyCID, "CID"},
                             {kKeyUserID, "User ID"},
                             {kKeyLastName, "Last Name"},
                             {kKeyFirstName, "First Name"},
                             {kKeyAlias, "Alias"}};

void CopyStr(StringPtr to, ConstStringPtr from, int32_t maximum) {
  const int32_t n = from[0] < maximum ? from[0] : maximum;
  std::memmove(to + 1, from + 1, size_t(n));
  to[0] = uint8_t(n);
}

// Compacts in place: n never passes i, so no byte is overwritten before it is read. "Mary Ann"
// becomes "MaryAnn" with length 7.
void RemoveBlanks(StringPtr text) {
  int32_t n = 0;
  for (int32_t i = 1; i <= text[0]; ++i) {
    if (text[i] != ' ') text[++n] = text[i];
  }
  text[0] = uint8_t(n);
}

// The key-kind word of the change traces.
void KindWord(int32_t kind, char* name) {
  static const char* const kWords[5] = {"ln", "fn", "uid", "cid", "alias"};
  ZQsnprintf(name, 8, "%s", kind >= 0 && kind <= 4 ? kWords[kind] : "?");
}

bool BlankKey(int32_t kind, const tClientRec& record) {
  uint8_t key[kKeySize];
  MakeKey(nullptr, kind, record, key);
  return std::memcmp(key, NullKey, kKeySize) == 0;
}

// Counts the keyable items of text (blank-separated words or comma-separated aliases).
int32_t CountItems(ConstStringPtr text, uint8_t separator) {
  tODRCB probe;
  InitODRCB(&probe);
  tMultiWordRec state;
  InitMultiWordRec(&state, text, separator);
  int32_t count = 0;
  while (MoreWords(&state)) {
    if (MultiWordProcess(&state, &probe, nullptr, separator == ',' ? 31 : kWordMax) == 0) ++count;
  }
  return count;
}

// Only a goes through pLangUpper, since pstrccmp maps its second string itself. The lengths are
// compared first because pstrccmp answers 0 for an empty first string: "" against "Smith" would
// otherwise pass as equal.
bool EqualText(uint16_t charset, ConstStringPtr a, ConstStringPtr b) {
  Str255 upper;
  CopyStr(upper, a, 255);
  pLangUpper(charset, upper);
  return upper[0] == b[0] && pstrccmp(charset, upper, b) == 0;
}

// A word of a removal whose entry was not there: the CID of another entry filed in its place,
// or 0 when there is none.
struct tStray {
  int32_t cid;
  Str255 word;
};

// One operation on the entries of one key kind; the caller holds OrgDirLock. With strays (a
// removal), each word whose entry was not there is added to them.
int32_t ModifyLocked(int32_t operation, int32_t keyKind, const tClientRec& record,
                     const tClientRec* newRecord, int32_t* removed = nullptr,
                     std::vector<tStray>* strays = nullptr, bool flushEach = false) {
  // On a replace the new record decides whether the kind applies. An empty first name or user ID
  // has no entry in its index, so the call succeeds with nothing done.
  const tClientRec& keyed = newRecord != nullptr ? *newRecord : record;
  if (keyKind == kKeyFirstName && keyed.firstName[0] == 0) return 0;
  if (keyKind == kKeyUserID && keyed.userID[0] == 0) return 0;
  tOrgDir* dir = DefaultOD;
  if (dir == nullptr) return 1019;

  tClientRec a = record;
  tClientRec b = newRecord != nullptr ? *newRecord : record;
  // AddCRIndex files first names without blanks and with processed initials, so the search
  // template and the record to pack both get the same treatment here.
  RemoveBlanks(a.firstName);
  RemoveBlanks(b.firstName);
  ProcessInitials(a.initials);
  ProcessInitials(b.initials);
  Str255 aLast;
  Str255 bLast;
  // The whole last names are kept apart because lastName is overwritten with one word per round
  // below; CompressCR still gets the whole name through bLast.
  CopyStr(aLast, a.lastName, 255);
  CopyStr(bLast, b.lastName, 255);

  tODRCB cursor;
  InitODRCB(&cursor);
  cursor.templ = a;
  cursor.templ.kind = 0;
  std::memset(cursor.templ.pgList, 0, 1);
  SetODFilters(&cursor, keyKind == kKeyAlias ? kODOnlyAliases : kODStandard);
  CopyStr(cursor.fullName, aLast, 41);
  pLangUpper(dir->charset, cursor.fullName);

  const bool multi = keyKind == kKeyLastName || keyKind == kKeyAlias;
  const uint8_t separator = keyKind == kKeyAlias ? ',' : ' ';
  Str255 aliases;
  CopyStr(aliases, CRAliases(a), 255);
  const int32_t items = keyKind == kKeyAlias ? CountItems(aliases, ',') : CountItems(aLast, ' ');
  tMultiWordRec state;
  InitMultiWordRec(&state, keyKind == kKeyAlias ? aliases : aLast, separator);
  int32_t rc = 0;
  Str255 word;
  CopyStr(word, aLast, 255);
  while (rc == 0) {
    int32_t wordNumber = 0;
    if (multi) {
      // Last names and aliases have one entry per keyable word, and words that give no key are
      // skipped. The other kinds pass through the loop once.
      if (!MoreWords(&state)) break;
      if (MultiWordProcess(&state, &cursor, word, keyKind == kKeyAlias ? 31 : kWordMax) != 0) continue;
      CopyStr(cursor.templ.lastName, word, 31);
      CopyStr(a.lastName, word, 31);
      CopyStr(b.lastName, word, 31);
      wordNumber = items > 1 ? state.count : 0;
    }
    uint8_t packed[kMaxPackCR];
    int32_t length = 0;
    if (operation != kODDelete) {
      rc = CompressCR(dir, keyKind, b, packed, &length, bLast, wordNumber);
      if (rc != 0) break;
    }
    int32_t match = kMatchNone;
    tClientRec found;
    if (operation == kODDelete) {
      // Every entry of this word (a stray copy included) goes.
      int32_t gone = 0;
      // Removing an entry moves the bytes behind it, so the cursor is closed and the search starts
      // afresh until nothing matches. With two copies filed, the third search ends the loop and
      // gone is 2.
      for (;;) {
        rc = ODFind(keyKind, &cursor, &match, &found, true, false, kFindFirst);
        if (rc != 0 || match != kMatchSingle) break;
        rc = MungeODPage(&cursor, nullptr, 0, kODDelete);
        // Each removal is written to its page file at once (and the page closed).
        if (flushEach && cursor.page != nullptr) {
          const int32_t flushed = ODFlushPage(dir, cursor.page, true, false);
          if (rc == 0) rc = flushed;
        }
        ODCloseCursor(&cursor);
        if (rc != 0) break;
        ++gone;
        if (removed != nullptr) ++*removed;
      }
      if (rc == 0 && gone == 0 && strays != nullptr) {
        // Not there: is another entry filed under the same names and user ID?
        const int32_t own = cursor.templ.cid;
        // With CID 0 in the template the search no longer asks for this entry's own CID. The value
        // is put back because the same cursor serves the next word.
        cursor.templ.cid = 0;
        rc = ODFind(keyKind, &cursor, &match, &found, false, false, kFindFirst);
        cursor.templ.cid = own;
        strays->push_back({rc == 0 && match != kMatchNone ? found.cid : 0, {}});
        CopyStr(strays->back().word, word, 255);
      }
    } else if (operation == kODReplace) {
      // A missing entry is no error for a replace: rc stays 0 and nothing is written.
      rc = ODFind(keyKind, &cursor, &match, &found, true, false, kFindFirst);
      if (rc == 0 && match == kMatchSingle) rc = MungeODPage(&cursor, packed, length, kODReplace);
    } else {
      // Equal entries do not stop an add. The search runs on past the last of them, and
      // MungeODPage then steps back over the entry that ended it, so the new one lands behind its
      // equals.
      rc = ODFind(keyKind, &cursor, &match, &found, true, false, kFindCount);
      while (rc == 0 && match == kMatchMultiple) rc = ODFindNext(&cursor, &match, &found, true);
      if (rc == 0) rc = MungeODPage(&cursor, packed, length, kODAdd);
    }
    ODCloseCursor(&cursor);
    if (!multi) break;
  }
  return rc;
}

// One key kind of an add, delete or update, with the caller's messages.
struct tDone {
  int32_t kind;
  int32_t operation;  // what was done: to undo, the opposite
  bool replaced;      // a replace (undone by replacing back)
  bool added = false; // an update's removal whose new entries were added
};

void ReportStep(const char* verb, const char* what, ConstStringPtr userID, int32_t rc) {
  char text[96];
  // The doubled percent sign survives this pass as %#s, so that QVSReport can use text as its
  // format and fill in userID.
  ZQsnprintf(text, int32_t(sizeof text), "Error %s %s. User: %%#s", verb, what);
  QVSReport(kReportError, rc, 0, text, userID);
}

int32_t Undo(const std::vector<tDone>& done, const tClientRec& oldRecord, const tClientRec& newRecord) {
  int32_t first = 0;
  // Backwards, the latest change first. A failure is reported and the walk goes on, so that one
  // broken kind does not keep the others from being restored; the first error is returned.
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    int32_t rc;
    if (it->replaced) {
      rc = ModifyLocked(kODReplace, it->kind, newRecord, &oldRecord);
    } else if (it->operation == kODAdd) {
      rc = ModifyLocked(kODDelete, it->kind, newRecord, nullptr);
    } else {
      // A removal, possibly part-way (and the new entries added after it): remove the rest, then
      // put the whole kind back.
      rc = it->added ? ModifyLocked(kODDelete, it->kind, newRecord, nullptr) : 0;
      // Removing the rest first keeps the add from filing a second copy of old entries that the
      // failed removal had not reached.
      if (rc == 0) rc = ModifyLocked(kODDelete, it->kind, oldRecord, nullptr);
      if (rc == 0) rc = ModifyLocked(kODAdd, it->kind, oldRecord, nullptr);
    }
    if (rc != 0) {
      ReportErr(rc, "Directory change could not be undone (key kind %d)", it->kind);
      if (first == 0) first = rc;
    }
  }
  return first;
}

}  // namespace

int32_t ModifyODPage(int32_t operation, int32_t keyKind, const tClientRec& record,
                     const tClientRec* newRecord) {
  if (keyKind < 0 || keyKind > kKeyAlias || operation < kODDelete || operation > kODAdd) return 1017;
  int32_t rc = WaitODLock();
  if (rc != 0) return rc;
  rc = ModifyLocked(operation, keyKind, record, newRecord);
  UnlockODLock();
  return rc;
}

// Files the record kind by kind; the first failure takes back what was filed and is the result
// returned. Errors while undoing are reported but do not replace it.
int32_t AddDirectoryEntry(const tClientRec& record) {
  int32_t rc = WaitODLock();
  if (rc != 0) return rc;
  std::vector<tDone> done;
  for (const tStep& step : kSteps) {
    rc = ModifyLocked(kODAdd, step.kind, record, nullptr);
    // The failed kind may hold some of its entries: they are removed with the others.
    done.push_back({step.kind, kODAdd, false});
    if (rc != 0) {
      ReportStep("adding", step.what, record.userID, rc);
      Undo(done, record, record);
      break;
    }
  }
  UnlockODLock();
  FlushODChanges(&record);
  return rc;
}

// Unlike DelCR, stops at the first kind that fails and puts the removed entries back. An entry
// missing from an index is no error here, and no strays are collected.
int32_t DelDirectoryEntry(const tClientRec& record) {
  int32_t rc = WaitODLock();
  if (rc != 0) return rc;
  std::vector<tDone> done;
  for (const tStep& step : kSteps) {
    rc = ModifyLocked(kODDelete, step.kind, record, nullptr);
    done.push_back({step.kind, kODDelete, false});
    if (rc != 0) {
      ReportStep("removing", step.what, record.userID, rc);
      Undo(done, record, record);
      break;
    }
  }
  UnlockODLock();
  FlushODChanges(&record);
  return rc;
}

// For each kind, either replaces the entries in place or removes the old and adds the new. If just
// the user ID changes, the CID and last-name entries are replaced, while the user-ID, first-name
// and alias entries are removed and added again. If "Smith" becomes "SMITH", the texts are equal
// after collation and the entries keep their places.
int32_t UpdateDirectoryEntry(const tClientRec& oldRecord, const tClientRec& newRecord, bool skipEqual) {
  if (skipEqual && ClientRecsEqual(oldRecord, newRecord)) return 0;
  int32_t rc = WaitODLock();
  if (rc != 0) return rc;
  const uint16_t cs = DefaultOD != nullptr ? DefaultOD->charset : 0;
  std::vector<tDone> done;
  for (const tStep& step : kSteps) {
    bool same = false;
    switch (step.kind) {
      case kKeyCID: same = oldRecord.cid == newRecord.cid; break;
      case kKeyUserID: same = EqualText(cs, oldRecord.userID, newRecord.userID); break;
      case kKeyLastName: same = EqualText(cs, oldRecord.lastName, newRecord.lastName); break;
      case kKeyFirstName: same = EqualText(cs, oldRecord.firstName, newRecord.firstName); break;
      default: same = EqualText(cs, CRAliases(oldRecord), CRAliases(newRecord)); break;
    }
    // An entry is replaced in place only when every field that orders it among its neighbours
    // stays: name entries are ordered by last and first name, first-name and alias entries
    // also by user ID.
    const bool uid = EqualText(cs, oldRecord.userID, newRecord.userID);
    const bool last = EqualText(cs, oldRecord.lastName, newRecord.lastName);
    const bool firstName = EqualText(cs, oldRecord.firstName, newRecord.firstName);
    if (step.kind == kKeyLastName) same = same && firstName;
    if (step.kind == kKeyFirstName) same = same && last && uid;
    if (step.kind == kKeyAlias) same = same && uid;
    if (same) {
      rc = ModifyLocked(kODReplace, step.kind, oldRecord, &newRecord);
      done.push_back({step.kind, kODReplace, true});
      if (rc != 0) ReportStep("modifying", step.what, oldRecord.userID, rc);
    } else {
      rc = ModifyLocked(kODDelete, step.kind, oldRecord, nullptr);
      // Noted before rc is looked at, so that a removal that failed half-way is undone too.
      done.push_back({step.kind, kODDelete, false});
      if (rc != 0) {
        ReportStep("removing", step.what, oldRecord.userID, rc);
      } else {
        rc = ModifyLocked(kODAdd, step.kind, newRecord, nullptr);
        // Tells Undo whether new entries must go before the old ones return. After a failed add it
        // stays false, as the new entries are removed right here.
        done.back().added = rc == 0;
        if (rc != 0) {
          ReportStep("adding", step.what, newRecord.userID, rc);
          // Remove what was added of the new entries, then put the old ones back.
          const int32_t undo = ModifyLocked(kODDelete, step.kind, newRecord, nullptr);
          if (undo != 0) ReportErr(undo, "Directory change could not be undone (key kind %d)", step.kind);
        }
      }
    }
    if (rc != 0) {
      Undo(done, oldRecord, newRecord);
      break;
    }
  }
  UnlockODLock();
  FlushODChanges(&newRecord);
  return rc;
}

// Rewrites the page from the entry at the cursor to the page's end; the cursor's position lies
// just behind the entry last read. Take a page of 1000 bytes, position 250, recordLength 50 and a
// new length of 60. A replace writes 60 + 750 bytes at 200 and the size becomes 1010; an add
// writes 60 + 800 bytes at 200, size 1060; a delete writes 750 bytes at 200, size 950.
int32_t MungeODPage(tODRCB* cursor, const uint8_t* packed, int32_t length, int32_t operation) {
  tPageIndexMemRec* page = cursor->page;
  if (page == nullptr) return 1019;
  const int32_t position = cursor->position;
  int32_t oldLength = cursor->recordLength;
  const int32_t newLength = operation == kODDelete ? 0 : length;
  int32_t at;
  if (operation == kODAdd) {
    // At position 0 there is no entry to step back over, so the new one goes at the start. An add
    // replaces nothing, hence the old length of 0.
    if (position != 0) cursor->position = position - oldLength;
    at = cursor->position;
    oldLength = 0;
  } else {
    at = position - oldLength;
  }
  if (at < 0) {
    ReportErr(0, "OD Munger: Cannot back up over a pagefile");
    return -1;
  }
  if (ODDbg) {
    static const char* const kKinds = "ln fn uid cid alias";
    const int32_t kind = (cursor->templ.flags & kCRKeyKindMask) >> 4;
    static const int kStart[5] = {0, 3, 6, 10, 14};
    static const int kLen[5] = {2, 2, 3, 3, 5};
    char name[8];
    ZQsnprintf(name, 8, "%.*s", kLen[kind], kKinds + kStart[kind]);
    ZQprintf("od: Munge[%s] %#s (%.10s) [%ld->%ld] in page %d:%d\n", name, cursor->templ.lastName,
             reinterpret_cast<const char*>(cursor->searchKey), long(oldLength), long(newLength),
             cursor->pageNumber, at);
  }
  if (gODMungeHook != nullptr) {
    const int32_t rc = gODMungeHook();
    if (rc != 0) return rc;
  }
  // With equal lengths the bytes behind stay where they are, so the entry alone is written.
  if (oldLength == newLength && newLength > 0) return ODWritePage(page, at, newLength, packed);
  const int32_t tailStart = at + oldLength;
  const int32_t tail = page->size - tailStart;
  if (tail < 0) return 1050;
  std::vector<uint8_t> bytes(size_t(newLength + tail));
  if (newLength > 0) std::memcpy(bytes.data(), packed, size_t(newLength));
  int32_t rc = 0;
  if (tail > 0) rc = ODReadPage(page, page->changeCount, tailStart, tail, bytes.data() + newLength);
  // Taken before the write, so that the new end does not depend on what ODWritePage does to
  // page->size.
  const int32_t oldSize = page->size;
  // Deleting the last entry of a page leaves nothing to write; moving the end is enough.
  if (rc == 0 && !bytes.empty()) rc = ODWritePage(page, at, int32_t(bytes.size()), bytes.data());
  if (rc == 0 && newLength != oldLength) rc = ODSetPageEOF(page, oldSize + newLength - oldLength);
  return rc;
}

int32_t CrunchCR(tODRCB* cursor) {
  if (cursor->position == 0) {
    ReportErr(0, "OD Cruncher: Cannot back up over a pagefile");
    return -1;
  }
  return MungeODPage(cursor, nullptr, 0, kODDelete);
}

int32_t AddCR(tClientRec* record, int32_t cid, int32_t flag) { return AddCRIndex(record, cid, -1, flag); }

namespace {

// One index entry of AddCRIndex: found its place after the entries equal to it, written there,
// and its page flushed and closed. The caller holds OrgDirLock.
int32_t IndexEntry(tOrgDir* dir, tODRCB* cursor, int32_t keyKind, const tClientRec& record,
                   ConstStringPtr fullLastName, int32_t wordNumber) {
  int32_t match = kMatchNone;
  tClientRec found;
  int32_t rc = ODFind(keyKind, cursor, &match, &found, true, false, kFindCount);
  while (rc == 0 && match == kMatchMultiple) rc = ODFindNext(cursor, &match, &found, true);
  tPageIndexMemRec* page = cursor->page;
  if (rc == 0 && page == nullptr) rc = 1019;
  uint8_t packed[kMaxPackCR];
  int32_t length = 0;
  if (rc == 0) rc = CompressCR(dir, keyKind, record, packed, &length, fullLastName, wordNumber);
  if (rc == 0) {
    // Back over the entry that ended the search: the new one goes before it.
    int32_t at = cursor->position;
    if (at != 0) at -= cursor->recordLength;
    if (ODDbg) {
      char name[8];
      KindWord(keyKind, name);
      if (keyKind == kKeyCID) {
        ZQprintf("od: Indexing[%s] %#s (%lu) in page %d:%d\n", name, cursor->templ.lastName,
                 static_cast<unsigned long>(uint32_t(record.cid)), cursor->pageNumber, at);
      } else {
        ZQprintf("od: Indexing[%s] %#s (%.10s) in page %d:%d\n", name, cursor->templ.lastName,
                 reinterpret_cast<const char*>(cursor->searchKey), cursor->pageNumber, at);
      }
    }
    const int32_t size = page->size;
    if (at < 0 || at > size) rc = 1050;
    // The edit is made here and not through MungeODPage, so gODMungeHook is not called. With size
    // 1000, at 200 and length 60, 60 + 800 bytes are written at 200 and the page ends at 1060.
    std::vector<uint8_t> bytes;
    if (rc == 0) {
      bytes.assign(packed, packed + length);
      bytes.resize(size_t(length + size - at));
      if (size > at) rc = ODReadPage(page, page->changeCount, at, size - at, bytes.data() + length);
    }
    if (rc == 0) rc = ODWritePage(page, at, int32_t(bytes.size()), bytes.data());
    if (rc == 0) rc = ODSetPageEOF(page, size + length);
  }
  if (page != nullptr) {
    const int32_t flushed = ODFlushPage(dir, page, true, false);
    if (rc == 0) rc = flushed;
  }
  ODCloseCursor(cursor);
  return rc;
}

}  // namespace

// Files the record in one index, or in all five for kind -1. The caller's record changes: cid,
// initials and firstName keep their new values, while lastName serves as scratch for the words and
// is restored at the end. The first error ends the walk, and entries written before it remain.
int32_t AddCRIndex(tClientRec* record, int32_t cid, int32_t keyKind, int32_t /*flag*/) {
  if (cid == 0) return 1019;
  if (keyKind < -1 || keyKind > kKeyAlias) return 1017;
  tOrgDir* dir = DefaultOD;
  if (dir == nullptr) return 1019;
  int32_t rc = WaitODLock();
  if (rc != 0) return rc;
  record->cid = cid;
  ProcessInitials(record->initials);
  RemoveBlanks(record->firstName);
  tODRCB cursor;
  InitODRCB(&cursor);
  cursor.templ = *record;
  cursor.templ.kind = 0;
  SetODFilters(&cursor, kODStandard);
  Str255 whole;
  CopyStr(whole, record->lastName, 255);
  const int32_t words = CountItems(whole, ' ');
  Str255 aliases;
  CopyStr(aliases, CRAliases(*record), 255);
  for (int32_t kind = 0; kind <= kKeyAlias && rc == 0; ++kind) {
    if (keyKind != -1 && kind != keyKind) continue;
    if (kind == kKeyFirstName && (record->firstName[0] == 0 || BlankKey(kKeyFirstName, *record))) continue;
    if (kind == kKeyUserID && record->userID[0] == 0) continue;
    CopyStr(cursor.templ.lastName, whole, 31);
    CopyStr(cursor.fullName, whole, 41);
    pLangUpper(dir->charset, cursor.fullName);
    cursor.searchWordNumber = 0;
    if (kind != kKeyLastName && kind != kKeyAlias) {
      rc = IndexEntry(dir, &cursor, kind, *record, whole, 0);
      continue;
    }
    SetODFilters(&cursor, kind == kKeyAlias ? kODWithAliases : kODStandard);
    tMultiWordRec state;
    InitMultiWordRec(&state, kind == kKeyAlias ? aliases : whole, kind == kKeyAlias ? ',' : ' ');
    while (rc == 0 && MoreWords(&state)) {
      Str255 word;
      if (MultiWordProcess(&state, &cursor, word, kind == kKeyAlias ? 31 : kWordMax) != 0) continue;
      CopyStr(cursor.templ.lastName, word, 31);
      CopyStr(record->lastName, word, 31);
      // A last-name word carries its number when the name has several; an alias always does.
      const int32_t number = kind == kKeyAlias || words > 1 ? state.count : 0;
      rc = IndexEntry(dir, &cursor, kind, *record, whole, number);
    }
    SetODFilters(&cursor, kODStandard);
    CopyStr(record->lastName, whole, 255);
  }
  CopyStr(record->lastName, whole, 255);
  UnlockODLock();
  return rc;
}

// Answers 1028 unless the record can be filed: 1 to 15 keyable last-name words, no leading blank,
// initials only beside a keyable first name, no blank in the aliases, a keyable user ID except for
// kinds 8 and 10, and sizes within their limits. Once bad is set, the later tests are skipped.
int32_t PreAddCheck(const tClientRec& record) {
  const int32_t words = CountKeyableWords(record);
  bool bad = words == 0 || words > kMaxLastNameWords;
  if (!bad && record.initials[0] != 0) {
    tClientRec probe = record;
    bad = record.firstName[0] == 0 || BlankKey(kKeyFirstName, probe);
  }
  if (!bad) bad = record.lastName[0] > 0 && record.lastName[1] == ' ';
  if (!bad) bad = record.extension[0] > kMaxAliases;
  if (!bad) {
    ConstStringPtr aliases = CRAliases(record);
    for (int32_t i = 1; i <= aliases[0] && !bad; ++i) bad = aliases[i] == ' ';
  }
  if (!bad && CRKind(record) != 8 && CRKind(record) != 10) bad = BlankKey(kKeyUserID, record);
  if (!bad) bad = record.formsLength < 0 || record.formsLength > kMaxFormsData;
  if (!bad) {
    // The sum must fit the kMaxPackCR buffers that CompressCR fills. Lengths 5, 4, 1 and 8 for
    // last name, first name, initials and user ID, with nothing else, come to 38 + 18 = 56.
    const int32_t size = 38 + record.lastName[0] + record.firstName[0] + record.initials[0] +
                         record.userID[0] + record.pgList[0] + record.extension[0] +
                         (record.formsLength > 0 ? record.formsLength : 0);
    bad = size > kMaxPackCR;
  }
  return bad ? 1028 : 0;
}

// Answers 1095 when one of the aliases belongs to an entry other than cid. Entries of cid itself
// are passed over, so a record does not clash with its own aliases.
int32_t CheckAliasesOrgDir(ConstStringPtr aliases, int32_t cid, uint32_t flags, ConstStringPtr groups) {
  tODRCB cursor;
  InitODRCB(&cursor);
  tMultiWordRec state;
  InitMultiWordRec(&state, aliases, ',');
  int32_t rc = 0;
  while (rc == 0 && MoreWords(&state)) {
    Str255 word;
    if (MultiWordProcess(&state, &cursor, word, 31) != 0) continue;
    std::memset(&cursor.templ, 0, sizeof cursor.templ);
    if (groups != nullptr) CopyStr(cursor.templ.pgList, groups, 255);
    CopyStr(cursor.templ.lastName, word, 31);
    CopyStr(cursor.fullName, word, 41);
    cursor.searchWordNumber = 0;
    SetODFilters(&cursor, flags | kODAliasSearch);
    tClientRec found;
    int32_t match = kMatchNone;
    rc = ODFind(kKeyAlias, &cursor, &match, &found, false, false, kFindCount);
    while (rc == 0 && match != kMatchNone) {
      if (found.cid != cid) {
        rc = 1095;
        break;
      }
      if (match == kMatchSingle) break;
      rc = ODFindNext(&cursor, &match, &found, false);
    }
    ODCloseCursor(&cursor);
  }
  return rc;
}

// Tabs and carriage returns become blanks. With split the list is also rebuilt from the words
// NextWord finds, so " a ,, b" becomes "a,b" if both have keys. Aliases without a key are dropped;
// blanks inside an alias stay.
void CleanupAlias(StringPtr aliases, bool split) {
  for (int32_t i = 1; i <= aliases[0]; ++i) {
    if (aliases[i] == '\t' || aliases[i] == '\r') aliases[i] = ' ';
  }
  if (!split) return;
  Str255 out;
  out[0] = 0;
  const uint8_t* at = aliases + 1;
  int32_t left = aliases[0];
  Str255 word;
  tClientRec probe;
  while (NextWord(&at, word, &left, 255, ',')) {
    CopyStr(probe.lastName, word, 31);
    if (BlankKey(kKeyAlias, probe)) continue;
    // The comma counts too: with 10 bytes in out, a 5-byte alias needs 6. The first alias that
    // would pass kMaxAliases ends the list, so aliases are kept whole or left out.
    const int32_t need = (out[0] != 0 ? 1 : 0) + word[0];
    if (out[0] + need > kMaxAliases) break;
    if (out[0] != 0) out[++out[0]] = ',';
    std::memcpy(out + 1 + out[0], word + 1, word[0]);
    out[0] = uint8_t(out[0] + word[0]);
  }
  CopyStr(aliases, out, 255);
}

// Sets or clears kCRUnlisted from bit 0 of unlisted. No key text changes, so UpdateDirectoryEntry
// replaces the entries in place; skipEqual is false, so this happens even when the flag already
// had that value.
int32_t UpdateFixedCRInfo(int32_t cid, int32_t unlisted) {
  tClientRec record;
  int32_t match = kMatchNone;
  int32_t rc = FindCID(cid, &match, &record, kODStandard);
  if (rc != 0) return rc;
  if (match == kMatchNone) return 1003;
  tClientRec changed = record;
  if (unlisted & 1) {
    changed.flags |= kCRUnlisted;
  } else {
    changed.flags &= uint16_t(~kCRUnlisted);
  }
  return UpdateDirectoryEntry(record, changed, false);
}

int32_t DeleteCR(int32_t cid, ConstStringPtr userID) { return DelCR(cid, userID, nullptr); }

// Looks the entry up by cid, or by userID (with kODUnlisted) when cid is 0, and removes it from
// each index. Without a match the caller's given record is used; without that either, the answer
// is 1003.
int32_t DelCR(int32_t cid, ConstStringPtr userID, const tClientRec* given) {
  tClientRec record;
  int32_t match = kMatchNone;
  int32_t rc = 0;
  if (cid != 0) {
    rc = FindCID(cid, &match, &record, kODStandard);
  } else {
    rc = FindUser(userID, &match, &record, kODStandard | kODUnlisted);
  }
  if (rc != 0 && !(rc == 1028 && given != nullptr)) return rc;
  if (match == kMatchNone) {
    if (given == nullptr) return 1003;
    record = *given;
  }
  rc = WaitODLock();
  if (rc != 0) return rc;
  // A removed entry is no longer where the store audit resumes; the profile says so on disk.
  if (SysProfile.auditResumeCID != 0 && SysProfile.auditResumeCID == record.cid) {
    SysProfile.auditResumeCID = 0;
    SysProfile.auditResumePos = 0;
    const int32_t saved = RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0);
    if (saved != 0) ReportErr(saved, "DelCR: Cannot save the system profile");
  }
  bool inconsistent = false;
  int32_t first = 0;
  for (const tStep& step : kSteps) {
    // Such a record has no entry of this kind, so searching for one would report a gap that is not
    // there.
    if (step.kind == kKeyUserID && record.userID[0] == 0) continue;
    if (step.kind == kKeyFirstName && (record.firstName[0] == 0 || BlankKey(kKeyFirstName, record))) continue;
    std::vector<tStray> strays;
    // An error does not stop the loop: the remaining indexes are still worked through and the
    // first error is returned. The last argument has the page flushed after each removal, so no
    // FlushODChanges follows.
    const int32_t one = ModifyLocked(kODDelete, step.kind, record, nullptr, nullptr, &strays, true);
    if (one != 0 && first == 0) first = one;
    // The entry the lookup found was removed from its own index.
    if (step.kind == kKeyCID && match != kMatchNone) continue;
    // An index that lacks some of the entry's entries is reported; the others still go.
    for (const tStray& stray : strays) {
      inconsistent = true;
      if (stray.cid != 0) {
        Report("Damaged OrgDir: CID = %ld", long(stray.cid));
        continue;
      }
      switch (step.kind) {
        case kKeyCID: Report("DelCR: %s index inconsistent.", "CID"); break;
        case kKeyUserID: Report("DelCR: %s index inconsistent.", "UserID"); break;
        case kKeyLastName: Report("DelCR: Last name index inconsistent."); break;
        case kKeyFirstName: Report("DelCR: First name index inconsistent."); break;
        default: QVSReport(kReportError, 0, 0, "DelCR: Alias %#s missing", stray.word); break;
      }
    }
  }
  if (inconsistent) {
    Str255 name;
    FormatName(record, name, 59);
    QVSReport(kReportError, 0, 0, "DelCR: %#s CID=%ld,", name, long(record.cid));
  }
  UnlockODLock();
  return first;
}
