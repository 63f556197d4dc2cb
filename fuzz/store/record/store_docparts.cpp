// Reads untrusted bytes as an open document whose data are held in memory: the first 668 bytes
// are its header, which places the parts in the rest. Every part is read whole and in a piece,
// and the Form part's field-record headers are walked one after another as far as their lengths
// lead. Bad headers and records must answer errors, never read outside the bytes.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "store/record/document.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kDocHeaderSize || size > (1 << 20)) return 0;
  _OFR record;
  record.objType = kObjFormDoc;
  std::memcpy(record.header, data, kDocHeaderSize);
  const int32_t length = int32_t(size - kDocHeaderSize);
  if (smOpen(0, 0, &record.data, 0) != 0) return 0;
  if (smWrite(&record.data, 0, length, 0, data + kDocHeaderSize) == 0) {
    std::vector<uint8_t> buffer(size_t(length) + 16);
    for (const tDocPartRow& row : kDocParts) {
      const int64_t whole = DocPartLength(*record.Doc(), row.part);
      const int32_t want = whole > 0 && whole <= length ? int32_t(whole) : 4;
      (void)ReadDoc(&record, kObjFormDoc, row.part, 0, want, buffer.data());
      (void)ReadDoc(&record, kObjFormDoc, row.part, 1, 2, buffer.data());
    }
    (void)ReadDoc(&record, kObjFormDoc, 99, 0, 1, buffer.data());  // a part no document has
    tOCB ocb;
    ocb.ofr = &record;
    ocb.objType = kObjFormDoc;
    int32_t offset = 0;
    for (int guard = 0; guard < 10000; ++guard) {
      tURecHeader header;
      int32_t headerLength = 0;
      if (ReadURecHeader(&ocb, offset, &header, &headerLength) != 0) break;
      const int64_t next = int64_t(offset) + headerLength + GetURecLen(header);
      if (next > INT32_MAX) break;
      offset = int32_t(next);
    }
  }
  smClose(&record.data);
  return 0;
}
