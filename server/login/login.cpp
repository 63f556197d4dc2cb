#include "server/login/login.h"

#include <cstring>
#include <new>
#include <string>

#include "base/mem/zqmem.h"
#include "base/shell/zqshell.h"
#include "base/text/zqtranslate.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/zelstatus.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/services.h"
#include "messaging/notices/notifytable.h"
#include "poadmin/usercfg/usercfg.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statslog.h"
#include "protocol/qvprecord.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "server/login/autoreg.h"
#include "server/login/cryptinit.h"
#include "server/session/engine.h"
#include "server/session/findopen.h"
#include "server/login/keyexchange.h"
#include "server/login/loginlock.h"
#include "server/login/loginprivs.h"
#include "server/login/loginprofile.h"
#include "server/login/loginverify.h"
#include "server/login/logout.h"
#include "server/login/passwords.h"
#include "server/session/serviceloop.h"
#include "server/session/session.h"
#include "store/docedit/docedit.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/formdata.h"
#include "store/retrieve/dirnames.h"
#include "task/zqticks.h"
#include "transport/port/portapi.h"
#include "transport/link/qvpcipher.h"

int gAllowPlainTextLogin = 0;

namespace {

constexpr uint32_t kLoginFilter = 0x1064;
constexpr int16_t kClassRegular = 1;
constexpr int16_t kClassGateway = 4;
constexpr int16_t kClassRemote = 5;
constexpr int16_t kPortTypePipe = 0;
constexpr int16_t kPortTypeLocalPipe = 15;
constexpr int16_t kLoginEvent = 2;  // user logged in
constexpr int32_t kMailboxObjID = 2;
constexpr int kLoginNoSuchUser = 1003;

bool DefaultLinkIsLocal(const tSessionRec* session) {
  if (session->portType == kPortTypePipe || session->portType == kPortTypeLocalPipe) return true;
  char remote[64] = {0};
  if (QVPGetAddrStr(session->qvpLink, 2, remote, sizeof remote) != 0) return false;
  return std::strncmp(remote, "127.", 4) == 0;
}

void DefaultLinkAddress(const tSessionRec* session, char* text, size_t room) {
  if (room == 0) return;
  text[0] = 0;
  if (session->portType == kPortTypePipe || session->portType == kPortTypeLocalPipe) return;
  if (QVPGetAddrStr(session->qvpLink, kAddrRemote, text, room) != 0) text[0] = 0;
}

bool DefaultLinkHasCAST(const tSessionRec* session) {
  return (QVPGetEncryptionType(session->qvpLink) & kQVPCipherCAST) != 0;
}

bool DefaultFormRecords(std::string* records) {
  tOCB* form = FindOpen(kChallengeFormID, nullptr);
  if (form == nullptr) return false;
  int32_t base = 0;
  int32_t length = 0;
  tSM* data = nullptr;
  if (LoadFormsData(form, &base, &length, nullptr, &data) != 0 || data == nullptr) return false;
  const uint8_t* bytes = smBytes(data);
  if (bytes == nullptr || base < 0 || length < 0 || base + length > data->length) return false;
  if (ValidateFormData(bytes + base, length) != 0) return false;
  records->assign(reinterpret_cast<const char*>(bytes + base), size_t(length));
  return true;
}

void DefaultCloseForm(int32_t clientID) { CloseMemoryFormObject(clientID); }

uint32_t Now() { return ZQTaskRoughDateTime(nullptr); }

void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n-- != 0) *v++ = 0;
}

int16_t ClientClass(const tClientRec& record) { return int16_t(record.kind & 0xFF); }

// The stored password for the session's client kind: the voice password for kind 11.
void TellLoginToListeners(tSessionRec* session, int32_t start) {
  // A service's own session joins (or leaves) the service table.
  if ((session->sessionFlags & 1) != 0 && IsServiceSessionKind(session->clientKind))
    SetClrServiceSession(start, session, session->clientKind);
  // The user's notifiers hear of no new items while he is logged in (the logout's read-state
  // check counts the session off again).
  if (start != 0 && session->noProfile == 0 && session->userProfile != nullptr) {
    const tUserProfile& profile = session->userProfile->profile;
    SetNotifyState(int16_t(UserProf::U16(profile, UserProf::kMailboxVolume)),
                   int32_t(UserProf::U32(profile, UserProf::kMailboxDirID)), 1, 0);
  }
  if (gSessionTransactionsProc != nullptr) gSessionTransactionsProc(session, start);
}

