// The reminder queue file "AlarmQ" and the event fields of a calendar item's soft data, as the
// server folder and a calendar may hold them: any bytes decode to a queue no longer than the
// file holds (never from its count alone) that writes out and reads back the same, and any soft
// data read as an event without reading past the item.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messaging/calendar/alarmq.h"
#include "messaging/calendar/calevent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tAlarmRec> queue;
  uint32_t lastAlarm = 0;
  if (AlarmQueueDecode(data, size, &queue, &lastAlarm) == 0) {
    if (size < kAlarmQHeaderSize || queue.size() > size - kAlarmQHeaderSize) abort();
    const std::vector<uint8_t> bytes = AlarmQueueEncode(queue, lastAlarm);
    std::vector<tAlarmRec> again;
    uint32_t lastAgain = 0;
    if (AlarmQueueDecode(bytes.data(), bytes.size(), &again, &lastAgain) != 0) abort();
    if (again.size() != queue.size() || lastAgain != lastAlarm) abort();
    for (size_t i = 0; i < queue.size(); ++i) {
      if (again[i].time != queue[i].time || again[i].user != queue[i].user ||
          !(again[i].calendar == queue[i].calendar) || again[i].uniqueID != queue[i].uniqueID)
        abort();
    }
  }
  // The same bytes as an item record: the lengths as given, the soft data after them.
  tItemRec item;
  std::memset(item.bytes, 0, sizeof item.bytes);
  std::memcpy(item.bytes, data, size < sizeof item.bytes ? size : sizeof item.bytes);
  tCalendarEventRec event;
  ItemRecToCalEvent(item, &event);
  if (event.location[0] > 31 || event.secondText[0] > 31) abort();
  (void)GetEventExpiry(item);
  return 0;
}
