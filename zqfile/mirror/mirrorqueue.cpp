// The mirroring engine's queues, queue files and resync work (mirrorqueue.h).
#include "zqfile/mirror/mirrorqueue.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "zqfile/file/cdfile.h"
#include "zqfile/fid/cfidfile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fid/mirrorfile.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqfind.h"
#include "zqfile/file/zqpath.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "task/zqsysinfo.h"
#include "task/zqtask.h"

namespace {

// NewFullResync raises this before handing it to SetCurrentScanID, so a stamp left by an earlier
// full resync does not match the new one. The first resync works with 1. The counter is shared by
// the volumes, which is harmless because AddSyncFolder tests stamps for equality alone.
uint32_t gPrevScanID = 0;

// Passed to fidIDtoPath to get the path of a volume's root. It is also the folder ID at which the
// climb through parent folders ends.
constexpr int32_t kRootFolder = int32_t(0xD000);
constexpr int32_t kPostOfficeFolder = 252;

// Two report lines for one failure: the first carries no error code, and the second carries the
// code with the prefix text.
void Report2(int32_t error, const char* first, const char* second) {
  ZQTaskReport(0, 0, "%s", first);
  ZQTaskReport(error, 1, "%s", second);
}

// The target must hold 256 bytes. A null source gives an empty string, and longer text is cut to
// 255 characters. The explicit terminator is needed because strncpy adds none when it fills its
// limit.
void CopyPath(char* to, const char* from) {
  if (from == nullptr) from = "";
  std::strncpy(to, from, 255);
  to[255] = '\0';
}

// Names here are length-prefixed, in 64 bytes: one length byte and up to 63 characters. The unused
// tail is cleared because MirrorRecordEncode copies the full 64 bytes to disk. A name of length 5
// fills bytes 0 to 5 and clears the other 58; a length byte of 200 is cut to 63.
void CopyName(unsigned char* to, ConstStringPtr from) {
  const int32_t n = from == nullptr ? 0 : (from[0] > 63 ? 63 : from[0]);
  to[0] = uint8_t(n);
  if (n > 0) std::memcpy(to + 1, from + 1, size_t(n));
  std::memset(to + 1 + n, 0, size_t(63 - n));
}

// A file-layer object owned for a scope.
struct Owned {
  // Null after a failed allocation, so callers test p before they use the arrow operator.
  CFile* p;
  Owned() : p(nullptr) {}
  explicit Owned(CFile* file) : p(file) {}
  ~Owned() { CRoot::DisposeObject(p); }
  // Lets go of the object before the scope ends. Clearing p keeps the destructor from disposing of
  // the same object a second time.
  void Reset() {
    CRoot::DisposeObject(p);
    p = nullptr;
  }
  // Two copies would both dispose of the same object, so copying is ruled out.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  CFile* operator->() const { return p; }
};

// A null from NewFIDFile stays null through the cast, so callers can test the result.
CFIDFile* NewFID() { return static_cast<CFIDFile*>(NewFIDFile()); }

// The entries of a folder named by path (a folder path, without a trailing backslash).
int32_t ListFolder(const char* path, std::vector<tFindResultsC>* out) {
  // The listing is gathered in full and the search closed before returning, so callers can delete,
  // rename or descend into the entries without a search still running on the folder.
  out->clear();
  Owned folder(NewDiskFile());
  if (folder.p == nullptr) return fsErrNoMemory;
  char withSlash[kZQPathMax + 3];
  // IByPath is given the folder with a trailing backslash here. The buffer has room for the added
  // character on top of a path of full length.
  ZQsnprintf(withSlash, sizeof withSlash - 1, "%s\\", path);
  int32_t error = folder->IByPath(withSlash);
  if (error != fsNoErr) return error;
  tFindResultsC entry;
  // The loop ends on the first result other than fsNoErr. fsErrEOF is the normal end and becomes
  // success below; another error is returned, with the entries found so far left in out.
  for (error = folder->FindFirst(&entry, 0); error == fsNoErr; error = folder->FindNext(&entry)) {
    out->push_back(entry);
  }
  folder->FindClose();
  return error == fsErrEOF ? fsNoErr : error;
}

bool IsFolderPath(const char* path) { return ZQIsDirectory(path, 0) != 0; }

// The mirror volume's queue folder of the volume ("%s%04.4lX.QUE" in its root).
int32_t QueueFolder(int16_t volume, int16_t mirrorVolume, char* out) {
  int32_t error = fidIDtoPath(out, mirrorVolume, kRootFolder, static_cast<const char*>(nullptr));
  if (error != fsNoErr) return error;
  ZQCorrectRoot(out);
  char leaf[80];
  // The cast to uint16_t keeps a negative volume number from being sign-extended: -1 prints as
  // FFFF, not as a longer run of F digits. Volume 0x12 gives a leaf ending in 0012.QUE.
  ZQsnprintf(leaf, sizeof leaf - 1, "%s%04.4lX.QUE", fsGetQVPOName(),
             static_cast<unsigned long>(uint16_t(volume)));
  return ZQPathCat(out, leaf) == nullptr ? fsErrOverflow : fsNoErr;
}

// Declared ahead of its definition because MirrorQueueDiscardQ uses it to empty a queue folder.
int32_t NukeFolderTree(int32_t index, const char* folder, int32_t depth, int32_t* inUse);

// Opens a queue or fault file: mode 1 reading; 2 writing, 3 reading and writing (both created
// when missing).
int32_t AccessMirrorQueueFile(const char* name, int16_t volume, int16_t mirrorVolume, int32_t mode,
                              CFile** file) {
  *file = nullptr;
  // The caller's pointer was cleared above, so it is null on each failing return from here on.
  if (!fidMirrorSupported() || mode < 1 || mode > 3) return fsErrBadArgs;
  char path[kZQPathMax + 2];
  int32_t error = QueueFolder(volume, mirrorVolume, path);
  CFile* f = NewDiskFile();
  if (f == nullptr) return fsErrNoMemory;
  // Reading must not create the queue folder; both writing modes do, and accept one that is
  // already there. The same path buffer is then extended with the file's name, so this has to come
  // first.
  if (error == fsNoErr && mode != 1) {
    error = f->IByPath(path);
    if (error == fsNoErr) {
      error = f->CreateDir();
      if (error == fsErrExists) error = fsNoErr;
    }
  }
  if (error == fsNoErr && ZQPathCat(path, name) == nullptr) error = fsErrOverflow;
  if (error == fsNoErr) error = f->IByPath(path);
  if (error == fsNoErr) {
    if (mode == 1) {
      error = f->Open(fsRead, fsShareRead);
    } else {
      const tAccessBits access = mode == 2 ? fsWrite : fsReadWrite;
      error = f->Open(access, fsShareRead);
      // The file is created after a failed open, so an existing file keeps its contents. If the
      // create finds that the file has appeared in the meantime, it is opened like one that was
      // there from the start.
      if (error == fsErrNotFound) {
        error = f->Create();
        if (error == fsNoErr || error == fsErrExists) error = f->Open(access, fsShareRead);
      }
      // Writing continues behind the records already in the file, which lets a fault file be
      // extended after a restart.
      if (error == fsNoErr) error = f->Seek(0, fsFromEnd);
    }
  }
  if (error != fsNoErr) {
    // A missing file is not reported when reading, because SeedInMemoryFaultQueue probes ascending
    // numbers and takes the first missing one as the end.
    if (mode == 1 && error != fsErrNotFound) {
      Report2(error, "Mirror: Error accessing fault queue.", "Mirror:");
    } else if (mode != 1) {
      Report2(error, "Mirror: Error accessing full resync queue.", "Mirror:");
    }
    if (f->IsOpen()) f->Close(0);
    CRoot::DisposeObject(f);
    return error;
  }
  *file = f;
  return fsNoErr;
}

// Does nothing without a file. The pointer is cleared because a null file is what tells
// WriteRecordToFile and MirrorQueueGet to open the next one.
void CloseQueueFile(tMirrorQueue* queue) {
  if (queue->file == nullptr) return;
  if (queue->file->IsOpen()) queue->file->Close(1);
  CRoot::DisposeObject(queue->file);
  queue->file = nullptr;
}

// Deletes a file of the volume's queue folder (a missing file counts as done).
void DeleteMirrorQueue(const char* name, int16_t volume, int16_t mirrorVolume) {
  char path[kZQPathMax + 2];
  // Errors in building the path, allocating or deleting are dropped; the callers get no result to
  // check.
  if (QueueFolder(volume, mirrorVolume, path) != fsNoErr || ZQPathCat(path, name) == nullptr) return;
  Owned f(NewDiskFile());
  if (f.p != nullptr && f->IByPath(path) == fsNoErr) f->Delete();
}

// The output buffer must hold 32 bytes. Volume 0x12 and number 7 with the fault format give
// FQUE-0012.007. Numbers above 999 simply take more digits.
void QueueFileName(char* out, const char* format, int16_t volume, int32_t number) {
  ZQsnprintf(out, 31, format, uint32_t(uint16_t(volume)), number);
}

// Starts a new file when none is open or the counter reaches a multiple of kRecordsPerQueueFile.
// The slot argument is the number of bytes written per record, and so the stride the reader must
// use: kFullRecordSize for the full queue, kFaultSlotSize for faults.
int32_t WriteRecordToFile(tMirrorQueue* queue, const MCHANGE& record, const char* format,
                          int32_t slot) {
  if (queue->file == nullptr || queue->counter % kRecordsPerQueueFile == 0) {
    CloseQueueFile(queue);
    char name[32];
    QueueFileName(name, format, queue->volume, queue->nextFile);
    const int32_t error =
        AccessMirrorQueueFile(name, queue->volume, queue->mirrorVolume, 2, &queue->file);
    if (error != fsNoErr) return error;
    // currentFile remembers the last file written, which is where MirrorQueueGet stops. nextFile
    // moves on only after a successful open, so a failed one is tried again under the same number.
    queue->currentFile = queue->nextFile++;
    // Sequence numbers therefore start over with each file. In the full queue, MirrorQueuePut
    // raises the counter to 2 after this record, and the next file starts when it reaches the
    // limit, so a file takes one record fewer than kRecordsPerQueueFile.
    queue->counter = 1;
  }
  // Zeroed so that the part of a slot behind the encoded record has defined contents: a copy
  // record fills 336 bytes of a 768-byte fault slot, and the other 432 are zero.
  uint8_t bytes[kFaultSlotSize] = {};
  const int32_t error = MirrorRecordEncode(record, bytes);
  if (error != fsNoErr) return error;
  return queue->file->Write(bytes, slot);
}

// Appends a fault record to the fault files, as one 768-byte slot.
int32_t AppendToDiskFaultQueue(tMirrorQueue* queue, const MCHANGE& record) {
  const int32_t error = WriteRecordToFile(queue, record, "FQUE-%04X.%03d", kFaultSlotSize);
  return error == fsNoErr && queue->file == nullptr ? fsErrNotOpen : error;
}

// Closes the open fault file and deletes every fault file of the queue.
void DeleteDiskFaultQueue(tMirrorQueue* queue) {
  CloseQueueFile(queue);
  // Counts down from nextFile itself, not from the number below it, because SeedInMemoryFaultQueue
  // leaves nextFile on the last existing file. Numbers without a file cost one delete attempt
  // each.
  for (int32_t n = queue->nextFile; n >= 0; --n) {
    char name[32];
    QueueFileName(name, "FQUE-%04X.%03d", queue->volume, n);
    DeleteMirrorQueue(name, queue->volume, queue->mirrorVolume);
  }
}

// True when a plain leaf: not empty, no separator or drive colon, not "." or "..".
bool PlainLeaf(const char* leaf, size_t length) {
  if (length == 0) return false;
  if ((length == 1 && leaf[0] == '.') || (length == 2 && leaf[0] == '.' && leaf[1] == '.')) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    // The zero byte is tested because record names are counted by length: a zero inside the name
    // would cut it short once it is used as a C string.
    if (leaf[i] == '\\' || leaf[i] == '/' || leaf[i] == ':' || leaf[i] == '\0') return false;
  }
  return true;
}

