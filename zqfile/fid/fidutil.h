// The folder-ID registry: a permanent number for every folder of every volume the server uses.
//
// A FID is a 16-bit volume id and a 32-bit folder id (a file adds its leaf name). Volume 0x8001 is
// the primary volume (the one holding the post office), 0 and 0x8000 mean none; folder 0xD000 is a
// volume's root, 252 its post-office folder, 0 none. The registry keeps three levels: the volume
// table in "MASTER.FID" (fidutil.cpp), one folder file per volume (fidvolfile.cpp) and in memory
// each volume's folder tree with its lookups (fidtree.cpp); where the post office and the registry
// files lie is in fidqvpo.cpp, the start-up discovery of volumes in fidvols.cpp.
//
// Every change runs inside an operation bracket (fidStartOp ... fidEndOp) and is marked, not
// written: the outermost close writes what was marked (fidFlush). Results are tFileErrors codes
// (0 success) unless stated.
//
// Threads: the cooperative tasks of the scheduler thread only. The access lock (a semaphore of the
// task kernel with an owner and a nesting count) keeps one task at a time inside the volume list,
// the trees and the registry files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zqfile/fid/fidrecords.h"
#include "zqfile/file/zqfileerrors.h"
#include "base/mem/zqtypes.h"

class CFile;
struct tVolInfo;

// ---- Ids ----

constexpr int16_t kFidNoVolume = 0;
constexpr int16_t kFidNoVolume2 = int16_t(0x8000);
constexpr int16_t kFidPrimaryVolume = int16_t(0x8001);
constexpr int16_t kFidLastVolumeID = int16_t(0xFEFF);
constexpr int32_t kFidRoot = 0xD000;
constexpr int32_t kFidPostOffice = 252;
constexpr int32_t kFidLastFolderID = int32_t(0xFFFFFEFF);
// The last folder id of a volume whose folder file stored `stored` (or whose highest record is
// that id): 256 beyond it, so that ids handed out after the last header write are never given
// again; ids run upwards from the root's as unsigned numbers, so a stored value below the root's
// counts as the root's and the sum stops at the last id (the range is then spent).
constexpr int32_t FidLoadedLastID(uint32_t stored) {
  const uint64_t from = stored < uint32_t(0xD000) ? uint64_t(0xD000) : uint64_t(stored);
  const uint64_t last = from + 256;
  return int32_t(uint32_t(last > uint64_t(uint32_t(kFidLastFolderID)) ? uint32_t(kFidLastFolderID)
                                                                       : uint32_t(last)));
}
constexpr int16_t kFidNoDrive = int16_t(0x8000);

// ---- Folder nodes ----

// Node flags.
constexpr uint32_t kDirDeleted = 0x01;
constexpr uint32_t kDirChanged = 0x02;
constexpr uint32_t kDirFoundOnDisk = 0x04;
constexpr uint32_t kDirInArray = 0x10;
constexpr uint32_t kDirPostOffice = 0x20;
// A loaded folder whose parent is not in the volume (a record left by an older program): kept in
// memory so its record is neither lost nor rewritten, but found by no lookup.
constexpr uint32_t kDirOrphan = 0x40;

// Longest folder name a record stores; a node holds up to a leaf name of the file layer (63), so
// that a name that reached it another way is refused by the save rather than cut.
constexpr int32_t kFidNameMax = 31;
constexpr int32_t kFidNodeNameField = 64;

struct tDirInfo {
  tDirInfo* sibling;      // next child of the same parent
  tDirInfo* nextChanged;  // link in the volume's changed queue
  int32_t id;
  tVolInfo* vol;
  tDirInfo* child;   // first child
  tDirInfo* parent;  // null for the root
  int32_t parentID;  // the stored parent id while a folder file is being loaded
  uint32_t flags;
  uint32_t scanID;
  int32_t offset;   // offset of the folder's record; 0 = not written yet
  int32_t dirSpec;  // platform folder specifier cache; 0 = none
  bool queued;      // in the volume's changed queue (at most once)
  char name[kFidNodeNameField];
};

