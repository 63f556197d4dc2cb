// Reads arbitrary UDP payloads as DDP datagrams (whatever is read back must be written again
// byte for byte) and as name records set and cleared in a name registry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "transport/datagram/ddpudp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CDDPNames* names = [] {
    auto* n = new CDDPNames;
    uint8_t record[kDDPNameRecordBytes];
    if (BuildDDPNameRecord({"Main", "QVServer", "*"}, record))
      (void)n->Option(kDDPRegisterName, record, sizeof record, {40001, 1, kDDPSocket});
    return n;
  }();
  tDDPHeader header;
  const uint8_t* payload = nullptr;
  size_t payloadLength = 0;
  if (ReadDDPDatagram(data, size, &header, &payload, &payloadLength)) {
    if (payloadLength + kDDPHeaderBytes != header.length || header.length > size) __builtin_trap();
    std::vector<uint8_t> again(header.length);
    if (WriteDDPDatagram(header.dest, header.source, header.type, payload, payloadLength,
                         again.data(), again.size()) != header.length)
      __builtin_trap();
    // Hop count and checksum are written as 0; everything else comes back unchanged.
    if ((again[0] & 0x03) != (data[0] & 0x03) || again[1] != data[1] ||
        std::memcmp(again.data() + 4, data + 4, header.length - 4) != 0)
      __builtin_trap();
    uint32_t ipv4 = 0;
    uint16_t port = 0;
    tDDPAddr back;
    if (EndpointFromDDPAddr(header.source, &ipv4, &port) &&
        (!DDPAddrFromEndpoint(ipv4, port, &back) || back.network != header.source.network ||
         back.node != header.source.node))
      __builtin_trap();
  }
  tDDPName name;
  if (ReadDDPNameRecord(data, size, &name)) {
    uint8_t record[kDDPNameRecordBytes];
    if (!BuildDDPNameRecord(name, record)) __builtin_trap();
    // Each counted part comes back; the bytes after it are written as zeros.
    for (size_t at = 0; at < kDDPNameRecordBytes; at += 1 + kDDPNamePart) {
      if (std::memcmp(record + at, data + at, size_t(1) + data[at]) != 0) __builtin_trap();
    }
    const tDDPAddr at{40002, 1, kDDPSocket};
    if (names->Option(kDDPRegisterName, data, size, at) == 0 &&
        names->Option(kDDPDeregisterName, data, size, at) != 0)
      __builtin_trap();
  }
  return 0;
}