// True for a record as the engine itself writes it into the queue files of a volume: of the op
// given (sync records in the full queue, copies in the fault files), its mirror path the mirror
// post office or a path below it, its name empty or a plain leaf. The files lie on the mirror
// volume, where anyone may have changed them: nothing else in them is replayed.
bool EngineRecord(const MCHANGE& r, int32_t op, const char* mirrorPO) {
  // An empty post office path must refuse here, since an empty prefix would match whatever path
  // the record holds.
  if (r.op != op || mirrorPO[0] == '\0') return false;
  if (r.name[0] > 63 || (r.name[0] > 0 && !PlainLeaf(reinterpret_cast<const char*>(r.name + 1),
                                                        r.name[0]))) {
    return false;
  }
  // A copy names a single file, so it needs a leaf; a sync record may stand for a folder and leave
  // the name empty.
  if (op == kOpCopy && r.name[0] == 0) return false;
  const size_t prefix = std::strlen(mirrorPO);
  if (strncasecmp(r.path, mirrorPO, prefix) != 0) return false;
  const char* rest = r.path + prefix;
  // The post office folder itself is a valid target for a sync record but not for a copy.
  if (*rest == '\0') return op == kOpSync;
  // The prefix must end at a component boundary. With the post office X:\PO, the path X:\PO2\a
  // passes the prefix comparison but leaves 2\a, and is refused here.
  if (*rest != '\\') return false;
  // Checks the rest one component at a time. For \a\..\b the component a passes and .. refuses the
  // record; a doubled or trailing backslash gives an empty component and is refused as well.
  for (const char* at = rest + 1;;) {
    const char* end = std::strchr(at, '\\');
    const size_t length = end != nullptr ? size_t(end - at) : std::strlen(at);
    if (!PlainLeaf(at, length)) return false;
    if (end == nullptr) return true;
    at = end + 1;
  }
}

// The mirror post office of a queue's volume, or empty.
void MirrorPOOf(const tMirrorQueue* queue, char* out) {
  // An empty result makes EngineRecord refuse each record, so nothing is replayed when the mirror
  // path cannot be worked out.
  if (fidGetMirrorQVPO(queue->volume, queue->mirrorVolume, out, kZQPathMax + 1) != fsNoErr) {
    out[0] = '\0';
  }
}

}  // namespace

// ---- Records ----

int32_t MirrorOpSize(int32_t op) {
  // Sizes follow the layout in MirrorRecordEncode, with 256 bytes per path and 64 per name: sync
  // and copy 16+256+64 = 336, create 12+256+64 = 332, delete 12+256 = 268, move 12+256+256 = 524.
  // Zero stands for an unknown op, which callers test for. A change here changes the format of
  // queue files already on disk.
  switch (op) {
    case kOpSync:
    case kOpCopy:
      return 336;
    case kOpCreateDir:
      return 332;
    case kOpDelete:
      return 268;
    case kOpMove:
      return 524;
    default:
      return 0;
  }
}

// Writes the record at fixed offsets in little-endian order, and the list pointer is left out. The
// buffer must hold MirrorOpSize bytes for the op. Bytes 0 to 3 stay zero, the op is at 4 and the
// sequence at 8. Keep the offsets in step with MirrorRecordDecode.
int32_t MirrorRecordEncode(const MCHANGE& r, uint8_t* out) {
  const int32_t size = MirrorOpSize(r.op);
  if (size == 0) return fsErrNotImplemented;
  std::memset(out, 0, size_t(size));
  ZQPutLE32(out + 4, uint32_t(r.op));
  ZQPutLE32(out + 8, r.sequence);
  // Copies at most 255 characters, so the last byte of the 256-byte field keeps the zero from the
  // memset above.
  auto path = [&](int32_t at, const char* p) { std::strncpy(reinterpret_cast<char*>(out + at), p, 255); };
  auto name = [&](int32_t at) { std::memcpy(out + at, r.name, 64); };
  switch (r.op) {
    case kOpSync:
      ZQPutLE32(out + 12, uint32_t(r.folder));
      path(16, r.path);
      name(272);
      break;
    case kOpCopy:
      ZQPutLE32(out + 12, uint32_t(r.folder));
      // Copy and sync records have the same size but a different order: here the name comes first
      // at 16 and the path follows at 16+64 = 80, while a sync record has its path at 16 and its
      // name at 16+256 = 272.
      name(16);
      path(80, r.path);
      break;
    case kOpCreateDir:
      path(12, r.path);
      name(268);
      break;
    case kOpDelete:
      path(12, r.path);
      break;
    // This can only be a move, since the size check at the top has turned away unknown ops.
    default:
      path(12, r.path);
      path(268, r.path2);
      break;
  }
  return fsNoErr;
}

int32_t MirrorRecordDecode(const uint8_t* data, size_t size, MCHANGE* r) {
  // The 12-byte header must be present before the op can be read from it. The size the op calls
  // for is checked next, and a larger buffer is accepted, which is how a 336-byte copy record is
  // read from a 768-byte fault slot.
  if (data == nullptr || size < 12) return fsErrBadData;
  *r = MCHANGE();
  r->op = int32_t(ZQGetLE32(data + 4));
  const int32_t need = MirrorOpSize(r->op);
  if (need == 0 || size < size_t(need)) return fsErrBadData;
  r->sequence = ZQGetLE32(data + 8);
  auto path = [&](int32_t at, char* to) {
    // The bytes come from disk and need not hold a terminator, so one is forced into the last
    // byte.
    std::memcpy(to, data + at, 255);
    to[255] = '\0';
  };
  auto name = [&](int32_t at) {
    std::memcpy(r->name, data + at, 64);
    // Keeps a length byte read from disk within the 63 characters the name can hold; later code
    // uses it as a count.
    if (r->name[0] > 63) r->name[0] = 63;
  };
  switch (r->op) {
    case kOpSync:
      r->folder = int32_t(ZQGetLE32(data + 12));
      path(16, r->path);
      name(272);
      break;
    case kOpCopy:
      r->folder = int32_t(ZQGetLE32(data + 12));
      name(16);
      path(80, r->path);
      break;
    case kOpCreateDir:
      path(12, r->path);
      name(268);
      break;
    case kOpDelete:
      path(12, r->path);
      break;
    default:
      path(12, r->path);
      path(268, r->path2);
      break;
  }
  return fsNoErr;
}

// ---- Queues ----

void MirrorQueueInitQ(tMirrorQueue* queue, int32_t kind, int16_t volume, int16_t mirrorVolume) {
  *queue = tMirrorQueue();
  // Kind 0 keeps its records in a linked list in memory, kind 1 in numbered files. Initializing
  // overwrites the list head and the file pointer, so records and file have to be released or
  // handed over first, as MirrorQueueDiscard and TransplantFaultQueue do.
  queue->kind = kind;
  queue->volume = volume;
  queue->mirrorVolume = mirrorVolume;
}

// Ownership depends on the kind. A memory queue takes the record, which must come from new, and
// deletes it at once while the queue is being discarded. A file queue writes it out and leaves it
// with the caller.
int32_t MirrorQueuePut(tMirrorQueue* queue, MCHANGE* record) {
  if (!fidMirrorSupported()) return fsErrBadArgs;
  if (queue->discarding) {
    if (queue->kind == 0) delete record;
    return fsNoErr;
  }
  // Marks the queue as in use: a file write may let other tasks run, and MirrorQueueDiscardQ waits
  // for this count to fall to zero before it frees anything.
  ++queue->users;
  // Set before the record is written so that the number is stored in the file with it.
  record->sequence = queue->counter;
  int32_t error = fsNoErr;
  if (queue->kind == 0) {
    record->next = nullptr;
    if (queue->tail != nullptr) {
      queue->tail->next = record;
    } else {
      queue->head = record;
    }
    queue->tail = record;
  } else {
    error = WriteRecordToFile(queue, *record, "QUE-%04X.%03d", kFullRecordSize);
    if (error != fsNoErr) Report2(error, "Mirror: Error adding to full resync queue.", "Mirror:");
  }
  // The counts move only once the record is in the queue, so a failed write does not leave
  // remaining above what can be read back.
  if (error == fsNoErr) {
    ++queue->counter;
    ++queue->put;
    ++queue->remaining;
    if (MirrorQueueTracing()) MirrorQueueShowItem("(PUT)", *record);
  }
  --queue->users;
  return error;
}

