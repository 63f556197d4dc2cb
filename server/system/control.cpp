#include "server/system/control.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/console/zqconsole.h"
#include "base/format/zqprintf.h"
#include "messaging/gateways/gwtable.h"
#include "postoffice/report/sessreq.h"
#include "poadmin/sysprof/sysprof.h"
#include "postoffice/server/sysprofile.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/session/dispatch.h"
#include "server/session/engine.h"
#include "server/login/loginprivs.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "server/system/commands.h"
#include "server/system/startup.h"
#include "server/system/maintenance.h"
#include "server/system/status.h"
#include "store/itemupd/itemupd.h"
#include "zqfile/fid/fidmirror.h"

namespace {

constexpr int16_t kNotImplemented = 1017;
// A console command's value and text in the request (the text ends at its NUL, and at most
// kCommandTextMax characters are taken).
constexpr size_t kCommandValueAt = 4;
constexpr size_t kCommandTextAt = 8;
constexpr size_t kCommandTextMax = 255;
constexpr int16_t kVersionMismatch = 1001;
// Task message 8: a waiting line is closed and opened again.
constexpr tSessReq kMsgResetIdleLine = 8;
// The user ID of a forced log-off: a length byte and at most 15 characters from offset 6.
constexpr size_t kForceNameAt = 6;
constexpr size_t kForceNameMax = 15;
// Server control 14: the statistics block in the request and in the reply.
constexpr int16_t kControlStatistics = 14;
constexpr size_t kStatsHeadAt = 2;
constexpr size_t kStatsCountAt = 8;
constexpr size_t kStatsEntriesAt = 10;
constexpr size_t kStatsEntrySize = 10;
constexpr size_t kStatsReplyAt = 4;
// Server control 10: the gateway's name, length-prefixed from offset 2 (empty: every gateway).
constexpr size_t kGatewayNameAt = 2;
constexpr size_t kGatewayNameMax = 31;

int16_t Word(const uint8_t* request, size_t at) {
  int16_t value = 0;
  std::memcpy(&value, request + at, sizeof value);
  return value;
}

// Server control 14: the counters the request lists (its block from offset 2: a 6-byte head,
// the entry count at 8, entries of a 16-bit id and an 8-byte value from 10) are answered in the
// reply from offset 4 (count at 10, entries from 12). A count outside 0-64 is answered as sent.
int RunStatistics(const uint8_t* request, uint8_t* reply) {
  tControlStats stats{};
  std::memcpy(stats.header, request + kStatsHeadAt, sizeof stats.header);
  stats.count = Word(request, kStatsCountAt);
  const int16_t entries = stats.count >= 0 && stats.count <= kMaxControlStats ? stats.count : 0;
  for (int16_t i = 0; i < entries; ++i) {
    const uint8_t* entry = request + kStatsEntriesAt + size_t(i) * kStatsEntrySize;
    std::memcpy(&stats.entries[i].id, entry, 2);
    std::memcpy(&stats.entries[i].value, entry + 2, 8);
  }
  const int result = HandleStatsRequest(0, 0, &stats);
  std::memcpy(reply + kStatsReplyAt, stats.header, sizeof stats.header);
  std::memcpy(reply + kStatsReplyAt + 6, &stats.count, 2);
  for (int16_t i = 0; i < entries; ++i) {
    uint8_t* entry = reply + kStatsReplyAt + 8 + size_t(i) * kStatsEntrySize;
    std::memcpy(entry, &stats.entries[i].id, 2);
    std::memcpy(entry + 2, &stats.entries[i].value, 8);
  }
  return result;
}

int RunControl(int16_t control, const uint8_t* request, uint8_t* reply) {
  switch (control) {
    case kControlAudit: {
      int32_t objectID = 0;
      std::memcpy(&objectID, request + 2, sizeof objectID);
      (void)AppendToAuditQueue(objectID);
      return 0;
    }
    case kControlStatistics:
      return RunStatistics(request, reply);
    case kControlFastShutDown:
      RequestFastShutdown();
      return 0;
    case kControlRestart:
      ServerRestart = 1;
      RequestFastShutdown();
      return 0;
    case kControlReadSystemProfile:
      return int(RWSysProfile(ServerVol, ServerDir.root, nullptr, &SysProfile, 1));
    case kControlWriteSystemProfile:
      return int(RWSysProfile(ServerVol, ServerDir.root, nullptr, &SysProfile, 0));
    case kControlForceLogoff: {
      tForceOffTarget target;
      target.clientObjID = Word(request, 2);
      target.index = Word(request, 4);
      const size_t length = std::min<size_t>(request[kForceNameAt], kForceNameMax);
      target.name[0] = uint8_t(length);
      std::memcpy(target.name + 1, request + kForceNameAt + 1, length);
      return ForceUserOff(target);
    }
    case kControlDisable:
      ServerDisabled = 1;
      return 0;
    case kControlEnable:
      ServerDisabled = 0;
      return 0;
    case kControlResetModems:
      (void)GlobalSessReq(kMsgResetIdleLine, nullptr, 0);
      ResetDispatchers();
      return 0;
    case kControlMirrorOff:
      return int(fidMirrorCommand(0, 0));
    case kControlMirrorOn:
      return int(fidMirrorCommand(0, 1));
    case kControlForceGateway: {
      uint8_t name[kGatewayNameMax + 1] = {0};
      name[0] = uint8_t(std::min<size_t>(request[kGatewayNameAt], kGatewayNameMax));
      std::memcpy(name + 1, request + kGatewayNameAt + 1, name[0]);
      return ForceGateway(name, 0);
    }
    case kControlCommand: {
      int32_t value = 0;
      std::memcpy(&value, request + kCommandValueAt, sizeof value);
      const char* text = reinterpret_cast<const char*>(request + kCommandTextAt);
      const std::string bounded(text, strnlen(text, kCommandTextMax));
      return HandleZQCommand(Word(request, 2), value, bounded.c_str());
    }
    case kControlPoliteShutDown:
      // The operator sees the shutdown; the home-server gateway does not replicate at shutdown
      // in this build, so the server is asked to end politely at once.
      ZQShowConsole();
      RequestPoliteShutdown();
      return 0;
    default:
      ZQprintf("Unknown control request: %d\n", int(control));
      return kNotImplemented;
  }
}

}  // namespace

int doControl(const uint8_t* request, int16_t code) {
  const int16_t control = Word(request, 0);
  uint8_t reply[kReplyRecordSize] = {};
  int error = 0;
  int16_t result = 0;
  if (IsAdmin(&error) == 0) {
    result = int16_t(error);
  } else {
    result = int16_t(RunControl(control, request, reply));
  }
  std::memcpy(reply, &result, sizeof result);
  std::memcpy(reply + 2, &control, sizeof control);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

int doGetSysProf(const uint8_t* request, int16_t code) {
  (void)request;
  int error = 0;
  // Anybody else gets the home-server gateway's form, which itself lets only the owner in.
  if (IsAdmin(&error) != 0 || SysProfServices().gatewayForm != nullptr) {
    error = OpenSysProf(nullptr);
    if (error == 0) return 0;
  }
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t result = int16_t(error);
  std::memcpy(reply, &result, sizeof result);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

int doPutSysProf(const uint8_t* request, int16_t code) {
  (void)request;
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t result = kVersionMismatch;
  std::memcpy(reply, &result, sizeof result);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

void InstallServerControl() {
  (void)SetRequestHandler(kReqPutSysProf, doPutSysProf);
  (void)SetRequestHandler(kReqControl, doControl);
  (void)SetRequestHandler(kReqGetSysProf, doGetSysProf);
}
