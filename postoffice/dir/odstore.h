// The directory store: three page indexes (name, user ID, CID), each a folder with an "Index"
// file listing its pages by low key and page files of packed client records in key order; the
// in-memory page tables with their page cache, the page lock and the directory update lock, and
// the retrieval cursor that searches and updates read pages through.
//
// "Index" file (little-endian):
//   0     2  page count N (signed 16)
//   2     4  format version, IEEE float; 2.7 (CD CC 2C 40) in every file written
//   6     2  character set of the directory (0: the system profile's)
//   8    98  zero
//   106+22i  10 low key of page i, 2 volume, 4 page-folder ID, 2 page-file number, 4 zero
// Page file: packed client records back to back, no header; its size is the page's size.
//
// Undo journal "ODJournal" in the OrgDir folder (little-endian), present only while a change of
// page files is under way: "QVODUND1", then one record per change of a page file, written
// before the change:
//   0     4  body length L
//   4     L  body: 1 index (0 name, 1 user ID, 2 CID), 2 page slot in its table, 2 page-file
//            number, 4 page-folder ID, 4 old size of the file, 4 position, then the file's old
//            bytes from the position to the old size
//   4+L   4  CRC-32 of the body
// Opening the directory undoes the records of a journal left by a crash, last first, which
// puts every page back as it was before the change began; a record cut short is one whose
// change was never made. So an add, delete or update is found whole or not at all.
//
// Folders are addressed by volume and folder ID through the folder seam below; page files are
// plain files in them named by their decimal page number.
//
// Threads: the server's cooperative tasks on one thread. The page lock guards a page against
// other tasks while its holder yields for file I/O; the update lock serialises changes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zqfile/file/cffile.h"
#include "base/mem/zqtypes.h"
#include "postoffice/dir/odclient.h"

constexpr int32_t kODIndexHeaderSize = 106;
constexpr int32_t kODIndexRecordSize = 22;
constexpr float kODVersion = 2.7f;

// Mode flags of OpenOD (tODOpenMode).
constexpr uint32_t kODCacheFiles = 1;   // keep page files open between uses, always read-write
constexpr uint32_t kODCachePages = 2;   // keep page images in memory between uses
constexpr uint32_t kODCacheWrites = 4;  // change only the image, write at flush (implies pages)

struct ODPageIndex;

// One page of an index (tPageIndexMemRec).
struct tPageIndexMemRec {
  uint8_t lowKey[kKeySize] = {};
  int16_t volume = 0;
  int32_t folderID = 0;
  int16_t pageNumber = 0;
  ODPageIndex* index = nullptr;          // the table the page belongs to
  CFile* file = nullptr;                 // the open page file, or none
  int32_t fileAccess = 0;                // 1 read, 3 read-write: how file was opened
  std::unique_ptr<std::vector<uint8_t>> image;  // the page's bytes, or none
  int32_t size = 0;
  int32_t lockCount = 0;
  uint32_t lockOwner = 0;
  uint32_t lockTime = 0;
  bool dirty = false;
  uint32_t changeCount = 0;
  bool closeRequest = false;
  int32_t users = 0;  // cursors on the page: its image and file are kept while any is
  // Where each record of the image starts, for seeking by key; rebuilt after any change.
  std::vector<int32_t> recordStarts;
  uint32_t startsChange = 0;  // the changeCount they were built at
  bool startsBuilt = false;   // cleared whenever the image is dropped or loaded
};

// The page table of one index: the "Index" header and one record per page.
struct ODPageIndex {
  int16_t count = 0;
  float version = kODVersion;
  uint16_t charset = 0;
  uint32_t mode = 0;  // the directory's mode flags, for the page routines
  int8_t which = -1;  // 0 name, 1 user ID, 2 CID index of an opened directory (the journal's)
  std::vector<tPageIndexMemRec> pages;  // never resized while pages are in use
};