int32_t MirrorQueueGet(tMirrorQueue* queue, MCHANGE* record, int32_t* got) {
  *got = 0;
  // A queue being discarded looks empty: success, with nothing delivered.
  if (queue->discarding || !fidMirrorSupported()) return fsNoErr;
  ++queue->users;
  int32_t error = fsNoErr;
  if (queue->kind == 0) {
    if (queue->head != nullptr) {
      MCHANGE* taken = queue->head;
      queue->head = taken->next;
      if (queue->head == nullptr) queue->tail = nullptr;
      *record = *taken;
      record->next = nullptr;
      delete taken;
      *got = 1;
      if (MirrorQueueTracing()) MirrorQueueShowItem("(GET)", *record);
    }
  } else if (queue->fillState >= 2 && queue->remaining > 0) {
    queue->fillState = 3;
    for (;;) {
      if (queue->file != nullptr) {
        uint8_t bytes[kFullRecordSize];
        int32_t length = kFullRecordSize;
        error = queue->file->ReadAt(bytes, &length, queue->readOffset, fsAtOffset);
        // The length read decides what happened: a full record is used, zero means the file is
        // used up and the next one is due, and a part of a record is a read error.
        if (error == fsErrEOF) error = fsNoErr;
        if (error != fsNoErr) break;
        if (length == kFullRecordSize) {
          queue->readOffset += length;
          error = MirrorRecordDecode(bytes, size_t(length), record);
          char po[kZQPathMax + 2];
          if (error == fsNoErr) MirrorPOOf(queue, po);
          if (error == fsNoErr && !EngineRecord(*record, kOpSync, po)) {
            // Not a record the treewalk wrote: passed over, never replayed.
            ZQTaskReport(fsErrBadData, 1, "Mirror: Queue record refused: %s", record->path);
            // A refused record still uses up its share of remaining, or the queue would never
            // count as empty. With 5 left, one refused and the next one delivered, remaining goes
            // to 4 here and to 3 at the end.
            if (--queue->remaining == 0) break;
            continue;
          }
          if (error == fsNoErr) *got = 1;
          break;
        }
        if (length != 0) {
          error = fsErrRead;
          break;
        }
        // The used-up file is deleted before the next one is opened. Its number is nextFile - 1
        // because nextFile was advanced when it was opened.
        CloseQueueFile(queue);
        char name[32];
        QueueFileName(name, "QUE-%04X.%03d", queue->volume, queue->nextFile - 1);
        DeleteMirrorQueue(name, queue->volume, queue->mirrorVolume);
      }
      // The last file written has been read, so the call ends without a record.
      if (queue->nextFile > queue->currentFile) break;
      char name[32];
      QueueFileName(name, "QUE-%04X.%03d", queue->volume, queue->nextFile);
      error = AccessMirrorQueueFile(name, queue->volume, queue->mirrorVolume, 1, &queue->file);
      if (error != fsNoErr) break;
      ++queue->nextFile;
      queue->readOffset = 0;
    }
    if (error != fsNoErr) {
      Report2(error, "Mirror: Error getting from full resync queue.", "Mirror:");
      *got = 0;
    }
  }
  if (*got) --queue->remaining;
  --queue->users;
  return error;
}

// Undoes the last MirrorQueueGet, raising remaining but not put. A memory queue gets a new copy at
// its head. A file queue just moves its read offset back one record, which works because a used-up
// file stays open until the next Get.
int32_t MirrorQueueUnget(tMirrorQueue* queue, const MCHANGE& record) {
  if (!fidMirrorSupported()) return fsErrBadArgs;
  if (queue->discarding) return fsNoErr;
  if (queue->kind == 0) {
    MCHANGE* back = new (std::nothrow) MCHANGE(record);
    if (back == nullptr) return fsErrNoMemory;
    back->next = queue->head;
    queue->head = back;
    if (queue->tail == nullptr) queue->tail = back;
  } else {
    // An offset below one record means that nothing has been read from the open file, so there is
    // nothing to step back over.
    if (queue->file == nullptr || queue->readOffset < kFullRecordSize) return fsErrBadArgs;
    queue->readOffset -= kFullRecordSize;
  }
  ++queue->remaining;
  if (MirrorQueueTracing()) MirrorQueueShowItem("(UNGET)", record);
  return fsNoErr;
}

// The name and path returned point into the record and last only as long as it does. For the other
// ops the outputs are left untouched. Pass null for outputs that are not wanted.
bool MirrorQueueGetRelevant(const MCHANGE& record, int32_t* folder, const unsigned char** name,
                            const char** path) {
  if (record.op != kOpSync && record.op != kOpCopy) return false;
  if (folder != nullptr) *folder = record.folder;
  if (name != nullptr) *name = record.name;
  if (path != nullptr) *path = record.path;
  return true;
}

// Frees memory and closes the file but leaves the queue files on disk, unlike MirrorQueueDiscardQ.
// The counts are left as they are.
void MirrorQueueRelease(tMirrorQueue* queue) {
  CloseQueueFile(queue);
  while (queue->head != nullptr) {
    MCHANGE* next = queue->head->next;
    delete queue->head;
    queue->head = next;
  }
  queue->tail = nullptr;
}

void MirrorQueueDiscardQ(int32_t index, tMirrorQueue* queue) {
  // Set before the wait: new Put and Get calls now return at once, so the users already inside can
  // drain. The flag stays set until MirrorQueueInitQ clears it, so a discarded queue must be
  // initialized before it is used again.
  queue->discarding = 1;
  while (queue->users > 0 && ZQTaskIsTasking()) GiveUpCPU();
  if (queue->kind == 1) {
    CloseQueueFile(queue);
    char path[kZQPathMax + 2];
    // Volume 0 means that there is no mirror volume. What is emptied is the volume's whole queue
    // folder, and the fault files lie in the same folder as the full queue's files.
    if (queue->mirrorVolume != 0 && QueueFolder(queue->volume, queue->mirrorVolume, path) == fsNoErr &&
        IsFolderPath(path)) {
      int32_t inUse = 0;
      const int32_t error = NukeFolderTree(index, path, 0, &inUse);
      Owned folder(NewDiskFile());
      // The folder itself is removed only when its contents could be cleared without an error. One
      // that has already gone is accepted without a report.
      if (error == fsNoErr && folder.p != nullptr && folder->IByPath(path) == fsNoErr) {
        const int32_t removed = folder->DeleteDir();
        if (removed != fsNoErr && removed != fsErrNotFound) {
          Report2(removed, "Mirror: Error accessing full resync queue.", "Mirror:");
        }
      }
    }
  } else {
    CloseQueueFile(queue);
    while (queue->head != nullptr) {
      MCHANGE* next = queue->head->next;
      delete queue->head;
      queue->head = next;
    }
    queue->tail = nullptr;
  }
  queue->put = 0;
  queue->remaining = 0;
}

// Bits in keep spare a queue: 4 the fault queue, 2 the incremental one, 1 the full one. With 0 all
// three are dropped; IncrementalSync passes 4 to keep the faults. Each discard is followed by an
// initialization, which also lifts the discarding flag.
void MirrorQueueDiscard(int32_t index, int32_t keep) {
  tMirrorVol& v = MirrorVol[index];
  if (MirrorQueueTracing() || MirrorDebug()) {
    ZQprintf("Mirror: Discarding mirror queues for volume %04hX.\n", v.volume);
  }
  // The abort check of the walks must not stop the removal of the queue folder itself.
  const int32_t abort = v.abortRequest;
  v.abortRequest = 0;
  if ((keep & 4) == 0) {
    MirrorQueueDiscardQ(index, &v.fault);
    MirrorQueueInitQ(&v.fault, 0, v.volume, v.mirrorVolume);
  }
  if ((keep & 2) == 0) {
    MirrorQueueDiscardQ(index, &v.incremental);
    MirrorQueueInitQ(&v.incremental, 0, 0, v.mirrorVolume);
  }
  if ((keep & 1) == 0) {
    MirrorQueueDiscardQ(index, &v.full);
    MirrorQueueInitQ(&v.full, 1, v.volume, v.mirrorVolume);
  }
  // Puts back an abort that was pending on entry, so the walks and the replay still see it.
  v.abortRequest = abort;
}

// When set, this supplies the memory figures in place of the system's, so that low memory can be
// simulated.
void (*gMirrorMemoryHookForTests)(tNativeLMemInfo* info) = nullptr;

