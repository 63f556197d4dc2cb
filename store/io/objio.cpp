/*
 * Moves bytes between open-file records and their files, and edits the memory buffers (tSM) that
 * hold an object's variable data. One run of gathered writes, shared by all records, stands before
 * the files: the calls that read, write, append or set the end of a file first write out what is
 * held for that record, so the file is seen in the order of the calls. ReadDoc picks the buffer or
 * the file, whichever holds the data. Field records lie end to end in a run inside a buffer;
 * smWriteRec finds and edits them through smWrite, which shifts what follows, and keeps the
 * caller's run length in step.
 */
#include "store/io/objio.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zqfile/file/cffile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqnativeerror.h"
#include "zqfile/file/zqpath.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "postoffice/stats/avgstats.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/report/report.h"
#include "postoffice/server/voltable.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/io/openobj.h"
#include "store/record/storeerrors.h"
#include "task/zqtask.h"

// Non-zero prints the offsets and lengths of file accesses and buffer edits.
int32_t FileDbg = 0;

namespace {

// [Debug] EOFs, read once.
int32_t gEOFs = -1;

// A negative gEOFs means the setting has not been read yet; ObjIOForgetSwitches puts it back to
// that, so the next call reads it again.
bool EOFsSet() {
  if (gEOFs < 0) gEOFs = int32_t(ZQGetPrivateProfileInt("Debug", "EOFs", 0));
  return gEOFs != 0;
}

// The held bytes of ObjWriteGathered: where they go, how many, and the room for them (taken at
// the first gathered write and kept).
struct tGathered {
  // Null when nothing is held; the offset and length then mean nothing.
  _OFR* record = nullptr;
  int32_t offset = 0;
  // The next write joins the run only when it starts at offset + length.
  uint32_t length = 0;
  // Has room for kObjGatherBytes and stays allocated between runs.
  uint8_t* bytes = nullptr;
};
tGathered gGathered;

// Writes the held bytes of that record (any record: null) first.
int FlushFor(_OFR* record, uint32_t* lost = nullptr) {
  if (lost != nullptr) *lost = 0;
  // Bytes held for a different record are left waiting, and that is no error.
  if (gGathered.record == nullptr || (record != nullptr && record != gGathered.record)) return 0;
  _OFR* held = gGathered.record;
  const uint32_t length = gGathered.length;
  // The hold is emptied before the write, so bytes that fail to reach the file are not tried
  // again. The caller learns their number through lost.
  gGathered.record = nullptr;
  gGathered.length = 0;
  // The record has lost its file since the bytes were taken, so all of them count as lost.
  if (held->file == nullptr) {
    if (lost != nullptr) *lost = length;
    return kStoreEndOfData;
  }
  if (FileDbg) ZQprintf("Writing %ld gathered bytes at offset %ld\n", long(length), long(gGathered.offset));
  const int error = held->file->WriteAt(gGathered.bytes, int32_t(length), gGathered.offset, fsAtOffset);
  if (error != 0 && lost != nullptr) *lost = length;
  return error;
}

// A positive volume is an ID to be looked up; zero and negative values are already references and
// pass through.
int16_t LinkVRef(int16_t volume) { return volume > 0 ? VolIDtoVRef(volume) : volume; }

// A temporary file reference pointed at (volume, folder, name); released when it goes.
class FileRef {
 public:
  FileRef() = default;
  FileRef(const FileRef&) = delete;
  FileRef& operator=(const FileRef&) = delete;
  ~FileRef() { DestroyFileRef(file_); }
  // The reference is made at the first call and used again by later ones. A null name is how the
  // callers here mean the folder itself.
  int Point(int16_t volume, int32_t dirID, ConstStringPtr name) {
    if (file_ == nullptr) {
      const int32_t error = MakeFileRef(&file_);
      if (error != 0) return error;
    }
    return IByFolderID(file_, LinkVRef(volume), dirID, name);
  }
  CFile* get() const { return file_; }

 private:
  CFile* file_ = nullptr;
};

// Leaves the block locked: each use must be paired with Release once the pointer is no longer
// needed.
uint8_t* Bytes(const tSM* sm) {
  return static_cast<uint8_t*>(ZQLock(sm->handle, nullptr));
}
void Release(const tSM* sm) { ZQUnLock(sm->handle, 0); }

// Holds the owning record's exclusive lock for the record edits of a buffer with locking on.
class EditLock {
 public:
  // With locking off the record is null; Take then succeeds at once and the destructor has nothing
  // to release.
  explicit EditLock(tSM* sm) : record_(sm->locking != 0 ? sm->owner : nullptr) {}
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;
  ~EditLock() {
    if (held_) WaitUnlockExclusive(record_);
  }
  bool Take() {
    if (record_ == nullptr) return true;
    // Remembers whether the lock was won, so that the destructor gives back only a lock this
    // object holds.
    held_ = WaitLockExclusive(record_, 1) != 0;
    return held_;
  }

 private:
  _OFR* record_;
  bool held_ = false;
};

}  // namespace

// ---- File access ----

