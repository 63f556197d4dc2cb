// AppleTalk DDP datagrams carried in UDP: the 13-byte extended DDP header at the front of the
// UDP payload (hop count and length, checksum 0 for none, destination and source network, node
// and socket number, DDP type; numbers most significant byte first).
//
// An AppleTalk address stands for an endpoint of the AppleTalk subnet (a /24 of IPv4, loopback
// unless DDPSetSubnet names another): the network number is the UDP port, the node the host's
// last address byte, and every link is DDP socket kDDPSocket of its node.
//
// The names the listening links register live in one registry of the process, set and cleared
// through the name options of DDPNameOption as a socket option would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

constexpr size_t kDDPHeaderBytes = 13;
constexpr size_t kDDPMaxDatagram = 1023;  // header and data: the length field's ten bits
constexpr uint8_t kDDPSocket = 128;       // the first dynamically assigned DDP socket
constexpr uint8_t kDDPTypeQVP = 22;       // DDP type of the packets carried

// The name options of the AppleTalk option level.
constexpr int kDDPOptionLevel = 16000;
constexpr int kDDPRegisterName = 0xA000;
constexpr int kDDPDeregisterName = 0xA001;

// An AppleTalk address.
struct tDDPAddr {
  uint16_t network = 0;
  uint8_t node = 0;
  uint8_t socket = 0;
};
bool operator==(const tDDPAddr& a, const tDDPAddr& b);

struct tDDPHeader {
  uint16_t length = 0;  // header and data
  uint8_t hops = 0;
  uint8_t type = 0;
  tDDPAddr dest;
  tDDPAddr source;
};

// Writes the header and the data into out: the datagram's length, 0 when it is longer than a
// DDP datagram or does not fit into room.
size_t WriteDDPDatagram(const tDDPAddr& dest, const tDDPAddr& source, uint8_t type,
                        const uint8_t* data, size_t dataLength, uint8_t* out, size_t room);
// Reads a received UDP payload: false when it is shorter than the header or its length field is
// below the header or beyond what arrived. The data are the bytes the length field covers.
bool ReadDDPDatagram(const uint8_t* datagram, size_t length, tDDPHeader* header,
                     const uint8_t** data, size_t* dataLength);

// The AppleTalk subnet (its first address, host order; the last byte is ignored).
void DDPSetSubnet(uint32_t ipv4);
// The address an IPv4 endpoint (host order) stands for: false when the host is outside the
// subnet or the port is 0.
bool DDPAddrFromEndpoint(uint32_t ipv4, uint16_t port, tDDPAddr* address);
// The endpoint an address stands for: false for port 0 and the nodes 0 and 255 (no host).
bool EndpointFromDDPAddr(const tDDPAddr& address, uint32_t* ipv4, uint16_t* port);

// The name-binding name: object, type and zone, each a length byte and 32 bytes.
constexpr size_t kDDPNameRecordBytes = 99;
constexpr size_t kDDPNamePart = 32;
struct tDDPName {
  std::string object, type, zone;
};
// Writes the record: false when a part is empty or longer than 32 characters.
bool BuildDDPNameRecord(const tDDPName& name, uint8_t record[kDDPNameRecordBytes]);
// Reads a record of length bytes: false when it is not 99 bytes or a part's length is 0 or
// above 32.
bool ReadDDPNameRecord(const uint8_t* record, size_t length, tDDPName* name);

// The registry of the names the listening AppleTalk links make known.
class CDDPNames {
 public:
  // Sets (kDDPRegisterName) or clears (kDDPDeregisterName) the name in record for address:
  // 0, or the Winsock error 10022 (invalid argument) for a malformed record, a zone other than
  // "*", a name registered already (object and type in any letter case) or, when clearing, one
  // not registered at address.
  int Option(int option, const uint8_t* record, size_t length, const tDDPAddr& address);
  bool IsRegistered(const std::string& object, const std::string& type) const;

 private:
  struct tEntry {
    tDDPName name;
    tDDPAddr address;
  };
  mutable std::mutex mutex_;
  std::vector<tEntry> names_;
};

// The registry of this process.
CDDPNames& DDPNames();

// The system error code of a Winsock error of the AppleTalk link (-1: the last one), printing
// the codes 1012, 1045, 1027 and 1044 when print is set.
int TranslateDDPError(int winsockError, int print);

// "network.node.socket" with each part that is given (null: left out).
void FormatDDPAddr(char* text, size_t room, const uint32_t* network, const uint32_t* node,
                   const uint32_t* socket);