ConstStringPtr StoredPassword(const tSessionRec* session) {
  if (session->userProfile == nullptr) return nullptr;
  const uint8_t* p = session->userProfile->profile.bytes;
  return session->clientKind == 11 ? p + kUPVoicePassword : p + kUPLoginPassword;
}

void ReleaseLookup(tSessionRec* session, bool registered) {
  if (registered) esCancelEvent(session, kLoginEvent, &session->clientID, sizeof session->clientID);
  UnlinkUserProfile(session);
}

// The login's own copies of the directory record and privileges, kept for the session's life.
struct tLoginStore {
  tClientRec record{};
  tPrivileges privs{};
};

tLoginStore* StoreOf(tSessionRec* session) {
  static tLoginStore* stores[1024] = {};
  static struct tFree {
    ~tFree() {
      for (tLoginStore*& s : stores) delete s, s = nullptr;
    }
  } freeAtExit;
  const size_t slot = size_t(session->sessionIndex) % (sizeof stores / sizeof stores[0]);
  if (stores[slot] == nullptr) stores[slot] = new (std::nothrow) tLoginStore();
  return stores[slot];
}

}  // namespace

bool BindEmptyLoginRecord(tSessionRec* session) {
  tLoginStore* store = StoreOf(session);
  if (store == nullptr) return false;
  *store = tLoginStore{};
  session->privs = &store->privs;
  session->userRec = &store->record;
  return true;
}

bool (*gLinkIsLocalProc)(const tSessionRec*) = DefaultLinkIsLocal;
bool (*gLinkHasCASTProc)(const tSessionRec*) = DefaultLinkHasCAST;
void (*gLinkAddressProc)(const tSessionRec*, char*, size_t) = DefaultLinkAddress;
bool (*gLoginFormRecordsProc)(std::string*) = DefaultFormRecords;
void (*gCloseLoginFormProc)(int32_t) = DefaultCloseForm;
void (*gSessionTransactionsProc)(tSessionRec*, int32_t) = nullptr;

void FixupLoginString(StringPtr text, int max) {
  if (text == nullptr) return;
  if (text[0] > max) text[0] = static_cast<uint8_t>(max);
  for (int i = 1; i <= text[0]; ++i) {
    if (text[i] == 0) text[i] = '?';
  }
}

uint16_t OldClientFlags(uint16_t flags, uint32_t build) {
  if (build >= 1671) return flags;
  if (build >= 1658) flags |= kLoginFlagTwoWay;
  if (build == 1658) {
    flags |= kLoginFlagRemoteGateway;
  } else {
    flags &= uint16_t(~kLoginFlagRemoteGateway);
  }
  return flags;
}

int16_t LoginClientKind(uint16_t flags, bool commandLine, bool remoteGateway) {
  if ((flags & kLoginKindMask) != 0) return int16_t(flags & kLoginKindMask);
  if ((flags & kLoginFlagWindows) != 0) return 3;
  if (commandLine) return 2;
  if (remoteGateway) return 6;
  return 1;
}

void LoginCapabilities(int16_t kind, uint32_t build, int32_t* longList, int16_t* extendedNames) {
  int32_t list = 0;
  int16_t names = 0;
  switch (kind) {
    case 1: case 3: case 5: case 9:
      list = build >= 3701;
      names = build >= 6150;
      break;
    case 11:
      list = build >= 5501;
      names = build >= 6150;
      break;
    case 21: case 23: case 24:
      list = 1;
      names = 1;
      break;
    case 6:
      names = build >= 6150;
      break;
    case 10: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 26:
      list = 1;
      names = build >= 6150;
      break;
    default:
      break;
  }
  *longList = list;
  *extendedNames = names;
}

bool LinkSecureEnough(int16_t minimumPlusOne, uint32_t cipherType) {
  if (minimumPlusOne <= 0 || (cipherType & kQVPCipherCAST) != 0) return true;
  uint32_t preferred = 0;
  uint32_t acceptable = 0;
  QVPGetSupportedEncryptionTypes(minimumPlusOne - 1, &preferred, &acceptable);
  return (cipherType & acceptable) != 0;
}