void ObjIOForgetSwitches() { gEOFs = -1; }

int ObjRead(_OFR* record, int32_t offset, int32_t length, void* buffer) {
  if (FileDbg) ZQprintf("Reading %ld bytes at offset %ld\n", long(length), long(offset));
  if (offset < 0) return kStoreBadOffset;
  if (length < 0 || record == nullptr || record->file == nullptr) return kStoreEndOfData;
  // Bytes still held for this record must reach the file first, or the read would return what was
  // there before them.
  if (int error = FlushFor(record)) return error;
  ZQHighResTimer timer;
  // Positioned: another task may move the shared file's position while this read waits.
  int32_t got = length;
  int32_t error = record->file->ReadAt(buffer, &got, offset, fsAtOffset);
  // A read that comes back short counts as an error: 100 bytes asked for at offset 950 of a
  // 1000-byte file give 50 and kStoreEndOfData.
  if (error == 0 && got < length) error = kStoreEndOfData;
  ObjReadStats.AddF(timer.ElapsedRaw());
  // The report is for diagnosis only and leaves the error as it is. The file's path is named when
  // it can be had, otherwise the volume, folder and name of the link.
  if (error == kStoreEndOfData && EOFsSet()) {
    char path[256];
    if (record->file->GetPath(path, 255) == 0 && path[0] != 0) {
      Report("ObjRead: 4107 error reading %lu bytes at %lu from %s", (unsigned long)length,
             (unsigned long)offset, path);
    } else {
      const tDiskLink& l = record->link.link;
      char fid[80];
      ZQsnprintf(fid, int32_t(sizeof fid), "[FID:%04lX,%08lX,\"%#s\"]",
                 (unsigned long)uint16_t(l.volume), (unsigned long)uint32_t(l.dirID), l.name);
      Report("ObjRead: 4107 error reading %lu bytes at %lu from %s", (unsigned long)length,
             (unsigned long)offset, fid);
    }
  }
  return error;
}

int ObjWrite(_OFR* record, int32_t offset, int32_t length, const void* data) {
  if (FileDbg) ZQprintf("Writing %ld bytes at offset %ld\n", long(length), long(offset));
  if (record == nullptr || record->file == nullptr) return kStoreEndOfData;
  if (offset < 0) return kStoreBadOffset;
  if (length < 0) return kStoreEndOfData;
  // The held bytes are older than these. Written later, they could overwrite the new data where
  // the two overlap.
  if (int error = FlushFor(record)) return error;
  return record->file->WriteAt(data, length, offset, fsAtOffset);
}

int ObjWriteGathered(_OFR* record, int32_t offset, int32_t length, const void* data,
                     uint32_t* lost) {
  // A result of 0 may mean only that the bytes are held. Their write error can then come from a
  // later call, with the number of bytes in lost.
  if (lost != nullptr) *lost = 0;
  if (record == nullptr || record->file == nullptr) return kStoreEndOfData;
  if (offset < 0) return kStoreBadOffset;
  if (length < 0) return kStoreEndOfData;
  // With 300 bytes held at offset 1000, a write at 1300 joins them if the total fits in
  // kObjGatherBytes. A write at 1200, or one for another record, sends the held bytes out first.
  const bool continues = gGathered.record == record &&
                         int64_t(gGathered.offset) + gGathered.length == offset &&
                         gGathered.length + uint32_t(length) <= kObjGatherBytes;
  if (!continues && gGathered.record != nullptr) {
    // Another record's bytes are that record's owner's to answer for: they go quietly here.
    uint32_t mine = 0;
    const bool same = gGathered.record == record;
    const int error = FlushFor(nullptr, &mine);
    // The failure concerns this record's earlier bytes, so it is returned at once and the new data
    // is not taken.
    if (error != 0 && same) {
      if (lost != nullptr) *lost = mine;
      return error;
    }
    if (error != 0) Report("ObjWriteGathered: %ld held bytes were not written (%d)", long(mine), error);
  }
  // A piece larger than the whole room can never be held. It goes straight to the file, after the
  // flush above has sent the older bytes.
  if (uint32_t(length) > kObjGatherBytes) return ObjWrite(record, offset, length, data);
  if (gGathered.bytes == nullptr) {
    gGathered.bytes = new (std::nothrow) uint8_t[kObjGatherBytes];
    // Without memory for the room, gathering is given up for this call and the data is written
    // directly.
    if (gGathered.bytes == nullptr) return ObjWrite(record, offset, length, data);
  }
  // Nothing is held at this point unless the write continues the run, so a new run starts at this
  // offset.
  if (gGathered.record == nullptr) {
    gGathered.record = record;
    gGathered.offset = offset;
  }
  std::memcpy(gGathered.bytes + gGathered.length, data, size_t(length));
  gGathered.length += uint32_t(length);
  return 0;
}

// A null record flushes whatever is held. A writer of gathered data needs this call at the end,
// because the last bytes stay in memory until something flushes them.
int ObjFlushGathered(_OFR* record, uint32_t* lost) { return FlushFor(record, lost); }

