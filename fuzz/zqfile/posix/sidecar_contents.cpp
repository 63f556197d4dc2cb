// A file's AppleDouble sidecar ("._name") read from outside bytes beyond its header: the Finder
// information, the resource fork read whole and at its end, a fork write that moves its length
// field, the Finder information written back and the fork replaced whole. The input is the
// sidecar; the file beside it holds a few bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"
#include "fuzz/fidscratch.h"

using fidscratch::Scratch;
using fidscratch::Write;

namespace {

// Reads the fork whole (bounded), then at its end; its length is what reading found.
void ReadFork(const char* fork) {
  tZQNativeHandle h = kZQInvalidNativeHandle;
  if (ZQNativeOpenFile(fork, kNativeAccessRead, kNativeShareRead, 0, &h) != 0) return;
  std::vector<uint8_t> buffer(4096);
  uint64_t total = 0;
  for (int n = 0; n < 64; ++n) {
    uint32_t done = 0;
    if (ZQNativeReadFile(h, buffer.data(), uint32_t(buffer.size()), nullptr, &done) != 0) break;
    total += done;
    if (done < buffer.size()) break;
  }
  int64_t end = 0;
  if (ZQNativeSetFilePointer(h, 0, kNativeSeekEnd, &end) == 0 && end < int64_t(total)) abort();
  const int64_t at = end > 3 ? end - 3 : 0;
  uint32_t done = 0;
  (void)ZQNativeReadFile(h, buffer.data(), 16, &at, &done);
  ZQNativeCloseFile(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  const std::string file = scratch.drive + "/f";
  Write(file, reinterpret_cast<const uint8_t*>("data"), 4);
  Write(scratch.drive + "/._f", data, size);
  const char* path = "T:\\f";
  const char* fork = "T:\\f:AFP_Resource";

  uint8_t info[32] = {};
  const int32_t gotInfo = ZQNativeGetFinderInfo(path, info);
  ReadFork(fork);

  // A write at the fork's end and a shorter end: the length field moves with them.
  tZQNativeHandle h = kZQInvalidNativeHandle;
  if (ZQNativeOpenFile(fork, kNativeAccessRead | kNativeAccessWrite, 0, 0, &h) == 0) {
    int64_t end = 0;
    if (ZQNativeSetFilePointer(h, 0, kNativeSeekEnd, &end) == 0) {
      uint32_t done = 0;
      (void)ZQNativeWriteFile(h, "more", 4, &end, &done);
      (void)ZQNativeSetEndOfFile(h, end > 2 ? end - 2 : 0);
    }
    ZQNativeCloseFile(h);
    ReadFork(fork);
  }
  if (gotInfo == 0) {
    info[0] ^= 1;
    (void)ZQNativeSetFinderInfo(path, info);
  }
  (void)ZQNativeReplaceResourceFork(path, "fork", 4);
  ReadFork(fork);
  ZQNativeDeleteFile(path);
  return 0;
}
