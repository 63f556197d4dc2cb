// Names from outside reaching a folder-ID file object: the input's first byte picks the entry
// (the leaf of IByFID, a sub-folder name, a new name for a file or a folder, a path), the rest
// is the name. Nothing outside the scratch post office may change and no name may leave it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "zqfile/fid/cfidfile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfile_testing.h"
#include "fuzz/fidscratch.h"

namespace {

// The registry, a file to rename, a sub-folder, and a file outside the drive.
void Prepare(const fidscratch::Scratch& scratch) {
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(scratch.drive, ignored)) {
    std::filesystem::remove_all(e.path(), ignored);
  }
  std::filesystem::create_directories(scratch.drive + "/ZUZU/sub");
  fidscratch::ValidMaster(scratch.drive + "/ZUZU/MASTER.FID");
  fidscratch::ValidVolume(scratch.drive + "/ZUZU/VOLUME.FID", "ZUZU");
  std::ofstream(scratch.drive + "/ZUZU/victim.txt") << "keep";
  std::ofstream(scratch.path + "/outside.txt") << "keep";
}

// The post office lies under the drive's folder, which the settings name as its home; the
// scratch folder around the drive stays outside it.
fidscratch::Scratch& PostOfficeScratch() {
  static fidscratch::Scratch scratch("drive");
  static const bool configured = [] {
    std::ofstream(scratch.ini, std::ios::app)
        << "[QVSetup]\nPostOfficeHome=" << scratch.drive << "\n";
    return true;
  }();
  (void)configured;
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fidscratch::Scratch& scratch = PostOfficeScratch();
  if (size < 1 || size > 300) return 0;
  Prepare(scratch);
  ZQFileResetForTests();
  if (fidInit(0) != 0) {
    fidForgetForTests();
    return 0;
  }
  unsigned char name[256];
  const size_t length = size - 1 > 255 ? 255 : size - 1;
  name[0] = static_cast<unsigned char>(length);
  std::memcpy(name + 1, data + 1, length);
  char text[256];
  std::memcpy(text, data + 1, length);
  text[length] = '\0';

  CFIDFile* file = static_cast<CFIDFile*>(NewFIDFile());
  switch (data[0] % 5) {
    case 0:
      if (file->IByFID(kFidPrimaryVolume, kFidPostOffice, name) == 0) (void)file->Exists();
      break;
    case 1:
      if (file->IByFID(kFidPrimaryVolume, kFidPostOffice, nullptr) == 0) (void)file->IRelative(name);
      break;
    case 2:
      if (file->IByFID(kFidPrimaryVolume, kFidPostOffice, nullptr) == 0) (void)file->IRelative(text);
      break;
    case 3: {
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
  // A name may never reach outside the drive's folder.
  std::ifstream outside(scratch.path + "/outside.txt");
  std::string kept;
  outside >> kept;
  if (kept != "keep") abort();
  return 0;
}
