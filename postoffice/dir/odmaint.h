// Directory entry maintenance: adding, replacing and removing every index entry of a client
// record (one per keyable last-name word, the first name, the user ID, the CID and one per
// alias) together, under the directory update lock, and the checks made before an add.
//
// An add, delete or update that fails part-way undoes what it did before it lets the lock go,
// so that an entry is never findable by some of its keys and not by others.
//
// Threads: the server's cooperative tasks; every change holds OrgDirLock.
#pragma once

#include <cstdint>

#include "postoffice/dir/odsearch.h"

// Modify operations.
constexpr int32_t kODDelete = 0;
constexpr int32_t kODReplace = 1;
constexpr int32_t kODAdd = 2;

// Test seam: called before every page change; a non-zero answer fails that change with it.
extern int32_t (*gODMungeHook)();

[[nodiscard]] int32_t AddDirectoryEntry(const tClientRec& record);
[[nodiscard]] int32_t DelDirectoryEntry(const tClientRec& record);
// skipEqual: 0 at once when the records are equal (ClientRecsEqual).
[[nodiscard]] int32_t UpdateDirectoryEntry(const tClientRec& oldRecord, const tClientRec& newRecord,
                                           bool skipEqual);
// One operation on every index entry of one key kind (newRecord null: record). 0; 1017 for a
// key kind above 4 or an unknown operation; lock, search and page errors.
[[nodiscard]] int32_t ModifyODPage(int32_t operation, int32_t keyKind, const tClientRec& record,
                                   const tClientRec* newRecord);
// Rewrites the cursor's page around the record just read: 0 removes it, 1 replaces it by
// packed, 2 inserts packed before it (at the page's end when the search ended there).
[[nodiscard]] int32_t MungeODPage(tODRCB* cursor, const uint8_t* packed, int32_t length,
                                  int32_t operation);
// Removes the record the cursor has just read.
[[nodiscard]] int32_t CrunchCR(tODRCB* cursor);
// Gives the record the CID and indexes it under every key kind (AddCR) or one (keyKind -1: all).
[[nodiscard]] int32_t AddCR(tClientRec* record, int32_t cid, int32_t flag);
[[nodiscard]] int32_t AddCRIndex(tClientRec* record, int32_t cid, int32_t keyKind, int32_t flag);
// 0 when the record may be added, else 1028.
[[nodiscard]] int32_t PreAddCheck(const tClientRec& record);
// 1095 when a keyable alias of the text (comma-separated) is already an alias of an entry with
// another CID (unlisted entries included, limited by the group list when it is not empty).
[[nodiscard]] int32_t CheckAliasesOrgDir(ConstStringPtr aliases, int32_t cid, uint32_t flags,
                                         ConstStringPtr groups);
// Without split: tabs and carriage returns become blanks. With split: the keyable aliases, each
// so cleaned, joined by commas (at most 200 characters).
void CleanupAlias(StringPtr aliases, bool split);
// Sets (bit 0 of unlisted) or clears the entry's unlisted bit and rewrites its entries: 0, 1003
// when there is no entry with the CID, change errors.
[[nodiscard]] int32_t UpdateFixedCRInfo(int32_t cid, int32_t unlisted);
// Removes the entry known by its CID (when not 0) or user ID from every index, reporting an
// index that lacks some of its entries: 0; 1003 when there is no such entry and no record is
// given (a given record stands for an entry the lookup index lacks); lock and page errors.
[[nodiscard]] int32_t DeleteCR(int32_t cid, ConstStringPtr userID);
[[nodiscard]] int32_t DelCR(int32_t cid, ConstStringPtr userID, const tClientRec* record);