_OFR* ObjGatheredRecord() { return gGathered.record; }

int ObjAppend(_OFR* record, int32_t length, const void* data) {
  if (record == nullptr || record->file == nullptr) return kStoreEndOfData;
  if (length < 0) return kStoreEndOfData;
  // Must come before Size: held bytes may lengthen the file, and the append has to land behind
  // them.
  if (int error = FlushFor(record)) return error;
  const int32_t offset = record->file->Size();
  if (offset < 0 || record->file->LastError() != 0) return record->file->LastError();
  if (FileDbg) ZQprintf("Appending %ld bytes at offset %ld\n", long(length), long(offset));
  // Offsets are signed 32-bit numbers, so a file may not grow beyond INT32_MAX. The sum is made in
  // 64 bits to see this before it overflows.
  if (int64_t(offset) + length > INT32_MAX) return kStoreBadOffset;
  // The file is lengthened first and the new space filled afterwards, so a refused extension
  // leaves no part of the data behind.
  int32_t error = record->file->SetEOF(offset + length);
  if (error == 0) {
    error = record->file->WriteAt(data, length, offset, fsAtOffset);
    // A write that failed (a full disk) leaves no zero-filled tail for the next append to follow.
    if (error != 0) (void)record->file->SetEOF(offset);
  }
  return error;
}

int ObjSetEOF(_OFR* record, int32_t length) {
  if (FileDbg) ZQprintf("Set EOF to %ld\n", long(length));
  if (record == nullptr || record->file == nullptr) return kStoreEndOfData;
  // Held bytes written after the cut could lengthen the file again.
  if (int error = FlushFor(record)) return error;
  return record->file->SetEOF(length);
}

int ObjReadDiskDef(_OFR* record, int32_t offset, int32_t structLength, void* structure,
                   int32_t storedLength, void* buffer, tDiskDefList table, int32_t reverse) {
  if (FileDbg) ZQprintf("Reading %ld bytes at offset %ld\n", long(storedLength), long(offset));
  if (offset < 0) return kStoreBadOffset;
  if (structLength < 0 || record == nullptr || record->file == nullptr) return kStoreEndOfData;
  if (int error = FlushFor(record)) return error;
  // ReadDiskDef is given no offset and reads from the file's position, so the position is set
  // here, unlike in ObjRead.
  if (record->file->Seek(offset, fsFromStart) < 0) return kStoreBadOffset;
  return ReadDiskDef(record->file, structLength, structure, storedLength, buffer, table, reverse);
}

int ObjWriteDiskDef(_OFR* record, int32_t offset, int32_t structLength, const void* structure,
                    int32_t storedLength, void* buffer, tDiskDefList table, int32_t reverse) {
  if (FileDbg) ZQprintf("Writing %ld bytes at offset %ld\n", long(storedLength), long(offset));
  if (offset < 0) return kStoreBadOffset;
  if (structLength < 0 || record == nullptr || record->file == nullptr) return kStoreBadRecord;
  // Held bytes go first for the same reason as in ObjWrite.
  if (int error = FlushFor(record)) return error;
  if (record->file->Seek(offset, fsFromStart) < 0) return kStoreBadOffset;
  return WriteDiskDef(record->file, structLength, structure, storedLength, buffer, table,
                      reverse);
}

int ObjReadDiskDefArray(_OFR* record, int32_t offset, int32_t count, int32_t structLength,
                        void* structures, int32_t storedLength, void* buffer,
                        tDiskDefList table, int32_t reverse) {
  auto* out = static_cast<uint8_t*>(structures);
  for (int32_t i = 0; i < count; ++i) {
    const int error = ObjReadDiskDef(record, offset, structLength, out, storedLength, buffer,
                                     table, reverse);
    if (error != 0) return error;
    // The two steps differ because the stored form and the structure have their own sizes. With 10
    // bytes stored and 12 in memory, element 2 is read at offset + 20 into structures + 24.
    offset += storedLength;
    out += structLength;
  }
  return 0;
}

int ObjWriteDiskDefArray(_OFR* record, int32_t offset, int32_t count, int32_t structLength,
                         const void* structures, int32_t storedLength, void* buffer,
                         tDiskDefList table, int32_t reverse) {
  const auto* in = static_cast<const uint8_t*>(structures);
  for (int32_t i = 0; i < count; ++i) {
    // The first error ends the loop, and the elements before it stay written.
    const int error = ObjWriteDiskDef(record, offset, structLength, in, storedLength, buffer,
                                      table, reverse);
    if (error != 0) return error;
    offset += storedLength;
    in += structLength;
  }
  return 0;
}

