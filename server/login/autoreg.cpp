#include "server/login/autoreg.h"

#include <openssl/crypto.h>

#include <cstring>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "poadmin/users/users.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/login/login.h"
#include "server/login/loginprivs.h"
#include "server/login/passwords.h"
#include "server/session/dispatch.h"
#include "server/session/serviceloop.h"
#include "server/session/session.h"
#include "store/profile/userprof.h"
#include "transport/port/portapi.h"

namespace {

constexpr int16_t kPortTCP = 8;
constexpr int16_t kPortUDP = 19;
constexpr int32_t kStatsAutoReg = 1019;
constexpr uint8_t kUserIDMax = 15;
constexpr uint8_t kBaseIDMax = 14;
constexpr int kAddressMax = 249;
constexpr int kTries = 4;
// The request's telephone and fax slots hold 12 characters each.
constexpr uint8_t kPhoneMax = 12;

void Wipe(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

// Copies a length-prefixed text of at most `most` characters from a field of `room` bytes (the
// length byte is trusted only as far as the field reaches).
void TakeText(const uint8_t* field, int room, uint8_t most, StringPtr out) {
  uint8_t n = field[0];
  if (n > most) n = most;
  if (n > room - 1) n = uint8_t(room - 1);
  out[0] = n;
  std::memcpy(out + 1, field + 1, n);
}

void SetText(uint8_t* at, ConstStringPtr text, uint8_t most) {
  const uint8_t n = text[0] < most ? text[0] : most;
  at[0] = n;
  std::memcpy(at + 1, text + 1, n);
}

}  // namespace

int OfferAutoReg(const tSessionRec* session, int16_t* clientClass) {
  const uint16_t options = SysProfile.loginFlags;
  const bool network = session != nullptr && session->lineKind == kCfgNetwork;
  const bool remoteOn = (options & kAutoRegRemote) != 0;
  const bool regularOn = (options & kAutoRegRegular) != 0;
  const bool regularPossible = regularOn;
  const bool remotePossible =
      remoteOn && (!network || session->portType == kPortTCP || session->portType == kPortUDP);
  // No UDP listener of this server is a remote one.
  const bool remoteWay = !network || (session != nullptr && IsRemoteTCP(session));
  const bool preferRemote = (remoteOn && remoteWay) || (remoteOn && !regularOn);
  if (preferRemote ? remotePossible : regularPossible) {
    *clientClass = preferRemote ? kAutoRegClassRemote : kAutoRegClassRegular;
    return 0;
  }
  if (preferRemote ? regularPossible : remotePossible) {
    *clientClass = preferRemote ? kAutoRegClassRegular : kAutoRegClassRemote;
    return 0;
  }
  return kAutoRegNotAllowed;
}

void AutoRegBaseID(ConstStringPtr userID, ConstStringPtr firstName, ConstStringPtr lastName,
                   StringPtr out) {
  uint8_t base[64] = {};
  if (userID[0] != 0) {
    SetText(base, userID, kUserIDMax);
  } else {
    uint8_t n = 0;
    if (firstName[0] != 0) base[1 + n++] = firstName[1];
    for (int i = 1; i <= lastName[0] && n < kUserIDMax; ++i) base[1 + n++] = lastName[i];
    base[0] = n;
  }
  SetText(out, base, kBaseIDMax);
}

int AutoRegister(tClientRec* entry, tUserProfile* profile) {
  entry->pgList[0] = 0;
  if (prAutoRegister >= 0) {
    (void)AddPGtoPGList(entry->pgList, prAutoRegister, 255);
  } else {
    // No group says what registered people may do: the desktop login alone, in the person's
    // own privileges, so that the account registered can be used at all.
    tPrivileges own{};
    ProfilePrivs(*profile, &own);
    own.privFlags |= kPrivDesktopLogin;
    SetProfilePrivs(profile, own);
  }
  if (entry->lastName[0] == 0) return kAutoRegNoLastName;
  uint8_t base[16] = {};
  AutoRegBaseID(entry->userID, entry->firstName, entry->lastName, base);
  if (profile->bytes[kUPLoginPassword] == 0) {
    uint8_t password[kPasswordMax + 1] = {};
    if (int error = MakePassword(password)) return error;
    std::memcpy(profile->bytes + kUPLoginPassword, password, sizeof password);
    Wipe(password, sizeof password);
  }
  int16_t clientClass = 0;
  if (int error = OfferAutoReg(sgd, &clientClass)) return error;
  entry->kind = uint16_t((entry->kind & 0xFF00) | uint16_t(clientClass));
  int error = kAutoRegTaken;
  for (int attempt = 0; attempt < kTries && error == kAutoRegTaken; ++attempt) {
    std::memset(entry->userID, 0, sizeof entry->userID);
    SetText(entry->userID, base, kBaseIDMax);
    if (attempt > 0) entry->userID[1 + entry->userID[0]++] = uint8_t('1' + attempt);
    tUserProfile copy = *profile;
    error = int(AddNewUser(entry, &copy, Stats.events[kStatsAutoReg - 1000] != 0
                                             ? kStatsAutoReg
                                             : 0));
    if (error == 0) *profile = copy;
    Wipe(&copy, sizeof copy);
  }
  if (error != 0) {
    ReportErr(error, "Auto-register user %#s", entry->userID);
    return error;
  }
  ++Statistics.autoRegistrations;
  // The notice to the administrator (option bit 13) belongs to the mail the server writes
  // itself, which this build does not send for registrations.
  return 0;
}

void AddAddrLine(tUserProfile* profile, ConstStringPtr line) {
  uint8_t* address = profile->bytes + kUPAddress;
  const int room = kAddressMax - address[0];
  if (room < line[0] + 1) return;
  std::memcpy(address + 1 + address[0], line + 1, line[0]);
  address[0] = uint8_t(address[0] + line[0]);
  address[1 + address[0]++] = '\r';
}

int doAutoReg(const uint8_t* request, int16_t code) {
  tSessionRec* session = sgd;
  if (session->lineKind == kCfgNetwork) QVPTwoWay(session->qvpLink, 1);
  tClientRec entry{};
  tUserProfile profile{};
  int result = 0;
  if (!PlainTextAllowed(session)) {
    result = kAutoRegLinkNotSafe;
  } else {
    using namespace AutoRegRequest;
    TakeText(request + kUserID, 16, kUserIDMax, entry.userID);
    TakeText(request + kLastName, 32, 31, entry.lastName);
    TakeText(request + kFirstName, 32, 31, entry.firstName);
    TakeText(request + kInitials, 4, 3, entry.initials);
    TakeText(request + kPassword, 13, kPasswordMax, profile.bytes + kUPLoginPassword);
    uint8_t* address = profile.bytes + kUPAddress;
    TakeText(request + kAddress, 100, 99, address);
    for (int i = 1; i <= address[0]; ++i)
      if (address[i] == 0) address[i] = '\r';
    TakeText(request + kTelephone, 13, kPhoneMax, profile.bytes + kUPTelephone);
    TakeText(request + kFax, 13, kPhoneMax, profile.bytes + kUPFax);
    result = AutoRegister(&entry, &profile);
    session = sgd;
  }
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t word = int16_t(result);
  std::memcpy(reply, &word, sizeof word);
  if (result == 0) {
    using namespace AutoRegRequest;
    SetText(reply + kReplyUserID, entry.userID, kUserIDMax);
    SetText(reply + kReplyPassword, profile.bytes + kUPLoginPassword, kPasswordMax);
  }
  Wipe(&profile, sizeof profile);
  const int sent = SendReply(session->qvpLink, code, reply);
  Wipe(reply, sizeof reply);
  return sent;
}

void InstallAutoRegistration() { (void)SetPreLoginHandler(kReqAutoRegister, doAutoReg); }