// The directory descriptor (tOrgDir).
struct tOrgDir {
  ODPageIndex* nameIndex = nullptr;
  ODPageIndex* userIndex = nullptr;
  ODPageIndex* cidIndex = nullptr;
  bool multiByte = false;
  uint16_t charset = 0;
  const uint8_t* table = nullptr;
  uint32_t mode = 0;
  int16_t volume = 0;     // where OpenOD found the OrgDir folder (its undo journal lives there)
  int32_t folderID = 0;
};

// The retrieval cursor (tODRCB).
struct tODRCB {
  tClientRec templ;
  uint8_t fullName[42];
  uint16_t filterWord;
  int16_t searchWordNumber;
  uint8_t searchKey[kKeySize];
  tPageIndexMemRec* page;
  int32_t pageNumber;
  int32_t position;
  uint32_t snapshot;
  bool pending;
  tClientRec pendingRec;
  tClientRec* target;
  tClientRec lastRec;
  uint8_t lastKey[kKeySize];  // the key the last record was filed under
  bool unpacked;              // the last record tested was unpacked (its key qualified)
  bool allowPrefix;           // the running search accepts prefixes (kept for ODFindNext)
  bool updating = false;      // the running scan looks for the place of a change
  int32_t recordLength;
  uint8_t recordKey[kKeySize];
  int32_t stopValue;
  bool anyName;
};

// The current directory.
extern tOrgDir* DefaultOD;
// Changes since the last flush of all pages.
extern int32_t DirectoryUpdates;
// The directory update lock.
extern bool OrgDirLock;

// ---- Seams ----
// How the store reaches folders: the path of a folder (256 bytes) and the creation of a named
// folder inside another. Both answer file errors. The default goes through the folder-ID
// registry of the file layer.
struct tODFolders {
  int32_t (*folderPath)(int16_t volume, int32_t folderID, char* path);
  int32_t (*makeFolder)(int16_t volume, int32_t parentID, const char* name, int32_t* folderID);
};
void ODSetFolders(const tODFolders* folders);  // null: the registry
const tODFolders* ODFolders();

// The clocks, task switch and task identity the locks use. The default is the task kernel:
// ticks of 1/60 s for waits, the same ticks (the library's 16-millisecond count) for hold
// times, the rough date-time in seconds, a yield of one tick, the running task (1 for the main
// line) and its name.
struct tODClock {
  uint32_t (*ticks)();
  uint32_t (*lockClock)();
  uint32_t (*seconds)();
  void (*yield)();
  uint32_t (*task)();
  const char* (*taskName)(uint32_t task);
};
void ODSetClock(const tODClock* clock);  // null: the task kernel

// The system profile's character set, taken for a directory whose "Index" says 0. Default: the
// base library's system character set (the system profile sets it at start-up).
void ODSetProfileCharset(uint16_t (*charset)());

// Whether the running task serves a session (changes are then flushed at once). Default: the
// engine's current session is set.
void ODSetInSession(bool (*inSession)());

// ---- Locks ----
// Takes the page lock for the running task (recursive): true; false after 7200 ticks of waiting
// (reported with a traceback).
bool WaitODPageLock(tPageIndexMemRec* page);
// Releases one level; at the last, reports a hold of more than 2400 lock-clock units. 0, or
// 1019 when the page is not locked or is held by another task (reported; the lock unchanged).
int32_t UnlockODPage(tPageIndexMemRec* page);
// Takes the directory update lock: 0, or 1038 after 180 seconds of waiting. The lock's holder
// is inside a change (below) until it releases the lock.
[[nodiscard]] int32_t WaitODLock();
void UnlockODLock();

// ---- Changes made whole across a crash ----
// Between ODBeginChange and its ODEndChange (they nest) every write to a page file of the
// opened directory first saves what it overwrites in the undo journal; the outermost end
// deletes the journal (the change is then complete on disk). OpenOD undoes a journal it finds.
void ODBeginChange();
// 0, or the error of deleting the journal (reported).
int32_t ODEndChange();
// Undoes the journal of the opened directory DefaultOD when there is one: 0 (also without a
// journal); 1050 for a journal whose records do not fit the directory (it is then kept); file
// errors.
[[nodiscard]] int32_t ODUndoJournal();
// Test seam: called before every step that changes a page file or the journal (null: nothing).
extern void (*gODWriteStepHook)();

