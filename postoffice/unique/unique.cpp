/*
 * Runs the clash tests one after another and stops at the first nonzero result, so a later clash
 * goes unreported until the earlier one is gone. CheckNameUniqueness builds a scratch entry and
 * passes it to CheckCRUniqueness, which calls CheckNameOrgDir for display names and ends with the
 * alias words. A group list built up along the way narrows the name and alias searches, but not
 * the user ID search. The special-name routine is shared state, and while it is null its test is
 * skipped.
 */
#include "postoffice/unique/unique.h"

#include <cctype>
#include <cstring>

#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/server/sysprofile.h"

namespace {

tSpecialNameFinder gSpecialName = nullptr;

// Client kinds whose aliases are tested.
bool AliasKind(int32_t kind) {
  switch (kind) {
    case 1: case 2: case 5: case 17: case 18: case 20:
      return true;
    default:
      return false;
  }
}

// Cuts the text to maximum characters and sets the length byte to match: 40 characters with
// maximum 31 give length 31. The length is stored in one byte, so maximum must not exceed 255.
void Copy(StringPtr to, ConstStringPtr from, int32_t maximum) {
  const int32_t n = from[0] < maximum ? from[0] : maximum;
  std::memmove(to + 1, from + 1, size_t(n));
  to[0] = uint8_t(n);
}

// The text folded to upper case by the directory's character set (plain letters without one).
void Upper(StringPtr text) {
  if (DefaultOD != nullptr) {
    pLangUpper(DefaultOD->charset, text);
    return;
  }
  for (int32_t i = 1; i <= text[0]; ++i) text[i] = uint8_t(std::toupper(text[i]));
}

// Folds copies, so the callers' texts keep their case. Both are cut to maximum first, so
// differences beyond it do not count.
bool SameText(ConstStringPtr a, ConstStringPtr b, int32_t maximum) {
  Str255 x, y;
  Copy(x, a, maximum);
  Copy(y, b, maximum);
  Upper(x);
  Upper(y);
  return x[0] == y[0] && std::memcmp(x + 1, y + 1, x[0]) == 0;
}

// The names the server keeps for itself: the system's own name (three strings hold it) and
// the receipt office.
constexpr const char* kReservedNames[] = {"Orvanta Selvo", "Orvanta Selvo", "Orvanta Selvo",
                                          "Receipt Office"};

}  // namespace

void SetSpecialNameFinder(tSpecialNameFinder finder) { gSpecialName = finder; }
bool SpecialNameFinderInstalled() { return gSpecialName != nullptr; }

int32_t IsReservedName(ConstStringPtr name) {
  for (const char* reserved : kReservedNames) {
    Str255 text;
    text[0] = uint8_t(std::strlen(reserved));
    std::memcpy(text + 1, reserved, text[0]);
    if (SameText(name, text, 23)) return 1;
  }
  return 0;
}

// Walks the matches through one cursor. The entry's own CID is skipped, so a changed entry may
// keep its name.
int32_t CheckNameOrgDir(int32_t cid, ConstStringPtr name, ConstStringPtr groups) {
  tODRCB cursor;
  InitODRCB(&cursor);
  if (groups != nullptr) Copy(cursor.templ.pgList, groups, 255);
  tClientRec found;
  std::memset(&found, 0, sizeof found);
  int32_t match = kMatchNone;
  int32_t rc = FindName(name, &match, &found, &cursor, kUniqueNameFilter);
  while (rc == 0 && match != kMatchNone) {
    Str255 formatted;
    FormatName(found, formatted, 54);
    // A match of the look-up alone is not a clash: its formatted name must equal the whole text,
    // up to 54 characters.
    if (found.cid != cid && SameText(formatted, name, 54)) {
      rc = kNameInUse;
      break;
    }
    if (match == kMatchSingle) break;
    rc = GetNextCR(&cursor, &match, &found);
  }
  // Errors and clashes leave the loop by break or its condition, so the cursor is ended on each of
  // these paths.
  ODAbort(&cursor);
  return rc;
}

int32_t CheckCRUniqueness(tClientRec* record, uint32_t flags, ConstStringPtr groups) {
  Str255 list;
  list[0] = 0;
  if (groups != nullptr) Copy(list, groups, 255);
  // 1. Names within the entry's organisational unit.
  if ((flags & kUniqueWithinUnit) != 0) {
    const int32_t error = GetOUPGList(record->pgList, list, 2);
    if (error != 0) return error;
  }
  // 2. The user ID.
  if ((flags & kUniqueUserID) != 0) {
    tClientRec found;
    std::memset(&found, 0, sizeof found);
    int32_t match = kMatchNone;
    const int32_t error = FindUser(record->userID, &match, &found, kUniqueUserFilter);
    if (error != 0) return error;
    if (match != kMatchNone && found.cid != record->cid) return kUserAlreadyRegistered;
  }
  // 3. The display name.
  if ((flags & kUniqueName) != 0) {
    Str255 name;
    FormatName(*record, name, 54);
    // A group list forces the directory search even when unique names are not required. The
    // special and reserved names below are tested in either case.
    if ((SysProfile.loginFlags & kSysUniqueNames) != 0 || (flags & kUniqueNameAlways) != 0 ||
        list[0] != 0) {
      const int32_t error = CheckNameOrgDir(record->cid, name, list);
      if (error != 0) return error;
    }
    if ((gSpecialName != nullptr && gSpecialName(name) >= 0) || IsReservedName(name) != 0)
      return kNameInUse;
  }
  // 4. The aliases.
  ConstStringPtr aliases = nullptr;
  // The form's text wins when both alias flags are set.
  if ((flags & kUniqueAliasText) != 0) aliases = record->extension;
  else if ((flags & kUniqueAliases) != 0) aliases = CRAliases(*record);
  if (aliases == nullptr) return 0;
  // 5. Only some kinds have aliases that count.
  if (!AliasKind(CRKind(*record))) return 0;
  uint32_t filter = kUniqueAliasFilter;
  if ((flags & kUniqueWithinUnit) != 0) {
    const int32_t group = ChooseOUPG(record->pgList, 1);
    if (group >= 0) {
      // The chosen unit replaces the list used for the name test; with a negative answer that list
      // stays in force.
      list[0] = 0;
      if (AddPGtoPGList(list, group, 255) == 0) filter |= kODKeepGroups;
    }
  }
  // 6. Every alias word.
  return CheckAliasesOrgDir(aliases, record->cid, filter, list[0] != 0 ? list : nullptr);
}

// The scratch entry has CID 0, so a found entry with any other CID counts as a clash. A name of 20
// characters is tested as a user ID by its first 15 only.
int32_t CheckNameUniqueness(ConstStringPtr name, uint32_t flags, ConstStringPtr groups) {
  tClientRec scratch;
  std::memset(&scratch, 0, sizeof scratch);
  Copy(scratch.userID, name, 15);
  Copy(scratch.lastName, name, 31);
  CleanupCR(&scratch);
  return CheckCRUniqueness(&scratch, flags, groups);
}
