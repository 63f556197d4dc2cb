// Field substitution on untrusted templates and form data. The input: a mode byte, a 16-bit
// big-endian template length, the template, then the rest: with mode bit 0 an open document
// (668 header bytes placing the parts, its data held in memory) whose Form part is searched
// first, else a run of form-data records. The output size comes from the mode's upper bits.
// Damaged records, lengths and tokens must give a terminated output, never a read outside the
// bytes or a write past the output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "store/copy/substvars.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/record/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1 << 20)) return 0;
  const uint8_t mode = data[0];
  size_t templateLength = size_t((data[1] << 8) | data[2]);
  if (templateLength > size - 3) templateLength = size - 3;
  std::vector<char> templ(data + 3, data + 3 + templateLength);
  const uint8_t* rest = data + 3 + templateLength;
  const size_t restLength = size - 3 - templateLength;
  const int32_t outSize = int32_t(mode >> 1) * 8;  // 0 .. 1016
  std::vector<char> out(size_t(outSize) + 1, 0);

  if ((mode & 1) != 0 && restLength >= kDocHeaderSize) {
    _OFR record;
    record.objType = kObjFormDoc;
    std::memcpy(record.header, rest, kDocHeaderSize);
    const int32_t length = int32_t(restLength - kDocHeaderSize);
    if (smOpen(0, 0, &record.data, 0) != 0) return 0;
    if (smWrite(&record.data, 0, length, 0, rest + kDocHeaderSize) == 0) {
      tOCB ocb;
      ocb.ofr = &record;
      ocb.objType = kObjFormDoc;
      record.dataEditor = &ocb;
      (void)SubstituteVarsWithFieldData(out.data(), outSize, templ.data(), int32_t(templ.size()),
                                        &ocb, nullptr, 0);
    }
    (void)smClose(&record.data);
  } else {
    (void)SubstituteVarsWithFieldData(out.data(), outSize, templ.data(), int32_t(templ.size()),
                                      nullptr, rest, int32_t(restLength));
  }
  if (outSize > 0 && std::memchr(out.data(), 0, size_t(outSize)) == nullptr) __builtin_trap();
  return 0;
}
