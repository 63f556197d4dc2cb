/*
 * Builds and checks IPX datagrams in flat byte buffers, and keeps a locked list of names with
 * their addresses. Writing and reading share the same header offsets, so the two must change
 * together. AnswerQuery joins both halves: it parses a received datagram, checks that it carries a
 * service query, then wraps one answer per matching name in a new datagram. The registry methods
 * take a non-recursive mutex themselves, so none may call another while holding it.
 */
#include "transport/datagram/ipxudp.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "transport/datagram/netorder.h"

#include "transport/datagram/sap.h"

namespace {

// An address as it stands in the header: network (4), node (6), socket number (2).
constexpr size_t kAddrBytes = 12;
// Checksum stands at 0, length at 2, transport control at 4 and packet type at 5; the destination
// then fills bytes 6 to 17 and the source 18 to 29.
constexpr size_t kDest = 6, kSource = 18;

void PutAddr(uint8_t* p, const tIPXAddr& a) {
  PutNetLong(p, a.network);
  std::memcpy(p + 4, a.node, sizeof a.node);
  PutNetWord(p + 10, a.socket);
}
tIPXAddr GetAddr(const uint8_t* p) {
  tIPXAddr a;
  a.network = NetLong(p);
  std::memcpy(a.node, p + 4, sizeof a.node);
  a.socket = NetWord(p + 10);
  return a;
}

// Sizes are compared first because strncasecmp over the length of a alone would let "SRV" match
// "srv2".
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

bool operator==(const tIPXAddr& a, const tIPXAddr& b) {
  return a.network == b.network && a.socket == b.socket &&
         std::memcmp(a.node, b.node, sizeof a.node) == 0;
}

size_t WriteIPXDatagram(const tIPXAddr& dest, const tIPXAddr& source, uint8_t packetType,
                        const uint8_t* data, size_t dataLength, uint8_t* out, size_t room) {
  // At most 576 - 30 = 546 data bytes pass. Testing this before the sum keeps length from wrapping
  // and within the 16-bit length field.
  if (out == nullptr || dataLength > kIPXMaxDatagram - kIPXHeaderBytes) return 0;
  const size_t length = kIPXHeaderBytes + dataLength;
  if (room < length || (dataLength > 0 && data == nullptr)) return 0;
  PutNetWord(out, kIPXNoChecksum);
  PutNetWord(out + 2, uint16_t(length));
  out[4] = 0;  // transport control: no router passed yet
  out[5] = packetType;
  PutAddr(out + kDest, dest);
  PutAddr(out + kSource, source);
  // memmove permits data that already stands in out behind the header; data in the first 30 bytes
  // would be overwritten by now.
  if (dataLength > 0) std::memmove(out + kIPXHeaderBytes, data, dataLength);
  return length;
}

bool ReadIPXDatagram(const uint8_t* datagram, size_t length, tIPXHeader* header,
                     const uint8_t** data, size_t* dataLength) {
  if (datagram == nullptr || length < kIPXHeaderBytes) return false;
  if (NetWord(datagram) != kIPXNoChecksum) return false;
  const uint16_t covered = NetWord(datagram + 2);
  // A 60-byte payload whose length field says 40 yields 10 data bytes; a field of 61 is refused,
  // which keeps readers inside the buffer.
  if (covered < kIPXHeaderBytes || covered > length) return false;
  if (header != nullptr) {
    header->length = covered;
    header->transportControl = datagram[4];
    header->packetType = datagram[5];
    header->dest = GetAddr(datagram + kDest);
    header->source = GetAddr(datagram + kSource);
  }
  // This points into the caller's buffer, so it lasts no longer than that buffer.
  if (data != nullptr) *data = datagram + kIPXHeaderBytes;
  if (dataLength != nullptr) *dataLength = covered - kIPXHeaderBytes;
  return true;
}

static_assert(kSource + kAddrBytes == kIPXHeaderBytes);

// For example, ipv4 01020304h with port 810 (032Ah) gives the node bytes 01 02 03 04 03 2A.
void IPXNodeFromEndpoint(uint32_t ipv4, uint16_t port, uint8_t node[6]) {
  PutNetLong(node, ipv4);
  PutNetWord(node + 4, port);
}

bool IsIPXBroadcastNode(const uint8_t node[6]) {
  return std::all_of(node, node + 6, [](uint8_t b) { return b == 0xFF; });
}

bool EndpointFromIPXNode(const uint8_t node[6], uint32_t* ipv4, uint16_t* port) {
  // The broadcast node needs its own test, as its last two bytes would read as port 65535. The
  // outputs stay untouched on false.
  if (IsIPXBroadcastNode(node) || NetWord(node + 4) == 0) return false;
  if (ipv4 != nullptr) *ipv4 = NetLong(node);
  if (port != nullptr) *port = NetWord(node + 4);
  return true;
}

int CIPXNames::Register(const std::string& name, const tIPXAddr& address) {
  // A NUL inside the name would end it early in the fixed name field of an answer.
  if (name.empty() || name.size() > kSAPNameBytes || name.find('\0') != std::string::npos)
    return 1074;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const tName& n : names_) {
    if (SameName(n.name, name)) return n.address == address ? 0 : 1074;
  }
  names_.push_back({name, address});
  return 0;
}

int CIPXNames::Deregister(const std::string& name, const tIPXAddr& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = names_.begin(); it != names_.end(); ++it) {
    if (SameName(it->name, name) && it->address == address) {
      names_.erase(it);
      return 0;
    }
  }
  return 1074;
}

bool CIPXNames::IsRegistered(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(names_.begin(), names_.end(),
                     [&](const tName& n) { return SameName(n.name, name); });
}

size_t CIPXNames::AnswerQuery(const uint8_t* datagram, size_t length, const tIPXAddr& listener,
                              std::vector<std::vector<uint8_t>>* replies) const {
  tIPXHeader header;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
  if (replies == nullptr || !ReadIPXDatagram(datagram, length, &header, &data, &dataLength))
    return 0;
  uint16_t serverType = 0;
  if (header.dest.socket != kSAPSocket || !ReadSAPQuery(data, dataLength, &serverType) ||
      serverType != kSAPServerType) {
    return 0;
  }
  // The reply comes from the service socket, while the entry inside it carries the socket number
  // the name was registered with.
  tIPXAddr from = listener;
  from.socket = kSAPSocket;
  std::lock_guard<std::mutex> lock(mutex_);
  size_t answers = 0;
  for (const tName& n : names_) {
    if (!(n.address == listener)) continue;
    tSAPEntry entry;
    entry.serverType = kSAPServerType;
    // No terminator is copied: entry.name starts zeroed with 49 bytes, and Register admits at most
    // 48.
    std::memcpy(entry.name, n.name.data(), n.name.size());
    entry.network = n.address.network;
    std::memcpy(entry.node, n.address.node, sizeof entry.node);
    entry.socket = n.address.socket;
    entry.hops = 1;
    uint8_t answer[2 + kSAPEntryBytes];
    const size_t answerLength = BuildSAPAnswer(entry, answer, sizeof answer);
    // The sizes add up to 30 + 2 + 64 = 96 bytes.
    std::vector<uint8_t> reply(kIPXHeaderBytes + answerLength);
    reply.resize(WriteIPXDatagram(header.source, from, kIPXPacketSAP, answer, answerLength,
                                  reply.data(), reply.size()));
    replies->push_back(std::move(reply));
    ++answers;
  }
  return answers;
}

CIPXNames& IPXNames() {
  static CIPXNames names;
  return names;
}
