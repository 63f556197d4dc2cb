// Statistics lines carry user names, addresses and message texts from clients, a delimiter from
// the statistics form and counter lists from monitoring requests: the line layout (event lines
// and login lines, with the login switch on or monitors attached), the buffers and the counter
// list must take any bytes and any count.
//
// Input: 10 bytes of switches, then the delimiter, then the texts (user, session address, link
// address, message) in four equal shares.
//   [0] bit 0 format "7", bit 1 a session, bit 2 the login switch, bit 3 monitors attached,
//       bit 4 a command-line session, bit 5 a gateway session, bit 6 secondary, bit 7 a failed
//       login
//   [1] bit 0 address, bit 1 group, bit 2 fixed dates, bit 3 a QVP link, bit 4 a command-line
//       link
//   [2] delimiter length (mod 8)  [3] session number and event code  [4] session state
//   [5] client kind  [6] line kind  [7] rate index  [8] port type  [9] the failed login's error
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
#include "seams/transport/transportseam.h"

namespace {

constexpr size_t kSwitches = 10;

// The link's address text: a share of the input, as a transport would report a peer's name.
std::string gLinkAddress;

void LinkAddress(uint32_t, char* out) {
  strncpy(out, gLinkAddress.c_str(), kClientAddressSize - 1);
  out[kClientAddressSize - 1] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSwitches) return 0;
  tStatsBillControl form{};
  form.format = data[0] & 1 ? 1 : 2;
  form.period = 0;  // no file: the lines are formatted and offered only
  form.address = data[1] & 1;
  form.group = (data[1] >> 1) & 1;
  form.fixedDates = (data[1] >> 2) & 1;
  form.events[0] = (data[0] >> 2) & 1;  // the login switch
  const uint8_t delimiterLength = data[2] % 8;
  const std::string rest(reinterpret_cast<const char*>(data + kSwitches), size - kSwitches);
  const std::string delimiter = rest.substr(0, delimiterLength);
  form.delimiter[0] = uint8_t(delimiter.size());
  memcpy(form.delimiter + 1, delimiter.data(), delimiter.size());
  ProcessStatsFile(form);

  const std::string texts = rest.substr(delimiter.size());
  const size_t quarter = texts.size() / 4;
  const std::string user = texts.substr(0, quarter);
  const std::string address = texts.substr(quarter, quarter);
  gLinkAddress = texts.substr(2 * quarter, quarter);
  const std::string message = texts.substr(3 * quarter);

  tSessionRec session;
  session.sessNum = int16_t(data[3]);
  session.state = int16_t(data[4] % 8);
  session.cmdLineSession = (data[0] >> 4) & 1;
  session.gatewaySession = (data[0] >> 5) & 1;
  session.secondary = (data[0] >> 6) & 1;
  session.qvpLink = data[1] & 8 ? 1 : 0;
  session.cmdLineLink = data[1] & 16 ? 2 : 0;
  session.clientKind = int16_t(data[5] % 30);
  session.lineKind = int16_t(data[6] % 5);
  session.rateIndex = int16_t(int8_t(data[7]));
  session.portType = int16_t(data[8] % 24);
  const unsigned char length = user.size() > 31 ? 31 : (unsigned char)user.size();
  session.userID[0] = length;
  memcpy(session.userID + 1, user.data(), length);
  strncpy(session.address, address.c_str(), sizeof session.address - 1);

  TransportSetAddressTextProc(&LinkAddress);
  gServerMonitors = (data[0] >> 3) & 1;
  sgd = data[0] & 2 ? &session : nullptr;
  StatsLog(int32_t(data[3]) * 7, "%s", message.c_str());
  // The caller's format is a text of the program, but may hold the delimiter's commas.
  StatsLog(kStatsEventFormat, "%s,%s", user.c_str(), message.c_str());
  StatsLogin(data[0] & 0x80 ? 1000 + int32_t(data[9]) : 0);
  MonitorLog(int32_t(data[3]) + (data[9] & 1 ? 1000 : 0), nullptr);
  sgd = nullptr;
  gServerMonitors = 0;
  TransportSetAddressTextProc(nullptr);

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