bool PlainTextAllowed(const tSessionRec* session) {
  if (gAllowPlainTextLogin != 0) return true;
  if (session == nullptr) return false;
  return gLinkHasCASTProc(session) || gLinkIsLocalProc(session);
}

int AllowLoginAttempt(const tSessionRec* session) {
  if (session == nullptr) return 0;
  char address[64] = {0};
  gLinkAddressProc(session, address, sizeof address);
  return LoginLockCheck(session->clientID, address, Now());
}

int AttemptLogin(tSessionRec* session, int authenticated) {
  if (authenticated != 0) return 0;
  if (session == nullptr || session->userProfile == nullptr) return 1035;
  tUserProfile* profile = &session->userProfile->profile;
  const uint32_t now = Now();
  uint8_t count = profile->bytes[UserProf::kFailCount];
  const uint32_t since = UserProf::U32(*profile, UserProf::kFailWindow);
  if (count >= kLoginLockFailures || uint64_t(now) >= uint64_t(since) + kLoginLockSeconds) {
    count = 0;
    UserProf::SetU32(profile, UserProf::kFailWindow, now);
  }
  ++count;
  // The lock runs from the third failure.
  if (count == kLoginLockFailures) UserProf::SetU32(profile, UserProf::kFailWindow, now);
  profile->bytes[UserProf::kFailCount] = count;
  char address[64] = {0};
  gLinkAddressProc(session, address, sizeof address);
  LoginLockFailure(session->clientID, address, now);
  // The counts lie in the first 626 bytes: that transfer saves them without the unread table.
  // (Without the shared profile: a partial transfer carries no unread table.)
  if (int error = RWUserProf(session->userVolume, session->userDirID, 0, profile, nullptr,
                             kUPIOPart12, nullptr)) {
    Report("Unable to save user profile (%d)", error);
  }
  return 1035;
}

void ParseLoginMaterial(const uint8_t* records, int32_t length, int16_t method,
                        tLoginMaterial* out) {
  const bool serverChallenge = method == kLoginMD5Keyed || method == kLoginEncrypted;
  const uint8_t* at = records;
  int32_t remaining = length;
  while (at != nullptr && remaining > 0) {
    uint16_t field = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    at = GetNextFormRec(at, &remaining, &field, &valueLength, &value);
    if (value == nullptr || valueLength < 2) continue;
    // The value: a 16-bit type, then the data.
    const std::string text(reinterpret_cast<const char*>(value + 2), valueLength - 2);
    switch (field) {
      case 1001:
        if (!serverChallenge) out->outerChallenge = text;
        break;
      case 1006:
        if (serverChallenge) out->serverChallenge = text;
        break;
      case 1002:
        out->response = text;
        break;
      case 1009:
        out->encrypted = text;
        break;
      case 1010:
        out->hasOptions = true;
        out->options = valueLength >= 6   ? (uint32_t(value[2]) << 24) | (uint32_t(value[3]) << 16) |
                                                (uint32_t(value[4]) << 8) | value[5]
                       : valueLength >= 4 ? (uint32_t(value[2]) << 8) | value[3]
                                          : 0;
        break;
      default:
        break;
    }
  }
}

int AuthenticateLogin(int16_t method, ConstStringPtr password, ConstStringPtr nameAsSent,
                      uint32_t* options) {
  tSessionRec* session = sgd;
  if (session == nullptr) return 0;
  tLoginCheck check;
  check.method = method;
  check.requestPassword = password;
  check.userNameAsSent = nameAsSent;
  check.storedPassword = StoredPassword(session);
  check.poCharset = POCharset();
  check.clientCharset = session->clientCharset != 0 ? session->clientCharset : POCharset();
  check.clientKind = session->clientKind;
  check.dsMode = DSAuthentication;
  check.serverKey = gServerKey;
  tLoginMaterial material;
  if (method != kLoginPlain) {
    std::string records;
    if (gLoginFormRecordsProc(&records)) {
      material.formOpen = true;
      ParseLoginMaterial(reinterpret_cast<const uint8_t*>(records.data()),
                         int32_t(records.size()), method, &material);
    }
    Wipe(records.data(), records.size());
  }
  uint8_t sessionKey[16];
  bool keySet = false;
  const int accepted = VerifyLoginCredentials(check, material, sessionKey, &keySet);
  Wipe(sessionKey, sizeof sessionKey);
  Wipe(material.response.data(), material.response.size());
  Wipe(material.encrypted.data(), material.encrypted.size());
  if (material.hasOptions && options != nullptr) *options = material.options;
  if (method != kLoginPlain && !(accepted != 0 && session->clientKind == kClientKindCIFS)) {
    gCloseLoginFormProc(-6);
  }
  return accepted;
}

