#include "zqfile/fork/zqrezopen.h"

#include <cstring>

#include "zqfile/fork/crezfmt.h"

CResFile* ZQOpenRezFileByPath(const char* path) {
  if (path == nullptr) return nullptr;
  CFile* file = CFile::NewDiskFile();
  if (file == nullptr) return nullptr;
  CRezFmt* rez = new CRezFmt();
  // A bare name is searched for in the special folders; a path names its file directly (a
  // search joins the name to each folder, which a full path cannot be).
  const bool isPath = std::strchr(path, '\\') != nullptr || std::strchr(path, ':') != nullptr ||
                      std::strchr(path, '/') != nullptr;
  const int32_t found = isPath ? file->IByPath(path) : file->IBySearch("", path);
  if (rez == nullptr || found != fsNoErr || !file->Exists() || rez->IByFile(&file, 1) != 0) {
    if (file != nullptr) file->Dispose();
    CRoot::DisposeObject(rez);
    return nullptr;
  }
  return rez;
}
