// The file side of property streams (base/cpropstream.h): loading a stream from a file and
// writing it to one, here because the file layer sits above the base library.
#include "zqfile/fork/zqwholefile.h"
#include "base/props/cpropstream.h"
#include "base/mem/zqmem.h"

int32_t CPropertyStream::LoadFromFile(CFile* file) {
  if (file == nullptr) return fsErrBadArgs;
  int32_t error = file->Open(fsRead, fsShareReadWrite);
  if (error != fsNoErr) return error;
  int32_t size = file->Size();
  if (size < 0) size = 0;
  // Read into a new handle, so that a failed load leaves the stream as it was.
  ZQHandle fresh = ZQNewHandle(uint32_t(size));
  void* p = fresh != 0 ? ZQLock(fresh, nullptr) : nullptr;
  if (p == nullptr) {
    file->Close(0);
    if (fresh != 0) ZQDispose(&fresh);
    return fresh != 0 ? 4802 : fsErrNoMemory;
  }
  int32_t got = size;
  if (size > 0) error = file->Read(p, &got);
  ZQUnLock(fresh, 0);
  file->Close(0);
  if (error == fsNoErr && got != size) error = fsErrEOF;
  if (error != fsNoErr) {
    ZQDispose(&fresh);
    return error;
  }
  if (handle_ != 0) ZQDispose(&handle_);
  handle_ = fresh;
  allocated_ = used_ = uint32_t(size);
  return 0;
}

int32_t CPropertyStream::WriteToFile(CFile* file) {
  if (file == nullptr) return fsErrBadArgs;
  if (handle_ == 0) return 4802;
  const void* p = ZQLock(handle_, nullptr);
  if (p == nullptr) return 4802;
  // A whole rewrite: the file holds the old or the new stream, whatever happens midway.
  const int32_t error = ZQReplaceFileContents(file, p, used_);
  ZQUnLock(handle_, 0);
  return error;
}
