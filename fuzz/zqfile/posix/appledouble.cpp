// The AppleDouble header of a fork sidecar, decoded from bytes as the file layer reads them from
// disk: the first bytes of the file, up to the most descriptors it reads, and the file's size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zqfile/posix/appledouble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kRead =
      kAppleDoubleHeaderSize + kAppleDoubleMaxEntries * kAppleDoubleDescriptorSize;
  tAppleDoubleHeader header;
  if (!DecodeAppleDoubleHeader(data, std::min(size, kRead), uint64_t(size), &header)) return 0;
  // What a decoded header promises its readers: descriptors it holds, and entry data inside the
  // file after the descriptors.
  if (header.count > kAppleDoubleMaxEntries) abort();
  const uint64_t descriptorsEnd =
      kAppleDoubleHeaderSize + uint64_t(header.count) * kAppleDoubleDescriptorSize;
  for (uint16_t i = 0; i < header.count; ++i) {
    const tAppleDoubleEntry& e = header.entries[i];
    if (e.offset < descriptorsEnd || uint64_t(e.offset) + e.length > size) abort();
  }
  const int fork = FindAppleDoubleEntry(header, kAppleDoubleResourceFork);
  const int finder = FindAppleDoubleEntry(header, kAppleDoubleFinderInfo);
  if (fork >= int(header.count) || finder >= int(header.count)) abort();
  return 0;
}
