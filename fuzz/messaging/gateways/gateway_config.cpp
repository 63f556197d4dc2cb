// Reads untrusted bytes as a gateway configuration document's form data, converts its two
// schedules and computes the next run from them at a few moments of a week: bad records are
// refused, and no field value makes the schedule arithmetic misbehave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/time/zqtime.h"
#include "messaging/gateways/gwconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  tGWConfig block = DefaultGWConfig();
  tGWFormTexts texts;
  tGWSched read[2];
  InitGWS(&read[0]);
  InitGWS(&read[1]);
  if (ReadGWFormData(data, int32_t(size), &block, &texts, read) != 0) return 0;
  // Texts stay within their fields.
  if (block.peerPassword[0] > 12 || block.accountUserID[0] > 15 || block.peerUserID[0] > 15 ||
      block.connAddress[0] > 127) {
    std::abort();
  }
  tGWSchedList schedules;
  for (tGWSched& s : read) {
    FixGWS(&s);
    schedules.push_back(s);
  }
  const uint32_t monday = uint32_t(ZQSecondsFrom1904(2026, 12, 14, 0, 0, 0));
  for (uint32_t hour = 0; hour < 7 * 24; hour += 13) {
    const uint32_t now = monday + hour * 3600 + 17 * 60;
    const uint32_t next = ScheduleGW(schedules, block.periodicCount, block.periodicUnit, now);
    if (next != 0 && next < now) std::abort();
  }
  return 0;
}
