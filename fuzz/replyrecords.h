// The reply records of a fuzz input: each a code byte, a little-endian length of two bytes and
// that many bytes (cut at the input's end and at a record's size).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/qvprecord.h"

template <class Handle>
void ForEachReplyRecord(const uint8_t* data, size_t size, Handle handle) {
  size_t at = 0;
  while (at < size) {
    const uint8_t code = data[at++];
    size_t count = 0;
    if (at + 2 <= size) {
      count = size_t(data[at]) | (size_t(data[at + 1]) << 8);
      at += 2;
    } else {
      at = size;
    }
    if (count > size - at) count = size - at;
    if (count > size_t(kQVPRecordSize)) count = kQVPRecordSize;
    handle(code, data + at, count);
    at += count;
  }
}