int ReadDoc(_OFR* record, int32_t objType, int32_t part, int32_t offset, int32_t length,
            void* buffer) {
  if (record == nullptr) return kStoreEndOfData;
  // An access list is read from its own buffer; part is not looked at.
  if (objType == kObjACL) return smRead(&record->acl, offset, length, buffer);
  if (objType >= 0 && objType < kObjTypeCount && (ObjProps[objType] & kPropContainer) != 0) {
    if (offset < 0 || int64_t(offset) + kDirHeaderSize > INT32_MAX) return kStoreBadOffset;
    // For containers the offset counts from behind the directory header, and part is not looked at
    // either.
    return ObjRead(record, int32_t(kDirHeaderSize) + offset, length, buffer);
  }
  const tDocHeader* doc = reinterpret_cast<const tDocHeader*>(record->header);
  const bool inMemory = record->data.tag == kSMTag;
  // The last argument asks for the part's place in the buffer (0) or in the file (1). The two
  // differ, so it must match the source that is read below.
  const int64_t at = DocOffset(*doc, int16_t(part), inMemory ? 0 : 1);
  // A negative place means the header does not describe a usable part.
  if (at < 0) return kStoreDamaged;
  if (offset < 0) return kStoreBadOffset;
  const int64_t position = at + offset;
  if (position > INT32_MAX) return kStoreBadOffset;
  if (inMemory) return smRead(&record->data, int32_t(position), length, buffer);
  return ObjRead(record, int32_t(position), length, buffer);
}

// ---- Object files by link ----

int ObjMove(const tOLink& link, int16_t volume, int32_t dirID) {
  FileRef source;
  FileRef target;
  int error = source.Point(link.link.volume, link.link.dirID, link.link.name);
  // The target is the folder alone, hence the null name.
  if (error == 0) error = target.Point(volume, dirID, nullptr);
  if (error == 0) error = source.get()->MoveTo(target.get(), nullptr);
  return error;
}

int ObjFolderIsIn(int16_t volume, int32_t folderID, int32_t parentID, bool* inside) {
  *inside = false;
  FileRef folder;
  FileRef parent;
  char path[256] = {};
  char parentPath[256] = {};
  int error = folder.Point(volume, folderID, nullptr);
  if (error == 0) error = parent.Point(volume, parentID, nullptr);
  if (error == 0) error = folder.get()->GetPath(path, sizeof path);
  if (error == 0) error = parent.get()->GetPath(parentPath, sizeof parentPath);
  if (error != 0) return error;
  // Both paths are brought to the same form before they are compared as plain strings.
  ZQCorrectPath(path);
  ZQCorrectPath(parentPath);
  char above[256] = {};
  // Cutting the last name off leaves the folder directly above, so only a direct parent matches: a
  // folder C in B in A is inside B but not inside A.
  ZQSplitPathEx(path, above, nullptr, 0);
  ZQCorrectPath(above);
  *inside = std::strcmp(above, parentPath) == 0;
  return 0;
}

int ObjRename(int16_t volume, int32_t dirID, ConstStringPtr name, ConstStringPtr newName) {
  FileRef file;
  int error = file.Point(volume, dirID, name);
  if (error == 0) error = file.get()->Rename(newName);
  return error;
}

int DeleteFID(const tOLink& link) {
  FileRef file;
  int error = file.Point(link.link.volume, link.link.dirID, link.link.name);
  // Deletes by link alone and consults no open-file record.
  if (error == 0) error = file.get()->Delete();
  return error;
}

int GetFolderCount(int16_t volume, int32_t dirID, int32_t* count) {
  FileRef folder;
  int error = folder.Point(volume, dirID, nullptr);
  tFolderCounts counts{};
  if (error == 0) error = folder.get()->GetFolderCount(1, &counts);
  // Subfolders and files are counted together, so 2 folders and 5 files give 7. On an error the
  // caller's count is left untouched.
  if (error == 0) *count = int32_t(counts.folders + counts.files);
  return error;
}

// ---- Volume flushing ----

void ObjFlush(_OFR* record) {
  // Writes nothing itself; it only notes the change for the volume, and FlushVolumes does the
  // flushing later.
  if (record != nullptr) VolChanged(record->link.link.volume);
}

int ObjVolFlush(int16_t volume) {
  FileRef root;
  int error = root.Point(volume, 0xD000, nullptr);
  if (error == 0) error = root.get()->FlushVol();
  return error;
}

int StartFlushObjFiles(const tOLink* links, size_t count, const int* descriptors,
                       size_t descriptorCount, tZQNativeFlush** flush) {
  *flush = nullptr;
  std::vector<std::string> paths;
  // All paths are worked out before the flush starts, so a link that cannot be resolved returns
  // its error with nothing started and *flush null.
  for (size_t i = 0; i < count; ++i) {
    FileRef file;
    char path[256];
    int error = file.Point(links[i].link.volume, links[i].link.dirID, links[i].link.name);
    if (error == 0) error = file.get()->GetPath(path, int16_t(sizeof path));
    if (error != 0) return error;
    paths.emplace_back(path);
  }
  std::vector<const char*> named;
  // The pointers are taken only now that the list is complete: a growing vector moves its strings
  // and would leave earlier pointers stale.
  for (const std::string& path : paths) named.push_back(path.c_str());
  return TranslateNativeError(
      ZQNativeFlushFilesBehind(named.data(), named.size(), descriptors, descriptorCount, flush));
}