bool CheckAvailMemory(int32_t index) {
  if (!fidMirrorSupported() || !ZQTaskIsTasking()) return true;
  tMirrorVol& v = MirrorVol[index];
  uint32_t now = 0;
  ZQGetDateTime(&now);
  // Limits how often memory is measured. After a measurement the next 127 calls pass at once and
  // the 128th measures again, or an earlier one if more than 59 units of the clock have gone by.
  // The difference is unsigned, so a clock set back gives a huge value and forces a measurement.
  if (++v.memCheckCount <= 127 && v.memCheckTime != 0 && now - v.memCheckTime <= 59) return true;
  v.memCheckCount = 0;
  v.memCheckTime = now;
  tNativeLMemInfo info{};
  if (gMirrorMemoryHookForTests != nullptr) {
    gMirrorMemoryHookForTests(&info);
  } else {
    static const CNativeSystem system;
    system.GetLargeMemoryInfo(&info);
  }
  // One byte less than 16 MB: with the <= tests below, at least 16777216 bytes of both physical
  // memory and address space must be free.
  constexpr double kLeast = 16777215.0;
  if (info.availPhys <= kLeast) {
    ZQTaskReport(0, 0, "Mirror: Available memory too low (%luKB) to permit mirror attempt.",
                 static_cast<unsigned long>(info.availPhys / 1024));
  } else if (info.availVirtual <= kLeast) {
    ZQTaskReport(0, 0, "Mirror: Available address space too low (%luKB) to permit mirror attempt.",
                 static_cast<unsigned long>(info.availVirtual / 1024));
  } else {
    return true;
  }
  ZQTaskReport(0, 1, "Mirror: Aborting mirror for volume %04hX.", v.volume);
  return false;
}

int32_t MirrorQueuePutChange(int32_t op, int32_t index, int32_t incremental, int32_t folder,
                             ConstStringPtr name, const char* path, const char* mirrorPath) {
  if (!fidMirrorSupported()) return fsErrBadArgs;
  if (!CheckAvailMemory(index)) return fsErrNoMemory;
  tMirrorVol& v = MirrorVol[index];
  tMirrorQueue* queue = incremental ? &v.incremental : &v.full;
  if (!incremental) {
    // A full list that has been closed takes no more records; values up to 1 mean that it is still
    // being filled.
    if (queue->fillState > 1) return fsErrBadArgs;
    queue->fillState = 1;
  }
  if (MirrorOpSize(op) == 0) return fsErrNotImplemented;
  MCHANGE* record = new (std::nothrow) MCHANGE;
  if (record == nullptr) return fsErrNoMemory;
  record->op = op;
  // The path field holds the mirror-side target for sync, copy and create records. A delete takes
  // it from path alone, and a move uses both, with path as the source and mirrorPath as the
  // destination. Callers pass null for an argument the op does not use.
  switch (op) {
    case kOpSync:
    case kOpCopy:
      record->folder = folder;
      CopyPath(record->path, mirrorPath);
      CopyName(record->name, name);
      break;
    case kOpCreateDir:
      CopyPath(record->path, mirrorPath);
      CopyName(record->name, name);
      break;
    case kOpDelete:
      CopyPath(record->path, path);
      break;
    default:
      CopyPath(record->path, path);
      CopyPath(record->path2, mirrorPath);
      break;
  }
  if (incremental && MirrorDebug() > 2) {
    switch (op) {
      case kOpSync:
      case kOpCopy:
        ZQprintf("  >> Queuing COPY for [%08lX,%#s] to %s\n",
                 static_cast<unsigned long>(uint32_t(record->folder)), record->name, record->path);
        break;
      case kOpCreateDir:
        ZQprintf("  >> Queuing CREATEDIR for %s as %#s\n", record->path, record->name);
        break;
      case kOpDelete:
        ZQprintf("  >> Queuing DEL for %s\n", record->path);
        break;
      default:
        ZQprintf("  >> Queuing MOVE for %s to %s\n", record->path, record->path2);
        break;
    }
  }
  if (queue->kind == 1) {
    // The full queue writes the record to a file and does not keep it, so it is freed here whether
    // or not the write worked.
    std::unique_ptr<MCHANGE> owned(record);
    return MirrorQueuePut(queue, record);
  }
  // The memory queue now owns the record, so it must not be used after this call.
  return MirrorQueuePut(queue, record);
}

bool IsQueuingIncremental(int32_t index) {
  // The last test relies on the order of the state values: a state numbered above kMirrorActive
  // queues changes too, so take care when adding one.
  const tMirrorVol& v = MirrorVol[index];
  return (v.state == kMirrorSyncing && v.resyncState != kResyncNone) ||
         v.state == kMirrorPaused || v.state == kMirrorContinuing || v.state > kMirrorActive;
}

int32_t fidMirrorAddQueue(int32_t op, int16_t volume, int32_t folder, ConstStringPtr name,
                          const char* path, const char* mirrorPath) {
  const int32_t index = fidMirrorSupported() ? MirrorIndex(volume) : -1;
  if (index < 0) return fsErrBadArgs;
  // Returns success without queuing, so the caller cannot tell this case from a queued change.
  if (!IsQueuingIncremental(index)) return fsNoErr;
  return MirrorQueuePutChange(op, index, 1, folder, name, path, mirrorPath);
}

// ---- Faults ----

int32_t MirrorQueuePutFault(int32_t error, int32_t index, int32_t folder, const char* path) {
  if (!fidMirrorSupported()) return fsErrBadArgs;
  tMirrorVol& v = MirrorVol[index];
  if (!v.faultTracking) return fsNoErr;
  if (!CheckAvailMemory(index)) return fsErrNoMemory;
  // A fault already in the queue for the same folder ID and path, ignoring case, is not added or
  // counted again, so one file that keeps failing does not use up the threshold by itself.
  for (MCHANGE* r = v.fault.head; r != nullptr; r = r->next) {
    int32_t queuedFolder = 0;
    const char* queuedPath = nullptr;
    if (MirrorQueueGetRelevant(*r, &queuedFolder, nullptr, &queuedPath) &&
        queuedFolder == folder && strcasecmp(queuedPath, path) == 0) {
      return fsNoErr;
    }
  }
  MCHANGE* record = new (std::nothrow) MCHANGE;
  if (record == nullptr) return fsErrNoMemory;
  record->op = kOpCopy;
  record->folder = folder;
  CopyPath(record->path, path);
  // The leaf name comes from the last component of the mirror path, or from the whole path when it
  // has no backslash.
  const char* last = std::strrchr(path, '\\');
  last = last != nullptr ? last + 1 : path;
  unsigned char name[64];
  CtoPstrncpy(name, last, 63);
  CopyName(record->name, name);
  // Taken before the put, because the queue then owns the original and may already have deleted
  // it.
  MCHANGE copy = *record;
  const int32_t put = MirrorQueuePut(&v.fault, record);
  if (put != fsNoErr) return put;
  ++v.faultCount;
  // Faults up to the threshold are reported and written to disk. With a threshold of 3, the third
  // reports 0 to go; the fourth is counted but not written, and its count of 4 is what makes
  // RetryMirror start over.
  if (v.faultCount <= v.threshold) {
    ZQTaskReport(0, 0, "Mirror: Fault [%d] on volume %04.4lX (%d faults to threshold)", error,
                 static_cast<unsigned long>(uint16_t(v.volume)), v.threshold - v.faultCount);
    ZQTaskReport(0, 1, "Mirror: Path was %s", path);
    // MirrorQueuePut stamped the original and then raised the counter by one, so this gives the
    // copy the same sequence number.
    copy.sequence = v.fault.counter - 1;
    if (AppendToDiskFaultQueue(&v.fault, copy) != fsNoErr) {
      // A fault that cannot be written is still counted and replayed from memory.
    }
  }
  return fsNoErr;
}

int32_t SeedInMemoryFaultQueue(tMirrorQueue* queue, uint32_t* seeded) {
  *seeded = 0;
  char po[kZQPathMax + 2];
  // Worked out once for the whole run; each record read below is checked against this path.
  MirrorPOOf(queue, po);
  for (;;) {
    char name[32];
    QueueFileName(name, "FQUE-%04X.%03d", queue->volume, queue->nextFile);
    CFile* file = nullptr;
    int32_t error = AccessMirrorQueueFile(name, queue->volume, queue->mirrorVolume, 1, &file);
    if (error == fsErrNotFound) {
      // Steps back to the last file found, so the next fault is appended there. With files 000 and
      // 001, the probe for 002 fails and nextFile returns to 1. With no files at all it stays 0. A
      // gap in the numbers ends the reading at the gap.
      if (queue->nextFile > 0) --queue->nextFile;
      return fsNoErr;
    }
    if (error != fsNoErr) return error;
    ++queue->nextFile;
    int32_t offset = 0;
    for (;;) {
      uint8_t slot[kFaultSlotSize];
      int32_t length = kFaultSlotSize;
      error = file->ReadAt(slot, &length, offset, fsAtOffset);
      if (error == fsErrEOF) error = fsNoErr;
      if (error != fsNoErr || length == 0) break;
      // Advances by what was actually read. A short last slot is left to MirrorRecordDecode, which
      // rejects it if it cannot hold the record its op calls for.
      offset += length;
      MCHANGE* record = new (std::nothrow) MCHANGE;
      if (record == nullptr) {
        error = fsErrNoMemory;
        break;
      }
      if (MirrorRecordDecode(slot, size_t(length), record) != fsNoErr) {
        delete record;
        error = fsErrBadData;
        break;
      }
      if (!EngineRecord(*record, kOpCopy, po)) {
        // The engine writes copies into the mirror post office alone: anything else in a fault
        // file is not its own and is never replayed.
        ZQTaskReport(fsErrBadData, 1, "Mirror: Fault record refused: %s", record->path);
        delete record;
        continue;
      }
      error = MirrorQueuePut(queue, record);
      if (error != fsNoErr) break;
      ++*seeded;
    }
    file->Close(0);
    CRoot::DisposeObject(file);
    if (error != fsNoErr) return error;
  }
}

int32_t fidInitFaultQueues() {
  int32_t first = fsNoErr;
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    tMirrorVol& v = MirrorVol[i];
    // Volumes in other states are passed over. An error on one volume does not stop the rest: the
    // first error is returned, and records loaded before a failure still count as faults.
    if (v.state != kMirrorActive) continue;
    uint32_t seeded = 0;
    const int32_t error = SeedInMemoryFaultQueue(&v.fault, &seeded);
    v.faultCount = int16_t(v.faultCount + int16_t(seeded));
    if (first == fsNoErr) first = error;
  }
  return first;
}

