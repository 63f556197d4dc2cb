/*
 * Builds and reads DDP datagrams, converts DDP addresses to and from IPv4 endpoints, and keeps a
 * table of registered names. A conversion uses the port as the network number and the last IPv4
 * byte as the node, within the subnet held in gSubnet, so DDPSetSubnet must run before endpoints
 * outside the default subnet convert. Names arrive as fixed-size records, which CDDPNames::Option
 * decodes before it touches the table under its mutex.
 */
#include "transport/datagram/ddpudp.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/format/zqprintf.h"
#include "platform/netsock.h"
#include "transport/datagram/netorder.h"
#include "transport/tcp/wsock.h"

namespace {

// Byte offsets in the header. The two network numbers take two bytes each, the other fields one.
constexpr size_t kDestNet = 4, kSourceNet = 6, kDestNode = 8, kSourceNode = 9, kDestSocket = 10,
                 kSourceSocket = 11, kType = 12;
// The low ten bits of the first word are the length; the hop count sits just above them.
constexpr uint16_t kLengthMask = 0x3FF;

std::atomic<uint32_t> gSubnet{0x7F000000};

bool SameText(const std::string& a, const std::string& b) {
  // The sizes are compared first, so a name does not match a longer one that begins with it.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool SameName(const tDDPName& a, const tDDPName& b) {
  // The zone is left out because Option accepts no zone but "*".
  return SameText(a.object, b.object) && SameText(a.type, b.type);
}

}  // namespace

bool operator==(const tDDPAddr& a, const tDDPAddr& b) {
  return a.network == b.network && a.node == b.node && a.socket == b.socket;
}

size_t WriteDDPDatagram(const tDDPAddr& dest, const tDDPAddr& source, uint8_t type,
                        const uint8_t* data, size_t dataLength, uint8_t* out, size_t room) {
  // Testing dataLength alone, before the header size is added, keeps the sum below from
  // overflowing.
  if (out == nullptr || dataLength > kDDPMaxDatagram - kDDPHeaderBytes) return 0;
  const size_t length = kDDPHeaderBytes + dataLength;
  if (room < length || (dataLength > 0 && data == nullptr)) return 0;
  PutNetWord(out, uint16_t(length));  // hop count 0
  PutNetWord(out + 2, 0);             // no checksum
  PutNetWord(out + kDestNet, dest.network);
  PutNetWord(out + kSourceNet, source.network);
  out[kDestNode] = dest.node;
  out[kSourceNode] = source.node;
  out[kDestSocket] = dest.socket;
  out[kSourceSocket] = source.socket;
  out[kType] = type;
  // memmove allows data that already lies at its place in out.
  if (dataLength > 0) std::memmove(out + kDDPHeaderBytes, data, dataLength);
  return length;
}

bool ReadDDPDatagram(const uint8_t* datagram, size_t length, tDDPHeader* header,
                     const uint8_t** data, size_t* dataLength) {
  if (datagram == nullptr || length < kDDPHeaderBytes) return false;
  const uint16_t covered = NetWord(datagram) & kLengthMask;
  // The length in the header may be smaller than what was received; the extra bytes are then left
  // out of *dataLength.
  if (covered < kDDPHeaderBytes || covered > length) return false;
  if (header != nullptr) {
    header->length = covered;
    // The two lowest bits of this byte belong to the length, so 0x0C means 3 hops.
    header->hops = uint8_t((datagram[0] >> 2) & 0x0F);
    header->type = datagram[kType];
    header->dest = {NetWord(datagram + kDestNet), datagram[kDestNode], datagram[kDestSocket]};
    header->source = {NetWord(datagram + kSourceNet), datagram[kSourceNode],
                      datagram[kSourceSocket]};
  }
  // Points into the caller's datagram, which must stay alive as long as *data is used.
  if (data != nullptr) *data = datagram + kDDPHeaderBytes;
  if (dataLength != nullptr) *dataLength = covered - kDDPHeaderBytes;
  return true;
}

void DDPSetSubnet(uint32_t ipv4) { gSubnet = ipv4 & 0xFFFFFF00u; }

bool DDPAddrFromEndpoint(uint32_t ipv4, uint16_t port, tDDPAddr* address) {
  if ((ipv4 & 0xFFFFFF00u) != gSubnet || port == 0) return false;
  const uint8_t node = uint8_t(ipv4);
  // 0 and 255 are the network and broadcast addresses of a 256-address subnet, not single hosts.
  if (node == 0 || node == 0xFF) return false;
  if (address != nullptr) *address = {port, node, kDDPSocket};
  return true;
}

bool EndpointFromDDPAddr(const tDDPAddr& address, uint32_t* ipv4, uint16_t* port) {
  // The socket number plays no part in the endpoint, so addresses differing only there give the
  // same one.
  if (address.network == 0 || address.node == 0 || address.node == 0xFF) return false;
  if (ipv4 != nullptr) *ipv4 = gSubnet | address.node;
  if (port != nullptr) *port = address.network;
  return true;
}

