// Prints packed records of every request and reply code and object-data kind, one per line, for
// the independent Python decoder beside it (wire_decode.py):
//
//   <code> <request|reply> <version> <wire bytes in hex> <host record in hex>
//
// The numbers and texts of each case are random (seeded by the first argument, default 1), the
// bytes no field names keep their pattern. Replies are packed for version 2500; object-data
// blocks also for a client of 2399.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "protocol/qvppack.h"
#include "wirecases.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t seed = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 1;
  std::mt19937 random(seed);
  for (wirecases::Case c : wirecases::AllCases()) {
    std::vector<std::string> texts;
    wirecases::RandomizeFields(&c, &random, &texts, 0x20, 0x5F);
    tReqData host;
    wirecases::HostRecord(c, host.bytes, kQVPRecordSize);
    std::vector<int> versions = {kQVPCurrentVersion};
    if (!c.request && c.blockSize >= 0) versions.push_back(2399);
    for (int version : versions) {
      uint8_t wire[kQVPRecordSize];
      int32_t length = 0;
      if (c.request) {
        PackReq(c.code, host, wire, &length);
      } else {
        PackReply(c.code, host, wire, -1, &length, version);
      }
      std::printf("%d %s %d %s %s\n", c.code, c.request ? "request" : "reply", version,
                  length > 0 ? Hex(wire, size_t(length)).c_str() : "-",
                  Hex(host.bytes, kQVPRecordSize).c_str());
    }
  }
  return 0;
}