int EndFlushObjFiles(tZQNativeFlush** flush) {
  // The result of the writes is known only here; a successful start says nothing about it.
  return TranslateNativeError(ZQNativeFlushWait(flush));
}

int FlushObjFiles(const tOLink* links, size_t count) {
  tZQNativeFlush* flush = nullptr;
  // Start and wait in one, for a caller with nothing to do in between.
  const int error = StartFlushObjFiles(links, count, nullptr, 0, &flush);
  return error != 0 ? error : EndFlushObjFiles(&flush);
}

void FlushVolumes() {
  // Volume IDs start at 1 while the entries start at 0. The table and its count are looked at anew
  // on each turn, because other tasks run in between.
  for (int32_t id = 1; VolTable.entries != nullptr && id <= VolTable.count; ++id) {
    tVolRec& e = VolTable.entries[id - 1];
    if ((e.state & kVolMountedFlag) == 0 || (e.state & kVolChanged) == 0) continue;
    // The mark is cleared before the flush, so a change made while it runs sets it again and is
    // covered by the next round.
    e.state = uint16_t(e.state & ~kVolChanged);
    const int error = ObjVolFlush(int16_t(id));
    if (error != 0) {
      Str255 description;
      GetVolDescription(id, description, 39);
      ReportErr(error, "Flushing volume %#s", description);
    }
    // Other tasks get a turn after each flushed volume, so many volumes do not hold them up in one
    // stretch.
    GiveUpCPU();
  }
  fidFlush();
}

// ---- Data buffers ----

int smOpen(int32_t length, int32_t capacity, tSM* sm, int32_t billed) {
  // The capacity is raised to the length when it is smaller: length 100 with capacity 40 opens
  // with room for 100. A negative length opens an empty buffer without room.
  if (length < 0 || capacity < length) capacity = length < 0 ? 0 : length;
  if (length < 0) length = 0;
  // The whole capacity is billed before it is allocated, and credited again if the allocation
  // fails.
  if (billed) StoreBillMem(capacity);
  const ZQHandle handle = ZQNewHandle(uint32_t(capacity));
  // A buffer of capacity 0 may have no block, which is no error; smWrite makes one when the first
  // bytes arrive. On a real failure *sm is not touched.
  if (handle == 0 && capacity > 0) {
    if (billed) StoreCreditMem(capacity);
    return kStoreNoMemory;
  }
  *sm = tSM();
  sm->handle = handle;
  sm->capacity = capacity;
  sm->length = length;
  sm->tag = kSMTag;
  sm->billed = billed;
  return 0;
}

bool smIsOpen(const tSM* sm) { return sm != nullptr && sm->tag == kSMTag; }

// Gives the opposite answer to smIsOpen, and with dbg set it also reports the bad buffer with a
// traceback. It suits places where an open buffer is expected.
int smBad(const tSM* sm) {
  if (sm != nullptr && sm->tag == kSMTag) return 0;
  if (dbg > 0) {
    ReportErr("SM integrity error", 0);
    ZQTaskTraceback();
  }
  return 1;
}

int smClose(tSM* sm) {
  if (sm == nullptr || sm->tag != kSMTag) return kStoreBadBuffer;
  // The credit is for the capacity, not the length, since that is what smOpen and smWrite billed.
  if (sm->billed) StoreCreditMem(sm->capacity);
  ZQDispose(&sm->handle);
  // With the tag cleared, a second close answers kStoreBadBuffer and does not dispose or credit
  // twice.
  sm->tag = 0;
  sm->capacity = 0;
  sm->length = 0;
  return 0;
}

uint8_t* smBytes(const tSM* sm) {
  if (sm == nullptr || sm->tag != kSMTag) return nullptr;
  uint8_t* bytes = Bytes(sm);
  // The block is unlocked before the pointer is returned, so the caller must fetch it again after
  // anything that may resize or close the buffer.
  Release(sm);
  return bytes;
}

int smRead(const tSM* sm, int32_t position, int32_t length, void* destination) {
  // A range that reaches past the length is refused whole, never shortened: 10 bytes at position
  // 95 of a 100-byte buffer copy nothing.
  if (smBad(sm) || position < 0 || length < 0 || int64_t(position) + length > sm->length) {
    return kStoreBadBuffer;
  }
  // An empty read must not reach the block, which a buffer opened empty may not have.
  if (length == 0) return 0;
  std::memcpy(destination, Bytes(sm) + position, size_t(length));
  Release(sm);
  return 0;
}