// An id lookup entry.
struct tDTT {
  int32_t id;
  tDirInfo* node;
};

// ---- Volumes ----

constexpr uint32_t kVolMounted = 0x0001;
constexpr uint32_t kVolReported = 0x0002;
constexpr uint32_t kVolFullUse = 0x0004;
constexpr uint32_t kVolUnusable = 0x0008;
constexpr uint32_t kVolWriteProtected = 0x0010;
constexpr uint32_t kVolSorted = 0x0100;
constexpr uint32_t kVolHeaderChanged = 0x1000;
constexpr uint32_t kVolUnregistered = 0x2000;

struct tVolInfo {
  tVolInfo* next;
  int16_t vid;
  uint32_t state;
  int32_t lastDID;
  std::vector<tDirInfo> nodes;  // one node per live record loaded (allocated once: stable)
  uint32_t count;               // loaded records
  std::vector<tDTT> index;      // the loaded nodes in ascending id order
  // Folders added since the volume was loaded, in ascending id order (ids only grow, so each new
  // entry goes at the end and a lookup is a binary search, not a walk).
  std::vector<tDTT> added;
  // Owns every node allocated alone (added folders): a node removed from the index stays
  // allocated, since file objects may still point at it, until its volume goes.
  std::vector<std::unique_ptr<tDirInfo>> extra;
  tDirInfo* root;
  tDirInfo* poNode;
  tDirInfo* changedHead;
  tDirInfo* changedTail;
  uint32_t currentScanID;
  int16_t drive;
  uint32_t refID;
  uint32_t serial;
  int16_t volSpec;
  char name[256];
  char label[32];
  char mapping[172];
  CFile* file;
  uint32_t lastSaveFailure;  // native ticks of the last reported save failure
  bool saveFailed;           // a save failure has been seen
};

// Loaded plus added folders.
inline uint32_t FidFolderCount(const tVolInfo* vol) {
  return uint32_t(vol->index.size() + vol->added.size());
}

// ---- Registry-wide state ----

struct tFidData {
  tVolInfo* volumes = nullptr;
  tDirInfo* appNode = nullptr;  // the program folder's node (relative mode)
  int16_t lastVID = kFidNoVolume2;
  bool masterChanged = false;
  int32_t relative = 1;
  CFile* master = nullptr;
};
extern tFidData fiddata;
extern int16_t FIDSystemDrive;
extern int32_t ReadOnlyFIDS;
extern int32_t gInitCalled;
extern int32_t gInitRC;
extern int32_t gbIsReady;
extern uint32_t gAccessTID;
extern int32_t gAccessCount;
extern int32_t opcount;
extern int32_t FlushingFIDs;
extern int32_t debugFIDS;

// ---- Start-up, mode and shutdown ----

// Starts the registry: 0 relative mode (the post office inside the program folder), 1 absolute.
// Fails with 4108, the post-office search's code, 4118 (no or a bad master file), 4111, 4128,
// the primary volume's load failure or the final flush's code. The result is kept.
int32_t fidInit(int32_t absolute);
int32_t InitFIDSystem();
// Destroys the access semaphore (nothing is written).
int32_t fidCleanUp();
int32_t fidInitCalled();
// -1 before fidInit ran.
int32_t fidGetInitRC();
// A number that changes whenever what a FID names may have changed beyond the registry's own
// bookkeeping: the registry is loaded (fidInit, a start) or forgotten, or a volume's folders are
// dropped from memory. What a caller learnt about a folder by its FID holds while the number
// stays the same.
uint32_t fidGeneration();
// Moves the number on (the registry's own loads and drops).
void fidNewGeneration();
int32_t fidRelativePO();

// ---- Operation bracket and access lock ----