// Hands the waiting faults to the incremental queue, ahead of its own records: faults F1, F2 and
// an incremental I1 become F1, F2, I1. Nothing happens unless both queues are in memory, the fault
// queue is paused and something has been put into it.
void TransplantFaultQueue(tMirrorQueue* fault, tMirrorQueue* incremental) {
  if (fault->kind != 0 || incremental->kind != 0 || !fault->paused || fault->put == 0) return;
  if (fault->tail != nullptr) {
    fault->tail->next = incremental->head;
    // With an empty incremental queue, the last fault becomes the tail; otherwise the next put
    // would lose the list.
    if (incremental->tail == nullptr) incremental->tail = fault->tail;
    incremental->head = fault->head;
  }
  incremental->remaining += fault->remaining;
  incremental->put += fault->put;
  // The nodes now belong to the incremental queue, so the fault queue must let go of them without
  // deleting them.
  fault->head = nullptr;
  fault->tail = nullptr;
  // Has to come before the initialization, which resets the file numbers needed to find the fault
  // files.
  DeleteDiskFaultQueue(fault);
  MirrorQueueInitQ(fault, 0, fault->volume, fault->mirrorVolume);
}

// Decides what an error means for the volume. fsErrWrite fails it and removes the mirror copy,
// fsErrNoMemory fails it and leaves the copy alone, and other errors have no effect until the
// fault count passes the threshold, which starts a new full resync.
void RetryMirror(int32_t error, int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  if (error == fsErrWrite) {
    ZQTaskReport(0, 0, "Mirror: Disk full error on volume %04.4lX.  Mirror aborted.",
                 static_cast<unsigned long>(uint16_t(v.volume)));
    FailVolume(index);
    NukeFailedMirror(index);
    return;
  }
  if (error == fsErrNoMemory) {
    FailVolume(index);
    return;
  }
  if (v.faultTracking && v.faultCount > v.threshold) {
    // Turned off first so that faults arriving during the restart are not queued or counted.
    // BuildFullSyncList turns tracking on again once a new list is ready.
    v.faultTracking = 0;
    ZQTaskReport(0, 0, "Mirror: Fault threshold exceeded on volume %04.4lX.",
                 static_cast<unsigned long>(uint16_t(v.volume)));
    ++v.retries;
    MirrorQueueDiscard(index, 0);
    CloseAllMirrorFiles(v.volume);
    if (v.state != kMirrorFailed) {
      const uint16_t retries = v.retries;
      fidMirrorCommandVol(index, kMirrorCmdResync);
      // Puts the count back after the command, so that it carries over from one automatic resync
      // to the next. IncrementalSync clears it when the volume becomes active.
      MirrorVol[index].retries = retries;
    }
  }
}

void fidMirrorError(int32_t error, int16_t volume, int32_t folder, const char* path) {
  const int32_t index = fidMirrorSupported() ? MirrorIndex(volume) : -1;
  if (index < 0) return;
  // The fault's path must not be null, since it is compared and searched. The result of queuing
  // the fault is ignored, and RetryMirror judges the original error.
  MirrorQueuePutFault(error, index, folder, path != nullptr ? path : "");
  RetryMirror(error, index);
}

// ---- Clearing the mirror copy ----

namespace {

// Empties a folder depth first but leaves the folder itself to the caller. Files in use do not
// stop the work: they are counted in inUse, and the folder holding them is renamed with a leading
// underscore to free its old name. The abort flag is checked for each entry and ends the walk with
// fsErrCancelled.
int32_t NukeFolderTree(int32_t index, const char* folder, int32_t depth, int32_t* inUse) {
  if (depth > gMaxTreeDepth + 1) {
    Report2(fsErrLimit, "Mirror: Max depth exceeded deleting folders before resync.", "Mirror:");
    return fsErrLimit;
  }
  std::vector<tFindResultsC> entries;
  int32_t error = ListFolder(folder, &entries);
  // A folder that no longer exists counts as emptied.
  if (error != fsNoErr) return error == fsErrNotFound ? fsNoErr : error;
  for (const tFindResultsC& e : entries) {
    GiveUpCPU();
    if (MirrorVol[index].abortRequest) return fsErrCancelled;
    char path[kZQPathMax + 2];
    std::strcpy(path, folder);
    if (ZQPathCat(path, e.name) == nullptr) return fsErrOverflow;
    Owned item(NewDiskFile());
    if (item.p == nullptr) return fsErrNoMemory;
    if ((e.flags & kFindFolder) == 0) {
      error = item->IByPath(path);
      if (error == fsNoErr) error = item->Delete();
      if (error == fsErrAccess) {
        ++*inUse;
        error = fsNoErr;
      }
    } else {
      error = NukeFolderTree(index, path, depth + 1, inUse);
      if (error != fsNoErr) return error;
      error = item->IByPath(path);
      if (error == fsNoErr) error = item->DeleteDir();
      if (error == fsErrAccess) {
        // A zero count means that the obstacle was already dealt with further down. If A\B\f is in
        // use, f raises the count to 1, B is renamed to _B and the count is cleared, so a refusal
        // to delete A is then accepted.
        if (*inUse == 0) {
          error = fsNoErr;
        } else if (e.name[0] == '_' && e.name[1] != '\0') {
          *inUse = 0;
          error = fsNoErr;
        } else if (depth > 0) {
          // The new name must fit in 63 characters including the underscore. A name of 63
          // characters gives up its first one, leaving _ plus 62.
          char renamed[80];
          ZQsnprintf(renamed, sizeof renamed - 1, "_%s",
                     std::strlen(e.name) > 62 ? e.name + 1 : e.name);
          unsigned char pname[64];
          CtoPstrncpy(pname, renamed, 63);
          error = item->Rename(pname);
          if (error == fsNoErr) {
            char where[kZQPathMax + 2];
            if (item->GetPath(where, 255) == fsNoErr) {
              ZQTaskReport(0, 0, "Mirror: Folder renamed to: %s", where);
            } else {
              ZQTaskReport(0, 0, "Mirror: Folder renamed.");
            }
            *inUse = 0;
          } else {
            ZQTaskReport(0, 0, "Mirror: Could not rename mirror folder:");
            ZQTaskReport(error, 1, "  %s ", path);
            return error;
          }
        } else {
          // Reached for a folder directly in the top folder of the walk, which is not renamed; the
          // walk ends with fsErrAccess. HandleMirrorDelete starts at depth 1 and so avoids this
          // branch.
          ZQTaskReport(0, 0, "Mirror: Could not rename mirror folder:");
          ZQTaskReport(fsErrAccess, 1, "  %s ", path);
          return fsErrAccess;
        }
      }
    }
    // An item that vanished between the listing and its removal has reached the wanted result.
    if (error == fsErrNotFound) error = fsNoErr;
    if (error != fsNoErr) return error;
  }
  return fsNoErr;
}

int32_t RemoveMirrorCopy(int32_t index, const char* path) {
  int32_t inUse = 0;
  int32_t error = NukeFolderTree(index, path, 0, &inUse);
  if (error == fsNoErr) {
    Owned folder(NewDiskFile());
    error = folder.p == nullptr ? fsErrNoMemory : folder->IByPath(path);
    if (error == fsNoErr) error = folder->DeleteDir();
    // The top folder may have to stay because something inside it was in use or renamed; that
    // still counts as removed.
    if (error == fsErrAccess || error == fsErrNotFound) error = fsNoErr;
  }
  return error;
}

// For messages: on failure the output holds a placeholder text rather than a path, so do not open
// files with it.
void PostOfficePath(int16_t volume, char* out) {
  const int32_t error = fidIDtoPath(out, volume, kPostOfficeFolder, static_cast<const char*>(nullptr));
  if (error != fsNoErr) ZQsnprintf(out, 255, "<Unknown(%u)>", uint32_t(error));
}

}  // namespace

void NewFullResync(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  // Records from an earlier run must not mix with the new list, so all three queues go first.
  MirrorQueueDiscard(index, 0);
  char local[kZQPathMax + 2];
  char mirror[kZQPathMax + 2];
  int32_t error = fidIDtoPath(local, v.volume, kPostOfficeFolder, static_cast<const char*>(nullptr));
  if (error == fsNoErr) error = fidGetMirrorQVPO(v.volume, v.mirrorVolume, mirror, 256);
  if (error == fsNoErr) {
    mreport("Mirror: Begin full sync from %s to %s", local, mirror);
    Owned file(NewFID());
    error = file.p == nullptr ? fsErrNoMemory : file->IByPath(local);
    if (error == fsNoErr) {
      static_cast<CFIDFile*>(file.p)->SetMirror(1);
      // Sets the stamp that BuildFullSyncList and fidMirrorTreewalkUpdate later read with
      // GetCurrentScanID, so this has to run before the walks.
      static_cast<CFIDFile*>(file.p)->SetCurrentScanID(++gPrevScanID);
    }
  }
  if (error != fsNoErr) {
    Report2(error, "Mirror: Error beginning full mirror resync.", "Mirror:");
    FailVolume(index);
  }
}

int32_t CleanVolume(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  ChangeMirrorState(index, kMirrorSyncing, kResyncCleaning);
  // Mirror files held open would be counted as in use and leave renamed folders behind, so they
  // are closed before the removal.
  CloseAllMirrorFiles(v.volume);
  char mirror[kZQPathMax + 2];
  int32_t error = fidGetMirrorQVPO(v.volume, v.mirrorVolume, mirror, 256);
  if (error != fsNoErr) {
    FailVolume(index);
    return error;
  }
  // With no mirror folder there is nothing to clear, which is a success.
  if (!IsFolderPath(mirror)) return fsNoErr;
  mreport("Mirror: Removing existing items under %s ...", mirror);
  MirrorStep("clean");
  error = RemoveMirrorCopy(index, mirror);
  if (error != fsNoErr) FailVolume(index);
  return error;
}

