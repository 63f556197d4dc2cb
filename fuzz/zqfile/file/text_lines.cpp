// Text files from outside read line by line: any bytes as a file, read with CTextFile::ReadLine
// to its end with the wanted count, the read buffer and the end-of-file limit taken from the
// input. Every line must fit the wanted count, every read consume what it reports and no read
// go past the file or the limit.
//
// Input: [0..1] the wanted count (little-endian), [2] bit 0 a read buffer, bit 1 an end-of-file
// limit, [3..4] the limit; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zqfile/file/ctfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "fuzz/fidscratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fidscratch::Scratch scratch;
  if (size < 5 || size > 70000) return 0;
  const int32_t wanted = int32_t(data[0] | (data[1] << 8));
  const bool buffered = (data[2] & 1) != 0;
  const int32_t limit = (data[2] & 2) != 0 ? int32_t(data[3] | (data[4] << 8)) : -1;
  const size_t length = size - 5;
  fidscratch::Write(scratch.drive + "/lines.txt", data + 5, length);

  ZQFileResetForTests();
  CDiskFile::SetBufferLimit(buffered ? 1 << 16 : 0);
  CTextFile* file = new CTextFile;
  if (file->IByPath("T:\\lines.txt") != 0 || file->Open(fsRead, fsShareReadWrite) != 0 ||
      file->SetEOFLimit(limit) != 0) {
    file->Dispose();
    return 0;
  }
  const size_t end = limit >= 0 && size_t(limit) < length ? size_t(limit) : length;
  std::vector<char> buffer(size_t(wanted) + 1);
  size_t consumed = 0;
  // Every successful read consumes at least one byte, so the file ends within its length.
  for (size_t reads = 0; reads <= length + 1; ++reads) {
    int32_t got = wanted;
    const int32_t error = file->ReadLine(buffer.data(), &got);
    if (std::strlen(buffer.data()) > size_t(wanted)) abort();
    if (error != 0) {
      if (error != fsErrEOF || got != 0) abort();
      break;
    }
    if (got <= 0 || got > wanted) abort();
    consumed += size_t(got);
    if (consumed > end) abort();
  }
  if (wanted > 0 && consumed != end) abort();
  file->Close(0);
  file->Dispose();
  CDiskFile::SetBufferLimit(0);
  return 0;
}
