// The volume table: post-office volume ids (1-based entries of VolTable) and the file layer's
// volume references, the stored table "VTMap", the minute refresh against the mounted volumes
// with low-space write protection, the global lock flags and the file-reference helpers.
//
// "VTMap": a signed 16-bit entry count, then that many 40-byte entries (name 32 length-prefixed,
// volume reference 2, state flags 2, reserved 4), little-endian. Loading gives the table 20 free
// entries beyond the stored ones for volumes that appear later.
//
// The mounted volumes come from a volume source (tVolumeSource): by default the file layer's
// volume enumeration (EnumVolStart, EnumVol, EnumVolEnd) and GetVolInfo: name = label, reference
// = volume id, locked = the read-only bits, size and free kilobytes, description = the mapping.
//
// Threads: the task thread only; nothing here yields while an entry is half-changed.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/server/diskdef.h"

class CFile;

// State flags (stored).
constexpr uint16_t kVolNew = 0x1;
constexpr uint16_t kVolLocked = 0x2;
constexpr uint16_t kVolApprovedFull = 0x4;
constexpr uint16_t kVolWriteProt = 0x8;
constexpr uint16_t kVolChanged = 0x10;
constexpr uint16_t kVolApprovedLimited = 0x20;
constexpr uint16_t kVolMountedFlag = 0x40;
constexpr uint16_t kVolSeen = 0x80;
// Post-office flags (memory only).
constexpr uint16_t kVolPostOffice = 0x1;
constexpr uint16_t kVolMirrorFailed = 0x2;
constexpr uint16_t kVolReferenced = 0x4;

constexpr int32_t kVolRecStoredSize = 40;
constexpr int16_t kVolExtraEntries = 20;
constexpr int16_t kNoVRef = -32768;

struct tVolRec {
  // Stored.
  uint8_t name[32];  // length-prefixed, at most 31 characters; empty = free entry
  int16_t vref;
  uint16_t state;
  uint8_t reserved[4];
  // Memory only.
  uint32_t size;
  uint32_t freeKB;
  uint16_t poFlags;
  int32_t noPurgeCause;
  int16_t causeVolID;       // cause 1: the referencing item's container volume
  int32_t causeValue;       // cause 1: the caller's directory value; cause 2: its value
  uint8_t causeLabel[32];   // cause 1: a fixed label
  uint8_t causeItem[512];   // cause 1: a copy of the referencing item record
  int32_t causeItemLength;
};
extern const tDiskDef VolRecTemplate[];

struct tVolTable {
  int16_t count = 0;
  tVolRec* entries = nullptr;
};
extern tVolTable VolTable;

// ---- The mounted volumes ----

struct tMountedVolume {
  int16_t vref;
  char name[32];
  int32_t readOnly;
  uint32_t size;
  uint32_t freeKB;
  int32_t mirrorFailed;
  char description[64];  // the volume information's description text
};
struct tVolumeSource {
  // Calls visit for each mounted volume until it answers non-zero; answers 0 or the
  // enumeration's error.
  int32_t (*enumerate)(int32_t (*visit)(const tMountedVolume& volume, void* context),
                       void* context);
  // The volume's information; 4119 when the file layer does not know it.
  int32_t (*info)(int16_t vref, tMountedVolume* volume);
};
// null restores the file layer's volumes.
void SetVolumeSource(const tVolumeSource* source);

// ---- The table ----

// Read (read != 0) or write the table; the file is "VTMap" in the folder (volume > 0: a
// post-office volume id; 0 or below a reference), or the given file when it is "VTMap" and
// exists (else 4105). A missing file is created. Read: 1002 without memory, 4118 for a negative
// stored count, one beyond 32767 - 20 entries or one beyond the entries the file holds. Write:
// keeps the entries that belong to the post office or are approved, replacing the whole file; a
// table without entries does nothing; freeAfter frees it.
int32_t RWVolTable(int16_t volume, int32_t dirID, int32_t read, tVolTable* table,
                   int32_t freeAfter, CFile* file);
void FreeVolTable(tVolTable* table);
// 1 when an entry was added, 0 when not, -1 for a null table.
int32_t FindVolumes(tVolTable* table);

bool ValidVolID(int32_t id);
int16_t VolIDtoVRef(int32_t id);
int16_t VReftoVolID(int16_t vref);
int32_t VolLocked(int32_t id);
int32_t VolWriteProtected(int32_t id);
void VolClrNew(int32_t id);
void VolChanged(int32_t id);
void VolIDtoName(int32_t id, StringPtr out);
void VolReference(int32_t id, int32_t cause, int32_t value, const void* item, int32_t itemLength,
                  int16_t containerVRef, int32_t dirValue);
int32_t GetVolDescription(int32_t id, StringPtr out, int16_t maxLength);
// The folder id of the post office's root folder on that volume.
int32_t GetQVPOLink(int32_t volume, int32_t* dirID);

// ---- Global lock flags ----

extern int32_t AlarmQLock;
extern int32_t ModemLock;
// 1 when the caller now holds the flag, 0 (reported with 1019 and a traceback) when ticks passed.
int32_t WaitGlobLock(int32_t* flag, uint32_t ticks);
void UnlockGlob(int32_t* flag);

// ---- File references ----

// A new folder-ID file object; 1002 when none could be made. DestroyFileRef: null does nothing.
int32_t MakeFileRef(CFile** file);
void DestroyFileRef(CFile* file);
// The string resource as a length-prefixed Macintosh Roman text of at most maxLength characters.
void CopyResStr(StringPtr out, int16_t id, int16_t maxLength);
