// The folder-ID registry's readers on outside bytes: the record decoders, then a whole start-up
// over a post office whose master file or folder file holds the input, followed by a flush and a
// few lookups. The first input byte picks the file; the rest is its content.
#include <stdlib.h>

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ZQFile/src/fidrecords.h"
#include "ZQFile/src/fidutil.h"
#include "ZQFile/src/zqfile_testing.h"
#include "base/format/zqconout.h"
#include "base/shell/zqshell.h"
#include "base/mem/zqtaskreport.h"

namespace {

// Returning 0 reports no characters printed; together with QuietReport this keeps console output
// out of the runs.
int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}

// Made once per process and shared by every run. gpInifile points into the buffer of ini, so ini
// must stay unchanged and alive as long as the library may read the path. T: stands for the whole
// scratch folder, which puts the post office at T:\ZUZU.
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
    std::filesystem::create_directory(path + "/ZUZU");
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

// Writes a header and a single volume record. The volume number and refID 7 match those
// ValidVolume writes, so change them in both places or the two files no longer describe the same
// volume.
void ValidMaster(const std::string& file) {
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

void ValidVolume(const std::string& file) {
  uint8_t bytes[kVHdrSize + kVDirSize];
  tVHdr header;
  header.vid = kFidPrimaryVolume;
  header.refID = 7;
  // The highest folder ID handed out equals the ID of the one record below, and count says there
  // is one.
  header.lastDID = 0xD001;
  header.count = 1;
  EncodeVHdr(header, bytes);
  tVDir po;
  po.id = 0xD001;
  po.flags = kVDirPostOffice;
  po.name[0] = 'Z';
  EncodeVDir(po, bytes + kVHdrSize);
  Write(file, bytes, sizeof bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  // A one-byte input gives length 0: the decoders are skipped and the chosen file is written
  // empty.
  const size_t length = size - 1;

  // The decoders alone.
  if (length >= kVDirSize) {
    tMHdr mh;
    tMVol mv;
    tVHdr vh;
    tVDir vd;
    int32_t converted = 0;
    (void)DecodeMHdr(body, &mh);
    (void)DecodeVHdr(body, &vh, &converted);
    (void)DecodeVDir(body, &vd);
    // The volume record has a size of its own, so the outer check on kVDirSize does not vouch for
    // it.
    if (length >= kMVolSize) (void)DecodeMVol(body, &mv);
  }

  const std::string master = scratch.path + "/ZUZU/MASTER.FID";
  const std::string volume = scratch.path + "/ZUZU/VOLUME.FID";
  // The folder outlives a run, so a copy left here by an earlier input could make the result
  // depend on the order of inputs. Removing a file that does not exist is no error.
  std::filesystem::remove(scratch.path + "/ZUZU/VOLUME.OLD");
  std::filesystem::remove(scratch.path + "/ZUZU/VOLUME.NEW");
  // Only the lowest bit counts: 0x03 puts the input in VOLUME.FID beside a valid master, 0x02 puts
  // it in MASTER.FID beside a valid volume.
  if (data[0] & 1) {
    ValidMaster(master);
    Write(volume, body, length);
  } else {
    Write(master, body, length);
    ValidVolume(volume);
  }
  ZQFileResetForTests();
  if (fidInit(0) == 0) {
    char path[256];
    // ValidVolume defines 0xD001 only; 0xD002 and 0xD003 can exist only if the input's folder file
    // brings them.
    for (int32_t id : {kFidRoot, kFidPostOffice, 0xD001, 0xD002, 0xD003}) {
      (void)fidIDtoPath(path, kFidPrimaryVolume, id, "leaf");
      int32_t depth = 0;
      (void)fidIDtoDepth(kFidPrimaryVolume, id, &depth);
    }
    tDirInfo* node = nullptr;
    if (fidID2Dir(&node, kFidPrimaryVolume, kFidPostOffice) == 0) {
      tDirInfo* child = nullptr;
      (void)fidGetChild(&child, node, "fuzz");
    }
    (void)fidFlush();
  }
  // Reached whether or not fidInit succeeded, so a refused file is cleaned up after as well.
  fidForgetForTests();
  return 0;
}