tUPShared* FindLinkUserProfile(int32_t clientID) {
  if (clientID == 0 || Sessions == nullptr) return nullptr;
  for (int32_t i = 0; i < MaxSessions; ++i) {
    tSessionRec* other = Sessions[i];
    if (other == nullptr || other == sgd || other->userProfile == nullptr) continue;
    if (other->state < kSessLoggedIn || int32_t(other->clientID) != clientID) continue;
    ++other->userProfile->refCount;
    return other->userProfile;
  }
  return nullptr;
}

void UnlinkUserProfile(tSessionRec* session) {
  if (session == nullptr || session->userProfile == nullptr) return;
  tUPShared* shared = session->userProfile;
  session->userProfile = nullptr;
  if (--shared->refCount > 0) return;
  if (shared->table != 0) ZQDispose(&shared->table);
  Wipe(shared->profile.bytes, sizeof shared->profile.bytes);
  delete shared;
}

void ReleaseLogin(tSessionRec* session) {
  if (session == nullptr) return;
  if (session->mailbox != nullptr) {
    tOCB* mailbox = session->mailbox;
    session->mailbox = nullptr;
    (void)CloseObj(mailbox, kCloseListOpen);
  }
  ReleaseLookup(session, session->clientID != 0);
}

void KeepGatewayClaims(tSessionRec* session, int16_t clientClass) {
  // An offline client (kind 8) of any account may claim the remote-gateway flag and log in:
  // without it, unless the account is a gateway's.
  if (clientClass == kClassGateway) return;
  session->sessionFlags = int16_t(session->sessionFlags & ~2);
  session->remoteGateway = 0;
  // A service program logs in with a service's account (a gateway-class entry): the service
  // flag of any other account's login of a service kind is not taken (it would join the service
  // table, open the services' side and folders), and but for a voice client (a caller reaching
  // a mailbox with the voice password) the kind becomes the ordinary client's.
  if (!IsServiceSessionKind(session->clientKind)) return;
  session->sessionFlags = int16_t(session->sessionFlags & ~1);
  if (session->clientKind != kServiceVoice) {
    session->clientKind = LoginClientKind(uint16_t(session->loginOptions & ~kLoginKindMask),
                                          session->cmdLineSession != 0, false);
    LoginCapabilities(session->clientKind, session->clientBuild, &session->longListEntries,
                      &session->packedNames);
  }
}

