// Names from outside reaching a folder-ID file object: the input's first byte picks the entry
// (the leaf of IByFID, a sub-folder name, a new name for a file or a folder, a path), the rest
// is the name. Nothing outside the scratch post office may change and no name may leave it.
#include <stdlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ZQFile/src/cfidfile.h"
#include "ZQFile/src/fidrecords.h"
#include "ZQFile/src/fidutil.h"
#include "ZQFile/src/zqfile_testing.h"
#include "base/format/zqconout.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"

namespace {

int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}

void Write(const std::string& file, const uint8_t* data, size_t size) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// T: stands for the sub-folder "drive", not for the scratch folder itself. That leaves room above
// the drive for outside.txt, the file that shows whether a name climbed out.
struct Scratch {
  std::string path;
  std::string ini;
  Scratch() {
    char pattern[] = "/tmp/qvs-fuzz-XXXXXX";
    path = mkdtemp(pattern);
    setenv("QVSZEL_HOME", path.c_str(), 1);
    ini = path + "/QVSZEL.INI";
    std::ofstream(ini) << "[Drives]\nT=" << path << "/drive\n";
    gpInifile = ini.c_str();
    gPrintfHook = &Quiet;
    ZQTaskSetReporter(&QuietReport);
    std::filesystem::create_directories(path + "/drive/ZUZU/sub");
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // Runs before fidInit for every input, because an earlier run may have renamed or rewritten
  // these files. It creates files only: drive/ZUZU must already exist, made by the constructor at
  // first and by the clean-up at the end of each run after that.
  void Registry() const {
    uint8_t master[kMHdrSize + kMVolSize];
    tMHdr mh;
    mh.lastVID = kFidPrimaryVolume;
    EncodeMHdr(mh, master);
    tMVol mv;
    mv.vid = kFidPrimaryVolume;
    mv.refID = 7;
    EncodeMVol(mv, master + kMHdrSize);
    Write(path + "/drive/ZUZU/MASTER.FID", master, sizeof master);
    uint8_t volume[kVHdrSize + kVDirSize];
    tVHdr vh;
    vh.vid = kFidPrimaryVolume;
    vh.refID = 7;
    vh.lastDID = 0xD001;
    vh.count = 1;
    EncodeVHdr(vh, volume);
    tVDir po;
    po.id = 0xD001;
    po.flags = kVDirPostOffice;
    // The post office's folder record carries the name of the folder on disk, four bytes copied
    // without a terminator.
    std::memcpy(po.name, "ZUZU", 4);
    EncodeVDir(po, volume + kVHdrSize);
    Write(path + "/drive/ZUZU/VOLUME.FID", volume, sizeof volume);
    std::ofstream(path + "/drive/ZUZU/victim.txt") << "keep";
    std::ofstream(path + "/outside.txt") << "keep";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (size < 1 || size > 300) return 0;
  scratch.Registry();
  ZQFileResetForTests();
  if (fidInit(0) != 0) {
    fidForgetForTests();
    return 0;
  }
  unsigned char name[256];
  // The cap lets the length fit the one-byte prefix and both buffers. An input of 300 bytes leaves
  // 299, cut to 255: name is then filled exactly (1 + 255), and text holds 255 characters and its
  // NUL.
  const size_t length = size - 1 > 255 ? 255 : size - 1;
  name[0] = static_cast<unsigned char>(length);
  std::memcpy(name + 1, data + 1, length);
  char text[256];
  // The same bytes as a C string. A zero byte inside ends text early, while name still counts it
  // and what follows.
  std::memcpy(text, data + 1, length);
  text[length] = '\0';

  CFIDFile* file = static_cast<CFIDFile*>(NewFIDFile());
  // A first byte of 7 gives 2, the path entry; 4 gives the default, the folder rename.
  switch (data[0] % 5) {
    case 0:
      if (file->IByFID(kFidPrimaryVolume, kFidPostOffice, name) == 0) (void)file->Exists();
      break;
    case 1:
      if (file->IByFID(kFidPrimaryVolume, kFidPostOffice, nullptr) == 0) (void)file->IRelative(name);
      break;
    // The argument's type alone separates this from case 1: char text here, a length-prefixed
    // unsigned char name there.
    case 2:
      if (file->IByFID(kFidPrimaryVolume, kFidPostOffice, nullptr) == 0) (void)file->IRelative(text);
      break;
    case 3: {
      // The prefix is 10, the length of "victim.txt". A hex escape takes in every hex digit after
      // it, so a name starting with a to f or a digit would need the literal split after the
      // prefix.
      unsigned char victim[] = "\x0Avictim.txt";
      if (file->IByFID(kFidPrimaryVolume, kFidPostOffice, victim) == 0) (void)file->Rename(name);
      break;
    }
    default: {
      unsigned char sub[] = "\x03sub";
      if (file->IByFID(kFidPrimaryVolume, kFidPostOffice, nullptr) == 0 &&
          file->IRelative(sub) == 0) {
        (void)file->Rename(name);
      }
      break;
    }
  }
  file->Dispose();
  (void)fidFlush();
  fidForgetForTests();
  // A name may never reach outside the post office's drive folder.
  std::ifstream outside(scratch.path + "/outside.txt");
  // Stays empty if outside.txt is gone or cannot be read, so a deleted or moved file aborts just
  // as an overwritten one does.
  std::string kept;
  outside >> kept;
  if (kept != "keep") abort();
  std::error_code ignored;
  // Puts the drive back to an empty ZUZU with its sub folder, so that a rename in this run cannot
  // affect the next input.
  std::filesystem::remove_all(scratch.path + "/drive/ZUZU", ignored);
  std::filesystem::create_directories(scratch.path + "/drive/ZUZU/sub");
  // An entry beside ZUZU is still inside the drive, so it is swept away here rather than treated
  // as a failure.
  for (const auto& e : std::filesystem::directory_iterator(scratch.path + "/drive", ignored)) {
    if (e.path().filename() != "ZUZU") std::filesystem::remove_all(e.path(), ignored);
  }
  return 0;
}
