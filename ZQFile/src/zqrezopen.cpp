/*
 * Opens a resource file by path: a disk file object is handed to a new CRezFmt, and a failed step
 * disposes of both.
 */
#include "ZQFile/src/zqrezopen.h"

#include "ZQFile/src/crezfmt.h"

CResFile* ZQOpenRezFileByPath(const char* path) {
  if (path == nullptr) return nullptr;
  CFile* file = CFile::NewDiskFile();
  if (file == nullptr) return nullptr;
  CRezFmt* rez = new CRezFmt();
  if (rez == nullptr || file->IBySearch("", path) != fsNoErr || rez->IByFile(&file, 1) != 0) {
    if (file != nullptr) file->Dispose();
    CRoot::DisposeObject(rez);
    return nullptr;
  }
  return rez;
}
