/*
 * Lets an unknown person become a user of the server by two ways that meet in AutoRegister, which
 * completes the directory entry and the profile and hands them to AddNewUser. The first is a
 * single request before login, answered by doAutoReg. The second follows a failed login:
 * BeginAutoRegister makes the session a placeholder user and opens form 110, DoAutoRegForm
 * registers what is submitted and logs the session in, and DoAutoConfirm sends the login reply
 * once form 109 is submitted. The noProfile flag of the session sgd tells the form handlers which
 * stage has been reached.
 */
#include "server/login/autoreg.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "base/text/zqresource.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "poadmin/users/users.h"
#include "protocol/qvprecord.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "server/login/login.h"
#include "server/login/loginprivs.h"
#include "server/login/loginprofile.h"
#include "server/login/loginverify.h"
#include "server/login/passwords.h"
#include "server/session/dispatch.h"
#include "server/session/findopen.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "server/session/session.h"
#include "store/access/diskspace.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/memform/formopen.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/volumes/volumes.h"
#include "task/zqticks.h"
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

constexpr uint32_t kOfferMinBuild = 2200;
constexpr int kDiskWriteProtected = 1042;
constexpr int kNoMemory = 1002;
constexpr int kLoginsDisabled = 1053;
constexpr int kRegisteringActivity = 5;
// Task message 7 with the value 1: the session is forced off whatever it is.
constexpr tSessReq kMsgForceOff = 7;
// String list 1090: the registration forms' name and the registering session's user.
constexpr int16_t kStrings = 1090;
constexpr int16_t kStrRegistration = 14;
constexpr int16_t kStrRegistering = 17;
// The close request (updates and inserts are the service loop's own codes).
constexpr int16_t kReqClose = 12;

// OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is not read
// again, which would leave the password in memory.
void Wipe(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

// What the registration forms show: the user ID and (confirmed) the password.
struct tAutoRegShown {
  uint8_t userID[kUserIDMax + 1];
  uint8_t password[kPasswordMax + 1];
};
// Each row ties a form field ID to an offset and a largest text length; the kFKEnd row ends the
// table.
const tFieldList kAutoRegShownFields[] = {
    {1029, kFKPString, kFVString, int16_t(offsetof(tAutoRegShown, userID)), kUserIDMax, 0},
    {1031, kFKPString, kFVString, int16_t(offsetof(tAutoRegShown, password)), kPasswordMax, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

// What a person submits in form 110: the directory entry's names, then the profile's address
// lines, password, telephone, fax and a further text.
struct tAutoRegFields {
  uint8_t userID[kUserIDMax + 1];
  uint8_t firstName[32];
  uint8_t initials[4];
  uint8_t lastName[32];
  uint8_t address[6][82];
  uint8_t password[kPasswordMax + 1];
  uint8_t telephone[80];
  uint8_t fax[80];
  uint8_t further[80];
};
#define AUTOREG_TEXT(field, member, most) \
  {field, kFKPString, kFVString, int16_t(offsetof(tAutoRegFields, member)), most, 0}
// The largest length in a row must stay at least one below the size of its array, since byte 0
// holds the length: firstName has 32 bytes and takes 31 characters.
const tFieldList kAutoRegFields[] = {
    AUTOREG_TEXT(1029, userID, kUserIDMax),   AUTOREG_TEXT(1007, firstName, 31),
    AUTOREG_TEXT(1011, initials, 3),          AUTOREG_TEXT(1009, lastName, 31),
    AUTOREG_TEXT(1013, address[0], 81),       AUTOREG_TEXT(1015, address[1], 81),
    AUTOREG_TEXT(1017, address[2], 51),       AUTOREG_TEXT(1019, address[3], 51),
    AUTOREG_TEXT(1021, address[4], 51),       AUTOREG_TEXT(1023, address[5], 21),
    AUTOREG_TEXT(1031, password, kPasswordMax), AUTOREG_TEXT(1025, telephone, 79),
    AUTOREG_TEXT(1027, fax, 79),              AUTOREG_TEXT(1033, further, 79),
    {0, kFKEnd, 0, 0, 0, 0},
};
#undef AUTOREG_TEXT

// Copies a length-prefixed text of at most `most` characters from a field of `room` bytes (the
// length byte is trusted only as far as the field reaches).
void TakeText(const uint8_t* field, int room, uint8_t most, StringPtr out) {
  uint8_t n = field[0];
  if (n > most) n = most;
  // The tighter of the two limits wins: a length byte of 200 in a 16-byte slot becomes 15. Bytes
  // of out beyond the copied text keep their old values, so the callers pass zeroed records.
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

uint16_t MemFormID(const tOCB* ocb) {
  if (ocb == nullptr || ocb->objType != kObjMemForm || ocb->ofr == nullptr) return 0;
  return uint16_t(ocb->ofr->Doc()->FormID());
}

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
  // With both options on, the way in decides: a non-network line gets class 5, a network session
  // that did not come through the remote TCP listener gets class 1. With the remote option alone,
  // a network session passes on port type 8 or 19 and otherwise ends in 1030, with *clientClass
  // left unset.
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

// A first name Ann and a last name Lee without an ID give ALee. A given ID of 15 characters loses
// its last one in the final cut to 14; with neither ID nor names the result is empty.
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

// Works in place: rights, name check, password, class, then the ID attempts. An early error can
// leave rights or a made password in the records, so a caller must discard them on failure, as
// doAutoReg and DoAutoRegForm do. The base ID is taken before the loop because each attempt
// overwrites entry->userID.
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
  // Byte 0 is the length, so 0 means that no password was given and one has to be made.
  if (profile->bytes[kUPLoginPassword] == 0) {
    uint8_t password[kPasswordMax + 1] = {};
    if (int error = MakePassword(password)) return error;
    std::memcpy(profile->bytes + kUPLoginPassword, password, sizeof password);
    Wipe(password, sizeof password);
  }
  int16_t clientClass = 0;
  if (int error = OfferAutoReg(sgd, &clientClass)) return error;
  // Only the low byte of kind takes the class, the high byte is kept: 0x0200 with class 5 becomes
  // 0x0205.
  entry->kind = uint16_t((entry->kind & 0xFF00) | uint16_t(clientClass));
  int error = kAutoRegTaken;
  for (int attempt = 0; attempt < kTries && error == kAutoRegTaken; ++attempt) {
    std::memset(entry->userID, 0, sizeof entry->userID);
    SetText(entry->userID, base, kBaseIDMax);
    // Attempt 0 tries the bare base and the later ones append a digit: ALee, ALee2, ALee3, ALee4.
    // With a 14-character base the digit lands in byte 15 and the length becomes 15, the most a
    // user ID may hold.
    if (attempt > 0) entry->userID[1 + entry->userID[0]++] = uint8_t('1' + attempt);
    // AddNewUser gets a fresh copy each time, so whatever a refused attempt did to it does not
    // reach the next one; only after a success is it copied back.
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
  // The carriage return needs a byte too, and a line that does not fit is dropped whole. At 240
  // characters there is room for 9: a line of 8 fills the address to 249, a line of 9 is left out.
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
  // The link is judged before a field of the request is read, so on this refusal the reply holds
  // the code and no password.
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
    // The profile ends address lines with carriage returns, as AddAddrLine writes them. Here A,
    // NUL, B becomes A, CR, B; unlike there, no return is added after the last line.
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

bool RegistrationOffered(const tSessionRec* session) {
  if (session == nullptr || session->clientBuild < kOfferMinBuild ||
      session->cmdLineSession != 0 || session->remoteGateway != 0)
    return false;
  // The confirmation form carries the password registered.
  if (!PlainTextAllowed(session)) return false;
  int16_t clientClass = 0;
  if (OfferAutoReg(session, &clientClass) != 0) return false;
  int error = 0;
  // Only write protection withholds the offer; another reason for which NoSpace returns non-zero
  // does not.
  if (NoSpace(GetUserVol(nullptr, 0), &error) != 0 && error == kDiskWriteProtected) {
    Report("Autoregister not offered (%s)", "Write-Protect");
    return false;
  }
  return true;
}

// The order matters: the login record is bound first because userRec is written right after it,
// then come the fresh profile and the privileges, and the form last. A failure after the profile
// is made unlinks it again at the end.
int BeginAutoRegister(ConstStringPtr userName, ConstStringPtr password) {
  tSessionRec* session = sgd;
  if (!BindEmptyLoginRecord(session)) return kNoMemory;
  session->userVolume = 0;
  session->userDirID = 0;
  session->clientID = 0;
  tClientRec* entry = session->userRec;
  entry->kind = uint16_t(session->lineKind == kCfgNetwork ? kAutoRegClassRegular
                                                          : kAutoRegClassRemote);
  uint8_t registering[256] = {};
  ZQGetIndString(registering, kStrings, kStrRegistering);
  SetText(entry->lastName, registering, 31);
  SetText(entry->userID, registering, kUserIDMax);
  std::memset(session->userID, 0, sizeof session->userID);
  SetText(session->userID, registering, 31);
  UnlinkUserProfile(session);
  session->userProfile = new (std::nothrow) tUPShared();
  if (session->userProfile == nullptr) return kNoMemory;
  session->userProfile->loaded = 1;
  tPrivileges* privs = session->privs;
  if (prAutoRegister >= 0)
    (void)AddPrivileges(privs, nullptr, int16_t(prAutoRegister), kPrivOpOverride, nullptr,
                        nullptr, nullptr);
  SetSystemPrivs(privs);
  int error = ServerDisabled != 0 ? kLoginsDisabled : 0;
  if (error == 0) {
    UserProf::SetU32(&session->userProfile->profile, UserProf::kUsedToday, 0);
    const uint32_t now = ZQTaskRoughDateTime(nullptr);
    session->loginTime = now;
    // A negative idle time-out counts as 0 instead of wrapping around as unsigned: from 1000, a
    // time-out of 600 gives 1600 and one of -1 gives 1000.
    session->allowanceEnd = now + uint32_t(privs->idleTimeout > 0 ? privs->idleTimeout : 0);
    // The check of the stored password waits for the login as the new user.
    session->passwordChecked = 1;
    // DoAutoRegForm ignores a form from a session without this flag, so it has to be set before
    // the form opens.
    session->noProfile = 1;
    session->activity = kRegisteringActivity;
    // A post office offering the regular registration waits for its owner: the home-server
    // set-up form; the remote registration keeps the ordinary form.
    const bool ownerSetUp =
        HasZELQuickConfigForm() && (SysProfile.loginFlags & kAutoRegRegular) != 0;
    error = ownerSetUp ? OpenZELQuickConfigForm(userName, password, 0)
                       : OpenAutoRegForm(userName, nullptr, false);
    session = sgd;
  }
  if (error != 0) UnlinkUserProfile(session);
  return error;
}

int OpenAutoRegForm(ConstStringPtr userID, ConstStringPtr password, bool confirmed) {
  tOCB* form = nullptr;
  int error = CreateMemoryForm(confirmed ? kAutoConfirmForm : kAutoRegForm, &form);
  if (error != 0) return error;
  uint8_t name[256] = {};
  ZQGetIndString(name, kStrings, kStrRegistration);
  SetText(form->name, name, 63);
  form->retrFlags |= kRetrTitlePending;
  tAutoRegShown shown{};
  SetText(shown.userID, userID, kUserIDMax);
  if (confirmed && password != nullptr) SetText(shown.password, password, kPasswordMax);
  error = PutFormStruct(form, &shown, kAutoRegShownFields, 0);
  Wipe(&shown, sizeof shown);
  if (error == 0) error = BeginUnsolMemFormOpen(form);
  // A form that could not be filled or opened is closed here; after success it stays open for the
  // person to submit.
  if (error != 0) (void)CloseObj(form, kCloseListNone);
  return error;
}

// On success the confirmation form opens first and the login follows at once, since DoAutoConfirm
// answers only a session that is already the new user's. A failed ReadOpenForm skips the
// registration and is handled like a refused one.
int DoAutoRegForm(tOCB* form, int32_t saving, int32_t /*changed*/, int32_t /*extra*/) {
  // Only a registering session registers (a logged-in user's session never becomes another's).
  if (saving == 0 || sgd->noProfile == 0) return 0;
  tAutoRegFields fields{};
  int error = ReadOpenForm(form, &fields, kAutoRegFields);
  tClientRec entry{};
  tUserProfile profile{};
  if (error == 0) {
    SetText(entry.userID, fields.userID, kUserIDMax);
    SetText(entry.firstName, fields.firstName, 31);
    SetText(entry.initials, fields.initials, 3);
    SetText(entry.lastName, fields.lastName, 31);
    // Empty lines leave no gap: First, an empty line and Third give First, CR, Third, CR.
    for (const uint8_t* line : fields.address)
      if (line[0] != 0) AddAddrLine(&profile, line);
    SetText(profile.bytes + kUPLoginPassword, fields.password, kPasswordMax);
    SetText(profile.bytes + kUPTelephone, fields.telephone, 79);
    SetText(profile.bytes + kUPFax, fields.fax, 79);
    SetText(profile.bytes + kUPFurtherText, fields.further, 79);
    error = AutoRegister(&entry, &profile);
  }
  if (error != 0) {
    // Shows the ID as typed from fields, because entry.userID may by then hold a tried ID with a
    // suffix.
    if (int shown = OpenAutoRegForm(fields.userID, nullptr, false))
      ReportErr(shown, "Registration form");
  } else {
    // This points into profile and may be a made password, so profile must not be wiped before the
    // confirmation form and the login have used it.
    const uint8_t* password = profile.bytes + kUPLoginPassword;
    if (int shown = OpenAutoRegForm(entry.userID, password, true))
      ReportErr(shown, "Registration form");
    error = CompleteAutoLogin(entry.userID, password);
    // The account exists at this point and is not taken back; only the session, which could not
    // become its user, is ended.
    if (error != 0) {
      // The request copies a whole task message's data.
      uint8_t force[kTaskMsgDataSize] = {};
      const int32_t forced = 1;
      std::memcpy(force, &forced, sizeof forced);
      (void)SendSingleSessReq(sgd, kMsgForceOff, force);
    }
  }
  Wipe(&fields, sizeof fields);
  Wipe(&profile, sizeof profile);
  return error;
}

// The login itself took place in CompleteAutoLogin. Its answer goes out here under the code of the
// login request, not that of the form's close.
int DoAutoConfirm(tOCB* /*form*/, int32_t saving, int32_t /*changed*/, int32_t /*extra*/) {
  tSessionRec* session = sgd;
  // Submitted by a session that is not (or no longer) the new user's, it answers nothing.
  if (saving == 0 || session->noProfile != 0 || session->clientID == 0) return 0;
  tReplyData reply = {};
  LoginReplyFill(&reply);
  LoginSetup(&reply);
  return SendReply(sgd->qvpLink, kReqLogin, reply.bytes);
}

int CompleteAutoLogin(ConstStringPtr userID, ConstStringPtr password) {
  tSessionRec* session = sgd;
  UnlinkUserProfile(session);
  const uint16_t kept = uint16_t(session->prefFlags & (1u << 6));
  const int error = UserLookup(userID, userID, password, kLoginPlain);
  session = sgd;
  // Bit 6 (0x40) outlives the lookup whatever the lookup sets: 0x0040 before and 0x0003 after give
  // 0x0043. This happens after a failed lookup as well.
  session->prefFlags = uint16_t((session->prefFlags & ~(1u << 6)) | kept);
  // The stored password is checked in the idle pass as after any login.
  if (error == 0) session->passwordChecked = 0;
  return error;
}

bool RegisteringRequestAllowed(int16_t code, const uint8_t* request) {
  // The code is tested first because only these three requests are read as starting with an object
  // ID.
  if (code != kReqUpdate && code != kReqInsert && code != kReqClose) return false;
  int16_t objID = 0;
  std::memcpy(&objID, request, sizeof objID);
  const uint16_t form = MemFormID(FindOpen(objID, nullptr));
  return form == uint16_t(kAutoRegForm) || form == uint16_t(kAutoConfirmForm);
}

// Ties the handlers to their request code, their form IDs and the hook for registering sessions;
// it must run before a registration can be served.
void InstallAutoRegistration() {
  (void)SetPreLoginHandler(kReqAutoRegister, doAutoReg);
  RegisterMemFormAction(uint16_t(kAutoRegForm), DoAutoRegForm);
  RegisterMemFormAction(uint16_t(kAutoConfirmForm), DoAutoConfirm);
  gRegisteringRequestProc = RegisteringRequestAllowed;
}