void NukeFailedMirror(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  char mirror[kZQPathMax + 2];
  const int32_t error = fidGetMirrorQVPO(v.volume, v.mirrorVolume, mirror, 256);
  if (MirrorDebug()) {
    if (error == fsNoErr) {
      ZQTaskReport(0, 0, "Mirror: Cleaning up failed mirror under %s ...", mirror);
    } else {
      ZQTaskReport(0, 0, "Mirror: Cleaning up failed mirror under <Unknown(%u)> ...",
                   uint32_t(error));
    }
  }
  CloseAllMirrorFiles(v.volume);
  // The result is dropped because the volume has already failed. Without a mirror path only the
  // files are closed.
  if (error == fsNoErr) RemoveMirrorCopy(index, mirror);
}

// ---- The full-sync list ----

namespace {

// Queues one sync record for a file or folder: its folder ID and leaf name locate the source, and
// its mirror path is the target. The zero argument selects the full queue, so this fails once that
// list has been closed.
int32_t ForceAddSync(int32_t index, CFIDFile* file) {
  file->SetMirror(1);
  char mirror[kZQPathMax + 2];
  int32_t error = GetMirrorOf(file, mirror, 256);
  int16_t volume = 0;
  int32_t folder = 0;
  unsigned char leaf[64] = {0};
  if (error == fsNoErr) error = file->GetFID(&volume, &folder, leaf);
  if (error != fsNoErr) return error;
  return MirrorQueuePutChange(kOpSync, index, 0, folder, leaf, nullptr, mirror);
}

// Queues a folder, its files and, when recursive, its subfolders. The full walk and the partial
// walks share this method and the scan stamp, which keeps an already added folder from being
// queued twice.
int32_t AddSyncFolder(uint32_t scanId, int32_t index, CFIDFile* folder, int32_t depth,
                      int32_t recursive) {
  if (depth > gMaxTreeDepth + 1) {
    Report2(fsErrLimit, "Mirror: Max depth exceeded adding sync folder.", "Mirror:");
    return fsErrLimit;
  }
  if ((folder->ObjType() & kObjTypeFIDFile) == 0) return fsErrBadArgs;
  folder->SetMirror(1);
  int16_t volume = 0;
  int32_t folderId = 0;
  int32_t error = folder->GetFID(&volume, &folderId, nullptr);
  if (error != fsNoErr) return error;
  char path[kZQPathMax + 2];
  if (folder->GetPath(path, 255) != fsNoErr) path[0] = '\0';
  // Returning here leaves out the excluded folder with its whole subtree. ResyncExcludes later
  // creates just the folder itself on the mirror.
  if (fidMirrorIsExcluded(volume, folderId)) {
    if (MirrorDebug() > 1) ZQprintf("Mirror scan: [EXCLUDE] %s\n", path);
    return fsNoErr;
  }
  // A stamped folder has its own record and files skipped, but its subfolders are still visited
  // when recursive. That matters because a partial walk may have added the folder without them.
  const bool stamped = folder->GetScanID() == scanId;
  if (MirrorDebug() > 1) ZQprintf("Mirror scan: [%s] %s\n", stamped ? "SKIP" : "ADD", path);
  if (!stamped) {
    error = ForceAddSync(index, folder);
    if (error != fsNoErr) return error;
    // Stamped as soon as its own record is queued and before the loop below gives up the CPU, so
    // another walk that arrives meanwhile does not add the folder again.
    folder->SetScanID(scanId);
  }
  std::vector<tFindResultsC> entries;
  error = ListFolder(path, &entries);
  if (error != fsNoErr) return error;
  for (const tFindResultsC& e : entries) {
    GiveUpCPU();
    if (MirrorVol[index].abortRequest) return fsErrCancelled;
    if (gMirrorWalkHookForTests != nullptr) gMirrorWalkHookForTests(e.name);
    const bool isFolder = (e.flags & kFindFolder) != 0;
    if (!isFolder && stamped) continue;
    if (isFolder && !recursive) continue;
    Owned child(NewFID());
    if (child.p == nullptr) return fsErrNoMemory;
    CFIDFile* c = static_cast<CFIDFile*>(child.p);
    error = c->IByFile(folder);
    if (error != fsNoErr) return error;
    if (isFolder) {
      error = c->IRelative(e.name);
      // A subfolder deleted since the listing is passed over instead of failing the walk.
      if (error == fsErrNotFound) continue;
      if (error == fsNoErr) error = AddSyncFolder(scanId, index, c, depth + 1, 1);
    } else {
      error = c->ILastComponent(e.name, 0);
      if (error == fsNoErr) error = ForceAddSync(index, c);
    }
    if (error != fsNoErr) return error;
  }
  return fsNoErr;
}

}  // namespace

int32_t BuildFullSyncList(int32_t index) {
  // Partial walks write into the same full queue. They are waited for before the list is started
  // and again after the walk, so that none is still adding records when the list is closed.
  tMirrorVol& v = MirrorVol[index];
  while (v.treewalkUsers > 0 && ZQTaskIsTasking()) ZQTaskNonHotYield(30, 0);
  ChangeMirrorState(index, kMirrorSyncing, kResyncBuilding);
  char local[kZQPathMax + 2];
  int32_t error = fidIDtoPath(local, v.volume, kPostOfficeFolder, static_cast<const char*>(nullptr));
  if (error == fsNoErr) {
    mreport("Mirror: Building full sync list for %s ...", local);
    MirrorStep("list");
    Owned file(NewFID());
    CFIDFile* f = static_cast<CFIDFile*>(file.p);
    error = f == nullptr ? fsErrNoMemory : f->IByFID(v.volume, kPostOfficeFolder, nullptr);
    if (error == fsNoErr) {
      f->SetMirror(1);
      error = AddSyncFolder(f->GetCurrentScanID(), index, f, 0, 1);
    }
  }
  while (v.treewalkUsers > 0 && ZQTaskIsTasking()) ZQTaskNonHotYield(30, 0);
  if (error != fsNoErr) {
    Report2(error, "Mirror: Error building resync list.", "Mirror:");
    FailVolume(index);
    return error;
  }
  // The walk yields, so another task may have moved the volume to a different step. The list is
  // then not used and the volume fails.
  if (v.resyncState != kResyncBuilding) {
    FailVolume(index);
    return fsErrCancelled;
  }
  ChangeMirrorState(index, kMirrorSyncing, kResyncListBuilt);
  v.faultTracking = 1;
  v.faultCount = 0;
  // Turns the queue from writing to reading: the open file is closed, reading starts at file 0,
  // and state 2 opens the queue to MirrorQueueGet while shutting out further puts. currentFile
  // keeps the number of the last file, where reading ends.
  CloseQueueFile(&v.full);
  v.full.nextFile = 0;
  v.full.fillState = 2;
  return fsNoErr;
}

// ---- Partial walks while the list is being built ----

void (*gMirrorWalkHookForTests)(const char* name) = nullptr;

namespace {

// The item's folder as a folder-ID file of its own: the item itself when it names a folder
// (by its own node or as a leaf of its parent), else the folder holding it.
int32_t FolderOfItem(CFile* item, CFIDFile* out, bool* isFolder) {
  int16_t volume = 0;
  int32_t folder = 0;
  unsigned char leaf[64] = {0};
  *isFolder = true;
  int32_t error = item->GetFID(&volume, &folder, leaf);
  if (error == fsNoErr) error = out->IByFID(volume, folder, nullptr);
  if (error == fsNoErr && leaf[0] != 0) {
    // For a plain file, out stays on the folder holding it, and clearing the flag makes the caller
    // walk that folder without its subfolders.
    if (item->IsDirectory()) {
      error = out->IRelative(static_cast<ConstStringPtr>(leaf));
    } else {
      *isFolder = false;
    }
  }
  return error;
}

// Adds folder and every folder above it, up to the post office (never the volume's root or what
// lies outside the post office), from the top down, each without its subfolders.
int32_t ForceParentageUpdate(uint32_t scanId, int32_t index, CFIDFile* folder) {
  // The deleter hands each object back through DisposeObject, so the chain is released on the
  // early returns as well.
  std::vector<std::unique_ptr<CFIDFile, void (*)(CFIDFile*)>> chain;
  auto dispose = [](CFIDFile* f) { CRoot::DisposeObject(f); };
  CFIDFile* walk = NewFID();
  if (walk == nullptr) return fsErrNoMemory;
  chain.emplace_back(walk, dispose);
  int32_t error = walk->IByFile(folder);
  while (error == fsNoErr) {
    int32_t id = 0;
    char mirror[kZQPathMax + 2];
    // This entry is the volume's root or has no mirror path, so it lies above what is mirrored and
    // is taken off the chain again.
    if (walk->GetFID(nullptr, &id, nullptr) != fsNoErr || id == kRootFolder ||
        GetMirrorOf(walk, mirror, 256) != fsNoErr) {
      chain.pop_back();
      break;
    }
    CFIDFile* up = NewFID();
    if (up == nullptr) return fsErrNoMemory;
    chain.emplace_back(up, dispose);
    error = up->IByFile(walk);
    if (error == fsNoErr) error = up->IByParent();
    walk = up;
    // Failing to reach a parent ends the climb but is not an error; the folders gathered so far
    // are still added.
    if (error != fsNoErr) {
      chain.pop_back();
      error = fsNoErr;
      break;
    }
  }
  // The chain runs from the lowest folder upwards, so it is walked in reverse: C, B, A is added as
  // A, B, C, and parents come before their children in the queue. Folders already stamped add
  // nothing.
  for (auto f = chain.rbegin(); error == fsNoErr && f != chain.rend(); ++f) {
    error = AddSyncFolder(scanId, index, f->get(), 0, 0);
  }
  return error;
}

}  // namespace