int smWrite(tSM* sm, int32_t position, int32_t size, int32_t replaced, const void* source) {
  // Puts size bytes in place of replaced bytes at the position: replaced 0 inserts, size 0
  // removes. The source must not lie in this buffer, whose bytes may move before the copy.
  if (smBad(sm) || position < 0 || size < 0 || replaced < 0) return kStoreBadBuffer;
  if (position > sm->length || int64_t(position) + replaced > sm->length) return kStoreBadIndex;
  const int64_t newLength = int64_t(sm->length) + size - replaced;
  // Keeping one growth step below INT32_MAX ensures that the capacity, raised in whole steps
  // below, still fits in 32 bits.
  if (newLength < 0 || newLength > INT32_MAX - kSMGrowStep) return kStoreBadBuffer;
  if (newLength > sm->capacity) {
    int64_t capacity = sm->capacity;
    while (capacity < newLength) capacity += kSMGrowStep;
    if (ZQSetHandleSize(sm->handle, uint32_t(capacity)) != 0) {
      // Failing to resize an existing block is fatal and leaves length and contents as they were.
      // With no block yet, the code goes on to make one.
      if (sm->handle != 0 || capacity == 0) return kStoreNoMemory;
    }
    if (sm->handle == 0) {
      // A buffer opened empty has no block yet.
      sm->handle = ZQNewHandle(uint32_t(capacity));
      if (sm->handle == 0) return kStoreNoMemory;
    }
    // Only the added room is billed, and only once it has been obtained. Shrinking the contents
    // never gives room back.
    if (sm->billed) StoreBillMem(int32_t(capacity - sm->capacity));
    sm->capacity = int32_t(capacity);
  }
  if (FileDbg) {
    ZQprintf("smWrite %ld bytes at %ld replacing %ld\n", long(size), long(position),
             long(replaced));
  }
  uint8_t* bytes = Bytes(sm);
  // With length 100, writing 10 bytes over 4 at position 20 moves the 76 bytes from 24 to 30, and
  // the length becomes 106.
  const int32_t tail = sm->length - position - replaced;
  if (tail > 0 && size != replaced) {
    std::memmove(bytes + position + size, bytes + position + replaced, size_t(tail));
  }
  // A null source only makes the room; its bytes then hold whatever was there before.
  if (size > 0 && source != nullptr) std::memcpy(bytes + position, source, size_t(size));
  Release(sm);
  sm->length = int32_t(newLength);
  return 0;
}

int smCopy(const tSM* source, tSM* destination, int32_t billed) {
  if (smBad(source)) return kStoreBadBuffer;
  // The copy gets a block of its own with the same capacity, billed as the caller says and not as
  // the source was.
  const int error = smOpen(source->length, source->capacity, destination, billed);
  if (error != 0) return error;
  if (source->length > 0) {
    std::memcpy(Bytes(destination), Bytes(source), size_t(source->length));
    Release(source);
    Release(destination);
  }
  destination->length = source->length;
  // The flags describe the contents and go along. Locking and owner do not, so the copy starts
  // without locking.
  destination->flags = source->flags;
  return 0;
}

void smEnableLocking(tSM* sm, _OFR* record) {
  if (sm == nullptr) return;
  // From now on smWriteRec takes the owner's exclusive lock for its edits. Direct calls of smWrite
  // or FixIndexedRecs do not take it.
  sm->locking = 1;
  sm->owner = record;
}

// ---- Field records ----

int FindRec(const uint8_t* run, uint16_t fieldID, int32_t index, int32_t runLength,
            tURecHeader* header, int32_t* headerLength, const uint8_t** start) {
  // Walks the run from its start, since a record can be found only by stepping over the lengths of
  // those before it.
  const uint8_t* p = run;
  int64_t remaining = runLength;
  while (remaining > 0) {
    if (remaining < kURecShortHeader) return kStoreDamaged;
    tURecHeader h;
    const uint32_t hl = CopyURecHeader(p, size_t(remaining), &h);
    if (hl == 0) return kStoreDamaged;
    const uint32_t valueLength = GetURecLen(h);
    // A record whose value runs past the run is damage, also when it is the one sought.
    if (int64_t(hl) + valueLength > remaining) return kStoreDamaged;
    // A short header carries no index and stands for index 0, so any other index can match only a
    // long header.
    const bool match = GetURecID(h) == fieldID &&
                       (hl == kURecLongHeader ? GetUIndex(h) == index : index == 0);
    if (match) {
      if (header != nullptr) *header = h;
      if (headerLength != nullptr) *headerLength = int32_t(hl);
      if (start != nullptr) *start = p;
      return 0;
    }
    p += hl + valueLength;
    remaining -= int64_t(hl) + valueLength;
  }
  // Only a search that reached the end clears start. After damage it keeps its old value, so
  // callers set it to null beforehand.
  if (start != nullptr) *start = nullptr;
  return kStoreNotFound;
}

int smReadURecHeader(const tSM* sm, int32_t offset, tURecHeader* header, int32_t* headerLength) {
  if (smBad(sm) || offset < 0 || offset > sm->length) return kStoreBadBuffer;
  // The header is limited by the end of the buffer, not by the end of the run, so a caller walking
  // a run must check the record against the run itself.
  const uint32_t hl = CopyURecHeader(Bytes(sm) + offset, size_t(sm->length - offset), header);
  Release(sm);
  if (hl == 0) return kStoreDamaged;
  *headerLength = int32_t(hl);
  return 0;
}

