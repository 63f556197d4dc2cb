// The mirroring engine's queue files on the mirror volume, read from outside bytes: the first
// input byte picks a fault file ("FQUE-8001.000", 768-byte slots, seeded into the fault queue)
// or a full-queue file ("QUE-8001.000", 336-byte sync records, taken one by one); the rest is the
// file. Nothing read is replayed. The primary volume serves as its own mirror volume, so the
// queue folder and the mirror post office lie on the scratch drive.
#include <cstdint>
#include <filesystem>
#include <string>

#include "zqfile/fid/fidmirror.h"
#include "zqfile/mirror/mirrorqueue.h"
#include "zqfile/file/zqfile_testing.h"
#include "fuzz/fidscratch.h"

using fidscratch::Scratch;
using fidscratch::ValidMaster;
using fidscratch::ValidVolume;
using fidscratch::Write;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  static bool started = false;
  if (!started) {
    ValidMaster(scratch.path + "/ZUZU/MASTER.FID");
    ValidVolume(scratch.path + "/ZUZU/VOLUME.FID", "ZUZU");
    ZQFileResetForTests();
    if (fidInit(0) != 0) return 0;
    fidMirrorEnable(1, 100);
    started = true;
  }
  if (size < 1) return 0;
  const std::string folder = scratch.drive + "/ZUZU8001.QUE";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  const bool fault = (data[0] & 1) != 0;
  Write(folder + (fault ? "/FQUE-8001.000" : "/QUE-8001.000"), data + 1, size - 1);
  tMirrorQueue queue;
  if (fault) {
    MirrorQueueInitQ(&queue, 0, kFidPrimaryVolume, kFidPrimaryVolume);
    uint32_t seeded = 0;
    (void)SeedInMemoryFaultQueue(&queue, &seeded);
    if (seeded != queue.remaining) __builtin_trap();
    MCHANGE record;
    int32_t got = 1;
    while (got && MirrorQueueGet(&queue, &record, &got) == 0) {
      if (got && record.op != kOpCopy) __builtin_trap();
    }
  } else {
    MirrorQueueInitQ(&queue, 1, kFidPrimaryVolume, kFidPrimaryVolume);
    queue.fillState = 2;
    queue.remaining = 1u << 20;
    queue.currentFile = 0;
    queue.nextFile = 0;
    MCHANGE record;
    int32_t got = 1;
    for (int n = 0; got && n < 4096 && MirrorQueueGet(&queue, &record, &got) == 0; ++n) {
      if (got && record.op != kOpSync) __builtin_trap();
    }
  }
  MirrorQueueRelease(&queue);
  return 0;
}