int UserLookup(ConstStringPtr userName, ConstStringPtr nameAsSent, ConstStringPtr password,
               int16_t method) {
  tSessionRec* session = sgd;
  tLoginStore* store = StoreOf(session);
  if (store == nullptr) return 1002;
  store->privs = tPrivileges{};
  session->privs = &store->privs;

  tClientRec record{};
  int32_t match = kMatchNone;
  if (int32_t error = FindUser(userName, &match, &record, kLoginFilter)) return int(error);
  session = sgd;
  const int16_t clientClass = ClientClass(record);
  if (match != kMatchSingle || record.homeFolder < 0 ||
      (clientClass != kClassRegular && clientClass != kClassGateway &&
       clientClass != kClassRemote)) {
    return 1003;
  }
  if (session->remoteGateway != 0 && clientClass != kClassGateway && session->clientKind != 8) {
    return 1030;
  }
  // On the link of this server's own outgoing run the peer it called logs in for its return run:
  // only into the account of that run's gateway, and without a password (the link is the one
  // this server opened to its peer and logged in on); no other login is taken there.
  const uint32_t runAccount = GWOutgoingRunAccount();
  if (runAccount != 0 && uint32_t(record.cid) != runAccount) return 1030;
  KeepGatewayClaims(session, clientClass);

  session->guest = IsPublic(record.userID) ? 1 : 0;
  session->clientID = uint32_t(record.cid);
  tUPShared* shared = nullptr;
  if (session->guest == 0) {
    shared = FindLinkUserProfile(record.cid);
    if (shared != nullptr) {
      const bool remoteRule = session->remoteGateway != 0 &&
                              (session->clientKind == 6 || (session->sessionFlags & 3) == 0) &&
                              session->clientKind != 8;
      const bool limit = SysProfile.maxLogins != 0 &&
                         (clientClass == kClassRegular || clientClass == kClassRemote) &&
                         HasAdmin(record.userID, &shared->profile) == 0 &&
                         shared->refCount > SysProfile.maxLogins;
      if (remoteRule || limit) {
        --shared->refCount;
        return 1013;
      }
    }
  }
  session->userProfile = shared;
  if (int error = esRegisterEvent(session, kLoginEvent, &session->clientID,
                                  sizeof session->clientID)) {
    ReleaseLookup(session, false);
    return error;
  }
  session->userVolume = record.homeVolume;
  session->userDirID = record.homeFolder;
  if (session->userProfile == nullptr) {
    shared = new (std::nothrow) tUPShared();
    if (shared == nullptr) {
      ReleaseLookup(session, true);
      return 1002;
    }
    session->userProfile = shared;
    const int error = RWUserProf(record.homeVolume, record.homeFolder, 1, &shared->profile, shared,
                                 kUPIOAll, nullptr);
    session = sgd;
    if (error != 0) {
      Report("User profile missing or damaged (%d)", error);
      ReleaseLookup(session, true);
      return error;
    }
    shared->loaded = 1;
  }
  store->record = record;
  session->userRec = &store->record;
  std::memcpy(session->userID, record.userID, sizeof session->userID);

  uint32_t options = 0;
  if (session->loginRestricted == 0 && runAccount == 0) {
    int error = AllowLoginAttempt(session);
    if (error == 0) {
      const int accepted = AuthenticateLogin(method, password, nameAsSent, &options);
      session = sgd;
      error = AttemptLogin(session, accepted);
    }
    if (error != 0) {
      ReleaseLookup(session, true);
      return error;
    }
  }

  if (int error = ComputeSessionPrivs(1)) {
    ReleaseLookup(session, true);
    return error;
  }
  session = sgd;
  if ((clientClass == kClassRegular || clientClass == kClassRemote) && (options & 2) != 0 &&
      session->privs->noSavedPassword == 2) {
    ReleaseLookup(session, true);
    return 1111;
  }

  if (session->gatewayFlag != 0 || session->remoteGateway != 0) {
    session->userPrefs = tUserPrefs{};
    session->userPrefs.option1103 = 1;
  } else {
    const tUserProfile& p = session->userProfile->profile;
    const int error =
        ApplyUserPrefs(int16_t(ZQGetLE16(p.bytes + UserProf::kMailboxVolume)),
                       int32_t(ZQGetLE32(p.bytes + UserProf::kMailboxDirID)), session,
                       session->userProfile, 1);
    session = sgd;
    if (error != 0) Report("Getting Prefs (%d)", error);
  }
  if (session->clientKind == 15 || session->clientKind == 16) {
    tUserProfile* p = &session->userProfile->profile;
    UserProf::SetU16(p, UserProf::kOptions, uint16_t(UserProf::U16(*p, UserProf::kOptions) | 0x100));
  }

  // Link security: the privileges' minimum level; CAST satisfies every level.
  if (!LinkSecureEnough(session->privs->encryptionLevel,
                        gLinkHasCASTProc(session) ? kQVPCipherCAST
                                                  : QVPGetEncryptionType(session->qvpLink))) {
    ReleaseLookup(session, true);
    return session->clientBuild > 7139 ? 1109 : 1001;
  }

  // The mailbox.
  const tUserProfile& p = session->userProfile->profile;
  tOLink mailbox{};
  mailbox.link.volume = int16_t(ZQGetLE16(p.bytes + UserProf::kMailboxVolume));
  mailbox.link.dirID = int32_t(ZQGetLE32(p.bytes + UserProf::kMailboxDirID));
  // A container is opened by its own folder and the name of its data file.
  static const uint8_t kContainerFile[] = "\x06KRInfo";
  SetLinkName(&mailbox.link, kContainerFile);
  mailbox.type = kObjConf;
  tOCB* ocb = nullptr;
  const int opened = ObjOpen(&mailbox, &ocb, fsReadWrite, 0, 0);
  session = sgd;
  if (opened != 0) {
    Report("User mailbox cannot be opened (%d)", opened);
    ReleaseLookup(session, true);
    return opened;
  }
  session->mailbox = ocb;
  ocb->clientObjID = kMailboxObjID;
  // The server's own open: a client's open of the mailbox gets an object of its own.
  ocb->hidden = 1;
  LinkOpen(ocb);

  // A user with outside mail accounts has the Internet services fetch them now.
  if (session->userRec != nullptr && (session->userRec->kind & kCRHasMailAccounts) != 0) {
    StartISConnection(0, session->userRec);
    session = sgd;
  }

  session->noProfile = 0;
  session->activity = 4;
  return 0;
}

