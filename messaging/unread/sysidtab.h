// The SysID table: per conference the highest message UID issued so far, which tells whether a
// conference holds anything new without opening it. Kept in memory and in the file "SysIDTab"
// of the server folder.
//
// File (header little-endian; the three record fields through SysIDRecTemplate):
//   0   number of records that follow        4  zero        8  "ISYS"        12..31  zero
//   32  records of 14 bytes: volume (16 bits, 0 = a free place), directory ID, highest UID,
//       four zero bytes
// An older file without the check word holds a 16-bit count at byte 0 and the records from byte
// 2. Every count is checked against the file's size: a short or damaged file is recovered (its
// whole records kept, "SysID Table is missing or incomplete - recovered." logged), never refused.
// A write replaces the whole file: a new file beside it ("SysIDTab.$NW", 0600), synced and renamed
// over the old one, so that a crash leaves the old table or the new one.
//
// In memory the table has 50 free places more than the file had records.
//
// The store and the engine reach the table through the messaging seam's GetValidSysID and
// UpdateSysID, which messaging points here at start-up.
//
// Threads: the task thread; no operation yields between reading and writing an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "postoffice/server/diskdef.h"

constexpr int32_t kSysIDHeaderSize = 32;
constexpr uint32_t kSysIDCheck = 0x53595349;  // "ISYS"
constexpr uint32_t kSysIDSpare = 50;
constexpr uint32_t kSysIDMaxCount = 1048525;  // no spare places from here on
constexpr uint32_t kSysIDFree = 0xFFFFFFFF;   // a UID that frees the conference's place

// Reads (read 1) or writes (0) "SysIDTab" in the folder; with freeAfter the table in memory is
// released afterwards. 0, 1002 or a file error (a read error keeps the table in memory).
int32_t RWSysIDTable(int16_t volume, int32_t dirID, int32_t read, int32_t freeAfter);
// The same on a file named by its POSIX path.
int32_t RWSysIDTableAt(const std::string& path, int32_t read, int32_t freeAfter);

// The conference's highest UID; 0 (GetMaxSysID) or -1 (SysIDTabValid) when it has no place.
uint32_t GetMaxSysID(int16_t volume, int32_t dirID);
int32_t SysIDTabValid(int16_t volume, int32_t dirID);
// Sets the conference's highest UID (0xFFFFFFFF frees its place); a conference without a place
// gets one when add is set. 0, or the error of reading the table again.
int SysIDTabUpdate(int16_t volume, int32_t dirID, uint32_t uid, int32_t add);
// Frees the places of conferences whose folder no longer exists.
void AuditSysIDTable();

// The decoding of the file's bytes: the table with its spare places, and whether it had to be
// recovered. 1002 when the places cannot be allocated.
int SysIDDecode(const uint8_t* bytes, size_t size, std::vector<tSysIDRec>* table,
                bool* recovered);
// The file's bytes for the table: the header and the records up to the last used place.
std::vector<uint8_t> SysIDEncode(const std::vector<tSysIDRec>& table);

// The table in memory (tests and the console).
const std::vector<tSysIDRec>& SysIDTableInMemory();
// The audit's progress goes to the store audit's counters (SysIDAuditCount, SysIDAuditTotal in
// poadmin/audit/storeaudit.h), which the status line reads.
// Tests: called before every write, sync and rename of the file.
extern void (*gSysIDStepHook)();
// Tests: whether a conference folder exists; null: the store's own test.
extern int (*gSysIDFolderExists)(int16_t volume, int32_t dirID);
// Tests: the table forgotten.
void SysIDResetForTests();
