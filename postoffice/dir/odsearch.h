// Directory keys and search: the 10-byte collated key that chooses a page and orders its
// records, the record test that decides whether a packed record matches the search values of a
// retrieval cursor, the scan that yields single and multiple matches, the resynchronisation of a
// reader whose page changed, and multi-word names.
//
// Within a page records are in search order: key, then the fields the record test compares
// (last name, first name, full last name for entries of multi-word names), so that a scan can
// stop at the first record that sorts after the searched values.
//
// Threads: the server's cooperative tasks. Searches take no update lock; a reader whose page
// changed between two reads (the page's change count) resynchronises on its last record.
#pragma once

#include <cstdint>

#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odstore.h"

// The blank key (ten blanks).
extern const uint8_t NullKey[kKeySize];
// The directory-debug switch: search and change traces on the console.
extern bool ODDbg;

// Match results (tMatch).
constexpr int32_t kMatchNone = 0;
constexpr int32_t kMatchSingle = 1;
constexpr int32_t kMatchMultiple = 2;

// ODFind modes.
constexpr int32_t kFindCount = 0;     // none, one or several
constexpr int32_t kFindFirst = 1;     // stop at the first match: single
constexpr int32_t kFindOpen = 2;      // stop at the first match: multiple, cursor kept

// Search flags of the lookups.
constexpr uint32_t kODLastNameOnly = 1u << 1;
constexpr uint32_t kODUnlisted = 1u << 2;
constexpr uint32_t kODMatchUserID = 1u << 8;
constexpr uint32_t kODKeepGroups = 1u << 11;
constexpr uint32_t kODAliasEntries = 1u << 14;
constexpr uint32_t kODAliasesOnly = 1u << 15;
constexpr uint32_t kODExactWords = 1u << 19;
constexpr uint32_t kODSameHome = 1u << 20;
constexpr uint32_t kODStandard = 0x736FC;   // every kind, unlisted entries, no alias entries
constexpr uint32_t kODWithAliases = 0x776FC;
constexpr uint32_t kODOnlyAliases = 0x7F6FC;
constexpr uint32_t kODAliasSearch = 0xC004; // or-ed in: alias entries only, unlisted included

// Multi-word state (tMultiWordRec).
struct tMultiWordRec {
  int32_t state;          // 0 before the first word, 1 between words, 2 done
  const uint8_t* text;    // next character
  int32_t left;           // characters left
  bool moreThanOne;
  int32_t count;          // keyable words produced so far
  uint8_t separator;
};

// The key of the record (or template) for the key kind; a kind above 4 gives the blank key.
// A null directory means DefaultOD.
void MakeKey(const tOrgDir* dir, int32_t keyKind, const tClientRec& record, uint8_t* key);
void ZeroKey(uint8_t* key);
// Kind 3: 0 when first's CID is 0 or both are equal, else -1. Others: 0 equal, -2 first is a
// proper prefix (ends in blanks earlier), 1 first greater, -1 first smaller.
int32_t KeyCmp(const tOrgDir* dir, const uint8_t* first, const uint8_t* second, int32_t keyKind);
void SetODFilters(tODRCB* cursor, uint32_t flags);
// True when the record passes the cursor's kind, unlisted, alias and group filters.
bool FilterCR(const tODRCB* cursor, const tClientRec& record);
// Every initial of search occurs among record's initials: 0, else 1.
int32_t CompareInitials(const tOrgDir* dir, ConstStringPtr search, ConstStringPtr record);

// Packs record under the key kind (the key made from the record as it is), with fullLastName
// in place of its last name and the word number: 0, or 1050 when it would not fit.
// REQUIRES: packed holds 530 bytes.
[[nodiscard]] int32_t CompressCR(const tOrgDir* dir, int32_t keyKind, const tClientRec& record,
                                 uint8_t* packed, int32_t* length, ConstStringPtr fullLastName,
                                 int32_t wordNumber);

// Starts a search with the cursor's template: 0; 1019 directory not open; 1028 a search for
// update before the first page; 1038 resynchronisation failed; page and read errors.
[[nodiscard]] int32_t ODFind(int32_t keyKind, tODRCB* cursor, int32_t* match, tClientRec* record,
                             bool forUpdate, bool allowPrefix, int32_t mode);
// The next match: multiple with the record, or none at the end (the page is then closed unless
// for update). 1019 when the cursor holds no page.
[[nodiscard]] int32_t ODFindNext(tODRCB* cursor, int32_t* match, tClientRec* record, bool forUpdate);
// Tests the record at the cursor's position and advances past it; *result 0 is a match.
[[nodiscard]] int32_t TestNextCR(tOrgDir* dir, tODRCB* cursor, int32_t* result, bool allowPrefix,
                                 int32_t* matchOn);
// Resynchronises a cursor whose page changed: *result 1 means test again from the position;
// otherwise *result is the test result of the record that sorted after the last one.
[[nodiscard]] int32_t ResetPageFile(tODRCB* cursor, int32_t* result, bool allowPrefix,
                                    int32_t* matchOn, int32_t access);
// Puts a retrieval by last name, user ID or CID (the cursor's template key kind) back just
// after the index entry record (one it returned), so that the next ODFindNext answers the
// entry after it: 0; 1017 for a retrieval by another key kind; 1003 when the entry is no longer
// in the directory; 1019 directory not open; page and read errors.
[[nodiscard]] int32_t RestartFind(tODRCB* cursor, const tClientRec& record);
// Closes the page of the cursor (the end of a retrieval).
void ODCloseCursor(tODRCB* cursor);

// "First I. I. Last" (capacity characters at most, else empty).
void MakeMultiWordName(const tClientRec& record, StringPtr buffer, int32_t capacity);
int32_t CountKeyableWords(const tClientRec& record);
void InitMultiWordRec(tMultiWordRec* state, ConstStringPtr text, uint8_t separator);
// The next word into the cursor's template last name and search key: 0, or -1 when the word is
// not keyable (go on while MoreWords) or no word is left.
int32_t MultiWordProcess(tMultiWordRec* state, tODRCB* cursor, StringPtr word, int32_t maximum);
bool MoreWords(const tMultiWordRec* state);
