// Reads arbitrary datagrams as service answers and queries. Input: the first byte is the length
// of the server name looked for (taken from the bytes after it, at most 60), the rest the
// datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "transport/datagram/sap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t nameLength = data[0] % 61;
  if (nameLength > size - 1) nameLength = size - 1;
  const std::string name(reinterpret_cast<const char*>(data + 1), nameLength);
  const uint8_t* datagram = data + 1 + nameLength;
  const size_t length = size - 1 - nameLength;
  tSAPEntry found;
  if (FindSAPServer(datagram, length, name.c_str(), &found)) {
    if (std::strlen(found.name) > kSAPNameBytes) __builtin_trap();
    uint8_t out[2 + kSAPEntryBytes];
    if (BuildSAPAnswer(found, out, sizeof out) != sizeof out) __builtin_trap();
    tSAPEntry again;
    if (!FindSAPServer(out, sizeof out, found.name, &again)) __builtin_trap();
  }
  for (size_t i = 0; i < SAPEntryCount(length); ++i) (void)ReadSAPEntry(datagram, i);
  uint16_t type = 0;
  (void)ReadSAPQuery(datagram, length, &type);
  (void)StrToNetwork(name.c_str());
  char text[40];
  FormatIPXAddr(text, sizeof text, &found.network, found.node, &found.socket);
  return 0;
}