bool BuildDDPNameRecord(const tDDPName& name, uint8_t record[kDDPNameRecordBytes]) {
  // Clearing first leaves zeros behind each part that is shorter than its slot.
  std::memset(record, 0, kDDPNameRecordBytes);
  const std::string* parts[3] = {&name.object, &name.type, &name.zone};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& part = *parts[i];
    if (part.empty() || part.size() > kDDPNamePart) return false;
    // Each slot is a length byte followed by kDDPNamePart bytes.
    uint8_t* at = record + i * (1 + kDDPNamePart);
    at[0] = uint8_t(part.size());
    std::memcpy(at + 1, part.data(), part.size());
  }
  return true;
}

bool ReadDDPNameRecord(const uint8_t* record, size_t length, tDDPName* name) {
  if (record == nullptr || length != kDDPNameRecordBytes) return false;
  std::string* parts[3] = {&name->object, &name->type, &name->zone};
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* at = record + i * (1 + kDDPNamePart);
    // The length byte is checked before the copy, so the copy stays inside its slot. On failure,
    // parts already read remain in *name.
    if (at[0] == 0 || at[0] > kDDPNamePart) return false;
    parts[i]->assign(reinterpret_cast<const char*>(at + 1), at[0]);
  }
  return true;
}

int CDDPNames::Option(int option, const uint8_t* record, size_t length, const tDDPAddr& address) {
  tDDPName name;
  if (!ReadDDPNameRecord(record, length, &name) || name.zone != "*") return kWSAEINVAL;
  // Held over both the search and the change, so two threads cannot register the same name.
  std::lock_guard<std::mutex> lock(mutex_);
  auto held = std::find_if(names_.begin(), names_.end(),
                           [&](const tEntry& e) { return SameName(e.name, name); });
  if (option == kDDPRegisterName) {
    // A name already held is refused even when the address is the same.
    if (held != names_.end()) return kWSAEINVAL;
    names_.push_back({name, address});
    return 0;
  }
  // The address must match too, so a name cannot be removed on behalf of another address. Unknown
  // options fall through to the error.
  if (option == kDDPDeregisterName && held != names_.end() && held->address == address) {
    names_.erase(held);
    return 0;
  }
  return kWSAEINVAL;
}

bool CDDPNames::IsRegistered(const std::string& object, const std::string& type) const {
  const tDDPName name{object, type, "*"};
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(names_.begin(), names_.end(),
                     [&](const tEntry& e) { return SameName(e.name, name); });
}

CDDPNames& DDPNames() {
  // Built on the first call, and shared by the whole program.
  static CDDPNames names;
  return names;
}

int TranslateDDPError(int winsockError, int print) {
  static std::atomic<bool> badSocketSeen{false};
  // -1 asks for the last socket error instead of passing one in.
  const int e = winsockError == -1 ? QVPLastWinSockError() : winsockError;
  int result = 1075;
  switch (e) {
    case kWSAEWOULDBLOCK: result = 1012; break;
    case kWSAENOTSOCK:
      // exchange lets a single caller through, so the message appears once per run even with
      // several threads.
      if (!badSocketSeen.exchange(true)) {
        ZQprintf("QVP/AppleTalk: Session failed -- BAD SOCKET (%lu)\n", static_cast<unsigned long>(e));
      }
      return 1075;
    case kWSAEADDRINUSE: result = 1045; break;
    case kWSAENETDOWN:
    case kWSAENETRESET:
    case kWSAECONNABORTED:
    case kWSAECONNRESET:
    case kWSAENOTCONN:
    case kWSAESHUTDOWN: result = 1027; break;
    case kWSAENETUNREACH:
    case kWSAETIMEDOUT: result = 1044; break;
    default:
      ZQprintf("QVP/AppleTalk: Untranslated WinSock error %lu\n", static_cast<unsigned long>(e));
      // Returns directly, as its message is printed whatever print says.
      return 1075;
  }
  if (print != 0) ZQprintf("QV/AppleTalk: Error %u (%u)\n", unsigned(result), unsigned(winsockError));
  return result;
}

void FormatDDPAddr(char* text, size_t room, const uint32_t* network, const uint32_t* node,
                   const uint32_t* socket) {
  if (text == nullptr || room == 0) return;
  // Three numbers of up to ten digits, two dots and the NUL need 33 bytes, so used stays within
  // the buffer. Network 4660, node 5 and socket 72 give "4660.5.72"; a null part is left out.
  char whole[48] = {};
  size_t used = 0;
  if (network != nullptr)
    used += size_t(std::snprintf(whole + used, sizeof whole - used, "%lu.", static_cast<unsigned long>(*network)));
  if (node != nullptr)
    used += size_t(std::snprintf(whole + used, sizeof whole - used, "%lu", static_cast<unsigned long>(*node)));
  if (socket != nullptr)
    (void)std::snprintf(whole + used, sizeof whole - used, ".%lu", static_cast<unsigned long>(*socket));
  // Cuts the text to room and still ends it with a NUL.
  std::snprintf(text, room, "%s", whole);
}
