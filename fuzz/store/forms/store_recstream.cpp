// Feeds untrusted bytes to the record stream decoder in chunks (the first byte gives the chunk
// size) and checks that the records it hands out are the ones it hands out for the whole stream
// in one chunk, each no longer than its header says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "store/forms/formproc.h"

namespace {

struct Rebuilt {
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint32_t> wanted;
};

void Collect(int32_t kind, const tURecHeader& header, const uint8_t* bytes, int32_t count,
             int32_t offset, void* user) {
  auto* out = static_cast<Rebuilt*>(user);
  if (count < 0) std::abort();
  if (kind == kRecPieceFirst) {
    if (offset != 0) std::abort();
    out->records.emplace_back();
    out->wanted.push_back(GetURecLen(header));
  } else if (kind != kRecPieceMore || offset != -2 || out->records.empty()) {
    std::abort();
  }
  out->records.back().insert(out->records.back().end(), bytes, bytes + count);
  if (out->records.back().size() > out->wanted.back()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const size_t step = size_t(data[0]) + 1;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  Rebuilt whole;
  tURecHeader header;
  uint64_t pending = 0;
  (void)DecodeRecStream(stream, int32_t(length), 1, &header, &pending, &Collect, &whole);
  if (pending != 0) std::abort();
  Rebuilt split;
  for (size_t at = 0; at < length || at == 0; at += step) {
    const size_t n = length - at < step ? length - at : step;
    (void)DecodeRecStream(stream + at, int32_t(n), at + n >= length, &header, &pending, &Collect,
                          &split);
    if (length == 0) break;
  }
  if (pending != 0 || split.records != whole.records) std::abort();
  return 0;
}
