// What the link benchmarks share: the record they send through links of a packet size.
#pragma once

#include <cstdint>

#include "protocol/qvppack.h"

namespace linkrecords {

// The request code of the largest fixed-size request that fits a packet of the given size.
inline int RecordCode(int32_t largest) {
  int best = 5;
  for (int code = 5; code < kQVPCodeCount; ++code) {
    if (code != 51 && QVPSizes[code].request <= largest &&
        QVPSizes[code].request > QVPSizes[best].request) {
      best = code;
    }
  }
  return best;
}

}  // namespace linkrecords
