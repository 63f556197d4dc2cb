// The enumerations and records shared by every file class and the free functions beneath them.
//
// These are in-memory records (they hold pointers or are filled field by field); none is stored
// on disk or sent on the wire as it lies in memory.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// Access wanted by an open.
enum tAccessBits : int32_t { fsRead = 1, fsWrite = 2, fsReadWrite = 3 };

// What an open lets other opens of the same file do.
enum tShareBits : int32_t {
  fsShareReadWrite = 0,  // others may read and write
  fsShareWrite = 1,      // others may write
  fsShareRead = 2,       // others may read
  fsShareNone = 3        // deny all
};

enum tSeekOptions : int32_t {
  fsFromStart = 0,
  fsFromCurrent = 1,
  fsFromEnd = 2,
  fsAtOffset = 3  // ReadAt/WriteAt only: at the given offset without moving the file position
};

enum tForkType : int32_t { fsDataFork = 0, fsResourceFork = 1 };

enum tSpecialFolder : int32_t {
  sfDocuments = 1,      // the user's documents folder
  sfLocalAppData = 2,   // per-user local application data
  sfAppData = 3,        // per-user roaming application data
  sfCommonAppData = 4,  // all-users application data
  sfHome = 5,           // the documents folder, else the program folder
  sfAppRelative = 6,    // the program folder
  sfAppFolder = 7,      // the program folder, searched without sub-folders
  sfAppRoot = 8,        // root of the program's drive
  sfTemp = 9            // the temporary folder
};

// 1 = save dialog; any other value = open dialog.
using tPickType = int32_t;
constexpr tPickType kPickSave = 1;

// Class bits answered by ObjType: each class adds its own bit to its base's.
constexpr uint32_t kObjTypeDiskFile = 0x1;
constexpr uint32_t kObjTypeTextFile = 0x2;
constexpr uint32_t kObjTypeMirrorFile = 0x4;
constexpr uint32_t kObjTypeFIDFile = 0x8;

// Flag bits of a specifier beyond the object's options.
constexpr uint32_t kSpecifierMirror = 0x01000000;
constexpr uint32_t kSpecifierAsync = 0x02000000;

// The portable description of a target, copied between objects by GetSpecifier/IBySpecifier.
// The two name pointers point into the source object: the record is valid only while its
// source lives and is not re-pointed.
struct tSpecifier {
  int16_t volume;    // 0 for a plain disk file
  int32_t folderID;  // 0 for a plain disk file
  tForkType fork;
  const char* leafName;    // NUL-terminated
  const char* folderPath;  // NUL-terminated
  void* folderNode;        // filled by the folder-ID layer
  uint32_t flags;          // the object's options | kSpecifierMirror | kSpecifierAsync
};

// Attribute flags of a directory entry.
constexpr uint32_t kFindFolder = 0x01;
constexpr uint32_t kFindReadOnly = 0x02;
constexpr uint32_t kFindHidden = 0x04;
constexpr uint32_t kFindSystem = 0x08;
constexpr uint32_t kFindArchive = 0x10;

// Request flags of an enumeration.
constexpr uint32_t kFindWithFinderInfo = 0x0003;  // either bit: type, creator, resource size
constexpr uint32_t kFindFoldersOnly = 0x1000;

// One directory entry with a NUL-terminated name.
struct tFindResultsC {
  uint32_t flags;             // kFind* attribute bits
  uint32_t modificationTime;  // seconds since 1904, local time
  uint32_t creationTime;      // seconds since 1904, local time
  uint32_t dataSize;          // bytes; 0xFFFFFFFF when the file holds 4 GB or more
  uint32_t resourceSize;
  uint32_t fileType;  // four-character code
  uint32_t creator;   // four-character code
  char name[64];
};

// The same entry with the name as a length-prefixed string.
struct tFindResults {
  uint32_t flags;
  uint32_t modificationTime;
  uint32_t creationTime;
  uint32_t dataSize;
  uint32_t resourceSize;
  uint32_t fileType;
  uint32_t creator;
  Str63 name;
};

struct tGenericFileInfo {
  uint32_t fileType;
  uint32_t creator;
  uint16_t finderFlags;
  Str63 name;
  uint32_t dataSize;
  uint32_t resourceSize;
  uint32_t creationTime;      // seconds since 1904
  uint32_t modificationTime;  // seconds since 1904
};

struct tFolderCounts {
  uint32_t folders;
  uint32_t files;
};

// Platform-specific information; no class fills it.
struct NativeFileInfo {
  uint32_t reserved;
};

// Statistics of the file layer (counts kept as doubles).
struct tZQFileStats {
  double opens;  // opens attempted
  double reads;
  double bufferedReads;  // served from the read buffer, or of length 0
  double workerReads;    // platform reads done by the worker operation
  double bytesRead;
  double writes;
  double zeroWrites;    // writes of length 0
  double workerWrites;  // platform writes done by the worker operation
  double bytesWritten;  // as requested, counted before any check
  int32_t openFiles;    // files currently open
  int32_t spare;
};

// The platform-call counters of the disk file.
struct tZQIOCounts {
  double all;       // every platform file call
  double async;     // made by asynchronous objects
  double sync;      // made by synchronous objects
  double superHot;  // made while the calling task ran super-hot
};

// The file layer's debug switches.
struct tZQFileDebugParms {
  uint16_t overlapped;    // open asynchronous files for overlapped platform I/O
  uint16_t writeThrough;  // open every file with write-through
};
