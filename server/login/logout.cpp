#include "server/login/logout.h"

#include "messaging/gateways/gwrun.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "server/login/loginprofile.h"
#include "server/session/serviceloop.h"
#include "server/session/session.h"
#include "store/itemupd/itemupd.h"
#include "store/profile/userprof.h"

namespace {

constexpr uint32_t kDaySeconds = 86400;
// The client kind of an internet account's logins, whose profile the session does not write.
constexpr int16_t kClientInternet = 14;

}  // namespace

int doLogout(const uint8_t* /*request*/, int16_t /*code*/) {
  // The called peer's return run on this server's outgoing run ends: the link stays for the
  // run, which logs out of the peer next.
  if (GWOutgoingRunAccount() != 0) {
    EndLogin(1);
    sgd->remoteGateway = 0;
    sgd->state = kSessGateway;
    return 0;
  }
  EndSession(1, 0);
  return 0;
}

tLogoutTotals SettleConnectTime(tSessionRec* session, uint32_t connected) {
  tLogoutTotals totals;
  tUserProfile* profile =
      session->userProfile != nullptr ? &session->userProfile->profile : nullptr;
  if (session->noProfile != 0 || profile == nullptr) {
    totals.totalConnect = connected;
    totals.remaining = 1;
    return totals;
  }
  CheckMailBoxNotifyState(int16_t(UserProf::U16(*profile, UserProf::kMailboxVolume)),
                          int32_t(UserProf::U32(*profile, UserProf::kMailboxDirID)), 1);
  const uint32_t total = UserProf::U32(*profile, UserProf::kTotalConnect) + connected;
  const uint32_t today = UserProf::U32(*profile, UserProf::kUsedToday) + connected;
  UserProf::SetU32(profile, UserProf::kTotalConnect, total);
  UserProf::SetU32(profile, UserProf::kUsedToday, today);
  UsageOf(session).connectSeconds += connected;
  MonitorLog(kStatsEventLogout, nullptr);
  // Logouts are counted with the logins' event class.
  if (Stats.events[0] != 0)
    StatsLog(kStatsEventLogout, "%lu,%d", static_cast<unsigned long>(connected),
             int(session->sessNum));
  const int64_t allowance = session->privs != nullptr ? session->privs->dailyTimeLimit : 0;
  const int64_t left = allowance - int64_t(today);
  totals.remaining = left < 0 ? 1 : left > kDaySeconds ? 0 : uint32_t(left);
  const bool internetLogin = false;  // no internet accounts before messaging
  if (session->guest == 0 && !(internetLogin && session->clientKind == kClientInternet)) {
    // The connect times lie beyond the first 626 bytes; the unread marks the session changed go
    // with them (a profile read without its table keeps the file's as it is). The logout's reply
    // does not wait for the disk: the save is flushed and swapped in behind it (the next login
    // reads it meanwhile; a crash before then leaves the profile as it was).
    tUPShared* shared = session->userProfile->table != 0 ? session->userProfile : nullptr;
    if (int error = SaveUserProfBehind(session->userVolume, session->userDirID, profile, shared,
                                       shared != nullptr ? kUPIOAll : kUPIONoTable)) {
      ReportErr("Unable to save user profile", error);
    }
  }
  totals.totalConnect = total;
  return totals;
}
