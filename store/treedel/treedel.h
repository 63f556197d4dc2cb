// Walking a volume's folder tree and removing stored objects from the disk.
//
// TreeWalk / ScanDir: a depth-first walk over the physical folders below a folder, calling a
// folder callback on entering and on leaving each folder and an entry callback for each entry.
// PhysDelete with DeleteAttachments and DeleteConfCID: the only way a stored object leaves the
// disk. Documents shared by several containers carry a reference count in word 0 of their header;
// the files go only with the last reference. DeleteTree empties every container below a folder
// (the folders themselves stay until an audit removes empty folders).
//
// Threads: the calling task; waits are cooperative yields.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "store/record/objtypes.h"
#include "zqfile/file/zqfiletypes.h"

class CFile;
struct tOCB;

// The deepest folder a walk scans (the starting folder is depth 1).
inline constexpr int32_t kMaxTreeDepth = 39;
// The deepest nesting of attachments DeleteAttachments follows.
inline constexpr int32_t kMaxAttachNesting = 25;

// Result of a folder callback: bit 0 set = do not scan this folder's entries.
using tDirCode = int32_t;
inline constexpr tDirCode kDirCodeScan = 0;
inline constexpr tDirCode kDirCodeSkip = 1;
inline constexpr tDirCode kDirCodeDeleted = 2;

// What the entry callback is handed: the folder being scanned and the current entry.
struct tFileTreeInfo {
  int16_t vref = 0;
  int32_t dirID = 0;
  tFindResults entry{};
};

// Folder callback: depth (1 for the starting folder), entering (1 before the entries, 0 after),
// the folder's volume reference and ID, its name (empty for the starting folder), the caller's
// pointer and word.
using tFolderProc = tDirCode (*)(int32_t depth, int32_t entering, int16_t vref, int32_t dirID,
                                 ConstStringPtr name, void* user, uint32_t word);
// Entry callback: depth, the entry, the caller's pointer and word.
using tEntryProc = void (*)(int32_t depth, const tFileTreeInfo& info, void* user, uint32_t word);

// Per-depth counters of a walk: entries seen, the expiry period and the container kind.
struct tFolderInfo {
  uint32_t entries = 0;
  uint32_t expiry = 0;
  uint16_t kind = 0;
};
extern tFolderInfo FoldersInfo[kMaxTreeDepth + 2];

// The audit option word bit that makes the store's folder callback delete what it finds.
inline constexpr uint32_t kAuditDelete = 0x0001;

// Walks the folder (volume reference, folder ID): 0 or an error (1002 without memory, the file
// layer's error when the folder cannot be reached, or the first folder's enumeration error).
int TreeWalk(int16_t vref, int32_t dirID, tFolderProc folderProc, tEntryProc entryProc,
             void* user, uint32_t word);
// Scans one folder (recursively): 0, the enumeration's error or -1 past the depth limit. The
// depth counter is shared by the whole walk.
int ScanDir(int32_t* depth, CFile* folder, ConstStringPtr name, tFolderProc folderProc,
            tEntryProc entryProc, void* user, uint32_t word);
// Deletes everything stored below the folder: 4105 when the volume ID or folder ID is 0.
int DeleteTree(int32_t volID, int32_t dirID);
// Removes the object from the disk (see the source for the steps): 0 or an error. A document
// shared by several items only loses one reference. recycle (or null) is the audit's recycle
// word: a nonzero value keeps a message's file for the container's recycle list.
int PhysDelete(const tOLink& link, int32_t asTree, uint16_t type, int32_t skipCount,
               int32_t quiet, uint32_t* recycle);
// Deletes the attachment files of the document the file object points at (and theirs, to 25
// levels): 0, 1018 past the nesting limit, or the first read error.
int DeleteAttachments(CFile* file, int32_t depth);
// Removes the directory entry of the client ID the container file names. Errors are silent.
void DeleteConfCID(CFile* file);
// 1 when the file layer knows the folder, else 0. volID is a post-office volume id or (zero or
// negative) a file-layer volume reference.
int FIDExists(int32_t volID, int32_t dirID);
// The store's entry callback: counts the entry at its depth.
void FileProc(int32_t depth, const tFileTreeInfo& info, void* user, uint32_t word);
// The store's folder callback while only deletion is asked (the audit installs its own): each
// container's recycled files, its items' documents and back links, then the container itself.
tDirCode DeleteDirProc(int32_t depth, int32_t entering, int16_t vref, int32_t dirID,
                       ConstStringPtr name, void* user, uint32_t word);

// What deletion takes from parts built later. Every member answers a default until its owner
// installs its own; a null member restores the default.
struct tTreeDelServices {
  // Removes every subscription recorded for the container. Default: 0, nothing to remove.
  int (*removeAllSubscriptions)(const tOLink& container) = nullptr;
  // Removes the container from the back links of the conference linked into it. Default: 0.
  int (*updateBackLink)(const tOLink& conference, const tOLink& container) = nullptr;
  // The folder callback DeleteTree runs (the audit's). Default: DeleteDirProc.
  tFolderProc dirProc = nullptr;
  // Opens a document to change its reference count. Default: ObjOpen for reading and writing.
  int (*openForCount)(tOLink* link, tOCB** ocb) = nullptr;
};
void SetTreeDelServices(const tTreeDelServices& services);
const tTreeDelServices& TreeDelServices();
