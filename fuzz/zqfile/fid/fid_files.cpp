// The folder-ID registry's readers on outside bytes: the record decoders, then a whole start-up
// over a post office whose master file or folder file holds the input, followed by a flush and a
// few lookups. The first input byte picks the file; the rest is its content.
#include <cstdint>
#include <filesystem>
#include <string>

#include "zqfile/fid/fidrecords.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfile_testing.h"
#include "fuzz/fidscratch.h"

using fidscratch::Scratch;
using fidscratch::ValidMaster;
using fidscratch::ValidVolume;
using fidscratch::Write;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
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
    if (length >= kMVolSize) (void)DecodeMVol(body, &mv);
  }

  const std::string master = scratch.path + "/ZUZU/MASTER.FID";
  const std::string volume = scratch.path + "/ZUZU/VOLUME.FID";
  std::filesystem::remove(scratch.path + "/ZUZU/VOLUME.OLD");
  std::filesystem::remove(scratch.path + "/ZUZU/VOLUME.NEW");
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
  fidForgetForTests();
  return 0;
}
