// What the folder-ID fuzz targets share: a scratch folder mapped as drive T: (the whole folder, or
// a sub-folder of it so that the rest lies outside the drive), quiet output, and a master file
// and folder file that start the registry.
#pragma once

#include <stdlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "zqfile/fid/fidrecords.h"
#include "zqfile/fid/fidutil.h"
#include "base/format/zqconout.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"

namespace fidscratch {

inline int Quiet(const char*, va_list) { return 0; }
inline void QuietReport(int, int, const char*, va_list) {}

inline void Write(const std::string& file, const uint8_t* data, size_t size) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// A master file holding the primary volume alone.
inline void ValidMaster(const std::string& file) {
  uint8_t bytes[kMHdrSize + kMVolSize];
  tMHdr header;
  header.lastVID = kFidPrimaryVolume;
  EncodeMHdr(header, bytes);
  tMVol volume;
  volume.vid = kFidPrimaryVolume;
  volume.refID = 7;
  EncodeMVol(volume, bytes + kMHdrSize);
  Write(file, bytes, sizeof bytes);
}

// The primary volume's folder file with its post-office folder (named poName) alone.
inline void ValidVolume(const std::string& file, const char* poName = "Z") {
  uint8_t bytes[kVHdrSize + kVDirSize];
  tVHdr header;
  header.vid = kFidPrimaryVolume;
  header.refID = 7;
  header.lastDID = 0xD001;
  header.count = 1;
  EncodeVHdr(header, bytes);
  tVDir po;
  po.id = 0xD001;
  po.flags = kVDirPostOffice;
  std::strncpy(po.name, poName, sizeof po.name - 1);
  EncodeVDir(po, bytes + kVHdrSize);
  Write(file, bytes, sizeof bytes);
}

struct Scratch {
  std::string path;   // the scratch folder
  std::string drive;  // what T: stands for
  std::string ini;
  explicit Scratch(const std::string& sub = "") {
    char pattern[] = "/tmp/qvs-fuzz-XXXXXX";
    path = mkdtemp(pattern);
    drive = sub.empty() ? path : path + "/" + sub;
    setenv("QVSZEL_HOME", path.c_str(), 1);
    ini = path + "/QVSZEL.INI";
    std::ofstream(ini) << "[Drives]\nT=" << drive << "\n";
    gpInifile = ini.c_str();
    gPrintfHook = &Quiet;
    ZQTaskSetReporter(&QuietReport);
    std::filesystem::create_directories(drive + "/ZUZU");
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace fidscratch
