// The numbers of each record layout: which fields of a request or reply are 16-, 32- or 64-bit
// numbers (swapped between host and wire order), chosen by the record's code and its steering
// words. Shared by the converters and the packers only.
#pragma once

#include <cstdint>

enum tQVPFieldRole : uint8_t {
  kFieldConverted,  // swapped by the converters
  kFieldStep,       // a word that steers the layout or the length: swapped by the pre/post steps
  kFieldBlockSize,  // the dataSize of object-data blocks: a step word, swapped only when the
                    // peer's version allows (inbound from peers above 2440, always outbound)
};

struct tQVPField {
  uint16_t offset;
  uint8_t width;  // 2, 4 or 8 bytes
  tQVPFieldRole role;
};

// At most: control 14's head and its 64 entries of two numbers each.
struct tQVPLayout {
  static constexpr int kMaxFields = 160;
  int count = 0;
  tQVPField fields[kMaxFields];
  void Add(int offset, int width, tQVPFieldRole role = kFieldConverted) {
    if (count < kMaxFields) fields[count++] = {uint16_t(offset), uint8_t(width), role};
  }
};

// The layout of a request or reply of `code` (0-68; any other code has none). The steering
// words (DataType, operation and control words, form bytes, the control-14 entry count) are read
// from `record` in wire order when wireOrder, else in host order. The control-14 entry count is
// taken between 0 and 64. `record` holds the code's record (every offset the layout reads).
void QVPRequestLayout(const uint8_t* record, int code, bool wireOrder, tQVPLayout* layout);
void QVPReplyLayout(const uint8_t* record, int code, bool wireOrder, tQVPLayout* layout);
