// The datagrams the notify table reads from outside: a registration (the sender's address, the
// name, the proof and the character set as the dispatcher cuts them from request 56), asked twice
// so that the second meets the pending entry of the first, then ageing and a new-item notice over
// what the table holds; and the rest of the input as what services send back: a directory
// service's answer to a login, a voice service's call progress and the value of a log line.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "messaging/gateways/services.h"
#include "messaging/gateways/svcvoice.h"
#include "messaging/notices/notifytable.h"
#include "store/item/itemrecs.h"

namespace {

uint32_t gNow = 3000000000u;

int Sent(const uint8_t*, int16_t, const uint8_t* record, uint32_t length) {
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = uint8_t(sum + record[i]);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kRecord = 38;
  if (size < kNotifyAddrSize + kRecord) return 0;
  static const bool ready = [] {
    tNotifyServices services;
    services.send = Sent;
    services.now = [] { return gNow; };
    SetNotifyServices(services);
    return true;
  }();
  (void)ready;
  (void)CreateNotifyTable(4);
  uint8_t address[kNotifyAddrSize];
  std::memcpy(address, data, sizeof address);
  const uint8_t* record = data + kNotifyAddrSize;
  uint8_t name[16] = {};
  name[0] = record[0] > 15 ? 15 : record[0];
  std::memcpy(name + 1, record + 1, name[0]);
  uint8_t proof[18] = {};
  proof[0] = record[16] > 17 ? 17 : record[16];
  std::memcpy(proof + 1, record + 17, proof[0]);
  uint16_t charset = 0;
  std::memcpy(&charset, record + 34, sizeof charset);
  const uint8_t empty[1] = {0};
  (void)RegisterListener(address, name, empty, "fuzz", charset);
  (void)RegisterListener(address, name, proof, "fuzz", charset);
  gNow += record[36];
  AgeNotifyTable();
  tItemRec item;
  std::memset(item.bytes, 0, sizeof item.bytes);
  CheckNotify(1, 2, name, item);
  SetNotifyState(1, 2, record[37] % 3, record[37] & 1);
  const size_t rest = size - kNotifyAddrSize - kRecord;
  DispatchDSAuthResult(record + kRecord, int32_t(rest));
  tCallProgress progress;
  DecodeCallProgress(record + kRecord, int32_t(rest), &progress);
  char text[kSvcLogTextMost + 1];
  (void)ISLogText(record + kRecord, int32_t(rest), text);
  return 0;
}