int32_t fidStartOp();
// The outermost close flushes; answers the flush's result (0 when none ran); 4125 with the
// assertion line when no operation is open.
int32_t fidEndOp();
void fidCancelOp();
void fidIdle(int32_t ignored);
void GetExclusiveFIDAccess();
void AllowFIDAccess();
int32_t CreateFIDSemaphore();
int32_t DestroyFIDSemaphore();

// ---- Marking and saving ----

int32_t MarkMaster();
void MarkVol(tVolInfo* vol, tDirInfo* node);
void MarkDir(tDirInfo* node, int32_t deleted);
// Flushes when no operation is open; else 0.
int32_t fidSave();
int32_t fidFlush();
// 0 when the registry (and the volume, when given) may be written; else 4124 or 4123.
int32_t CheckRO(tVolInfo* vol);
// Points the volume's file object (the master file's for null) at its registry file and opens it
// for reading and writing; path (256 bytes) receives the full path when not null.
int32_t OpenFIDFile(tVolInfo* vol, char* path);

// ---- Volumes and the master file ----

int32_t AllocVID(int16_t* vid, uint32_t* refID);
uint32_t AllocRefID();
tVolInfo* FindVolByID(int16_t vid);
int32_t InitVol(const tMVol& record);
// A cleared volume record with its root node (0xD000) and file object; null when memory is short.
tVolInfo* NewVolume();
// Frees a volume record that is in no list, with its tree and file object.
void FreeVolume(tVolInfo* vol);
int32_t mfLoad(const char* path);
int32_t mfLoadHeader(tMHdr* header, const char* path);
int32_t mfSave();
int32_t mfUpdateInfo();

// ---- File objects ----

// A plain disk file object until the folder-ID file object exists; null when memory is short.
CFile* AllocFile();
int32_t SwitchFileType(CFile** file);
int32_t SwitchFileTypes();
void CheckINI();

// ---- Folder files (fidvolfile.cpp) ----

int32_t vfOpen(CFile* file, const char* path, tVHdr* header, int32_t* converted);
void ConvertVHdr(tVHdr* header);
int32_t vfLoadRecords(tVolInfo* vol, CFile* file, const char* path);
int32_t vfPreprocess(tVolInfo* vol, CFile* file, const char* path);
int32_t vfSave(tVolInfo* vol);
int32_t vfAllocRec(tVolInfo* vol, uint32_t i, int32_t offset, const tVDir& record,
                   tDirInfo** node);
int32_t vfConvertUnion(tDirInfo* node);
int32_t vfUpdateSiblings(tDirInfo* node);
int32_t vfCheckDir(tDirInfo* node);
// 0 for a null record (with repair it becomes a deleted record and is counted), else 1.
int32_t CheckVDir(uint8_t record[kVDirSize], int32_t repair);
int32_t CompareVDir(const uint8_t* a, const uint8_t* b);
// Replaces the extension of path (256 bytes) with ext, searching the whole path backwards for ".".
void ChangeExt(char* path, const char* ext);
// When the folder file the object names is missing but its ".OLD" copy exists (a rewrite was
// interrupted between its two renames), renames the ".OLD" copy back. 0 when nothing was to do or
// the copy took the name again.
int32_t vfRecover(CFile* file);
// Deletes what a rewrite of the folder file may have left beside it (".OLD", ".NEW"), before the
// file itself is moved away or deleted.
void vfDeleteLeftovers(CFile* file);

// Test seam: called at each step of preprocessing with its number (1: the copy is written and
// closed; 2: the old ".OLD" is gone; 3: the old file is ".OLD"; 4: the copy has the name).
extern void (*gFidPreprocessStepHook)(int32_t step);
// Test seam: called after each header or record the master file's and folder files' saves write.
extern void (*gFidSaveWriteHook)();

// ---- Trees and lookups (fidtree.cpp) ----

