#include "store/io/docread.h"

#include <cerrno>
#include <cstring>

#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "store/io/objjournal.h"
#include "store/io/openobj.h"
#include "task/zqworker.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqnative.h"

namespace {

// The folder's path in the program's form, or false.
bool FolderPath(int16_t volume, int32_t dirID, char* path, int16_t size) {
  CFile* file = nullptr;
  if (MakeFileRef(&file) != 0) return false;
  const bool ok = IByFolderID(file, VolIDtoVRef(volume), dirID, nullptr) == 0 &&
                  file->GetPath(path, size) == 0 && path[0] != 0;
  DestroyFileRef(file);
  return ok;
}

}  // namespace

tDocReader::~tDocReader() { Close(); }

void tDocReader::Close() {
  ZQNativeCloseFolder(folder_);
  folder_ = -1;
  tries_ = 0;
}

bool tDocReader::HoldFolder(int16_t volume, int32_t dirID) {
  // What a folder ID names holds while the registry's generation stays. A folder whose names
  // were not in the system's cache is asked once more, after the store's open of a document
  // in it has walked its path.
  if (tries_ > 0 && volume == volume_ && dirID == dirID_ && generation_ == fidGeneration()) {
    if (folder_ >= 0 || tries_ >= 2) return folder_ >= 0;
  } else {
    Close();
    volume_ = volume;
    dirID_ = dirID;
  }
  ++tries_;
  generation_ = fidGeneration();
  char path[256];
  if (FolderPath(volume, dirID, path, int16_t(sizeof path)))
    (void)ZQNativeOpenFolderCached(path, &folder_);
  // The lookup may have let other tasks run: a folder learnt meanwhile is learnt again.
  if (generation_ != fidGeneration()) Close();
  return folder_ >= 0;
}

bool tDocReader::Read(const tOLink& link, const uint8_t** bytes, uint32_t* length) {
  *bytes = nullptr;
  *length = 0;
  // Where the file layer hands every request to its workers (a trace, a check hook), so does
  // the reader's caller.
  if (link.link.volume <= 0 || link.link.volume == kVolMemory || !oswRunsInline(0)) return false;
  if (!HoldFolder(link.link.volume, link.link.dirID)) return false;
  // Both questions may let other tasks run; nothing after them does.
  if (ObjChangeMayNeedUndo(link)) return false;
  _OFR* open = nullptr;
  if (FindOFR(link, &open, kForkSelectData) == 1) return false;
  if (generation_ != fidGeneration()) {
    Close();
    return false;
  }
  char name[64];
  const uint8_t n = link.link.name[0] < 63 ? link.link.name[0] : 63;
  std::memcpy(name, link.link.name + 1, n);
  name[n] = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint32_t got = 0;
    const int32_t error = ZQNativeReadInFolderCached(folder_, name, buffer_.get(), room_, &got);
    if (error == 0) {
      ++Statistics.opens;
      ++Statistics.closes;
      *bytes = buffer_.get();
      *length = got;
      return true;
    }
    if (error != ERANGE || got > kLargest) return false;
    // A larger buffer, kept for the next documents.
    room_ = got < 65536 ? 65536 : got;
    buffer_ = std::make_unique<uint8_t[]>(room_);
  }
  return false;
}
