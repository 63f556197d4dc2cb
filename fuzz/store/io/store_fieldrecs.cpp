// Edits untrusted bytes as a form-data run in a data buffer: looks records up, reads them and
// writes, replaces, inserts and deletes them by the commands in the input's first bytes. Every
// edit of a damaged run must answer an error and leave the buffer's bounds intact.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "store/io/objio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 200000) return 0;
  // Commands: four of 2 bytes each (field ID low byte, mode and position selector).
  const uint8_t* commands = data;
  const uint8_t* run = data + 8;
  const int32_t runLength = int32_t(size - 8);
  tURecHeader header;
  int32_t headerLength = 0;
  const uint8_t* start = nullptr;
  (void)FindRec(run, uint16_t(commands[0] | 1), commands[1] & 3, runLength, &header,
                &headerLength, &start);
  tSM sm;
  if (smOpen(0, 0, &sm, 0) != 0) return 0;
  if (smWrite(&sm, 0, runLength, 0, run) == 0) {
    int32_t length = runLength;
    uint8_t out[64];
    const uint8_t value[16] = {'v', 'a', 'l', 'u', 'e', 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 4; ++i) {
      const uint16_t field = uint16_t(commands[2 * i] % 5 + (i == 3 ? 0 : 1));
      const uint8_t selector = commands[2 * i + 1];
      const int32_t index = selector & 3;
      const int32_t mode = (selector >> 2) & 3;
      const int32_t positions[4] = {0, kRecPosEnd, kRecPosInsertElement, 1};
      const int32_t position = positions[(selector >> 4) & 3];
      const int32_t dataLength = (selector >> 6) * 5;  // 0..15 bytes of `value`
      (void)smGetRec(&sm, 0, length, field, index, 64, 0, out, sizeof out, selector & 1);
      (void)smWriteRec(&sm, 0, &length, field, index, dataLength, position, mode, value);
      if (length < 0 || length > sm.length) __builtin_trap();
    }
    // A renumbering that fails (a damaged run, a number that cannot move) changes nothing.
    const uint8_t* bytes = smBytes(&sm);
    const std::vector<uint8_t> before(bytes, bytes + sm.length);
    const int32_t lengthBefore = length;
    if (FixIndexedRecs(&sm, 1, 0, 1, 0, &length) != 0) {
      bytes = smBytes(&sm);
      if (length != lengthBefore || sm.length != int32_t(before.size()) ||
          std::memcmp(bytes, before.data(), before.size()) != 0)
        __builtin_trap();
    }
    if (length < 0 || length > sm.length) __builtin_trap();
  }
  smClose(&sm);
  return 0;
}