tDirInfo* FindByID(int16_t vid, int32_t id);
tDirInfo* _ID2Ptr(tVolInfo* vol, int32_t id, int32_t remove);
tDirInfo* ID2Ptr(tVolInfo* vol, int32_t id);
int32_t CompareDTT(const tDTT* a, const tDTT* b);
tDirInfo* GetQVPO(tVolInfo* vol);
int32_t FindChildByName(tDirInfo* parent, const char* name, int32_t add, tDirInfo** node);
tDirInfo* FindChildByID(tDirInfo* node, int32_t id);
tDirInfo* FindLastChild(tDirInfo* parent);
tDirInfo* FindPrev(tDirInfo* node);
int32_t AllocDID(int16_t vid, int32_t* id);
int32_t AddDir(const char* name, tDirInfo* parent, tDirInfo** node);
int32_t _DelFID(tDirInfo* node);
int32_t _MoveFIDUnder(tDirInfo* node, tDirInfo* newParent, ConstStringPtr newName);
void NukeDir(tDirInfo* node);
void NukeDTTL(tVolInfo* vol);

int32_t fidVID2Vol(tVolInfo** vol, int16_t vid);
int32_t fidVID2Dir(tDirInfo** node, int16_t vid);
int32_t fidID2Dir(tDirInfo** node, int16_t vid, int32_t id);
int32_t fidExist(int16_t vid, int32_t id);
int32_t fidRelID2Dir(tDirInfo** node, int32_t id);
int32_t fidDrive2Dir(tDirInfo** node, int16_t drive);
int32_t fidGetParent(tDirInfo** node, tDirInfo* of);
int32_t fidGetChild(tDirInfo** node, tDirInfo* parent, const char* name);
int32_t fidGetChild(tDirInfo** node, tDirInfo* parent, ConstStringPtr name);
int32_t fidAddChild(tDirInfo** node, tDirInfo* parent, ConstStringPtr name);
int32_t fidMove(tDirInfo* node, tDirInfo* newParent, ConstStringPtr newName);
int32_t fidRename(tDirInfo* node, ConstStringPtr newName);
// Renames without any test; the name is cut to the node's field.
void fidRenameQuick(tDirInfo* node, const char* newName);
int32_t fidDelete(tDirInfo** node);

int32_t PathFromNode(CFile* file, tDirInfo* node, char* path);
int32_t fidIDtoPath(char* path, int16_t vid, int32_t id, const char* leaf);
int32_t fidIDtoPath(char* path, int16_t vid, int32_t id, ConstStringPtr leaf);
int32_t fidIDtoDepth(int16_t vid, int32_t id, int32_t* depth);
// The deepest tree the registry walks (shared with mirroring).
extern int32_t gMaxTreeDepth;

// ---- The post-office folder (fidqvpo.cpp) ----

const char* _fsGetQVPOName();
const char* fsGetQVPOName();
int32_t fsGetQVPOName(StringPtr out, uint16_t capacity);
// Sets the registry's mode and master drive, then points file at the post office.
int32_t fidFindQVPO(CFile* file, int32_t absolute);
// Points file at the post office as fidFindQVPO would in that mode, leaving the registry's mode
// and master drive alone (for callers outside the registry's start-up).
int32_t fidLocateQVPO(CFile* file, int32_t absolute);
int32_t _fidQVPOByDrive(CFile* file, int16_t drive, int32_t relative);
int32_t fidQVPOByDrive(CFile* file, int16_t drive);
int32_t fidQVPOByVolID(CFile* file, int16_t vid);
int32_t InitFIDFile(CFile* file, int16_t drive, const char* format, uint16_t number);
int32_t CreateFIDDir(CFile* file, int16_t drive, const char* format, uint16_t number);
int32_t vfFixAppRelativePO(tVolInfo* primary);

// ---- Start-up discovery (fidvols.cpp) ----

int32_t mfLoadLocalVols();
int32_t mfLoadKnownVols();
int32_t mfLoadMountedVols();
int32_t mfLoadEnd();
int32_t vfLoadLocalVolume(tVolInfo* vol);

// ---- Tests ----

// Forgets the whole registry (volumes, trees, semaphore, switches) as before fidInit.
void fidForgetForTests();