int doLogin(const uint8_t* requestBytes, int16_t /*code*/) {
  tSessionRec* session = sgd;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  uint8_t userName[32] = {0};
  uint8_t password[32] = {0};
  std::memcpy(userName, request.bytes + LoginRequest::kUserName, 16);
  std::memcpy(password, request.bytes + LoginRequest::kPassword, 14);
  FixupLoginString(userName, 15);
  FixupLoginString(password, 12);
  // The password as typed, for the registration an unknown user may be offered.
  uint8_t typed[32] = {0};
  std::memcpy(typed, password, sizeof typed);
  const int16_t version = int16_t(request.U16(LoginRequest::kVersion));
  const uint32_t build = request.U16(LoginRequest::kBuild);
  uint16_t flags = request.U16(LoginRequest::kFlags);
  const uint16_t charset = request.U16(LoginRequest::kCharset);
  const int16_t method = int16_t(request.U16(LoginRequest::kMethod));

  int result = 0;
  tReplyData reply;
  std::memset(reply.bytes, 0, sizeof reply.bytes);
  bool offer = false;
  if (version == 10) Report("Older UI version in use");
  if (version < 10 || version > 13) {
    Report("Login '%#s' failure due to QVP version [%d] mismatch", userName, int(version));
    result = 1001;
    reply.SetU16(LoginReply::kResult, uint16_t(result));
    reply.SetU16(LoginReply::kServerBuild, gProtocolVersion);
  } else {
    session->clientVersion = version;
    session->clientBuild = build;
    flags = OldClientFlags(flags, build);
    uint8_t nameAsSent[32];
    std::memcpy(nameAsSent, userName, sizeof nameAsSent);
    if (charset != 0) {
      (void)ZQTranslate(password, charset, POCharset());
      (void)ZQTranslate(userName, charset, POCharset());
    }
    QVPSetClientVersion(session->qvpLink, int32_t(build));
    // The store reads the login flags (bit 14 directory change lines, bit 15 newer client).
    session->loginOptions = flags;
    session->remoteGateway = (flags & kLoginFlagRemoteGateway) != 0 ? 1 : 0;
    session->sessionFlags = 0;
    if ((flags & kLoginFlagReplicating) != 0) session->sessionFlags = 2;
    if ((flags & kLoginFlagService) != 0) session->sessionFlags = 1;
    session->clientKind =
        LoginClientKind(flags, session->cmdLineSession != 0, session->remoteGateway != 0);
    LoginCapabilities(session->clientKind, build, &session->longListEntries,
                      &session->packedNames);
    // Long list entries follow the replicating flag, which only a gateway account keeps.
    if ((session->sessionFlags & 2) != 0) session->longListEntries = 1;
    session->loginRestricted = 0;
    if ((flags & kLoginFlagAutoLogin) != 0) {
      // An auto-login needs no password: only from this machine.
      if ((SysProfile.loginFlags & 0x80) != 0 && gLinkIsLocalProc(session)) {
        session->loginRestricted = 1;
        const uint8_t n = SysProfile.loginSubstName[0] < 15 ? SysProfile.loginSubstName[0] : 15;
        userName[0] = n;
        std::memcpy(userName + 1, SysProfile.loginSubstName + 1, n);
      } else {
        result = 1030;
      }
    }
    session->clientCharset = charset;
    // A password in the clear is not taken over a link others may read (checked before the
    // lookup, so such an attempt tells nothing of the user and counts no failure).
    if (result == 0 && method == kLoginPlain && session->loginRestricted == 0 &&
        GWOutgoingRunAccount() == 0 && !PlainTextAllowed(session)) {
      result = 1109;
    }
    if (result == 0) result = UserLookup(userName, nameAsSent, password, method);
    session = sgd;
    Wipe(password, sizeof password);
    session->prefFlags = uint16_t(session->prefFlags | (1u << 6));
    LoginReplyFill(&reply);
    if ((flags & kLoginFlagTwoWay) != 0) QVPTwoWay(session->qvpLink, 1);
    session->nextServerObjID = 10;
    session->currentObjID = 0;
    session->loginField = 0;
    if (result != 0) {
      Report("Login by user %#s (%d)", userName, result);
      offer = result == kLoginNoSuchUser && RegistrationOffered(session);
      std::memset(session->userID, 0, sizeof session->userID);
      const uint8_t n = userName[0] < 31 ? userName[0] : 31;
      session->userID[0] = n;
      std::memcpy(session->userID + 1, userName + 1, n);
      StatsLogin(result);
      reply.SetU16(LoginReply::kResult, uint16_t(result == 1035 ? 1003 : result));
    } else {
      if ((session->remoteGateway != 0 && (session->sessionFlags & 2) != 0) ||
          session->clientKind == 14 || session->clientKind == 19) {
        session->cycleQueue = 1;
      }
      LoginSetup(&reply);
    }
  }
  Wipe(password, sizeof password);
  if (offer) {
    // The person may register: the session stays up, logged in as nobody, for the forms.
    session->noProfile = 1;
    session->state = kSessLoggedIn;
    session->activity = 5;
  }
  int sent = SendReply(session->qvpLink, kReqLogin, reply.bytes);
  session = sgd;
  if (offer) {
    // Registration could not begin (the loop reports why): the line goes as after any failure.
    if (sent == 0) sent = BeginAutoRegister(userName, typed);
    session = sgd;
    if (sent != 0) offer = false;
  }
  Wipe(typed, sizeof typed);
  if (result != 0 && !offer && GWOutgoingRunAccount() != 0) {
    // A refused return run leaves this server's own run on the link as it was.
    session->noProfile = 0;
  } else if (result != 0 && !offer) {
    session->noProfile = 0;
    if (session->lineKind == kCfgNetwork && session->cmdLineSession == 0) {
      session->state = kSessConnHold;
      GoIdleState(1);
    } else {
      session->state = kSessConnHold;
    }
  }
  if (sent == 0 && result == 0 && session->state >= kSessLoggedIn) {
    session->passwordChecked = 0;
    // Internet clients and newer voice clients have no idle pass to wait for: their password
    // is checked at once.
    const int16_t kind = session->clientKind;
    if ((kind >= 14 && kind <= 19) || kind == 26 || (kind == 11 && session->clientBuild >= 8000)) {
      CheckLoginPassword();
      session = sgd;
      session->passwordChecked = 1;
    }
    (void)SendSessFormData();
    session = sgd;
    TellLoginToListeners(session, 1);
    // The owner: a quit waiting for the home server's final run is cancelled, and the status
    // window opens.
    ZELSessionStart();
    // A peer's gateway that asks for the return run gets it on this link, once its login reply
    // is on its way.
    session = sgd;
    // The single-user server of an ordinary account replicating with this one keeps its claim
    // for the return run too.
    const bool peerGateway =
        session->remoteGateway != 0 || (session->clientKind == kClientKindHomeReplica &&
                                         (session->loginOptions & kLoginGatewayClaim) != 0);
    if (result == 0 && (flags & kLoginFlagTwoWay) != 0 && peerGateway &&
        session->gatewayFlag == 0 && session->cmdLineSession == 0) {
      GatewayLogin(session->userID, (flags & kLoginFlagReplicating) != 0 ? 1 : 0);
    }
  }
  gCloseLoginFormProc(-6);
  gCloseLoginFormProc(-9);
  return sent;
}

void InstallLogin() {
  gAllowPlainTextLogin = int(ZQGetPrivateProfileInt("QVSetup", "PlainTextLogins", 0));
  // The event table the login registers its sessions in: twice the most sessions there can be.
  if (int error = esInit(2 * 250)) Report("Event table not made (%d)", error);
  (void)SetPreLoginHandler(kReqLogin, doLogin);
  gEndLoginProc = [](tSessionRec* session, uint32_t connected) {
    const tLogoutTotals totals = SettleConnectTime(session, connected);
    TellLoginToListeners(session, 0);
    ReleaseLogin(session);
    return totals;
  };
}
