// Reads arbitrary UDP payloads as IPX datagrams and hands them to a listener's name registry as
// service queries; whatever is read back must be written again byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "transport/datagram/ipxudp.h"
#include "transport/datagram/sap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CIPXNames* names = [] {
    auto* n = new CIPXNames;
    tIPXAddr listener;
    IPXNodeFromEndpoint(0x7F000001, 40001, listener.node);
    listener.socket = 0x4001;
    (void)n->Register("QVServer", listener);
    return n;
  }();
  tIPXHeader header;
  const uint8_t* payload = nullptr;
  size_t payloadLength = 0;
  if (ReadIPXDatagram(data, size, &header, &payload, &payloadLength)) {
    if (payloadLength + kIPXHeaderBytes != header.length || header.length > size)
      __builtin_trap();
    if (header.length <= kIPXMaxDatagram) {
      std::vector<uint8_t> again(header.length);
      if (WriteIPXDatagram(header.dest, header.source, header.packetType, payload, payloadLength,
                           again.data(), again.size()) != header.length)
        __builtin_trap();
      // The transport control byte is written as 0; everything else comes back unchanged.
      if (std::memcmp(again.data(), data, 4) != 0 ||
          std::memcmp(again.data() + 5, data + 5, header.length - 5) != 0)
        __builtin_trap();
    }
    uint32_t ipv4 = 0;
    uint16_t port = 0;
    (void)EndpointFromIPXNode(header.source.node, &ipv4, &port);
  }
  tIPXAddr listener;
  IPXNodeFromEndpoint(0x7F000001, 40001, listener.node);
  listener.socket = 0x4001;
  std::vector<std::vector<uint8_t>> replies;
  (void)names->AnswerQuery(data, size, listener, &replies);
  for (const auto& reply : replies) {
    if (!ReadIPXDatagram(reply.data(), reply.size(), nullptr, nullptr, nullptr)) __builtin_trap();
  }
  return 0;
}
