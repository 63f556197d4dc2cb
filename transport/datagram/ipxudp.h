// IPX datagrams carried in UDP: the 30-byte IPX header at the front of the UDP payload (checksum
// FFFFh, length of header and data, transport control, packet type, destination and source
// network, node and socket number, every number most significant byte first). An IPX node
// stands for an IPv4 address (4 bytes) and a UDP port (2 bytes).
//
// The names the IPX links register live in one registry of the process; a listening link answers
// the service queries that reach it for the names registered at its own address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

constexpr size_t kIPXHeaderBytes = 30;
constexpr size_t kIPXMaxDatagram = 576;  // header and data
constexpr uint16_t kIPXNoChecksum = 0xFFFF;
constexpr uint8_t kIPXPacketSAP = 4;  // packet type of the service datagrams

// An IPX address, numbers in host order.
struct tIPXAddr {
  uint32_t network = 0;
  uint8_t node[6] = {};
  uint16_t socket = 0;
};
bool operator==(const tIPXAddr& a, const tIPXAddr& b);

struct tIPXHeader {
  uint16_t length = 0;  // header and data
  uint8_t transportControl = 0;
  uint8_t packetType = 0;
  tIPXAddr dest;
  tIPXAddr source;
};

// Writes the header and the data into out: the datagram's length, 0 when it is longer than an
// IPX datagram or does not fit into room.
size_t WriteIPXDatagram(const tIPXAddr& dest, const tIPXAddr& source, uint8_t packetType,
                        const uint8_t* data, size_t dataLength, uint8_t* out, size_t room);
// Reads a received UDP payload: false when it is shorter than the header, the checksum field is
// not FFFFh or the length field is below the header or beyond what arrived. The data are the
// bytes the length field covers (bytes after them are padding).
bool ReadIPXDatagram(const uint8_t* datagram, size_t length, tIPXHeader* header,
                     const uint8_t** data, size_t* dataLength);

// The node standing for an IPv4 address and UDP port (both in host order).
void IPXNodeFromEndpoint(uint32_t ipv4, uint16_t port, uint8_t node[6]);
// The endpoint a node stands for: false for the broadcast node (all FFh) and a node with port 0.
bool EndpointFromIPXNode(const uint8_t node[6], uint32_t* ipv4, uint16_t* port);
bool IsIPXBroadcastNode(const uint8_t node[6]);

// The registry of the names the listening IPX links make known.
class CIPXNames {
 public:
  // Registers name (at most 48 characters, not empty) at address: 0, or 1074 when the name is
  // unusable or registered already at another address (registering again at the same address
  // is kept as one registration).
  int Register(const std::string& name, const tIPXAddr& address);
  // Deregisters name at address: 0, or 1074 when it is not registered there.
  int Deregister(const std::string& name, const tIPXAddr& address);
  bool IsRegistered(const std::string& name) const;
  // Answers a received IPX datagram addressed to the listener at listener: for a general
  // service query of the server type sent to the service socket, one general-service response
  // per name registered at listener, each addressed to the querier from the listener. Anything
  // else gets no answers. Returns the number of answers appended to replies.
  size_t AnswerQuery(const uint8_t* datagram, size_t length, const tIPXAddr& listener,
                     std::vector<std::vector<uint8_t>>* replies) const;

 private:
  struct tName {
    std::string name;
    tIPXAddr address;
  };
  mutable std::mutex mutex_;
  std::vector<tName> names_;
};

// The registry of this process.
CIPXNames& IPXNames();
