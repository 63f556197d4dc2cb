/*
 * Loads a file's contents into a pointer block or a handle, optionally ending them with a zero
 * byte. Both loaders open the file, limit the size by a cap, allocate, read and close again,
 * whether or not the read succeeded. The string variant first locates a disk file by name, then
 * hands it to the pointer loader and disposes of the file object.
 */
#include "zqfile/fork/zqloadfile.h"

#include "base/mem/zqmem.h"

namespace {

// Opens the file and works out how many bytes to load: the whole file, or cap - 1 bytes of one
// longer than cap.
int32_t OpenForLoad(CFile* file, int32_t cap, uint32_t* count) {
  const int32_t error = file->Open(fsRead, fsShareReadWrite);
  if (error != fsNoErr) return error;
  int32_t size = file->Size();
  if (size < 0) size = 0;
  // With a cap of 100, a file of 100 bytes is loaded whole, one of 101 gives 99 bytes.
  if (cap < size) size = cap > 0 ? cap - 1 : 0;
  *count = uint32_t(size);
  return fsNoErr;
}

// Reads up to *count bytes; *count becomes the number read (a short read is no error).
int32_t ReadUpTo(CFile* file, void* buffer, uint32_t* count) {
  if (*count == 0) return fsNoErr;
  int32_t got = int32_t(*count);
  const int32_t error = file->Read(buffer, &got);
  // The file is shared for writing and may shrink after Size was asked, so reaching the end early
  // is accepted.
  if (error != fsNoErr && error != fsErrEOF) return error;
  *count = got < 0 ? 0 : uint32_t(got);
  return fsNoErr;
}

}  // namespace

int32_t LoadFileIntoPtr(CFile* file, char** pointer, int32_t cap, int terminate) {
  if (pointer == nullptr || file == nullptr) return fsErrBadArgs;
  // The old block goes even if loading fails, so *pointer must be initialised on entry.
  ZQDisposePtr(pointer);
  uint32_t count = 0;
  char* block = nullptr;
  int32_t error = OpenForLoad(file, cap, &count);
  if (error == fsNoErr) {
    block = static_cast<char*>(ZQNewPtr(count + (terminate ? 1 : 0)));
    // Null counts as a failure only when bytes were asked for; an empty file without terminator
    // needs none.
    if (block == nullptr && count + (terminate ? 1 : 0) > 0) error = fsErrNoMemory;
  }
  if (error == fsNoErr) error = ReadUpTo(file, block, &count);
  if (error == fsNoErr && terminate) block[count] = '\0';
  if (file->IsOpen()) file->Close(0);
  if (error != fsNoErr) ZQDisposePtr(&block);
  *pointer = block;
  return error;
}

int32_t LoadFileIntoHandle(CFile* file, ZQHandle handle, int32_t cap, int terminate) {
  if (file == nullptr) return fsErrBadArgs;
  uint32_t count = 0;
  int32_t error = OpenForLoad(file, cap, &count);
  char* data = nullptr;
  if (error == fsNoErr) {
    if (ZQSetHandleSize(handle, count + (terminate ? 1 : 0)) != 0) error = fsErrNoMemory;
  }
  if (error == fsNoErr) {
    data = static_cast<char*>(ZQLock(handle, nullptr));
    if (data == nullptr) error = fsErrNoMemory;
  }
  if (error == fsNoErr) error = ReadUpTo(file, data, &count);
  uint32_t keep = count;
  // A zero already at the end is not doubled: "abc" becomes 4 bytes, and "abc" with its zero stays
  // at 4.
  if (error == fsNoErr && terminate && (count == 0 || data[count - 1] != '\0')) {
    data[count] = '\0';
    keep = count + 1;
  }
  if (data != nullptr) ZQUnLock(handle, 0);
  // Trims the spare terminator byte or the rest of a short read, after the unlock.
  if (error == fsNoErr && ZQSetHandleSize(handle, keep) != 0) error = fsErrNoMemory;
  if (file->IsOpen()) file->Close(0);
  return error;
}

int32_t LoadFileIntoString(char** out, ConstStringPtr name, ConstStringPtr folder, CFile* parent,
                           int terminate) {
  CFile* file = CFile::NewDiskFile();
  if (file == nullptr) return fsErrNoMemory;
  int32_t error;
  if (parent != nullptr) {
    error = file->IByFile(parent);
    // An empty folder names the parent's own folder.
    if (error == fsNoErr && folder != nullptr && folder[0] != 0) error = file->IRelative(folder, 0);
    if (error == fsNoErr) error = file->ILastComponent(name, 0);
  } else {
    error = file->IBySearch(folder, name);
  }
  if (error == fsNoErr) {
    error = LoadFileIntoPtr(file, out, kLoadFileStringCap, terminate);
  } else if (out != nullptr) {
    // Matches LoadFileIntoPtr, which also drops the old block when it fails.
    ZQDisposePtr(out);
  }
  file->Dispose();
  return error;
}
