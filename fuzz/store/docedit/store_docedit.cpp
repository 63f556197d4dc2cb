// Applies untrusted client part requests to an open memory form: each request is an operation
// byte (0 update, 1 insert, 2 delete), a 16-bit little-endian length and that many bytes of the
// request record (the rest of the record zero). Offsets, lengths, field IDs and values must be
// answered with errors, never read or write outside the document's buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "seams/server/engineseam.h"
#include "store/docedit/docedit.h"
#include "store/io/openobj.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  if (InitOFT(2) != 0) return 0;
  tOCB* form = nullptr;
  if (CreateMemoryForm(-9, &form) != 0) {
    FreeOFT();
    return 0;
  }
  size_t at = 0;
  std::vector<uint8_t> request(kReplyRecordSize);
  while (at + 3 <= size) {
    const uint8_t op = data[at];
    size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
    at += 3;
    if (length > size - at) length = size - at;
    if (length > request.size()) length = request.size();
    std::fill(request.begin(), request.end(), 0);
    std::memcpy(request.data(), data + at, length);
    at += length;
    switch (op % 3) {
      case 0: (void)UpdateDoc(request.data(), form); break;
      case 1: (void)InsertDoc(request.data(), form); break;
      default: (void)DeleteDoc(request.data(), form); break;
    }
  }
  (void)CloseObj(form, kCloseListNone);
  FreeOFT();
  return 0;
}
