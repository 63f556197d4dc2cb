/*
 * Exchanges single request and reply packets through a link handle, outside the link's windowed
 * exchange. A request is taken with GetPacket, checked and converted by ReadDatagramRequest, and
 * its buffer is then given back with RlsBuf. A reply points the link at its destination, resets it
 * and goes out as one packet built here by hand.
 */
#include "transport/datagram/dgramport.h"

#include <cstring>

#include "protocol/qvpconvert.h"
#include "protocol/qvprecord.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/qvpcheck.h"
#include "transport/link/qvpconst.h"
#include "transport/datagram/dldgram.h"

namespace {

constexpr uint32_t kHeader = 7;

}  // namespace

int QVPSetNetAddr(tLinkCB link, tQVNetAddr* address, uint32_t seed) {
  CDLink* dl = QVPDataLink(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  dl->SetDestAddr(address);
  dl->SetReceiveSeed(seed);
  // Reset comes last: a datagram link copies its identification word, which SetDestAddr has just
  // taken from the address, into its outgoing control bytes there.
  dl->Reset();
  return 0;
}

int QVPNetAddrToStr(tLinkCB link, const tQVNetAddr* address, char* text, size_t room) {
  if (text != nullptr && room != 0) text[0] = '\0';
  CDLink* dl = QVPDataLink(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  dl->NetAddrToStr(address, text, room);
  return 0;
}

bool ReadDatagramRequest(const uint8_t* datagram, uint32_t length, uint8_t* record, int* code) {
  *code = 0;
  std::memset(record, 0, kQVPRecordSize);
  if (datagram == nullptr || length < kHeader) return false;
  // The payload its length byte names, as far as it arrived.
  uint32_t payload = datagram[6];
  // A 20-byte datagram whose length byte says 50 is cut to 13 payload bytes here, and the
  // comparison with datagram[6] below then refuses it.
  if (payload > length - kHeader) payload = length - kHeader;
  uint8_t packet[kHeader + 255];
  std::memcpy(packet, datagram, kHeader + payload);
  const uint16_t sent = uint16_t((packet[4] << 8) | packet[5]);
  packet[4] = packet[5] = 0;
  // The length byte counts in the sum as it came, so a cut datagram fails the check.
  if (CalcCS(packet, kHeader + datagram[6]) != sent || payload != datagram[6]) return false;
  std::memcpy(record, packet + kHeader, payload);
  *code = datagram[3];
  QVConvertRequest(record, *code);
  return true;
}

int QVPGetDatagramRequest(tLinkCB link, uint8_t* record, int* code, tQVNetAddr* sender,
                          int* badCheck, bool* taken) {
  *code = 0;
  *taken = false;
  if (badCheck != nullptr) *badCheck = -1;
  CDLink* dl = QVPDataLink(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  uint8_t* packet = nullptr;
  uint32_t length = 0;
  if (int err = dl->GetPacket(&packet, &length)) return err;
  if (packet == nullptr) return 0;
  *taken = true;
  int command = 0;
  if (ReadDatagramRequest(packet, length, record, &command)) {
    *code = command;
    *sender = tQVNetAddr{};
    // The sender is found through the packet's buffer, so this has to happen before RlsBuf frees
    // that buffer for another receive.
    dl->GetSender(packet, sender);
    sender->peerSession = 0;
  } else if (badCheck != nullptr && length >= kHeader) {
    *badCheck = packet[3];
  }
  dl->RlsBuf(packet);
  return 0;
}

int QVPSendDatagramReply(tLinkCB link, tQVNetAddr* address, int code, const uint8_t* reply,
                         uint32_t length) {
  CDLink* dl = QVPDataLink(link);
  if (dl == nullptr || length > 255) return kQVPErrLinkFailed;
  dl->SetDestAddr(address);
  dl->SetReceiveSeed(0);
  dl->Reset();
  uint8_t packet[kHeader + 255] = {};
  packet[0] = uint8_t(address->peerSession);
  packet[1] = uint8_t(address->peerSession >> 8);
  packet[2] = 0;
  packet[3] = uint8_t(code);
  packet[6] = uint8_t(length);
  uint8_t record[kQVPRecordSize] = {};
  std::memcpy(record, reply, length);
  // The conversion works on a copy, which leaves the caller's reply in host order.
  QVConvertReply(record, code);
  std::memcpy(packet + kHeader, record, length);
  // The sum is taken while bytes 4 and 5 are still zero, as the reader takes it, then stored high
  // byte first: 0x1234 becomes 0x12, 0x34.
  const uint16_t sum = CalcCS(packet, kHeader + length);
  packet[4] = uint8_t(sum >> 8);
  packet[5] = uint8_t(sum);
  const int err = dl->SendPacket(packet, kHeader + length);
  // An answer outside the link's own exchange leaves now, not with the link's next step.
  dl->PushOutput();
  return err == kQVPErrBusy ? 0 : err;
}