int32_t fidMirrorTreewalkUpdate(CFile* item, int32_t recursive) {
  if (!fidMirrorSupported() || item == nullptr || (item->ObjType() & kObjTypeFIDFile) == 0) {
    return fsErrBadArgs;
  }
  int16_t volume = 0;
  int32_t error = item->GetFID(&volume, nullptr, nullptr);
  if (error != fsNoErr) return error;
  int32_t index = MirrorIndex(volume);
  if (index < 0) return fsErrBadArgs;
  Owned folderFile(NewFID());
  CFIDFile* folder = static_cast<CFIDFile*>(folderFile.p);
  if (folder == nullptr) return fsErrNoMemory;
  bool isFolder = true;
  error = FolderOfItem(item, folder, &isFolder);
  char path[kZQPathMax + 2];
  if (error == fsNoErr) {
    const int32_t mirrored = GetMirrorOf(folder, path, 256);
    if (mirrored == fsErrNotMirrored) return fsNoErr;  // outside the post office
    error = mirrored;
  }
  // Makes BuildFullSyncList wait for this walk. The returns above come before the count is raised;
  // from here on the code has to run down to the decrement, so do not add a return in between.
  ++MirrorVol[index].treewalkUsers;
  if (error == fsNoErr) {
    if (folder->GetPath(path, 255) != fsNoErr) path[0] = '\0';
    if (MirrorDebug()) ZQprintf("Mirror: Partial subfolder treewalk for %s ...\n", path);
    folder->SetMirror(1);
    const uint32_t scanId = folder->GetCurrentScanID();
    Owned parent(NewFID());
    error = parent.p == nullptr ? fsErrNoMemory : parent->IByFile(folder);
    int32_t id = 0;
    if (error == fsNoErr) error = folder->GetFID(nullptr, &id, nullptr);
    // Folders above are added before the item's own folder, so that their records come first. At
    // the root, or when no parent can be reached, this step is left out.
    if (error == fsNoErr && id != kRootFolder && parent->IByParent() == fsNoErr) {
      error = ForceParentageUpdate(scanId, index, static_cast<CFIDFile*>(parent.p));
    }
    if (error == fsNoErr) error = AddSyncFolder(scanId, index, folder, 0, isFolder ? recursive : 0);
  }
  // The walk yields: the record may have moved in the table meanwhile.
  index = MirrorIndex(volume);
  if (index < 0) return error;
  --MirrorVol[index].treewalkUsers;
  if (error != fsNoErr) {
    Report2(error, "Mirror: Error building resync list.", "Mirror:");
    // A failed partial walk leaves the list incomplete, so the volume is marked as failed.
    ChangeMirrorState(index, kMirrorFailed, kResyncNone);
  }
  return error;
}

int32_t fidMirrorTreewalkNewFolder(CFile* folder, ConstStringPtr name) {
  if (!fidMirrorSupported() || folder == nullptr || name == nullptr || name[0] == 0) {
    return fsErrBadArgs;
  }
  int16_t volume = 0;
  int32_t id = 0;
  int32_t error = folder->GetFID(&volume, &id, nullptr);
  if (error != fsNoErr) return error;
  Owned parentFile(NewFID());
  CFIDFile* parent = static_cast<CFIDFile*>(parentFile.p);
  if (parent == nullptr) return fsErrNoMemory;
  error = parent->IByFID(volume, id, nullptr);
  // Brings the parent folder into the list with its files, but without walking its subfolders.
  if (error == fsNoErr) error = fidMirrorTreewalkUpdate(parent, 0);
  if (error != fsNoErr) return error;
  Owned childFile(NewFID());
  CFIDFile* child = static_cast<CFIDFile*>(childFile.p);
  if (child == nullptr) return fsErrNoMemory;
  error = child->IByFile(parent);
  if (error == fsNoErr) error = child->IRelative(name);
  // Marks the new folder as already added under the current scan: later walks skip its own record
  // and files, though they still look into its subfolders.
  if (error == fsNoErr) child->SetScanID(child->GetCurrentScanID());
  return error;
}

// ---- Replaying ----

namespace {

// The file object of a sync or copy record, marked mirror-side (its own changes are never
// mirrored): fsErrNotFound when its file or folder is gone.
int32_t PrepareCopy(int16_t volume, int32_t folder, ConstStringPtr name, Owned* source) {
  // The slot must be empty on entry, since its old pointer is overwritten. The new object stays in
  // it even on failure, and the caller's Owned releases it.
  source->p = NewFID();
  CFIDFile* s = static_cast<CFIDFile*>(source->p);
  if (s == nullptr) return fsErrNoMemory;
  const int32_t error = s->IByFID(volume, folder, name);
  if (error != fsNoErr) return error;
  s->SetMirror(1);
  return s->Exists() ? fsNoErr : fsErrNotFound;
}

// A copy record: the file at its local path copies itself to the mirror path.
int32_t HandleMirrorCopy(const char* local, const char* mirror) {
  Owned file(NewFID());
  CFIDFile* f = static_cast<CFIDFile*>(file.p);
  if (f == nullptr) return fsErrNoMemory;
  int32_t error = f->IByPath(local);
  if (error != fsNoErr) return error;
  f->SetMirror(1);
  return f->Resync(mirror, 1);
}

// The local path of a copy record's file, for the replay's trace.
std::string CopySource(int16_t volume, const MCHANGE& record) {
  Owned file(NewFID());
  char path[kZQPathMax + 2] = "";
  int32_t error = file.p == nullptr ? fsErrNoMemory : file->IByFID(volume, record.folder, record.name);
  if (error == fsNoErr) error = file->GetPath(path, 255);
  if (error != fsNoErr) ZQsnprintf(path, 255, "<Unknown(%u)>", uint32_t(error));
  return path;
}

int32_t HandleMirrorCreateDir(const char* mirror, ConstStringPtr name) {
  Owned folder(NewDiskFile());
  if (folder.p == nullptr) return fsErrNoMemory;
  char path[kZQPathMax + 2];
  std::strcpy(path, mirror);
  // With a name, the folder holding it must already exist: if it is gone, fsErrNotFound lets the
  // replay pass over the record. Without a name, mirror is itself the folder to create, as
  // ResyncExcludes uses it.
  if (name != nullptr && name[0] != 0) {
    if (!ZQPathExists(mirror, 0)) return fsErrNotFound;
    if (!IsFolderPath(mirror)) return fsErrBadArgs;
    char leaf[64];
    PtoCstrncpy(leaf, name, 63);
    if (ZQPathCat(path, leaf) == nullptr) return fsErrOverflow;
  }
  int32_t error = folder->IByPath(path);
  if (error == fsNoErr) error = folder->CreateDir();
  // An existing folder counts as created, so replaying the same record twice does no harm.
  return error == fsErrExists ? fsNoErr : error;
}

int32_t HandleMirrorDelete(int32_t index, const char* mirror) {
  Owned item(NewDiskFile());
  if (item.p == nullptr) return fsErrNoMemory;
  if (IsFolderPath(mirror)) {
    int32_t inUse = 0;
    // Starting at depth 1 allows folders directly inside to be renamed when they hold files in
    // use; at depth 0 the walk would give up with fsErrAccess.
    int32_t error = NukeFolderTree(index, mirror, 1, &inUse);
    if (error == fsNoErr) error = item->IByPath(mirror);
    if (error == fsNoErr) error = item->DeleteDir();
    return error;
  }
  int32_t error = item->IByPath(mirror);
  if (error == fsNoErr) error = item->Delete();
  return error;
}

int32_t HandleMirrorMove(const char* source, const char* destination) {
  if (!ZQPathExists(source, 0)) {
    // A missing source is success whether or not the destination exists; the check serves the
    // debug message.
    if (ZQPathExists(destination, 0)) {
      if (MirrorDebug()) ZQprintf("Mirror: Source missing on mirror move, dest found, assuming OK.\n");
      return fsNoErr;
    }
    return fsNoErr;
  }
  // An existing destination is taken as the move already done (a move never replaces).
  if (ZQPathExists(destination, 0)) return fsNoErr;
  Owned from(NewDiskFile());
  Owned to(NewDiskFile());
  if (from.p == nullptr || to.p == nullptr) return fsErrNoMemory;
  int32_t error = from->IByPath(source);
  if (error == fsNoErr) error = to->IByPath(destination);
  if (error == fsNoErr) error = from->MoveTo(to.p, nullptr);
  return error == fsErrExists ? fsNoErr : error;
}

}  // namespace