int smGetRec(tSM* sm, int32_t runStart, int32_t runLength, uint16_t fieldID, int32_t index,
             int32_t maximum, int32_t offset, void* destination, int32_t destinationSize,
             int32_t options) {
  if (smBad(sm) || fieldID == 0) return kStoreBadBuffer;
  if (runStart < 0 || runLength < 0 || int64_t(runStart) + runLength > sm->length) {
    return kStoreBadBuffer;
  }
  const uint8_t* bytes = Bytes(sm);
  tURecHeader header;
  int32_t headerLength = 0;
  const uint8_t* start = nullptr;
  int error = FindRec(bytes + runStart, fieldID, index, runLength, &header, &headerLength, &start);
  if (error == 0) {
    // The maximum limits the value bytes only: with a maximum of 20, a value of 8 bytes gives 8.
    int64_t amount = std::min<int64_t>(maximum, GetURecLen(header));
    const uint8_t* from = start + headerLength;
    // Option 1 copies the header in front of the value, so the destination needs room for the
    // header beyond the maximum.
    if (options & 1) {
      from = start;
      amount += headerLength;
    }
    const int64_t end = (from - bytes) + int64_t(offset) + std::max<int64_t>(amount, 0);
    // A destination that is too small receives nothing, not a part of the record.
    if (amount > destinationSize) {
      error = kStoreTooSmall;
    } else if (offset < 0 || amount < 0 || end > runStart + int64_t(runLength)) {
      error = kStoreDamaged;  // the value the record promises is not all in the run
    } else if (amount > 0) {
      std::memcpy(destination, from + offset, size_t(amount));
    }
  }
  Release(sm);
  return error;
}

int FixIndexedRecs(tSM* sm, uint16_t fieldID, int32_t fromIndex, int32_t change,
                   int32_t runStart, int32_t* runLength) {
  if (smBad(sm)) return kStoreBadBuffer;
  // First the whole run is looked at: a damaged record, or an element whose number cannot move
  // by the change, answers its error before any header has been rewritten.
  for (int32_t position = runStart, remaining = *runLength; remaining > 0;) {
    tURecHeader header;
    int32_t headerLength = 0;
    const int error = smReadURecHeader(sm, position, &header, &headerLength);
    if (error != 0) return error;
    const uint32_t valueLength = GetURecLen(header);
    if (int64_t(headerLength) + valueLength > remaining) return kStoreDamaged;
    if (GetURecID(header) == fieldID) {
      const int32_t index = headerLength == int32_t(kURecLongHeader) ? GetUIndex(header) : 0;
      // Made in 64 bits, so that a number leaving the 32-bit range is noticed and does not wrap
      // round.
      const int64_t moved = int64_t(index) + change;
      if (index >= fromIndex && (moved < INT32_MIN || moved > INT32_MAX)) return kStoreBadIndex;
    }
    position += headerLength + int32_t(valueLength);
    remaining -= headerLength + int32_t(valueLength);
  }
  int32_t position = runStart;
  int32_t remaining = *runLength;
  while (remaining > 0) {
    tURecHeader header;
    int32_t headerLength = 0;
    int error = smReadURecHeader(sm, position, &header, &headerLength);
    if (error != 0) return error;
    const uint32_t valueLength = GetURecLen(header);
    if (int64_t(headerLength) + valueLength > remaining) return kStoreDamaged;
    int32_t recordHeader = headerLength;
    if (GetURecID(header) == fieldID) {
      const int32_t index = headerLength == int32_t(kURecLongHeader) ? GetUIndex(header) : 0;
      // Elements below fromIndex and records of other fields keep their headers.
      if (index >= fromIndex) {
        tURecHeader renumbered;
        const uint32_t newLength =
            MakeURecHeader(fieldID, int32_t(int64_t(index) + change), valueLength, &renumbered);
        // The new header may be longer or shorter than the old one, for instance when index 0 in a
        // short header becomes 1. smWrite then shifts the rest of the buffer, and the run length
        // follows.
        error = smWrite(sm, position, int32_t(newLength), headerLength, renumbered.bytes);
        if (error != 0) return error;
        // Notes that the buffer now contains records with long headers.
        if (newLength == kURecLongHeader) sm->flags |= kSMLongRecords;
        *runLength += int32_t(newLength) - headerLength;
        recordHeader = int32_t(newLength);
      }
    }
    // The position moves by the header as rewritten, while the remaining count falls by the header
    // as read: it measures the old bytes not yet visited, which the rewriting has not changed.
    position += recordHeader + int32_t(valueLength);
    remaining -= headerLength + int32_t(valueLength);
  }
  return 0;
}

// Moves the elements above a deleted one down; there are none above the highest number.
static int RenumberAbove(tSM* sm, uint16_t fieldID, int32_t index, int32_t runStart, int32_t* runLength) {
  // Also keeps index + 1 below from overflowing.
  if (index == INT32_MAX) return 0;
  // After element 3 is deleted, 4 becomes 3 and 5 becomes 4, so the numbers stay without a gap.
  return FixIndexedRecs(sm, fieldID, index + 1, -1, runStart, runLength);
}

