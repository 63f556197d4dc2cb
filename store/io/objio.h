// Object I/O: every read and write of a stored object goes through the routines on its open-file
// record (ObjRead, ObjWrite, ObjAppend, ObjSetEOF and the disk-definition variants), so that
// tracing, read timing and the error conventions are the same everywhere. While a document's
// parts or a container's forms data are edited they live in a data buffer (tSM): a growable block
// with an integrity tag, optionally billed to the session and optionally guarded by the owning
// record's exclusive lock. The field-record editors (FindRec, smGetRec, smWriteRec,
// FixIndexedRecs) edit a run of form-data records inside such a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/server/diskdef.h"
#include "postoffice/report/events.h"  // dbg
#include "store/record/formdata.h"
#include "store/record/objtypes.h"

struct _OFR;
class CFile;
struct tZQNativeFlush;

// The integrity tag of an open buffer: the four characters " AFS".
inline constexpr uint32_t kSMTag = 0x20414653;
// Buffers grow in steps of this many bytes.
inline constexpr int32_t kSMGrowStep = 4096;
// Buffer flag: a long-form field record was written into it.
inline constexpr uint32_t kSMLongRecords = 0x0001;

// Data buffer. Zero-initialised it is closed (smBad answers 1).
struct tSM {
  ZQHandle handle = 0;     // the bytes
  int32_t capacity = 0;    // allocated size
  int32_t length = 0;      // bytes in use
  uint32_t tag = 0;        // kSMTag while open; 0 once closed
  uint32_t flags = 0;      // kSMLongRecords
  int32_t billed = 0;      // the capacity is billed to the session's memory
  int32_t locking = 0;     // record edits take the owning record's exclusive lock
  _OFR* owner = nullptr;   // the record whose lock guards the edits
};

// ---- Trace switches ----
// The object-file trace (the console's "FileDbg").
extern int32_t FileDbg;

// ---- File access on an open record; each answers 0 or an error ----
// File errors; 4128 for a negative offset; 4107 for a negative length, a missing record or a
// record without file. A read that ends early answers 4107.
[[nodiscard]] int ObjRead(_OFR* record, int32_t offset, int32_t length, void* buffer);
// Seek and write; 4107 for a missing record or a record without file.
[[nodiscard]] int ObjWrite(_OFR* record, int32_t offset, int32_t length, const void* data);
// Extends the file and writes at its old end.
[[nodiscard]] int ObjAppend(_OFR* record, int32_t length, const void* data);
[[nodiscard]] int ObjSetEOF(_OFR* record, int32_t length);
// Seek, then ReadDiskDef / WriteDiskDef. Negative offset: 4128. Negative structure length, no
// record or no file: 4107 when reading, 1019 when writing.
[[nodiscard]] int ObjReadDiskDef(_OFR* record, int32_t offset, int32_t structLength,
                                 void* structure, int32_t storedLength, void* buffer,
                                 tDiskDefList table, int32_t reverse);
[[nodiscard]] int ObjWriteDiskDef(_OFR* record, int32_t offset, int32_t structLength,
                                  const void* structure, int32_t storedLength, void* buffer,
                                  tDiskDefList table, int32_t reverse);
// count records, the file offset advancing by the stored length and the structure pointer by the
// structure length; the first error stops.
[[nodiscard]] int ObjReadDiskDefArray(_OFR* record, int32_t offset, int32_t count,
                                      int32_t structLength, void* structures,
                                      int32_t storedLength, void* buffer, tDiskDefList table,
                                      int32_t reverse);
[[nodiscard]] int ObjWriteDiskDefArray(_OFR* record, int32_t offset, int32_t count,
                                       int32_t structLength, const void* structures,
                                       int32_t storedLength, void* buffer, tDiskDefList table,
                                       int32_t reverse);
// ---- Gathered writes ----
// Writes to one record's file that continue one another (an upload's blocks, one request each)
// may be held in memory and reach the file together: ObjWriteGathered keeps the bytes, writing
// what it held first when the new ones do not continue it, belong to another record or would
// overfill it (kObjGatherBytes); a write longer than that goes at once. ObjFlushGathered writes
// what is held (for that record, or with null for whichever record holds it). Every other access
// to the record's file through these routines, and the record's close, writes them first; the
// caller that gathers writes them before it lets another task run. On a failed write the held
// bytes are lost: *lost (may be null) says how many, so the caller can take back what it counted.
inline constexpr uint32_t kObjGatherBytes = 64 * 1024;
[[nodiscard]] int ObjWriteGathered(_OFR* record, int32_t offset, int32_t length, const void* data,
                                   uint32_t* lost);
[[nodiscard]] int ObjFlushGathered(_OFR* record, uint32_t* lost);
// The record whose bytes are held (null when none).
_OFR* ObjGatheredRecord();

// Reads part `part` of an object from wherever it currently is: an ACL object's access-list
// buffer, a container's variable data, a document's data buffer while it is open, else the file.
[[nodiscard]] int ReadDoc(_OFR* record, int32_t objType, int32_t part, int32_t offset,
                          int32_t length, void* buffer);

// Each ObjRead adds its duration in seconds to ObjReadStats (postoffice/stats/avgstats.h).

// Forgets the [Debug] EOFs switch, so that the next end-of-data read reads it again (tests).
void ObjIOForgetSwitches();

// ---- Object files by link ----
// Moves the object's file into folder (volume, dirID).
[[nodiscard]] int ObjMove(const tOLink& link, int16_t volume, int32_t dirID);
// Whether folder `folderID` of the volume lies directly in folder `parentID`: 0 and *inside, or
// the error of finding either.
[[nodiscard]] int ObjFolderIsIn(int16_t volume, int32_t folderID, int32_t parentID, bool* inside);
[[nodiscard]] int ObjRename(int16_t volume, int32_t dirID, ConstStringPtr name,
                            ConstStringPtr newName);