// Replays a limited batch from the head of the queue, so one call does not hold the task for long.
// Items that no longer exist are passed over. Failed syncs and copies become faults, while
// failures of the other ops are just reported.
int32_t ResyncFromQueue(int32_t index, tMirrorQueue* queue) {
  tMirrorVol& v = MirrorVol[index];
  // The batch is a hundredth of the queue, between 1 and 32, and no more than what is left. With
  // 450 put it is 4, with 10000 it is cut from 100 to 32, and with 50 it is raised from 0 to 1. An
  // empty queue gives 0 and the loop does not run.
  uint32_t batch = queue->put / 100;
  if (batch < 1) batch = 1;
  if (batch > queue->remaining) batch = queue->remaining;
  if (batch > 32) batch = 32;
  int32_t error = fsNoErr;
  for (uint32_t i = 0; i < batch; ++i) {
    if (v.abortRequest) return fsErrCancelled;
    MCHANGE record;
    int32_t got = 0;
    error = MirrorQueueGet(queue, &record, &got);
    if (error != fsNoErr) return error;
    if (!got) break;
    MirrorStep("batch");
    if (queue == &v.incremental && MirrorDebug() > 2) {
      switch (record.op) {
        case kOpSync:
        case kOpCopy:
          ZQprintf("Resync: Copy %s\n          to %s\n", CopySource(v.volume, record).c_str(),
                   record.path);
          break;
        case kOpCreateDir:
          ZQprintf("Resync: CreateDir %s %#s\n", record.path, record.name);
          break;
        case kOpDelete:
          ZQprintf("Resync: Delete %s\n", record.path);
          break;
        case kOpMove:
          ZQprintf("Resync: Move %s\n          to %s\n", record.path, record.path2);
          break;
        default:
          break;
      }
    }
    // An abort requested while the record was being taken leaves it at the head of the queue.
    if (v.abortRequest) {
      MirrorQueueUnget(queue, record);
      return fsErrCancelled;
    }
    int32_t folder = 0;
    const unsigned char* name = nullptr;
    const char* mirror = nullptr;
    Owned source;
    char local[kZQPathMax + 2] = "";
    int32_t done = fsNoErr;
    if (MirrorQueueGetRelevant(record, &folder, &name, &mirror)) {
      done = PrepareCopy(v.volume, folder, name, &source);
      // The path is kept because a copy releases this object before it opens the file again by
      // path.
      if (done == fsNoErr && record.op == kOpCopy) done = source->GetPath(local, 255);
    } else if (record.op == kOpDelete && !ZQPathExists(record.path, 0)) {
      done = fsErrNotFound;
    }
    // The item has gone since the record was queued, so there is nothing to replay and no fault to
    // count.
    if (done == fsErrNotFound) continue;
    if (done != fsNoErr) return done;
    switch (record.op) {
      case kOpSync:
        done = static_cast<CFIDFile*>(source.p)->Resync(mirror, 1);
        break;
      case kOpCopy:
        source.Reset();
        done = HandleMirrorCopy(local, mirror);
        break;
      case kOpCreateDir:
        done = HandleMirrorCreateDir(record.path, record.name);
        break;
      case kOpDelete:
        done = HandleMirrorDelete(index, record.path);
        break;
      case kOpMove:
        done = HandleMirrorMove(record.path, record.path2);
        break;
      default:
        done = fsErrNotImplemented;
        break;
    }
    if (done == fsErrNotFound) continue;
    if (done != fsNoErr) {
      if (record.op == kOpSync || record.op == kOpCopy) {
        MirrorQueuePutFault(done, index, record.folder, record.path);
        // Once the threshold is passed, the batch ends with the error of the last item rather than
        // going on to collect more faults.
        if (v.faultTracking && v.faultCount > v.threshold) return done;
      } else {
        ZQTaskReport(done, 1, "Mirror: (error item) %s", record.path);
      }
    }
  }
  // Asks for another turn, since the batch may have left records behind.
  if (queue->remaining > 0) gbNeedsMoreCPU = 1;
  return fsNoErr;
}

// ---- The steps of the pump ----

namespace {

int32_t BeginFullSync(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  char local[kZQPathMax + 2];
  char mirror[kZQPathMax + 2];
  PostOfficePath(v.volume, local);
  const int32_t error = fidGetMirrorQVPO(v.volume, v.mirrorVolume, mirror, 256);
  if (error != fsNoErr) ZQsnprintf(mirror, 255, "<Unknown(%u)>", uint32_t(error));
  mreport("Mirror: Initializing %s from %s ...", mirror, local);
  // Moving on from kResyncListBuilt is what keeps ReconnectVolume from coming through here again
  // for the same list.
  ChangeMirrorState(index, kMirrorSyncing, kResyncFull);
  mreport("Mirror: Synchronizing %lu item(s) from %s ...", static_cast<unsigned long>(v.full.put),
          local);
  const int32_t dump = ZQGetPrivateProfileInt("QVDebug", "DumpMirror", 0);
  // Bit 2 of the setting includes the full queue in the dump, and bit 1 lists the records and
  // shows the other two queues.
  if (dump != 0) MirrorQueueShow(index, dump & 2, dump & 1);
  return error;
}

void ResyncExcludes(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  // Excluded folders were left out of the list, so they are created here as empty folders on the
  // mirror. A failure for one of them is dropped and the next is tried.
  for (int32_t i = 0; i < MirrorExcludeCount() && !v.abortRequest; ++i) {
    int16_t volume = 0;
    int32_t folder = 0;
    MirrorExcludeAt(i, &volume, &folder);
    if (volume != v.volume) continue;
    Owned file(NewFID());
    if (file.p == nullptr || file->IByFID(volume, folder, nullptr) != fsNoErr) continue;
    char mirror[kZQPathMax + 2];
    if (GetMirrorOf(file.p, mirror, 256) == fsNoErr) HandleMirrorCreateDir(mirror, nullptr);
  }
}

int32_t IncrementalSync(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  // Equal counts mean that no record has been taken yet, so the message comes at the start rather
  // than with each batch.
  if (v.incremental.put == v.incremental.remaining && v.incremental.remaining > 0) {
    mreport("Mirror: Beginning incremental sync of %lu item(s) ...",
            static_cast<unsigned long>(v.incremental.remaining));
  }
  const int32_t error = ResyncFromQueue(index, &v.incremental);
  // The volume becomes active only once the queue is empty; until then each call replays one
  // batch.
  if (error != fsNoErr || v.incremental.remaining > 0) return error;
  if (v.incremental.put > 0) {
    mreport("Mirror: Incremental sync of %lu item(s) complete.",
            static_cast<unsigned long>(v.incremental.put));
  }
  v.full.put = 0;
  v.incremental.put = 0;
  // The 4 keeps the fault queue, while the finished full and incremental queues are dropped.
  MirrorQueueDiscard(index, 4);
  ChangeMirrorState(index, kMirrorActive, kResyncNone);
  v.retries = 0;
  mreport("Mirror: Volume %04.4hX sync complete. Mirror active.", v.volume);
  return fsNoErr;
}

}  // namespace

// Replays the full list to its end before touching the incremental queue, so changes made during
// the resync are applied on top of the full copy. Each call does one batch.
int32_t ReconnectVolume(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  if (v.full.remaining == 0) {
    ChangeMirrorState(index, kMirrorSyncing, kResyncIncremental);
    return IncrementalSync(index);
  }
  // True before the first record is taken from a new list, so the opening messages and the
  // optional dump come once.
  if (v.full.put == v.full.remaining && v.resyncState == kResyncListBuilt) {
    const int32_t error = BeginFullSync(index);
    if (error != fsNoErr) return error;
  }
  ChangeMirrorState(index, kMirrorSyncing, kResyncFull);
  const int32_t error = ResyncFromQueue(index, &v.full);
  if (v.full.remaining == 0) ResyncExcludes(index);
  // Set even when the full queue has just run empty, because the incremental step is still to
  // come.
  gbNeedsMoreCPU = 1;
  return error;
}

int32_t ContinueVolume(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  // Faults held back while the queue was paused become ordinary work at the head of the
  // incremental queue, so the count towards the threshold starts again at zero.
  if (v.fault.paused) {
    TransplantFaultQueue(&v.fault, &v.incremental);
    v.fault.paused = 0;
    v.faultCount = 0;
  }
  if (v.incremental.put == v.incremental.remaining) {
    char local[kZQPathMax + 2];
    PostOfficePath(v.volume, local);
    mreport("Mirror: Continuing mirror for %s", local);
  }
  return IncrementalSync(index);
}

void MirrorQueueShowItem(const char* prefix, const MCHANGE& r) {
  const unsigned long sequence = r.sequence;
  const unsigned long folder = uint32_t(r.folder);
  switch (r.op) {
    case kOpSync:
      // A sync record may stand for a folder and have no name. Names are length-prefixed and
      // therefore printed with %#s, unlike the paths.
      if (r.name[0] != 0) {
        ZQprintf(" %5lu%s: [Sync] [%08lX, %#s] %s\n", sequence, prefix, folder, r.name, r.path);
      } else {
        ZQprintf(" %5lu%s: [Sync] [%08lX] %s\n", sequence, prefix, folder, r.path);
      }
      break;
    case kOpCopy:
      ZQprintf(" %5lu%s: [Copy] [%08lX,%#s] -> %s\n", sequence, prefix, folder, r.name, r.path);
      break;
    case kOpCreateDir:
      ZQprintf(" %5lu%s: [CreateDir] %s %#s\n", sequence, prefix, r.path, r.name);
      break;
    case kOpDelete:
      ZQprintf(" %5lu%s: [Delete] %s\n", sequence, prefix, r.path);
      break;
    case kOpMove:
      ZQprintf(" %5lu%s: [Move] %s\n                 -> %s\n", sequence, prefix, r.path, r.path2);
      break;
    default:
      ZQprintf(" %5lu%s: Unknown mirror op (%lu)\n", sequence, prefix,
               static_cast<unsigned long>(uint32_t(r.op)));
      break;
  }
}

namespace {

void MirrorQueueShowQ(int16_t volume, const tMirrorQueue& q, const char* title, int32_t detail) {
  ZQprintf("Volume %04hX: %s mirror queue contains %lu item(s), %lu item(s) remaining.\n", volume,
           title, static_cast<unsigned long>(q.put), static_cast<unsigned long>(q.remaining));
  // The details come from the list in memory. The full queue keeps its records in files, so just
  // its counts are shown.
  if (!detail) return;
  int32_t listed = 0;
  for (const MCHANGE* r = q.head; r != nullptr; r = r->next) {
    // With a limit of 3, three records are printed and the fourth brings the message instead.
    if (listed++ >= MirrorQueueLimit()) {
      ZQprintf("  <Too many items - aborting dump of this queue.>\n");
      break;
    }
    MirrorQueueShowItem("", *r);
  }
}

}  // namespace

void MirrorQueueShow(int32_t index, int32_t full, int32_t detail) {
  const tMirrorVol& v = MirrorVol[index];
  if (full) MirrorQueueShowQ(v.volume, v.full, "Full", detail);
  if (detail) {
    MirrorQueueShowQ(v.volume, v.incremental, "Incremental", detail);
    MirrorQueueShowQ(v.volume, v.fault, "Fault", detail);
  }
}

void fidMirrorShowQueue(int16_t volume, int32_t full, int32_t detail) {
  if (!fidMirrorSupported() || !fidMirrorIsEnabled()) return;
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    // Volume 0 selects all mirrored volumes.
    if (volume == 0 || MirrorVol[i].volume == volume) MirrorQueueShow(i, full, detail);
  }
}
