// Reads untrusted form-data record streams as the client reassembles them from object-data
// packets: records split anywhere, short and long headers, field-index records, lengths up to and
// past the limit. Every delivered body is read whole and turned into a field value.
//
// Input: packets, each a length byte (its low 7 bits the count; bit 7 marks the last packet)
// followed by that many bytes; a short final packet takes what is left.
#include <cstddef>
#include <cstdint>

#include "client/request/copyrec.h"
#include "client/request/fieldvalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CCopyRec copy;
  size_t at = 0;
  uint32_t sum = 0;
  while (at < size) {
    uint8_t head = data[at++];
    size_t count = head & 0x7F;
    if (count > size - at) count = size - at;
    bool last = (head & 0x80) != 0 || at + count == size;
    copy.NextPacket(int32_t(at), data + at, int32_t(count), last);
    tCopyRecord record;
    while (copy.CopyRec(&record)) {
      for (int32_t i = 0; i < record.length; ++i) sum += record.body[i];
      // Each record is a field value: its type word, then the value.
      tFieldValue value;
      if (UnPackFieldValue(record.body, record.length, 10000, 1252, &value) == 0)
        sum += uint32_t(value.bytes.size());
    }
    at += count;
    if (copy.Error() != 0) copy.InitCopyRec();
  }
  return sum == 0xFFFFFFFF ? 1 : 0;
}
