// The export folder: the one place where scripts write files on the server (SAVEAS, PEEK) and
// read them back (UPLOAD and UPDATE with +B). A script names a plain file of that folder only;
// what it writes replaces a file whole (a crash leaves the old or the new contents).
#include <cstring>
#include <string>

#include "admin/batch/batch.h"
#include "base/text/zqstring.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "store/docs/attach.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/fork/zqwholefile.h"

namespace {

constexpr int32_t kBadName = 1017;
constexpr int32_t kLeafMax = 31;

// The export folder's id, made when missing (private to the server).
int32_t ExportFolder(int32_t* folder, bool create) {
  *folder = gServerDirID;
  return GetDirID(gServerVRef, folder, reinterpret_cast<const uint8_t*>("\x06" "Export"),
                  create ? 1 : 0);
}

// Points the file at the name inside the export folder (made when create is set).
int32_t Aim(const char* name, bool create, CFile* file) {
  if (!ExportFileNameAllowed(name)) return kBadName;
  int32_t folder = 0;
  const int32_t error = ExportFolder(&folder, create);
  if (error != 0) return error;
  uint8_t leaf[64];
  CtoPstrcpy(leaf, name);
  return IByFolderID(file, gServerVRef > 0 ? VolIDtoVRef(gServerVRef) : gServerVRef, folder, leaf);
}

int32_t PointAt(const char* name, bool create, CFile** out) {
  *out = nullptr;
  CFile* file = AllocFile();
  if (file == nullptr) return kBatchNoMemory;
  const int32_t error = Aim(name, create, file);
  if (error != 0) {
    file->Dispose();
    return error;
  }
  *out = file;
  return 0;
}

}  // namespace

bool ExportFileNameAllowed(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > size_t(kLeafMax)) return false;
  if (std::strcmp(name, ".") == 0 || std::strstr(name, "..") != nullptr) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
  }
  // The name of a rewrite's temporary file is the file layer's.
  const size_t n = std::strlen(name);
  return !(n >= 4 && std::strcmp(name + n - 4, ".$RZ") == 0);
}

int32_t ReadWholeFile(CFile* file, std::string* out) {
  out->clear();
  int32_t error = file->Open(fsRead, fsShareReadWrite);
  if (error != 0) return error;
  const int32_t size = file->Size();
  if (size < 0) error = size;
  if (error == 0 && size > 0) {
    out->resize(size_t(size));
    int32_t length = size;
    error = file->Read(out->data(), &length);
    if (error == fsErrEOF) error = 0;
    out->resize(size_t(length > 0 ? length : 0));
  }
  (void)file->Close(0);
  return error;
}

int32_t WriteExportFile(const char* name, const void* data, int32_t size) {
  CFile* file = nullptr;
  int32_t error = PointAt(name, true, &file);
  if (error != 0) return error;
  // A new file is made empty first; then the contents go in by one rename of a flushed file.
  if (!file->Exists()) error = file->Create();
  if (error == 0) error = ZQReplaceFileContents(file, data, uint32_t(size));
  file->Dispose();
  return error;
}

int32_t ReadExportFile(const char* name, std::string* out) {
  CFile* file = nullptr;
  int32_t error = PointAt(name, false, &file);
  if (error != 0) return error;
  error = file->Exists() ? ReadWholeFile(file, out) : fsErrNotFound;
  file->Dispose();
  return error;
}

int32_t DeleteExportFile(const char* name) {
  CFile* file = nullptr;
  int32_t error = PointAt(name, false, &file);
  if (error != 0) return error;
  if (file->Exists()) error = file->Delete();
  file->Dispose();
  return error;
}

int32_t ReadStoredFile(const tOLink& link, std::string* out) {
  out->clear();
  CFile* file = AllocFile();
  if (file == nullptr) return kBatchNoMemory;
  int32_t error = IByFolderID(file, VolIDtoVRef(link.link.volume), link.link.dirID, link.link.name);
  if (error == 0) error = ReadWholeFile(file, out);
  file->Dispose();
  return error;
}

int32_t ReadFileObjectData(const tOLink& link, std::string* out) {
  std::string whole;
  int32_t error = ReadStoredFile(link, &whole);
  out->clear();
  if (error != 0) return error;
  if (whole.size() < kFileObjHeaderSize) return 1007;
  tFileObjHeader header;
  std::memcpy(header.bytes, whole.data(), kFileObjHeaderSize);
  if (CheckFileObjHeader(header, int64_t(whole.size())) != 0) return 1007;
  const int64_t at = QVForkOffset(header, kPartDF);
  const int64_t size = header.DataSize();
  if (at < 0 || at + size > int64_t(whole.size())) return 1007;
  out->assign(whole, size_t(at), size_t(size));
  return 0;
}

int32_t PointAtExportFile(const char* name, CFile* file) { return Aim(name, false, file); }

int32_t AttachBytes(tOCB* document, const char* name, const std::string& bytes, int32_t* position) {
  tMacFileInfo info;
  CtoPstrcpy(info.name, name);
  info.dataSize = uint32_t(bytes.size());
  tAttachment record;
  int32_t error = MakeAttachRec(&record, info, document, 0, nullptr);
  tOLink link;
  tOCB* file = nullptr;
  if (error == 0) {
    // A file object whose data fork holds the bytes, then its record in the document.
    MakeOLink(tDiskLink::Decode(record.bytes + 98), kObjQVF, &link);
    int32_t unused = -1;
    error = ObjCreate(&link, nullptr, &file, &unused, 0, 0);
  }
  if (error == 0) {
    auto* header = reinterpret_cast<tFileObjHeader*>(file->ofr->header);
    SetMacFileInfo(header, info);
    header->SetDataSize(uint32_t(bytes.size()));
    if (!bytes.empty())
      error = ObjWrite(file->ofr, int32_t(QVForkOffset(*header, kPartDF)), int32_t(bytes.size()),
                       bytes.data());
    file->ofr->dirty |= 1;
    const int closed = CloseObj(file, kCloseListNone);
    if (error == 0) error = closed;
  }
  int32_t index = 32000;
  if (error == 0) error = StuffAttach(document, &index, &record, kAttInsert);
  if (position != nullptr) *position = error == 0 ? index : -1;
  return error;
}
