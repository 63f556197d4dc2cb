// A field a client posts on a calendar event or reminder form, as the update record carries it:
// any length word and value give a field buffer read within the record, and storing it as an
// attendee's own field keeps the texts within their 31 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messaging/calendar/calevent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t update[512] = {0};
  std::memcpy(update, data, size < sizeof update ? size : sizeof update);
  const tFieldBuf value = PostedFieldValue(update);
  (void)FieldBufNumber(value);
  for (int32_t field : {1003, 1005, 1008, 1010, 1048, 8021, 1001}) {
    tCalendarEventRec event;
    std::memset(&event, 0, sizeof event);
    const int stored = CustomizeCalendarEvent(&event, field, value);
    if (stored != (CustomizedCalendarField(field) != 0 || field == 1048 ? 1 : 0)) abort();
    if (event.secondText[0] > 31 || event.location[0] != 0) abort();
  }
  return 0;
}
