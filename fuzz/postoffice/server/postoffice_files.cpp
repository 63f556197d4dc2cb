// The post office's server files as the readers find them on disk: "VTMap" (its count sizes the
// table), "ConfMap" with its key file (through the profile reader and the post office's direct
// reader), and "Stats". The first input byte picks the file; the rest
// is its content. For "ConfMap" the next byte picks the form of "ConfKey" (below) and the key
// bytes follow, then the profile. Every read must answer a code, never crash or allocate beyond
// the file.
#include <stdlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "zqfile/file/cffile.h"
#include "base/format/zqconout.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "postoffice/dir/odrebuild.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"

namespace {

int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}

struct Scratch {
  std::string path;
  std::string ini;
  Scratch() {
    char pattern[] = "/tmp/qvs-fuzz-XXXXXX";
    path = mkdtemp(pattern);
    setenv("QVSZEL_HOME", path.c_str(), 1);
    ini = path + "/QVSZEL.INI";
    std::ofstream(ini) << "[Drives]\nT=" << path << "\n";
    gpInifile = ini.c_str();
    gPrintfHook = &Quiet;
    ZQTaskSetReporter(&QuietReport);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void Write(const std::string& file, const uint8_t* data, size_t size) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// Writes "ConfKey" from the input and answers how many input bytes it took. The form byte:
// 0 an old key ("SKey" and 4 bytes), 1 a 256-bit key ("SKeyAES2" and 32 bytes), 2 the same with
// an old key beside it (4 more bytes), 3 a file of any bytes whose length (up to 63) the next
// byte gives.
size_t WriteKey(const std::string& folder, const uint8_t* data, size_t size) {
  if (size < 1) {
    Write(folder + "/ConfKey", data, 0);
    return size;
  }
  std::string key;
  size_t used = 1;
  auto take = [&](size_t n) {
    const size_t k = n < size - used ? n : size - used;
    key.append(reinterpret_cast<const char*>(data + used), k);
    used += k;
  };
  switch (data[0] % 4) {
    case 0: key = "SKey"; take(4); break;
    case 1: key = "SKeyAES2"; take(32); break;
    case 2: key = "SKeyAES2"; take(36); break;
    default:
      if (size >= 2) {
        ++used;
        take(data[1] % 64);
      }
      break;
  }
  Write(folder + "/ConfKey", reinterpret_cast<const uint8_t*>(key.data()), key.size());
  return used;
}

CFile* At(const char* name) {
  CFile* file = CFile::NewDiskFile();
  if (file != nullptr && file->IByPath((std::string("T:\\") + name).c_str()) != 0) {
    CRoot::DisposeObject(file);
    return nullptr;
  }
  return file;
}

// The post office's folder is the scratch folder "T:\\" (volume 1, folder 1).
int32_t ScratchPath(int16_t, int32_t, char* path) {
  std::snprintf(path, 256, "T:\\");
  return 0;
}
int32_t NoMake(int16_t, int32_t, const char*, int32_t*) { return 4110; }
int32_t ScratchPostOffice(int16_t* volume, int32_t* folderID) {
  *volume = 1;
  *folderID = 1;
  return 0;
}
int32_t NoFind(int16_t, int32_t, const char*, int32_t*) { return 4105; }
int32_t NoRename(int16_t, int32_t, const char*, const char*) { return 4110; }
CFile* NewDisk() { return CFile::NewDiskFile(); }
const tODFolders kScratchFolders = {ScratchPath, NoMake};
const tODRebuildFolders kScratchRebuild = {ScratchPostOffice, NoFind, NoRename, NewDisk};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (size < 1) return 0;
  const uint8_t* content = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 4) {
    case 0: {
      Write(scratch.path + "/VTMap", content, length);
      CFile* file = At("VTMap");
      if (file == nullptr) return 0;
      tVolTable table;
      if (RWVolTable(0, 0, 1, &table, 0, file) == 0) {
        (void)FindVolumes(&table);
        FreeVolTable(&table);
      }
      CRoot::DisposeObject(file);
      break;
    }
    case 1: {
      // The key from the first bytes, the profile from the rest.
      ForgetScramblerKey();
      const size_t keyLength = WriteKey(scratch.path, content, length);
      Write(scratch.path + "/ConfMap", content + keyLength, length - keyLength);
      CFile* file = At("ConfMap");
      if (file == nullptr) return 0;
      tSysProfile profile{};
      if (RWSysProfile(0, 0, file, &profile, 1) == 0) (void)SPVC(&profile);
      CRoot::DisposeObject(file);
      break;
    }
    case 3: {
      ForgetScramblerKey();
      const size_t keyLength = WriteKey(scratch.path, content, length);
      Write(scratch.path + "/ConfMap", content + keyLength, length - keyLength);
      ODSetFolders(&kScratchFolders);
      ODSetRebuildFolders(&kScratchRebuild);
      {
        PostOffice po;
        tSysProfile profile{};
        if (po.InitPPO() == 0) (void)po.LoadSysProfile(&profile);
      }
      ODSetRebuildFolders(nullptr);
      ODSetFolders(nullptr);
      break;
    }
    default: {
      Write(scratch.path + "/Stats", content, length);
      CFile* file = At("Stats");
      if (file == nullptr) return 0;
      tStatistics stats{};
      (void)RWStats(0, 0, &stats, 1, file);
      CRoot::DisposeObject(file);
      break;
    }
  }
  return 0;
}
