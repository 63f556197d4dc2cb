// Statistics lines carry user names, addresses and message texts from clients, a delimiter from
// the statistics form and counter lists from monitoring requests: the line layout, the buffers
// and the counter list must take any bytes and any count.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/text/zqstring.h"
#include "postoffice/stats/asynclog.h"
#include "postoffice/stats/statcounters.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "seams/server/engineseam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // The first bytes choose the configuration, the rest is split into the texts.
  tStatsBillControl form{};
  form.format = data[0] & 1 ? 1 : 2;
  form.period = 0;  // no file: the lines are formatted and offered only
  form.address = data[1] & 1;
  form.group = data[1] & 2;
  form.fixedDates = data[1] & 4;
  const uint8_t delimiterLength = data[2] % 8;
  const std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string delimiter = rest.substr(0, delimiterLength);
  form.delimiter[0] = uint8_t(delimiter.size());
  memcpy(form.delimiter + 1, delimiter.data(), delimiter.size());
  ProcessStatsFile(form);

  const std::string texts = rest.substr(delimiter.size());
  const size_t third = texts.size() / 3;
  tSessionRec session;
  session.sessNum = int16_t(data[3]);
  session.state = int16_t(data[4] % 8);
  session.clientKind = int16_t(data[5] % 30);
  session.lineKind = int16_t(data[6] % 5);
  session.rateIndex = int16_t(int8_t(data[7]));
  const std::string user = texts.substr(0, third);
  const std::string address = texts.substr(third, third);
  const std::string message = texts.substr(2 * third);
  pstrncpy(session.userID, reinterpret_cast<const unsigned char*>(
                               (std::string(1, char(user.size() > 31 ? 31 : user.size())) + user)
                                   .c_str()), 31);
  strncpy(session.address, address.c_str(), sizeof session.address - 1);
  sgd = data[0] & 2 ? &session : nullptr;
  StatsLog(int32_t(data[3]) * 7, "%s", message.c_str());
  StatsLogin(data[4] & 1 ? 0 : 1035);
  sgd = nullptr;

  CAsyncLog* log = new CAsyncLog(0, nullptr);
  for (int i = 0; i < 4; ++i) log->BufferLine(texts.data(), uint32_t(texts.size()), 0);
  log->ReleaseNextPeriod();
  log->Dispose();

  tControlStats list{};
  memcpy(&list.count, data + 1, sizeof list.count);
  for (int i = 0; i < kMaxControlStats; ++i) list.entries[i].id = uint16_t(data[i % size] * 37);
  RecordControlStats(gStats, &list);
  RecordStatCounter(1, 0, &list);
  StatsResetForTests();
  return 0;
}