int smWriteRec(tSM* sm, int32_t runStart, int32_t* runLength, uint16_t fieldID, int32_t index,
               int32_t length, int32_t position, int32_t mode, const void* data) {
  if (smBad(sm) || fieldID == 0) return kStoreBadBuffer;
  EditLock lock(sm);
  // The lock is held until the function returns, on its error paths too, because one edit takes
  // several writes with the run inconsistent in between.
  if (!lock.Take()) return kStoreNoLock;
  if (length < 0 || runStart < 0 || *runLength < 0 ||
      int64_t(runStart) + *runLength > sm->length) {
    return kStoreBadBuffer;
  }
  int error = 0;
  if (mode == kRecWriteAt && position == kRecPosInsertElement) {
    // Moving the elements from index upwards frees the number, so the search below finds nothing
    // and the new record goes to the end of the run. Inserting at 2 among 1, 2, 3 makes the old
    // ones 1, 3, 4 and puts the new 2 last: the order in the run is not the order of the numbers.
    error = FixIndexedRecs(sm, fieldID, index, 1, runStart, runLength);
    if (error != 0) return error;
    position = 0;
  }
  tURecHeader fresh;
  const uint32_t freshLength = MakeURecHeader(fieldID, index, uint32_t(length), &fresh);
  tURecHeader old;
  int32_t oldHeaderLength = 0;
  const uint8_t* start = nullptr;
  const uint8_t* bytes = Bytes(sm);
  error = FindRec(bytes + runStart, fieldID, index, *runLength, &old, &oldHeaderLength, &start);
  // Kept as an offset, because the writes below may move the block and make the pointer stale.
  const int32_t recordAt = start != nullptr ? int32_t(start - bytes) : 0;
  Release(sm);
  // A damaged run is not edited at all by the steps below.
  if (error == kStoreDamaged) return error;
  if (error == kStoreNotFound) {
    // Deleting an element that is not there still closes its gap in the numbering.
    if (mode == kRecDelete) return RenumberAbove(sm, fieldID, index, runStart, runLength);
    // The record goes at the end of the run, which need not be the end of the buffer; smWrite
    // shifts whatever lies behind it.
    const int32_t end = runStart + *runLength;
    error = smWrite(sm, end, int32_t(freshLength), 0, fresh.bytes);
    if (error == 0) error = smWrite(sm, end + int32_t(freshLength), length, 0, data);
    if (error != 0) return error;
    if (freshLength == kURecLongHeader) sm->flags |= kSMLongRecords;
    *runLength += int32_t(freshLength) + length;
    return 0;
  }
  const int32_t oldValueLength = int32_t(GetURecLen(old));
  const int32_t valueAt = recordAt + oldHeaderLength;
  int64_t newValueLength = 0;
  switch (mode) {
    case kRecReplace:
      // The whole old value gives way to the new one, and position plays no part.
      error = smWrite(sm, valueAt, length, oldValueLength, data);
      newValueLength = length;
      break;
    case kRecDelete:
      // Header and value go in one write, and the run is shortened before the renumbering walks
      // it.
      error = smWrite(sm, recordAt, 0, oldHeaderLength + oldValueLength, nullptr);
      if (error != 0) return error;
      *runLength -= oldHeaderLength + oldValueLength;
      return RenumberAbove(sm, fieldID, index, runStart, runLength);
    case kRecWriteAt:
      if (position == kRecPosEnd) position = oldValueLength;
      if (position < 0 || position > oldValueLength) return kStoreBadIndex;
      // Inserts into the value and overwrites nothing: 4 bytes at position 6 of a 10-byte value
      // give 14, with the last 4 old bytes behind the new ones.
      error = smWrite(sm, valueAt + position, length, 0, data);
      newValueLength = int64_t(oldValueLength) + length;
      break;
    default:
      // Any other mode leaves an existing record as it is and reports success, though a missing
      // record has been added above.
      return 0;
  }
  if (error != 0) return error;
  if (newValueLength > UINT32_MAX) return kStoreBadBuffer;
  // The header follows the value's new length; a short header that cannot hold it becomes long.
  tURecHeader rewritten = old;
  int32_t newHeaderLength = oldHeaderLength;
  // A short header holds lengths up to 65535. A value of 65530 bytes that gains 10 reaches 65540
  // and needs the long header, with index 0 as before.
  if (newValueLength > 65535 && oldHeaderLength == int32_t(kURecShortHeader)) {
    newHeaderLength = int32_t(MakeURecHeader(fieldID, 0, uint32_t(newValueLength), &rewritten));
    sm->flags |= kSMLongRecords;
  }
  SetURecLen(&rewritten, uint32_t(newValueLength));
  // The header is written after the value because the value's place was worked out from the old
  // header length. A longer header now shifts the value, and the run length takes up both changes.
  error = smWrite(sm, recordAt, newHeaderLength, oldHeaderLength, rewritten.bytes);
  if (error != 0) return error;
  *runLength += int32_t(newValueLength - oldValueLength) + (newHeaderLength - oldHeaderLength);
  return 0;
}