// Deletes the object's file: no reference counts, no item changes.
[[nodiscard]] int DeleteFID(const tOLink& link);
// The number of entries of a folder.
[[nodiscard]] int GetFolderCount(int16_t volume, int32_t dirID, int32_t* count);

// ---- Volume flushing ----
// Marks the record's volume as changed; nothing is written.
void ObjFlush(_OFR* record);
// Flushes every mounted volume marked changed (clearing the mark), yielding after each, then
// the folder-ID registry. Failures are reported.
void FlushVolumes();
[[nodiscard]] int ObjVolFlush(int16_t volume);
// Flushes the objects' files and then their folders, so that the files and their names survive
// a power loss once this answers 0 (the task waits while the others run; a file already deleted
// is passed over). 0 or the first error; the other files are still flushed.
[[nodiscard]] int FlushObjFiles(const tOLink* links, size_t count);
// The same without waiting, and with what was written through the descriptors (a journal's,
// flushed through copies) after the files: 0 with *flush, whose end ZQNativeFlushEnded tells and
// EndFlushObjFiles waits for; or the error of finding a file (nothing started, *flush null).
[[nodiscard]] int StartFlushObjFiles(const tOLink* links, size_t count, const int* descriptors,
                                     size_t descriptorCount, tZQNativeFlush** flush);
// Waits for the started flush to end (the task waits while the others run) and lets it go: 0
// when everything it flushes is on the disk, else the first error. A null flush answers 0.
[[nodiscard]] int EndFlushObjFiles(tZQNativeFlush** flush);

// ---- Data buffers ----
// Opens the buffer with `capacity` bytes (at least length) of which `length` are in use
// (contents undefined). 0 or 1002.
[[nodiscard]] int smOpen(int32_t length, int32_t capacity, tSM* sm, int32_t billed);
// 0 when the buffer is open, else 1 (reported with "SM integrity error" when dbg is above 0).
int smBad(const tSM* sm);
// Whether the buffer is open, without a report: for callers to whom a closed buffer is an
// ordinary state (nothing read into memory), not a fault.
bool smIsOpen(const tSM* sm);
// 0 or 1016 (not open).
int smClose(tSM* sm);
// 0, or 1016 for a bad buffer, a negative position or length or a range past the length.
[[nodiscard]] int smRead(const tSM* sm, int32_t position, int32_t length, void* destination);
// Replaces `replaced` bytes at `position` by `size` bytes from source (an insert when replaced
// is 0, a delete when size is 0). 0, 1016 (bad buffer, negative arguments or length), 1020
// (range past the length) or 1002 (cannot grow).
[[nodiscard]] int smWrite(tSM* sm, int32_t position, int32_t size, int32_t replaced,
                          const void* source);
// A copy of the source's bytes, length and flags; 0 or the error of opening the copy.
[[nodiscard]] int smCopy(const tSM* source, tSM* destination, int32_t billed);
// Record edits of the buffer take the record's exclusive lock from now on.
void smEnableLocking(tSM* sm, _OFR* record);
// The buffer's bytes (valid until the next smWrite), null when it is not open.
uint8_t* smBytes(const tSM* sm);

// ---- Field records in a buffer (the field ID is never 0; index 0 for unindexed fields) ----
// Finds the record of the field and index in the run: 0 with its header (4 or 12 bytes), the
// header's length and the record's start; 1081 not in the run; 1007 damaged run.
[[nodiscard]] int FindRec(const uint8_t* run, uint16_t fieldID, int32_t index, int32_t runLength,
                          tURecHeader* header, int32_t* headerLength, const uint8_t** start);
// Options bit 0: the copy starts at the record's header. 0, 1016, 1081, 1007 or 1018 (the
// destination is too small).
[[nodiscard]] int smGetRec(tSM* sm, int32_t runStart, int32_t runLength, uint16_t fieldID,
                           int32_t index, int32_t maximum, int32_t offset, void* destination,
                           int32_t destinationSize, int32_t options);
// Modes of smWriteRec.
inline constexpr int32_t kRecWriteAt = 0;   // write into the value at a position
inline constexpr int32_t kRecReplace = 1;   // replace the value
inline constexpr int32_t kRecDelete = 2;    // delete the record
// Positions of kRecWriteAt.
inline constexpr int32_t kRecPosInsertElement = -1;  // insert a new element at the index
inline constexpr int32_t kRecPosEnd = -2;            // at the value's end
// 0, 1016, 1021 (lock not obtained), 1020 (position past the value, or an inserted element that
// would push another one's number past the 32-bit range) or a buffer error.
[[nodiscard]] int smWriteRec(tSM* sm, int32_t runStart, int32_t* runLength, uint16_t fieldID,
                             int32_t index, int32_t length, int32_t position, int32_t mode,
                             const void* data);
// Renumbers the field's elements from `fromIndex` by `change`. 0; 1020 when an element's number
// would leave the 32-bit range, or 1007 for a damaged run, both before anything is changed; or a
// buffer error.
[[nodiscard]] int FixIndexedRecs(tSM* sm, uint16_t fieldID, int32_t fromIndex, int32_t change,
                                 int32_t runStart, int32_t* runLength);
// Reads the field-record header at `offset` of the buffer: 4 bytes, 12 when they begin with 0.
// 0, 1016 (bad buffer) or 1007 (the header passes the buffer's length).
[[nodiscard]] int smReadURecHeader(const tSM* sm, int32_t offset, tURecHeader* header,
                                   int32_t* headerLength);
