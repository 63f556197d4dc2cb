#include "server/system/control.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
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
#include "server/system/startup.h"
#include "store/itemupd/itemupd.h"

namespace {

constexpr int16_t kNotImplemented = 1017;
// Task message 8: a waiting line is closed and opened again.
constexpr tSessReq kMsgResetIdleLine = 8;
// The user ID of a forced log-off: a length byte and at most 15 characters from offset 6.
constexpr size_t kForceNameAt = 6;
constexpr size_t kForceNameMax = 15;

int16_t Word(const uint8_t* request, size_t at) {
  int16_t value = 0;
  std::memcpy(&value, request + at, sizeof value);
  return value;
}

int RunControl(int16_t control, const uint8_t* request) {
  switch (control) {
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
    case kControlAudit:
    case kControlPoliteShutDown:
    case 10: case 11: case 12: case 13: case 14:
      // The audit queue, the home-server gateway, the mirror commands, the console commands and
      // the statistics requests are services this server does not run yet.
      return kNotImplemented;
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
    result = int16_t(RunControl(control, request));
  }
  std::memcpy(reply, &result, sizeof result);
  std::memcpy(reply + 2, &control, sizeof control);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

int doGetSysProf(const uint8_t* request, int16_t code) {
  (void)request;
  int error = 0;
  if (IsAdmin(&error) != 0) {
    error = OpenSysProf(nullptr);
    if (error == 0) return 0;
  }
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t result = int16_t(error);
  std::memcpy(reply, &result, sizeof result);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

void InstallServerControl() {
  (void)SetRequestHandler(kReqControl, doControl);
  (void)SetRequestHandler(kReqGetSysProf, doGetSysProf);
}
