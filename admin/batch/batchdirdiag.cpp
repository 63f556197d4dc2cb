// DIAGNOSEDIR and REPAIRDIR: directory entries found by client ID, user ID or name diagnosed (the
// entry and, for a person, its profile) or re-indexed (removed from every index and added again).
#include <cstdio>
#include <cstring>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/text/zqstring.h"
#include "poadmin/oddiag/diagod.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odstore.h"
#include "task/zqtask.h"

namespace {

// The lookup a scope uses when +N is not given; with +N the search goes by name whatever the
// scope's row says.
enum tSearch { kByCID, kByUserID, kByName };

constexpr int32_t kParamError = 1011;
constexpr int32_t kSeveral = 1017;

// A row is picked by its position, not by its word, so the table must keep the order of the choice
// list in ODDiagAndRepair.
struct tScope {
  const char* word;
  tSearch search;
  uint32_t filter;
};
// The scopes after INDEX, in the order of the choice list.
constexpr tScope kScopes[] = {
    {"Client", kByCID, 0x736FC},      {"User", kByUserID, 0x1044},
    {"Gateway", kByUserID, 0x24},     {"Conference", kByUserID, 0xC},
    {"Calendar", kByUserID, 0x70004}, {"MailList", kByUserID, 0x84},
    {"Remote", kByName, 0x204},       {"Group", kByUserID, 0x42014},
    {"Route", kByName, 0x404}};

// The key kind sits in the flags from bit 4 up. The callers treat 0 as the main key and pass over
// kinds other than 0, 2 and 3.
int32_t KeyKind(const tClientRec& entry) { return (entry.flags & kCRKeyKindMask) >> 4; }

// Prints the message and hands back the code, so that a caller can leave with a single return.
int32_t ParamError(tRemAdminCB* cb) {
  BatchPrintf(cb, "Error: Parameters are incorrect for this operation.\r\r");
  return kParamError;
}

// The diagnosis's summary, when any entry was diagnosed.
void Summary(tRemAdminCB* cb, const CDiagOD& diag, int32_t counted) {
  if (counted <= 0) return;
  BatchPrintf(cb, "SUMMARY:\r   %ld entries were diagnosed.\r", long(counted));
  BatchPrintf(cb, "   %ld problems found.\r", long(diag.GetTotalProblems()));
  if (diag.GetTotalProblems() > 0)
    BatchPrintf(cb, "   All problems were found in %ld entries.\r", long(diag.GetProblemEntries()));
  BatchPrintf(cb, "\r\r");
}

// One entry diagnosed or repaired.
void Treat(tRemAdminCB* cb, CDiagOD* diag, const tClientRec& entry, bool repair) {
  if (!repair) {
    (void)diag->Diagnose(entry);
    return;
  }
  // The old index entries must be gone before the new ones are added. When the removal fails,
  // nothing is added and the entry stays as the failed removal left it.
  int32_t error = DelDirectoryEntry(entry);
  if (error != 0) {
    BatchPrintf(cb, "Error %d removing entries for user \"%#s\" [%ld]\r", int(error), entry.userID,
                long(entry.cid));
    return;
  }
  // A failure here comes after a successful removal, so the message gives the user ID and client
  // ID needed to find the person again. Errors are only printed; the command's own result does not
  // carry them.
  error = AddDirectoryEntry(entry);
  if (error != 0) {
    BatchPrintf(cb, "Error %d adding entries for user \"%#s\"[%ld]\r", int(error), entry.userID,
                long(entry.cid));
    return;
  }
  BatchPrintf(cb, "Repaired:[%d] (%ld) \"%#s\" %#s %#s %#s", int(CRKind(entry)), long(entry.cid),
              entry.userID, entry.firstName, entry.initials, entry.lastName);
}

// Parses the scope, finds the first match and then treats one entry or walks them all. Once a
// search may have started, each way out goes through ODAbort to end it.
int32_t ODDiagAndRepair(tCliCB* cli, char* args, bool repair) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  CDiagOD diag;
  (void)diag.Initialize(cb->output != nullptr ? cb->output : &cb->reply);
  BatchPrintf(cb, "%s report for parameters: %s\r\r", repair ? "Repair" : "Diagnostic", args);
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  const bool byName = RequestedOptions("+N", plus, minus) != 0;
  char word[32];
  // INDEX is choice 0 and the scopes start at 1, hence the "scope - 1" below: Gateway gives 3,
  // which picks kScopes[2] with filter 0x24. An unknown word gives a negative number.
  const int32_t scope = RemParseComboEnum(
      cb, &cursor, "INDEX Client User Gateway Conference Calendar MailList Remote Group Route", word,
      25);
  if (scope < 0) return ParamError(cb);
  tODRCB search{};
  InitODRCB(&search);
  tClientRec entry{};
  int32_t match = kMatchNone;
  int32_t error = 0;
  uint32_t filter = 0x736FC;
  if (scope == 0) {
    // A whole index can only be diagnosed; a repair must name its entry.
    if (repair) return ParamError(cb);
    const int32_t index = RemParseComboEnum(cb, &cursor, "CID USERID NAME", word, 31);
    if (index == 0) {
      // Every entry in client-ID order; two in a row with one ID are reported.
      error = FindCIDs(&match, &entry, &search, filter);
      // Zero means no entry seen yet. With the IDs 5, 7, 7 the third entry is reported, as 7
      // equals the ID before it; entries with ID 0 are not compared.
      int32_t last = 0, counted = 0;
      while (error == 0 && match != kMatchNone) {
        if (entry.cid == last && last != 0)
          BatchPrintf(cb, "Error: Multiple entries for Client ID %ld\r", long(entry.cid));
        last = entry.cid;
        (void)diag.Diagnose(entry);
        ++counted;
        GiveUpCPU();
        error = GetNextCR(&search, &match, &entry);
      }
      ODAbort(&search);
      // The ID shown is the last one that was read, or 0 when the very first lookup failed.
      if (error != 0) BatchPrintf(cb, "Error: %d locating Client ID %ld\r", int(error), long(last));
      Summary(cb, diag, counted);
      return error;
    }
    if (index == 1) {
      error = FindUsers(&match, &entry, &search, filter);
    } else if (index == 2) {
      error = FindName(reinterpret_cast<const uint8_t*>(""), &match, &entry, &search, filter);
    } else {
      return ParamError(cb);
    }
  } else {
    const tScope& s = kScopes[scope - 1];
    // Remote and Route entries can be searched by name only, so +N is required for them.
    if (s.search == kByName && !byName) return ParamError(cb);
    filter = s.filter;
    const tSearch how = byName ? kByName : s.search;
    char name[64] = {0};
    if (s.search != kByCID) ParseStr(cli, nullptr, &cursor, name, "", 63);
    int32_t cid = 0;
    const bool haveCID = TokensRemain(cursor);
    if (haveCID) cid = ParseLong(cli, nullptr, &cursor, 0, INT32_MIN, INT32_MAX);
    if (how == kByCID) {
      // Without this check a missing number would be searched as client ID 0.
      if (!haveCID) return ParamError(cb);
      error = FindCID(cid, &match, &entry, filter);
      if (error != 0) BatchPrintf(cb, "Error: %d locating Client ID: %ld\r", int(error), long(cid));
    } else if (how == kByUserID) {
      uint8_t id[16];
      CtoPstrcpy(id, name);
      if (id[0] > 15) id[0] = 15;
      std::memcpy(search.templ.userID, id, size_t(id[0]) + 1);
      error = FindUsers(&match, &entry, &search, filter);
      if (error != 0) BatchPrintf(cb, "Error: %d locating User ID: \"%#s\"\r", int(error), id);
    } else {
      // Room for the length byte and the 63 characters that ParseStr lets through.
      uint8_t text[64];
      CtoPstrcpy(text, name);
      error = FindName(text, &match, &entry, &search, filter);
      if (error != 0) BatchPrintf(cb, "Error: %d locating Name: \"%#s\"\r", int(error), text);
    }
    if (error != 0) {
      ODAbort(&search);
      return error;
    }
    // Finding nothing is a normal outcome and returns 0, not an error.
    if (match == kMatchNone) {
      ODAbort(&search);
      BatchPrintf(cb, "No entries matched the specified parameters\r");
      return 0;
    }
    if (how == kByCID) {
      // One entry by its client ID.
      Treat(cb, &diag, entry, repair);
      ODAbort(&search);
      if (!repair) Summary(cb, diag, 1);
      return 0;
    }
    // The search is ended before the repair changes the indexes it was reading.
    if (repair && match == kMatchSingle) {
      ODAbort(&search);
      Treat(cb, &diag, entry, true);
      return 0;
    }
    if (repair) {
      // Of several matches, a repair needs exactly one found through its main key.
      const tClientRec first = entry;
      int32_t mainKeys = 0;
      tClientRec only = first;
      // The loop has its own match variable and overwrites entry, so a fitting entry is kept in
      // "only". With three matches of kinds 0, 2 and 2, the first alone is counted and repaired.
      for (int32_t m = match; error == 0 && m != kMatchNone;) {
        if (KeyKind(entry) == 0 && entry.flags < 4096) {
          ++mainKeys;
          only = entry;
        }
        error = GetNextCR(&search, &m, &entry);
      }
      ODAbort(&search);
      // No main key at all is refused like several, since either way it is not clear which entry
      // is meant.
      if (mainKeys != 1) {
        BatchPrintf(cb, "Multiple entries matched the specified parameters\r");
        return kSeveral;
      }
      Treat(cb, &diag, only, true);
      return 0;
    }
  }
  // Only diagnoses get this far, because each repair path has returned above. The INDEX searches
  // by user ID and name also end up here.
  int32_t counted = 0;
  while (error == 0 && match != kMatchNone) {
    const int32_t kind = KeyKind(entry);
    if (kind == 0 || kind == 2 || kind == 3) {
      ++counted;
      Treat(cb, &diag, entry, repair);
    }
    GiveUpCPU();
    // GetNextCR overwrites the entry, so a copy is kept to tell in the error message where the
    // walk stood.
    const tClientRec before = entry;
    error = GetNextCR(&search, &match, &entry);
    if (error != 0)
      BatchPrintf(cb, "Error: %d retrieving next (%d) entry. [%d:%d:%ld]\r", int(error),
                  int(counted), int(before.homeVolume), int(before.homeFolder), long(before.cid));
  }
  ODAbort(&search);
  if (!repair) Summary(cb, diag, counted);
  return error;
}

}  // namespace

int32_t doDiagnoseDir(tCliCB* cli, char* args, char*) { return ODDiagAndRepair(cli, args, false); }
int32_t doRepairDir(tCliCB* cli, char* args, char*) { return ODDiagAndRepair(cli, args, true); }