// ---- "Index" files ----
// Reads the header and N records from the start of file; pages not in the file stay empty.
// 0; 1050 for a negative N; 4107 for a failed seek; other read errors.
[[nodiscard]] int32_t ODLoadIndex(CFile* file, ODPageIndex* table, int32_t n);
// Writes the header and N records from the start of file: 0, 4107 for a failed seek, write
// errors.
[[nodiscard]] int32_t ODSaveIndex(CFile* file, const ODPageIndex& table, int32_t n);

// ---- Opening and closing ----
// Opens the directory in the folder (volume, OrgDir folder ID) into DefaultOD with the mode
// flags (cache writes force cache pages). 0 at once when the CID table is loaded. Failures are
// reported as "OD: Open rc=%d"; tables loaded before the failure stay loaded.
[[nodiscard]] int32_t OpenOD(int16_t volume, int32_t orgDirID, int32_t unused, uint32_t mode);
// Flushes every page with close and drop and frees the tables: the flush's result.
int32_t CloseOD();
void SetODCharSet(tOrgDir* dir, uint16_t charset);
// 0 for 0; otherwise "OrgDir I/O Error %d %s\n" on the console and 1.
int32_t ODError(int32_t code, const char* text);
void InitODRCB(tODRCB* cursor);

// ---- Pages ----
// access: 1 read (shared reading), 3 read-write (no sharing); cache-files mode always 3.
[[nodiscard]] int32_t OpenPageFile(tOrgDir* dir, tPageIndexMemRec* page, int32_t access);
int32_t ClosePageFile(tOrgDir* dir, tODRCB* cursor, tPageIndexMemRec* page, bool keepImage);
// Makes page pageNumber of the cursor's table current and loads its image: 0; 1038 without the
// page lock; 1002 without memory; 4111 without a file; 1019 for a page outside the table; file
// errors. The page given up by the cursor is closed first.
[[nodiscard]] int32_t NextPage(tODRCB* cursor, ODPageIndex* table, int32_t pageNumber,
                               int32_t access);
// Copies length bytes at position: 0; 1505 when the page changed under the cursor (position not
// 0); 1050 when the bytes are beyond the page; 1019/1038 without the lock; 1019 with neither
// image nor file; read errors.
[[nodiscard]] int32_t ODReadPage(tPageIndexMemRec* page, uint32_t snapshot, int32_t position,
                                 int32_t length, void* destination);
// The start of every whole record of the page's image, in order (built once per change of the
// image), or null when the cursor cannot read the image directly: no image, the image changed
// since the cursor's snapshot, or another task holds the page's lock.
const std::vector<int32_t>* ODRecordStarts(tPageIndexMemRec* page, uint32_t snapshot);
// Writes length bytes at position into the image (marking it dirty) and, except in cache-writes
// mode, the file. 0; 1038 without the page lock; 1002; 1019 with neither; write errors.
[[nodiscard]] int32_t ODWritePage(tPageIndexMemRec* page, int32_t position, int32_t length,
                                  const void* source);
[[nodiscard]] int32_t ODSetPageEOF(tPageIndexMemRec* page, int32_t size);
[[nodiscard]] int32_t ODReadAt(CFile* file, int32_t position, int32_t* length, void* destination);
[[nodiscard]] int32_t ODWriteAt(CFile* file, int32_t position, int32_t length, const void* source);
// Unpacks the record at the cursor's position (its length in cursor->recordLength) into *record.
[[nodiscard]] int32_t ExpandCR(tODRCB* cursor, tClientRec* record);

// ---- Flushing ----
int32_t ODFlushPage(tOrgDir* dir, tPageIndexMemRec* page, bool close, bool drop);
int32_t ODFlushIndex(tOrgDir* dir, ODPageIndex* table, bool close, bool drop);
int32_t ODFlushPages(tOrgDir* dir, bool close, bool drop);
// Counts a change; flushes everything in a session task or at the 100th change.
int32_t FlushODChanges(const tClientRec* record);

// For tests: closes and forgets the current directory without flushing.
void ODForgetForTests();
