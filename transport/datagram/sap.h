// The service advertising datagrams of the IPX links: the query a client broadcasts to find a
// server by its type, the answers that list servers, and the IPX address texts.
//
// An answer is a 2-byte answer type, then entries of 64 bytes: server type (2), server name (48,
// NUL-terminated when shorter), network (4), node (6), socket number (2), hops (2), every number
// most significant byte first. Only general-service responses are read.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kSAPGeneralQuery = 0x0001;
constexpr uint16_t kSAPGeneralResponse = 0x0002;
constexpr uint16_t kSAPServerType = 0x9422;  // the server's service type
constexpr uint16_t kSAPSocket = 0x0452;      // the socket number SAP queries go to
constexpr size_t kSAPQueryBytes = 4;
constexpr size_t kSAPEntryBytes = 64;
constexpr size_t kSAPNameBytes = 48;

// One entry of an answer; numbers in host order, the name NUL-terminated.
struct tSAPEntry {
  uint16_t serverType = 0;
  char name[kSAPNameBytes + 1] = {};
  uint32_t network = 0;
  uint8_t node[6] = {};
  uint16_t socket = 0;
  uint16_t hops = 0;
};

// The query for servers of serverType (general service query).
void BuildSAPQuery(uint16_t serverType, uint8_t out[kSAPQueryBytes]);
// Reads a query: true and its service type when the datagram is a 4-byte general service query.
bool ReadSAPQuery(const uint8_t* datagram, size_t length, uint16_t* serverType);

// The entries an answer of length bytes holds: (length - 2) / 64, none below 2 bytes.
size_t SAPEntryCount(size_t length);
// Reads entry index of an answer (index below SAPEntryCount). A name field without a NUL counts
// in full (48 bytes).
tSAPEntry ReadSAPEntry(const uint8_t* answer, size_t index);
// Looks for server (ignoring letter case) among the entries of a general-service response:
// true and the first matching entry; false for another answer type, a short datagram or no
// match. The name compared is at most 48 characters.
bool FindSAPServer(const uint8_t* answer, size_t length, const char* server, tSAPEntry* found);
// Writes a general-service response with one entry into out (room at least 2 + 64 bytes): the
// answer's length, 0 when it does not fit. A name longer than 48 characters is cut.
size_t BuildSAPAnswer(const tSAPEntry& entry, uint8_t* out, size_t room);

// Reads hexadecimal digits (0-9, A-F, a-f) into a network number (the last eight count); any
// other character gives network 0.
uint32_t StrToNetwork(const char* text);
// An IPX address as text: "%08lX." with the network, the six node bytes as "%02X-..." and
// ".%04X" with the socket number; a part not given (null) is left out.
void FormatIPXAddr(char* text, size_t room, const uint32_t* network, const uint8_t* node,
                   const uint16_t* socket);
