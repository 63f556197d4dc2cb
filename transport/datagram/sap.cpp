/*
 * Converts service queries and answers between structs and their byte layout, and turns IPX
 * addresses into text. A client builds a query and passes what comes back to FindSAPServer, which
 * walks the entries through ReadSAPEntry; the answering side uses ReadSAPQuery and BuildSAPAnswer.
 * The functions keep no state, and both directions rely on the same entry offsets.
 */
#include "transport/datagram/sap.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "transport/datagram/netorder.h"

namespace {

// Byte offsets inside an entry.
constexpr size_t kName = 2, kNetwork = 50, kNode = 54, kSocket = 60, kHops = 62;

}  // namespace

void BuildSAPQuery(uint16_t serverType, uint8_t out[kSAPQueryBytes]) {
  PutNetWord(out, kSAPGeneralQuery);
  PutNetWord(out + 2, serverType);
}

bool ReadSAPQuery(const uint8_t* datagram, size_t length, uint16_t* serverType) {
  // The length must be exactly 4, so a longer datagram that merely starts like a query is refused.
  if (datagram == nullptr || length != kSAPQueryBytes || NetWord(datagram) != kSAPGeneralQuery)
    return false;
  if (serverType != nullptr) *serverType = NetWord(datagram + 2);
  return true;
}

// A trailing partial entry is dropped: 130 bytes hold two entries, 129 only one. The test for 2
// keeps the unsigned subtraction from wrapping.
size_t SAPEntryCount(size_t length) { return length < 2 ? 0 : (length - 2) / kSAPEntryBytes; }

tSAPEntry ReadSAPEntry(const uint8_t* answer, size_t index) {
  // Entry 1 starts at 2 + 64 = 66. The index is not checked here, so the caller must bound it with
  // SAPEntryCount.
  const uint8_t* p = answer + 2 + index * kSAPEntryBytes;
  tSAPEntry entry;
  entry.serverType = NetWord(p);
  const void* end = std::memchr(p + kName, 0, kSAPNameBytes);
  const size_t nameLength =
      end != nullptr ? size_t(static_cast<const uint8_t*>(end) - (p + kName)) : kSAPNameBytes;
  std::memcpy(entry.name, p + kName, nameLength);
  entry.name[nameLength] = '\0';
  entry.network = NetLong(p + kNetwork);
  std::memcpy(entry.node, p + kNode, sizeof entry.node);
  entry.socket = NetWord(p + kSocket);
  entry.hops = NetWord(p + kHops);
  return entry;
}

bool FindSAPServer(const uint8_t* answer, size_t length, const char* server, tSAPEntry* found) {
  if (answer == nullptr || server == nullptr || length < 2) return false;
  if (NetWord(answer) != kSAPGeneralResponse) return false;
  const size_t count = SAPEntryCount(length);
  for (size_t i = 0; i < count; ++i) {
    const tSAPEntry entry = ReadSAPEntry(answer, i);
    // The comparison stops after 48 characters, so the length test is what rejects a longer server
    // text sharing those first 48.
    if (strncasecmp(entry.name, server, kSAPNameBytes) == 0 &&
        std::strlen(server) <= kSAPNameBytes) {
      if (found != nullptr) *found = entry;
      return true;
    }
  }
  return false;
}

size_t BuildSAPAnswer(const tSAPEntry& entry, uint8_t* out, size_t room) {
  const size_t length = 2 + kSAPEntryBytes;
  if (out == nullptr || room < length) return 0;
  // Clearing first supplies the NUL padding behind a short name.
  std::memset(out, 0, length);
  PutNetWord(out, kSAPGeneralResponse);
  uint8_t* p = out + 2;
  PutNetWord(p, entry.serverType);
  const size_t nameLength = strnlen(entry.name, kSAPNameBytes);
  std::memcpy(p + kName, entry.name, nameLength);
  PutNetLong(p + kNetwork, entry.network);
  std::memcpy(p + kNode, entry.node, sizeof entry.node);
  PutNetWord(p + kSocket, entry.socket);
  PutNetWord(p + kHops, entry.hops);
  return length;
}

uint32_t StrToNetwork(const char* text) {
  if (text == nullptr) return 0;
  uint32_t network = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    uint32_t value;
    if (*c >= '0' && *c <= '9') {
      value = uint32_t(*c - '0');
    } else if (*c >= 'A' && *c <= 'F') {
      value = uint32_t(*c - 'A' + 10);
    } else if (*c >= 'a' && *c <= 'f') {
      value = uint32_t(*c - 'a' + 10);
    } else {
      return 0;
    }
    // Each digit shifts the earlier ones up by four bits: "1A" gives 1, then 1Ah. A ninth digit
    // pushes the first out of the 32 bits.
    network = (network << 4) | value;
  }
  return network;
}

void FormatIPXAddr(char* text, size_t room, const uint32_t* network, const uint8_t* node,
                   const uint16_t* socket) {
  if (text == nullptr || room == 0) return;
  // The longest text is 9 + 17 + 5 = 31 characters, so at stays inside the array and no part is
  // cut before the final copy into room.
  char whole[48] = {};
  size_t at = 0;
  if (network != nullptr) {
    at += size_t(std::snprintf(whole + at, sizeof whole - at, "%08lX.",
                               static_cast<unsigned long>(*network)));
  }
  if (node != nullptr) {
    at += size_t(std::snprintf(whole + at, sizeof whole - at, "%02X-%02X-%02X-%02X-%02X-%02X",
                               node[0], node[1], node[2], node[3], node[4], node[5]));
  }
  if (socket != nullptr) {
    (void)std::snprintf(whole + at, sizeof whole - at, ".%04X", unsigned(*socket));
  }
  std::snprintf(text, room, "%s", whole);
}
